#pragma once

#include <memory>
#include <string>
#include <unordered_map>

namespace qrt {

class TNewFileStream;

// Recovered names come from a damaged volume and may hold anything. Before a volume path becomes a
// path on this host, every component is made a safe file name, so no recovered name can lead
// outside the output folder:
//   - an empty component becomes "_", "." becomes "_." and ".." becomes "_..";
//   - '/' and NUL inside a name become '_';
//   - a name longer than the host allows (255 bytes) is shortened before its extension, never in
//     the middle of a UTF-8 character.

inline constexpr size_t kMaxHostNameBytes = 255;

// One component of a volume path as a safe file name.
std::string SafeHostName(const std::string& aName);
// A volume path relative to the output folder, with '\' between its components, as a host path
// relative to it: each component made safe, joined with the host's delimiter.
std::string VolumeToHostPath(const std::string& aRelativePath);
// aHostRelative (below aBase, which ends with the delimiter) changed so that its folders do not run
// into files that are already there: a folder of the path that exists as a file gets "_" appended
// until it does not. A damaged volume can hold a file and a folder of the same name; both are saved.
// The last component, the file's name, is left as it is (see CreateUnderFreeName).
std::string AvoidFileFolderClashes(const std::string& aBase, const std::string& aHostRelative);

// aName with " (aNumber)" before its extension: "IMG_0001 (2).JPG", "README (3)", ".profile (2)",
// cut before the number where the name would grow beyond kMaxHostNameBytes.
std::string NumberedName(const std::string& aName, int aNumber);
// Creates the file aName in aFolder (which ends with the delimiter) under the first name that is
// free: aName, then NumberedName(aName, 2), 3, ... Nothing that exists is ever replaced. aSavedName
// receives the name used. EHostFileError when the file cannot be created for another reason.
std::unique_ptr<TNewFileStream> CreateUnderFreeName(const std::string& aFolder, const std::string& aName,
                                                    std::string& aSavedName);

// CreateUnderFreeName for a whole run: the numbers given out are remembered by folder and name, so
// the n-th file of one name in one folder is created at the first try rather than the n-th. A
// name is then the first free one after those this run gave out.
class TxFreeNames {
public:
    void Clear() { fLast.clear(); }
    std::unique_ptr<TNewFileStream> Create(const std::string& aFolder, const std::string& aName,
                                           std::string& aSavedName);

private:
    std::unordered_map<std::string, int> fLast; // folder + name -> the number last given out (2 and up)
};

// The folders of the output a run saves into. Each one is resolved (AvoidFileFolderClashes) and made
// (ForceDirectories) when the first file goes there; the files after it find it without a look-up.
// After a file could not be created for want of its folder (one removed behind the run's back),
// Forget makes every folder be looked at again.
class TxOutputFolders {
public:
    // Starts over below aBase, the output folder (ending with the delimiter).
    void Reset(const std::string& aBase);
    // aHostFolder is a host path relative to the base that ends with the delimiter, or empty for the
    // base itself. Find gives the folder made for it (the base and the folder's path as made, ending
    // with the delimiter), or nullptr when this run has not made it yet (and always for the base).
    const std::string* Find(const std::string& aHostFolder) const;
    // Resolves and makes the folder, remembers it and gives it as Find does; the base is given as
    // it is. EHostFileError when it cannot be made.
    std::string Make(const std::string& aHostFolder);
    void Forget() { fFolders.clear(); }

private:
    std::string fBase;
    std::unordered_map<std::string, std::string> fFolders; // as asked -> as made
};

} // namespace qrt
