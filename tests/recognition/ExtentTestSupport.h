// Shared by the structure walker tests: sample files made by real tools in a temporary folder, and the
// walk of a byte string as a candidate of a given type.
#pragma once

#include "TestUtil.h"
#include "recognition/FileExtent.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace qrt::test {

// Whether a program can be found on the PATH.
bool HasTool(const std::string& aProgram);

// Runs aCommand (a shell command line) in aDir and returns the bytes of the file aName it made there.
// When the command fails or leaves no file, records a test failure with the command's output and
// returns an empty string.
std::string MakeFile(const TempDir& aDir, const std::string& aCommand, const std::string& aName);

// Walks aBytes as a candidate of the type whose default extension is aExtension, the candidate
// reaching to the end of aBytes.
TxFileExtent MeasureBytes(std::string_view aExtension, const std::string& aBytes);

// "Complete at 1234", "Truncated at 99", ...: an extent as a test failure shows it.
std::string Describe(const TxFileExtent& aExtent);

// Expects aFile, alone and followed by random bytes and by zeros, to be Complete at its own size.
void ExpectEndsAtItsSize(std::string_view aExtension, const std::string& aFile);
// Expects aFile cut to its first aLength bytes to be Truncated there.
void ExpectTruncatedWhenCut(std::string_view aExtension, const std::string& aFile, size_t aLength);

// A suite of samples made once by the real tools: the derived suite's SetUpTestSuite fills sSamples,
// or notes in sMissing what is not installed, and then every test of it skips. TSample has a Name and
// a Bytes member.
template <class TSample> class SampleSuite : public ::testing::Test {
protected:
    static void TearDownTestSuite() { sSamples.clear(); }
    void SetUp() override {
        if (!sMissing.empty()) GTEST_SKIP() << sMissing;
    }
    // The bytes of the sample of that name.
    static std::string File(const std::string& aName) {
        for (const TSample& sample : sSamples)
            if (sample.Name == aName) return sample.Bytes;
        ADD_FAILURE() << "no sample " << aName;
        return {};
    }

    static inline std::vector<TSample> sSamples;
    static inline std::string sMissing;
};

} // namespace qrt::test

// Skips the test when a program it needs is not installed.
#define QRT_SKIP_WITHOUT_TOOL(program)                                                                       \
    do {                                                                                                     \
        if (!::qrt::test::HasTool(program)) GTEST_SKIP() << (program) << " is not installed";                \
    } while (0)
