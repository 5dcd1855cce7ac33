// SPDX-License-Identifier: MIT
// The temporary name of a destination, ".NAME.<16 hex digits>.tmp": a long
// NAME is cut to at most 64 units, never inside a character, in UTF-8 as
// in UTF-16; a leftover's name tells which name it was cut from; and fresh
// names are tried until one is free, or another failure ends the attempts.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "filelayer.h"

namespace {

// A name of the form ".KEPT.<16 lowercase hex digits>.tmp".
template <typename Char>
::testing::AssertionResult HasTheForm(const std::basic_string<Char>& name,
                                      const std::basic_string<Char>& kept) {
    // The added units are the first dot, the dot after the kept name, 16 digits and the four of
    // ".tmp", 22 in all. For "in.amx" the whole name is 6 + 22 = 28 units.
    constexpr std::size_t kAround = 1 + 1 + 16 + 4;
    // The length is compared first because the indexing below relies on it: once it matches, each
    // position read lies inside `name`. The message gives numbers and not the text, so it serves
    // both unit types.
    if (name.size() != kept.size() + kAround) {
        return ::testing::AssertionFailure()
               << "length " << name.size() << ", expected " << kept.size() + kAround;
    }
    if (name[0] != Char('.') || name.compare(1, kept.size(), kept) != 0 ||
        name[1 + kept.size()] != Char('.')) {
        return ::testing::AssertionFailure() << "does not begin with the kept name";
    }
    // The digits start after the two dots and the kept name. For "in.amx" they fill 8 to 23, and
    // the tail starts at 24.
    const std::size_t digits = 2 + kept.size();
    for (std::size_t i = digits; i < digits + 16; ++i) {
        const Char c = name[i];
        if (!((c >= Char('0') && c <= Char('9')) || (c >= Char('a') && c <= Char('f')))) {
            return ::testing::AssertionFailure() << "unit " << i << " is no lowercase hex digit";
        }
    }
    // Spelled out unit by unit because a string literal would fix one character type, while this
    // template takes both char and char16_t. The array has no terminator, hence the explicit 4 in
    // the comparison.
    const Char tail[] = {Char('.'), Char('t'), Char('m'), Char('p')};
    if (name.compare(digits + 16, 4, tail, 4) != 0) {
        return ::testing::AssertionFailure() << "does not end in .tmp";
    }
    return ::testing::AssertionSuccess();
}

// One row of the UTF-8 table. `kept` is counted in bytes, not in characters, so 40 two-byte
// characters with a limit of 64 bytes leave 32 of them.
struct Utf8Case {
    const char* name;
    std::string base;
    std::size_t kept;  // bytes of `base` that the temporary name holds
};

void PrintTo(const Utf8Case& row, std::ostream* out) { *out << row.name; }

class Utf8Names : public testing::TestWithParam<Utf8Case> {};

// Checks the cut and then reads it back: ShadowedName must return the kept part, and KeptOf must
// accept that part for the full name. With 63 letters before a two-byte character, a cut at 64
// would fall between its bytes, so 63 are kept; with 62 letters the character ends at 64 and
// stays. A run of continuation bytes without a lead is still cut at 64.
TEST_P(Utf8Names, AreCutAtTheLimitBetweenCharacters) {
    const Utf8Case& c = GetParam();
    const std::string kept = c.base.substr(0, c.kept);
    const std::string name = amx::TemporaryName(c.base);
    EXPECT_TRUE(HasTheForm(name, kept)) << name;
    EXPECT_EQ(amx::ShadowedName(name), kept);
    EXPECT_TRUE(amx::KeptOf(kept, c.base));
}

// Objects at namespace scope in one source file are initialized in the order of their definitions,
// so these strings must stay above the tables that use them. A hex escape also takes in every hex
// digit after it, which is why a table row writes "\xC3" and "bcdef" as two literals.
const std::string kE = "\xC3\xA9";              // U+00E9, two bytes
const std::string kEuro = "\xE2\x82\xAC";       // U+20AC, three bytes
const std::string kSmile = "\xF0\x9F\x98\x80";  // U+1F600, four bytes
// Repeats whole characters, so a cut that falls inside one shows in the length: 30 times three
// bytes is 90, and the longest whole run within 64 is 21 characters, 63 bytes. A count of zero
// gives an empty string.
std::string Times(const std::string& text, int n) {
    std::string all;
    for (int i = 0; i < n; ++i) {
        all += text;
    }
    return all;
}

// clang-format off
const Utf8Case kUtf8Cases[] = {
    {"Short",                          "in.amx",                                   6},
    {"ExactlyTheLimit",                std::string(64, 'a'),                       64},
    {"ExactlyTheLimitEndingInTwoBytes", std::string(62, 'a') + kE,                 64},
    {"LongAscii",                      std::string(70, 'L'),                       64},
    {"TwoBytesOneIn",                  std::string(63, 'a') + kE + ".amx",         63},
    {"TwoBytesEndingAtTheLimit",       std::string(62, 'a') + kE + ".amx",         64},
    {"ThreeBytesOneIn",                std::string(63, 'a') + kEuro + ".amx",      63},
    {"ThreeBytesTwoIn",                std::string(62, 'a') + kEuro + ".amx",      62},
    {"ThreeBytesEndingAtTheLimit",     std::string(61, 'a') + kEuro + ".amx",      64},
    {"FourBytesOneIn",                 std::string(63, 'a') + kSmile + ".amx",     63},
    {"FourBytesThreeIn",               std::string(61, 'a') + kSmile + ".amx",     61},
    {"FourBytesEndingAtTheLimit",      std::string(60, 'a') + kSmile + ".amx",     64},
    {"AllTwoBytes",                    Times(kE, 40),                              64},
    {"AllThreeBytes",                  Times(kEuro, 30),                           63},
    {"AllFourBytes",                   Times(kSmile, 20),                          64},
    {"StrayContinuationBytes",         std::string(70, '\x80'),                    64},
    {"LeadWithoutItsContinuation",     std::string(63, 'a') + "\xC3" "bcdef",      63},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Cut, Utf8Names, testing::ValuesIn(kUtf8Cases),
                         [](const testing::TestParamInfo<Utf8Case>& row) {
                             // The row's name becomes part of the test's name, so GoogleTest needs
                             // it to be unique in its table and made of letters, digits or
                             // underscores.
                             return row.param.name;
                         });

struct Utf16Case {
    const char* name;
    std::u16string base;
    std::size_t kept;  // UTF-16 units of `base` that the temporary name holds
};

void PrintTo(const Utf16Case& row, std::ostream* out) { *out << row.name; }

class Utf16Names : public testing::TestWithParam<Utf16Case> {};

// With 63 letters before a surrogate pair, the pair holds units 63 and 64, so a cut at 64 would
// part its halves and 63 units are kept. A second half without its first is no pair: at unit 63 it
// stays, and 64 are kept.
TEST_P(Utf16Names, AreCutAtTheLimitBetweenCharacters) {
    const Utf16Case& c = GetParam();
    EXPECT_TRUE(HasTheForm(amx::TemporaryName(c.base), c.base.substr(0, c.kept)));
}

// In UTF-16 this is 0xD83D followed by 0xDE00; the row with a lone half uses the second of them.
const std::u16string kPair = u"\U0001F600";  // one character, two units

// clang-format off
const Utf16Case kUtf16Cases[] = {
    {"Short",                  u"in.amx",                                 6},
    {"LongBasicPlane",         std::u16string(70, u'\u00E9'),             64},
    {"PairAcrossTheLimit",     std::u16string(63, u'a') + kPair + u"b",   63},
    {"PairEndingAtTheLimit",   std::u16string(62, u'a') + kPair + u"b",   64},
    {"LoneSecondHalfAtTheCut", std::u16string(63, u'a') + u'\xDE00' + u"bc", 64},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Cut, Utf16Names, testing::ValuesIn(kUtf16Cases),
                         [](const testing::TestParamInfo<Utf16Case>& row) {
                             return row.param.name;
                         });

// `kept` is the part found in a leftover's name, `of` the full name it is held against, and
// `standsFor` the answer expected from KeptOf.
struct KeptCase {
    const char* name;
    std::string kept;
    std::string of;
    bool standsFor;
};

void PrintTo(const KeptCase& row, std::ostream* out) { *out << row.name; }

class LeftoverOf : public testing::TestWithParam<KeptCase> {};

// A short name is never cut, so "in" does not stand for "in.amx". For 63 letters and a two-byte
// character, two forms count: the 63 bytes before the character, and 64 bytes that end in its
// first byte. 62 bytes are too few, since no cut at the limit drops a character that fits.
TEST_P(LeftoverOf, TellsTheNameALeftoverStandsFor) {
    const KeptCase& c = GetParam();
    EXPECT_EQ(amx::KeptOf(c.kept, c.of), c.standsFor);
}

// clang-format off
const KeptCase kKeptCases[] = {
    {"WholeName",               "in.amx",                          "in.amx",                           true},
    {"OtherName",               "in.amx",                          "on.amx",                           false},
    {"PrefixOfAShortName",      "in",                              "in.amx",                           false},
    {"LongAsciiCut",            std::string(64, 'L'),              std::string(70, 'L'),               true},
    {"LongAsciiCutShort",       std::string(63, 'L'),              std::string(70, 'L'),               false},
    {"CutBeforeACharacter",     std::string(63, 'a'),              std::string(63, 'a') + kE + ".amx", true},
    {"CutInsideByEarlierRule",  std::string(63, 'a') + "\xC3",     std::string(63, 'a') + kE + ".amx", true},
    {"CutACharacterEarlier",   std::string(62, 'a'),              std::string(63, 'a') + kE + ".amx", false},
    {"LongerThanAnyCut",        std::string(65, 'L'),              std::string(70, 'L'),               false},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Leftovers, LeftoverOf, testing::ValuesIn(kKeptCases),
                         [](const testing::TestParamInfo<KeptCase>& row) {
                             return row.param.name;
                         });

struct AttemptCase {
    const char* name;
    std::vector<amx::NameAttempt> outcomes;  // of the attempts, in order; then Taken
    amx::NameAttempt expected;
    int attempts;
};

void PrintTo(const AttemptCase& row, std::ostream* out) { *out << row.name; }

class Attempts : public testing::TestWithParam<AttemptCase> {};

// The callback plays the file system: it records each name it is offered and answers from the
// row's list. Done and Failed both stop the attempts at once, while Taken asks for another name,
// up to 100 in all.
TEST_P(Attempts, EndAtTheFirstNameNotTaken) {
    const AttemptCase& c = GetParam();
    std::vector<std::string> tried;
    std::string name;
    const amx::NameAttempt outcome =
        amx::TryTemporaryNames(std::string("in.amx"), name, [&](const std::string& fresh) {
            tried.push_back(fresh);
            // The name is already recorded here, so the first call reads outcome 0. Past the end
            // of the list the answer stays Taken, which is how an empty list stands for a folder
            // where nothing is free.
            return tried.size() <= c.outcomes.size() ? c.outcomes[tried.size() - 1]
                                                     : amx::NameAttempt::Taken;
        });
    EXPECT_EQ(outcome, c.expected);
    // This one must be an ASSERT: it ends the test on a mismatch, so back() below is not called on
    // an empty vector.
    ASSERT_EQ(tried.size(), static_cast<std::size_t>(c.attempts));
    // The caller's string holds the last name tried whatever the outcome, even when that attempt
    // failed or was taken.
    EXPECT_EQ(name, tried.back());
    for (const std::string& fresh : tried) {
        EXPECT_TRUE(HasTheForm(fresh, std::string("in.amx"))) << fresh;
    }
}

using amx::NameAttempt;

// Gives `taken` refusals and then `last`. With 99 the deciding answer comes at attempt 100, the
// last one allowed, so these rows would catch a limit that is one too low.
std::vector<NameAttempt> TakenThen(std::size_t taken, NameAttempt last) {
    std::vector<NameAttempt> outcomes(taken, NameAttempt::Taken);
    outcomes.push_back(last);
    return outcomes;
}

// clang-format off
const AttemptCase kAttemptCases[] = {
    {"FirstIsFree",         {NameAttempt::Done},                                        NameAttempt::Done,   1},
    {"ThirdIsFree",         {NameAttempt::Taken, NameAttempt::Taken, NameAttempt::Done}, NameAttempt::Done,   3},
    {"FailureEndsThem",     {NameAttempt::Taken, NameAttempt::Failed},                  NameAttempt::Failed, 2},
    {"HundredthIsFree",     TakenThen(99, NameAttempt::Done),                           NameAttempt::Done,   100},
    {"HundredthFails",      TakenThen(99, NameAttempt::Failed),                         NameAttempt::Failed, 100},
    {"EveryOneTaken",       {},                                                         NameAttempt::Taken,  100},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Names, Attempts, testing::ValuesIn(kAttemptCases),
                         [](const testing::TestParamInfo<AttemptCase>& row) {
                             return row.param.name;
                         });

}  // namespace
