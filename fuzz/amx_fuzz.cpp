// SPDX-License-Identifier: MIT
// Fuzzes detection and conversion with any bytes as a file, and checks what
// must always hold: detection gives one of its codes, the same for the file
// as for its header alone wherever the header gives the file's length; a
// file is converted exactly when its description says it can be, and
// refused otherwise with the first interface's code for its reason,
// nothing written; a converted file is as long as the header growth says,
// its body is the input's body, it is detected as the layout written, and
// converted back it is the input again.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "amxengine.h"
#include "amxlayout.h"

namespace {

using Bytes = std::vector<unsigned char>;

#define FUZZ_CHECK(condition)                                                           \
    do {                                                                                \
        if (!(condition)) {                                                             \
            std::fprintf(stderr, "check failed: %s (line %d)\n", #condition, __LINE__); \
            std::abort();                                                               \
        }                                                                               \
    } while (false)

// A folder of its own; on tmpfs where there is one, since every conversion
// flushes its file to disk.
const std::string& WorkFolder() {
    // Never destroyed, so that the clean-up at exit can still read it.
    static const std::string* const folder = [] {
        std::string pattern =
            std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/amxfuzz-XXXXXX";
        if (mkdtemp(&pattern[0]) == nullptr) {
            std::abort();
        }
        return new std::string(pattern);
    }();
    static const bool removedAtExit = std::atexit([] {
                                          std::error_code ignored;
                                          std::filesystem::remove_all(*folder, ignored);
                                      }) == 0;
    (void)removedAtExit;
    return *folder;
}

void Write(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    FUZZ_CHECK(out.flush());
}

Bytes Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    FUZZ_CHECK(in.good());
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int DetectionOf(int layout) {
    return layout == AMX_LAYOUT_WINDOWS ? AMX_DETECT_WINDOWS : AMX_DETECT_LINUX;
}

// Converts `inPath` (detected as `layout`) to `outPath` and checks the result
// against the input; false where it was refused, as its description said.
bool ConvertAndCheck(const Bytes& input, const std::string& inPath, const std::string& outPath,
                     int layout) {
    ::unlink(outPath.c_str());
    AmxFileInfo info;
    AmxFailure why;
    const bool convertible = AmxDescribeFile(inPath.c_str(), &info, &why);
    FUZZ_CHECK(DetectionOf(info.layout) == DetectionOf(layout));
    const int code =
        ConvertAmxFile(inPath.c_str(), outPath.c_str(), layout, static_cast<int>(input.size()));
    if (!convertible) {
        // The rest of the target's problems: what the other layout cannot
        // hold; a file cut short or damaged is too short for its header.
        const bool cannotHold =
            why.problem == AMX_PROBLEM_DOES_NOT_FIT || why.problem == AMX_PROBLEM_READ_AS_OTHER;
        FUZZ_CHECK(cannotHold || why.problem == AMX_PROBLEM_TOO_SHORT ||
                   why.problem == AMX_PROBLEM_WRONG_SIZE ||
                   why.problem == AMX_PROBLEM_POSITION_OUTSIDE);
        FUZZ_CHECK(code == (cannotHold ? AMX_CONVERT_CANNOT_WRITE : AMX_CONVERT_TOO_SHORT));
        FUZZ_CHECK(access(outPath.c_str(), F_OK) != 0);
        return false;
    }
    FUZZ_CHECK(code == AMX_CONVERT_OK);
    const int version = input[amx::kFileVersionOffset];
    const std::size_t sourceLength = amx::HeaderLength(layout, version);
    const int target = layout == AMX_LAYOUT_WINDOWS ? AMX_LAYOUT_LINUX : AMX_LAYOUT_WINDOWS;
    const std::size_t targetLength = amx::HeaderLength(target, version);
    const Bytes output = Read(outPath);
    FUZZ_CHECK(output.size() == input.size() - sourceLength + targetLength);
    FUZZ_CHECK(std::equal(input.begin() + static_cast<std::ptrdiff_t>(sourceLength), input.end(),
                          output.begin() + static_cast<std::ptrdiff_t>(targetLength)));
    FUZZ_CHECK(DetectAmxFormat(outPath.c_str()) == DetectionOf(target));
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) {
        return 0;
    }
    unsigned char header[AMX_MAX_HEADER_LENGTH] = {};
    std::memcpy(header, data, size < sizeof header ? size : sizeof header);
    const int validated = ValidateAmxHeader(header);
    FUZZ_CHECK(validated == AMX_DETECT_WINDOWS || validated == AMX_DETECT_LINUX ||
               validated == AMX_DETECT_NO_AMX_HEADER || validated == AMX_DETECT_BAD_VERSION);

    const std::string in = WorkFolder() + "/in.amx";
    const std::string out = WorkFolder() + "/out.amx";
    const std::string back = WorkFolder() + "/back.amx";
    Write(in, data, size);
    const int detected = DetectAmxFormat(in.c_str());
    // The header alone is read against the length its size field says.
    const bool sizeIsLength = size >= 4 && (static_cast<std::uint32_t>(data[0]) |
                                            static_cast<std::uint32_t>(data[1]) << 8 |
                                            static_cast<std::uint32_t>(data[2]) << 16 |
                                            static_cast<std::uint32_t>(data[3]) << 24) == size;
    FUZZ_CHECK(detected == validated || !sizeIsLength);
    if (detected != AMX_DETECT_WINDOWS && detected != AMX_DETECT_LINUX) {
        FUZZ_CHECK(detected == validated);
        return 0;
    }

    const Bytes input(data, data + size);
    if (!ConvertAndCheck(input, in, out, detected)) {
        return 0;
    }
    // Nothing is lost either way: a file converted converts back to itself.
    const Bytes converted = Read(out);
    const int again = DetectAmxFormat(out.c_str());
    FUZZ_CHECK(again == (detected == AMX_DETECT_WINDOWS ? AMX_DETECT_LINUX : AMX_DETECT_WINDOWS));
    FUZZ_CHECK(ConvertAndCheck(converted, out, back, again));
    FUZZ_CHECK(Read(back) == input);
    return 0;
}
