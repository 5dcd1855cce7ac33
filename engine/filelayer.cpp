// SPDX-License-Identifier: MIT
// What the file layer does the same way on every system: failures,
// temporary names and the attempts at them, and how a batch's files are
// grouped by folder. The system calls, and what their errors mean, are in
// engine/posix/ and engine/windows/.
#include "filelayer.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "faultinjection.h"

namespace amx {

std::chrono::milliseconds WaitBound() {
    // A few seconds: long enough for a copy or another conversion of a file
    // to finish, short enough that a lock held for good costs a run little.
    constexpr long kWaitMilliseconds = 5000;
    const long forced = WaitBoundOverride();
    return std::chrono::milliseconds(forced > 0 ? forced : kWaitMilliseconds);
}

std::chrono::steady_clock::time_point WaitDeadline() {
    return std::chrono::steady_clock::now() + WaitBound();
}

bool Fail(Failure& failure, int step, int problem, int systemError) {
    failure.step = step;
    failure.problem = problem;
    failure.systemError = systemError;
    failure.header = AmxHeaderFault();
    return false;
}

namespace {

// A unit that only continues a character: a UTF-8 continuation byte, or the
// second half of a UTF-16 surrogate pair.
bool Continues(char unit) { return (static_cast<unsigned char>(unit) & 0xC0U) == 0x80U; }
bool Continues(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// How many units the character that `unit` begins has, as far as the unit
// tells: 1 for one that begins no longer character.
std::size_t UnitsOfCharacter(char unit) {
    const auto byte = static_cast<unsigned char>(unit);
    if (byte >= 0xF0 && byte <= 0xF7) {
        return 4;
    }
    if (byte >= 0xE0 && byte <= 0xEF) {
        return 3;
    }
    return byte >= 0xC0 && byte <= 0xDF ? 2 : 1;
}
std::size_t UnitsOfCharacter(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF ? 2 : 1; }

// UTF-16 units are char16_t here, whatever type the system spells them in.
template <typename Char>
auto Unit(Char unit) {
    if constexpr (sizeof(Char) == 1) {
        return static_cast<char>(unit);
    } else {
        static_assert(sizeof(Char) == 2, "UTF-16 units only");
        return static_cast<char16_t>(unit);
    }
}

// How many of the first units of `base` a temporary name keeps: at most
// kMaxBaseInTempName, and not the first units of a character whose last
// ones would be cut off. A unit that belongs to no whole character
// stands alone.
template <typename Char>
std::size_t KeptUnits(const std::basic_string<Char>& base) {
    std::size_t keep = std::min(base.size(), kMaxBaseInTempName);
    if (keep == 0 || keep == base.size()) {
        return keep;
    }
    // The last character begun before the cut: at most three units back.
    constexpr std::size_t kMaxContinuing = 3;
    std::size_t start = keep - 1;
    while (start > 0 && keep - 1 - start < kMaxContinuing && Continues(Unit(base[start]))) {
        --start;
    }
    if (start + UnitsOfCharacter(Unit(base[start])) > keep) {
        keep = start;
    }
    return keep;
}

}  // namespace

bool KeptOf(const std::string& kept, const std::string& name) {
    const std::vector<std::string> forms = KeptForms(name);
    return std::find(forms.begin(), forms.end(), kept) != forms.end();
}

std::vector<std::string> KeptForms(const std::string& name) {
    std::vector<std::string> forms = {name.substr(0, KeptUnits(name))};
    // The cut of earlier versions, at the unit count alone, where it differs.
    if (name.size() > kMaxBaseInTempName && forms[0].size() != kMaxBaseInTempName) {
        forms.push_back(name.substr(0, kMaxBaseInTempName));
    }
    return forms;
}

std::string ShadowedName(const std::string& name) {
    constexpr std::size_t kHexDigits = 16;
    constexpr std::size_t kTail = 1 + kHexDigits + 4;  // ".<hex>.tmp"
    if (name.size() < 1 + 1 + kTail || name[0] != '.' ||
        name.compare(name.size() - 4, 4, ".tmp") != 0 || name[name.size() - kTail] != '.') {
        return std::string();
    }
    for (std::size_t i = name.size() - kTail + 1; i < name.size() - 4; ++i) {
        const char digit = name[i];
        if ((digit < '0' || digit > '9') && (digit < 'a' || digit > 'f')) {
            return std::string();
        }
    }
    return name.substr(1, name.size() - 1 - kTail);
}

template <typename Char>
std::basic_string<Char> TemporaryName(const std::basic_string<Char>& base) {
    static const char kHex[] = "0123456789abcdef";
    std::basic_string<Char> name(1, Char('.'));
    name.append(base, 0, KeptUnits(base));
    name += Char('.');
    // Seeded once per thread: a name taken meanwhile is tried again anyway.
    thread_local std::mt19937_64 numbers([] {
        std::uint64_t seed = 0;
        if (!SystemRandomNumber(seed)) {
            std::random_device device;
            seed = (static_cast<std::uint64_t>(device()) << 32) ^ device();
        }
        return seed;
    }());
    std::uint64_t bits = numbers();
    for (int i = 0; i < 16; ++i, bits >>= 4) {
        name += static_cast<Char>(kHex[bits & 0xF]);
    }
    for (const char c : {'.', 't', 'm', 'p'}) {
        name += static_cast<Char>(c);
    }
    return name;
}

template std::string TemporaryName(const std::string& base);
template std::u16string TemporaryName(const std::u16string& base);
#ifdef _WIN32
template std::wstring TemporaryName(const std::wstring& base);
#endif

std::vector<std::size_t> FirstOfEachFolder(
    const std::vector<NewFile*>& files,
    const std::function<bool(const NewFile&, const NewFile&)>& sameFolder,
    std::vector<std::size_t>& folderOf) {
    std::vector<std::size_t> first;
    folderOf.assign(files.size(), 0);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto known = std::find_if(first.begin(), first.end(), [&](std::size_t j) {
            return sameFolder(*files[j], *files[i]);
        });
        folderOf[i] = static_cast<std::size_t>(known - first.begin());
        if (known == first.end()) {
            first.push_back(i);
        }
    }
    return first;
}

}  // namespace amx
