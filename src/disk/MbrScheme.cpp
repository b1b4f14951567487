// The DOS partition table: the four primary slots of sector 0 and the chain of extended boot records
// behind each extended partition.
#include "disk/PartitionSchemes.h"

#include <set>

namespace qrt {

namespace {

// A table is the 64 bytes before the signature, four slots of 16 bytes each: boot indicator, start
// CHS, type, end CHS, first sector (32 bits), sector count (32 bits).
constexpr size_t kTableOffset = 446;
constexpr size_t kSlotSize = 16;
constexpr uint32_t kSlots = 4;
constexpr size_t kSignatureOffset = 510;
constexpr uint8_t kProtectiveType = 0xEE;

// A chain longer than this is damage (Linux stops well before too).
constexpr size_t kMaxLogicals = 128;
// Extended boot records read in all, with or without a logical partition in them.
constexpr uint32_t kMaxChainLinks = 2 * kMaxLogicals;

struct TxSlot {
    uint8_t BootIndicator = 0;
    uint8_t Type = 0;
    uint32_t FirstSector = 0;
    uint32_t SectorCount = 0;

    bool Used() const { return Type != 0 && SectorCount != 0; }
    uint64_t End() const { return uint64_t{FirstSector} + SectorCount; } // exclusive
};

TxSlot SlotOf(const TxSectorBuffer& aSector, uint32_t aSlot) {
    const size_t at = kTableOffset + aSlot * kSlotSize;
    TxSlot slot;
    slot.BootIndicator = aSector.U8(at);
    slot.Type = aSector.U8(at + 4);
    slot.FirstSector = aSector.U32(at + 8);
    slot.SectorCount = aSector.U32(at + 12);
    return slot;
}

bool HasSignature(const TxSectorBuffer& aSector) {
    return aSector.U8(kSignatureOffset) == 0x55 && aSector.U8(kSignatureOffset + 1) == 0xAA;
}

bool IsExtendedType(uint8_t aType) {
    return aType == 0x05 || aType == 0x0F || aType == 0x85;
}

// The BIOS parameter block of a FAT boot record: a jump, a power-of-two sector size from 512 to 4096,
// a power-of-two cluster size, reserved sectors, at least one FAT and a known media byte.
bool HasFatParameterBlock(const TxSectorBuffer& aSector) {
    uint8_t jump = aSector.U8(0);
    uint16_t bytesPerSector = aSector.U16(11);
    uint8_t sectorsPerCluster = aSector.U8(13);
    uint8_t media = aSector.U8(21);
    return (jump == 0xEB || jump == 0xE9) && bytesPerSector >= 512 && bytesPerSector <= 4096 &&
           (bytesPerSector & (bytesPerSector - 1)) == 0 && sectorsPerCluster != 0 &&
           (sectorsPerCluster & (sectorsPerCluster - 1)) == 0 && aSector.U16(14) != 0 &&
           aSector.U8(16) != 0 && (media == 0xF0 || media >= 0xF8);
}

// Follows the chain of extended boot records of the extended partition in aExtended. Each record
// holds the logical partitions it describes (their start relative to the record) and a link to the
// next record (relative to the start of the extended partition). A record outside the extended
// partition or the device, one read before, one that cannot be read or has no signature ends the
// chain; what was found before it stays. A logical partition that does not lie inside the extended
// partition, or starts past the device, is left out. aLogicals and aLinks count the logical
// partitions found and the records read over all extended partitions.
void FollowChain(const TxPartitionDevice& aDevice, const TxSlot& aExtended,
                 std::vector<TxPartitionEntry>& aEntries, size_t& aLogicals, uint32_t& aLinks) {
    const uint64_t extendedStart = aExtended.FirstSector;
    const uint64_t extendedEnd = aExtended.End();
    std::set<uint64_t> visited;
    uint64_t record = extendedStart;
    for (;;) {
        if (record < extendedStart || record >= extendedEnd) return;
        if (!visited.insert(record).second || aLinks >= kMaxChainLinks) return;
        ++aLinks;
        TxSectorBuffer sector;
        if (!sector.Read(aDevice, record, 1) || !HasSignature(sector)) return;

        bool hasNext = false;
        uint64_t next = 0;
        for (uint32_t s = 0; s < kSlots; ++s) {
            const TxSlot slot = SlotOf(sector, s);
            if (!slot.Used()) continue;
            if (IsExtendedType(slot.Type)) {
                // The first link counts; Linux ignores any further ones too.
                if (!hasNext) {
                    hasNext = true;
                    next = extendedStart + slot.FirstSector;
                }
                continue;
            }
            if (aLogicals >= kMaxLogicals) return;
            const uint64_t first = record + slot.FirstSector;
            const uint64_t end = first + slot.SectorCount;
            if (slot.FirstSector == 0 || end > extendedEnd || first >= aDevice.Sectors) continue;
            TxPartitionEntry entry;
            entry.Number = static_cast<int32_t>(5 + aLogicals);
            entry.Scheme = TxPartitionScheme::EBR;
            entry.FirstSector = first;
            entry.SectorCount = slot.SectorCount;
            entry.Type = slot.Type;
            aEntries.push_back(entry);
            ++aLogicals;
        }
        if (!hasNext) return;
        record = next;
    }
}

} // namespace

TxMbrVerdict ReadMbrScheme(const TxPartitionDevice& aDevice, const TxSectorBuffer& aSector0,
                           std::vector<TxPartitionEntry>& aEntries) {
    aEntries.clear();
    if (aSector0.Size() < kSignatureOffset + 2 || !HasSignature(aSector0)) return TxMbrVerdict::NoTable;

    TxSlot slots[kSlots];
    bool anyUsed = false;
    bool protective = false;
    for (uint32_t s = 0; s < kSlots; ++s) {
        slots[s] = SlotOf(aSector0, s);
        // Every slot, used or not: boot code in a FAT boot record is what fails here.
        if (slots[s].BootIndicator != 0x00 && slots[s].BootIndicator != 0x80) return TxMbrVerdict::NoTable;
        if (!slots[s].Used()) continue;
        anyUsed = true;
        if (slots[s].Type == kProtectiveType) protective = true;
    }
    if (protective) return TxMbrVerdict::Protective;
    // mkfs.fat leaves the table area of its boot record zero: that is a volume, not an empty table.
    if (!anyUsed && HasFatParameterBlock(aSector0)) return TxMbrVerdict::NoTable;

    for (uint32_t s = 0; s < kSlots; ++s) {
        if (!slots[s].Used()) continue;
        // A partition over sector 0 would hold the table itself.
        if (slots[s].FirstSector == 0) return TxMbrVerdict::NoTable;
        for (uint32_t t = s + 1; t < kSlots; ++t)
            if (slots[t].Used() && slots[s].FirstSector < slots[t].End() &&
                slots[t].FirstSector < slots[s].End())
                return TxMbrVerdict::NoTable;
    }

    for (uint32_t s = 0; s < kSlots; ++s) {
        const TxSlot& slot = slots[s];
        if (!slot.Used() || IsExtendedType(slot.Type) || slot.FirstSector >= aDevice.Sectors) continue;
        TxPartitionEntry entry;
        entry.Number = static_cast<int32_t>(s + 1);
        entry.Scheme = TxPartitionScheme::MBR;
        entry.FirstSector = slot.FirstSector;
        entry.SectorCount = slot.SectorCount;
        entry.Type = slot.Type;
        aEntries.push_back(entry);
    }
    // Linux numbers the logical partitions after the four slots, extended partitions in slot order.
    size_t logicals = 0;
    uint32_t links = 0;
    for (uint32_t s = 0; s < kSlots; ++s)
        if (slots[s].Used() && IsExtendedType(slots[s].Type))
            FollowChain(aDevice, slots[s], aEntries, logicals, links);
    return TxMbrVerdict::Table;
}

} // namespace qrt
