// SPDX-License-Identifier: MIT
#include "amxlayout.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>

#include "amxengine.h"

namespace amx {

namespace {

constexpr FieldRole O = FieldRole::Opaque;
constexpr FieldRole P = FieldRole::Position;

}  // namespace

// clang-format off
const HeaderField kHeaderFields[kFieldCountV5] = {
    // name            role  unsigned  held against the file
    {"size",           P,    false,    FieldHold::Length,  "the size"},
    {"magic",          O,    true,     FieldHold::Nothing, "the magic"},
    {"file_version",   O,    false,    FieldHold::Nothing, "the file version"},
    {"amx_version",    O,    false,    FieldHold::Nothing, "the AMX version"},
    {"flags",          O,    false,    FieldHold::Nothing, "the flags"},
    {"defsize",        O,    false,    FieldHold::Nothing, "defsize"},
    {"cod",            P,    false,    FieldHold::Inside,  "cod"},
    {"dat",            P,    false,    FieldHold::Inside,  "dat"},
    // A running script's heap and stack may lie past its data.
    {"hea",            P,    false,    FieldHold::Nothing, "hea"},
    {"stp",            P,    false,    FieldHold::Nothing, "stp"},
    {"cip",            O,    false,    FieldHold::Nothing, "cip"},
    {"count0",         O,    false,    FieldHold::Nothing, "count 0"},
    {"offset0",        P,    false,    FieldHold::Inside,  "table 0"},
    {"count1",         O,    false,    FieldHold::Nothing, "count 1"},
    {"offset1",        P,    false,    FieldHold::Inside,  "table 1"},
    {"count2",         O,    false,    FieldHold::Nothing, "count 2"},
    {"offset2",        P,    false,    FieldHold::Inside,  "table 2"},
    {"count3",         O,    false,    FieldHold::Nothing, "count 3"},
    {"offset3",        P,    false,    FieldHold::Inside,  "table 3"},
    // version 5 only
    {"count4",         O,    false,    FieldHold::Nothing, "count 4"},
    {"offset4",        P,    false,    FieldHold::Inside,  "table 4"},
    {"trailer",        O,    false,    FieldHold::Nothing, "the trailer"},
};

// The two layouts share their first 32 bytes. From there the Windows layout
// packs each table's 16-bit count against its 32-bit offset; the Linux
// layout gives every field a 32-bit slot. So the four bytes at 32 are count 0
// in the Linux layout, where a count stays below 65536, and in the Windows
// layout count 0 with the low half of offset 0 above it, which lifts an
// ordinary Windows header above 0xFFFF. Read as a signed number, so that a
// Linux header's negative count 0 stays a Linux header.
const Layout kLayouts[] = {
    {AMX_LAYOUT_WINDOWS, AMX_DETECT_WINDOWS, "Windows", "windows", AMX_LAYOUT_LINUX,
     {32, 4}, 0x10000, INT32_MAX,
     {{0, 4}, {4, 2}, {6, 1}, {7, 1}, {8, 2}, {10, 2}, {12, 4}, {16, 4}, {20, 4}, {24, 4},
      {28, 4},
      {32, 2}, {34, 4}, {38, 2}, {40, 4}, {44, 2}, {46, 4}, {50, 2}, {52, 4},
      {56, 2}, {58, 4}, {62, 2}}},
    {AMX_LAYOUT_LINUX, AMX_DETECT_LINUX, "Linux", "linux", AMX_LAYOUT_WINDOWS,
     {32, 4}, INT32_MIN, 0xFFFF,
     {{0, 4}, {4, 2}, {6, 1}, {7, 1}, {8, 2}, {10, 2}, {12, 4}, {16, 4}, {20, 4}, {24, 4},
      {28, 4},
      {32, 4}, {36, 4}, {40, 4}, {44, 4}, {48, 4}, {52, 4}, {56, 4}, {60, 4},
      {64, 4}, {68, 4}, {72, 4}}},
};
// clang-format on

const std::size_t kLayoutCount = sizeof(kLayouts) / sizeof(kLayouts[0]);

std::size_t FieldCount(int version) { return version == kVersion4 ? kFieldCountV4 : kFieldCountV5; }

const Layout* FindLayout(int code) {
    const Layout* end = kLayouts + kLayoutCount;
    const Layout* found =
        std::find_if(kLayouts, end, [code](const Layout& layout) { return layout.code == code; });
    return found == end ? nullptr : found;
}

const Layout& LayoutOfHeader(const unsigned char* header) {
    for (const Layout& layout : kLayouts) {
        const std::int64_t probe = ReadField(header, layout.probe, false);
        if (probe >= layout.probeLow && probe <= layout.probeHigh) {
            return layout;
        }
    }
    assert(false && "the layouts' probes leave a value out");
    return kLayouts[0];
}

std::size_t HeaderLength(const Layout& layout, int version) {
    const FieldPlace& last = layout.places[FieldCount(version) - 1];
    return last.offset + last.width;
}

std::size_t HeaderLength(int layout, int version) {
    const Layout* found = FindLayout(layout);
    if (found == nullptr) {
        found = FindLayout(AMX_LAYOUT_LINUX);
        assert(found != nullptr);
        if (found == nullptr) {
            return 0;
        }
    }
    return HeaderLength(*found, version);
}

std::size_t LongestHeader(int version) {
    std::size_t longest = 0;
    for (const Layout& layout : kLayouts) {
        longest = std::max(longest, HeaderLength(layout, version));
    }
    return longest;
}

std::int64_t ReadField(const unsigned char* header, const FieldPlace& place, bool isUnsigned) {
    assert(place.width >= 1 && place.width <= 4);
    const unsigned char* p = header + place.offset;
    std::uint32_t value = 0;
    for (std::size_t i = place.width; i-- > 0;) {
        value = (value << 8) | p[i];
    }
    if (isUnsigned) {
        return value;
    }
    const std::uint32_t signBit = std::uint32_t{1} << (8 * place.width - 1);
    return static_cast<std::int64_t>(value ^ signBit) - static_cast<std::int64_t>(signBit);
}

void WriteField(unsigned char* header, const FieldPlace& place, std::int64_t value) {
    auto bits = static_cast<std::uint64_t>(value);
    for (std::size_t i = 0; i < place.width; ++i) {
        header[place.offset + i] = static_cast<unsigned char>(bits & 0xFF);
        bits >>= 8;
    }
}

// Every field is carried over to its place in the other layout; positions
// move by the growth of the header, with 32-bit wrap-around.
std::size_t Transform(const unsigned char* source, unsigned char* destination, const Layout& from,
                      const Layout& to, int version) {
    const std::size_t sourceLength = HeaderLength(from, version);
    const auto delta = static_cast<std::int64_t>(HeaderLength(to, version)) -
                       static_cast<std::int64_t>(sourceLength);
    for (std::size_t i = 0; i < FieldCount(version); ++i) {
        const HeaderField& field = kHeaderFields[i];
        std::int64_t value = ReadField(source, from.places[i], false);
        if (field.role == FieldRole::Position) {
            value += delta;
        }
        WriteField(destination, to.places[i], value);
    }
    return sourceLength;
}

HeaderFault FaultInFile(const unsigned char* header, const Layout& layout, int version,
                        std::int64_t length) {
    HeaderFault fault;
    const auto headerLength = static_cast<std::int64_t>(HeaderLength(layout, version));
    if (length < headerLength) {
        fault.kind = FaultKind::TooShort;
        fault.length = length;
        return fault;
    }
    const std::size_t count = FieldCount(version);
    std::int64_t size = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (kHeaderFields[i].hold == FieldHold::Length) {
            size = ReadField(header, layout.places[i], false);
            if (size != length) {
                fault = {FaultKind::WrongSize, i, size, length, nullptr, nullptr, 0};
                return fault;
            }
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (kHeaderFields[i].hold == FieldHold::Inside) {
            const std::int64_t position = ReadField(header, layout.places[i], false);
            if (position < headerLength || position > size) {
                fault = {FaultKind::Outside, i, position, length, nullptr, nullptr, 0};
                return fault;
            }
        }
    }
    return fault;
}

HeaderFault FaultOfRewrite(const unsigned char* start, const Layout& from, const Layout& to,
                           int version, std::int64_t length) {
    static_assert(kCheckedStart >= std::size_t{2} * AMX_MAX_HEADER_LENGTH,
                  "a rewrite's start is read whole");
    const unsigned char* header = start;
    HeaderFault fault;
    if (&from == &to) {
        return fault;
    }
    // A narrower place holds a value only as a signed number of its width,
    // so that the way back gives the same value. Positions keep their
    // width, and move with wrap-around both ways.
    for (std::size_t i = 0; i < FieldCount(version); ++i) {
        const std::size_t width = to.places[i].width;
        if (kHeaderFields[i].role != FieldRole::Opaque || width == 0 ||
            width >= from.places[i].width) {
            continue;
        }
        const std::int64_t value = ReadField(header, from.places[i], false);
        const std::int64_t limit = std::int64_t{1} << (8 * width - 1);
        if (value < -limit || value >= limit) {
            fault = {FaultKind::TooWide, i, value, length, &to, nullptr, 8 * width};
            return fault;
        }
    }
    // The result must be read as what it was written as, or converting it
    // back would rewrite it as the layout it is not.
    unsigned char rewritten[AMX_MAX_HEADER_LENGTH] = {};
    const std::size_t sourceLength = Transform(header, rewritten, from, to, version);
    const std::size_t targetLength = HeaderLength(to, version);
    // The body follows the new header, where its first bytes take the
    // places of the fields of a longer one.
    std::memcpy(rewritten + targetLength, start + sourceLength,
                AMX_MAX_HEADER_LENGTH - targetLength);
    const std::int64_t newLength =
        length - static_cast<std::int64_t>(sourceLength) + static_cast<std::int64_t>(targetLength);
    const HeaderVerdict verdict = CheckHeader(rewritten, newLength);
    if (verdict.kind != HeaderKind::Valid || verdict.layout != &to ||
        verdict.fault.kind != FaultKind::None) {
        fault.kind = FaultKind::ReadAsOther;
        fault.target = &to;
        fault.readAs = verdict.layout;
        fault.length = length;
    }
    return fault;
}

}  // namespace amx

const char* AmxLayoutName(int layout) {
    const amx::Layout* found = amx::FindLayout(layout);
    return found != nullptr ? found->name : nullptr;
}

const char* AmxLayoutWord(int layout) {
    const amx::Layout* found = amx::FindLayout(layout);
    return found != nullptr ? found->word : nullptr;
}

int AmxLayoutOfWord(const char* word) {
    if (word == nullptr) {
        return 0;
    }
    for (const amx::Layout& layout : amx::kLayouts) {
        if (std::strcmp(layout.word, word) == 0) {
            return layout.code;
        }
    }
    return 0;
}

int AmxOtherLayout(int layout) {
    const amx::Layout* found = amx::FindLayout(layout);
    return found != nullptr ? found->counterpart : 0;
}

int AmxLayoutAt(std::size_t index) {
    return index < amx::kLayoutCount ? amx::kLayouts[index].code : 0;
}
