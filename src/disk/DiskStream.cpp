/*
 * Provides read-only streams over volume bytes that are laid out as disk areas: runs at a sector
 * or cluster address, each with its offset in the stream. The Init methods build the areas from a
 * sector address, a cluster chain or given areas and set the size. Seek then uses FindAreaAt to
 * turn a stream position into fCurrent, the rest of the area at that position in sector form. Read
 * reads from fCurrent through the accessor and seeks on by what it got. LoadData and CopyToStream
 * read through ReadSalvaging, which turns failed sectors into zeros and records them in
 * fUnreadable, and marks where the device ends in fCutOffAt. A stream disposes its chain unless
 * another object owns it.
 */
#include "disk/DiskStream.h"

#include "core/Application.h"
#include "core/Assert.h"
#include "core/Hooks.h"
#include "disk/DiskAccessor.h"
#include "disk/FileSystem.h"
#include "support/FileUtils.h"

#include <algorithm>
#include <cstring>
#include <vector>

QRT_UNIT("Disk\\DiskIO")

namespace qrt {

const TxAccessorClass TxDiskStreamClass{"TxDiskStream", nullptr};
const TxAccessorClass TxFileStreamClass{"TxFileStream", nullptr};

namespace {

// Largest run of whole sectors handed to the accessor at once (it reads them in 256 KiB pieces).
constexpr int64_t kMaxSectorRun = 0x40000000;

TxFileSystem* MountedFileSystem(TxDiskAccessor* aDisk) {
    // Cluster units and chains need a mounted file system.
    QRT_ASSERT(aDisk != nullptr && aDisk->fFileSystem != nullptr, "WTF?");
    return aDisk->fFileSystem;
}

} // namespace

// --- construction ---------------------------------------------------------------------------------

std::unique_ptr<TxDiskStream> TxDiskStream::CreateOnAreas(TxDiskAccessor* aDisk, int64_t aSize,
                                                          const TxDiskAreas& aAreas) {
    auto stream = std::make_unique<TxDiskStream>();
    stream->InitOnAreas(aDisk, aSize, aAreas);
    return stream;
}

std::unique_ptr<TxDiskStream> TxDiskStream::CreateAtAddress(TxDiskAccessor* aDisk, int64_t aSize,
                                                            const TxDiskAddress& aAddress) {
    auto stream = std::make_unique<TxDiskStream>();
    stream->InitAtAddress(aDisk, aSize, aAddress);
    return stream;
}

std::unique_ptr<TxDiskStream> TxDiskStream::CreateOnChain(TxDiskAccessor* aDisk, int64_t aSize,
                                                          PxClusterChain aChain) {
    auto stream = std::make_unique<TxDiskStream>();
    stream->InitOnChain(aDisk, aSize, aChain);
    return stream;
}

std::unique_ptr<TxFileStream> TxFileStream::CreateForEntry(const std::string&, int64_t, const TxDiskAddress&,
                                                           uint32_t) {
    return std::make_unique<TxFileStream>();
}

std::unique_ptr<TxFileStream> TxFileStream::CreateOnAreas(TxDiskAccessor* aDisk, int64_t aSize,
                                                          const TxDiskAreas& aAreas) {
    auto stream = std::make_unique<TxFileStream>();
    stream->InitOnAreas(aDisk, aSize, aAreas);
    return stream;
}

std::unique_ptr<TxFileStream> TxFileStream::CreateAtAddress(TxDiskAccessor* aDisk, int64_t aSize,
                                                            const TxDiskAddress& aAddress) {
    auto stream = std::make_unique<TxFileStream>();
    stream->InitAtAddress(aDisk, aSize, aAddress);
    return stream;
}

std::unique_ptr<TxFileStream> TxFileStream::CreateOnChain(TxDiskAccessor* aDisk, int64_t aSize,
                                                          PxClusterChain aChain) {
    auto stream = std::make_unique<TxFileStream>();
    stream->InitOnChain(aDisk, aSize, aChain);
    return stream;
}

void TxDiskStream::InitOnAreas(TxDiskAccessor* aDisk, int64_t aSize, const TxDiskAreas& aAreas) {
    QRT_ASSERT(!aAreas.Empty(), "WTF?");
    QRT_ASSERT(aDisk != nullptr, "WTF?");
    fDisk = aDisk;
    // A size of -1 marks that there is no current area yet; Seek sets it.
    fCurrent.Size = -1;
    fAreas = aAreas;
    if (fAreas[0].Address.Kind == akCluster) fChain = AreasToChain(aDisk, aAreas);
    // A negative size means the end of the last area, e.g. an area at 8192 of 4096 bytes gives
    // 12288; zero leaves the stream empty.
    if (aSize > 0)
        fSize = aSize;
    else if (aSize < 0)
        fSize = fAreas.Last().StreamOffset + fAreas.Last().Size;
    else
        fSize = 0;
    // Seeking to 0 sets fCurrent to the start of the first area, as a sector address.
    Seek(0, soBeginning);
}

void TxDiskStream::InitAtAddress(TxDiskAccessor* aDisk, int64_t aSize, const TxDiskAddress& aAddress) {
    QRT_ASSERT(aDisk != nullptr, "WTF?");
    fDisk = aDisk;
    fCurrent.Size = -1;
    if (aSize == 0) {
        // An empty stream owns an empty chain of its own.
        NewClusterChain(fChain, 1);
        return;
    }
    switch (aAddress.Kind) {
    case akSector:
        if (aSize < 0) QRT_FAIL("UNIMPLEMENTED!!");
        fSize = aSize;
        MakeSectorAreas(static_cast<uint32_t>(aAddress.Number), aSize, fAreas);
        break;
    case akCluster: {
        TxFileSystem* fs = MountedFileSystem(aDisk);
        fChain = fs->FindChain(static_cast<uint32_t>(aAddress.Number), 0);
        // Only a catalogued chain can be read at a cluster address.
        CheckNonEmptyChain(nullptr, fChain);
        ChainToAreas(aDisk, fChain, fAreas);
        // Without a given size the whole chain counts, e.g. 3 clusters of 4096 bytes give 12288.
        fSize = aSize > 0 ? aSize : int64_t{fChain->ItemCount} * fs->GetBytesPerCluster();
        break;
    }
    default:
        QRT_FAIL("UNIMPLEMENTED!!");
    }
    if (fChain) CheckNonEmptyChain(nullptr, fChain);
    Seek(0, soBeginning);
}

void TxDiskStream::InitOnChain(TxDiskAccessor* aDisk, int64_t aSize, PxClusterChain aChain) {
    QRT_ASSERT(aSize >= -1, "WTF?");
    QRT_ASSERT(aDisk != nullptr, "WTF?");
    if (aChain) CheckNonEmptyChain(nullptr, aChain);
    fDisk = aDisk;
    fCurrent.Size = -1;
    fChain = aChain;
    // Areas are built only from a chain that has clusters.
    if (ChainLength(aChain) > 0) ChainToAreas(aDisk, aChain, fAreas);
    // A negative size requires a chain and covers all its clusters; a zero size returns before
    // seeking, so fCurrent stays unset.
    if (aSize < 0) {
        QRT_ASSERT(aChain != nullptr, "WTF?");
        fSize = int64_t{aChain->ItemCount} * MountedFileSystem(aDisk)->GetBytesPerCluster();
    } else if (aSize == 0) {
        fSize = 0;
        return;
    } else {
        fSize = aSize;
    }
    Seek(0, soBeginning);
}

TxDiskStream::~TxDiskStream() {
    fData.reset();
    fAreas.Clear();
    // A chain owned by another object is left to that owner.
    if (fChain && (fChain->Owner == nullptr || fChain->Owner == this)) {
        try {
            DisposeClusterChain(fChain);
        } catch (const Exception& e) {
            // A destructor cannot raise: the broken chain is reported and freed all the same.
            HandleException(e);
            delete fChain;
        }
        fChain = nullptr;
    }
}

// --- positioning and reading ----------------------------------------------------------------------

int64_t TxDiskStream::Seek(int64_t aOffset, int aOrigin) {
    // Any origin other than the beginning or the current position counts from the end, i.e. fSize
    // plus the offset.
    int64_t position;
    switch (aOrigin) {
    case soBeginning:
        position = aOffset;
        break;
    case soCurrent:
        position = fCurrent.StreamOffset + aOffset;
        break;
    default:
        position = fSize + aOffset;
        break;
    }
    int32_t index = FindAreaAt(fDisk, fAreas, fCurrent, true, position);
    QRT_ASSERT(index >= 0, "WTF?");
    QRT_ASSERT(fCurrent.Address.Kind == akSector, "WTF?");
    return position;
}

int64_t TxDiskStream::ReadPiece(uint8_t* aBuffer, int64_t aCount) {
    uint32_t bps = fDisk->fParams.BytesPerSector;
    QRT_ASSERT(bps != 0, "WTF?");
    // fCurrent.Size holds the bytes left in the area from the position. At or past the end of the
    // last area it is zero or negative, so the read ends there.
    int64_t available = std::min(aCount, fCurrent.Size);
    if (available <= 0) return 0;
    fDisk->SeekAddress(fCurrent.Address);
    int64_t offset = fCurrent.Address.Offset;
    // When aligned and at least one sector is wanted, whole sectors go straight into the buffer.
    // For example, 1300 bytes available at 512 bytes per sector reads 2 sectors (1024 bytes); the
    // other 276 take the path below on the next round.
    if (offset == 0 && available >= bps) {
        int64_t sectors = std::min(available, kMaxSectorRun) / bps;
        return fDisk->ReadSectors(aBuffer, static_cast<uint32_t>(sectors));
    }
    // The position is inside a sector, or less than a sector is wanted: read the sector whole.
    std::vector<uint8_t> sector(bps);
    // A short sector read returns 0, which ends Read at this position.
    if (fDisk->ReadSectors(sector.data(), 1) != bps) return 0;
    int64_t take = std::min(available, int64_t{bps} - offset);
    std::memcpy(aBuffer, sector.data() + offset, static_cast<size_t>(take));
    return take;
}

int64_t TxDiskStream::Read(void* aBuffer, int64_t aCount) {
    if (aCount <= 0) return 0;
    QRT_ASSERT(!fAreas.Empty(), "WTF?");
    QRT_ASSERT(fDisk != nullptr, "WTF?");
    if (fDisk->IsClosed()) fDisk->Open(true);
    // Pending application messages are handled once per Read call.
    Application().ProcessMessages();
    auto* target = static_cast<uint8_t*>(aBuffer);
    int64_t done = 0;
    while (aCount > 0) {
        int64_t got = ReadPiece(target + done, aCount);
        if (got <= 0) break;
        // Seeking on by what was read moves fCurrent into the next area once this one is used up.
        Seek(got, soCurrent);
        aCount -= got;
        done += got;
    }
    return done;
}

int64_t TxDiskStream::Write(const void*, int64_t) {
    QRT_FAIL("Writing is not supported!");
}

void TxDiskStream::SetSize(int64_t) {
    QRT_FAIL("UNIMPLEMENTED!!");
}

// --- contents -------------------------------------------------------------------------------------

std::unique_ptr<TxDiskStream> TxDiskStream::Clone() {
    if (fChain) {
        CheckNonEmptyChain(nullptr, fChain);
        // Two streams must not both dispose one chain: only a chain with another owner is shared.
        QRT_ASSERT(fChain->Owner != nullptr && fChain->Owner != this, "WTF?");
    }
    // NewSibling supplies an object of this stream's own class. The clone shares the chain and
    // copies areas, size and position, but not the loaded contents.
    std::unique_ptr<TxDiskStream> clone(NewSibling());
    clone->fDisk = fDisk;
    clone->fChain = fChain;
    clone->fAreas = fAreas;
    clone->fSize = fSize;
    clone->fCurrent = fCurrent;
    return clone;
}

void TxDiskStream::Refresh() {}

TxDiskStream* TxDiskStream::LoadData() {
    // Contents load once; later calls return at once.
    if (fData) return this;
    QRT_ASSERT(fSize > 0 && fSize <= 0x3FFFFFFF, "WTF?");
    auto block = std::make_unique<uint8_t[]>(static_cast<size_t>(fSize));
    fUnreadable.clear();
    fCutOffAt = -1;
    Seek(0, soBeginning);
    // Only what the areas hold is read; a size beyond them stays zero without being unreadable.
    int64_t inAreas = fAreas.Empty() ? 0 : fAreas.Last().StreamOffset + fAreas.Last().Size;
    // Without stopping at the device end, sectors past it are zero-filled and recorded as
    // unreadable like failed ones.
    ReadSalvaging(block.get(), std::min(fSize, inAreas), false);
    fData = std::move(block);
    return this;
}

void TxDiskStream::AddCluster(int64_t aCluster, int32_t) {
    // A cluster already in the chain raises. Otherwise, loaded contents are discarded and read
    // again.
    if (fChain && fChain->ItemCount > 0 && ChainContains(fChain, static_cast<uint32_t>(aCluster)))
        QRT_FAIL("WTF? Circular reference?");
    if (fData) {
        fData.reset();
        LoadData();
    }
}

void TxDiskStream::AddClusters(int32_t aCount, int32_t aFlag) {
    for (int32_t i = 0; i < aCount; ++i)
        AddCluster(-1, aFlag);
}

void TxDiskStream::ReservedOperation(int32_t, int32_t) {
    QRT_FAIL("UNIMPLEMENTED!!");
}

void* TxDiskStream::LockData() {
    QRT_ASSERT(fData != nullptr, "WTF?");
    // LockData requires loaded contents; it counts locks, and UnlockData decrements the count.
    ++fDataLocks;
    return fData.get();
}

void TxDiskStream::UnlockData() {
    --fDataLocks;
}

void TxDiskStream::CopyToStream(TStream& aDest) {
    // The destination is written from its start, and its size is set at the end.
    aDest.Seek(0, soBeginning);
    if (fData) {
        // Loaded contents hold zeros past the end of the device: they are not copied.
        aDest.WriteBuffer(fData.get(), fCutOffAt >= 0 ? std::min(fCutOffAt, fSize) : fSize);
        return;
    }
    // The unreadable record and cut-off mark describe only this copy.
    fUnreadable.clear();
    fCutOffAt = -1;
    if (fSize > 0) {
        Seek(0, soBeginning);
        // A small file needs no buffer of the full piece size (a run may save many thousands).
        int64_t inAreas = fAreas.Empty() ? 0 : fAreas.Last().StreamOffset + fAreas.Last().Size;
        // The buffer is the smaller of CopyBufferSize and the bytes in the areas, and at least 1,
        // e.g. a 700-byte file gets a 700-byte buffer.
        const int64_t bufferSize = std::max<int64_t>(1, std::min(CopyBufferSize, inAreas));
        std::vector<uint8_t> buffer(static_cast<size_t>(bufferSize));
        // Areas are read in order, which follows the stream, since each read continues from
        // fCurrent. The loop stops once the device's end has been reached.
        for (int32_t i = 0; i < fAreas.Length() && fCutOffAt < 0; ++i) {
            Application().ProcessMessages();
            int64_t left = fAreas[i].Size;
            while (left > 0) {
                int64_t piece = std::min(left, bufferSize);
                // With stopping at the device end, fewer bytes than asked come back only at the
                // device end; then fCutOffAt is set and both loops end.
                int64_t got = ReadSalvaging(buffer.data(), piece, true);
                aDest.WriteBuffer(buffer.data(), got);
                if (got < piece) break;
                left -= piece;
            }
        }
    }
    // What lies past the end of the device is not there: the copy ends with the last byte read.
    aDest.SetSize(fCutOffAt >= 0 ? std::min(fCutOffAt, fSize) : fSize);
}

bool TxDiskStream::AtDeviceEnd() const {
    QRT_ASSERT(fCurrent.Address.Kind == akSector && fCurrent.Address.Number >= 0, "WTF?");
    // The position is volume-relative, as is GetDeviceEnd.
    uint64_t at = uint64_t(static_cast<uint32_t>(fCurrent.Address.Number)) * fDisk->fParams.BytesPerSector +
                  static_cast<uint32_t>(fCurrent.Address.Offset);
    return at >= fDisk->GetDeviceEnd();
}

int64_t TxDiskStream::ReadSalvaging(uint8_t* aBuffer, int64_t aCount, bool aStopAtDeviceEnd) {
    const int64_t bps = fDisk->fParams.BytesPerSector;
    QRT_ASSERT(bps > 0, "WTF?");
    int64_t done = 0;
    while (done < aCount) {
        // Read stops at the first sector it cannot read.
        done += Read(aBuffer + done, aCount - done);
        if (done >= aCount) break;
        if (AtDeviceEnd()) {
            // The volume runs on past the end of the device (an image cut short): from here on the
            // stream is missing, not damaged.
            if (fCutOffAt < 0) fCutOffAt = fCurrent.StreamOffset;
            if (aStopAtDeviceEnd) return done;
        }
        // The device failed here (a bad sector, or the end of a shortened image): the rest of the
        // sector becomes zeros and the read resumes at the next one, so one bad sector costs one
        // sector of the file, not its whole remainder.
        int64_t position = fCurrent.StreamOffset;
        // The skip runs to the end of the current sector, bounded by what is left: at position
        // 1300 with 512-byte sectors it is 512-276 = 236.
        int64_t skip = std::min(aCount - done, bps - position % bps);
        std::memset(aBuffer + done, 0, static_cast<size_t>(skip));
        // Adjacent runs merge, e.g. a run at 1024 of 512 bytes grows to 1024 bytes when the next
        // skip starts at 1536.
        if (!fUnreadable.empty() && fUnreadable.back().Offset + fUnreadable.back().Length == position)
            fUnreadable.back().Length += skip;
        else
            fUnreadable.push_back({position, skip});
        // Seeking past the zeros makes the next Read resume at the next sector.
        Seek(skip, soCurrent);
        done += skip;
    }
    return done;
}

int64_t TxDiskStream::UnreadableBytes() const {
    int64_t total = 0;
    for (const TxUnreadable& u : fUnreadable)
        total += u.Length;
    return total;
}

void TxDiskStream::SaveToFile(const std::string& aFileName) {
    if (fData) {
        if (aFileName.empty()) return;
        // Loaded contents are written whole, fSize bytes, zeros past the device end included,
        // unlike CopyToStream.
        CreateFileStream(aFileName)->WriteBuffer(fData.get(), fSize);
        return;
    }
    auto file = CreateFileStream(aFileName);
    CopyToStream(*file);
}

TxFileSystem* TxDiskStream::GetFileSystem() {
    QRT_ASSERT(fDisk != nullptr, "WTF?");
    return fDisk->fFileSystem;
}

// --- disk areas -----------------------------------------------------------------------------------

void MakeSectorAreas(uint32_t aSector, int64_t aSize, TxDiskAreas& aAreas) {
    aAreas.SetLength(1);
    // A single area: the sector address, the given size, at stream offset 0.
    aAreas[0] = TxDiskArea{SectorAddress(static_cast<int32_t>(aSector)), aSize, 0};
}

void MakeSectorRunAreas(TxDiskAccessor* aDisk, uint32_t aSector, uint32_t aSectorCount, TxDiskAreas& aAreas) {
    QRT_ASSERT(aDisk != nullptr, "WTF?");
    MakeSectorAreas(aSector, int64_t{aSectorCount} * aDisk->fParams.BytesPerSector, aAreas);
}

void ChainToAreas(TxDiskAccessor* aDisk, const TxClusterChain* aChain, TxDiskAreas& aAreas) {
    aAreas.SetLength(0);
    if (!aChain || aChain->ItemCount <= 0) return;
    TxFileSystem* fs = MountedFileSystem(aDisk);
    aAreas.SetLength(aChain->ItemCount);
    // Adjacent clusters merge into one area: chain 10, 11, 12, 20 gives an area at cluster 10 of 3
    // clusters at offset 0, and one at cluster 20 of 1 cluster at offset 3 clusters.
    int64_t bpc = int64_t{fs->fSectorsPerCluster} * aDisk->fParams.BytesPerSector;
    int64_t streamOffset = 0;
    int32_t used = 0;
    uint32_t previous = 0;
    for (int32_t i = 0; i < aChain->ItemCount; ++i) {
        uint32_t cluster = aChain->Clusters[static_cast<size_t>(i)];
        if (i > 0 && cluster == previous + 1) {
            aAreas[used - 1].Size += bpc;
        } else {
            aAreas[used++] = TxDiskArea{ClusterAddress(static_cast<int32_t>(cluster)), bpc, streamOffset};
        }
        streamOffset += bpc;
        previous = cluster;
    }
    // The array was sized for one area per cluster; it is trimmed to those used.
    aAreas.SetLength(used);
}

int32_t FindAreaAt(TxDiskAccessor* aDisk, const TxDiskAreas& aAreas, TxDiskArea& aArea, bool aToSectors,
                   int64_t aPosition) {
    QRT_ASSERT(!aAreas.Empty(), "WTF?");
    QRT_ASSERT(aDisk != nullptr, "WTF?");
    int64_t unit = 0;
    // The unit follows the first area's address kind.
    switch (aAreas[0].Address.Kind) {
    case akSector:
        unit = aDisk->fParams.BytesPerSector;
        aArea.Address.Kind = akSector;
        break;
    case akCluster:
        unit = MountedFileSystem(aDisk)->GetBytesPerCluster();
        aArea.Address.Kind = akCluster;
        break;
    default:
        QRT_FAIL("UNIMPLEMENTED!!");
    }
    // The search runs backwards for the last area starting at or before the position; a position
    // before every area finds none.
    for (int32_t i = aAreas.Length() - 1; i >= 0; --i) {
        const TxDiskArea& area = aAreas[i];
        if (area.StreamOffset > aPosition) continue;
        aArea = area;
        int64_t delta = aPosition - area.StreamOffset;
        // For a cluster area the address becomes a sector address and the unit the sector size, so
        // Number advances by sectors.
        if (aToSectors && area.Address.Kind == akCluster) {
            aDisk->ConvertAddress(akSector, aArea.Address, aArea.Address);
            unit = aDisk->fParams.BytesPerSector;
        }
        QRT_ASSERT(unit > 0, "WTF?");
        // Example: cluster 10 at sector 180 (8 per cluster, cluster-zero sector 100), area size
        // 12288, position 5000, 512-byte sectors. This gives Size 7288, sector 180+9 = 189, offset
        // 392.
        aArea.Size -= delta;
        aArea.Address.Number = static_cast<int32_t>(aArea.Address.Number + delta / unit);
        aArea.Address.Offset = static_cast<int32_t>(delta % unit);
        aArea.StreamOffset = aPosition;
        return i;
    }
    // No area: size and stream offset are -1.
    aArea.Size = -1;
    aArea.StreamOffset = -1;
    return -1;
}

PxClusterChain AreasToChain(TxDiskAccessor*, const TxDiskAreas&) {
    QRT_FAIL("UNIMPLEMENTED!!");
}

} // namespace qrt
