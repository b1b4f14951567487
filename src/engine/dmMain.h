#pragma once

#include "core/Hooks.h"
#include "core/TObject.h"
#include "disk/ClusterChain.h"
#include "engine/HostPath.h"
#include "engine/IRecoveryView.h"
#include "engine/RunProblems.h"
#include "engine/SavedFilesLogs.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace qrt {

class EHostFileError;
class TPointerList;
class TxBootRecordRebuild;
class TxClusterBitmap;
class TxDirectoryAccessor;
class TxDiskAccessor;
class TxDiskStream;
class TxFileSystem;
struct TxAccessorClass;
struct TxContentDate;
struct TxSearchRec;

// What a directory walk handles: live entries, deleted entries, or both (a one-byte set).
using TxRecoveryOptions = uint8_t;
enum : uint8_t { roLive = 1, roDeleted = 2 };

// States of a cluster in the engine's ClusterBitmap.
enum : uint8_t {
    cbUnreached = 0,    // nothing found so far claims the cluster
    cbBadArea = 1,      // the file system's bad-cluster area
    cbUnnamedChain = 2, // a chain without a name
    cbNamedChain = 3,   // a chain with a name
};

// Deepest nesting of directories a run follows; deeper levels of a damaged tree are reported and
// skipped.
inline constexpr int32_t kMaxDirectoryDepth = 256;

// Files saved in one run, by where they went: the live tree's own folders, "~DeletedFiles\",
// "~LostFiles\" or "~CarvedFiles\".
struct TxSavedFileCounts {
    int32_t Live = 0;
    int32_t Deleted = 0;
    int32_t Lost = 0;
    int32_t Carved = 0;
};

// The recovery engine: the non-visual part of the data module. It exists once for the life of the
// program; a front end hands it a disk (SetDisk) and an output folder (SetOutputFolder) and calls
// RecoverFileSystem, which walks the volume in six phases and copies every file it reaches into the
// output folder, listing each one in "SavedFilesLog.txt" and "SavedFilesLog-Full.txt".
//
// The run is synchronous. It reports progress through an IRecoveryView at most every 80 ms and pumps
// the application's messages there. It stops early when the application is asked to terminate, when
// RequestStop is called (the wizard's Back), or when the output folder cannot take more (a full or
// read-only drive); files already written stay. Nothing that exists in the output folder is ever
// replaced: a recovered file whose name is taken gets the first free name "name (2).ext", ...
//
// Every problem met during a run goes to the error log with its developer's details, and to the
// view, the full log and Problems() as a sentence about the card; how the run ended is Outcome().
//
// The members are grouped by source file: run state and progress (RunState.cpp), the run and its
// phases (RecoverJob.cpp, OrphanChains.cpp), the directory tree (RecoverTree.cpp), lost files and
// directories (LostData.cpp), saving and the logs (SaveFiles.cpp), problems and the end of a run
// (RunReport.cpp).
class TdmodMain : public TObject {
public:
    QRT_CLASSNAME(TdmodMain)

    TdmodMain();
    ~TdmodMain() override;
    TdmodMain(const TdmodMain&) = delete;
    TdmodMain& operator=(const TdmodMain&) = delete;

    // --- run state and progress ---
    // Enter and leave a run; both answer true for the outermost level. The outermost BeginRecovery
    // resets the counters, prepares the bitmap and the queue and creates the output folder; when it
    // raises (among others "Cannot create directory!") the run is undone and IsRecovering is false.
    bool BeginRecovery();
    bool EndRecovery();
    bool IsRecovering() const { return fRunDepth > 0; }
    // The disk to recover (not owned).
    void SetDisk(TxDiskAccessor* aDisk) { fDisk = aDisk; }
    // Stores the folder with a trailing delimiter and creates it with its parents (not checked here).
    void SetOutputFolder(const std::string& aFolder);
    // The view progress goes to; nullptr for none. Not owned.
    void SetView(IRecoveryView* aView) { fView = aView; }
    IRecoveryView* GetView() const { return fView; }
    // More than 80 ms since the last progress update.
    bool IsUIUpdateDue() const;
    // Shows the texts, the elapsed time and (when aPercent >= 0) the percentage, then pumps messages.
    void UpdateProgress(const std::string& aDirectory, const std::string& aFile, int32_t aPercent);
    // Marks the chain's clusters cbNamedChain or cbUnnamedChain by whether it has a name.
    void MarkChainClusters(const TxClusterChain* aChain);

    // The engine's own stop request: the run ends as on a termination request, but the program goes
    // on. It stays set until the run ends (or ResetStop).
    void RequestStop() { fStopRequested = true; }
    void ResetStop() { fStopRequested = false; }
    bool StopRequested() const { return fStopRequested; }
    // A termination or stop request is pending.
    bool IsCancelled() const;

    // --- the run ---
    // One complete run over aFileSystem, which must be fDisk's FAT file system. It raises nothing:
    // how it ended is Outcome(), which the view is also shown last.
    void RecoverFileSystem(TxFileSystem* aFileSystem);
    const TxRunOutcome& Outcome() const { return fOutcome; }
    // The problems of the last run, by kind.
    const TxRunProblems& Problems() const { return fProblems; }
    // Milliseconds the last run took (0 before the first).
    uint32_t Elapsed() const { return fElapsed; }
    // The volume path of the last file the run saved, as the logs name it ("?\UnknownFile3.jpg" for a
    // file whose folder is unknown); empty before the first.
    const std::string& LastSaved() const { return fLastSaved; }
    // The six phases, in their order (RecoverFileSystem calls them; each returns at once after a
    // termination or stop request).
    void RecoverLiveTree();
    void RecoverDeletedTree();
    void ScanUnreachedClusters();
    // After phase 3: the files of deleted entries (and of lost folders) whose clusters the table no
    // longer links get their clusters, all together (DeletedFiles.cpp).
    void ResolvePendingFiles();
    void AssembleOrphanChains();
    void CollectKnownFileChains();
    void SaveRecoveredChains();
    // Between phases 5 and 6: queues every chain assembled by phase 4 whose clusters are still
    // unreached, to be saved as "~LostFiles\UnknownFileN" named by its content.
    void QueueOrphanChains();
    // After phase 6: the folders a format with another geometry left (a card quick-formatted with
    // another cluster size) are found by their "." and ".." entries, and their files saved under
    // "~LostFiles\" (EarlierFormat.cpp).
    void RecoverEarlierFormat();
    // The last phase: files found by their content in the clusters nothing else claimed, saved under
    // "~CarvedFiles\<type>\" (Carving.cpp). Off when fCarve is false.
    void CarveFreeClusters();
    // Phase 3 hands every piece of the volume it reads here (aData holds aClusters whole clusters
    // from aFirst on), so that no later step reads the free space again: the unclaimed clusters
    // that begin like a file of a known type are noted for the carving phase, and the sectors that
    // begin a folder for the search of an earlier format.
    void NotePiece(uint32_t aFirst, const uint8_t* aData, uint32_t aClusters);
    void NoteFileStarts(uint32_t aFirst, const uint8_t* aData, uint32_t aClusters);

    // --- the directory tree ---
    // Walks aDirectory and its live subdirectories: live files are saved (roLive), deleted files and
    // directories are handed to the lost-data operations (roDeleted).
    void RecoverDirectory(TxDirectoryAccessor* aDirectory, TxRecoveryOptions aOptions);
    // One entry of a walked directory: a live subdirectory is walked, files go to RecoverEntry,
    // deleted directories to RecoverLostDirectory. A damaged entry is reported and skipped.
    void RecoverDirectoryEntry(TxDirectoryAccessor* aDirectory, const TxSearchRec& aRec,
                               TxRecoveryOptions aOptions);
    // Saves a live file entry at once, or hands a deleted one to RecoverLostFile.
    void RecoverEntry(TxDirectoryAccessor* aDirectory, const TxSearchRec& aRec);

    // --- lost files and directories ---
    // Builds and queues the chain of a deleted file entry or of a file in a lost directory. A file
    // whose first cluster is free in the table waits for ResolvePendingFiles, with that cluster kept
    // from every other file meanwhile. aInFixedRoot: the entry lies in a root directory without a
    // chain (FAT12/16).
    void RecoverLostFile(const TxSearchRec& aRec, PxClusterChain aParent, bool aInFixedRoot = false);
    // Recovers the directory that starts at aCluster, when nothing has accounted for it yet.
    void RecoverLostDirectory(uint32_t aCluster, const std::string& aName, TxRecoveryOptions aOptions,
                              PxClusterChain aParent, bool aInFixedRoot = false);
    // Walks the entries of a lost directory; aExtend grows the chain by the free directory clusters
    // that follow it.
    void RecoverLostDirectoryEntries(PxClusterChain& aChain, TxRecoveryOptions aOptions, bool aExtend);
    // Queues a chain for phase 6 and marks its clusters.
    void AddRecoveredChain(PxClusterChain& aChain);
    // Cluster filters: an unreached cluster; an unreached cluster that holds directory entries (any
    // other cluster ends the scan). Neither takes the first cluster of a file waiting for its
    // clusters.
    bool IsClusterFree(uint32_t aCluster, uint8_t aState, int32_t aReserved, int64_t& aPosition);
    bool IsFreeDirectoryCluster(uint32_t aCluster, uint8_t aState, int32_t aReserved, int64_t& aPosition);

    // --- saving ---
    // Copies the stream's file into a new file of the output folder and lists it in both logs. A file
    // that cannot be written is removed, reported and recorded in the full log; when the output
    // cannot take more, the run stops. aSizeUnknown: no entry gave the file's size (the stream
    // holds its whole clusters), so it is cut where its content ends, for the formats the
    // structure walkers know.
    void SaveFile(TxDiskStream& aStream, bool aSizeUnknown = false);
    // SaveFile over a stream on a queued chain.
    void SaveChain(PxClusterChain aChain);

    // --- state ---
    std::string fOutputFolder;           // ends with the path delimiter once set
    TxDiskAccessor* fDisk = nullptr;     // not owned
    TxFileSystem* fFileSystem = nullptr; // fDisk's file system, taken at the start of a run
    const TxAccessorClass* fDirectoryClass = nullptr;
    TPointerList* fRecoveredChains = nullptr; // the queue; exists only during a run
    TxClusterBitmap* ClusterBitmap = nullptr; // created on the first run, kept
    int32_t fSavedFileCount = 0;
    int32_t fUnknownFileCount = 0;
    // Files saved with zeros where the device could not be read (listed as damaged in the full log).
    int32_t fDamagedFileCount = 0;
    // Chains without a name whose clusters held nothing but one repeated byte (zeros, mostly): they
    // are counted, not saved.
    int32_t fBlankChainCount = 0;
    int32_t fRunDepth = 0;
    uint32_t fStartTime = 0;
    uint32_t fLastUIUpdate = 0;
    TxSavedFileCounts fSavedCounts; // fSavedFileCount split by destination
    // Whether the run ends with the carving phase (qrt-recover --no-carve turns it off).
    bool fCarve = true;

private:
    // Where the run is, for the sentences of its problems: "reading the folder \DCIM". In the
    // cluster scans the place is the scan's text and the cluster number, kept apart so that the scan
    // costs no text per cluster.
    void SetPlace(std::string aPlace) { fPlace = std::move(aPlace); }
    std::string CurrentPlace() const;
    // The run's crash reporter: the developer's text to the handler installed before the run, the
    // user's sentence to the problems, the full log and the view.
    void ReportProblem(const std::exception& e);
    void ReportToErrorLog(const std::exception& e);
    void AddProblem(const std::string& aSentence, bool aToFullLog);
    // A file that could not be written: reported; the run stops when the output cannot take more.
    void ReportNotSaved(const std::string& aVolumePath, const EHostFileError& e);
    void StopForOutput(int aErrorCode, const std::string& aHostPath);
    // What a saved file lacks, told and recorded: sectors the device could not read (saved as zeros)
    // and, when aCut > 0, the part past the end of an image cut short (not saved) of the aTotal bytes
    // its entry gives.
    void ReportGaps(const std::string& aLogged, const TxDiskStream& aStream, int64_t aCut, int64_t aTotal);
    bool OutputStopped() const { return fOutputError != 0; }
    // A full-log record; a failure to write it stops the run.
    void LogRecord(const std::string& aText);
    // Opens the logs of a run (StartRun) and closes them (the outermost EndRecovery); closing never
    // raises: a failure stops the run.
    void OpenLogs();
    void CloseLogs();
    // The end of RecoverFileSystem: the outcome, the final progress and the run's time.
    void FinishRun(bool aFatal);
    TxRunOutcome OutputFailedOutcome() const;

    // The last-write time (FILETIME) of the directory entry a chain was found under (fEntryTimes);
    // saved files get it as their modification time. Cleared when a run begins and ends.
    uint64_t EntryTimeOf(const TxClusterChain* aChain) const;
    // Forgets what the run noted about its chains and the files waiting for clusters.
    void ClearRunNotes();
    // A file that was not saved whole or not at all because of what its entry or chain says: a
    // record for the full log and a sentence for the problems.
    void ReportFileDamage(const std::string& aRecord, const std::string& aSentence);
    // Frees the queue (releasing the chains it owns).
    void FreeRecoveredChains();
    // Prepares the outermost level of a run (BeginRecovery steps 2 to 7).
    void StartRun();
    // The loop of phases 3 to 5: aVisit for every unreached cluster in increasing order, each inside
    // its own exception boundary; after a cluster whose work completed, the scan stops on a
    // termination or stop request.
    // aPlace is the text of a problem's place, followed by the cluster number.
    void ScanClusters(const char* aPlace, const std::function<void(uint32_t aCluster)>& aVisit);

    IRecoveryView* fView = nullptr;
    std::atomic<bool> fStopRequested{false};
    TxSavedFilesLogs fLogs;
    TxRunProblems fProblems;
    TxRunOutcome fOutcome;
    uint32_t fElapsed = 0;
    std::string fLastSaved;
    std::string fPlace;
    const char* fScanPlace = nullptr; // the cluster scan under way, when fPlace is empty
    uint32_t fScanCluster = 0;
    // The handler the run's crash reporter passes the developer's text on to; set during a run.
    TExceptionHandler fOuterHandler;
    int fOutputError = 0; // errno of the write failure that stopped the run; 0 while none did
    std::string fOutputErrorPath;
    // The output folder as the run found it: a folder removed (or replaced) during the run stops it
    // rather than being made again below a vanished tree.
    TFileIdentity fOutputIdentity;
    // The folders of the output this run has made, and the free names it has given out.
    TxOutputFolders fFolders;
    TxFreeNames fFreeNames;
    std::unordered_map<const TxClusterChain*, uint64_t> fEntryTimes;
    // Files whose entry says only their first bytes were written (exFAT's valid data length): what
    // lies past them is saved as zeros, as the volume reads it.
    std::unordered_map<const TxClusterChain*, int64_t> fValidSizes;
    // What the run assumed about a queued chain, for the full log when it is saved.
    std::unordered_map<const TxClusterChain*, std::string> fChainNotes;
    // Files whose first cluster is free in the table, waiting for ResolvePendingFiles; their first
    // clusters, which no other file may take.
    struct TxPendingFile {
        uint32_t First = 0;
        int64_t Size = 0;
        std::string Name;
        PxClusterChain Parent = nullptr;
        bool InFixedRoot = false;
        bool Deleted = false;
        uint64_t Time = 0;
        std::string Note; // for the full log, when the file is saved
        int64_t ValidSize = -1;
    };
    std::vector<TxPendingFile> fPendingFiles;
    // On FAT32, Windows clears the high word of a deleted entry's first cluster. When the cluster
    // the low word names is taken or does not begin like the entry's type: the one free cluster with
    // that low word that does, with aNote saying so for the full log; 0 (no cluster) when several
    // do, which are noted for the carving phase; otherwise aCluster.
    uint32_t RestoreHighWord(uint32_t aCluster, const TxSearchRec& aRec, PxClusterChain aParent,
                             bool aInFixedRoot, std::string& aNote);
    // Whether the bytes at aCluster begin like a file of aExt (with its dot); false when the type
    // cannot be told.
    bool BeginsAs(uint32_t aCluster, const std::string& aExt);
    // Deleted entries whose first cluster could be more than one: by each candidate cluster. A file
    // carved there whose size is the entry's takes its name and folder.
    std::unordered_map<uint32_t, std::vector<TxPendingFile>> fAmbiguousStarts;
    // A carved file at aFirst of aLength bytes takes the name and folder of the one such entry whose
    // size it has; true when it did.
    bool JoinDeletedEntry(PxClusterChain aChain, uint32_t aFirst, uint64_t aLength);
    // What phase 3 saw begin like a file: the cluster and the type's default extension.
    struct TxFileStart {
        uint32_t Cluster = 0;
        uint16_t Type = 0; // index into fStartTypes
    };
    std::vector<TxFileStart> fFileStarts;
    std::vector<std::string> fStartTypes;
    // The folder starts phase 3 saw, for RecoverEarlierFormat; made when phase 3 begins.
    std::unique_ptr<TxBootRecordRebuild> fEarlierSearch;
    uint32_t fStartsNotedTo = 0; // clusters below this one were looked at
    // The unclaimed clusters phase 3 saw holding one repeated byte (never written, or wiped).
    std::vector<bool> fBlankClusters;
    // While carved files are saved: the folder they go to ("~CarvedFiles\jpg\"); empty otherwise.
    std::string fCarvedFolder;
    // A file without a size from a directory entry is cut where its content says it ends (for the
    // formats the structure walkers know). aExt without its dot. Returns what the full log is to
    // say of it; empty when nothing was cut.
    std::string CutToContent(TxDiskStream& aStream, const std::string& aExt);
    // Chains whose length is a guess (a deleted entry of unbelievable size), not the table's.
    std::unordered_set<const TxClusterChain*> fGuessedLengths;
    // The work of ResolvePendingFiles: every waiting file gets its clusters.
    void ChooseClusters(const std::vector<TxPendingFile>& aPending);
    std::unordered_set<uint32_t> fPendingStarts;
    // Directories the current tree phase has walked (by first cluster; 0 for a root without chain):
    // a directory reached again through a damaged entry is not walked twice, so a cycle ends.
    std::unordered_set<uint32_t> fWalkedDirectories;
    // Lost directories being recovered (steps after the probe): a ".." cycle between lost
    // directories ends, and the count is the nesting depth.
    std::unordered_set<uint32_t> fLostDirectoriesInProgress;
    // While the folders of an earlier format are recovered (EarlierFormat.cpp), with the earlier volume
    // in the present one's place: the earlier root folder (nullptr when it did not survive) is walked
    // for the names of the folders and files it lists, then every directory start found is recovered
    // as a lost folder.
    void RecoverEarlierFolders(TxDirectoryAccessor* aRoot, const std::vector<uint32_t>& aStarts);
};

// A folder's volume path as the user's sentences name it: "\" for the root.
inline std::string FolderName(const std::string& aPath) {
    return aPath.empty() ? std::string("\\") : aPath;
}
// -1 without a bitmap; otherwise its used count in percent of its entries (truncated).
int32_t BitmapPercent(const TxClusterBitmap* aBitmap);
// Milliseconds from aStart to aNow on the 32-bit tick, across one wrap.
uint32_t ElapsedTicks(uint32_t aStart, uint32_t aNow);
// "H:MM:SS.hh"; empty for 0.
std::string FormatElapsed(uint32_t aMilliseconds);
// Appends aText and CR LF to a file, creating it when it cannot be opened. Failures raise.
void AppendLineToFile(const std::string& aFileName, const std::string& aText);
// The last-write time (FILETIME) of a directory entry; 0 when it has none.
uint64_t EntryTime(const TxSearchRec& aRec);
// The FILETIME of a date a file's content holds; 0 when there is none.
uint64_t ContentTime(const TxContentDate& aDate);
// Records aParent as the chain's parent (nothing for a nil parent); a different recorded parent is
// an internal-consistency failure.
void LinkToParent(PxClusterChain& aChain, PxClusterChain aParent);

// Today's date as YYYY-MM-DD.
std::string DateFolderName();
// $HOME/QRTWizard/Recovered/<DateFolderName>/ (the folder is not created).
std::string DefaultOutputFolder();

} // namespace qrt
