// The structure walker tests' helpers: sample files made by real tools, and walks of byte strings.

#include "ExtentTestSupport.h"

#include <utility>

namespace qrt::test {

// The program name goes through ShellQuote and all output is discarded, so only the exit status of
// "command -v" decides the answer.
bool HasTool(const std::string& aProgram) {
    return RunCommand("command -v " + ShellQuote(aProgram) + " >/dev/null") == 0;
}

std::string MakeFile(const TempDir& aDir, const std::string& aCommand, const std::string& aName) {
    std::string output;
    // The cd and the command are joined by &&, so a failed cd skips the command and its nonzero
    // status reaches rc.
    const int rc = RunCommand("cd " + ShellQuote(aDir.Path()) + " && " + aCommand, &output);
    // A zero status alone is not enough, because a tool can exit 0 without writing aName.
    if (rc != 0 || !PathExists(aDir.File(aName))) {
        ADD_FAILURE() << "command failed (" << rc << "): " << aCommand << "\n" << output;
        return {};
    }
    std::string bytes = ReadFileBytes(aDir.File(aName));
    // An empty file is reported as a failure but still returned, so the calling test goes on with
    // an empty string.
    if (bytes.empty()) ADD_FAILURE() << "command made an empty " << aName << ": " << aCommand;
    return bytes;
}

TxFileExtent MeasureBytes(std::string_view aExtension, const std::string& aBytes) {
    // The source is built from the data and size of aBytes, so the candidate ends exactly at the
    // last byte of aBytes.
    TxMemoryExtentSource source(aBytes.data(), aBytes.size());
    return MeasureExtent(aExtension, source);
}

std::string Describe(const TxFileExtent& aExtent) {
    // Indexed by the enum's underlying value, so this order must follow the order of TxExtentEnd's
    // values; an extent with End Truncated and Length 99 gives "Truncated at 99".
    static const char* const kEnds[] = {"NotThisFormat", "Complete", "Truncated", "Broken"};
    return std::string(kEnds[static_cast<int>(aExtent.End)]) + " at " + std::to_string(aExtent.Length);
}

void ExpectEndsAtItsSize(std::string_view aExtension, const std::string& aFile) {
    // Trailing noise and trailing zero padding must both leave the extent at aFile.size(), not at
    // the end of the longer string.
    const std::pair<const char*, std::string> cases[] = {
        {"alone", ""},
        {"then random bytes", PatternBytes(70000, 11)},
        {"then zeros", std::string(70000, '\0')},
    };
    for (const auto& [name, after] : cases) {
        const TxFileExtent extent = MeasureBytes(aExtension, aFile + after);
        EXPECT_EQ(extent.End, TxExtentEnd::Complete) << name << ": " << Describe(extent);
        EXPECT_EQ(extent.Length, aFile.size()) << name << ": " << Describe(extent);
    }
}

void ExpectTruncatedWhenCut(std::string_view aExtension, const std::string& aFile, size_t aLength) {
    // substr keeps at most aLength bytes, so a length past the end keeps the whole file and still
    // expects it to be Truncated at aLength.
    const TxFileExtent extent = MeasureBytes(aExtension, aFile.substr(0, aLength));
    EXPECT_EQ(extent.End, TxExtentEnd::Truncated) << "cut at " << aLength << ": " << Describe(extent);
    EXPECT_EQ(extent.Length, aLength) << "cut at " << aLength << ": " << Describe(extent);
}

} // namespace qrt::test
