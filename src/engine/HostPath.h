#pragma once

#include <memory>
#include <string>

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

} // namespace qrt
