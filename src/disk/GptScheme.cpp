// The GUID partition table: its primary header at sector 1, the backup header (normally in the last
// sector of the disk), and the entry array each of them describes, all checked by their CRC-32.
#include "disk/Crc32.h"
#include "disk/PartitionSchemes.h"

#include <algorithm>

namespace qrt {

namespace {

// Fields of a header.
enum : size_t {
    ghSignature = 0, // "EFI PART"
    ghHeaderSize = 12,
    ghHeaderCrc = 16,
    ghMyLba = 24,
    ghAlternateLba = 32,
    ghFirstUsableLba = 40,
    ghLastUsableLba = 48,
    ghEntryArrayLba = 72,
    ghEntryCount = 80,
    ghEntrySize = 84,
    ghEntryArrayCrc = 88,
};
constexpr uint32_t kMinHeaderSize = 92;
constexpr char kSignature[8] = {'E', 'F', 'I', ' ', 'P', 'A', 'R', 'T'};

// Fields of an entry.
enum : size_t {
    geTypeGuid = 0,
    geFirstLba = 32,
    geLastLba = 40,
};
constexpr uint32_t kMinEntrySize = 128;
// Disks carry 128 entries of 128 bytes (16 KiB); an array beyond this is damage.
constexpr uint64_t kMaxArrayBytes = 4u << 20;

constexpr uint64_t kPrimaryHeaderLba = 1;

struct TxGptHeader {
    uint64_t MyLba = 0;
    uint64_t AlternateLba = 0;
    uint64_t ArrayLba = 0;
    uint32_t EntryCount = 0;
    uint32_t EntrySize = 0;
    uint32_t ArrayCrc = 0;

    uint64_t ArrayBytes() const { return uint64_t{EntryCount} * EntrySize; }
};

// Reads the header in sector aLba and checks it: signature, size, CRC-32 (over its size, with the
// CRC field taken as zero), its own position, the usable range, the entry size and the place of
// the entry array, which must lie inside the device without covering sector 0 or the header.
bool ReadHeader(const TxPartitionDevice& aDevice, uint64_t aLba, TxGptHeader& aHeader) {
    TxSectorBuffer sector;
    if (!sector.Read(aDevice, aLba, 1)) return false;
    auto signature = sector.Bytes(ghSignature, sizeof kSignature);
    if (!std::equal(signature.begin(), signature.end(), reinterpret_cast<const uint8_t*>(kSignature)))
        return false;
    const uint32_t headerSize = sector.U32(ghHeaderSize);
    if (headerSize < kMinHeaderSize || headerSize > sector.Size()) return false;
    const uint8_t zeros[4] = {};
    uint32_t crc = Crc32(sector.Bytes(0, ghHeaderCrc));
    crc = Crc32(zeros, crc);
    crc = Crc32(sector.Bytes(ghHeaderCrc + 4, headerSize - ghHeaderCrc - 4), crc);
    if (crc != sector.U32(ghHeaderCrc)) return false;

    TxGptHeader h;
    h.MyLba = sector.U64(ghMyLba);
    h.AlternateLba = sector.U64(ghAlternateLba);
    h.ArrayLba = sector.U64(ghEntryArrayLba);
    h.EntryCount = sector.U32(ghEntryCount);
    h.EntrySize = sector.U32(ghEntrySize);
    h.ArrayCrc = sector.U32(ghEntryArrayCrc);
    if (h.MyLba != aLba) return false;
    if (sector.U64(ghFirstUsableLba) > sector.U64(ghLastUsableLba)) return false;
    if (h.EntrySize < kMinEntrySize || h.EntrySize % 8 != 0 || h.ArrayBytes() > kMaxArrayBytes) return false;
    const uint64_t arraySectors = (h.ArrayBytes() + aDevice.SectorSize - 1) / aDevice.SectorSize;
    if (arraySectors != 0) {
        if (h.ArrayLba == 0 || !aDevice.Holds(h.ArrayLba, arraySectors)) return false;
        if (h.ArrayLba <= aLba && aLba < h.ArrayLba + arraySectors) return false;
    }
    aHeader = h;
    return true;
}

// Reads the entry array of a sound header and checks its CRC-32; the used entries (a type GUID
// that is not all zeros, a first sector inside the device and not above the last) go to aEntries.
bool ReadEntryArray(const TxPartitionDevice& aDevice, const TxGptHeader& aHeader,
                    std::vector<TxPartitionEntry>& aEntries) {
    aEntries.clear();
    const uint64_t bytes = aHeader.ArrayBytes();
    if (bytes == 0) return aHeader.ArrayCrc == Crc32({});
    const uint64_t sectors = (bytes + aDevice.SectorSize - 1) / aDevice.SectorSize;
    TxSectorBuffer array;
    if (!array.Read(aDevice, aHeader.ArrayLba, static_cast<uint32_t>(sectors))) return false;
    if (Crc32(array.Bytes(0, static_cast<size_t>(bytes))) != aHeader.ArrayCrc) return false;

    for (uint32_t i = 0; i < aHeader.EntryCount; ++i) {
        const size_t at = size_t{i} * aHeader.EntrySize;
        auto type = array.Bytes(at + geTypeGuid, 16);
        if (std::all_of(type.begin(), type.end(), [](uint8_t b) { return b == 0; })) continue;
        const uint64_t first = array.U64(at + geFirstLba);
        const uint64_t last = array.U64(at + geLastLba);
        if (first == 0 || first > last || first >= aDevice.Sectors) continue;
        TxPartitionEntry entry;
        entry.Number = static_cast<int32_t>(i + 1);
        entry.Scheme = TxPartitionScheme::GPT;
        entry.FirstSector = first;
        entry.SectorCount = last - first + 1;
        aEntries.push_back(entry);
    }
    return true;
}

bool ReadCopy(const TxPartitionDevice& aDevice, uint64_t aHeaderLba,
              std::vector<TxPartitionEntry>& aEntries) {
    TxGptHeader header;
    return ReadHeader(aDevice, aHeaderLba, header) && ReadEntryArray(aDevice, header, aEntries);
}

} // namespace

bool ReadGptScheme(const TxPartitionDevice& aDevice, std::vector<TxPartitionEntry>& aEntries) {
    aEntries.clear();
    TxGptHeader primary;
    const bool primarySound = ReadHeader(aDevice, kPrimaryHeaderLba, primary);
    if (primarySound && ReadEntryArray(aDevice, primary, aEntries)) return true;

    // The backup: where a sound primary header says it is, else in the last sector of the device.
    uint64_t candidates[2] = {0, 0};
    size_t count = 0;
    if (primarySound && primary.AlternateLba > kPrimaryHeaderLba && primary.AlternateLba < aDevice.Sectors)
        candidates[count++] = primary.AlternateLba;
    if (aDevice.Sectors > kPrimaryHeaderLba + 1 && (count == 0 || candidates[0] != aDevice.Sectors - 1))
        candidates[count++] = aDevice.Sectors - 1;
    for (size_t i = 0; i < count; ++i)
        if (ReadCopy(aDevice, candidates[i], aEntries)) return true;
    aEntries.clear();
    return false;
}

} // namespace qrt
