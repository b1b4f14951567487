// The FAT file system of an earlier format of a volume: the three types with a table that may be
// taken as blank, mounted from a rebuilt boot record.

#include "fat/EarlierFormatFAT.h"

#include "core/Assert.h"
#include "fat/BootRecordRebuild.h"
#include "fat/FATxStream.h"

#include <span>

QRT_UNIT("Disk\\diskIoFAT")

namespace qrt {

namespace {

// What the table choice switches on a file system of one of the types below.
class TxBlankableTable {
public:
    virtual ~TxBlankableTable() = default;
    virtual void SetBlankTable(bool aBlank) = 0;
};

// A FAT file system of type TBase whose allocation table may be blank: every entry then reads as free,
// whatever the sectors of the copies hold.
template <class TBase> class TEarlierFAT final : public TBase, public TxBlankableTable {
public:
    using TBase::TBase;

    bool Install(std::span<const uint8_t> aBootSector) { return this->InstallBootRecord(aBootSector); }
    void SetBlankTable(bool aBlank) override { fBlankTable = aBlank; }

    uint32_t ReadFATEntry(const uint8_t* aData, uint32_t aCluster) override {
        return fBlankTable ? 0 : TBase::ReadFATEntry(aData, aCluster);
    }
    uint32_t ReadFATEntryState(const uint8_t* aData, uint32_t aClusterNo, uint8_t& aState) override {
        if (!fBlankTable) return TBase::ReadFATEntryState(aData, aClusterNo, aState);
        QRT_ASSERT(aClusterNo < this->ClusterCount, "WTF?");
        aState = csFree;
        return 0;
    }

private:
    bool fBlankTable = false;
};

template <class TBase>
std::unique_ptr<TFileSystemFATx> Mount(TxDiskAccessor* aDisk, std::span<const uint8_t> aBootSector) {
    auto fs = std::make_unique<TEarlierFAT<TBase>>(aDisk);
    if (!fs->Install(aBootSector)) return nullptr;
    fs->Mount();
    return fs;
}

} // namespace

std::unique_ptr<TFileSystemFATx> MountEarlierFormat(TxDiskAccessor* aDisk,
                                                    const TxBootRecordRebuild& aFound) {
    QRT_ASSERT(aDisk != nullptr, "WTF?");
    switch (aFound.FatBits) {
    case 12:
        return Mount<TFileSystemFAT12>(aDisk, aFound.BootSector());
    case 16:
        return Mount<TFileSystemFAT16>(aDisk, aFound.BootSector());
    case 32:
        return Mount<TFileSystemFAT32>(aDisk, aFound.BootSector());
    default:
        return nullptr;
    }
}

int32_t ChooseEarlierTable(TFileSystemFATx& aFileSystem,
                           const std::function<bool(uint32_t aFirst, uint32_t aCount)>& aUntouched) {
    auto* blankable = dynamic_cast<TxBlankableTable*>(&aFileSystem);
    QRT_ASSERT(blankable != nullptr, "WTF?");
    int32_t best = -1;
    uint32_t bestProblems = 0;
    for (int32_t i = 0; i < aFileSystem.fFATCount; ++i) {
        const uint64_t first = uint64_t{aFileSystem.fReservedSectors} +
                               uint64_t(static_cast<uint32_t>(i)) * aFileSystem.fSectorsPerFAT;
        if (first > UINT32_MAX || !aUntouched(static_cast<uint32_t>(first), aFileSystem.fFATCopySectors))
            continue;
        int32_t problem = 0;
        uint32_t problems = 0;
        try {
            aFileSystem.CheckFATCopy(i, problem, problems);
        } catch (const EOSError&) {
            continue;
        } catch (const EStreamError&) {
            continue;
        }
        // A copy that does not begin with the media entry is not a table (or not one of this format).
        const bool counts = problem != fpMediaEntry;
        if (counts && (best < 0 || problems < bestProblems)) {
            if (best >= 0) aFileSystem.fFATCopies[static_cast<size_t>(best)].reset();
            best = i;
            bestProblems = problems;
        } else {
            aFileSystem.fFATCopies[static_cast<size_t>(i)].reset();
        }
    }
    blankable->SetBlankTable(best < 0);
    if (best >= 0) aFileSystem.SelectFATCopy(best);
    return best;
}

} // namespace qrt
