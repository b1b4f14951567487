/*
 * Checks single 32-byte FAT directory entries and probes raw bytes for directory content.
 * CheckFATDirEntry tests its rules in a fixed order and, through Fail, returns crFailed with the
 * code of the first rule broken. ProbeDirectoryBytes first looks for a "." / ".." start and
 * records their clusters. It then runs the strict entry check on entry 0, and with aDeep on every
 * entry up to the end marker.
 */
#include "fat/DirEntryCheck.h"

#include "fat/BootRecord.h"
#include "fat/diskFsFAT.h"

#include <algorithm>

namespace qrt {

namespace {

// Byte 1 must be a blank, so a ".." entry never matches here.
bool IsDotEntry(std::span<const uint8_t, 32> e) {
    return e[0] == '.' && e[1] == ' ';
}
bool IsDotDotEntry(std::span<const uint8_t, 32> e) {
    return e[0] == '.' && e[1] == '.' && e[2] == ' ';
}

TFATDirEntry Copy(std::span<const uint8_t, 32> e) {
    TFATDirEntry entry;
    std::copy(e.begin(), e.end(), entry.begin());
    return entry;
}

uint8_t Fail(int32_t& aProblem, int32_t aCode) {
    aProblem = aCode;
    return crFailed;
}

} // namespace

uint8_t CheckFATDirEntry(std::span<const uint8_t, 32> aEntry, int32_t& aProblem, bool aStrict, int aFatBits,
                         uint32_t aClusterCount) {
    // A copy is taken because the field helpers (EntryAttr, EntryWord, EntryFirstCluster) read a
    // TFATDirEntry.
    TFATDirEntry e = Copy(aEntry);
    uint8_t first = e[0];
    // An end marker passes without touching aProblem.
    if (first == 0x00) return crSound;
    uint8_t attr = EntryAttr(e);
    // A long name's parts are numbered from 1: all but its last part begin with a byte below 0x20.
    if (IsLongNameEntry(e) && !(attr & 0xC0)) {
        if (attr != kLongNameAttr) return Fail(aProblem, fpLongNameAttributes);
        if (e[12] != 0) return Fail(aProblem, fpLongNameType);
        aProblem = 0;
        return crSound;
    }
    if (first <= 0x20) return Fail(aProblem, fpEntryFirstByte);
    bool dots = IsDotEntry(aEntry) || IsDotDotEntry(aEntry);
    if (aStrict && first == '.' && !dots) return Fail(aProblem, fpEntryFirstByte);
    if (attr & 0xC0) return Fail(aProblem, fpEntryAttributes);
    // Bytes 20-21 hold the high cluster word, which only FAT32 may use.
    if (aFatBits != 32 && EntryWord(e, 20) != 0) return Fail(aProblem, fpEntryClusterHigh);
    uint32_t cluster = EntryFirstCluster(e);
    // An empty file has no cluster.
    const bool emptyFile = !(attr & 0x18) && EntryFileSize(e) == 0;
    // A volume label needs cluster 0. Other entries need a data cluster, or cluster 0 if they are
    // an empty file. A zero-size file with cluster 0 passes, but a directory with cluster 0 fails.
    bool clusterFits = attr == 0x08 ? cluster == 0
                                    : (cluster >= 2 && cluster < aClusterCount) || (cluster == 0 && emptyFile);
    if (!clusterFits) return Fail(aProblem, fpEntryFirstCluster);
    // "." and ".." are the names of the dot entries (the short-name rules have no place for them); a
    // volume label may hold blanks between its words.
    bool nameFits = dots ? std::all_of(e.begin() + 3, e.begin() + 11, [](uint8_t c) { return c == ' '; })
                    : attr == 0x08 ? std::all_of(e.begin(), e.begin() + 11,
                                                 [](uint8_t c) { return c == ' ' || IsShortNameChar(c); })
                                   : IsValidShortEntryName(e);
    if (!nameFits) return Fail(aProblem, fpEntryShortName);
    aProblem = 0;
    return crSound;
}

TxDirProbe ProbeDirectoryBytes(std::span<const uint8_t> aData, bool aDeep, int aFatBits,
                               uint32_t aClusterCount) {
    TxDirProbe probe;
    // Trailing bytes short of a whole entry are ignored.
    size_t count = aData.size() / 32;
    if (count == 0) return probe;
    auto entry = [&](size_t i) { return aData.subspan(i * 32).first<32>(); };
    if (IsDotEntry(entry(0))) {
        probe.DotStart = true;
        if (count > 1 && IsDotDotEntry(entry(1))) {
            probe.Result = crPartlySound;
            probe.Parent = EntryFirstCluster(Copy(entry(1)));
        } else {
            probe.Result = crFailed;
        }
        probe.Self = EntryFirstCluster(Copy(entry(0)));
        // A cluster that reads as 0xFFFFFFFF cannot be told from "none", so the probe stops with
        // the dot result already set.
        if (probe.Self == 0xFFFFFFFF || probe.Parent == 0xFFFFFFFF) return probe;
    }
    if (entry(0)[0] != 0x00) {
        // A failed entry 0 leaves Result at the dot result (3 or 1), with Problem set.
        if (CheckFATDirEntry(entry(0), probe.Problem, true, aFatBits, aClusterCount) < crPartlySound)
            return probe;
        ++probe.SoundEntries;
        for (size_t i = 1; aDeep && i < count && entry(i)[0] != 0x00; ++i) {
            if (CheckFATDirEntry(entry(i), probe.Problem, true, aFatBits, aClusterCount) < crPartlySound)
                return probe;
            ++probe.SoundEntries;
        }
    }
    // Reached only when every entry checked has passed.
    probe.Result = crSound;
    return probe;
}

} // namespace qrt
