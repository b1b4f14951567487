#pragma once

#include "platform/TextConv.h"

#include <cstdint>
#include <string>

namespace qrt {

// File services of the output side that the stream and path routines do not cover.

// Sets a file's modification time (its access time stays). False when the file cannot be changed
// or the time is 0.
bool SetFileModificationTime(const std::string& aFileName, TFileTime aTime);
// The modification time of a file as a FILETIME; 0 when it cannot be read.
TFileTime GetFileModificationTime(const std::string& aFileName);
// Renames a file without ever replacing another: false when aNewName exists or the rename fails.
bool RenameFileNoReplace(const std::string& aOldName, const std::string& aNewName);

// Which file a path or an open descriptor is: its file system's device number and its inode. Two
// names with the same identity are the same file (hard links, symbolic links, "a/../b").
struct TFileIdentity {
    uint64_t Device = 0;
    uint64_t Inode = 0;
    bool operator==(const TFileIdentity&) const = default;
};
// The identity of what aPath names, following symbolic links; false when it cannot be learned.
bool FileIdentityOf(const std::string& aPath, TFileIdentity& aIdentity);
// The identity of an open descriptor, and whether it is a regular file.
bool HandleIdentityOf(int aHandle, TFileIdentity& aIdentity, bool& aRegular);

// The home folder of the user the program works for: the one who started it through pkexec (which
// runs it as root with HOME=/root), else $HOME; "." when there is none.
std::string InvokingUserHome();

// This user's folder for the program's own files (the error log): $XDG_DATA_HOME/Morvask/QRTWizard/,
// else ~/.local/share/Morvask/QRTWizard/, created when missing; empty when there is none.
std::string UserDataFolder();

// Sets aside aBytes of drive space after aFrom in an open file without changing its size, so that
// later appends up to there cannot fail for want of space. False where the drive cannot do that.
bool ReserveFileSpace(int aHandle, int64_t aFrom, int64_t aBytes);

} // namespace qrt
