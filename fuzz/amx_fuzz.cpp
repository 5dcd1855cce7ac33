// SPDX-License-Identifier: MIT
// Fuzzes detection and conversion with any bytes as a file, and checks what
// must always hold: detection gives one of its codes, a converted file is as
// long as the header growth says, its body is the input's body, and a
// Windows file converted to Linux and back is the input again.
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

// Converts `inPath` to `outPath` and checks the result against the input.
bool ConvertAndCheck(const Bytes& input, const std::string& inPath, const std::string& outPath,
                     int layout) {
    ::unlink(outPath.c_str());
    const int code =
        ConvertAmxFile(inPath.c_str(), outPath.c_str(), layout, static_cast<int>(input.size()));
    const int version = input.size() > amx::kFileVersionOffset ? input[amx::kFileVersionOffset] : 0;
    const std::size_t sourceLength = amx::HeaderLength(layout, version);
    if (input.size() < sourceLength) {
        FUZZ_CHECK(code == AMX_CONVERT_TOO_SHORT);
        FUZZ_CHECK(access(outPath.c_str(), F_OK) != 0);
        return false;
    }
    FUZZ_CHECK(code == AMX_CONVERT_OK);
    const int target = layout == AMX_LAYOUT_WINDOWS ? AMX_LAYOUT_LINUX : AMX_LAYOUT_WINDOWS;
    const std::size_t targetLength = amx::HeaderLength(target, version);
    const Bytes output = Read(outPath);
    FUZZ_CHECK(output.size() == input.size() - sourceLength + targetLength);
    FUZZ_CHECK(std::equal(input.begin() + static_cast<std::ptrdiff_t>(sourceLength), input.end(),
                          output.begin() + static_cast<std::ptrdiff_t>(targetLength)));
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
    FUZZ_CHECK(detected == validated);
    if (detected != AMX_DETECT_WINDOWS && detected != AMX_DETECT_LINUX) {
        return 0;
    }

    const Bytes input(data, data + size);
    if (!ConvertAndCheck(input, in, out, detected)) {
        return 0;
    }
    const Bytes converted = Read(out);
    const int again = DetectAmxFormat(out.c_str());
    if (again != AMX_DETECT_WINDOWS && again != AMX_DETECT_LINUX) {
        return 0;
    }
    // Widening loses nothing, so Windows to Linux and back is the identity.
    if (ConvertAndCheck(converted, out, back, again) && detected == AMX_DETECT_WINDOWS) {
        FUZZ_CHECK(again == AMX_DETECT_LINUX);
        FUZZ_CHECK(Read(back) == input);
    }
    return 0;
}
