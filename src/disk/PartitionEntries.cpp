// Reading a device's partition table: the checks on the device, sector 0, and the choice between the
// DOS table and the GUID partition table it protects; the bounds-checked sector buffer both use.
#include "disk/PartitionEntries.h"

#include "core/Assert.h"
#include "disk/PartitionSchemes.h"

QRT_UNIT("Disk\\Partitions")

namespace qrt {

namespace {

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

bool ReadPartitionEntries(const TxSectorReader& aRead, uint32_t aSectorSize, uint64_t aDeviceSectors,
                          std::vector<TxPartitionEntry>& aEntries) {
    TxPartitionScheme scheme;
    return ReadPartitionEntries(aRead, aSectorSize, aDeviceSectors, aEntries, scheme);
}

bool ReadPartitionEntries(const TxSectorReader& aRead, uint32_t aSectorSize, uint64_t aDeviceSectors,
                          std::vector<TxPartitionEntry>& aEntries, TxPartitionScheme& aTableScheme) {
    aEntries.clear();
    aTableScheme = TxPartitionScheme::MBR;
    if (!aRead || !IsUsableSectorSize(aSectorSize)) return false;
    const TxPartitionDevice device{aRead, aSectorSize, aDeviceSectors};
    TxSectorBuffer sector0;
    if (!sector0.Read(device, 0, 1)) return false;

    switch (ReadMbrScheme(device, sector0, aEntries)) {
    case TxMbrVerdict::Table:
        return true;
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
    fBytes.clear();
    if (aCount == 0 || !aDevice.Holds(aSector, aCount)) return false;
    fBytes.resize(size_t{aCount} * aDevice.SectorSize);
    if (aDevice.Read(aSector, aCount, fBytes.data())) return true;
    fBytes.clear();
    return false;
}

std::span<const uint8_t> TxSectorBuffer::Bytes(size_t aAt, size_t aCount) const {
    QRT_ASSERT(aAt <= fBytes.size() && aCount <= fBytes.size() - aAt,
               "WTF? " + std::to_string(aCount) + " bytes at " + std::to_string(aAt) + " of " +
                   std::to_string(fBytes.size()));
    return std::span<const uint8_t>(fBytes).subspan(aAt, aCount);
}

uint8_t TxSectorBuffer::U8(size_t aAt) const {
    return Bytes(aAt, 1)[0];
}

uint16_t TxSectorBuffer::U16(size_t aAt) const {
    auto b = Bytes(aAt, 2);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

uint32_t TxSectorBuffer::U32(size_t aAt) const {
    auto b = Bytes(aAt, 4);
    return uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
}

uint64_t TxSectorBuffer::U64(size_t aAt) const {
    return uint64_t{U32(aAt)} | (uint64_t{U32(aAt + 4)} << 32);
}

} // namespace qrt
