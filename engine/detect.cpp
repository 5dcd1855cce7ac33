// SPDX-License-Identifier: MIT
#include <limits>

#include "amxengine.h"
#include "amxlayout.h"
#include "failuretext.h"
#include "filelayer.h"

namespace {

// The file_version byte is signed: 0x84 is -124, not 132.
int FileVersionOf(const unsigned char* header) {
    const int versionByte = header[amx::kFileVersionOffset];
    return versionByte >= 0x80 ? versionByte - 0x100 : versionByte;
}

}  // namespace

namespace amx {

HeaderVerdict CheckHeader(const unsigned char* header, std::int64_t length) {
    const unsigned magic = static_cast<unsigned>(header[kMagicOffset]) |
                           (static_cast<unsigned>(header[kMagicOffset + 1]) << 8);
    if (magic != kMagic) {
        return {HeaderKind::NoSignature, nullptr, nullptr, {}};
    }
    const int fileVersion = FileVersionOf(header);
    if (fileVersion < kVersion4 || fileVersion > kVersion5 ||
        header[kAmxVersionOffset] != kMachineVersion) {
        return {HeaderKind::UnknownVersion, nullptr, nullptr, {}};
    }
    const Layout& probed = LayoutOfHeader(header);
    const HeaderFault fault = FaultInFile(header, probed, fileVersion, length);
    if (fault.kind == FaultKind::None) {
        return {HeaderKind::Valid, &probed, &probed, fault};
    }
    // The probe read a header whose fields do not fit the file: one that
    // fits only as another layout is that layout (a Linux count 0 above
    // 0xFFFF, a Windows table 0 whose offset's low half is zero).
    const Layout* fitting = nullptr;
    int fits = 0;
    for (std::size_t i = 0; i < kLayoutCount; ++i) {
        const Layout& other = kLayouts[i];
        if (&other != &probed &&
            FaultInFile(header, other, fileVersion, length).kind == FaultKind::None) {
            fitting = &other;
            ++fits;
        }
    }
    if (fits == 1) {
        return {HeaderKind::Valid, fitting, &probed, {}};
    }
    return {HeaderKind::Valid, &probed, &probed, fault};
}

HeaderVerdict CheckHeaderAlone(const unsigned char* header) {
    return CheckHeader(header, ReadField(header, kLayouts[0].places[0], false));
}

}  // namespace amx

namespace {

// The first interface's code for a verdict.
int DetectionCodeOf(const amx::HeaderVerdict& verdict) {
    switch (verdict.kind) {
        case amx::HeaderKind::NoSignature:
            return AMX_DETECT_NO_AMX_HEADER;
        case amx::HeaderKind::UnknownVersion:
            return AMX_DETECT_BAD_VERSION;
        case amx::HeaderKind::Valid:
            break;
    }
    return verdict.layout->detected;
}

}  // namespace

int ValidateAmxHeader(const unsigned char* header) {
    return DetectionCodeOf(amx::CheckHeaderAlone(header));
}

namespace {

// Reads the header of `path` into `info`: the detection result, and the rest
// where the header is valid.
bool Describe(const char* path, const amx::LookupRules& rules, AmxFileInfo& info,
              amx::Failure& failure) {
    unsigned char header[amx::kCheckedStart] = {};
    info.detected = AMX_DETECT_CANNOT_OPEN;
    if (path == nullptr) {
        return amx::Fail(failure, AMX_STEP_OPEN_INPUT, AMX_PROBLEM_NO_INPUT);
    }
    if (!amx::ReadPrefix(path, rules, header, sizeof header, info.size, info.identity, failure)) {
        return false;
    }
    const amx::HeaderVerdict verdict = amx::CheckHeader(header, info.size);
    info.detected = DetectionCodeOf(verdict);
    if (verdict.kind == amx::HeaderKind::NoSignature) {
        return amx::Fail(failure, AMX_STEP_CHECK_INPUT, AMX_PROBLEM_NOT_AMX);
    }
    info.version = FileVersionOf(header);
    if (verdict.kind == amx::HeaderKind::UnknownVersion) {
        return amx::Fail(failure, AMX_STEP_CHECK_INPUT, AMX_PROBLEM_BAD_VERSION);
    }
    const amx::Layout& layout = *verdict.layout;
    info.layout = layout.code;
    info.probedLayout = verdict.probed->code;
    info.headerLength = static_cast<int>(amx::HeaderLength(layout, info.version));
    info.fieldCount = static_cast<int>(amx::FieldCount(info.version));
    for (int i = 0; i < info.fieldCount; ++i) {
        const amx::HeaderField& field = amx::kHeaderFields[i];
        const amx::FieldPlace& place = layout.places[i];
        info.fields[i] = {field.name, static_cast<int>(place.offset), static_cast<int>(place.width),
                          amx::ReadField(header, place, field.isUnsigned),
                          static_cast<unsigned long long>(amx::ReadField(header, place, true))};
    }
    if (info.size < info.headerLength) {
        return amx::Fail(failure, AMX_STEP_CHECK_INPUT, AMX_PROBLEM_TOO_SHORT);
    }
    // Sizes and positions in the header are signed 32-bit numbers, in every
    // layout the file may be converted to.
    const long long limit = std::numeric_limits<std::int32_t>::max() -
                            static_cast<long long>(amx::LongestHeader(info.version)) +
                            info.headerLength;
    if (info.size > limit) {
        return amx::Fail(failure, AMX_STEP_CHECK_INPUT, AMX_PROBLEM_TOO_LARGE);
    }
    if (!amx::NoFault(failure, verdict.fault)) {
        return false;
    }
    // Convertible means convertible into the layout it goes to by default.
    const amx::Layout* other = amx::FindLayout(layout.counterpart);
    return other == nullptr || amx::NoFault(failure, amx::FaultOfRewrite(header, layout, *other,
                                                                         info.version, info.size));
}

}  // namespace

bool AmxDescribeFile(const char* path, AmxFileInfo* info, AmxFailure* failure) {
    return AmxDescribeName(path, true, 0, info, failure);
}

bool AmxDescribeName(const char* path, bool followLinks, std::size_t linkFreeFrom,
                     AmxFileInfo* info, AmxFailure* failure) {
    amx::LookupRules rules;
    rules.followLinks = followLinks;
    rules.linkFreeFrom = linkFreeFrom;
    AmxFileInfo described;
    amx::Failure why;
    const bool convertible = Describe(path, rules, described, why);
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
    // Traced as the conversion traces the same finding; a file that cannot
    // be read at all is one that cannot be opened, for this interface.
    AmxFailure traced;
    if (info.detected == AMX_DETECT_CANNOT_OPEN) {
        traced = {AMX_STEP_OPEN_INPUT, AMX_PROBLEM_SYSTEM, 0};
    } else if (info.detected == AMX_DETECT_NO_AMX_HEADER) {
        traced = {AMX_STEP_CHECK_INPUT, AMX_PROBLEM_NOT_AMX, 0};
    } else if (info.detected == AMX_DETECT_BAD_VERSION) {
        traced = {AMX_STEP_CHECK_INPUT, AMX_PROBLEM_BAD_VERSION, 0};
    }
    if (traced.problem != AMX_PROBLEM_NONE) {
        EngineTrace(amx::TraceText(traced));
    }
    return info.detected;
}
