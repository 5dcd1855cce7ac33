#include "amxengine.h"
#include "amxlayout.h"
#include "posixio.h"

using amx::kLayoutTestOffset;

int ValidateAmxHeader(const unsigned char* header) {
    const unsigned magic = static_cast<unsigned>(header[amx::kMagicOffset]) |
                           (static_cast<unsigned>(header[amx::kMagicOffset + 1]) << 8);
    if (magic != amx::kMagic) {
        return AMX_DETECT_NO_AMX_HEADER;
    }
    // A signed byte: 0x84 is -124, not 132.
    const int versionByte = header[amx::kFileVersionOffset];
    const int fileVersion = versionByte >= 0x80 ? versionByte - 0x100 : versionByte;
    if (fileVersion < amx::kVersion4 || fileVersion > amx::kVersion5 ||
        header[amx::kAmxVersionOffset] != amx::kMachineVersion) {
        return AMX_DETECT_BAD_VERSION;
    }
    // In the Linux layout these four bytes are the 32-bit count 0; in the
    // Windows layout their upper half is the low half of table offset 0, which
    // lifts an ordinary Windows header above 0xFFFF.
    const auto layoutTest = static_cast<std::int32_t>(
        amx::ReadField(header, amx::FieldPlace{kLayoutTestOffset, 4}, false));
    return layoutTest <= 0xFFFF ? AMX_DETECT_LINUX : AMX_DETECT_WINDOWS;
}

int DetectAmxFormat(const char* path) {
    unsigned char header[AMX_MAX_HEADER_LENGTH] = {};
    if (path == nullptr || !amx::ReadFilePrefix(path, header, sizeof header)) {
        EngineTrace("Could not open input file.");
        return AMX_DETECT_CANNOT_OPEN;
    }

    const int result = ValidateAmxHeader(header);
    if (result == AMX_DETECT_NO_AMX_HEADER) {
        EngineTrace("The file has no valid AMX header.");
    } else if (result == AMX_DETECT_BAD_VERSION) {
        EngineTrace("The amx file has the wrong version.");
    }
    return result;
}
