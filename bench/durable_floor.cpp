// SPDX-License-Identifier: MIT
// The least any durable rewrite of many files can do, with no care for
// anything else: every file is read and written to a temporary file beside
// it on many threads, the whole file system is flushed once, every
// temporary file is renamed over its original, and the file system is
// flushed once more. No turns, no leases, no checks of what was replaced,
// no attributes kept, and the flushes wait for other programs' data too:
// bench/cli_batch.sh times amxconvert's batch against it.
//
//   durable_floor [-j THREADS] FOLDER...
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

bool WriteTemporary(const std::string& path, std::vector<char>& buffer) {
    const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        return false;
    }
    std::size_t got = 0;
    for (;;) {
        if (got == buffer.size()) {
            buffer.resize(buffer.size() * 2);
        }
        const ssize_t n = ::read(in, buffer.data() + got, buffer.size() - got);
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    ::close(in);
    const std::string temporary = path + ".floor";
    const int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        return false;
    }
    const bool written = ::write(out, buffer.data(), got) == static_cast<ssize_t>(got);
    return ::close(out) == 0 && written;
}

template <typename Step>
void OnThreads(std::size_t count, unsigned threads, Step step) {
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i = next++; i < count; i = next++) {
            step(i);
        }
    };
    std::vector<std::thread> helpers;
    for (unsigned i = 1; i < threads; ++i) {
        helpers.emplace_back(work);
    }
    work();
    for (std::thread& helper : helpers) {
        helper.join();
    }
}

}  // namespace

int main(int argc, char** argv) {
    unsigned threads = 16;
    int first = 1;
    if (argc > 2 && std::strcmp(argv[1], "-j") == 0) {
        threads = static_cast<unsigned>(std::max(1L, std::strtol(argv[2], nullptr, 10)));
        first = 3;
    }
    std::vector<std::string> files;
    for (int i = first; i < argc; ++i) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[i])) {
            if (entry.is_regular_file()) {
                files.push_back(entry.path().string());
            }
        }
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: durable_floor [-j THREADS] FOLDER...\n");
        return 2;
    }
    std::atomic<int> failed{0};
    OnThreads(files.size(), threads, [&](std::size_t i) {
        thread_local std::vector<char> buffer(1 << 16);
        if (!WriteTemporary(files[i], buffer)) {
            ++failed;
        }
    });
    const int root = ::open(argv[first], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0 || ::syncfs(root) != 0) {
        ++failed;
    }
    OnThreads(files.size(), threads, [&](std::size_t i) {
        if (::rename((files[i] + ".floor").c_str(), files[i].c_str()) != 0) {
            ++failed;
        }
    });
    if (root < 0 || ::syncfs(root) != 0) {
        ++failed;
    }
    if (failed != 0) {
        std::fprintf(stderr, "durable_floor: %d failures\n", failed.load());
        return 1;
    }
    return 0;
}
