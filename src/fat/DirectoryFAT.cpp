#include "fat/DirectoryFAT.h"

#include "core/Assert.h"
#include "disk/DiskStream.h"
#include "disk/FileSystem.h"
#include "platform/TextConv.h"

#include <cstring>

QRT_UNIT("Disk\\diskIoFAT")

namespace qrt {

namespace {

TxDirectoryAccessor* CreateFATDirectory(TxDiskAccessor* aDisk) {
    return new TDirectoryFATx(aDisk);
}

// The erased byte 0 of a deleted short entry, from the checksum its long-name entries hold. Byte 0
// can have been the long name's first letter in upper case, "_" for a character the code page lacks,
// any other short-name character (leading dots and spaces are dropped from a short name) or, for a
// long name that starts with a non-ASCII character, an OEM letter (0x80..0xFF). With the other ten
// bytes fixed the checksum is a bijection of byte 0, so at most one byte fits: it is found by running
// the checksum backwards and then tested against those choices. -1 when the long name does not fit
// the short entry.
int RestoredFirstByte(const TFATDirEntry& aEntry, const std::string& aLongName, uint8_t aChecksum) {
    uint8_t sum = aChecksum;
    for (size_t i = 10; i > 0; --i) {
        sum = static_cast<uint8_t>(sum - aEntry[i]);
        sum = static_cast<uint8_t>((sum << 1) | (sum >> 7));
    }
    if (sum == 0xE5) return -1;
    bool nonAsciiLead = !aLongName.empty() && static_cast<uint8_t>(aLongName[0]) >= 0x80;
    if (sum >= 0x80) return nonAsciiLead ? sum : -1;
    return IsShortNameChar(sum) ? sum : -1;
}

// ".", or "..", followed by blanks.
bool IsDotEntryName(const TFATDirEntry& e) {
    size_t dots = e[1] == '.' ? 2 : 1;
    if (e[0] != '.') return false;
    for (size_t i = dots; i < 11; ++i)
        if (e[i] != ' ') return false;
    return true;
}

} // namespace

const TxAccessorClass TDirectoryFATxClass{"TDirectoryFATx", CreateFATDirectory};

std::unique_ptr<TDirectoryFATx> TDirectoryFATx::CreateOnStream(std::unique_ptr<TxDiskStream> aStream) {
    QRT_ASSERT(aStream != nullptr, "WTF?");
    auto dir = std::make_unique<TDirectoryFATx>(aStream->fDisk);
    dir->OpenStream(std::move(aStream));
    return dir;
}

bool TDirectoryFATx::ReservedOperation() {
    QRT_FAIL("UNFINISHED!!");
}

void TDirectoryFATx::GetRawEntry(int32_t aIndex, TFATDirEntry& aEntry) {
    if (!fData) {
        EnsureLoaded();
        fLastRawIndex = static_cast<int32_t>(fStream->GetSize() / 32) - 1;
    }
    QRT_ASSERT(aIndex >= 0 && aIndex <= fLastRawIndex, "WTF?");
    std::memcpy(aEntry.data(), fData + size_t(aIndex) * 32, 32);
}

void TDirectoryFATx::LoadEntries(int32_t aIndex) {
    if (aIndex <= 0) {
        MaxEntryIndex = 0;
        fEntryCount = 0;
    } else {
        QRT_ASSERT(aIndex == MaxEntryIndex + 1, "WTF?");
        MaxEntryIndex = aIndex;
    }
    QRT_ASSERT(fStream != nullptr, "WTF?");
    fLastRawIndex = static_cast<int32_t>(fStream->GetSize() / 32) - 1;
    if (fLastRawIndex < 0) {
        MaxEntryIndex = -1;
        return;
    }
    TFATDirEntry entry;
    while (true) {
        GetRawEntry(MaxEntryIndex, entry);
        if (entry[0] == 0) {
            --MaxEntryIndex;
            return;
        }
        if (IsLongNameEntry(entry) && (entry[0] & 0x40)) {
            // Over the run of long-name entries to the entry after it, which the loop then takes as
            // any other (an end marker right after a run ends the directory there).
            while (true) {
                if (MaxEntryIndex >= fLastRawIndex) return;
                GetRawEntry(MaxEntryIndex, entry);
                ++MaxEntryIndex;
                if ((entry[0] & 0x3F) == 1) break;
                GetRawEntry(MaxEntryIndex, entry);
                if (!IsLongNameEntry(entry) || entry[12] != 0) break;
            }
            continue;
        }
        ++fEntryCount;
        if (MaxEntryIndex >= fLastRawIndex) return;
        ++MaxEntryIndex;
    }
}

int32_t TDirectoryFATx::ReadEntry(int32_t aRawIndex, TxSearchRec& aRec) {
    aRec.Name.clear();
    if (MaxEntryIndex < 0) {
        LoadEntries(0);
        if (MaxEntryIndex < 0) return -1;
    }
    if (aRawIndex < 0 || aRawIndex > MaxEntryIndex)
        QRT_FAIL("WTF? aRawIndex=" + std::to_string(aRawIndex) + ", MaxEntryIndex=" +
                 std::to_string(MaxEntryIndex) + " @ " + std::to_string(GetFirstCluster()));
    int32_t next = aRawIndex + 1 > MaxEntryIndex ? -1 : aRawIndex + 1;
    QRT_ASSERT(aRec.FindHandle != nullptr, "WTF?");
    TxSearchState& state = *aRec.FindHandle;
    state.Deleted = false;

    TFATDirEntry entry;
    GetRawEntry(aRawIndex, entry);
    std::string longName;
    if (IsLongNameEntry(entry)) {
        std::u16string units;
        int32_t expected = -1;
        while (true) {
            // A run cut by the end of the directory yields nothing.
            if (next <= 0 || next > MaxEntryIndex) return -1;
            units = LongNamePart(entry) + units;
            expected = entry[13];
            bool lastPart = (entry[0] & 0x3F) == 1;
            GetRawEntry(next++, entry);
            if (lastPart) break;
            if (!IsLongNameEntry(entry)) {
                // An incomplete run belongs to a live entry only by accident.
                if (entry[0] != 0xE5) expected = -1;
                break;
            }
        }
        if (next > MaxEntryIndex) next = -1;
        longName = Utf16ToUtf8(units);
        if (entry[0] == 0xE5) {
            state.Deleted = true;
            int first = RestoredFirstByte(entry, longName, static_cast<uint8_t>(expected));
            if (first >= 0)
                entry[0] = static_cast<uint8_t>(first);
            else
                longName.clear();
        } else if (ShortNameChecksum(entry) != expected) {
            longName.clear();
        }
    }

    // The entry as its name shows: a deleted entry whose long name could not restore its first byte
    // starts with "@"; 0x05 stands for a name that really starts with 0xE5.
    TFATDirEntry shown = entry;
    switch (entry[0]) {
    case 0x00:
        QRT_ASSERT(aRec.Name.empty(), "WTF?");
        return -1;
    case 0x05:
        shown[0] = 0xE5;
        break;
    case 0xE5:
        state.Deleted = true;
        shown[0] = '@';
        break;
    default:
        break;
    }
    // A slot whose name is no short name (free space, damaged data) has no usable entry; "." and ".."
    // are the names of the dot entries.
    if (!IsDotEntryName(shown) && (shown[0] == ' ' || !IsValidShortEntryName(shown))) {
        state.Deleted = false;
        return next;
    }
    std::string shortName = ShortNameToString(shown);
    if (longName.empty()) {
        QRT_ASSERT(!shortName.empty(), "WTF?");
        FillRecord(entry, shortName, std::string(), aRec);
    } else {
        // The alternate name is the 8.3 name as stored, without the case flags.
        shown[12] = 0;
        FillRecord(entry, longName, ShortNameToString(shown), aRec);
    }
    return next > MaxEntryIndex ? -1 : next;
}

void TDirectoryFATx::FillRecord(const TFATDirEntry& aEntry, const std::string& aName,
                                const std::string& aAlternate, TxSearchRec& aRec) {
    TxFindData& data = aRec.FindData;
    data.cFileName = aName;
    data.cAlternateFileName = aAlternate;
    data.dwFileAttributes = EntryAttr(aEntry);
    data.ftCreationTime = DosDateTimeToFileTime(EntryWord(aEntry, 16), EntryWord(aEntry, 14));
    data.ftLastAccessTime = DosDateTimeToFileTime(EntryWord(aEntry, 18), 0);
    data.ftLastWriteTime = DosDateTimeToFileTime(EntryWord(aEntry, 24), EntryWord(aEntry, 22));
    data.nFileSizeHigh = 0;
    data.nFileSizeLow = EntryFileSize(aEntry);
    data.dwReserved0 = 0;
    data.dwReserved1 = 0;
    aRec.FindHandle->FirstCluster = EntryFirstCluster(aEntry);
    aRec.Time = static_cast<int32_t>(FileTimeToDosDateTime(data.ftLastWriteTime));
    aRec.Attr = EntryAttr(aEntry);
    aRec.Size = EntryFileSize(aEntry);
    aRec.ExcludeAttr = 0;
    aRec.Name = aName;
}

bool TDirectoryFATx::IsValidEntryName(const std::string& aName) {
    return IsValidLongName(aName);
}

bool TDirectoryFATx::IsValidAlternateName(const std::string& aName) {
    return IsValidShortName(aName);
}

} // namespace qrt
