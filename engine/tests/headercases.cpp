// SPDX-License-Identifier: MIT
#include "headercases.h"

#include <ostream>
#include <utility>

#include "amxengine.h"

namespace amxtest {

namespace {

bool IsWindows(const Script& script) { return script.layout == AMX_LAYOUT_WINDOWS; }
int Tables(const Script& script) { return script.version == 4 ? 4 : 5; }

std::uint32_t Bits(std::int64_t value) { return static_cast<std::uint32_t>(value); }

// A position moved by `by` bytes, as a signed 32-bit field holds it.
std::int64_t Moved(std::int64_t position, std::int64_t by) {
    return static_cast<std::int32_t>(Bits(position + by));
}

int Other(int layout) {
    return layout == AMX_LAYOUT_WINDOWS ? AMX_LAYOUT_LINUX : AMX_LAYOUT_WINDOWS;
}

}  // namespace

std::int64_t HeaderLengthOf(const Script& script) {
    const int tables = Tables(script);
    const int trailer = script.version == 4 ? 0 : 1;
    // 32 bytes common to both, then each table's count and offset, then the
    // trailer: 16-bit counts in the Windows layout, 32-bit in the Linux one.
    return IsWindows(script) ? 32 + 6 * tables + 2 * trailer : 32 + 8 * tables + 4 * trailer;
}

Bytes HeaderOf(const Script& script) {
    Bytes h;
    Le32(h, Bits(script.size));                               // 0  size
    Le16(h, 0xF1E0);                                          // 4  magic
    h.push_back(static_cast<unsigned char>(script.version));  // 6  file_version
    h.push_back(4);                                           // 7  amx_version
    Le16(h, Bits(script.flags));                              // 8  flags
    Le16(h, Bits(script.defsize));                            // 10 defsize
    Le32(h, Bits(script.cod));                                // 12 cod
    Le32(h, Bits(script.dat));                                // 16 dat
    Le32(h, Bits(script.hea));                                // 20 hea
    Le32(h, Bits(script.stp));                                // 24 stp
    Le32(h, Bits(script.cip));                                // 28 cip
    for (int i = 0; i < Tables(script); ++i) {
        if (IsWindows(script)) {
            Le16(h, Bits(script.counts[i]) & 0xFFFF);  // count i, 16 bits
        } else {
            Le32(h, Bits(script.counts[i]));  // count i, 32 bits
        }
        Le32(h, Bits(script.offsets[i]));  // offset i
    }
    if (script.version == 5) {
        if (IsWindows(script)) {
            Le16(h, Bits(script.trailer) & 0xFFFF);
        } else {
            Le32(h, Bits(script.trailer));
        }
    }
    return h;
}

Script InLayout(Script script, int layout) {
    const std::int64_t from = HeaderLengthOf(script);
    script.layout = layout;
    const std::int64_t by = HeaderLengthOf(script) - from;
    for (std::int64_t* position :
         {&script.size, &script.cod, &script.dat, &script.hea, &script.stp, &script.offsets[0],
          &script.offsets[1], &script.offsets[2], &script.offsets[3], &script.offsets[4]}) {
        *position = Moved(*position, by);
    }
    return script;
}

Script WholeScript(int layout, int version, std::int64_t bodyLength) {
    Script script;
    script.layout = layout;
    script.version = version;
    const std::int64_t header = HeaderLengthOf(script);
    script.size = header + bodyLength;
    script.cod = header + 100;
    script.dat = header + bodyLength / 2;
    // A running script's heap and stack lie past its data, here past the
    // file's end too.
    script.hea = script.size + 2048;
    script.stp = script.size + 8192;
    const std::int64_t counts[5] = {2, 3, 1, 2, 2};
    for (int i = 0; i < 5; ++i) {
        script.counts[i] = counts[i];
        script.offsets[i] = header + 8 * i;
    }
    script.trailer = 7;
    return script;
}

Bytes WithCrLf(const Bytes& bytes) {
    Bytes grown;
    for (const unsigned char byte : bytes) {
        if (byte == '\n') {
            grown.push_back('\r');
        }
        grown.push_back(byte);
    }
    return grown;
}

namespace {

// 4,000 bytes of every value but the line feed, and 25 line feeds among
// them: a Windows version-4 script of 4,056 bytes that a text-mode
// transfer makes 4,081.
Bytes Body(std::size_t length = 4000) {
    Bytes body = SampleBody(length);
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] == '\n') {
            body[i] = '\v';
        }
        if (i % 160 == 80) {
            body[i] = '\n';
        }
    }
    return body;
}

Bytes FileOf(const Script& script, const Bytes& body) { return Concat(HeaderOf(script), body); }

Bytes Cut(const Bytes& bytes, std::size_t length) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
}

// A number as the engine's words group it.
std::string Grouped(std::int64_t value) {
    std::string digits = std::to_string(value < 0 ? -value : value);
    for (std::ptrdiff_t at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3) {
        digits.insert(static_cast<std::size_t>(at), ",");
    }
    return value < 0 ? "-" + digits : digits;
}

std::string Variant(int layout, int version) {
    return std::string(layout == AMX_LAYOUT_WINDOWS ? "Windows" : "Linux") +
           std::to_string(version);
}

class Table {
public:
    // A file that converts to `converted`.
    void Whole(const std::string& name, const Bytes& file, int layout, int probed,
               const Bytes& converted) {
        rows_.push_back({name, file, layout, probed, AMX_PROBLEM_NONE, "", "", converted});
    }
    // The script and body of a whole file, which converts to the same script
    // in the other layout.
    void Whole(const std::string& name, const Script& script, const Bytes& body, int probed = 0) {
        Whole(name, FileOf(script, body), script.layout, probed != 0 ? probed : script.layout,
              FileOf(InLayout(script, Other(script.layout)), body));
    }
    // The window says it as the command line does, as a sentence of its
    // own; `window` where its words differ.
    void Refused(const std::string& name, const Bytes& file, int layout, int probed, int problem,
                 const std::string& reason, const std::string& window = std::string()) {
        rows_.push_back({name, file, layout, probed, problem, reason,
                         window.empty() ? "This file " + reason + "." : window, Bytes()});
    }
    void WrongSize(const std::string& name, const Bytes& file, int layout, std::int64_t says) {
        Refused(name, file, layout, layout, AMX_PROBLEM_WRONG_SIZE,
                "is damaged: its header says " + Grouped(says) + " bytes, the file has " +
                    Grouped(static_cast<std::int64_t>(file.size())));
    }
    void Outside(const std::string& name, const Script& script, const Bytes& body,
                 const std::string& field) {
        Refused(name, FileOf(script, body), script.layout, script.layout,
                AMX_PROBLEM_POSITION_OUTSIDE,
                "is damaged: the position of " + field + " lies outside the file");
    }
    void TooWide(const std::string& name, const Script& script, const Bytes& body,
                 const std::string& field, std::int64_t value, int probed = 0) {
        const std::string what = field + " is " + Grouped(value) + ", more than its 16 bits hold";
        Refused(name, FileOf(script, body), script.layout, probed != 0 ? probed : script.layout,
                AMX_PROBLEM_DOES_NOT_FIT, "cannot be written in the Windows layout: " + what,
                "This file cannot be converted to Windows format: " + what + ".");
    }

    std::vector<HeaderCase> rows_;
};

// A Windows version-4 file whose fields also fit the Linux layout: its
// table 0 at 100 lifts the value at 32 above 0xFFFF, and read as Linux,
// table 0 is count 1 above the high half of table 0 (65,536), table 1 the
// 100 of count 2 below table 2's zero low half, table 2 table 3 (200), and
// table 3 the body's bytes 4 to 7 (300).
void FitsBoth(Table& table) {
    Script script;
    script.layout = AMX_LAYOUT_WINDOWS;
    script.size = 0x10000 + 400;
    script.cod = script.dat = 64;
    script.hea = script.stp = 64;
    const std::int64_t counts[4] = {1, 1, 100, 0};
    const std::int64_t offsets[4] = {100, 120, 0x10000, 200};
    for (int i = 0; i < 4; ++i) {
        script.counts[i] = counts[i];
        script.offsets[i] = offsets[i];
    }
    Bytes body = Body(static_cast<std::size_t>(script.size - 56));
    body[4] = 44, body[5] = 1, body[6] = 0, body[7] = 0;  // 300
    table.Whole("Windows4FitsBothLayouts", script, body);
}

// A Linux version-4 file that fits the Windows layout too, and is read as
// the Linux one the value at 32 gives; its Windows rewrite fits only as
// Windows, and converts.
void LinuxFitsBoth(Table& table) {
    Script script;
    script.layout = AMX_LAYOUT_LINUX;
    script.size = 0x10000 + 1000;
    script.cod = script.dat = 64;
    script.hea = script.stp = 64;
    const std::int64_t counts[4] = {2, 500, 1, 0};
    const std::int64_t offsets[4] = {0x10001, 600, 700, 800};
    for (int i = 0; i < 4; ++i) {
        script.counts[i] = counts[i];
        script.offsets[i] = offsets[i];
    }
    table.Whole("Linux4FitsBothLayouts", script, Body(static_cast<std::size_t>(script.size - 64)));
}

// A Linux version-4 file whose Windows rewrite would fit the Linux layout
// as well, and be read as Linux by the value at 32 (count 0, below tables
// whose low halves are zero): converting that back would rewrite it as the
// layout it is not.
void WouldBeReadAsLinux(Table& table) {
    Script script;
    script.layout = AMX_LAYOUT_LINUX;
    script.size = 0x10000 + 512;
    script.cod = script.dat = 72;
    script.hea = script.stp = 72;
    const std::int64_t counts[4] = {2, 1, 100, 0};
    const std::int64_t offsets[4] = {0x10008, 400, 0x10008, 208};
    for (int i = 0; i < 4; ++i) {
        script.counts[i] = counts[i];
        script.offsets[i] = offsets[i];
    }
    Bytes body = Body(static_cast<std::size_t>(script.size - 64));
    body[4] = 44, body[5] = 1, body[6] = 0, body[7] = 0;  // 300: the rewrite's Linux table 3
    table.Refused("Linux4WouldBeReadAsLinuxOnceWritten", FileOf(script, body), AMX_LAYOUT_LINUX,
                  AMX_LAYOUT_LINUX, AMX_PROBLEM_READ_AS_OTHER,
                  "cannot be written in the Windows layout: it would then be read as Linux",
                  "This file cannot be converted to Windows format: the result would be read as "
                  "Linux format.");
}

std::vector<HeaderCase> Build() {
    Table table;
    const Bytes body = Body();
    for (const int layout : {AMX_LAYOUT_WINDOWS, AMX_LAYOUT_LINUX}) {
        for (const int version : {4, 5}) {
            const std::string v = Variant(layout, version);
            const Script whole = WholeScript(layout, version, 4000);
            const std::int64_t header = HeaderLengthOf(whole);
            const Bytes file = FileOf(whole, body);
            table.Whole(v + "Whole", whole, body);

            // Damaged: an upload cut short, a text-mode transfer, and
            // positions outside the file, either way.
            table.WrongSize(v + "CutShort", Cut(file, file.size() / 2), layout, whole.size);
            table.WrongSize(v + "GrownByATextModeTransfer", WithCrLf(file), layout, whole.size);
            table.WrongSize(v + "OneByteShort", Cut(file, file.size() - 1), layout, whole.size);
            Script damaged = whole;
            damaged.offsets[2] = whole.size + 4096;
            table.Outside(v + "TablePastTheEnd", damaged, body, "table 2");
            damaged = whole;
            damaged.offsets[Tables(whole) - 1] = whole.size + 1;
            table.Outside(v + "LastTableOneBytePastTheEnd", damaged, body,
                          "table " + std::to_string(Tables(whole) - 1));
            damaged = whole;
            damaged.cod = whole.size + 100;
            table.Outside(v + "CodPastTheEnd", damaged, body, "cod");
            damaged = whole;
            damaged.offsets[1] = 8;
            table.Outside(v + "TableInsideTheHeader", damaged, body, "table 1");
            damaged = whole;
            damaged.dat = header - 1;
            table.Outside(v + "DatOneByteInsideTheHeader", damaged, body, "dat");
            damaged = whole;
            damaged.offsets[3] = -1;
            table.Outside(v + "NegativeTable", damaged, body, "table 3");

            // Whole at the edges: positions at the end of the header and at
            // the end of the file, a table ending exactly where the file
            // does, an empty one there, heap and stack far past it.
            Script edges = whole;
            edges.dat = header;
            edges.cod = whole.size;
            edges.offsets[Tables(whole) - 1] = whole.size;
            edges.counts[Tables(whole) - 1] = 0;
            edges.offsets[Tables(whole) - 2] = whole.size - 2 * edges.defsize;
            edges.counts[Tables(whole) - 2] = 2;
            table.Whole(v + "TablesEndingAtTheEnd", edges, body);
            edges = whole;
            edges.hea = 0x7FFFFFF8;  // moved by the header's growth, wraps round to negative
            edges.stp = layout == AMX_LAYOUT_WINDOWS ? -4 : 4;
            table.Whole(v + "HeapAndStackPastTheEnd", edges, body);
            // Counts at the edges of 16 bits, which survive the way there
            // and back.
            edges = whole;
            edges.counts[0] = -1;
            edges.counts[1] = 32767;
            edges.counts[2] = -32768;
            edges.counts[3] = 0;
            edges.trailer = version == 5 ? -32768 : 0;
            table.Whole(v + "CountsAtTheEdgesOf16Bits", edges, body);
            if (version == 5) {
                edges.trailer = 32767;
                table.Whole(v + "TrailerAt32767", edges, body);
            }

            if (layout == AMX_LAYOUT_LINUX) {
                // Lossy: the Windows layout's 16 bits cannot hold these.
                const std::int64_t wide[] = {40000, 65536, -40000, 2147483647, 32768, -32769};
                const char* names[] = {"40000",      "65536", "Minus40000",
                                       "2147483647", "32768", "Minus32769"};
                for (std::size_t i = 0; i < 6; ++i) {
                    Script lossy = whole;
                    lossy.counts[2] = wide[i];
                    table.TooWide(v + "Count2Is" + names[i], lossy, body, "count 2", wide[i]);
                }
                if (version == 5) {
                    Script lossy = whole;
                    lossy.trailer = 0x12345;
                    table.TooWide(v + "TrailerIs0x12345", lossy, body, "the trailer", 0x12345);
                }
                // Read as Windows by the value at 32 alone: read as Linux,
                // where its fields fit, and so too wide for Windows.
                Script misread = whole;
                misread.counts[0] = 70000;
                table.TooWide(v + "Count0Is70000", misread, body, "count 0", 70000,
                              AMX_LAYOUT_WINDOWS);
                // Cut short as well, it fits neither, and is refused as the
                // layout the value at 32 gives reads it.
                const Bytes misreadFile = FileOf(misread, body);
                table.WrongSize(v + "Count0Is70000CutShort",
                                Cut(misreadFile, misreadFile.size() / 2), AMX_LAYOUT_WINDOWS,
                                misread.size);
            } else {
                // Read as Linux by the value at 32 alone (table 0's low half
                // zero, or its bit 15 set); read as Windows, where its fields
                // fit, and converted as such.
                const Bytes large = Body(70000);
                Script misread = WholeScript(layout, version, 70000);
                misread.offsets[0] = 0x10000;
                table.Whole(v + "Table0At0x10000", misread, large, AMX_LAYOUT_LINUX);
                misread.offsets[0] = 0x8000;
                table.Whole(v + "Table0At0x8000", misread, large, AMX_LAYOUT_LINUX);
                const Bytes misreadFile = FileOf(misread, large);
                table.WrongSize(v + "Table0At0x8000GrownByATextModeTransfer", WithCrLf(misreadFile),
                                AMX_LAYOUT_LINUX, misread.size);
            }
        }
    }
    FitsBoth(table);
    LinuxFitsBoth(table);
    WouldBeReadAsLinux(table);
    return std::move(table.rows_);
}

}  // namespace

const std::vector<HeaderCase>& HeaderCases() {
    static const std::vector<HeaderCase> cases = Build();
    return cases;
}

void PrintTo(const HeaderCase& row, std::ostream* out) { *out << row.name; }

}  // namespace amxtest
