// SPDX-License-Identifier: MIT
#include "walk.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "amxengine.h"
#include "quote.h"

namespace amxcli {

namespace {

std::atomic<bool> kindsUnlisted{false};

bool IsSeparator(char c) {
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

bool EndsWithAmx(const std::string& name) {
    const std::string suffix = ".amx";
    if (name.size() <= suffix.size()) {
        return false;
    }
    return std::equal(suffix.rbegin(), suffix.rend(), name.rbegin(), [](char a, char b) {
        return a == std::tolower(static_cast<unsigned char>(b));
    });
}

#ifdef _WIN32
// The system's form of a UTF-8 name: UTF-16, absolute, of any length, as
// the engine resolves it.
std::wstring SystemName(const std::string& name) { return AmxSystemPath(name); }
#endif

}  // namespace

bool IsFolder(const std::string& name) {
#ifdef _WIN32
    const DWORD attributes = ::GetFileAttributesW(SystemName(name).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
#else
    std::error_code error;
    return std::filesystem::is_directory(name, error);
#endif
}

namespace {

// The folder as the operand spelt it, without the separator added to walk it.
std::string Shown(std::string folder) {
    if (folder.size() > 1 && IsSeparator(folder.back())) {
        folder.pop_back();
    }
    return folder;
}

#ifdef _WIN32
// Calls `take(name, isFolder, isFile)` for every entry of `folder`, links
// not followed: a link is neither a folder nor a file. Returns why the
// folder could not be read (or not to its end), or nothing.
template <typename Take>
std::string ReadFolder(const std::string& folder, Take take) {
    // FindFirstFileExW tells each entry's kind as it lists it, at any depth.
    std::wstring pattern = SystemName(folder);
    if (pattern.empty() || pattern.back() != L'\\') {
        pattern += L'\\';
    }
    pattern += L'*';
    WIN32_FIND_DATAW entry{};
    HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry,
                                       FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        return AmxSystemErrorText(static_cast<int>(::GetLastError()));
    }
    DWORD error = ERROR_NO_MORE_FILES;
    do {
        const std::wstring wide = entry.cFileName;
        if (wide == L"." || wide == L"..") {
            continue;
        }
        const int length = ::WideCharToMultiByte(
            CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
        std::string name(static_cast<std::size_t>(std::max(length, 0)), '\0');
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), name.data(),
                              length, nullptr, nullptr);
        const DWORD attributes = entry.dwFileAttributes;
        const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                          (entry.dwReserved0 & 0x20000000) != 0;
        const bool isFolder = !link && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        take(name, isFolder, !link && !isFolder);
    } while (::FindNextFileW(search, &entry) != 0 ||
             (error = ::GetLastError()) != ERROR_NO_MORE_FILES);
    ::FindClose(search);
    return error == ERROR_NO_MORE_FILES ? std::string()
                                        : AmxSystemErrorText(static_cast<int>(error));
}

// Walks `folder` (ending in a separator) without following links, adding
// every regular file whose name ends in .amx; a folder that cannot be read
// is a failure of its own, and the walk goes on with the rest.
void Walk(const std::string& folder, std::size_t linkFreeFrom, std::vector<Name>& found,
          Report& report, Totals& totals) {
    std::vector<std::string> folders;
    const std::string error =
        ReadFolder(folder, [&](const std::string& name, bool isFolder, bool isFile) {
            if (isFolder) {
                folders.push_back(folder + name + "/");
            } else if (isFile && EndsWithAmx(name)) {
                found.push_back({folder + name, true, linkFreeFrom});
            }
        });
    if (!error.empty()) {
        report.Err(QuoteName(Shown(folder)) + ": cannot read the folder: " + error);
        ++totals.failed;
    }
    for (const std::string& sub : folders) {
        Walk(sub, linkFreeFrom, found, report, totals);
    }
}

void WalkOperand(const std::string& root, std::vector<Name>& found, Report& report,
                 Totals& totals) {
    Walk(root, root.size(), found, report, totals);
}
#else
// Walks the open folder `folderFd`, found as `folder` (ending in a
// separator), without following links, adding every regular file whose name
// ends in .amx. Each folder is opened relative to the one holding it, so the
// walk goes to any depth, however long the paths it finds: only one
// descriptor per level is held. A name that cannot be reached is a failure
// of its own, with its reason, and the walk goes on with the rest; one gone
// since it was listed is no longer there to convert.
void Walk(int folderFd, const std::string& folder, std::size_t linkFreeFrom,
          std::vector<Name>& found, Report& report, Totals& totals) {
    const auto fail = [&](const std::string& name, const std::string& what, int error) {
        report.Err(QuoteName(name) + ": " + what + ": " + AmxSystemErrorText(error));
        ++totals.failed;
    };
    // The listing gets a descriptor of its own, closed with it once read,
    // so that the levels above hold no listing while the walk goes deeper.
    const int listingFd = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    DIR* listing = listingFd >= 0 ? ::fdopendir(listingFd) : nullptr;
    if (listing == nullptr) {
        const int error = errno;
        fail(Shown(folder), "cannot read the folder", error);
        if (listingFd >= 0) {
            ::close(listingFd);
        }
        ::close(folderFd);
        return;
    }
    // The files of one folder are on its device; a folder mounted on one of
    // its folders is opened, and asked, on its own.
    struct stat folderStatus {};
    const bool deviceKnown = ::fstat(folderFd, &folderStatus) == 0;
    std::vector<std::string> folders;
    for (;;) {
        errno = 0;
        const struct dirent* entry = ::readdir(listing);
        if (entry == nullptr) {
            if (const int error = errno; error != 0) {
                fail(Shown(folder), "cannot read the folder", error);
            }
            break;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        unsigned char type = kindsUnlisted ? static_cast<unsigned char>(DT_UNKNOWN) : entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat status {};
            if (::fstatat(folderFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
                if (const int error = errno; error != ENOENT) {
                    fail(folder + name, "cannot tell what it is", error);
                }
                continue;
            }
            type = S_ISDIR(status.st_mode) ? DT_DIR : S_ISREG(status.st_mode) ? DT_REG : DT_LNK;
        }
        if (type == DT_DIR) {
            folders.push_back(name);
        } else if (type == DT_REG && EndsWithAmx(name)) {
            found.push_back({folder + name, true, linkFreeFrom, deviceKnown,
                             static_cast<unsigned long long>(folderStatus.st_dev),
                             static_cast<unsigned long long>(entry->d_ino)});
        }
    }
    ::closedir(listing);
    for (const std::string& sub : folders) {
        const int subFd =
            ::openat(folderFd, sub.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (subFd < 0) {
            if (const int error = errno; error != ENOENT) {
                fail(folder + sub, "cannot read the folder", error);
            }
            continue;
        }
        Walk(subFd, folder + sub + "/", linkFreeFrom, found, report, totals);
    }
    ::close(folderFd);
}

// The operand itself is opened as any name given is, links followed.
void WalkOperand(const std::string& root, std::vector<Name>& found, Report& report,
                 Totals& totals) {
    const int rootFd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0) {
        const int error = errno;
        report.Err(QuoteName(Shown(root)) +
                   ": cannot read the folder: " + AmxSystemErrorText(error));
        ++totals.failed;
        return;
    }
    Walk(rootFd, root, root.size(), found, report, totals);
}
#endif

}  // namespace

namespace testing {
void SetKindsUnlisted(bool unlisted) { kindsUnlisted = unlisted; }
}  // namespace testing

std::vector<Name> CollectNames(const Options& options, Report& report, Totals& totals) {
    std::vector<Name> names;
    for (const std::string& operand : options.operands) {
        if (!IsFolder(operand)) {
            names.push_back({operand, false, 0});
            continue;
        }
        if (!options.recursive) {
            report.Err(QuoteName(operand) + ": is a folder; use -r to convert the scripts in it");
            ++totals.failed;
            continue;
        }
        std::string root = operand;
        if (!IsSeparator(root.back())) {
            root += '/';
        }
        std::vector<Name> found;
        WalkOperand(root, found, report, totals);
        std::sort(found.begin(), found.end(),
                  [](const Name& a, const Name& b) { return a.path < b.path; });
        names.insert(names.end(), found.begin(), found.end());
    }
    return names;
}

}  // namespace amxcli
