// The exFAT directory reader: file entry sets into search records.

#include "exfat/DirectoryExFAT.h"

#include "core/Assert.h"
#include "core/Hooks.h"
#include "disk/DiskAccessor.h"
#include "disk/DiskStream.h"
#include "exfat/ExFATEntries.h"
#include "exfat/FileSystemExFAT.h"
#include "platform/TextConv.h"

#include <limits>

QRT_UNIT("Disk\\diskIoExFAT")

namespace qrt {

namespace {

TxDirectoryAccessor* CreateExFATDirectory(TxDiskAccessor* aDisk) {
    return new TDirectoryExFAT(aDisk);
}

// A name as a path component: characters exFAT forbids in names (controls, the path delimiters)
// cannot come from a sound entry, but a damaged one is read as it stands, with "_" for those.
std::string NameOf(const std::u16string& aName) {
    std::u16string name = aName;
    for (char16_t& unit : name)
        if (unit < 0x20 || unit == u'/' || unit == u'\\') unit = u'_';
    return Utf16ToUtf8(name);
}

std::string FolderText(const std::string& aPath) {
    return aPath.empty() ? std::string("\\") : aPath;
}

} // namespace

const TxAccessorClass TDirectoryExFATClass{"TDirectoryExFAT", CreateExFATDirectory};

TDirectoryExFAT::TDirectoryExFAT(TxDiskAccessor* aDisk) : TxDirectoryAccessor(aDisk) {
    QRT_ASSERT(dynamic_cast<TFileSystemExFAT*>(aDisk->fFileSystem) != nullptr, "WTF?");
}

TFileSystemExFAT* TDirectoryExFAT::FileSystem() const {
    auto* fs = dynamic_cast<TFileSystemExFAT*>(fDisk ? fDisk->fFileSystem : nullptr);
    QRT_ASSERT(fs != nullptr, "WTF?");
    return fs;
}

int32_t TDirectoryExFAT::After(int32_t aIndex, uint32_t aCount) const {
    const int64_t next = int64_t{aIndex} + aCount;
    return next <= fLastRawIndex ? static_cast<int32_t>(next) : -1;
}

void TDirectoryExFAT::LoadEntries(int32_t) {
    if (!fData) EnsureLoaded();
    fLastRawIndex = static_cast<int32_t>(fStream->GetSize() / 32) - 1;
    MaxEntryIndex = -1;
    fEntryCount = 0;
    const std::span<const uint8_t> entries(fData, size_t(fLastRawIndex + 1) * 32);
    for (int32_t i = 0; i >= 0 && i <= fLastRawIndex;) {
        if (fData[size_t(i) * 32] == etEndOfDirectory) break;
        MaxEntryIndex = i;
        TxExFATFileSet set;
        if (DecodeExFATFileSet(entries, static_cast<size_t>(i), set) == TxExFATSetCheck::Sound) {
            ++fEntryCount;
            MaxEntryIndex = i + static_cast<int32_t>(set.EntryCount) - 1;
            i = After(i, set.EntryCount);
        } else {
            i = After(i, 1);
        }
    }
}

void TDirectoryExFAT::ReportDamagedSet(int32_t aIndex) {
    if (!FileSystem()->FirstReportOf(GetFirstCluster(), aIndex)) return;
    HandleException(EioException("The folder " + FolderText(GetPath()) + " holds a damaged entry (entry " +
                                 std::to_string(aIndex) +
                                 ": its checksum does not match its contents); the file or folder it "
                                 "describes was skipped"));
}

int32_t TDirectoryExFAT::ReadEntry(int32_t aRawIndex, TxSearchRec& aRec) {
    aRec.Name.clear();
    aRec.Attr = 0;
    aRec.Size = 0;
    aRec.ValidSize = -1;
    aRec.Time = 0;
    aRec.FindData = TxFindData{};
    if (aRec.FindHandle) {
        aRec.FindHandle->FirstCluster = 0;
        aRec.FindHandle->Deleted = false;
    }
    if (!fData) {
        EnsureLoaded();
        fLastRawIndex = static_cast<int32_t>(fStream->GetSize() / 32) - 1;
    }
    if (aRawIndex < 0 || aRawIndex > fLastRawIndex) return -1;
    const uint8_t type = fData[size_t(aRawIndex) * 32];
    if (type == etEndOfDirectory) return -1;
    // Only a File entry, in use or deleted, begins a set; every other entry is passed over.
    if ((type | etInUse) != etFile) return After(aRawIndex, 1);
    const std::span<const uint8_t> entries(fData, size_t(fLastRawIndex + 1) * 32);
    TxExFATFileSet set;
    switch (DecodeExFATFileSet(entries, static_cast<size_t>(aRawIndex), set)) {
    case TxExFATSetCheck::NotASet:
        return After(aRawIndex, 1);
    case TxExFATSetCheck::BadChecksum:
        // Its secondary entries, no longer behind a File entry, are passed over one by one.
        ReportDamagedSet(aRawIndex);
        return After(aRawIndex, 1);
    case TxExFATSetCheck::Sound:
        break;
    }

    TFileSystemExFAT* fs = FileSystem();
    aRec.Name = NameOf(set.Name);
    // The name hash is the writer's own account of the name, over the card's up-case table: a set
    // whose checksum holds but whose hash does not was written wrongly, not damaged since. It is
    // read as it stands, and told.
    if (fs->UpCase().Loaded() && ExFATNameHash(set.Name, fs->UpCase()) != set.NameHash &&
        fs->FirstReportOf(GetFirstCluster(), aRawIndex))
        HandleException(EioException("The folder " + FolderText(GetPath()) + " holds an entry whose name \"" +
                                     aRec.Name +
                                     "\" does not match the name hash it keeps; it was read as "
                                     "it stands"));
    aRec.Attr = set.Attributes & (faReadOnly | faHidden | faSysFile | faDirectory | faArchive);
    if (!set.IsDirectory())
        aRec.Size = set.DataLength > uint64_t(std::numeric_limits<int64_t>::max())
                        ? std::numeric_limits<int64_t>::max()
                        : static_cast<int64_t>(set.DataLength);
    // A file written only in part (a clip whose recording was cut off) holds its valid data length;
    // what lies past it on the card was never written.
    if (!set.IsDirectory() && set.ValidDataLength < set.DataLength)
        aRec.ValidSize = static_cast<int64_t>(set.ValidDataLength);
    TxFindData& data = aRec.FindData;
    data.dwFileAttributes = static_cast<uint32_t>(aRec.Attr);
    data.ftCreationTime = ExFATTimeToFileTime(set.CreateTimestamp, set.Create10ms, set.CreateUtcOffset);
    data.ftLastWriteTime =
        ExFATTimeToFileTime(set.LastModifiedTimestamp, set.LastModified10ms, set.LastModifiedUtcOffset);
    data.ftLastAccessTime = ExFATTimeToFileTime(set.LastAccessedTimestamp, 0, set.LastAccessedUtcOffset);
    data.nFileSizeHigh = static_cast<uint32_t>(set.DataLength >> 32);
    data.nFileSizeLow = static_cast<uint32_t>(set.DataLength);
    data.cFileName = aRec.Name;
    aRec.Time = static_cast<int32_t>(FileTimeToDosDateTime(data.ftLastWriteTime));
    if (aRec.FindHandle) {
        aRec.FindHandle->FirstCluster = set.FirstCluster;
        aRec.FindHandle->Deleted = set.Deleted;
    }
    if (fs->IsValidCluster(set.FirstCluster))
        fs->NoteExtent(set.FirstCluster, {set.DataLength, set.Contiguous(), set.IsDirectory()});
    return After(aRawIndex, set.EntryCount);
}

} // namespace qrt
