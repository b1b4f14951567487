// Allocation tables: the choice of a FAT copy, chain walks (GetClusterChain), the chain catalogue
// and CollectClusters with filters, over tables made of fuzz data, from a few entries to tables of
// real cards' sizes with chains of tens of thousands of clusters.
//
// Input: a header of 20 bytes, then records that write the entries of the FAT copies.
//   byte 0, the mode: bits 0-1 FAT12 (0), FAT16 (1 and 2), FAT32 (3); bits 2-3 1, 2, 4 or 8 sectors
//     per cluster; bit 4 copy 1 is the same as copy 0 (else empty); bit 5 three copies, copy 2 the
//     same as copy 0; bit 6 FAT32 mirroring off with copy 1 active
//   bytes 1-3, the size (24 bits): the volume holds (size % span) + least data clusters, the least
//     and the span of the type being FAT12 1 and 4084, FAT16 4085 and 61440, FAT32 1 and 69632 (so
//     up to 4084, 65524 and 69632 clusters)
//   bytes 4-19: the parameters of the four CollectClusters calls (each a start U16, a kind, a count)
// Each record is a byte k (op k >> 5, n k & 31) and what follows it; a cursor, the cluster whose
// entry is written next, starts at 2. Values are little-endian; "an entry" is 2 bytes (4 on FAT32).
//   0 literal  n + 1 entries follow, written from the cursor on
//   1 links    n + 1 signed bytes follow, one per entry from the cursor on: 0 ends a chain, any
//              other d links the entry's cluster c to c + d
//   2 chain    a U16 l and an entry follow: l + 1 clusters from the cursor on, (n & 15) + 1 apart
//              (going down when n & 16), each linked to the next, the last one given the entry; the
//              cursor then stands after the highest of them
//   3 fill     a U16 l and an entry follow: (n << 16 | l) + 1 entries from the cursor on get it
//   4 skip     a U16 l follows: the cursor moves (n << 16 | l) + 1 entries on
//   5 seek     a U16 l follows: the cursor goes to cluster n << 16 | l
//   6 raw      the rest of the input is table bytes from the cursor's entry on (on FAT12 from the
//              byte that holds its first bits); no record follows
//   7 switch   the records that follow write the other one of copies 0 and 1; copy 1 starts as copy
//              0 stands at the first switch, and then holds what they write (whatever bit 4 says)
// Writes past the table are dropped; decoding stops once four tables' worth of entries are written.

#include "FuzzSupport.h"
#include "FuzzVolume.h"

#include "core/Exceptions.h"
#include "disk/ClusterChain.h"
#include "disk/DiskAccessor.h"
#include "fat/FATxStream.h"
#include "fat/FileSystemFAT.h"

#include <algorithm>
#include <cstring>
#include <vector>

using namespace qrt;
using namespace qrt::fuzz;

namespace {

constexpr size_t kHeaderBytes = 20;
// Walks and filed chains stop being started once this many clusters have been walked: a table of
// long chains is walked from a few of its clusters, a table of short ones from many (at most
// kMaxWalks; of them about every second of the first 96 and every fifth after that are filed).
constexpr uint64_t kWalkBudget = 1 << 14;
constexpr size_t kMaxWalks = 1024;
// Clusters whose entry is read by every reader, from cluster 2 on (and as many at the table's end).
constexpr uint32_t kReadClusters = 600;
constexpr uint32_t kReadAtEnd = 8;

// The tables an input describes, and the highest cluster whose entry it wrote.
struct TTables {
    std::vector<uint8_t> Copy0;
    std::vector<uint8_t> Copy1;
    bool Copy1Written = false;
    uint32_t Highest = 1;
};

TTables DecodeTables(const TFuzzVolume& aVolume, TInputReader& aInput) {
    TTables t;
    t.Copy0 = aVolume.EmptyFAT();
    std::vector<uint8_t>* table = &t.Copy0;
    const uint32_t capacity = aVolume.EntryCapacity();
    const bool wide = aVolume.FatBits == 32;
    uint64_t budget = uint64_t{capacity} * 4;
    uint32_t cursor = 2;
    auto entryValue = [&] { return wide ? aInput.U32() : aInput.U16(); };
    auto put = [&](uint64_t aCluster, uint32_t aValue) {
        if (aCluster >= capacity) return;
        aVolume.PutEntry(*table, static_cast<uint32_t>(aCluster), aValue);
        t.Highest = std::max(t.Highest, static_cast<uint32_t>(aCluster));
    };
    auto advance = [&](uint64_t aBy) {
        cursor = static_cast<uint32_t>(std::min<uint64_t>(cursor + aBy, capacity));
    };
    auto spend = [&](uint64_t aEntries) { budget -= std::min(budget, aEntries); };
    while (aInput.RestSize() > 0 && budget > 0) {
        const uint8_t k = aInput.Byte();
        const uint32_t n = k & 31;
        switch (k >> 5) {
        case 0: // literal
            for (uint32_t i = 0; i <= n; ++i)
                put(uint64_t{cursor} + i, entryValue());
            advance(n + 1);
            spend(n + 1);
            break;
        case 1: // links
            for (uint32_t i = 0; i <= n; ++i) {
                const auto d = static_cast<int8_t>(aInput.Byte());
                const int64_t c = int64_t{cursor} + i;
                put(static_cast<uint64_t>(c), d == 0 ? aVolume.EndOfChain() : static_cast<uint32_t>(c + d));
            }
            advance(n + 1);
            spend(n + 1);
            break;
        case 2: { // chain
            const uint32_t length = aInput.U16() + 1u;
            const uint32_t last = entryValue();
            const int64_t step = int64_t{n & 15} + 1;
            const int64_t delta = (n & 16) ? -step : step;
            int64_t c = cursor;
            int64_t highest = c;
            uint32_t i = 0;
            for (; i < length && c >= 0 && c < capacity; ++i, c += delta) {
                put(static_cast<uint64_t>(c), i + 1 == length ? last : static_cast<uint32_t>(c + delta));
                highest = std::max(highest, c);
            }
            spend(i + 1);
            cursor = static_cast<uint32_t>(std::min<int64_t>(highest + 1, capacity));
            break;
        }
        case 3: { // fill
            const uint64_t count = (uint64_t{n} << 16 | aInput.U16()) + 1;
            const uint32_t value = entryValue();
            const uint64_t end = std::min<uint64_t>(uint64_t{cursor} + count, capacity);
            for (uint64_t c = cursor; c < end; ++c)
                put(c, value);
            spend(end - cursor + 1);
            advance(count);
            break;
        }
        case 4: // skip
            advance((uint64_t{n} << 16 | aInput.U16()) + 1);
            break;
        case 5: // seek
            cursor = std::min<uint32_t>(n << 16 | aInput.U16(), capacity);
            break;
        case 6: { // raw
            const size_t at = static_cast<size_t>(aVolume.EntryOffset(cursor));
            const size_t count = std::min(aInput.RestSize(), table->size() - std::min(at, table->size()));
            if (count > 0) {
                std::memcpy(table->data() + at, aInput.Rest(), count);
                const uint64_t end = (uint64_t{at} + count) * 8 / static_cast<uint32_t>(aVolume.FatBits);
                t.Highest =
                    std::max<uint32_t>(t.Highest, static_cast<uint32_t>(std::min<uint64_t>(end, capacity)));
            }
            budget = 0;
            break;
        }
        default: // switch
            if (!t.Copy1Written) {
                t.Copy1 = t.Copy0;
                t.Copy1Written = true;
            }
            table = table == &t.Copy0 ? &t.Copy1 : &t.Copy0;
            break;
        }
    }
    return t;
}

// A chain a walk or a collection returns: data clusters only, none twice.
void CheckChainClusters(TFileSystemFATx* aFs, const TxClusterChain* aChain) {
    if (!aChain) return;
    Expect(aChain->ItemCount >= 0 && aChain->ItemCount <= aChain->Length, "chain count within its capacity");
    Expect(aChain->ItemCount <= static_cast<int32_t>(aFs->ClusterCount), "chain no longer than the volume");
    std::vector<uint32_t> clusters(aChain->Clusters.begin(), aChain->Clusters.begin() + aChain->ItemCount);
    for (uint32_t c : clusters)
        Expect(c >= 2 && c < aFs->ClusterCount, "chain holds only data clusters");
    std::sort(clusters.begin(), clusters.end());
    Expect(std::adjacent_find(clusters.begin(), clusters.end()) == clusters.end(),
           "no cluster twice in a chain");
}

void Dispose(PxClusterChain& aChain) {
    if (aChain && !aChain->Owner) DisposeClusterChain(aChain);
}

void CollectWith(TFileSystemFATx* aFs, TInputReader& aParams) {
    uint16_t start = aParams.U16();
    uint8_t kind = aParams.Byte();
    uint8_t count = aParams.Byte();
    uint8_t state = kind & 7; // 0 any, 2..5 the states; 1, 6, 7 match nothing
    uint32_t calls = 0;
    uint32_t stride = (kind >> 5) + 1;
    TxClusterFilter filter;
    switch ((kind >> 3) & 3) {
    case 1: // every other cluster
        filter = [](uint32_t aCluster, uint8_t, int32_t, int64_t&) { return (aCluster & 1) != 0; };
        break;
    case 2: // the scan ends after some calls, as the lost-directory filter ends it
        filter = [&calls, count](uint32_t, uint8_t, int32_t, int64_t& aPosition) {
            if (++calls > count / 4u) {
                aPosition = -1;
                return false;
            }
            return true;
        };
        break;
    case 3: // the filter moves the scan, forwards or anywhere
        filter = [&calls, stride, start](uint32_t aCluster, uint8_t, int32_t, int64_t& aPosition) {
            aPosition = (++calls % 3 == 0) ? int64_t{start} - 7 : int64_t{aCluster} + stride;
            return (calls & 1) != 0;
        };
        break;
    default:
        break;
    }
    int64_t wanted = count == 255 ? -1 : count;
    int64_t from = start == 0xFFFF ? -1 : start;
    PxClusterChain chain = aFs->CollectClusters(from, state, filter, wanted);
    CheckChainClusters(aFs, chain);
    if (chain && wanted > 0) Expect(chain->ItemCount <= wanted, "no more clusters collected than asked for");
    if (chain && chain->ItemCount > 0) {
        // Growing a chain by the clusters that follow it, as a lost directory grows.
        aFs->AppendNextClusters(chain, csFree, filter, wanted);
        Expect(chain->ItemCount <= static_cast<int32_t>(2 * aFs->ClusterCount), "appending stays bounded");
    }
    Dispose(chain);
}

// The clusters walks start from (at most kMaxWalks): each of the first ones, then the first cluster
// of each chain beyond them (an entry in use that no entry links to), in order.
std::vector<uint32_t> WalkStarts(const TFuzzVolume& aVolume, const std::vector<uint8_t>& aTable,
                                 uint32_t aClusterCount, uint32_t aFirstOnes) {
    std::vector<uint32_t> starts;
    for (uint32_t c = 2; c < aFirstOnes; ++c)
        starts.push_back(c);
    const uint32_t mask = aVolume.FatBits == 32 ? 0x0FFFFFFF : 0xFFFFFFFF;
    std::vector<uint8_t> linked(aClusterCount, 0);
    for (uint32_t c = 2; c < aClusterCount; ++c) {
        uint32_t next = aVolume.GetEntry(aTable, c) & mask;
        if (next >= 2 && next < aClusterCount) linked[next] = 1;
    }
    for (uint32_t c = aFirstOnes; c < aClusterCount && starts.size() < kMaxWalks; ++c)
        if (!linked[c] && (aVolume.GetEntry(aTable, c) & mask) != 0) starts.push_back(c);
    return starts;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    PrepareProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
    static TMemoryImage image;
    TInputReader input(aData, aSize);
    const uint8_t mode = input.Byte();
    uint32_t size = input.U16();
    size |= uint32_t{input.Byte()} << 16;
    TInputReader params(input.Rest(), std::min<size_t>(input.RestSize(), 16));
    for (size_t i = 4; i < kHeaderBytes; ++i)
        input.Byte();

    const int bits = (mode & 3) == 0 ? 12 : (mode & 3) == 3 ? 32 : 16;
    const uint32_t least = bits == 16 ? 4085 : 1;
    const uint32_t span = bits == 12 ? 4084 : bits == 16 ? 61440 : 69632;
    TFuzzVolume volume =
        TFuzzVolume::Make(bits, 1u << ((mode >> 2) & 3), (mode & 0x20) ? 3 : 2, least + size % span);
    std::array<uint8_t, 512> boot = volume.BootSector();
    if (bits == 32 && (mode & 0x40)) boot[40] = 0x81;

    const TTables tables = DecodeTables(volume, input);
    image.Reset(volume.ImageBytes());
    image.Write(0, boot.data(), boot.size());
    image.Write(volume.FATOffset(0), tables.Copy0.data(), tables.Copy0.size());
    if (tables.Copy1Written)
        image.Write(volume.FATOffset(1), tables.Copy1.data(), tables.Copy1.size());
    else if (mode & 0x10)
        image.Write(volume.FATOffset(1), tables.Copy0.data(), tables.Copy0.size());
    if (volume.FATCount > 2) image.Write(volume.FATOffset(2), tables.Copy0.data(), tables.Copy0.size());

    std::unique_ptr<TxDiskAccessor> disk = OpenDevice(image.Path());
    try {
        disk->MountFileSystem();
        auto* fs = dynamic_cast<TFileSystemFATx*>(disk->fFileSystem);
        Expect(fs != nullptr && fs->GetFATBits() == bits, "the built volume mounts as its type");
        Expect(fs->ClusterCount == volume.Clusters + 2, "cluster bound of the built volume");

        Expect(fs->ChooseFATCopy(), "a readable copy is always chosen");
        for (int32_t i = 0; i < fs->fFATCount; ++i) {
            int32_t problem = 0;
            uint32_t problems = 0;
            uint8_t result = fs->CheckFATCopy(i, problem, problems);
            Expect((result == 5) == (problems == 0 && problem == 0),
                   "a copy is sound exactly without problems");
            if (i > 0) fs->SameFATCopies(0, i);
        }
        const int32_t current = fs->GetCurrentFATIndex();
        const std::vector<uint8_t>& table = current == 1 && tables.Copy1Written ? tables.Copy1
                                            : current == 1 && !(mode & 0x10)    ? volume.EmptyFAT()
                                                                                : tables.Copy0;

        // Entry readers over the clusters the input wrote (and a few beyond), and the table's last.
        const uint32_t clusters = fs->ClusterCount;
        const uint32_t covered = std::min({clusters, tables.Highest + 9, kReadClusters});
        std::vector<uint32_t> read;
        for (uint32_t c = 2; c < covered; ++c)
            read.push_back(c);
        for (uint32_t c = std::max(covered, clusters - std::min(clusters, kReadAtEnd)); c < clusters; ++c)
            read.push_back(c);
        TxDiskStream* fat = fs->GetCurrentFAT();
        fat->LoadData();
        {
            TxFATDataLock lock(fat);
            for (uint32_t c : read) {
                uint8_t state = 0;
                uint32_t value = fs->ReadFATEntryState(lock.Data(), c, state);
                Expect(value == fs->ReadFATEntry(lock.Data(), c), "the two readers agree");
                Expect(value == fs->GetNextCluster(c), "GetNextCluster reads the current copy");
                uint8_t again = 0;
                fs->GetClusterState(c, again);
                Expect(state == again, "GetClusterState classifies as the reader does");
                Expect(state >= csFree && state <= csBad, "a state of the four");
            }
        }

        // Walks from the first clusters and from the first cluster of every chain after them, as
        // long as the budget lasts.
        const std::vector<uint32_t> starts = WalkStarts(volume, table, clusters, covered);
        uint64_t walked = 0;
        for (size_t i = 0; i < starts.size() && walked < kWalkBudget; ++i) {
            // Sizes unknown, small, and now and then larger than the volume.
            const uint32_t c = starts[i];
            const int64_t bytes = (i & 1) ? -1 : i % 64 == 2 ? int64_t{1} << 40 : int64_t(i) * 1000;
            PxClusterChain chain = fs->GetClusterChain(c, bytes);
            CheckChainClusters(fs, chain);
            Expect(chain && chain->ItemCount > 0 && chain->Clusters[0] == c, "a walk starts at its cluster");
            walked += static_cast<uint64_t>(chain->ItemCount) + 1;
            Dispose(chain);
        }

        // The catalogue: chains filed by the clusters they start at, then relinked.
        walked = 0;
        for (size_t i = 0; i < starts.size() && walked < kWalkBudget;
             i += 1 + (starts[i] % 3) + (i >= 96 ? 3 : 0)) {
            PxClusterChain chain = nullptr;
            fs->FindFileChain(starts[i], chain, 1);
            CheckChainClusters(fs, chain);
            walked += chain ? static_cast<uint64_t>(chain->ItemCount) + 1 : 1;
        }
        fs->_relinkChains();
        fs->CheckChainList(fs->fFileChains);

        for (int i = 0; i < 4; ++i)
            CollectWith(fs, params);
    } catch (const Exception&) {
        // Consistency failures and read errors are the system's answer to a table it cannot use.
    }
    return 0;
}
