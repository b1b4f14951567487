#include "fat/FileSystemFAT.h"

#include "core/Assert.h"
#include "disk/DiskAccessor.h"
#include "fat/FATxStream.h"

#include <algorithm>

QRT_UNIT("Disk\\diskIoFAT")

namespace qrt {

TFileSystemFATx::TFileSystemFATx(TxDiskAccessor* aDisk)
    : TxFileSystem(aDisk), fBootRecordAddress(SectorAddress(0)) {}

TFileSystemFATx::~TFileSystemFATx() {
    ReleaseFATCopies();
    ReleaseBootRecord();
}

bool TFileSystemFATx::Mount() {
    ComputeGeometry();
    return true;
}

uint32_t TFileSystemFATx::ClusterToSector(uint32_t aCluster) {
    return aCluster * fSectorsPerCluster + fClusterZeroSector;
}

// --- boot record ----------------------------------------------------------------------------------

uint32_t TFileSystemFATx::BootRecordSizeFor(uint32_t aBytesPerSector, uint32_t aMinimum) {
    QRT_ASSERT(aBytesPerSector != 0, "WTF?");
    return (aMinimum + aBytesPerSector - 1) / aBytesPerSector * aBytesPerSector;
}

bool TFileSystemFATx::CanMountWith(TxDiskAccessor* aDisk, uint32_t aBootRecordSize,
                                   TxBootValidation aValidate) {
    if (aDisk == nullptr || aDisk->fParams.BytesPerSector == 0) return false;
    std::vector<uint8_t> buffer(aBootRecordSize);
    uint32_t got = 0;
    try {
        got = aDisk->Read(SectorAddress(0), buffer.data(), aBootRecordSize);
    } catch (const EOSError&) {
        // A device that cannot be positioned carries no volume we could read.
        return false;
    }
    // A partly read boot record is not validated.
    if (got != aBootRecordSize) return false;
    int32_t problem = 0;
    return aValidate(buffer, problem) > crFailed;
}

const uint8_t* TFileSystemFATx::GetBootRecord() {
    if (!fBootRecord) {
        uint32_t size = BootRecordSize();
        auto buffer = std::make_unique<uint8_t[]>(size);
        uint32_t got = fDisk->Read(fBootRecordAddress, buffer.get(), size);
        fBootRecord = std::move(buffer);
        fBootRecordSize = size;
        fBootRecordComplete = got == size;
    }
    return fBootRecord.get();
}

uint32_t TFileSystemFATx::GetBootRecordSize() {
    GetBootRecord();
    return fBootRecordSize;
}

bool TFileSystemFATx::IsBootRecordComplete() {
    GetBootRecord();
    return fBootRecordComplete;
}

void TFileSystemFATx::ReleaseBootRecord() {
    fBootRecord.reset();
    fBootRecordSize = 0;
    fBootRecordComplete = false;
}

uint8_t TFileSystemFATx::CheckBootRecordWith(TxBootValidation aValidate, int32_t& aProblem) {
    const uint8_t* boot = GetBootRecord();
    if (!fBootRecordComplete) {
        // The signature could not be read: no validation on a partly filled buffer.
        aProblem = fpNoSignature;
        return crFailed;
    }
    return aValidate(std::span<const uint8_t>(boot, fBootRecordSize), aProblem);
}

TxFATBootFields TFileSystemFATx::BootFields() {
    const uint8_t* boot = GetBootRecord();
    QRT_ASSERT(fBootRecordComplete, "WTF?");
    return ReadBootFields(std::span<const uint8_t>(boot, fBootRecordSize));
}

bool TFileSystemFATx::FindBootRecord() {
    // FAT32 keeps its backup boot sector at sector 6; sector 5 is probed before it.
    for (int32_t sector : {0, 5, 6}) {
        if (fBootRecordAddress.Kind != akSector || fBootRecordAddress.Number != sector) {
            ReleaseBootRecord();
            fBootRecordAddress = SectorAddress(sector);
        }
        int32_t problem = 0;
        if (CheckBootRecord(problem) >= crPassedFAT1216) return true;
    }
    return false;
}

// --- geometry -------------------------------------------------------------------------------------

void TFileSystemFATx::SetCommonGeometry(const TxFATBootFields& aFields) {
    fMountNotes.clear();
    fFATCount = aFields.NumFATs;
    fReservedSectors = aFields.RsvdSecCnt;
    fSectorsPerCluster = aFields.SecPerClus;
    // Every cluster computation divides by it.
    QRT_ASSERT(fSectorsPerCluster != 0, "WTF?");
}

void TFileSystemFATx::FinishGeometry(uint32_t aOldReservedSectors, uint32_t aOldSectorsPerFAT) {
    const uint32_t oldCopySectors = fFATCopySectors;
    const uint32_t bps = fDisk->fParams.BytesPerSector;
    // The volume keeps the geometry its boot record gives, also where the device ends before it (an
    // image of a card that stopped early): clusters past the end are the volume's, they only cannot
    // be read. What is held in memory follows the device instead, so that a record claiming far more
    // than the medium has (a damaged size field, a crafted card) asks for no tables of that size.
    fDeviceClusterEnd = UINT32_MAX;
    const uint64_t deviceEnd = fDisk->GetDeviceEnd();
    if (bps != 0 && deviceEnd != UINT64_MAX) {
        const uint64_t deviceSectors = deviceEnd / bps;
        const uint32_t firstData = fClusterZeroSector + 2 * fSectorsPerCluster; // wraps back as it was made
        uint64_t onDevice = deviceSectors > firstData
                                ? (deviceSectors - firstData + fSectorsPerCluster - 1) / fSectorsPerCluster
                                : 0;
        if (onDevice + 2 < ClusterCount) {
            fDeviceClusterEnd = static_cast<uint32_t>(onDevice + 2);
            fMountNotes.push_back("The image ends after " + std::to_string(deviceSectors) +
                                  " of the volume's " + std::to_string(fTotalSectors) +
                                  " sectors: clusters " + std::to_string(fDeviceClusterEnd) + " to " +
                                  std::to_string(ClusterCount - 1) +
                                  " lie past its end and are missing; files in them are cut off.");
        }
    }
    // Only the sectors that hold the entries of the clusters on the device are read (never more than a
    // copy has): links into the clusters past the end are still seen, and the entries of those
    // clusters, whose contents are missing anyway, read as free, so that no chain is made of them.
    fFATCopySectors = fSectorsPerFAT;
    if (bps) {
        uint64_t needed =
            (uint64_t{ClusterCountOnDevice()} * static_cast<uint32_t>(GetFATBits()) + 7) / 8 + 1;
        fFATCopySectors = static_cast<uint32_t>(std::min<uint64_t>(fSectorsPerFAT, (needed + bps - 1) / bps));
    }
    // Streams built over another table layout would read the wrong sectors.
    if (aOldReservedSectors != fReservedSectors || aOldSectorsPerFAT != fSectorsPerFAT ||
        oldCopySectors != fFATCopySectors)
        ReleaseFATCopies();
    if (fFATCopies.size() < static_cast<size_t>(fFATCount)) fFATCopies.resize(static_cast<size_t>(fFATCount));
}

uint64_t TFileSystemFATx::GetFATCopyBytes() {
    QRT_ASSERT(fDisk != nullptr, "WTF?");
    return uint64_t{fFATCopySectors} * fDisk->fParams.BytesPerSector;
}

bool TFileSystemFATx::CheckEntryRead(const uint8_t* aData, uint32_t aCluster, bool aFromFirst,
                                     uint64_t aEntryEnd) {
    QRT_ASSERT(aData != nullptr, "WTF?");
    if (aFromFirst) QRT_ASSERT(aCluster >= GetFirstClusterNo(), "WTF?");
    QRT_ASSERT(aCluster < ClusterCount, "WTF?");
    // The last sector held may hold entries of clusters past the end too: they are not used either.
    return IsClusterOnDevice(aCluster) && aEntryEnd <= GetFATCopyBytes();
}

} // namespace qrt
