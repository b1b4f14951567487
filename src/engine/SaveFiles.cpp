// Saving recovered files into the output folder, and the two saved-files logs.

#include "core/Assert.h"
#include "core/Hooks.h"
#include "disk/DirectoryAccessor.h"
#include "disk/DiskStream.h"
#include "disk/FileSystem.h"
#include "engine/HostPath.h"
#include "engine/dmMain.h"
#include "platform/HostFiles.h"
#include "platform/TextConv.h"
#include "recognition/FileExtent.h"
#include "recognition/HeaderMatching.h"
#include "recognition/HexUtils.h"
#include "support/FileUtils.h"
#include "support/PathUtils.h"
#include "support/StreamUtils.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

QRT_UNIT("dmMain")

namespace qrt {

namespace {

enum class TxDestination { Live, Deleted, Lost, Carved };

// The folder of a chain's file relative to the output folder, as a volume path ending with "\"
// (empty for the output folder itself), and which of the three places it is.
std::string RelativeFolder(const TxClusterChain* aChain, TxDestination& aDestination) {
    std::string folder;
    if (aChain->ParentChain)
        folder = ChainPath(aChain->ParentChain) + "\\";
    else if (aChain->ParentClusterNo == 0)
        folder = "\\"; // an entry of a root directory that has no chain (FAT12/16)
    if (folder.empty()) {
        aDestination = TxDestination::Lost;
        return "~LostFiles\\";
    }
    if (folder[0] == '?') {
        // "?\" marks a path whose top directory has no known parent.
        aDestination = TxDestination::Lost;
        return "~LostFiles\\" + folder.substr(2);
    }
    if (folder[0] == '\\') folder.erase(0, 1);
    if (aChain->Flags & 1) {
        aDestination = TxDestination::Deleted;
        return "~DeletedFiles\\" + folder;
    }
    aDestination = TxDestination::Live;
    return folder;
}

// The parts of a saved file that the device could not read, cut to the file's size (the copy reads
// whole clusters), as "first-last" byte ranges; empty when the file was read whole.
std::string UnreadableRanges(const TxDiskStream& aStream, int64_t& aBytes) {
    std::string ranges;
    aBytes = 0;
    const int64_t size = aStream.fSize;
    for (const TxDiskStream::TxUnreadable& u : aStream.Unreadable()) {
        if (u.Offset >= size) break;
        int64_t end = std::min(u.Offset + u.Length, size);
        aBytes += end - u.Offset;
        if (!ranges.empty()) ranges += ", ";
        ranges += std::to_string(u.Offset) + "-" + std::to_string(end - 1);
    }
    return ranges;
}

// Whether every byte of the stream is the same one (zeros, mostly: a cluster never written or
// wiped). A stream that cannot be read to its end counts as holding data.
bool HoldsOneRepeatedByte(TxDiskStream& aStream) {
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(aStream.fSize, 65536)));
    if (buffer.empty()) return false;
    aStream.Seek(0, soBeginning);
    int64_t left = aStream.fSize;
    int first = -1;
    while (left > 0) {
        const int64_t piece = std::min<int64_t>(left, static_cast<int64_t>(buffer.size()));
        if (aStream.Read(buffer.data(), piece) != piece) return false;
        if (first < 0) first = buffer[0];
        for (int64_t i = 0; i < piece; ++i)
            if (buffer[static_cast<size_t>(i)] != first) return false;
        left -= piece;
    }
    return true;
}

// The same over a stream whose contents are loaded (LoadData): a stream with unreadable parts, or
// one that runs past the end of the device, holds data.
bool LoadedHoldsOneRepeatedByte(const TxDiskStream& aStream) {
    if (!aStream.Unreadable().empty() || aStream.CutOffAt() >= 0 || aStream.fSize <= 0) return false;
    const uint8_t* data = aStream.fData.get();
    return std::all_of(data, data + aStream.fSize, [first = data[0]](uint8_t b) { return b == first; });
}

// Streams up to this size are read into memory whole before they are saved, so that one read serves
// the check for blank chains, the naming by content and the copy.
constexpr int64_t kLoadWholeBytes = 1 << 20;

// For a deleted file whose name has an extension the signature database knows: whether its first
// bytes are those of that type. True when the type cannot be told.
bool BeginsAsItsNameSays(TxDiskStream& aStream, const std::string& aName, std::string& aExt) {
    aExt = LowerCaseAscii(ExtractFileExt(aName));
    if (aExt.size() < 2 || !FileRecognizers().HasExtension(aExt)) return true;
    aStream.Seek(0, soBeginning);
    TFileTypeMatch match;
    const bool matches = FileRecognizers().RecognizeStream(aStream, match, aExt);
    aStream.Seek(0, soBeginning);
    return matches;
}

// Appends aCount zero bytes to a file being written.
void WriteZeros(TStream& aFile, int64_t aCount) {
    static const std::vector<uint8_t> zeros(65536);
    while (aCount > 0) {
        const int64_t piece = std::min<int64_t>(aCount, static_cast<int64_t>(zeros.size()));
        aFile.WriteBuffer(zeros.data(), piece);
        aCount -= piece;
    }
}

// A file on the card as the structure walkers read it.
class TxStreamExtentSource : public IExtentSource {
public:
    explicit TxStreamExtentSource(TxDiskStream& aStream) : fStream(aStream) {}
    size_t ReadAt(uint64_t aOffset, void* aBuffer, size_t aCount) override {
        if (aOffset >= Limit()) return 0;
        fStream.Seek(static_cast<int64_t>(aOffset), soBeginning);
        const int64_t got =
            fStream.Read(aBuffer, static_cast<int64_t>(std::min<uint64_t>(aCount, Limit() - aOffset)));
        return got > 0 ? static_cast<size_t>(got) : 0;
    }
    uint64_t Limit() const override { return static_cast<uint64_t>(std::max<int64_t>(0, fStream.fSize)); }

private:
    TxDiskStream& fStream;
};

// Where a file that runs past the end of the device (an image cut short) was cut off: the bytes of
// it that were saved; -1 when the whole file was there.
int64_t CutOffPoint(const TxDiskStream& aStream) {
    int64_t cut = aStream.CutOffAt();
    return cut >= 0 && cut < aStream.fSize ? cut : -1;
}

} // namespace

void AppendLineToFile(const std::string& aFileName, const std::string& aText) {
    std::unique_ptr<TFileStream> stream = OpenFileForAppend(aFileName);
    WriteString(stream.get(), aText + "\r\n");
}

uint64_t EntryTime(const TxSearchRec& aRec) {
    TFileTime time = aRec.FindData.ftLastWriteTime;
    if (time == 0 && aRec.Time != 0)
        time = DosDateTimeToFileTime(static_cast<uint16_t>(static_cast<uint32_t>(aRec.Time) >> 16),
                                     static_cast<uint16_t>(aRec.Time & 0xFFFF));
    return time;
}

uint64_t TdmodMain::EntryTimeOf(const TxClusterChain* aChain) const {
    auto it = fEntryTimes.find(aChain);
    return it == fEntryTimes.end() ? 0 : it->second;
}

void TdmodMain::SaveFile(TxDiskStream& aStream, bool aSizeUnknown) {
    PxClusterChain chain = aStream.fChain;
    QRT_ASSERT(chain != nullptr, "WTF?");
    CheckChain(aStream.GetFileSystem(), chain);
    if (chain->ItemCount > 0) MarkChainClusters(chain);

    std::string contentExt;
    if (chain->Name.empty()) {
        QRT_ASSERT(aStream.GetSize() > 0, "WTF? File doesn't have either name or contents!");
        if (aStream.fSize <= kLoadWholeBytes) aStream.LoadData();
        // Clusters without a name that hold nothing but one repeated byte are no file anyone lost:
        // they are counted, and the count is told at the end of the run.
        if (aStream.fData ? LoadedHoldsOneRepeatedByte(aStream) : HoldsOneRepeatedByte(aStream)) {
            ++fBlankChainCount;
            return;
        }
        // The made-up name gets the extension of the type its content matches.
        const std::string ext = aStream.fData ? FileRecognizers().ExtensionOfContent(
                                                    aStream.fData.get(), static_cast<size_t>(aStream.fSize))
                                              : FileRecognizers().ExtensionOfContent(aStream);
        chain->Name = "UnknownFile" + std::to_string(fUnknownFileCount) + (ext.empty() ? "" : "." + ext);
        ++fUnknownFileCount;
        contentExt = ext;
    } else if (aSizeUnknown) {
        contentExt = LowerCaseAscii(ExtractFileExt(chain->Name));
        if (!contentExt.empty()) contentExt.erase(0, 1);
    }
    const std::string sizeNote = aSizeUnknown && !contentExt.empty() ? CutToContent(aStream, contentExt) : "";
    // A carved file has no place on the volume: the logs name it by where it was saved.
    const std::string chainPath = ChainPath(chain);
    const std::string volumePath = fCarvedFolder.empty() ? chainPath : fCarvedFolder + chain->Name;
    SetPlace("saving " + volumePath);
    // No file is made larger than its clusters: an entry that gives more bytes than its chain holds
    // (a chain that ends or loops early, clusters taken by other files) is saved as far as the
    // chain goes, and that is told. A chain that reaches the end of the device (an image cut short)
    // lacks what lies past it: that is told as the image's end, not as the chain's.
    const int64_t entrySize = aStream.fSize;
    const int64_t chainBytes = int64_t{chain->ItemCount} * fFileSystem->GetBytesPerCluster();
    const bool shortChain = chain->ItemCount > 0 && entrySize > chainBytes;
    const bool runsOffDevice = shortChain && LastCluster(chain) + 1 >= fFileSystem->ClusterCountOnDevice() &&
                               fFileSystem->ClusterCountOnDevice() < fFileSystem->ClusterCount;
    if (shortChain) aStream.fSize = chainBytes;

    TxDestination destination = TxDestination::Carved;
    const std::string relative =
        (fCarvedFolder.empty() ? RelativeFolder(chain, destination) : fCarvedFolder) + chain->Name;
    // A file and a folder of the same name (a damaged volume can hold both, and a name holding "\"
    // makes folders) do not stop each other from being saved.
    const std::string hostRelative = VolumeToHostPath(relative);
    const std::string hostFolder = ExtractFilePath(hostRelative);
    const std::string name = hostRelative.substr(hostFolder.size());

    // The file is created new, under a free name: nothing in the output folder is ever replaced.
    // The output folder is checked before a folder is made in it and when a file cannot be created
    // for want of its folder: a folder removed during the run stops it.
    std::unique_ptr<TNewFileStream> file;
    std::string folder;
    std::string savedName;
    try {
        for (bool retry = false;; retry = true) {
            const std::string* known = fFolders.Find(hostFolder);
            if (!known) {
                TFileIdentity output;
                if (!FileIdentityOf(fOutputFolder, output) || !(output == fOutputIdentity)) {
                    StopForOutput(ENOENT, fOutputFolder);
                    return;
                }
            }
            folder = known ? *known : fFolders.Make(hostFolder);
            try {
                file = fFreeNames.Create(folder, name, savedName);
                break;
            } catch (const EHostFileError& e) {
                if (e.ErrorCode != ENOENT || retry) throw;
                fFolders.Forget();
            }
        }
    } catch (const EHostFileError& e) {
        ReportNotSaved(volumePath, e);
        return;
    }
    const std::string target = folder + savedName;
    // Part of a file is no file: what was written goes.
    auto discard = [&] {
        file.reset();
        std::remove(target.c_str());
    };
    // The logs name the file as saved: its volume path, with the free name where its own was taken.
    std::string logged = volumePath;
    if (savedName != name) logged = volumePath.substr(0, volumePath.rfind('\\') + 1) + savedName;

    // The full log's record goes first, so a file whose copy is cut short is still on record.
    LogRecord(logged + ChainToString(chain).substr(chainPath.size()));
    if (OutputStopped()) {
        discard();
        return;
    }
    // exFAT: the bytes past the valid data length were never written, and read as zeros.
    const auto valid = fValidSizes.find(chain);
    const int64_t written = valid != fValidSizes.end() && valid->second < aStream.fSize ? valid->second : -1;
    try {
        if (IsUIUpdateDue()) UpdateProgress("Saving...", relative, BitmapPercent(ClusterBitmap));
        if (written >= 0) {
            const int64_t whole = aStream.fSize;
            aStream.fSize = written;
            aStream.CopyToStream(*file);
            aStream.fSize = whole;
            WriteZeros(*file, whole - written);
        } else {
            aStream.CopyToStream(*file);
        }
        file->Close();
    } catch (const EHostFileError& e) {
        discard();
        ReportNotSaved(logged, e);
        return;
    } catch (...) {
        discard();
        LogRecord("Not saved: " + logged);
        throw;
    }
    file.reset();
    // Nothing of the file lies on the image: there is no file to keep, only its loss to tell.
    int64_t cut = CutOffPoint(aStream);
    if (runsOffDevice && cut < 0) cut = aStream.fSize;
    if (cut == 0) {
        std::remove(target.c_str());
        LogRecord("Not saved: " + volumePath + "\r\n  the image ends before it: none of its " +
                  std::to_string(entrySize) + " bytes are on the image");
        HandleException(EReadError(volumePath +
                                   " is cut off: the image ends before it, so nothing of it could be saved"));
        return;
    }
    try {
        fLogs.AddSaved(logged);
    } catch (const EHostFileError& e) {
        StopForOutput(e.ErrorCode, e.FileName);
    }
    ++fSavedFileCount;
    fLastSaved = logged;
    if (const std::string* note = fFileSystem->ChainNote(chain))
        LogRecord("Note: " + logged + "\r\n  " + *note);
    if (auto it = fChainNotes.find(chain); it != fChainNotes.end())
        LogRecord("Note: " + logged + "\r\n  " + it->second);
    if (!sizeNote.empty()) LogRecord("Note: " + logged + "\r\n  " + sizeNote);
    if (written >= 0)
        LogRecord("Note: " + logged + "\r\n  its entry says only its first " + std::to_string(written) +
                  " bytes were written: the other " + std::to_string(aStream.fSize - written) +
                  " were saved as zeros, as the card reads them");
    if (shortChain && !runsOffDevice)
        ReportFileDamage("Incomplete: " + logged + "\r\n  its entry gives " + std::to_string(entrySize) +
                             " bytes, but only " + std::to_string(chain->ItemCount) + " cluster(s) of it (" +
                             std::to_string(aStream.fSize) + " bytes) could be found: those were saved",
                         logged + " is incomplete: its entry gives " + std::to_string(entrySize) +
                             " bytes, but only " + std::to_string(aStream.fSize) +
                             " of them could be found on the card.");
    std::string ext;
    if ((chain->Flags & 1) && !BeginsAsItsNameSays(aStream, chain->Name, ext))
        ReportFileDamage("Doubtful: " + logged + "\r\n  it does not begin like a " + ext +
                             " file: its clusters were probably reused by another file",
                         "The deleted file " + logged + " does not begin like a " + ext +
                             " file: another file has probably overwritten it.");
    ReportGaps(logged, aStream, cut, entrySize);
    switch (destination) {
    case TxDestination::Live:
        ++fSavedCounts.Live;
        break;
    case TxDestination::Deleted:
        ++fSavedCounts.Deleted;
        break;
    case TxDestination::Lost:
        ++fSavedCounts.Lost;
        break;
    case TxDestination::Carved:
        ++fSavedCounts.Carved;
        break;
    }

    if (uint64_t time = EntryTimeOf(chain)) SetFileModificationTime(target, time);
}

std::string TdmodMain::CutToContent(TxDiskStream& aStream, const std::string& aExt) {
    if (!HasExtentWalker(aExt) || aStream.fSize <= 0) return std::string();
    TxFileExtent extent;
    if (aStream.fData) {
        TxMemoryExtentSource source(aStream.fData.get(), static_cast<size_t>(aStream.fSize));
        extent = MeasureExtent(aExt, source);
    } else {
        TxStreamExtentSource source(aStream);
        extent = MeasureExtent(aExt, source);
        aStream.Seek(0, soBeginning);
    }
    if (uint64_t time = ContentTime(extent.Date); time && !EntryTimeOf(aStream.fChain))
        fEntryTimes[aStream.fChain] = time;
    // A file whose structure breaks off or runs past its clusters keeps them all: nothing is assumed.
    if (extent.End != TxExtentEnd::Complete || extent.Length == 0 ||
        extent.Length >= static_cast<uint64_t>(aStream.fSize))
        return std::string();
    // A chain the allocation table links holds the file's clusters and no more: its content ends in
    // its last cluster. Content that ends before is not the whole story (data the format keeps after
    // its end, a chain joined from two files), and every cluster is kept.
    const int64_t bytesPerCluster = fFileSystem->GetBytesPerCluster();
    if (!fGuessedLengths.count(aStream.fChain) &&
        static_cast<int64_t>(extent.Length) <= aStream.fSize - bytesPerCluster)
        return "no entry gives its size, and its content as a ." + aExt + " file ends after " +
               std::to_string(extent.Length) + " bytes, before the last of its " +
               std::to_string(aStream.fSize / bytesPerCluster) + " clusters: all of them were saved";
    const std::string note = "no entry gives its size: its content as a ." + aExt + " file ends after " +
                             std::to_string(extent.Length) + " of its " + std::to_string(aStream.fSize) +
                             " bytes of clusters, and the rest was left out";
    aStream.fSize = static_cast<int64_t>(extent.Length);
    return note;
}

void TdmodMain::ReportFileDamage(const std::string& aRecord, const std::string& aSentence) {
    LogRecord(aRecord);
    AddProblem(aSentence, false);
}

void TdmodMain::ReportGaps(const std::string& aLogged, const TxDiskStream& aStream, int64_t aCut,
                           int64_t aTotal) {
    // Sectors the device could not read were saved as zeros: the file is kept, listed as damaged in
    // the full log and reported, and the run goes on.
    int64_t unreadable = 0;
    std::string ranges = UnreadableRanges(aStream, unreadable);
    if (unreadable > 0) {
        ++fDamagedFileCount;
        LogRecord("Damaged: " + aLogged + "\r\n  " + std::to_string(unreadable) + " of " +
                  std::to_string(aStream.fSize) + " bytes could not be read and were saved as zeros: bytes " +
                  ranges);
        HandleException(EReadError("Damaged file " + aLogged + ": " + std::to_string(unreadable) +
                                   " bytes could not be read and were saved as zeros"));
    }
    // The file runs past the end of the image: it is saved as far as the image goes, and no longer.
    if (aCut > 0) {
        LogRecord("Cut off: " + aLogged + "\r\n  the image ends " + std::to_string(aCut) +
                  " bytes into it: those " + std::to_string(aCut) + " of its " + std::to_string(aTotal) +
                  " bytes were saved");
        HandleException(
            EReadError(aLogged + " is cut off: the image ends " + std::to_string(aCut) + " bytes into it"));
    }
}

void TdmodMain::SaveChain(PxClusterChain aChain) {
    QRT_ASSERT(ChainLength(aChain) > 0, "WTF?");
    // The stream reads the chain without taking it over: the chain stays with its owner.
    std::unique_ptr<TxFileStream> stream = TxFileStream::CreateOnChain(fDisk, aChain->Size, aChain);
    // A chain of unknown size (an orphan chain, a lost file whose entry gives none) holds its whole
    // clusters.
    SaveFile(*stream, aChain->Size < 0);
}

} // namespace qrt
