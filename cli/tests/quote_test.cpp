// SPDX-License-Identifier: MIT
// Names as the program prints them: each one reads back, in a shell, as the
// very name, and none can pass for another line or another word.
#include "quote.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct QuoteCase {
    const char* name;
    std::string input;
    std::string shown;
};

void PrintTo(const QuoteCase& row, std::ostream* out) { *out << row.name; }

class Quoting : public testing::TestWithParam<QuoteCase> {};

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
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Names, Quoting, testing::ValuesIn(kQuotes),
                         [](const testing::TestParamInfo<QuoteCase>& row) {
                             return row.param.name;
                         });

}  // namespace
