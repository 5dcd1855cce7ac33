// SPDX-License-Identifier: MIT
// A folder of scripts that amxconvert is run on and stopped in, and the
// checks of what a crash left: each file old or new, each file printed as
// converted new, and nothing left once the next run is over.
#ifndef AMX_CRASHSCENE_H
#define AMX_CRASHSCENE_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "runner.h"
#include "testsupport.h"
#include "tracer.h"

namespace amxtest {

// What the crashes left, over all of them.
struct CrashFigures {
    long states = 0;     // crashes
    long oldFiles = 0;   // files found with their old contents
    long newFiles = 0;   // and with their new ones
    long printed = 0;    // files printed as converted before the crash
    long leftovers = 0;  // hidden temporary files found after a crash, before the next run
    std::string Text() const {
        return std::to_string(states) + " states: " + std::to_string(oldFiles) + " files old, " +
               std::to_string(newFiles) + " new (" + std::to_string(printed) +
               " printed before the crash), " + std::to_string(leftovers) +
               " temporary files left by the crash, none after the next run";
    }
};

class CrashScene {
public:
    // `root`: a folder of its own, made here; empty for one in a fresh
    // temporary folder.
    CrashScene(int folders, int filesPerFolder, std::string root = std::string())
        : root_(root.empty() ? dir_.File("work") : std::move(root)) {
        for (int folder = 0; folder < folders; ++folder) {
            for (int i = 0; i < filesPerFolder; ++i) {
                const int kind = i % 4;
                File file;
                file.path = "f" + std::to_string(folder) + "/s" + std::to_string(i) + ".amx";
                // Three of four are converted; the fourth is in the layout already.
                const Bytes body = SampleBody();
                file.before = Concat(kind == 1   ? WindowsV5Header()
                                     : kind == 3 ? LinuxV4Header()
                                                 : WindowsV4Header(),
                                     body);
                file.after = Concat(kind == 1 ? LinuxV5Header() : LinuxV4Header(), body);
                files_.push_back(file);
            }
        }
    }

    const std::string& root() const { return root_; }

    // Every file in its old contents, and nothing else.
    void Reset() const {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
        ASSERT_TRUE(MakeFolder(root_));
        for (const File& file : files_) {
            const std::string path = root_ + "/" + file.path;
            MakeFolder(std::filesystem::path(path).parent_path().string());
            WriteBytes(path, file.before);
        }
    }

    // Runs amxconvert with `args` in the root under the tracer, its standard
    // output on a terminal (so that each line is out as soon as it is
    // printed); `printed` gets what it printed.
    bool Run(const Lines& args, const std::function<bool(long, long)>& end, Traced& traced,
             bool record) {
        int master = -1;
        int slave = -1;
        if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
            return false;
        }
        struct termios raw {};
        ::tcgetattr(slave, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(slave, TCSANOW, &raw);
        TraceStart start;
        start.folder = root_;
        start.standardOutput = ::ttyname(slave);
        start.standardError = dir_.File("err");
        start.end = end;
        start.record = record;
        const bool ran = Trace(AMXCONVERT_PATH, args, start, traced);
        // What the program wrote is in the terminal's buffer.
        ::fcntl(master, F_SETFL, O_NONBLOCK);
        printed_.clear();
        char chunk[4096];
        for (ssize_t n = 0; (n = ::read(master, chunk, sizeof chunk)) > 0;) {
            printed_.append(chunk, static_cast<std::size_t>(n));
        }
        ::close(slave);
        ::close(master);
        return ran;
    }

    bool AllNew() const {
        for (const File& file : files_) {
            if (ReadBytes(root_ + "/" + file.path) != file.after) {
                return false;
            }
        }
        return true;
    }

    // After a crash: each file old or new, each file printed as converted
    // new; counts the temporary files left.
    void CheckAfterCrash(const Traced& traced, CrashFigures& figures) const {
        ++figures.states;
        const std::set<std::string> converted = PrintedAsConverted();
        for (const File& file : files_) {
            const Bytes bytes = ReadBytes(root_ + "/" + file.path);
            const bool isNew = bytes == file.after;
            EXPECT_TRUE(isNew || bytes == file.before) << file.path << " is neither old nor new";
            if (file.before != file.after) {
                (isNew ? figures.newFiles : figures.oldFiles) += 1;
            }
            if (converted.count(file.path) != 0) {
                ++figures.printed;
                EXPECT_TRUE(isNew) << file.path << " was printed as converted, but is old";
            }
        }
        // A run that ended by itself said so: it printed its summary.
        if (!traced.stopped) {
            EXPECT_NE(printed_.find(" converted, "), std::string::npos);
        }
        figures.leftovers += static_cast<long>(Extras().size());
    }

    // The same run again, whole: it succeeds, every file is new, and no
    // other name is in any folder.
    void CheckNextRun(const Lines& args) const {
        const Outcome next = RunConverter(root_, args);
        EXPECT_EQ(next.status, 0);
        EXPECT_TRUE(AllNew());
        const std::vector<std::string> extras = Extras();
        EXPECT_TRUE(extras.empty()) << extras.front() << " is left after the next run";
    }

private:
    struct File {
        std::string path;  // below the root
        Bytes before;
        Bytes after;
    };

    // Names printed as converted ("NAME: Windows -> Linux"), as found in the root.
    std::set<std::string> PrintedAsConverted() const {
        std::set<std::string> names;
        std::size_t from = 0;
        for (std::size_t end = 0; (end = printed_.find('\n', from)) != std::string::npos;
             from = end + 1) {
            std::string line = printed_.substr(from, end - from);
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            const std::size_t colon = line.find(": Windows -> Linux");
            if (colon == std::string::npos) {
                continue;
            }
            std::string name = line.substr(0, colon);
            if (name.rfind("./", 0) == 0) {
                name = name.substr(2);
            }
            names.insert(name);
        }
        return names;
    }

    // Every name under the root that is not one of the scene's files.
    std::vector<std::string> Extras() const {
        std::set<std::string> expected;
        for (const File& file : files_) {
            expected.insert(file.path);
            expected.insert(std::filesystem::path(file.path).parent_path().string());
        }
        std::vector<std::string> extras;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root_)) {
            const std::string name = std::filesystem::relative(entry.path(), root_).string();
            if (expected.count(name) == 0 && name != "lost+found" &&
                name.rfind("lost+found/", 0) != 0) {
                extras.push_back(name);
            }
        }
        return extras;
    }

    TempDir dir_;
    std::string root_;
    std::vector<File> files_;
    std::string printed_;
};

}  // namespace amxtest

#endif  // AMX_CRASHSCENE_H
