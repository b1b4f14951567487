// Loading a device's partition table into partition accessors; the accessor's partition-table and
// mount operations.
#include "disk/PartitionTable.h"

#include "core/Assert.h"
#include "disk/DiskAccessor.h"
#include "disk/DiskRepo.h"
#include "disk/FileSystem.h"
#include "disk/FileSystemRegistry.h"
#include "support/ListUtils.h"

#include <memory>
#include <vector>

QRT_UNIT("Disk\\DiskIO")

namespace qrt {

namespace {

// Reads the record: sector 0 is read whole (so the device's sector size never gets in the way) and
// its first 512 bytes are kept. False when the disk has no known sector size or the read falls short.
bool ReadRecord(TxDiskAccessor* aDisk, std::array<uint8_t, TxPartitionTable::RecordSize>& aRecord) {
    uint32_t bytesPerSector = aDisk->fParams.BytesPerSector;
    if (bytesPerSector == 0) return false;
    uint32_t sectors = (TxPartitionTable::RecordSize + bytesPerSector - 1) / bytesPerSector;
    std::vector<uint8_t> buffer(size_t{sectors} * bytesPerSector);
    uint32_t got = aDisk->Read(SectorAddress(0), buffer.data(), static_cast<uint32_t>(buffer.size()));
    if (got != buffer.size()) return false;
    std::copy_n(buffer.begin(), aRecord.size(), aRecord.begin());
    return true;
}

// The partition table of the disk, read through the disk's own sector addresses (32 bits, counted
// from the accessor's first sector). A sector the device cannot give, or cannot seek to, is a read
// that fails.
bool ReadEntries(TxDiskAccessor* aDisk, std::vector<TxPartitionEntry>& aEntries, TxPartitionScheme& aScheme) {
    aEntries.clear();
    const uint32_t bytesPerSector = aDisk->fParams.BytesPerSector;
    if (bytesPerSector == 0) return false;
    const uint64_t deviceSectors = aDisk->GetSizeInBytes() / bytesPerSector;
    TxSectorReader read = [aDisk, bytesPerSector](uint64_t aSector, uint32_t aCount, uint8_t* aBuffer) {
        const uint64_t bytes = uint64_t{aCount} * bytesPerSector;
        if (aSector > UINT32_MAX || aCount > uint64_t{UINT32_MAX} + 1 - aSector || bytes > UINT32_MAX)
            return false;
        try {
            // SeekAddress takes the 32-bit sector number back from its int32_t form.
            TxDiskAddress address = SectorAddress(static_cast<int32_t>(static_cast<uint32_t>(aSector)));
            return aDisk->Read(address, aBuffer, static_cast<uint32_t>(bytes)) == bytes;
        } catch (const EOSError&) {
            return false;
        }
    };
    return ReadPartitionEntries(read, bytesPerSector, deviceSectors, aEntries, aScheme);
}

} // namespace

TxPartitionTable::TxPartitionTable(TxDiskAccessor* aDisk) : fDisk(aDisk), fPartitions(new TObjectList) {
    fPartitions->OwnsItems = true;
    fPartitions->Owner = this;
}

TxPartitionTable::~TxPartitionTable() {
    if (fDisk && fDisk->fPartitionTable == this) fDisk->fPartitionTable = nullptr;
    // The repository must not keep pointing at partitions that are about to go.
    if (TxDiskRepo* repo = ExistingDiskRepo()) repo->ForgetPartitionsOf(this);
    delete fPartitions;
}

bool TxPartitionTable::CanLoad(TxDiskAccessor* aDisk) {
    std::vector<TxPartitionEntry> entries;
    TxPartitionScheme scheme;
    return ReadEntries(aDisk, entries, scheme);
}

int32_t TxPartitionTable::IndexOf(const TxDiskAccessor* aPartition) const {
    return fPartitions->IndexOf(aPartition);
}

bool TxPartitionTable::IsValid() const {
    QRT_ASSERT(fDisk != nullptr, "WTF?");
    return fValid;
}

void TxPartitionTable::Load() {
    QRT_ASSERT(fDisk != nullptr, "WTF?");
    if (!ReadRecord(fDisk, fSector)) return;
    std::vector<TxPartitionEntry> entries;
    fValid = ReadEntries(fDisk, entries, fScheme);
    if (!fValid) return;
    for (const TxPartitionEntry& entry : entries) {
        // PartitionNo 255 stands for the whole device.
        if (entry.Number < 1 || entry.Number > 255) continue;
        // Sector numbers are 32-bit: an extent that would run past the last one cannot be addressed
        // without wrapping round to the start of the device.
        if (entry.SectorCount == 0 || entry.FirstSector > UINT32_MAX ||
            entry.SectorCount - 1 > UINT32_MAX - entry.FirstSector)
            continue;

        auto partition = std::make_unique<TxDiskAccessor>();
        partition->fParent = fDisk;
        partition->fParams = fDisk->fParams;
        partition->fParams.PartitionNo = static_cast<uint8_t>(entry.Number - 1);
        partition->fParams.FirstSector = static_cast<uint32_t>(entry.FirstSector);
        partition->fParams.LastSector = static_cast<uint32_t>(entry.FirstSector + entry.SectorCount - 1);
        TxDiskAccessor* p = partition.get();
        fPartitions->Add(partition.release());
        fEntries.push_back(entry);
        if (TxDiskRepo* repo = ExistingDiskRepo()) repo->AddPartition(p);
        p->MountFileSystem();
    }
}

TxDiskAccessor* TxPartitionTable::GetPartition(int32_t aIndex) const {
    return static_cast<TxDiskAccessor*>(fPartitions->Get(aIndex));
}

const TxPartitionEntry& TxPartitionTable::GetEntry(int32_t aIndex) const {
    QRT_ASSERT(aIndex >= 0 && static_cast<size_t>(aIndex) < fEntries.size(),
               "WTF? aIndex: " + std::to_string(aIndex));
    return fEntries[static_cast<size_t>(aIndex)];
}

int32_t TxPartitionTable::GetPartitionCount() const {
    return fPartitions->Count;
}

// --- The two operations of the accessor that concern partitions and file systems -----------------

void TxDiskAccessor::LoadPartitionTable() {
    QRT_ASSERT(fPartitionTable == nullptr, "WTF?");
    if (fFileSystem != nullptr) return;
    // Loading reads the table once; a disk without one keeps no table (the table's destructor
    // clears fPartitionTable again).
    fPartitionTable = new TxPartitionTable(this);
    fPartitionTable->Load();
    if (!fPartitionTable->IsValid()) delete fPartitionTable;
}

void TxDiskAccessor::MountFileSystem() {
    if (fFileSystem != nullptr) return;
    QRT_ASSERT(fPartitionTable == nullptr, "WTF?");
    const TxFileSystemClass* fsClass = FindFileSystemClass(this);
    if (fsClass == nullptr) return;
    fFileSystem = fsClass->Create(this);
    fFileSystem->Mount();
}

} // namespace qrt
