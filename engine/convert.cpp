#include <cstring>
#include <memory>
#include <new>

#include "amxengine.h"
#include "amxlayout.h"
#include "posixio.h"
#include "safereplace.h"

namespace {

using Transform = std::size_t (*)(const unsigned char*, unsigned char*);

Transform ChooseTransform(int sourceLayout, int fileVersion) {
    if (sourceLayout == AMX_LAYOUT_WINDOWS) {
        return fileVersion == amx::kVersion4 ? amx::WindowsToLinuxV4 : amx::WindowsToLinuxV5;
    }
    return fileVersion == amx::kVersion4 ? amx::LinuxToWindowsV4 : amx::LinuxToWindowsV5;
}

// The shortest header of any layout and version.
constexpr int kMinHeaderLength = 56;

}  // namespace

int ConvertAmxFile(const char* inPath, const char* outPath, int sourceLayout, int fileSize) {
    if (inPath == nullptr) {
        return AMX_CONVERT_CANNOT_OPEN_INPUT;
    }
    amx::UniqueFd input = amx::OpenRegularFileForReading(inPath);
    if (!input) {
        EngineTrace("Could not open input file.");
        return AMX_CONVERT_CANNOT_OPEN_INPUT;
    }
    if (fileSize < kMinHeaderLength) {
        EngineTrace("The input file is too short to be an AMX file.");
        return AMX_CONVERT_TOO_SHORT;
    }

    const auto size = static_cast<std::size_t>(fileSize);
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[size]);
    if (!buffer) {
        EngineTrace("You are suffering form severe memory shortage.\nBuy a new computer.");
        return AMX_CONVERT_NO_MEMORY;
    }
    // The file must still be exactly as long as when it was measured: a
    // shorter one would leave garbage in the buffer, a longer one would lose
    // its tail.
    unsigned char beyondEnd = 0;
    if (amx::ReadUpTo(input.get(), buffer.get(), size) != fileSize ||
        amx::ReadUpTo(input.get(), &beyondEnd, 1) != 0) {
        EngineTrace("The input file changed since it was checked.");
        return AMX_CONVERT_INPUT_CHANGED;
    }
    input.Close();

    const int fileVersion = buffer[amx::kFileVersionOffset];
    if (size < amx::HeaderLength(sourceLayout, fileVersion)) {
        EngineTrace("The input file is too short to be an AMX file.");
        return AMX_CONVERT_TOO_SHORT;
    }
    const int targetLayout =
        sourceLayout == AMX_LAYOUT_WINDOWS ? AMX_LAYOUT_LINUX : AMX_LAYOUT_WINDOWS;
    unsigned char header[AMX_MAX_HEADER_LENGTH];
    const std::size_t bodyStart = ChooseTransform(sourceLayout, fileVersion)(buffer.get(), header);

    const char* destination =
        outPath != nullptr && std::strcmp(outPath, inPath) != 0 ? outPath : inPath;
    switch (amx::ReplaceFileContents(destination,
                                     {header, amx::HeaderLength(targetLayout, fileVersion)},
                                     {buffer.get() + bodyStart, size - bodyStart})) {
        case amx::ReplaceResult::Replaced:
            return AMX_CONVERT_OK;
        case amx::ReplaceResult::WriteFailed:
            EngineTrace("Could not write the output file.");
            return AMX_CONVERT_CANNOT_WRITE;
        case amx::ReplaceResult::Refused:
        case amx::ReplaceResult::CreateFailed:
            break;
    }
    EngineTrace("Could not create the output file.");
    return AMX_CONVERT_CANNOT_WRITE;
}
