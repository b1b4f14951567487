#pragma once

#include "platform/HostFiles.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qrt {

// The two logs of a run in the output folder, held open while the run lasts:
//   "SavedFilesLog.txt"       the files this run saved, one volume path a line; an earlier run's
//                             list is replaced when the run starts;
//   "SavedFilesLog-Full.txt"  a header line per run, then a record per file (its clusters), per
//                             file that could not be saved and per problem; it keeps growing across
//                             runs.
// Each text goes out with one write, so the logs are complete up to the last file even when the
// program stops abruptly. The logs are created before any recovered file, so a card file of the same
// name gets a free name of its own and is never mixed into them. Drive space for the next lines is
// set aside ahead of them, so a drive that fills up with recovered files can still take the lines
// that say so. Failures raise EHostFileError.
class TxSavedFilesLogs {
public:
    static constexpr const char* ShortLogName = "SavedFilesLog.txt";
    static constexpr const char* FullLogName = "SavedFilesLog-Full.txt";

    TxSavedFilesLogs() = default;
    ~TxSavedFilesLogs();
    TxSavedFilesLogs(const TxSavedFilesLogs&) = delete;
    TxSavedFilesLogs& operator=(const TxSavedFilesLogs&) = delete;

    // Opens both logs in aFolder (which ends with the delimiter) and writes aHeader and an empty line
    // into the full log. A log that is not a plain file, or that is aSource itself (the device or
    // image being recovered, under whatever name), is refused.
    void Open(const std::string& aFolder, const std::optional<TFileIdentity>& aSource,
              const std::string& aHeader);
    // Gives back the space set aside and closes both logs; does nothing when they are closed.
    void Close();
    bool IsOpen() const { return fShort.Handle >= 0; }

    // A line of the short log. Outside a run, when the logs are closed, nothing is written.
    void AddSaved(const std::string& aVolumePath);
    // A record of the full log: aText, CR LF, and the empty line that ends a record (nothing while
    // the logs are closed).
    void AddRecord(const std::string& aText);

private:
    struct TxLog {
        int Handle = -1;
        std::string Path;
        int64_t Size = 0;     // bytes written
        int64_t Reserved = 0; // end of the space set aside
    };

    void OpenLog(TxLog& aLog, const std::string& aPath, bool aFresh,
                 const std::optional<TFileIdentity>& aSource);
    void Append(TxLog& aLog, const std::string& aText);
    static void CloseLog(TxLog& aLog);

    TxLog fShort;
    TxLog fFull;
};

} // namespace qrt
