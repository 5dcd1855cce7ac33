// SPDX-License-Identifier: MIT
// amxconvert: converts compiled AMX scripts between the Windows and Linux
// header layouts from the command line, many files at once.

#include <getopt.h>
#include <unistd.h>
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "amxengine.h"
#include "progress.h"
#include "quote.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// ParseOptions: the request was served (help, version); exit with kExitOk.
constexpr int kFinished = -1;
constexpr unsigned long kMaxJobs = 256;

enum class Mode { Convert, Info, Dump, Check };

struct Options {
    Mode mode = Mode::Convert;
    int targetLayout = 0;  // 0: whichever layout a file is not in
    std::string output;
    bool recursive = false;
    bool dryRun = false;
    bool quiet = false;
    unsigned jobs = 0;  // 0: as many as the machine has cores
    std::vector<std::string> operands;
};

const char kUsage[] =
    "Usage: amxconvert [OPTION]... FILE...\n"
    "Convert compiled AMX scripts between the Windows and Linux header layouts.\n";

const char kHelp[] =
    "\n"
    "Each FILE is rewritten in place in the other layout, unless -o is given.\n"
    "\n"
    "  -o, --output OUT     write the converted file to OUT, leave FILE untouched\n"
    "                       (only with a single FILE); with --to, a FILE already\n"
    "                       in that layout is copied to OUT unchanged\n"
    "  -t, --to LAYOUT      convert only files not already in LAYOUT (windows or\n"
    "                       linux); the others are skipped\n"
    "      --check          write nothing; list the files not in the --to layout\n"
    "                       and exit with 1 if there are any, 0 if there are none\n"
    "  -i, --info           write nothing; print each file's layout, header version,\n"
    "                       header length and file length\n"
    "      --dump           write nothing; print every header field of each file\n"
    "  -r, --recursive      walk folder operands and take every regular file\n"
    "                       ending in .amx; links met in the walk are not followed\n"
    "  -n, --dry-run        make every check of a conversion, write nothing, and\n"
    "                       say what would be done\n"
    "  -j, --jobs N         prepare up to N files at once (default: one per core)\n"
    "  -q, --quiet          no line per file; errors are still reported\n"
    "  -h, --help           show this help and exit\n"
    "  -V, --version        show the version and exit\n"
    "      --               end of options\n"
    "\n"
    "File names that hold control characters, or bytes that are not text in the\n"
    "locale's encoding, are printed quoted as a shell would read them back.\n"
    "\n"
    "Exit status: 0 when every file was converted or skipped (with --check: when\n"
    "every file is in the layout), 1 when any file failed (or is not), 2 for a\n"
    "usage error, 130 or 143 when stopped by SIGINT or SIGTERM.\n"
    "\n"
    "Examples:\n"
    "  amxconvert --to linux -r plugins/   convert every script for a Linux server\n"
    "  amxconvert --check --to linux -r plugins/ || exit 1   in a deploy script\n"
    "  amxconvert -o admin-win.amx admin.amx\n";

// The signal that asked the batch to stop, or 0.
volatile std::sig_atomic_t stopSignal = 0;

void OnStopSignal(int signal) { stopSignal = signal; }

// A batch holds a few files of each conversion of a group open at once;
// the soft limit of many systems (1024) would make its groups small.
void RaiseOpenFileLimit() {
#ifdef RLIMIT_NOFILE
    struct rlimit limit {};
    constexpr rlim_t kEnough = 4096;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < kEnough) {
        limit.rlim_cur =
            limit.rlim_max == RLIM_INFINITY ? kEnough : std::min(kEnough, limit.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
#endif
}

void InstallSignalHandlers() {
#ifdef SIGXFSZ
    // A file-size limit is then a write that fails, reported and cleaned up,
    // not a process killed half-way.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
#ifdef SA_RESETHAND
    // The file being converted is finished or abandoned, and nothing more is
    // started; a second signal ends the process at once.
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    action.sa_flags = static_cast<int>(SA_RESETHAND | SA_RESTART);
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
#else
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
#endif
}

const char* LayoutName(int layout) { return layout == AMX_LAYOUT_WINDOWS ? "Windows" : "Linux"; }

bool IsSeparator(char c) {
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

// Writes `text` to `stream`; false when it did not get there. A Windows
// console is given the text in UTF-16, which it shows whatever its code
// page; files and pipes get the UTF-8 bytes, as on other systems.
bool WriteText(std::FILE* stream, const std::string& text) {
#ifdef _WIN32
    HANDLE console = ::GetStdHandle(stream == stdout ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (console != INVALID_HANDLE_VALUE && ::GetConsoleMode(console, &mode) != 0) {
        std::fflush(stream);
        const int size = static_cast<int>(text.size());
        const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
        std::wstring wide(static_cast<std::size_t>(length), L'\0');
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
        DWORD written = 0;
        return text.empty() ||
               (length > 0 && ::WriteConsoleW(console, wide.data(), static_cast<DWORD>(length),
                                              &written, nullptr) != 0);
    }
#endif
    return std::fputs(text.c_str(), stream) >= 0;
}

// Standard output and standard error, remembering whether any write failed:
// a report that did not reach its reader is a failure.
class Report {
public:
    void Out(const std::string& line) { Write(stdout, line); }
    void Err(const std::string& line) { Write(stderr, "amxconvert: " + line); }

    // A counter on standard error while a long batch runs, only where a
    // person watches it.
    void StartProgress(std::size_t total, bool quiet) {
        if (!quiet && total > 1 && ::isatty(2) != 0) {
            progress_ = std::make_unique<ProgressLine>(stderr, total, std::chrono::seconds(1));
        }
    }
    void Progress(std::size_t done) {
        if (progress_) {
            progress_->Update(done);
        }
    }
    void EndProgress() {
        if (progress_) {
            progress_->Clear();
        }
        progress_.reset();
    }

    // Flushes both streams; false when anything written was lost.
    bool Finish() {
        if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
            const int error = errno != 0 ? errno : EIO;
            if (!outFailed_) {
                std::fprintf(stderr, "amxconvert: cannot write the standard output: %s\n",
                             std::strerror(error));
            }
            outFailed_ = true;
        }
        if (std::fflush(stderr) != 0 || std::ferror(stderr) != 0) {
            errFailed_ = true;
        }
        return !outFailed_ && !errFailed_;
    }

private:
    void Write(std::FILE* stream, const std::string& line) {
        if (progress_) {
            std::fflush(stdout);
            progress_->Clear();
        }
        errno = 0;
        if (!WriteText(stream, line + "\n")) {
            (stream == stdout ? outFailed_ : errFailed_) = true;
        }
    }

    bool outFailed_ = false;
    bool errFailed_ = false;
    std::unique_ptr<ProgressLine> progress_;
};

int UsageError(const std::string& message) {
    WriteText(stderr, "amxconvert: " + message + "\n" + kUsage +
                          "Try 'amxconvert --help' for more information.\n");
    return kExitUsage;
}

struct Totals {
    int converted = 0;
    int skipped = 0;
    int failed = 0;
    int notInLayout = 0;  // --check
    int notDone = 0;      // left when the batch was stopped
};

// A name the batch reached: as given, or found in a walk below an operand.
struct Name {
    std::string path;
    bool walked = false;
    std::size_t linkFreeFrom = 0;  // where the walked part of `path` starts
    // The file the walk listed, where it can tell: its folder's device and
    // the entry's inode number. Two names with other numbers are two files.
    bool listed = false;
    unsigned long long device = 0;
    unsigned long long inode = 0;
};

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

// Whether `name` is a folder, links followed.
bool IsFolder(const std::string& name) {
#ifdef _WIN32
    const DWORD attributes = ::GetFileAttributesW(SystemName(name).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
#else
    std::error_code error;
    return std::filesystem::is_directory(name, error);
#endif
}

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
        unsigned char type = entry->d_type;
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

// The names that the operands give, in order; folders are walked only with
// -r, and the files of one walk come in the order of their paths.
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

// The names of one file: the first is converted, the others are hard links
// of it that are to name the result too. Names of the same entry (the same
// name spelt otherwise, or a link to it) are taken once.
struct Group {
    Name first;
    std::vector<Name> others;
};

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

// What a failure says after the file's name, and whether the file exists
// and was left as it was.
std::string FailureLine(const std::string& file, const std::string& output,
                        const AmxFailure& failure) {
    const std::string reason = AmxFailureText(failure);
    if (failure.step == AMX_STEP_FLUSH_FOLDER) {
        return QuoteName(output.empty() ? file : output) + ": " + reason;
    }
    if (failure.step <= AMX_STEP_CHECK_INPUT && failure.problem == AMX_PROBLEM_NOT_FOUND) {
        return QuoteName(file) + ": " + reason;
    }
    if (!output.empty() && failure.step >= AMX_STEP_OPEN_OUTPUT) {
        return QuoteName(output) + ": " + reason + "; " + QuoteName(file) + " was left unchanged";
    }
    return QuoteName(file) + ": " + reason + "; the file was left unchanged";
}

class Batch {
public:
    Batch(const Options& options, Report& report, Totals& totals)
        : options_(options), report_(report), totals_(totals), engine_(Settings(options)) {}

    void Convert(const Group& group) {
        std::vector<AmxLinkedName> linked;
        for (const Name& other : group.others) {
            linked.push_back({other.path.c_str(), other.linkFreeFrom, false});
        }
        AmxConversion request;
        request.inPath = group.first.path.c_str();
        request.outPath = options_.output.empty() ? nullptr : options_.output.c_str();
        request.targetLayout = options_.targetLayout;
        request.dryRun = options_.dryRun;
        request.followLinks = !group.first.walked;
        request.listedAsFile = group.first.walked;
        request.linkFreeFrom = group.first.linkFreeFrom;
        request.alsoLinked = linked.data();
        request.alsoLinkedCount = linked.size();
        // The engine copies the request; the group stays here until it is
        // reported.
        engine_.Add(request,
                    [this, group](int code, const AmxConversion& done,
                                  const AmxConversionResult& result, const AmxFailure& failure) {
                        Reported(group, code, done, result, failure);
                    });
    }

    void Finish() { engine_.Finish(); }

private:
    static AmxBatch::Settings Settings(const Options& options) {
        AmxBatch::Settings settings;
        settings.workers = options.jobs;
        settings.stop = &stopSignal;
        return settings;
    }

    void Reported(const Group& group, int code, const AmxConversion& request,
                  const AmxConversionResult& result, const AmxFailure& failure) {
        report_.Progress(++finished_);
        if (failure.problem == AMX_PROBLEM_INTERRUPTED) {
            totals_.notDone += 1 + static_cast<int>(group.others.size());
            return;
        }
        if (code != AMX_CONVERT_OK) {
            report_.Err(FailureLine(group.first.path, options_.output, failure));
            ++totals_.failed;
            // The names of the file that the failure left alone.
            for (const Name& other : group.others) {
                report_.Err(QuoteName(other.path) + ": the same file as " +
                            QuoteName(group.first.path) + ", left unchanged");
                ++totals_.failed;
            }
            return;
        }
        Done(group.first.path, result, std::string());
        for (std::size_t i = 0; i < group.others.size(); ++i) {
            // A file left alone is left alone under every name.
            if (request.alsoLinked[i].kept || result.action == AMX_ACTION_SKIPPED) {
                Done(group.others[i].path, result, group.first.path);
            } else {
                report_.Err(QuoteName(group.others[i].path) +
                            ": changed during the conversion of " + QuoteName(group.first.path) +
                            "; it was left as it was");
                ++totals_.failed;
            }
        }
        if (result.namesLeft > 0 && !options_.dryRun) {
            report_.Err("warning: " + QuoteName(group.first.path) + ": " +
                        std::to_string(result.namesLeft) +
                        (result.namesLeft == 1
                             ? " other name (hard link) of the file was not given; it keeps"
                             : " other names (hard links) of the file were not given; they keep") +
                        " the old contents");
        }
    }

private:
    // One line for a name now converted, copied or skipped.
    void Done(const std::string& name, const AmxConversionResult& result,
              const std::string& sameAs) {
        std::string line = QuoteName(name) + ": ";
        const std::string source = LayoutName(result.sourceLayout);
        const std::string target = LayoutName(result.targetLayout);
        const std::string to = options_.output.empty() ? std::string() : QuoteName(options_.output);
        switch (result.action) {
            case AMX_ACTION_SKIPPED:
                ++totals_.skipped;
                line += "skipped, already " + source;
                break;
            case AMX_ACTION_COPIED:
                ++totals_.converted;
                line +=
                    "already " + source + ", " +
                    (options_.dryRun ? "would be copied unchanged to " : "copied unchanged to ") +
                    to;
                break;
            default:
                ++totals_.converted;
                line += (options_.dryRun ? "would convert " : "") + source + " -> " + target;
                if (!to.empty()) {
                    line += ", written to " + to;
                }
                break;
        }
        if (!sameAs.empty()) {
            line += ", the same file as " + QuoteName(sameAs);
        }
        if (!options_.quiet) {
            report_.Out(line);
        }
    }

    const Options& options_;
    Report& report_;
    Totals& totals_;
    AmxBatch engine_;
    std::size_t finished_ = 0;
};

void Describe(const Options& options, const Name& name, Report& report, Totals& totals) {
    AmxFileInfo info;
    AmxFailure failure;
    const bool convertible = AmxDescribeFile(name.path.c_str(), &info, &failure);
    const std::string shown = QuoteName(name.path);
    if (!convertible) {
        ++totals.failed;
        if (options.mode == Mode::Info) {
            // One line per file on standard output, whatever it is.
            report.Out(shown + ": not convertible: " + AmxFailureText(failure));
        } else {
            report.Err(shown + ": " + AmxFailureText(failure));
        }
        return;
    }
    char line[160];
    std::snprintf(line, sizeof line, ": layout=%s version=%d header=%d size=%lld",
                  LayoutName(info.layout), info.version, info.headerLength, info.size);
    report.Out(shown + line);
    if (options.mode != Mode::Dump) {
        return;
    }
    for (int i = 0; i < info.fieldCount; ++i) {
        const AmxHeaderField& field = info.fields[i];
        std::snprintf(line, sizeof line, "  %-12s offset %2d  width %d  %11lld  0x%0*llX",
                      field.name, field.offset, field.width, field.value, field.width * 2,
                      field.raw);
        report.Out(line);
    }
}

void Check(const Options& options, const Name& name, Report& report, Totals& totals) {
    AmxFileInfo info;
    AmxFailure failure;
    if (!AmxDescribeFile(name.path.c_str(), &info, &failure)) {
        report.Err(QuoteName(name.path) + ": " + AmxFailureText(failure));
        ++totals.failed;
        return;
    }
    if (info.layout == options.targetLayout) {
        ++totals.skipped;
        return;
    }
    ++totals.notInLayout;
    if (!options.quiet) {
        report.Out(QuoteName(name.path) + ": " + LayoutName(info.layout) + ", not " +
                   LayoutName(options.targetLayout));
    }
}

// Returns kExitOk and fills `options`, or returns kFinished or kExitUsage.
int ParseOptions(int argc, char** argv, Options& options) {
    enum { kDumpOption = 256, kCheckOption };
    static const struct option longOptions[] = {
        {"output", required_argument, nullptr, 'o'},   {"to", required_argument, nullptr, 't'},
        {"info", no_argument, nullptr, 'i'},           {"dump", no_argument, nullptr, kDumpOption},
        {"check", no_argument, nullptr, kCheckOption}, {"recursive", no_argument, nullptr, 'r'},
        {"dry-run", no_argument, nullptr, 'n'},        {"quiet", no_argument, nullptr, 'q'},
        {"jobs", required_argument, nullptr, 'j'},     {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},        {nullptr, 0, nullptr, 0},
    };
    int modes = 0;
    opterr = 0;
    int option = 0;
    while ((option = getopt_long(argc, argv, ":o:t:irnqj:hV", longOptions, nullptr)) != -1) {
        switch (option) {
            case 'o':
                options.output = optarg;
                if (options.output.empty()) {
                    return UsageError("the output name is empty");
                }
                break;
            case 't': {
                std::string layout = optarg;
                std::transform(layout.begin(), layout.end(), layout.begin(),
                               [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
                if (layout == "windows") {
                    options.targetLayout = AMX_LAYOUT_WINDOWS;
                } else if (layout == "linux") {
                    options.targetLayout = AMX_LAYOUT_LINUX;
                } else {
                    return UsageError("--to takes windows or linux, not " + QuoteName(optarg));
                }
                break;
            }
            case 'i':
                options.mode = Mode::Info;
                ++modes;
                break;
            case kDumpOption:
                options.mode = Mode::Dump;
                ++modes;
                break;
            case kCheckOption:
                options.mode = Mode::Check;
                ++modes;
                break;
            case 'r':
                options.recursive = true;
                break;
            case 'n':
                options.dryRun = true;
                break;
            case 'q':
                options.quiet = true;
                break;
            case 'j': {
                char* end = nullptr;
                errno = 0;
                const unsigned long jobs = std::strtoul(optarg, &end, 10);
                if (errno != 0 || end == optarg || *end != '\0' || jobs < 1 || jobs > kMaxJobs ||
                    optarg[0] == '-') {
                    return UsageError("--jobs takes a number from 1 to " +
                                      std::to_string(kMaxJobs) + ", not " + QuoteName(optarg));
                }
                options.jobs = static_cast<unsigned>(jobs);
                break;
            }
            case 'h':
                WriteText(stdout, std::string(kUsage) + kHelp);
                return kFinished;
            case 'V':
                WriteText(stdout, "amxconvert " AMXCONVERT_VERSION "\n");
                return kFinished;
            case ':':
                return UsageError(std::string("an option needs a value: ") + argv[optind - 1]);
            default:
                // A long option leaves optopt at 0 and stands whole in argv.
                return UsageError("unknown option: " +
                                  QuoteName(optopt != 0
                                                ? std::string("-") + static_cast<char>(optopt)
                                                : std::string(argv[optind - 1])));
        }
    }
    options.operands.assign(argv + optind, argv + argc);
    if (options.jobs == 0) {
        options.jobs = std::max(1U, std::thread::hardware_concurrency());
    }
    if (options.operands.empty()) {
        return UsageError("no FILE given");
    }
    if (modes > 1) {
        return UsageError("--info, --dump and --check cannot be combined");
    }
    if (options.mode == Mode::Check && options.targetLayout == 0) {
        return UsageError("--check needs --to windows or --to linux");
    }
    if (!options.output.empty()) {
        if (options.mode != Mode::Convert) {
            return UsageError("-o only goes with a conversion");
        }
        if (options.operands.size() != 1) {
            return UsageError("-o takes exactly one FILE");
        }
        if (IsFolder(options.operands[0])) {
            return UsageError(QuoteName(options.operands[0]) +
                              ": is a folder; -o takes one file to convert");
        }
    }
    return kExitOk;
}

void PrintSummary(const Options& options, const Totals& totals, Report& report) {
    const int total = totals.converted + totals.skipped + totals.failed + totals.notInLayout;
    if (options.quiet || total <= 1 || options.mode == Mode::Info || options.mode == Mode::Dump) {
        return;
    }
    if (options.mode == Mode::Check) {
        const std::string layout = LayoutName(options.targetLayout);
        report.Out(totals.notInLayout + totals.failed == 0
                       ? "all " + std::to_string(total) + " files are in the " + layout + " layout"
                       : std::to_string(totals.notInLayout) + " of " + std::to_string(total) +
                             " files are not in the " + layout + " layout, " +
                             std::to_string(totals.failed) + " could not be checked");
        return;
    }
    report.Out(
        std::to_string(totals.converted) + (options.dryRun ? " to convert, " : " converted, ") +
        std::to_string(totals.skipped) + " skipped, " + std::to_string(totals.failed) + " failed");
}

}  // namespace

int Run(int argc, char** argv) {
    // File names are judged as text in the user's own encoding.
    std::setlocale(LC_CTYPE, "");
    InstallSignalHandlers();
    RaiseOpenFileLimit();
    Options options;
    if (const int status = ParseOptions(argc, argv, options); status != kExitOk) {
        return status == kFinished ? kExitOk : status;
    }

    Report report;
    Totals totals;
    const std::vector<Name> names = CollectNames(options, report, totals);
    if (options.mode == Mode::Convert) {
        const std::vector<Group> groups = GroupByFile(names);
        report.StartProgress(groups.size(), options.quiet);
        Batch batch(options, report, totals);
        for (std::size_t i = 0; i < groups.size(); ++i) {
            if (stopSignal != 0) {
                for (; i < groups.size(); ++i) {
                    totals.notDone += 1 + static_cast<int>(groups[i].others.size());
                }
                break;
            }
            batch.Convert(groups[i]);
        }
        batch.Finish();
        report.EndProgress();
    } else {
        const auto look = [&](const Name& name) {
            if (options.mode == Mode::Check) {
                Check(options, name, report, totals);
            } else {
                Describe(options, name, report, totals);
            }
        };
        for (const Group& group : GroupByFile(names)) {
            if (stopSignal != 0) {
                ++totals.notDone;
                continue;
            }
            look(group.first);
            for (const Name& other : group.others) {
                look(other);
            }
        }
    }
    PrintSummary(options, totals, report);
    if (stopSignal != 0) {
        report.Err(std::string("stopped by ") + (stopSignal == SIGINT ? "SIGINT" : "SIGTERM") +
                   "; " + std::to_string(totals.notDone) +
                   (totals.notDone == 1 ? " file was" : " files were") + " not converted");
    }
    const bool reported = report.Finish();
    if (stopSignal != 0) {
        return 128 + stopSignal;
    }
    if (!reported || totals.failed > 0 || totals.notInLayout > 0) {
        return kExitFailed;
    }
    return kExitOk;
}

#ifdef _WIN32
// The arguments as the system has them, in UTF-16, made the UTF-8 that the
// engine takes for names. Output goes out unchanged, lines ending in "\n"
// as on other systems.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) {
        const int length =
            ::WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string argument(length > 0 ? static_cast<std::size_t>(length) : 1, '\0');
        ::WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, argument.data(), length, nullptr, nullptr);
        argument.resize(std::strlen(argument.c_str()));
        arguments.push_back(std::move(argument));
    }
    std::vector<char*> pointers;
    pointers.reserve(arguments.size() + 1);
    for (std::string& argument : arguments) {
        pointers.push_back(argument.data());
    }
    pointers.push_back(nullptr);
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
    // The counter's erasing sequence, where the console understands it.
    HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (::GetConsoleMode(err, &mode) != 0) {
        ::SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
    return Run(argc, pointers.data());
}
#else
int main(int argc, char** argv) { return Run(argc, argv); }
#endif
