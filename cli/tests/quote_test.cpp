// SPDX-License-Identifier: MIT
// Names as the program prints them: each one reads back, in a shell, as the
// very name, and none can pass for another line or another word.
#include "quote.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace {

struct QuoteCase {
    const char* name;
    std::string input;
    std::string shown;
};

void PrintTo(const QuoteCase& row, std::ostream* out) { *out << row.name; }

// Names are judged as text in the locale's encoding, here UTF-8; on Windows
// they are UTF-8 whatever the locale.
class Quoting : public testing::TestWithParam<QuoteCase> {
protected:
    void SetUp() override {
#ifndef _WIN32
        ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
#endif
    }
    void TearDown() override { std::setlocale(LC_CTYPE, "C"); }
};

TEST_P(Quoting, ShowsTheNameAsAShellReadsIt) {
    EXPECT_EQ(QuoteName(GetParam().input), GetParam().shown);
}

// clang-format off
const QuoteCase kQuotes[] = {
    {"Plain", "plugin.amx", "plugin.amx"},
    {"Space", "a b.amx", "'a b.amx'"},
    // A shell expands $ even in double quotes: single quotes keep it.
    {"Dollar", "a$HOME.amx", "'a$HOME.amx'"},
    {"DollarAlone", "$", "'$'"},
    // A quote alone: double quotes keep it as it is.
    {"Quote", "it's.amx", "\"it's.amx\""},
    // A quote with a character that double quotes would not keep: the
    // quote is closed, escaped and opened again.
    {"QuoteAndDollar", "it's $x.amx", "'it'\\''s $x.amx'"},
    {"QuoteAndBacktick", "`it's`", "'`it'\\''s`'"},
    {"LineBreak", "fake.amx\nx.amx", "'fake.amx'$'\\n''x.amx'"},
    {"LineBreakAndQuote", "a'\nb", "'a'\\'''$'\\n''b'"},
    {"TabAtTheEnd", "gone\t", "'gone'$'\\t'"},
    {"HashFirst", "#1.amx", "'#1.amx'"},
    {"HashInside", "a#1.amx", "a#1.amx"},
    {"TildeFirst", "~a.amx", "'~a.amx'"},
    {"TildeInside", "a~.amx", "a~.amx"},
    {"Empty", "", "''"},
    {"DollarBraces", "${IFS}.amx", "'${IFS}.amx'"},
    {"DollarAndQuotes", "$'x'", "'$'\\''x'\\'''"},
    // Quotes inside a name that needs quoting for them alone.
    {"QuoteFirst", "'a.amx", "\"'a.amx\""},
    {"TwoQuotes", "a''b.amx", "\"a''b.amx\""},
    {"QuotesAroundAWord", "a 'b' c.amx", "\"a 'b' c.amx\""},
    {"QuoteAndDoubleQuote", "it's \"x\".amx", "'it'\\''s \"x\".amx'"},
    {"QuoteAndBang", "it's!.amx", "'it'\\''s!.amx'"},
    {"QuoteAndBackslash", "it's\\x", "'it'\\''s\\x'"},
    {"QuoteAndTab", "it's\t", "'it'\\''s'$'\\t'"},
    // Line breaks and other control characters.
    {"LineBreakAlone", "\n", "''$'\\n'"},
    {"LineBreakAtTheEnd", "a.amx\n", "'a.amx'$'\\n'"},
    {"TwoLineBreaks", "a\n\nb", "'a'$'\\n\\n''b'"},
    {"CarriageReturn", "a\rb", "'a'$'\\r''b'"},
    {"Escape", "\x1b[2J", "''$'\\033''[2J'"},
    {"Delete", "a\x7f", "'a'$'\\177'"},
    // Text in UTF-8, and bytes that are not.
    {"Utf8Text", "caf\xc3\xa9.amx", "caf\xc3\xa9.amx"},
    {"Utf8TextWithASpace", "\xc3\xa9 b", "'\xc3\xa9 b'"},
    {"Utf8TextAndAnInvalidByte", "\xc3\xa9\xff", "'\xc3\xa9'$'\\377'"},
    {"InvalidByte", "a\xff" "b.amx", "'a'$'\\377''b.amx'"},
    {"InvalidByteAlone", "\xff", "''$'\\377'"},
    {"LoneContinuationByte", "\x80.amx", "''$'\\200''.amx'"},
    {"SequenceCutAtTheEnd", "a\xc3", "'a'$'\\303'"},
    {"SequenceCutBeforeText", "\xc3" "a", "''$'\\303''a'"},
    {"OverlongForm", "\xc0\xaf.amx", "''$'\\300\\257''.amx'"},
    {"Surrogate", "\xed\xa0\x80", "''$'\\355\\240\\200'"},
    {"BeyondUnicode", "\xf4\x90\x80\x80", "''$'\\364\\220\\200\\200'"},
    {"C1Control", "a\xc2\x85", "'a'$'\\302\\205'"},
    {"LineSeparator", "a\xe2\x80\xa8" "b", "'a'$'\\342\\200\\250''b'"},
#ifdef _WIN32
    // The backslash separates the names of a path.
    {"Backslash", "plugins\\a.amx", "plugins\\a.amx"},
#else
    {"Backslash", "a\\b.amx", "'a\\b.amx'"},
#endif
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Names, Quoting, testing::ValuesIn(kQuotes),
                         [](const testing::TestParamInfo<QuoteCase>& row) {
                             return row.param.name;
                         });

#ifndef _WIN32
// In the C locale every byte beyond ASCII is not text.
class QuotingInTheCLocale : public testing::TestWithParam<QuoteCase> {
protected:
    void SetUp() override { ASSERT_NE(std::setlocale(LC_CTYPE, "C"), nullptr); }
};

TEST_P(QuotingInTheCLocale, ShowsEveryByteBeyondAsciiEscaped) {
    EXPECT_EQ(QuoteName(GetParam().input), GetParam().shown);
}

// clang-format off
const QuoteCase kCLocaleQuotes[] = {
    {"Plain", "plugin.amx", "plugin.amx"},
    {"Utf8Text", "caf\xc3\xa9.amx", "'caf'$'\\303\\251''.amx'"},
    {"InvalidByte", "\xff", "''$'\\377'"},
    {"LineBreak", "a\nb", "'a'$'\\n''b'"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Names, QuotingInTheCLocale, testing::ValuesIn(kCLocaleQuotes),
                         [](const testing::TestParamInfo<QuoteCase>& row) {
                             return row.param.name;
                         });
#endif

}  // namespace
