// The saved-files logs of a run: opened when the run starts, appended to with one write per text.

#include "engine/SavedFilesLogs.h"

#include "core/Exceptions.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qrt {

namespace {

// Space set aside ahead of each log, renewed when less than half of it is left: enough for the lines
// that tell a run's end, little enough not to matter on a small drive.
constexpr int64_t kShortLogReserve = 16 * 1024;
constexpr int64_t kFullLogReserve = 64 * 1024;

} // namespace

TxSavedFilesLogs::~TxSavedFilesLogs() {
    try {
        Close();
    } catch (const Exception&) {
        // Nothing can be reported from here; the run that owned the logs has ended.
    }
}

void TxSavedFilesLogs::Open(const std::string& aFolder, const std::optional<TFileIdentity>& aSource,
                            const std::string& aHeader) {
    Close();
    try {
        OpenLog(fShort, aFolder + ShortLogName, true, aSource);
        OpenLog(fFull, aFolder + FullLogName, false, aSource);
        Append(fFull, aHeader + "\r\n\r\n");
    } catch (...) {
        CloseLog(fShort);
        CloseLog(fFull);
        throw;
    }
}

void TxSavedFilesLogs::OpenLog(TxLog& aLog, const std::string& aPath, bool aFresh,
                               const std::optional<TFileIdentity>& aSource) {
    auto refuse = [&](const char* aWhy) {
        throw EHostFileError("Cannot use \"" + aPath + "\" as a log: " + aWhy, aPath, EEXIST);
    };
    TFileIdentity identity;
    if (aFresh) {
        // The last run's list goes; the name alone is removed, never what a link points at.
        struct stat st;
        if (::lstat(aPath.c_str(), &st) == 0) {
            if (aSource && FileIdentityOf(aPath, identity) && identity == *aSource)
                refuse("it is the device or image being recovered");
            if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) refuse("it is not a plain file");
            if (::unlink(aPath.c_str()) != 0 && errno != ENOENT)
                RaiseHostFileError("Cannot replace", aPath, errno);
        }
    }
    // Without O_NONBLOCK a pipe of the log's name would hold the run up until someone read it.
    const int flags =
        O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (aFresh ? O_EXCL : 0);
    int handle;
    do {
        handle = ::open(aPath.c_str(), flags, 0644);
    } while (handle < 0 && errno == EINTR);
    if (handle < 0) {
        if (errno == ELOOP) refuse("it is a symbolic link");
        if (errno == ENXIO) refuse("it is not a plain file");
        RaiseHostFileError("Cannot create", aPath, errno);
    }
    aLog.Handle = handle;
    aLog.Path = aPath;
    bool regular = false;
    if (!HandleIdentityOf(handle, identity, regular) || !regular) {
        CloseLog(aLog);
        refuse("it is not a plain file");
    }
    if (aSource && identity == *aSource) {
        CloseLog(aLog);
        refuse("it is the device or image being recovered");
    }
    struct stat st;
    aLog.Size = ::fstat(handle, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
    aLog.Reserved = aLog.Size;
}

void TxSavedFilesLogs::Append(TxLog& aLog, const std::string& aText) {
    const int64_t end = aLog.Size + static_cast<int64_t>(aText.size());
    const int64_t reserve = &aLog == &fShort ? kShortLogReserve : kFullLogReserve;
    if (aLog.Reserved - end < reserve / 2) {
        int64_t to = end + reserve;
        // Where the drive cannot set space aside, the lines are written all the same.
        if (ReserveFileSpace(aLog.Handle, aLog.Size, to - aLog.Size)) aLog.Reserved = to;
    }
    size_t done = 0;
    while (done < aText.size()) {
        ssize_t n = ::write(aLog.Handle, aText.data() + done, aText.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) RaiseHostFileError("Cannot write to", aLog.Path, n < 0 ? errno : ENOSPC);
        done += static_cast<size_t>(n);
    }
    aLog.Size = end;
}

void TxSavedFilesLogs::CloseLog(TxLog& aLog) {
    if (aLog.Handle < 0) return;
    int handle = aLog.Handle;
    aLog.Handle = -1;
    // The space set aside beyond the end is given back.
    int truncated = aLog.Reserved > aLog.Size ? ::ftruncate(handle, static_cast<off_t>(aLog.Size)) : 0;
    int error = truncated != 0 ? errno : 0;
    if (::close(handle) != 0 && errno != EINTR && error == 0) error = errno;
    if (error != 0) RaiseHostFileError("Cannot write to", aLog.Path, error);
}

void TxSavedFilesLogs::Close() {
    // Both are closed even when the first one fails.
    try {
        CloseLog(fShort);
    } catch (...) {
        CloseLog(fFull);
        throw;
    }
    CloseLog(fFull);
}

void TxSavedFilesLogs::AddSaved(const std::string& aVolumePath) {
    if (IsOpen()) Append(fShort, aVolumePath + "\r\n");
}

void TxSavedFilesLogs::AddRecord(const std::string& aText) {
    if (IsOpen()) Append(fFull, aText + "\r\n\r\n");
}

} // namespace qrt
