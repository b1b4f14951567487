// The partition table of a whole device and the partition accessors made from its entries.
#pragma once

#include "core/TObject.h"
#include "disk/PartitionEntries.h"

#include <array>
#include <cstdint>
#include <vector>

namespace qrt {

class TxDiskAccessor;
class TObjectList;

// The partition table of a whole-device accessor (its owner) and the partition accessors derived
// from its entries: a DOS table with its logical partitions, or a GUID partition table (see
// ReadPartitionEntries). Each partition accessor is a TxDiskAccessor limited to the partition's
// sectors; it carries a copy of the device's parameters and opens the device on its own handle.
//
// fSector keeps the first 512 bytes of sector 0, which is always read whole, so a device with
// 4096-byte sectors has its record read like any other.
class TxPartitionTable : public TObject {
public:
    QRT_CLASSNAME(TxPartitionTable)

    static constexpr uint32_t RecordSize = 512;

    explicit TxPartitionTable(TxDiskAccessor* aDisk);
    // Clears the disk's reference to this table and frees every partition accessor.
    ~TxPartitionTable() override;
    TxPartitionTable(const TxPartitionTable&) = delete;
    TxPartitionTable& operator=(const TxPartitionTable&) = delete;

    // Whether the disk holds a partition table, with or without partitions; the code that chooses a
    // volume decides what a table without partitions means.
    static bool CanLoad(TxDiskAccessor* aDisk);
    // Position of a partition accessor in fPartitions; negative (kNotInList) when absent.
    virtual int32_t IndexOf(const TxDiskAccessor* aPartition) const;
    // Whether Load found a partition table.
    virtual bool IsValid() const;
    // Reads the table and derives one partition accessor per entry, in entry order, each of which then
    // tries to mount a file system. An accessor's PartitionNo is the entry's number - 1. Entries
    // numbered above 255 or reaching past sector 2^32-1 (which accessors cannot address) get none.
    // A short read or no table leaves the table without partitions.
    virtual void Load();

    // The partition accessor at aIndex (0..Count-1 of fPartitions), and the entry it was made from.
    TxDiskAccessor* GetPartition(int32_t aIndex) const;
    const TxPartitionEntry& GetEntry(int32_t aIndex) const;
    int32_t GetPartitionCount() const;
    // MBR (logical partitions included) or GPT; MBR when no table was found.
    TxPartitionScheme GetScheme() const { return fScheme; }

    TxDiskAccessor* fDisk;
    TObjectList* fPartitions; // owns the partition accessors
    std::array<uint8_t, RecordSize> fSector{};

private:
    std::vector<TxPartitionEntry> fEntries; // parallel to fPartitions
    TxPartitionScheme fScheme = TxPartitionScheme::MBR;
    bool fValid = false;
};

} // namespace qrt
