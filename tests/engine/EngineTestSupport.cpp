/*
 * Test helpers for whole recovery runs and for checking what they leave behind. EngineRun opens an
 * image, mounts either the image itself or its first partition, and points the engine at that
 * volume and at a view that records what it is shown. Its constructor installs global exception
 * and message-box handlers that write into the run, and its destructor removes them. The free
 * functions read the output folder and its logs, and compare bytes by size and first differing
 * offset rather than by content.
 */
#include "EngineTestSupport.h"

#include "TestUtil.h"

#include "core/Application.h"
#include "core/Hooks.h"
#include "disk/DiskAccessor.h"
#include "disk/FileSystemRegistry.h"
#include "disk/PartitionTable.h"
#include "fat/FATRegistration.h"
#include "recognition/HeaderMatching.h"

#include <sys/stat.h>

namespace qrt::test {

EngineRun::EngineRun(const std::string& aImage) {
    RegisterFATFileSystems();
    // The shipped signature database lies beside the test executable, as beside the programs.
    static bool loaded = false;
    if (!loaded) {
        FileRecognizers().LoadFromIni(TApplication::ExeFolder() + "FileIds.ini");
        loaded = true;
    }
    fDisk = std::make_unique<TxDiskAccessor>();
    fDisk->fParams.DevicePath = aImage;
    fDisk->Open(true);
    // A file system found on the image as a whole is mounted directly; otherwise the partition
    // table is read and only partition 0 is tried.
    if (FindFileSystemClass(fDisk.get())) {
        fDisk->MountFileSystem();
        fVolume = fDisk.get();
    } else {
        fDisk->LoadPartitionTable();
        if (fDisk->fPartitionTable && fDisk->fPartitionTable->GetPartitionCount() > 0)
            fVolume = fDisk->fPartitionTable->GetPartition(0);
    }
    // A volume without a mounted file system is dropped, so Volume() answers nullptr and Recover
    // passes nullptr to the engine.
    if (fVolume && !fVolume->fFileSystem) fVolume = nullptr;
    Engine.SetDisk(fVolume);
    Engine.SetView(&fView);
    // Both lambdas capture this, which is why the destructor must reset the handlers before the
    // vectors go away.
    SetExceptionHandler([this](const std::exception& e) { Problems.push_back(DescribeException(e)); });
    SetMessageBoxHandler([this](const std::string& aText, const std::string&, uint32_t aFlags) {
        Boxes.push_back(aText);
        // Each box gets the default answer for its flags, so the run goes on without waiting for
        // input.
        return DefaultMessageBoxResult(aFlags);
    });
}

EngineRun::~EngineRun() {
    SetExceptionHandler(nullptr);
    SetMessageBoxHandler(nullptr);
}

void EngineRun::Recover(const std::string& aOutput) {
    Engine.SetOutputFolder(aOutput);
    Engine.RecoverFileSystem(fVolume ? fVolume->fFileSystem : nullptr);
}

std::string WithoutRunRecords(const std::string& aFullLog) {
    std::string result;
    size_t start = 0;
    while (start < aFullLog.size()) {
        size_t end = aFullLog.find("\r\n\r\n", start);
        // A record keeps its blank-line separator, and the text after the last separator forms one
        // final record. For example, "A\r\n\r\nRecovery run of x\r\n\r\nB" gives "A\r\n\r\nB".
        end = end == std::string::npos ? aFullLog.size() : end + 4;
        std::string record = aFullLog.substr(start, end - start);
        if (record.rfind("Recovery run of ", 0) != 0 && record.rfind("End of the run: ", 0) != 0)
            result += record;
        start = end;
    }
    return result;
}

::testing::AssertionResult SameBytes(const std::string& aActual, const std::string& aExpected) {
    if (aActual == aExpected) return ::testing::AssertionSuccess();
    size_t at = 0;
    // at ends as the length of the common prefix: "abc" against "abd" gives 2, and "ab" against
    // "abc" gives 2.
    while (at < aActual.size() && at < aExpected.size() && aActual[at] == aExpected[at])
        ++at;
    return ::testing::AssertionFailure() << aActual.size() << " bytes where " << aExpected.size()
                                         << " were expected, first difference at byte " << at;
}

::testing::AssertionResult SameTree(const std::map<std::string, std::string>& aActual,
                                    const std::map<std::string, std::string>& aExpected) {
    ::testing::AssertionResult result = ::testing::AssertionSuccess();
    bool ok = true;
    std::string report;
    for (const auto& [path, bytes] : aExpected) {
        auto it = aActual.find(path);
        if (it == aActual.end()) {
            ok = false;
            report += "\n  missing: " + path;
        } else if (auto same = SameBytes(it->second, bytes); !same) {
            ok = false;
            report += "\n  differs: " + path + ": " + same.message();
        }
    }
    // The second pass catches files that were produced but not expected.
    for (const auto& [path, bytes] : aActual)
        if (!aExpected.count(path)) {
            ok = false;
            report += "\n  unexpected: " + path + " (" + std::to_string(bytes.size()) + " bytes)";
        }
    if (ok) return result;
    return ::testing::AssertionFailure() << report;
}

bool SplitLostDirectoryPath(const std::string& aPath, std::string& aLostDir, std::string& aRest) {
    const std::string prefix = "~LostFiles/~#";
    if (aPath.rfind(prefix, 0) != 0) return false;
    size_t end = prefix.size();
    while (end < aPath.size() && aPath[end] >= '0' && aPath[end] <= '9')
        ++end;
    // At least one digit and then a '/' are required, so "~LostFiles/~#/x" and "~LostFiles/~#3"
    // are rejected.
    if (end == prefix.size() || end >= aPath.size() || aPath[end] != '/') return false;
    // The start of prefix.size() - 2 keeps the "~#". For "~LostFiles/~#12/a.txt", end is 15,
    // aLostDir is "~#12" and aRest is "a.txt".
    aLostDir = aPath.substr(prefix.size() - 2, end - prefix.size() + 2);
    aRest = aPath.substr(end + 1);
    return true;
}

int64_t FileSize(const std::string& aFileName) {
    struct stat st;
    return ::stat(aFileName.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

std::map<std::string, std::string> ReadTree(const std::string& aFolder) {
    std::map<std::string, std::string> tree;
    for (const std::string& path : ListFilesRecursive(aFolder)) {
        // The two logs are left out, so the tree holds only the recovered files.
        if (path == "SavedFilesLog.txt" || path == "SavedFilesLog-Full.txt") continue;
        tree[path] = ReadFileBytes(aFolder + "/" + path);
    }
    return tree;
}

std::vector<std::string> LogLines(const std::string& aFileName) {
    std::string text = ReadFileBytes(aFileName);
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) break;
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    // A last line with no CR LF fails the test and is not returned.
    EXPECT_EQ(start, text.size()) << "text after the last line break in " << aFileName;
    return lines;
}

std::string JpegStart(size_t aSize, uint32_t aSeed) {
    // aSize includes the four signature bytes, so the result is exactly aSize bytes long.
    return "\xFF\xD8\xFF\xE0" + PatternBytes(aSize - 4, aSeed);
}

} // namespace qrt::test
