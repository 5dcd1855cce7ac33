// SPDX-License-Identifier: MIT
// The check of a header against its file: whole files convert exactly and
// back, damaged ones and ones the other layout cannot hold are refused with
// their reason and left as they were, and one the layout rule alone would
// misread is read in the layout whose fields fit it.
#include <gtest/gtest.h>

#include <random>

#include "amxengine.h"
#include "headercases.h"
#include "testsupport.h"
#include "tracecapture.h"

namespace {

using amxtest::Bytes;
using amxtest::HeaderCase;
using amxtest::ReadBytes;
using amxtest::Script;
using amxtest::TempDir;
using amxtest::WriteBytes;
using Names = std::vector<std::string>;

bool Damaged(int problem) {
    return problem == AMX_PROBLEM_WRONG_SIZE || problem == AMX_PROBLEM_POSITION_OUTSIDE;
}

// The first interface's code for a refusal, and its trace.
int CodeOf(int problem) {
    return Damaged(problem) ? AMX_CONVERT_TOO_SHORT : AMX_CONVERT_CANNOT_WRITE;
}

const char* TraceOf(int problem) {
    switch (problem) {
        case AMX_PROBLEM_WRONG_SIZE:
            return "The amx file is damaged: its header gives another size.";
        case AMX_PROBLEM_POSITION_OUTSIDE:
            return "The amx file is damaged: a position in its header lies outside it.";
        case AMX_PROBLEM_DOES_NOT_FIT:
            return "A value of the header does not fit the other layout.";
        default:
            return "The converted file would be read in another layout.";
    }
}

AmxConversion Request(const std::string& in, const std::string& out = std::string()) {
    AmxConversion request;
    request.inPath = in.c_str();
    request.outPath = out.empty() ? nullptr : out.c_str();
    return request;
}

class HeaderCheck : public testing::TestWithParam<HeaderCase> {
protected:
    void SetUp() override { WriteBytes(in_, GetParam().file); }

    TempDir dir_;
    std::string in_ = dir_.File("in.amx");
    std::string out_ = dir_.File("out.amx");
};

TEST_P(HeaderCheck, DescribedAndDetectedAsItsFieldsFitTheFile) {
    const HeaderCase& c = GetParam();
    AmxFileInfo info;
    AmxFailure failure;
    EXPECT_EQ(AmxDescribeFile(in_.c_str(), &info, &failure), c.problem == AMX_PROBLEM_NONE);
    EXPECT_EQ(info.layout, c.layout);
    EXPECT_EQ(info.probedLayout, c.probed);
    EXPECT_EQ(info.size, static_cast<long long>(c.file.size()));
    EXPECT_EQ(failure.problem, c.problem);
    EXPECT_EQ(c.problem == AMX_PROBLEM_NONE ? std::string() : AmxFailureText(failure), c.reason);

    // Detection gives the layout the file is read in, a damaged one
    // included, as it does for a file too short.
    const int detected = c.layout == AMX_LAYOUT_WINDOWS ? AMX_DETECT_WINDOWS : AMX_DETECT_LINUX;
    amxtest::TraceCapture trace;
    EXPECT_EQ(DetectAmxFormat(in_.c_str()), detected);
    EXPECT_EQ(info.detected, detected);
    EXPECT_EQ(trace.texts(), Names{});
    // A header alone is read against the length its size field says, which
    // is the file's own wherever the size is right.
    if (c.problem != AMX_PROBLEM_WRONG_SIZE) {
        Bytes header(c.file.begin(), c.file.begin() + AMX_MAX_HEADER_LENGTH);
        EXPECT_EQ(ValidateAmxHeader(header.data()), detected);
    }
    EXPECT_EQ(ReadBytes(in_), c.file);
}

TEST_P(HeaderCheck, ConvertsExactlyAndBackOrIsRefusedAndLeftAsItWas) {
    const HeaderCase& c = GetParam();
    AmxConversionResult result;
    AmxFailure failure;
    if (c.problem == AMX_PROBLEM_NONE) {
        ASSERT_EQ(AmxConvert(Request(in_, out_), &result, &failure), AMX_CONVERT_OK);
        EXPECT_EQ(result.sourceLayout, c.layout);
        EXPECT_EQ(ReadBytes(out_), c.converted);
        const std::string back = dir_.File("back.amx");
        ASSERT_EQ(AmxConvert(Request(out_, back), nullptr, nullptr), AMX_CONVERT_OK);
        EXPECT_EQ(ReadBytes(back), c.file);
        // In place, there and back.
        ASSERT_EQ(AmxConvert(Request(in_), nullptr, nullptr), AMX_CONVERT_OK);
        EXPECT_EQ(ReadBytes(in_), c.converted);
        ASSERT_EQ(AmxConvert(Request(in_), nullptr, nullptr), AMX_CONVERT_OK);
        EXPECT_EQ(ReadBytes(in_), c.file);
        return;
    }
    // Into the other layout: in place, to an output, and as a dry run.
    for (const bool dryRun : {false, true}) {
        for (const std::string& out : {std::string(), out_}) {
            AmxConversion request = Request(in_, out);
            request.dryRun = dryRun;
            EXPECT_EQ(AmxConvert(request, &result, &failure), CodeOf(c.problem));
            EXPECT_EQ(result.action, AMX_ACTION_NONE);
            EXPECT_EQ(failure.step, AMX_STEP_CHECK_INPUT);
            EXPECT_EQ(failure.problem, c.problem);
            EXPECT_EQ(AmxFailureText(failure), c.reason);
            EXPECT_EQ(ReadBytes(in_), c.file);
            EXPECT_EQ(dir_.Names(), Names{"in.amx"});
        }
    }
    // Into its own layout: a damaged file is not even copied, a whole one
    // the other layout cannot hold is left alone as any file already there.
    for (const std::string& out : {std::string(), out_}) {
        AmxConversion request = Request(in_, out);
        request.targetLayout = c.layout;
        const int code = AmxConvert(request, &result, &failure);
        if (Damaged(c.problem)) {
            EXPECT_EQ(code, AMX_CONVERT_TOO_SHORT);
            EXPECT_EQ(failure.problem, c.problem);
            EXPECT_EQ(dir_.Names(), Names{"in.amx"});
        } else {
            EXPECT_EQ(code, AMX_CONVERT_OK);
            EXPECT_EQ(result.action, out.empty() ? AMX_ACTION_SKIPPED : AMX_ACTION_COPIED);
        }
        EXPECT_EQ(ReadBytes(in_), c.file);
    }
}

// The first interface, given what detection said: the same refusal, told by
// one of its codes and a trace.
TEST_P(HeaderCheck, FirstInterfaceRefusesWithItsCodesAndATrace) {
    const HeaderCase& c = GetParam();
    const int layout = DetectAmxFormat(in_.c_str());
    const int size = amxtest::SizeOf(c.file);
    for (const char* out : {out_.c_str(), static_cast<const char*>(nullptr)}) {
        if (c.problem == AMX_PROBLEM_NONE) {
            ASSERT_EQ(ConvertAmxFile(in_.c_str(), out_.c_str(), layout, size), AMX_CONVERT_OK);
            EXPECT_EQ(ReadBytes(out_), c.converted);
            return;
        }
        amxtest::TraceCapture trace;
        EXPECT_EQ(ConvertAmxFile(in_.c_str(), out, layout, size), CodeOf(c.problem));
        EXPECT_EQ(trace.texts(), Names{TraceOf(c.problem)});
        EXPECT_EQ(ReadBytes(in_), c.file);
        EXPECT_EQ(dir_.Names(), Names{"in.amx"});
    }
}

INSTANTIATE_TEST_SUITE_P(Files, HeaderCheck, testing::ValuesIn(amxtest::HeaderCases()),
                         [](const testing::TestParamInfo<HeaderCase>& row) {
                             return row.param.name;
                         });

// ---------------------------------------------------------------------------
// Random scripts, always the same ones: whole ones convert and convert back
// to the same bytes, and a damaged copy of one is refused.

class RandomScripts {
public:
    // A whole script of either layout and version, whose every field is
    // drawn: positions anywhere from the end of its header to the end of
    // the file (below 32 KiB, where the value at 32 never misreads one),
    // heap and stack anywhere, counts and the trailer anywhere in 16 bits,
    // the edges often.
    Script Next() {
        Script script;
        script.layout = Pick(0, 1) == 0 ? AMX_LAYOUT_WINDOWS : AMX_LAYOUT_LINUX;
        script.version = static_cast<int>(Pick(4, 5));
        const std::int64_t header = amxtest::HeaderLengthOf(script);
        script.size = header + Pick(0, 3000);
        script.flags = static_cast<int>(Pick(0, 0xFFFF));
        script.defsize = static_cast<int>(Pick(0, 0xFFFF));
        script.cod = Pick(header, script.size);
        script.dat = Pick(header, script.size);
        script.hea = Pick(INT32_MIN, INT32_MAX);
        script.stp = Pick(INT32_MIN, INT32_MAX);
        script.cip = Pick(INT32_MIN, INT32_MAX);
        for (int i = 0; i < 5; ++i) {
            script.counts[i] = Sixteen();
            script.offsets[i] = Pick(header, script.size);
        }
        script.trailer = Sixteen();
        return script;
    }
    Bytes Body(const Script& script) {
        Bytes body(static_cast<std::size_t>(script.size - amxtest::HeaderLengthOf(script)));
        for (unsigned char& byte : body) {
            byte = static_cast<unsigned char>(Pick(0, 255));
        }
        return body;
    }
    std::int64_t Pick(std::int64_t low, std::int64_t high) {
        return std::uniform_int_distribution<std::int64_t>(low, high)(random_);
    }

private:
    std::int64_t Sixteen() {
        const std::int64_t edges[] = {-32768, -1, 0, 32767};
        return Pick(0, 3) == 0 ? edges[Pick(0, 3)] : Pick(-32768, 32767);
    }
    std::mt19937_64 random_{0x5EED0F5C817};
};

int OtherLayout(int layout) {
    return layout == AMX_LAYOUT_WINDOWS ? AMX_LAYOUT_LINUX : AMX_LAYOUT_WINDOWS;
}

TEST(HeaderCheckProperty, RandomWholeScriptsConvertAndBackToTheSameBytes) {
    RandomScripts scripts;
    TempDir dir;
    const std::string in = dir.File("in.amx");
    const std::string out = dir.File("out.amx");
    const std::string back = dir.File("back.amx");
    for (int round = 0; round < 150; ++round) {
        const Script script = scripts.Next();
        const Bytes body = scripts.Body(script);
        const Bytes file = amxtest::Concat(amxtest::HeaderOf(script), body);
        const Bytes converted = amxtest::Concat(
            amxtest::HeaderOf(amxtest::InLayout(script, OtherLayout(script.layout))), body);
        WriteBytes(in, file);
        AmxFailure failure;
        ASSERT_EQ(AmxConvert(Request(in, out), nullptr, &failure), AMX_CONVERT_OK)
            << "round " << round << ": " << AmxFailureText(failure);
        ASSERT_EQ(ReadBytes(out), converted) << "round " << round;
        ASSERT_EQ(AmxConvert(Request(out, back), nullptr, &failure), AMX_CONVERT_OK)
            << "round " << round << ": " << AmxFailureText(failure);
        ASSERT_EQ(ReadBytes(back), file) << "round " << round;
    }
}

// A whole script cut, grown, or with a held position moved outside it.
TEST(HeaderCheckProperty, RandomDamagedScriptsAreRefusedAndLeftAsTheyWere) {
    RandomScripts scripts;
    TempDir dir;
    const std::string in = dir.File("in.amx");
    for (int round = 0; round < 300; ++round) {
        Script script = scripts.Next();
        const std::int64_t header = amxtest::HeaderLengthOf(script);
        Bytes body = scripts.Body(script);
        int problem = AMX_PROBLEM_WRONG_SIZE;
        switch (scripts.Pick(0, 3)) {
            case 0:  // cut, but not below its header
                body.resize(static_cast<std::size_t>(
                    scripts.Pick(0, 1 + 2 * static_cast<std::int64_t>(body.size()) / 3)));
                if (body.size() == static_cast<std::size_t>(script.size - header)) {
                    body.push_back(0);
                }
                break;
            case 1:  // grown
                body.resize(body.size() + static_cast<std::size_t>(scripts.Pick(1, 100)), '\r');
                break;
            case 2:  // a table outside: before the header's end or past the size
                script.offsets[scripts.Pick(0, script.version == 4 ? 3 : 4)] =
                    scripts.Pick(0, 1) == 0 ? scripts.Pick(INT32_MIN, header - 1)
                                            : scripts.Pick(script.size + 1, INT32_MAX);
                problem = AMX_PROBLEM_POSITION_OUTSIDE;
                break;
            default:  // cod or dat outside
                (scripts.Pick(0, 1) == 0 ? script.cod : script.dat) =
                    scripts.Pick(0, 1) == 0 ? scripts.Pick(INT32_MIN, header - 1)
                                            : scripts.Pick(script.size + 1, INT32_MAX);
                problem = AMX_PROBLEM_POSITION_OUTSIDE;
                break;
        }
        const Bytes file = amxtest::Concat(amxtest::HeaderOf(script), body);
        WriteBytes(in, file);
        AmxFileInfo info;
        AmxFailure failure;
        EXPECT_FALSE(AmxDescribeFile(in.c_str(), &info, &failure)) << "round " << round;
        EXPECT_EQ(failure.problem, problem) << "round " << round;
        EXPECT_EQ(AmxConvert(Request(in), nullptr, &failure), AMX_CONVERT_TOO_SHORT)
            << "round " << round;
        EXPECT_EQ(failure.problem, problem) << "round " << round;
        ASSERT_EQ(ReadBytes(in), file) << "round " << round;
        ASSERT_EQ(dir.Names(), Names{"in.amx"}) << "round " << round;
    }
}

}  // namespace
