// SPDX-License-Identifier: MIT
// The AMX header layouts as data: the fields of a header, and for each
// layout where every field stands and how a header in it is told apart.
//
// Detection, the transforms, the description of a file and the layout names
// the tools print all come from these tables, so that a layout is described
// once in the whole program: a new one is a new row of kLayouts.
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

// Offsets of the fields that detection reads, the same in every layout.
constexpr std::size_t kMagicOffset = 4;
constexpr std::size_t kFileVersionOffset = 6;
constexpr std::size_t kAmxVersionOffset = 7;

enum class FieldRole {
    Opaque,    // copied; sign-extended when widened, truncated when narrowed
    Position,  // measured from the start of the file: moves with the header length
};

struct FieldPlace {
    std::size_t offset;
    std::size_t width;  // 1, 2 or 4 bytes
};

// What a field of a whole file says of the file itself.
enum class FieldHold {
    Nothing,  // opaque, or a position a running script may take past the file (hea, stp)
    Length,   // the file's length in bytes
    Inside,   // a position from the end of the header up to the end of the file
};

struct HeaderField {
    const char* name;
    FieldRole role;
    bool isUnsigned;  // only for printing; the transforms ignore it
    FieldHold hold;
    const char* spoken;  // the field in a sentence: "cod", "table 2", "count 2", "the trailer"
};

// Fields in file order; the first kFieldCountV4 are those of a version-4
// header, a version-5 header has all kFieldCountV5.
constexpr std::size_t kFieldCountV4 = 19;
constexpr std::size_t kFieldCountV5 = 22;
extern const HeaderField kHeaderFields[kFieldCountV5];

// Number of fields of a header of `version` (version 4, or any other value as
// version 5, the way conversion treats it).
std::size_t FieldCount(int version);

struct Layout {
    int code;      // AmxLayout: the number callers pass and get back
    int detected;  // DetectResult of a valid header in this layout
    // The layout's name in a sentence ("Windows"), and as a command line
    // takes it ("windows").
    const char* name;
    const char* word;
    // What a file in this layout becomes when no target is asked for.
    int counterpart;
    // A valid header is in this layout when the bytes at `probe`, read as a
    // signed number, lie within [probeLow, probeHigh]; the ranges of the
    // layouts do not overlap and together cover every value.
    FieldPlace probe;
    std::int64_t probeLow;
    std::int64_t probeHigh;
    FieldPlace places[kFieldCountV5];  // in the order of kHeaderFields
};

extern const Layout kLayouts[];
extern const std::size_t kLayoutCount;

// The layout whose code is `code`; null for a number that is no layout.
const Layout* FindLayout(int code);
// The layout of a valid header (its magic and versions checked).
const Layout& LayoutOfHeader(const unsigned char* header);

// What a header read in a layout holds that the file, or the layout it is
// to be written in, does not bear out.
enum class FaultKind {
    None,
    TooShort,     // the file is shorter than the header
    WrongSize,    // the size field is not the file's length
    Outside,      // a held position lies before the end of the header or past the size
    TooWide,      // a value the target layout's narrower place cannot hold
    ReadAsOther,  // the header written in the target layout would be read in another
};
struct HeaderFault {
    FaultKind kind = FaultKind::None;
    std::size_t field = 0;           // in kHeaderFields: the field at fault
    std::int64_t value = 0;          // what the header holds there
    std::int64_t length = 0;         // WrongSize: the file's length
    const Layout* target = nullptr;  // TooWide, ReadAsOther: the layout asked for
    const Layout* readAs = nullptr;  // ReadAsOther: the layout the result reads as
    std::size_t bits = 0;            // TooWide: the width of the field's place in the target
};

// The first fault of `header`, read in `layout` and `version`, as the start
// of a file of `length` bytes: its length, then its size field, then the
// positions it holds, in file order.
HeaderFault FaultInFile(const unsigned char* header, const Layout& layout, int version,
                        std::int64_t length);

// The bytes of a file's start that its checks read: its header, and what
// follows it as far as a shorter header rewritten from it is read (the
// result's first AMX_MAX_HEADER_LENGTH bytes). Shorter files are padded
// with zeros.
constexpr std::size_t kCheckedStart = 152;

// What rewriting a whole file (of `length` bytes, whose first kCheckedStart
// bytes are `start`, its header read in `from`) in layout `to` would lose:
// a value too wide for its new place, or a result that detection would read
// as another layout than `to`. None where the result is the same script.
HeaderFault FaultOfRewrite(const unsigned char* start, const Layout& from, const Layout& to,
                           int version, std::int64_t length);

// What the first AMX_MAX_HEADER_LENGTH bytes of a file are. Kept apart from
// the detection codes of the first interface, whose numbers for a valid
// header happen to be the layouts' own.
enum class HeaderKind {
    Valid,           // an AMX header of a known version, in `layout`
    NoSignature,     // no AMX magic
    UnknownVersion,  // an AMX header of a file or machine version not known here
};
struct HeaderVerdict {
    HeaderKind kind;
    // For a valid header: the layout it is read in, the one the probe alone
    // gives, and what the file does not bear out of it read in `layout`.
    // The probe's layout is kept wherever its fields fit the file; where
    // they do not and those of exactly one other layout do, the header is
    // read in that one.
    const Layout* layout;
    const Layout* probed;
    HeaderFault fault;
};
HeaderVerdict CheckHeader(const unsigned char* header, std::int64_t length);
// The same for a header alone, read against the length its size field gives.
HeaderVerdict CheckHeaderAlone(const unsigned char* header);

// Header length in bytes of `layout` in `version` (4, otherwise 5).
std::size_t HeaderLength(const Layout& layout, int version);
// The same for a layout code; an unknown code reads as Linux, the way the
// first interface took any layout other than Windows.
std::size_t HeaderLength(int layout, int version);
// The longest header of any layout in `version`.
std::size_t LongestHeader(int version);

// Little-endian field access. Reads sign-extend from the field's width unless
// `isUnsigned`; writes keep the low `width` bytes.
std::int64_t ReadField(const unsigned char* header, const FieldPlace& place, bool isUnsigned);
void WriteField(unsigned char* header, const FieldPlace& place, std::int64_t value);

// Reads the header of `version` in layout `from` at `source` and fills
// `destination` (of the length of the header in `to`) with the same fields in
// layout `to`. Returns the length of the source header, where the body
// starts.
std::size_t Transform(const unsigned char* source, unsigned char* destination, const Layout& from,
                      const Layout& to, int version);

}  // namespace amx

#endif  // AMXLAYOUT_H
