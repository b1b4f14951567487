/*
 * Host-file helpers for recovered output: FILETIME modification stamps, a rename that never
 * overwrites, device-and-inode identities, the invoking user's home and data folders, and space
 * reservation. TFileTime counts 100-nanosecond ticks from the FILETIME epoch, and kUnixEpoch
 * converts between that count and Unix time in both directions.
 */
#include "platform/HostFiles.h"

#include "support/PathUtils.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qrt {

namespace {

// FILETIME of 1970-01-01 00:00 UTC.
constexpr TFileTime kUnixEpoch = 116444736000000000ULL;

} // namespace

bool SetFileModificationTime(const std::string& aFileName, TFileTime aTime) {
    // A zero stamp is refused. Otherwise the access time is left unchanged through UTIME_OMIT, and
    // only the modification time is set.
    if (aTime == 0) return false;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    auto since = static_cast<int64_t>(aTime) - static_cast<int64_t>(kUnixEpoch);
    int64_t seconds = since / 10000000;
    int64_t rest = since % 10000000;
    // This keeps the division a floor for times before 1970: one tick before the epoch gives since
    // = -1, so seconds = -1 and tv_nsec = 999999900.
    if (rest < 0) {
        rest += 10000000;
        --seconds;
    }
    times[1].tv_sec = static_cast<time_t>(seconds);
    times[1].tv_nsec = static_cast<long>(rest * 100);
    return ::utimensat(AT_FDCWD, aFileName.c_str(), times, 0) == 0;
}

TFileTime GetFileModificationTime(const std::string& aFileName) {
    struct stat st;
    if (::stat(aFileName.c_str(), &st) != 0) return 0;
    // Stat failure returns 0, matching the value SetFileModificationTime refuses. Precision below
    // 100 ns is truncated.
    int64_t ticks = static_cast<int64_t>(st.st_mtim.tv_sec) * 10000000 + st.st_mtim.tv_nsec / 100;
    return static_cast<TFileTime>(ticks + static_cast<int64_t>(kUnixEpoch));
}

bool RenameFileNoReplace(const std::string& aOldName, const std::string& aNewName) {
    if (::renameat2(AT_FDCWD, aOldName.c_str(), AT_FDCWD, aNewName.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // Only a missing flag or system call falls through to the fallbacks; any other failure,
    // including an existing target, ends here.
    if (errno != EINVAL && errno != ENOSYS) return false;
    // The target's file system does not know the flag: a hard link fails when the new name exists.
    if (::link(aOldName.c_str(), aNewName.c_str()) == 0) {
        // If the old name cannot be removed, the new link is removed again so the file keeps only
        // its original name.
        if (::unlink(aOldName.c_str()) == 0) return true;
        ::unlink(aNewName.c_str());
        return false;
    }
    if (errno == EEXIST) return false;
    // Nor hard links (FAT and exFAT drives): test first, then rename.
    struct stat st;
    // Any lstat result other than "does not exist" is refused, so an unreadable target is never
    // overwritten.
    if (::lstat(aNewName.c_str(), &st) == 0 || errno != ENOENT) return false;
    return ::rename(aOldName.c_str(), aNewName.c_str()) == 0;
}

bool FileIdentityOf(const std::string& aPath, TFileIdentity& aIdentity) {
    struct stat st;
    if (aPath.empty() || ::stat(aPath.c_str(), &st) != 0) return false;
    // Two paths name the same file when device and inode both match.
    aIdentity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    return true;
}

bool HandleIdentityOf(int aHandle, TFileIdentity& aIdentity, bool& aRegular) {
    struct stat st;
    if (::fstat(aHandle, &st) != 0) return false;
    aIdentity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    aRegular = S_ISREG(st.st_mode);
    return true;
}

std::string InvokingUserHome() {
    // The id must be all digits and name a user with a nonempty home; otherwise HOME is used, then
    // the current folder.
    if (const char* uid = std::getenv("PKEXEC_UID"); uid && *uid) {
        char* end = nullptr;
        const unsigned long id = std::strtoul(uid, &end, 10);
        if (*end == '\0')
            if (const passwd* user = ::getpwuid(static_cast<uid_t>(id)); user && user->pw_dir && *user->pw_dir)
                return user->pw_dir;
    }
    const char* home = std::getenv("HOME");
    return home && *home ? home : ".";
}

std::string UserDataFolder() {
    std::string base;
    // XDG_DATA_HOME is used only when it is an absolute path.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/')
        base = data;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = std::string(home) + "/.local/share";
    else
        return {};
    std::string folder = base + "/Morvask/QRTWizard";
    // An empty result means there is no base folder or the folder cannot be created; on success
    // the path ends in a slash.
    if (!ForceDirectories(folder)) return {};
    return folder + "/";
}

bool ReserveFileSpace(int aHandle, int64_t aFrom, int64_t aBytes) {
    if (aFrom < 0 || aBytes <= 0) return false;
    int rc;
    do {
        // FALLOC_FL_KEEP_SIZE reserves blocks without changing the file's size. Calls cut short by
        // a signal are retried.
        rc = ::fallocate(aHandle, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(aFrom), static_cast<off_t>(aBytes));
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

} // namespace qrt
