#pragma once

// TDirectoryExFAT: the directory reader of exFAT volumes, file entry sets into search records.

#include "disk/DirectoryAccessor.h"

#include <cstdint>

namespace qrt {

class TFileSystemExFAT;
struct TxAccessorClass;

// Reads an exFAT folder: every file entry set (File, Stream Extension and File Name entries) becomes
// one search record, a deleted set (InUse bits clear) a deleted one with its name. A set whose
// checksum does not match its bytes is reported once and skipped; its entries are not trusted. The
// root folder's own entries (the bitmap, the up-case table, the label) and stray secondary entries
// are passed over.
//
// The record: Name in UTF-8, Attr the set's attributes, Size its DataLength for a file (64 bits:
// files above 4 GiB keep their size) and 0 for a folder (whose length the file system keeps),
// the three times with their 10 ms parts and UTC offsets in FindData (Time the last write as a DOS
// date and time), the first cluster and the deleted flag in the search state. Each set is noted with
// the file system (TFileSystemExFAT::NoteExtent) before its record is returned.
class TDirectoryExFAT : public TxDirectoryAccessor {
public:
    QRT_CLASSNAME(TDirectoryExFAT)

    explicit TDirectoryExFAT(TxDiskAccessor* aDisk);

    void LoadEntries(int32_t aIndex) override;
    int32_t ReadEntry(int32_t aRawIndex, TxSearchRec& aRec) override;

protected:
    TxDirectoryAccessor* NewSibling(TxDiskAccessor* aDisk) const override {
        return new TDirectoryExFAT(aDisk);
    }
    int64_t EntryBytes() const override { return 32; }

private:
    TFileSystemExFAT* FileSystem() const;
    // The raw index after aIndex; -1 past the last entry.
    int32_t After(int32_t aIndex, uint32_t aCount) const;
    void ReportDamagedSet(int32_t aIndex);
};

// The directory accessor class of exFAT volumes (GetAccessorClass(1)).
extern const TxAccessorClass TDirectoryExFATClass;

} // namespace qrt
