// SPDX-License-Identifier: MIT
// Times the engine against the physical limit of what it does, in the same
// run: a conversion against the safe copy of the same file (read it whole,
// write a temporary file, flush it, rename it), and detection against
// opening a file and reading 76 bytes of it. Prints the ratios, and the peak
// memory of converting the largest file.
//
//   engine_bench [--benchmark_...]   files go under $TMPDIR (default /tmp)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "amxengine.h"
#include "safecopy.h"

namespace {

constexpr long kSizes[] = {1L << 10, 1L << 20, 64L << 20};

std::string& Folder() {
    static std::string folder;
    return folder;
}

std::string SourceFile(int layout, long size) {
    return Folder() + "/" + (layout == AMX_LAYOUT_WINDOWS ? "windows-" : "linux-") +
           std::to_string(size) + ".amx";
}

// A version-5 script of `size` bytes in `layout`: the header, then a body of
// varied bytes. The header is a whole one (its size the file's length, code,
// data and every table inside the file), or the engine refuses it.
void MakeScript(const std::string& path, int layout, long size) {
    std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<unsigned char>((i * 131) >> 3);
    }
    const bool windows = layout == AMX_LAYOUT_WINDOWS;
    const unsigned header = windows ? 64 : 76;
    std::size_t at = 0;
    const auto put = [&bytes, &at](unsigned long value, std::size_t width) {
        for (std::size_t i = 0; i < width; ++i) {
            bytes[at++] = static_cast<unsigned char>(value >> (8 * i));
        }
    };
    put(static_cast<unsigned long>(size), 4);  // size
    put(0xF1E0, 2);                            // magic
    put(5, 1);                                 // file_version
    put(4, 1);                                 // amx_version
    put(0, 2);                                 // flags
    put(8, 2);                                 // defsize
    for (int i = 0; i < 4; ++i) {
        put(header, 4);  // cod, dat, hea, stp
    }
    put(0, 4);  // cip
    // Five tables of three entries, at the end of the header; a Windows
    // count is followed by its offset, which lifts the layout test at 32
    // above 0xFFFF.
    for (int i = 0; i < 5; ++i) {
        put(3, windows ? 2 : 4);
        put(header, 4);
    }
    put(0, windows ? 2 : 4);  // trailer
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(size));
}

void Convert(benchmark::State& state, int layout) {
    const long size = state.range(0);
    const std::string source = SourceFile(layout, size);
    const std::string target = Folder() + "/converted.amx";
    for (auto _ : state) {
        if (ConvertAmxFile(source.c_str(), target.c_str(), layout, static_cast<int>(size)) != 0) {
            state.SkipWithError("conversion failed");
        }
    }
    state.SetBytesProcessed(state.iterations() * size);
}

void ConvertFromWindows(benchmark::State& state) { Convert(state, AMX_LAYOUT_WINDOWS); }
void ConvertFromLinux(benchmark::State& state) { Convert(state, AMX_LAYOUT_LINUX); }

void SafeCopyBaseline(benchmark::State& state) {
    const long size = state.range(0);
    const std::string source = SourceFile(AMX_LAYOUT_WINDOWS, size);
    const std::string target = Folder() + "/copied.amx";
    for (auto _ : state) {
        if (!bench::SafeCopy(source, target)) {
            state.SkipWithError("copy failed");
        }
    }
    state.SetBytesProcessed(state.iterations() * size);
}

void Detect(benchmark::State& state) {
    const std::string source = SourceFile(AMX_LAYOUT_LINUX, kSizes[1]);
    for (auto _ : state) {
        benchmark::DoNotOptimize(DetectAmxFormat(source.c_str()));
    }
}

void OpenAndRead76Baseline(benchmark::State& state) {
    const std::string source = SourceFile(AMX_LAYOUT_LINUX, kSizes[1]);
    unsigned char header[76];
    for (auto _ : state) {
        const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
        benchmark::DoNotOptimize(::read(fd, header, sizeof header));
        ::close(fd);
    }
}

// Interleaved per size, so that a conversion and its baseline run close
// together in time on this shared machine.
void Register() {
    for (long size : kSizes) {
        const int64_t arg = size;
        benchmark::RegisterBenchmark("SafeCopyBaseline", SafeCopyBaseline)->Arg(arg)->UseRealTime();
        benchmark::RegisterBenchmark("ConvertFromWindows", ConvertFromWindows)
            ->Arg(arg)
            ->UseRealTime();
        benchmark::RegisterBenchmark("ConvertFromLinux", ConvertFromLinux)->Arg(arg)->UseRealTime();
    }
    benchmark::RegisterBenchmark("OpenAndRead76Baseline", OpenAndRead76Baseline)->UseRealTime();
    benchmark::RegisterBenchmark("Detect", Detect)->UseRealTime();
}

// Keeps the time per iteration of every run, for the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // With repetitions, the median stands for the benchmark.
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (!run.error_occurred && (single || median)) {
                times[run.run_name.str()] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

long PeakResidentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

// In a child, so that nothing the benchmarks allocated counts: how far the
// peak resident memory rises while the largest file is converted.
long ConversionPeakGrowthKiB() {
    int channel[2];
    if (::pipe(channel) != 0) {
        return -1;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        std::ofstream("/proc/self/clear_refs") << "5";  // restart the peak from now
        const long before = PeakResidentKiB();
        const long size = kSizes[2];
        const std::string target = Folder() + "/peak.amx";
        long growth = -1;
        if (ConvertAmxFile(SourceFile(AMX_LAYOUT_WINDOWS, size).c_str(), target.c_str(),
                           AMX_LAYOUT_WINDOWS, static_cast<int>(size)) == 0) {
            growth = PeakResidentKiB() - before;
        }
        const bool sent = ::write(channel[1], &growth, sizeof growth) == sizeof growth;
        ::_exit(sent ? 0 : 1);
    }
    ::close(channel[1]);
    long growth = -1;
    if (::read(channel[0], &growth, sizeof growth) != sizeof growth) {
        growth = -1;
    }
    ::close(channel[0]);
    ::waitpid(child, nullptr, 0);
    return growth;
}

}  // namespace

int main(int argc, char** argv) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/amxbench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    Folder() = pattern;
    for (long size : kSizes) {
        MakeScript(SourceFile(AMX_LAYOUT_WINDOWS, size), AMX_LAYOUT_WINDOWS, size);
        MakeScript(SourceFile(AMX_LAYOUT_LINUX, size), AMX_LAYOUT_LINUX, size);
    }

    // Repetitions interleaved at random keep a slow moment of this shared
    // machine from landing on one benchmark only; any option given wins.
    std::vector<char*> args(argv, argv + argc);
    std::string defaults[] = {"--benchmark_repetitions=7",
                              "--benchmark_enable_random_interleaving=true",
                              "--benchmark_report_aggregates_only=true"};
    if (argc == 1) {
        for (std::string& option : defaults) {
            args.push_back(option.data());
        }
    }
    int count = static_cast<int>(args.size());
    Register();
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    if (argc == 1) {
        // One size at a time: the write-back of the large files must not
        // land on the small ones.
        for (long size : kSizes) {
            benchmark::RunSpecifiedBenchmarks(&reporter, "/" + std::to_string(size) + "/");
        }
        benchmark::RunSpecifiedBenchmarks(&reporter, "Detect|OpenAndRead76");
    } else {
        benchmark::RunSpecifiedBenchmarks(&reporter);
    }

    std::printf("\nRatios to the baseline measured in this run (lower is better):\n");
    const auto ratio = [&](const std::string& name, const std::string& base) {
        const auto a = reporter.times.find(name);
        const auto b = reporter.times.find(base);
        if (a != reporter.times.end() && b != reporter.times.end()) {
            std::printf("  %-34s %.3f\n", name.c_str(), a->second / b->second);
        }
    };
    for (long size : kSizes) {
        const std::string arg = "/" + std::to_string(size) + "/real_time";
        ratio("ConvertFromWindows" + arg, "SafeCopyBaseline" + arg);
        ratio("ConvertFromLinux" + arg, "SafeCopyBaseline" + arg);
    }
    ratio("Detect/real_time", "OpenAndRead76Baseline/real_time");
    const long growth = ConversionPeakGrowthKiB();
    std::printf("Peak memory growth converting a %ld MiB file: %ld KiB (file size + %ld KiB)\n",
                kSizes[2] >> 20, growth, growth - (kSizes[2] >> 10));

    std::filesystem::remove_all(Folder());
    benchmark::Shutdown();
    return 0;
}
