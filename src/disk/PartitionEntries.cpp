// Reading a device's partition table: the checks on the device, sector 0, and the choice between the
// DOS table and the GUID partition table it protects; the sector buffer both use.
#include "disk/PartitionEntries.h"

#include "disk/PartitionSchemes.h"

namespace qrt {

namespace {

// Accepts only a power of two from 512 to 65536: 4096 passes because 4096 & 4095 is 0, while 520
// fails that test.
bool IsUsableSectorSize(uint32_t aSize) {
    return aSize >= 512 && aSize <= 65536 && (aSize & (aSize - 1)) == 0;
}

} // namespace

const char* PartitionSchemeName(TxPartitionScheme aScheme) {
    switch (aScheme) {
    case TxPartitionScheme::MBR:
        return "MBR";
    case TxPartitionScheme::EBR:
        return "EBR";
    case TxPartitionScheme::GPT:
        return "GPT";
    }
    return "?";
}

// Reads the table without reporting its kind, by passing a scheme the caller never sees.
bool ReadPartitionEntries(const TxSectorReader& aRead, uint32_t aSectorSize, uint64_t aDeviceSectors,
                          std::vector<TxPartitionEntry>& aEntries) {
    TxPartitionScheme scheme;
    return ReadPartitionEntries(aRead, aSectorSize, aDeviceSectors, aEntries, scheme);
}

bool ReadPartitionEntries(const TxSectorReader& aRead, uint32_t aSectorSize, uint64_t aDeviceSectors,
                          std::vector<TxPartitionEntry>& aEntries, TxPartitionScheme& aTableScheme) {
    aEntries.clear();
    // Reset first, so every false return leaves an empty list and the scheme MBR.
    aTableScheme = TxPartitionScheme::MBR;
    if (!aRead || !IsUsableSectorSize(aSectorSize)) return false;
    const TxPartitionDevice device{aRead, aSectorSize, aDeviceSectors};
    TxSectorBuffer sector0;
    if (!sector0.Read(device, 0, 1)) return false;

    switch (ReadMbrScheme(device, sector0, aEntries)) {
    case TxMbrVerdict::Table:
        return true;
    // The GUID table is read into an empty list; if neither of its copies is sound, control falls
    // through to the reset below and the call returns false.
    case TxMbrVerdict::Protective:
        aEntries.clear();
        aTableScheme = TxPartitionScheme::GPT;
        if (ReadGptScheme(device, aEntries)) return true;
        break;
    case TxMbrVerdict::NoTable:
        break;
    }
    aEntries.clear();
    aTableScheme = TxPartitionScheme::MBR;
    return false;
}

// --- TxSectorBuffer -------------------------------------------------------------------------------

bool TxSectorBuffer::Read(const TxPartitionDevice& aDevice, uint64_t aSector, uint32_t aCount) {
    // Cleared first so a failed read holds nothing. The size is aCount times the sector size: 2
    // sectors of 4096 bytes give 8192.
    fBytes.clear();
    if (aCount == 0 || !aDevice.Holds(aSector, aCount)) return false;
    fBytes.resize(size_t{aCount} * aDevice.SectorSize);
    if (aDevice.Read(aSector, aCount, fBytes.data())) return true;
    fBytes.clear();
    return false;
}

} // namespace qrt
