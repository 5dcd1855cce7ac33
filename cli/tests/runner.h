// Runs the built amxconvert as a user does, on fixture files in a temporary
// folder, and reads what it printed.
#ifndef AMX_RUNNER_H
#define AMX_RUNNER_H

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "testsupport.h"

namespace amxtest {

using Lines = std::vector<std::string>;

struct Outcome {
    int status = -1;
    Lines out;
    Lines err;
};

inline Lines SplitLines(const std::string& path) {
    std::ifstream in(path);
    Lines lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// How the program is started, beyond its arguments.
struct Start {
    bool asNobody = false;          // as the user "nobody", when the test runs as root
    std::string standardOutput;     // a file to write standard output to instead
    rlim_t fileSizeLimit = RLIM_INFINITY;
};

// Runs amxconvert with `args` in `folder`; its output goes through files so
// that no pipe can fill up.
inline Outcome RunConverter(const std::string& folder, const Lines& args, const Start& start = Start()) {
    const std::string outPath = folder + "/../amxconvert.out";
    const std::string errPath = folder + "/../amxconvert.err";
    const pid_t child = ::fork();
    if (child == 0) {
        std::vector<char*> argv;
        std::string program = AMXCONVERT_PATH;
        argv.push_back(&program[0]);
        Lines copies = args;
        for (std::string& arg : copies) {
            argv.push_back(&arg[0]);
        }
        argv.push_back(nullptr);
        const std::string outTo = start.standardOutput.empty() ? outPath : start.standardOutput;
        const int out = ::open(outTo.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
            ::chdir(folder.c_str()) != 0) {
            ::_exit(126);
        }
        if (start.asNobody && ::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            ::_exit(125);
        }
        const struct rlimit limit = {start.fileSizeLimit, start.fileSizeLimit};
        if (start.fileSizeLimit != RLIM_INFINITY && ::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            ::_exit(124);
        }
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    Outcome run;
    int status = 0;
    if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status)) {
        run.status = WEXITSTATUS(status);
    }
    run.out = SplitLines(outPath);
    run.err = SplitLines(errPath);
    ::unlink(outPath.c_str());
    ::unlink(errPath.c_str());
    return run;
}

}  // namespace amxtest

#endif  // AMX_RUNNER_H
