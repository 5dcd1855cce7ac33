// SPDX-License-Identifier: MIT
#include "quote.h"

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <vector>

namespace {

// One character of a name, or one byte that is not one.
struct Piece {
    // Joined in order, the bytes of all pieces give the name back exactly.
    std::string bytes;
    bool printable;
};

#ifdef _WIN32
// Names are UTF-8 on Windows, whatever the C runtime's locale. What cannot
// be shown as it is: control characters, and the separators and direction
// marks that would make a name look like other text.
bool Printable(std::uint32_t c) {
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
        return false;
    }
    return c != 0x2028 && c != 0x2029 && !(c >= 0x200E && c <= 0x200F) &&
           !(c >= 0x202A && c <= 0x202E) && !(c >= 0x2066 && c <= 0x2069) && c != 0xFEFF;
}

std::vector<Piece> Split(const std::string& name) {
    std::vector<Piece> pieces;
    for (std::size_t at = 0; at < name.size();) {
        const auto lead = static_cast<unsigned char>(name[at]);
        // 0 marks a byte that cannot start a character: a continuation byte (0x80 to 0xBF), 0xC0
        // and 0xC1, which would only start overlong forms, and 0xF5 upwards, which would lie
        // beyond Unicode.
        const std::size_t length = lead < 0x80                   ? 1
                                   : lead >= 0xC2 && lead < 0xE0 ? 2
                                   : lead >= 0xE0 && lead < 0xF0 ? 3
                                   : lead >= 0xF0 && lead < 0xF5 ? 4
                                                                 : 0;
        // Keeps the lead byte's own bits; the loop below adds six from each following byte. For C3
        // A9 that is 3, then (3 << 6) | 0x29 = 0xE9.
        std::uint32_t c = length == 1   ? lead
                          : length == 2 ? lead & 0x1FU
                          : length == 3 ? lead & 0x0FU
                                        : lead & 0x07U;
        // The length is tested before any following byte is read, so a character cut off at the
        // end of the name is invalid rather than read past.
        bool valid = length != 0 && at + length <= name.size();
        for (std::size_t i = 1; valid && i < length; ++i) {
            const auto next = static_cast<unsigned char>(name[at + i]);
            valid = (next & 0xC0) == 0x80;
            c = (c << 6) | (next & 0x3FU);
        }
        // Not the shortest form, a surrogate, or beyond Unicode.
        valid = valid && !(length == 3 && c < 0x800) &&
                !(length == 4 && (c < 0x10000 || c > 0x10FFFF)) && !(c >= 0xD800 && c <= 0xDFFF);
        // Only one byte is given up, so a broken sequence does not swallow what follows: in E2 41
        // the E2 is escaped and the 41 is still read as "A".
        if (!valid) {
            pieces.push_back({name.substr(at, 1), false});
            ++at;
            continue;
        }
        pieces.push_back({name.substr(at, length), c != 0 && Printable(c)});
        at += length;
    }
    return pieces;
}
#else
std::vector<Piece> Split(const std::string& name) {
    std::vector<Piece> pieces;
    std::mbstate_t state{};
    for (std::size_t at = 0; at < name.size();) {
        wchar_t wide = 0;
        const std::size_t length = std::mbrtowc(&wide, name.data() + at, name.size() - at, &state);
        // -1 is an invalid sequence and -2 one cut off by the end of the name. A length of 0 has
        // to be caught as well, or `at` would never advance.
        if (length == static_cast<std::size_t>(-1) || length == static_cast<std::size_t>(-2) ||
            length == 0) {
            // Not a character here (or a NUL, which no name holds): one byte.
            pieces.push_back({name.substr(at, 1), false});
            // After a failure the state is unspecified or holds half a character, which would
            // spoil the reading of the next byte.
            state = std::mbstate_t{};
            ++at;
            continue;
        }
        pieces.push_back({name.substr(at, length), std::iswprint(static_cast<wint_t>(wide)) != 0});
        at += length;
    }
    return pieces;
}
#endif

// A character of several bytes is never special to a shell. '#' and '~' matter only at the start
// of a word: "#a" is quoted, "a#b" is not.
bool IsSpecial(const std::string& bytes, bool first) {
    if (bytes.size() != 1) {
        return false;
    }
    if (first && (bytes[0] == '#' || bytes[0] == '~')) {
        return true;
    }
#ifdef _WIN32
    // The backslash separates the names of a path on Windows.
    return std::strchr(" !\"$&'()*;<=>?[]^`{|}", bytes[0]) != nullptr;
#else
    return std::strchr(" !\"$&'()*;<=>?[\\]^`{|}", bytes[0]) != nullptr;
#endif
}

void AppendEscaped(std::string& out, unsigned char byte) {
    static const char kNamed[] = {'a', 'b', 't', 'n', 'v', 'f', 'r'};
    // The codes from '\a' (7) to '\r' (13) are consecutive, in the order of kNamed.
    if (byte >= '\a' && byte <= '\r') {
        out += '\\';
        out += kNamed[byte - '\a'];
        return;
    }
    // Always three octal digits, so that a digit following in the name is not read as part of the
    // escape. 0xFF gives \377 and 0x1B gives \033.
    out += '\\';
    out += static_cast<char>('0' + ((byte >> 6) & 7));
    out += static_cast<char>('0' + ((byte >> 3) & 7));
    out += static_cast<char>('0' + (byte & 7));
}

}  // namespace

std::string QuoteName(const std::string& name) {
    const std::vector<Piece> pieces = Split(name);
    // An empty name must be quoted, as '', or it would vanish from the line.
    bool special = name.empty();
    bool unprintable = false;
    bool singleQuote = false;
    bool doubleQuoteBreaker = false;  // what double quotes would not keep as it is
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const Piece& piece = pieces[i];
        unprintable = unprintable || !piece.printable;
        special = special || IsSpecial(piece.bytes, i == 0);
        singleQuote = singleQuote || piece.bytes == "'";
        doubleQuoteBreaker = doubleQuoteBreaker || piece.bytes == "\"" || piece.bytes == "$" ||
                             piece.bytes == "`" || piece.bytes == "\\" || piece.bytes == "!";
    }
    if (!unprintable && !special) {
        return name;
    }
    // "it's" comes out in double quotes. "it's $5" cannot, since the shell would expand the
    // dollar, and becomes 'it'\''s $5' below.
    if (!unprintable && singleQuote && !doubleQuoteBreaker) {
        return "\"" + name + "\"";
    }
    // Printable runs in single quotes, everything else in $'...' between them.
    std::string out = "'";
    // Tells whether a single quote is open in `out`. The name a, newline, b comes out as
    // 'a'$'\n''b': closed before the escape, opened again after it.
    bool quoted = true;
    for (std::size_t i = 0; i < pieces.size();) {
        if (pieces[i].printable) {
            if (!quoted) {
                out += '\'';
                quoted = true;
            }
            // No escape works inside single quotes, so a quote closes them, adds \' and opens them
            // again.
            out += pieces[i].bytes == "'" ? "'\\''" : pieces[i].bytes;
            ++i;
            continue;
        }
        if (quoted) {
            out += '\'';
            quoted = false;
        }
        out += "$'";
        for (; i < pieces.size() && !pieces[i].printable; ++i) {
            for (const char byte : pieces[i].bytes) {
                AppendEscaped(out, static_cast<unsigned char>(byte));
            }
        }
        out += '\'';
    }
    // A name that ends in an escaped run has already closed its last quote.
    if (quoted) {
        out += '\'';
    }
    return out;
}
