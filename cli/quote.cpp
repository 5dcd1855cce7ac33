#include "quote.h"

#include <cstring>
#include <cwchar>
#include <cwctype>
#include <vector>

namespace {

// One character of a name, or one byte that is not one.
struct Piece {
    std::string bytes;
    bool printable;
};

std::vector<Piece> Split(const std::string& name) {
    std::vector<Piece> pieces;
    std::mbstate_t state{};
    for (std::size_t at = 0; at < name.size();) {
        wchar_t wide = 0;
        const std::size_t length = std::mbrtowc(&wide, name.data() + at, name.size() - at, &state);
        if (length == static_cast<std::size_t>(-1) || length == static_cast<std::size_t>(-2) ||
            length == 0) {
            // Not a character here (or a NUL, which no name holds): one byte.
            pieces.push_back({name.substr(at, 1), false});
            state = std::mbstate_t{};
            ++at;
            continue;
        }
        pieces.push_back({name.substr(at, length), std::iswprint(static_cast<wint_t>(wide)) != 0});
        at += length;
    }
    return pieces;
}

bool IsSpecial(const std::string& bytes, bool first) {
    if (bytes.size() != 1) {
        return false;
    }
    if (first && (bytes[0] == '#' || bytes[0] == '~')) {
        return true;
    }
    return std::strchr(" !\"$&'()*;<=>?[\\]^`{|}", bytes[0]) != nullptr;
}

void AppendEscaped(std::string& out, unsigned char byte) {
    static const char kNamed[] = {'a', 'b', 't', 'n', 'v', 'f', 'r'};
    if (byte >= '\a' && byte <= '\r') {
        out += '\\';
        out += kNamed[byte - '\a'];
        return;
    }
    out += '\\';
    out += static_cast<char>('0' + ((byte >> 6) & 7));
    out += static_cast<char>('0' + ((byte >> 3) & 7));
    out += static_cast<char>('0' + (byte & 7));
}

}  // namespace

std::string QuoteName(const std::string& name) {
    const std::vector<Piece> pieces = Split(name);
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
    if (!unprintable && singleQuote && !doubleQuoteBreaker) {
        return "\"" + name + "\"";
    }
    // Printable runs in single quotes, everything else in $'...' between them.
    std::string out = "'";
    bool quoted = true;
    for (std::size_t i = 0; i < pieces.size();) {
        if (pieces[i].printable) {
            if (!quoted) {
                out += '\'';
                quoted = true;
            }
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
    if (quoted) {
        out += '\'';
    }
    return out;
}
