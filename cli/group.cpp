// SPDX-License-Identifier: MIT
#include "group.h"

#include <algorithm>
#include <cstddef>
#include <map>
#include <string>
#include <utility>

#include "amxengine.h"

namespace amxcli {

std::vector<Group> GroupByFile(const std::vector<Name>& names) {
    std::vector<Group> groups;
    // Where every name was listed by a walk, a name whose file no other name
    // lists is a file of its own, without asking the system about it.
    using Key = std::pair<unsigned long long, unsigned long long>;
    std::map<Key, std::size_t> listings;
    const bool allListed =
        std::all_of(names.begin(), names.end(), [](const Name& name) { return name.listed; });
    if (allListed) {
        for (const Name& name : names) {
            ++listings[{name.device, name.inode}];
        }
    }
    std::map<Key, std::size_t> byFile;
    std::vector<std::vector<std::string>> entries;
    for (const Name& name : names) {
        if (allListed && listings[{name.device, name.inode}] == 1) {
            groups.push_back({name, {}});
            entries.emplace_back();
            continue;
        }
        AmxNameIdentity identity;
        if (!AmxIdentifyName(name.path.c_str(), !name.walked, name.linkFreeFrom, &identity,
                             nullptr)) {
            groups.push_back({name, {}});  // its conversion will say why
            entries.emplace_back();
            continue;
        }
        const auto key = std::make_pair(identity.device, identity.file);
        const auto known = byFile.find(key);
        if (known == byFile.end()) {
            byFile.emplace(key, groups.size());
            groups.push_back({name, {}});
            entries.push_back({identity.entry});
            continue;
        }
        std::vector<std::string>& seen = entries[known->second];
        if (std::find(seen.begin(), seen.end(), identity.entry) == seen.end()) {
            seen.push_back(identity.entry);
            groups[known->second].others.push_back(name);
        }
    }
    return groups;
}

}  // namespace amxcli
