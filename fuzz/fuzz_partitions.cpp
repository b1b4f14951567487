// Partition tables: ReadPartitionEntries over a device whose first and last sectors come from the
// input, so that a GUID partition table's backup copy at the end of the device is in reach of a
// small input. Checks that every entry starts inside the device and has sectors, and that no number
// comes twice.
//
// Input:
//   byte 0       sector size: 512 << (byte & 3)
//   bytes 1-4    the device's size in sectors (little-endian); 0 = as many as the input holds
//   bytes 5-6    T: how many sectors of the input are the device's last sectors (little-endian)
//   the rest     the device's sectors: the first ones from sector 0 on, then the last T sectors of
//                the device (T is cut down to what the input holds)
// A sector the input does not hold cannot be read (the reader answers false), as on a device that
// fails there or an image shorter than the disk it was taken from.

#include "FuzzSupport.h"

#include "disk/PartitionEntries.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

using namespace qrt;
using namespace qrt::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
    TInputReader in(aData, aSize);
    const uint32_t sectorSize = 512u << (in.Byte() & 3);
    const uint64_t declaredSectors = in.U32();
    uint64_t tailSectors = in.U16();
    const uint8_t* bytes = in.Rest();
    const uint64_t inputSectors = in.RestSize() / sectorSize;
    tailSectors = std::min(tailSectors, inputSectors);
    const uint64_t headSectors = inputSectors - tailSectors;
    const uint64_t deviceSectors = declaredSectors != 0 ? declaredSectors : inputSectors;
    // Where the tail sits on the device (it may overlap the head on a device smaller than the input:
    // the head wins there).
    const uint64_t tailStart = deviceSectors >= tailSectors ? deviceSectors - tailSectors : 0;

    uint64_t reads = 0;
    TxSectorReader read = [&](uint64_t aSector, uint32_t aCount, uint8_t* aBuffer) {
        ++reads;
        Expect(aCount != 0, "a read of at least one sector");
        Expect(aSector < deviceSectors && aCount <= deviceSectors - aSector, "reads stay inside the device");
        for (uint32_t i = 0; i < aCount; ++i) {
            const uint64_t s = aSector + i;
            const uint8_t* from = nullptr;
            if (s < headSectors)
                from = bytes + s * sectorSize;
            else if (s >= tailStart && s - tailStart < tailSectors)
                from = bytes + (headSectors + (s - tailStart)) * sectorSize;
            if (from == nullptr) return false;
            std::memcpy(aBuffer + size_t{i} * sectorSize, from, sectorSize);
        }
        return true;
    };

    std::vector<TxPartitionEntry> entries;
    TxPartitionScheme scheme = TxPartitionScheme::MBR;
    const bool found = ReadPartitionEntries(read, sectorSize, deviceSectors, entries, scheme);
    Expect(found || entries.empty(), "no entries without a table");
    // Sector 0 and at most 256 extended boot records, or the two copies of a GUID partition table.
    Expect(reads <= 257, "a bounded number of reads");
    std::set<int32_t> numbers;
    for (const TxPartitionEntry& e : entries) {
        Expect(e.FirstSector >= 1 && e.FirstSector < deviceSectors, "an entry starts inside the device");
        Expect(e.SectorCount > 0, "an entry has sectors");
        Expect(e.Number >= 1, "numbers start at 1");
        Expect(numbers.insert(e.Number).second, "numbers are unique");
        if (scheme == TxPartitionScheme::GPT) {
            Expect(e.Scheme == TxPartitionScheme::GPT && e.Type == 0, "a GPT table holds GPT entries");
        } else {
            Expect(e.Scheme != TxPartitionScheme::GPT, "a DOS table holds no GPT entries");
            Expect((e.Scheme == TxPartitionScheme::MBR) == (e.Number <= 4), "slots 1-4, logical ones from 5");
            Expect(e.Type != 0, "a DOS entry has a type");
            Expect(e.SectorCount <= UINT32_MAX, "a DOS entry's size is 32 bits");
        }
    }
    if (scheme != TxPartitionScheme::GPT) Expect(entries.size() <= 4 + 128, "at most 128 logical partitions");
    // Reading the same device again gives the same answer.
    std::vector<TxPartitionEntry> again;
    Expect(ReadPartitionEntries(read, sectorSize, deviceSectors, again) == found &&
               again.size() == entries.size(),
           "the same table twice");
    return 0;
}
