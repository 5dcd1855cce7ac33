// SPDX-License-Identifier: MIT
// The AMX header layouts as data: every field of both layouts, side by side.
//
// The engine's transforms are driven by this table, and tools that print a
// header use it to name the fields, so there is one description of the
// layouts in the whole program.
#ifndef AMXLAYOUT_H
#define AMXLAYOUT_H

#include <cstddef>
#include <cstdint>

namespace amx {

// Header versions this engine knows (the `file_version` byte).
constexpr int kVersion4 = 4;
constexpr int kVersion5 = 5;
// The only machine version the headers are valid for (`amx_version`).
constexpr int kMachineVersion = 4;
constexpr unsigned kMagic = 0xF1E0;

// Offsets of the fields that detection reads.
constexpr std::size_t kMagicOffset = 4;
constexpr std::size_t kFileVersionOffset = 6;
constexpr std::size_t kAmxVersionOffset = 7;
constexpr std::size_t kLayoutTestOffset = 32;

enum class FieldRole {
    Opaque,    // copied; sign-extended when widened, truncated when narrowed
    Position,  // measured from the start of the file: moves with the header length
};

struct FieldPlace {
    std::size_t offset;
    std::size_t width;  // 1, 2 or 4 bytes
};

struct HeaderField {
    const char* name;
    FieldRole role;
    bool isUnsigned;  // only for printing; the transforms ignore it
    FieldPlace inWindows;
    FieldPlace inLinux;
};

// Fields in file order; the first kFieldCountV4 are those of a version-4
// header, a version-5 header has all kFieldCountV5.
extern const HeaderField kHeaderFields[];
constexpr std::size_t kFieldCountV4 = 19;
constexpr std::size_t kFieldCountV5 = 22;

// Number of fields of a header of `version` (version 4, or any other value as
// version 5, the way conversion treats it).
std::size_t FieldCount(int version);

// Header length in bytes of `layout` (1 = Windows, otherwise Linux) in
// `version` (4, otherwise 5): 56, 64, 64 or 76.
std::size_t HeaderLength(int layout, int version);

const FieldPlace& PlaceIn(const HeaderField& field, int layout);

// Little-endian field access. Reads sign-extend from the field's width unless
// `isUnsigned`; writes keep the low `width` bytes.
std::int64_t ReadField(const unsigned char* header, const FieldPlace& place, bool isUnsigned);
void WriteField(unsigned char* header, const FieldPlace& place, std::int64_t value);

// The four header transforms. Each reads the source header at `source` and
// fills `destination` (of the destination header's length); it returns the
// length of the source header, which is where the body starts.
std::size_t WindowsToLinuxV4(const unsigned char* source, unsigned char* destination);
std::size_t WindowsToLinuxV5(const unsigned char* source, unsigned char* destination);
std::size_t LinuxToWindowsV4(const unsigned char* source, unsigned char* destination);
std::size_t LinuxToWindowsV5(const unsigned char* source, unsigned char* destination);

}  // namespace amx

#endif  // AMXLAYOUT_H
