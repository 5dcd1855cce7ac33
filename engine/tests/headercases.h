// SPDX-License-Identifier: MIT
// Scripts written field by field in either layout, and the table of files
// that the check of a header against its file must tell apart: whole ones,
// damaged ones, ones the layout rule alone would misread, and ones the
// Windows layout cannot hold. The engine's, the command line's and the
// window's tests each run the same table.
#ifndef AMX_HEADERCASES_H
#define AMX_HEADERCASES_H

#include <cstdint>
#include <string>
#include <vector>

#include "testsupport.h"

namespace amxtest {

// Every field of a header; positions count from the start of the file.
struct Script {
    int layout = 0;  // AmxLayout
    int version = 4;
    std::int64_t size = 0;
    int flags = 0x14;
    int defsize = 8;
    std::int64_t cod = 0;
    std::int64_t dat = 0;
    std::int64_t hea = 0;
    std::int64_t stp = 0;
    std::int64_t cip = 0x12345678;
    std::int64_t counts[5] = {};
    std::int64_t offsets[5] = {};
    std::int64_t trailer = 0;  // version 5
};

// The header's length in its layout and version.
std::int64_t HeaderLengthOf(const Script& script);
// The header, written out with Le16 and Le32 as its layout places each field
// (the Windows layout packs a 16-bit count before each offset).
Bytes HeaderOf(const Script& script);
// The same script in `layout`: every position moved by the header's growth,
// with 32-bit wrap-around, the rest as it is.
Script InLayout(Script script, int layout);
// A whole script of `layout` and `version` with `body` after the header:
// its size is the file's length, its code, data and tables inside it, its
// heap and stack where a running script has them.
Script WholeScript(int layout, int version, std::int64_t bodyLength);

// `bytes` with every line feed made a carriage return and a line feed, as a
// text-mode transfer does.
Bytes WithCrLf(const Bytes& bytes);

struct HeaderCase {
    std::string name;
    Bytes file;
    int layout;          // the layout it is read in (AmxFileInfo::layout)
    int probed;          // the layout the value at offset 32 gives
    int problem;         // AmxProblem of converting it to the other layout; none: it converts
    std::string reason;  // the command line's words for the problem
    std::string window;  // the window's row for it, in English
    Bytes converted;     // for one that converts: the file it becomes
};

const std::vector<HeaderCase>& HeaderCases();

void PrintTo(const HeaderCase& row, std::ostream* out);

}  // namespace amxtest

#endif  // AMX_HEADERCASES_H
