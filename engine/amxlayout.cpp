// SPDX-License-Identifier: MIT
#include "amxlayout.h"

#include <cassert>

#include "amxengine.h"

namespace amx {

namespace {

constexpr FieldRole O = FieldRole::Opaque;
constexpr FieldRole P = FieldRole::Position;

}  // namespace

// clang-format off
const HeaderField kHeaderFields[] = {
    // name            role  unsigned  Windows     Linux
    {"size",           P,    false,    {0, 4},     {0, 4}},
    {"magic",          O,    true,     {4, 2},     {4, 2}},
    {"file_version",   O,    false,    {6, 1},     {6, 1}},
    {"amx_version",    O,    false,    {7, 1},     {7, 1}},
    {"flags",          O,    false,    {8, 2},     {8, 2}},
    {"defsize",        O,    false,    {10, 2},    {10, 2}},
    {"cod",            P,    false,    {12, 4},    {12, 4}},
    {"dat",            P,    false,    {16, 4},    {16, 4}},
    {"hea",            P,    false,    {20, 4},    {20, 4}},
    {"stp",            P,    false,    {24, 4},    {24, 4}},
    {"cip",            O,    false,    {28, 4},    {28, 4}},
    {"count0",         O,    false,    {32, 2},    {32, 4}},
    {"offset0",        P,    false,    {34, 4},    {36, 4}},
    {"count1",         O,    false,    {38, 2},    {40, 4}},
    {"offset1",        P,    false,    {40, 4},    {44, 4}},
    {"count2",         O,    false,    {44, 2},    {48, 4}},
    {"offset2",        P,    false,    {46, 4},    {52, 4}},
    {"count3",         O,    false,    {50, 2},    {56, 4}},
    {"offset3",        P,    false,    {52, 4},    {60, 4}},
    // version 5 only
    {"count4",         O,    false,    {56, 2},    {64, 4}},
    {"offset4",        P,    false,    {58, 4},    {68, 4}},
    {"trailer",        O,    false,    {62, 2},    {72, 4}},
};
// clang-format on

static_assert(sizeof(kHeaderFields) / sizeof(kHeaderFields[0]) == kFieldCountV5,
              "the field table and its count disagree");

std::size_t FieldCount(int version) { return version == kVersion4 ? kFieldCountV4 : kFieldCountV5; }

std::size_t HeaderLength(int layout, int version) {
    const HeaderField& last = kHeaderFields[FieldCount(version) - 1];
    const FieldPlace& place = PlaceIn(last, layout);
    return place.offset + place.width;
}

const FieldPlace& PlaceIn(const HeaderField& field, int layout) {
    return layout == AMX_LAYOUT_WINDOWS ? field.inWindows : field.inLinux;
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

namespace {

// Every field is carried over to its place in the other layout; positions
// move by the growth of the header, with 32-bit wrap-around.
std::size_t Transform(const unsigned char* source, unsigned char* destination, int fromLayout,
                      int toLayout, int version) {
    const std::size_t sourceLength = HeaderLength(fromLayout, version);
    const auto delta = static_cast<std::int64_t>(HeaderLength(toLayout, version)) -
                       static_cast<std::int64_t>(sourceLength);
    for (std::size_t i = 0; i < FieldCount(version); ++i) {
        const HeaderField& field = kHeaderFields[i];
        std::int64_t value = ReadField(source, PlaceIn(field, fromLayout), false);
        if (field.role == FieldRole::Position) {
            value += delta;
        }
        WriteField(destination, PlaceIn(field, toLayout), value);
    }
    return sourceLength;
}

}  // namespace

std::size_t WindowsToLinuxV4(const unsigned char* source, unsigned char* destination) {
    return Transform(source, destination, AMX_LAYOUT_WINDOWS, AMX_LAYOUT_LINUX, kVersion4);
}

std::size_t WindowsToLinuxV5(const unsigned char* source, unsigned char* destination) {
    return Transform(source, destination, AMX_LAYOUT_WINDOWS, AMX_LAYOUT_LINUX, kVersion5);
}

std::size_t LinuxToWindowsV4(const unsigned char* source, unsigned char* destination) {
    return Transform(source, destination, AMX_LAYOUT_LINUX, AMX_LAYOUT_WINDOWS, kVersion4);
}

std::size_t LinuxToWindowsV5(const unsigned char* source, unsigned char* destination) {
    return Transform(source, destination, AMX_LAYOUT_LINUX, AMX_LAYOUT_WINDOWS, kVersion5);
}

}  // namespace amx
