// SPDX-License-Identifier: MIT
#include <limits>

#include "amxengine.h"
#include "amxlayout.h"
#include "filelayer.h"

using amx::kLayoutTestOffset;

namespace {

// The file_version byte is signed: 0x84 is -124, not 132.
int FileVersionOf(const unsigned char* header) {
    const int versionByte = header[amx::kFileVersionOffset];
    return versionByte >= 0x80 ? versionByte - 0x100 : versionByte;
}

}  // namespace

int ValidateAmxHeader(const unsigned char* header) {
    const unsigned magic = static_cast<unsigned>(header[amx::kMagicOffset]) |
                           (static_cast<unsigned>(header[amx::kMagicOffset + 1]) << 8);
    if (magic != amx::kMagic) {
        return AMX_DETECT_NO_AMX_HEADER;
    }
    const int fileVersion = FileVersionOf(header);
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

namespace {

// Reads the header of `path` into `info`: the detection result, and the rest
// where the header is valid.
bool Describe(const char* path, AmxFileInfo& info, amx::Failure& failure) {
    unsigned char header[AMX_MAX_HEADER_LENGTH] = {};
    info.detected = AMX_DETECT_CANNOT_OPEN;
    if (path == nullptr) {
        return amx::Fail(failure, AMX_STEP_OPEN_INPUT, AMX_PROBLEM_NO_INPUT);
    }
    if (!amx::ReadPrefix(path, header, sizeof header, info.size, failure)) {
        return false;
    }
    info.detected = ValidateAmxHeader(header);
    if (info.detected == AMX_DETECT_NO_AMX_HEADER) {
        return amx::Fail(failure, AMX_STEP_CHECK_INPUT, AMX_PROBLEM_NOT_AMX);
    }
    info.version = FileVersionOf(header);
    if (info.detected == AMX_DETECT_BAD_VERSION) {
        return amx::Fail(failure, AMX_STEP_CHECK_INPUT, AMX_PROBLEM_BAD_VERSION);
    }
    info.layout = info.detected;
    info.headerLength = static_cast<int>(amx::HeaderLength(info.layout, info.version));
    info.fieldCount = static_cast<int>(amx::FieldCount(info.version));
    for (int i = 0; i < info.fieldCount; ++i) {
        const amx::HeaderField& field = amx::kHeaderFields[i];
        const amx::FieldPlace& place = amx::PlaceIn(field, info.layout);
        info.fields[i] = {field.name, static_cast<int>(place.offset), static_cast<int>(place.width),
                          amx::ReadField(header, place, field.isUnsigned),
                          static_cast<unsigned long long>(amx::ReadField(header, place, true))};
    }
    if (info.size < info.headerLength) {
        return amx::Fail(failure, AMX_STEP_CHECK_INPUT, AMX_PROBLEM_TOO_SHORT);
    }
    // Sizes and positions in the header are signed 32-bit numbers, and the
    // Linux layout is longer.
    const int growth = static_cast<int>(amx::HeaderLength(AMX_LAYOUT_LINUX, info.version)) -
                       static_cast<int>(amx::HeaderLength(AMX_LAYOUT_WINDOWS, info.version));
    const long long limit =
        std::numeric_limits<std::int32_t>::max() - (info.layout == AMX_LAYOUT_WINDOWS ? growth : 0);
    if (info.size > limit) {
        return amx::Fail(failure, AMX_STEP_CHECK_INPUT, AMX_PROBLEM_TOO_LARGE);
    }
    return true;
}

}  // namespace

bool AmxDescribeFile(const char* path, AmxFileInfo* info, AmxFailure* failure) {
    AmxFileInfo described;
    amx::Failure why;
    const bool convertible = Describe(path, described, why);
    if (info != nullptr) {
        *info = described;
    }
    if (failure != nullptr) {
        *failure = convertible ? amx::Failure() : why;
    }
    return convertible;
}

int DetectAmxFormat(const char* path) {
    AmxFileInfo info;
    AmxDescribeFile(path, &info, nullptr);
    if (info.detected == AMX_DETECT_CANNOT_OPEN) {
        EngineTrace("Could not open input file.");
    } else if (info.detected == AMX_DETECT_NO_AMX_HEADER) {
        EngineTrace("The file has no valid AMX header.");
    } else if (info.detected == AMX_DETECT_BAD_VERSION) {
        EngineTrace("The amx file has the wrong version.");
    }
    return info.detected;
}
