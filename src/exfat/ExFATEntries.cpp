// exFAT directory entries: file entry sets and their checksum, timestamps, the up-case table and the
// name hash.

#include "exfat/ExFATEntries.h"

#include "disk/LittleEndian.h"

namespace qrt {

namespace {

// Secondary entries a File entry may have: a Stream Extension and 1 to 17 File Name entries (255
// characters, 15 to an entry), and any benign secondary entries after them.
constexpr uint32_t kMinSecondaryCount = 2;
constexpr uint32_t kMaxSecondaryCount = 18;
constexpr uint32_t kNameUnitsPerEntry = 15;

// 100-nanosecond ticks.
constexpr int64_t kTicksPerSecond = 10000000;
// A tick is 100 ns, so 100000 ticks make one 10 ms step: a 10 ms field of 37 adds 3700000 ticks.
constexpr int64_t kTicksPer10ms = 100000;

// A deleted entry keeps its type code with the InUse bit cleared, so a File entry at 0x85 matches
// as 0x05 only when aDeletedAllowed is set.
bool IsType(uint8_t aType, uint8_t aInUseType, bool aDeletedAllowed) {
    return aType == aInUseType || (aDeletedAllowed && aType == (aInUseType & ~etInUse));
}

} // namespace

// Rotates the 16-bit sum right by one bit and adds each byte. Offsets 2 and 3 are skipped only
// within the first entry, because i counts through the whole set and the stored checksum sits
// there. With aAsInUse, byte 0 of every 32-byte entry has its InUse bit set, which restores a
// deleted set's type bytes to the values they had when the checksum was written.
uint16_t ExFATSetChecksum(std::span<const uint8_t> aSet, bool aAsInUse) {
    uint16_t sum = 0;
    for (size_t i = 0; i < aSet.size(); ++i) {
        if (i == 2 || i == 3) continue;
        uint8_t byte = aSet[i];
        if (aAsInUse && i % kExFATEntryBytes == 0) byte |= etInUse;
        // A sum of 0x0001 with byte 0x10 gives 0x8000 + 0x0000 + 0x10 = 0x8010.
        sum = static_cast<uint16_t>(((sum & 1) ? 0x8000u : 0u) + (sum >> 1) + byte);
    }
    return sum;
}

TxExFATSetCheck DecodeExFATFileSet(std::span<const uint8_t> aEntries, size_t aIndex, TxExFATFileSet& aSet) {
    // Cleared first, so every early return leaves aSet empty and only a Sound result fills it.
    aSet = TxExFATFileSet{};
    const size_t count = aEntries.size() / kExFATEntryBytes;
    if (aIndex >= count) return TxExFATSetCheck::NotASet;
    const TxLEReader file(aEntries.subspan(aIndex * kExFATEntryBytes, kExFATEntryBytes));
    const uint8_t type = file.U8(0);
    if (!IsType(type, etFile, true)) return TxExFATSetCheck::NotASet;
    // Only the File type with InUse clear counts as deleted. A set in use then needs all of its
    // secondary entries in use.
    const bool deleted = type == (etFile & ~etInUse);
    const uint32_t secondaries = file.U8(1);
    // The set needs secondaries + 1 entries from aIndex on. With count 4 and aIndex 1, three
    // entries remain, so at most 2 secondaries fit. aIndex < count was checked above, so the
    // subtraction cannot wrap.
    if (secondaries < kMinSecondaryCount || secondaries > kMaxSecondaryCount || secondaries >= count - aIndex)
        return TxExFATSetCheck::NotASet;
    const std::span<const uint8_t> bytes =
        aEntries.subspan(aIndex * kExFATEntryBytes, (size_t{secondaries} + 1) * kExFATEntryBytes);
    auto entry = [&](uint32_t aNumber) {
        return TxLEReader(bytes.subspan(aNumber * kExFATEntryBytes, kExFATEntryBytes));
    };

    const TxLEReader stream = entry(1);
    if (!IsType(stream.U8(0), etStreamExtension, deleted)) return TxExFATSetCheck::NotASet;
    const uint32_t nameLength = stream.U8(3);
    // Rounded up to whole File Name entries: 15 units need 1 entry and 16 units need 2.
    const uint32_t nameEntries = (nameLength + kNameUnitsPerEntry - 1) / kNameUnitsPerEntry;
    // The Stream Extension and the name entries must all fit among the secondary entries that the
    // File entry declares.
    if (nameLength == 0 || nameEntries + 1 > secondaries) return TxExFATSetCheck::NotASet;
    for (uint32_t k = 2; k <= secondaries; ++k) {
        const uint8_t t = entry(k).U8(0);
        // The first nameEntries entries after the stream must be File Name entries. Any entries
        // after them need only the secondary bit, and they must be in use unless the set is
        // deleted.
        const bool fits = k < 2 + nameEntries ? IsType(t, etFileName, deleted)
                                              : (t & etSecondary) && ((t & etInUse) || deleted);
        if (!fits) return TxExFATSetCheck::NotASet;
    }

    const uint16_t stored = file.U16(2);
    // A set in use must match its bytes as they stand. A deleted set may also match with its InUse
    // bits restored, and either match passes.
    if (ExFATSetChecksum(bytes, false) != stored && !(deleted && ExFATSetChecksum(bytes, true) == stored))
        return TxExFATSetCheck::BadChecksum;

    TxExFATFileSet set;
    set.EntryCount = secondaries + 1;
    set.Deleted = deleted;
    set.Attributes = file.U16(4);
    set.CreateTimestamp = file.U32(8);
    set.LastModifiedTimestamp = file.U32(12);
    set.LastAccessedTimestamp = file.U32(16);
    set.Create10ms = file.U8(20);
    set.LastModified10ms = file.U8(21);
    set.CreateUtcOffset = file.U8(22);
    set.LastModifiedUtcOffset = file.U8(23);
    set.LastAccessedUtcOffset = file.U8(24);
    set.StreamFlags = stream.U8(1);
    set.NameHash = stream.U16(4);
    set.ValidDataLength = stream.U64(8);
    // Without the allocation flag the stored first cluster is ignored and 0 is kept.
    set.FirstCluster = (set.StreamFlags & sxAllocationPossible) ? stream.U32(20) : 0;
    set.DataLength = stream.U64(24);
    set.Name.reserve(nameLength);
    for (uint32_t i = 0; i < nameLength; ++i) {
        // Unit i lies in entry 2 + i / 15 at byte 2 + 2 * (i % 15). For example, unit 16 is in
        // entry 3 at byte 4, after that entry's type and flags bytes.
        const TxLEReader name = entry(2 + i / kNameUnitsPerEntry);
        set.Name.push_back(static_cast<char16_t>(name.U16(2 + 2 * (i % kNameUnitsPerEntry))));
    }
    aSet = std::move(set);
    return TxExFATSetCheck::Sound;
}

bool BeginsWithExFATFileSet(std::span<const uint8_t> aBytes) {
    TxExFATFileSet set;
    // The decoded set is thrown away; only whether the checksum holds matters here.
    return DecodeExFATFileSet(aBytes, 0, set) == TxExFATSetCheck::Sound;
}

TFileTime ExFATTimeToFileTime(uint32_t aTimestamp, uint8_t a10ms, uint8_t aUtcOffset) {
    // Bits 0-4 count seconds in two-second steps, so a field of 7 means 14 s.
    int seconds = static_cast<int>(aTimestamp & 0x1F) * 2;
    int hundredths = 0;
    // Values of 100 to 199 carry a whole second: 150 adds 1 s and 50 hundredths. Larger values are
    // ignored.
    if (a10ms <= 199) {
        seconds += a10ms / 100;
        hundredths = a10ms % 100;
    }
    const bool utc = (aUtcOffset & 0x80) != 0;
    // Year (from 1980) is in bits 25-31, month in 21-24, day in 16-20, hour in 11-15 and minute in
    // 5-10.
    const TFileTime base = CalendarToFileTime(
        1980 + static_cast<int>(aTimestamp >> 25), static_cast<int>((aTimestamp >> 21) & 0x0F),
        static_cast<int>((aTimestamp >> 16) & 0x1F), static_cast<int>((aTimestamp >> 11) & 0x1F),
        static_cast<int>((aTimestamp >> 5) & 0x3F), seconds, utc);
    // A zero base is passed on unchanged as the mark of an invalid date.
    if (base == 0) return 0;
    int64_t ticks = static_cast<int64_t>(base) + hundredths * kTicksPer10ms;
    if (utc) {
        // Local time is UTC plus the offset: signed quarter hours in 7 bits.
        int quarters = aUtcOffset & 0x7F;
        // Bit 6 is the sign of the 7-bit value: 0x7C becomes 124 - 128 = -4 quarters, so
        // subtracting -1 hour moves the local time one hour later to reach UTC.
        if (quarters & 0x40) quarters -= 0x80;
        ticks -= int64_t{quarters} * 15 * 60 * kTicksPerSecond;
    }
    // A result at or before the FILETIME origin is returned as 0, the same as an invalid date.
    return ticks > 0 ? static_cast<TFileTime>(ticks) : 0;
}

uint32_t ExFATTableChecksum(std::span<const uint8_t> aBytes) {
    uint32_t sum = 0;
    for (uint8_t byte : aBytes)
        sum = ((sum & 1) ? 0x80000000u : 0u) + (sum >> 1) + byte;
    return sum;
}

bool TxExFATUpCase::Load(std::span<const uint8_t> aTable, uint32_t aChecksum) {
    fMap.clear();
    // The checksum covers the compressed bytes as stored. On failure fMap stays empty, so Upper
    // returns every unit unchanged.
    if (aTable.size() < 2 || ExFATTableChecksum(aTable) != aChecksum) return false;
    std::vector<char16_t> map(0x10000);
    for (size_t i = 0; i < map.size(); ++i)
        map[i] = static_cast<char16_t>(i);
    const TxLEReader r(aTable);
    size_t unit = 0;
    // Stops at the end of the table or once all 65536 units are mapped, whichever comes first.
    for (size_t at = 0; at + 2 <= aTable.size() && unit < map.size(); at += 2) {
        const uint16_t value = r.U16(at);
        // A 0xFFFF in the last two bytes has no length after it and is stored as a mapping.
        if (value == 0xFFFF && at + 4 <= aTable.size()) {
            // A run of units that are their own upper case.
            at += 2;
            // The skipped units keep their identity mapping. A run that passes 0x10000 ends the
            // loop through its condition.
            unit += r.U16(at);
        } else {
            map[unit++] = static_cast<char16_t>(value);
        }
    }
    fMap = std::move(map);
    return true;
}

uint16_t ExFATNameHash(const std::u16string& aName, const TxExFATUpCase& aUpCase) {
    uint16_t hash = 0;
    for (char16_t unit : aName) {
        const uint16_t upper = aUpCase.Upper(unit);
        // Each up-cased unit adds its low byte and then its high byte, with the same 16-bit
        // rotate-and-add as the set checksum. Without a loaded table the units are hashed as they
        // are.
        for (uint8_t byte : {static_cast<uint8_t>(upper & 0xFF), static_cast<uint8_t>(upper >> 8)})
            hash = static_cast<uint16_t>(((hash & 1) ? 0x8000u : 0u) + (hash >> 1) + byte);
    }
    return hash;
}

} // namespace qrt
