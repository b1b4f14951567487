#pragma once

// The 32-byte directory entries of exFAT: the entry types, the file entry sets (a File entry, its
// Stream Extension and File Name entries) decoded from directory bytes with their checksum, the
// timestamps, the up-case table and the name hash.

#include "platform/TextConv.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qrt {

inline constexpr size_t kExFATEntryBytes = 32;

// Entry types (the type byte: bit 7 InUse, bit 6 secondary, bit 5 benign, bits 0-4 the code). A
// deleted entry keeps its type with the InUse bit clear.
enum : uint8_t {
    etEndOfDirectory = 0x00,
    etInUse = 0x80,
    etSecondary = 0x40,
    etAllocationBitmap = 0x81,
    etUpCaseTable = 0x82,
    etVolumeLabel = 0x83,
    etFile = 0x85,
    etVolumeGuid = 0xA0,
    etStreamExtension = 0xC0,
    etFileName = 0xC1,
};

// Attribute bits of a File entry.
enum : uint16_t {
    eaReadOnly = 0x01,
    eaHidden = 0x02,
    eaSystem = 0x04,
    eaDirectory = 0x10,
    eaArchive = 0x20,
};

// GeneralSecondaryFlags of the Stream Extension.
enum : uint8_t { sxAllocationPossible = 0x01, sxNoFatChain = 0x02 };

// One file entry set as its entries give it.
struct TxExFATFileSet {
    uint32_t EntryCount = 0; // the File entry and its secondary entries
    bool Deleted = false;    // the File entry's InUse bit is clear
    uint16_t Attributes = 0;
    uint32_t CreateTimestamp = 0;
    uint32_t LastModifiedTimestamp = 0;
    uint32_t LastAccessedTimestamp = 0;
    uint8_t Create10ms = 0;
    uint8_t LastModified10ms = 0;
    uint8_t CreateUtcOffset = 0;
    uint8_t LastModifiedUtcOffset = 0;
    uint8_t LastAccessedUtcOffset = 0;
    uint8_t StreamFlags = 0; // sxAllocationPossible, sxNoFatChain
    uint16_t NameHash = 0;
    uint64_t ValidDataLength = 0;
    uint32_t FirstCluster = 0; // 0 when no cluster is allocated
    uint64_t DataLength = 0;
    std::u16string Name;

    bool IsDirectory() const { return (Attributes & eaDirectory) != 0; }
    bool Contiguous() const { return (StreamFlags & sxNoFatChain) != 0; }
};

// What the entries at an index of a directory are.
enum class TxExFATSetCheck {
    NotASet,     // no File entry there, or one whose secondary entries do not follow it as they must
    BadChecksum, // a File entry set in form whose checksum does not match its bytes
    Sound,
};

// Decodes the file entry set whose File entry is the entry aIndex of aEntries (a whole number of
// 32-byte entries). A set in use needs every secondary entry in use; a deleted set takes deleted or
// in-use secondary entries. Its checksum is taken over the set as it was written: a deleted set's
// type bytes count with their InUse bit set, as they were before the deletion cleared it. A set
// that runs past the end of aEntries is NotASet.
TxExFATSetCheck DecodeExFATFileSet(std::span<const uint8_t> aEntries, size_t aIndex, TxExFATFileSet& aSet);

// The checksum of a set's bytes (its entries one after the other), the checksum field itself left
// out; with aAsInUse the type bytes count with their InUse bit set.
uint16_t ExFATSetChecksum(std::span<const uint8_t> aSet, bool aAsInUse);

// Whether aBytes begin with a file entry set whose checksum holds: how a folder's first cluster
// begins (a lost folder has nothing else to tell it by).
bool BeginsWithExFATFileSet(std::span<const uint8_t> aBytes);

// A timestamp of a File entry (the packed date and time of the DOS format, local time), its 10 ms
// increment (0-199) and its UTC offset (bit 7: the offset holds, bits 0-6: signed quarter hours) as
// a FILETIME in UTC; 0 when the date or time is not a valid one. Without a valid offset the time is
// taken as this machine's local time.
TFileTime ExFATTimeToFileTime(uint32_t aTimestamp, uint8_t a10ms, uint8_t aUtcOffset);

// The up-case table of a volume: the upper-case form of every UTF-16 code unit, read from the
// table's compressed form (a run of identity mappings is 0xFFFF followed by its length).
class TxExFATUpCase {
public:
    // Reads the table; false (and the identity for every unit) for a table that does not decode or
    // whose checksum is not aChecksum.
    bool Load(std::span<const uint8_t> aTable, uint32_t aChecksum);
    bool Loaded() const { return !fMap.empty(); }
    char16_t Upper(char16_t aUnit) const { return aUnit < fMap.size() ? fMap[aUnit] : aUnit; }

private:
    std::vector<char16_t> fMap;
};

// The checksum of an up-case table's bytes, as its directory entry keeps it.
uint32_t ExFATTableChecksum(std::span<const uint8_t> aBytes);

// The hash of a name as its Stream Extension keeps it: over the up-cased name.
uint16_t ExFATNameHash(const std::u16string& aName, const TxExFATUpCase& aUpCase);

} // namespace qrt
