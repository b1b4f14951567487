#include "engine/HostPath.h"

#include "core/Exceptions.h"
#include "core/Streams.h"
#include "support/PathUtils.h"

#include <cerrno>
#include <sys/stat.h>

namespace qrt {

namespace {

// The length of the longest prefix of aText that fits into aMax bytes without cutting a UTF-8
// character.
size_t Utf8PrefixLength(const std::string& aText, size_t aMax) {
    if (aText.size() <= aMax) return aText.size();
    size_t n = aMax;
    while (n > 0 && (static_cast<unsigned char>(aText[n]) & 0xC0) == 0x80)
        --n;
    return n;
}

std::string Shorten(const std::string& aName) {
    if (aName.size() <= kMaxHostNameBytes) return aName;
    std::string ext;
    auto dot = aName.rfind('.');
    if (dot != std::string::npos && dot > 0 && aName.size() - dot <= 16) ext = aName.substr(dot);
    std::string base = aName.substr(0, aName.size() - ext.size());
    return base.substr(0, Utf8PrefixLength(base, kMaxHostNameBytes - ext.size())) + ext;
}

} // namespace

std::string SafeHostName(const std::string& aName) {
    if (aName.empty()) return "_";
    if (aName == "." || aName == "..") return "_" + aName;
    std::string name = aName;
    for (char& c : name)
        if (c == '/' || c == '\0' || c == PathDelim) c = '_';
    return Shorten(name);
}

std::string VolumeToHostPath(const std::string& aRelativePath) {
    std::string result;
    size_t start = 0;
    for (;;) {
        size_t end = aRelativePath.find('\\', start);
        std::string part =
            aRelativePath.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!result.empty()) result += PathDelim;
        result += SafeHostName(part);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return result;
}

std::string AvoidFileFolderClashes(const std::string& aBase, const std::string& aHostRelative) {
    std::string result;
    size_t start = 0;
    for (;;) {
        size_t end = aHostRelative.find(PathDelim, start);
        if (end == std::string::npos) return result + aHostRelative.substr(start);
        const std::string name = aHostRelative.substr(start, end - start);
        // A folder of the path must not be a file. The underscores go after the name, cut short
        // where the name is as long as the host allows.
        std::string part = name;
        for (size_t n = 1; n <= kMaxHostNameBytes; ++n) {
            struct stat st {};
            if (::lstat((aBase + result + part).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) break;
            part = name.substr(0, Utf8PrefixLength(name, kMaxHostNameBytes - n)) + std::string(n, '_');
        }
        result += part + PathDelim;
        start = end + 1;
    }
}

std::string NumberedName(const std::string& aName, int aNumber) {
    const std::string number = " (" + std::to_string(aNumber) + ")";
    std::string ext;
    auto dot = aName.rfind('.');
    if (dot != std::string::npos && dot > 0 && aName.size() - dot <= 16) ext = aName.substr(dot);
    std::string base = aName.substr(0, aName.size() - ext.size());
    size_t room =
        kMaxHostNameBytes > number.size() + ext.size() ? kMaxHostNameBytes - number.size() - ext.size() : 0;
    return base.substr(0, Utf8PrefixLength(base, room)) + number + ext;
}

namespace {

// CreateUnderFreeName from number aFirst on; aNumber receives the number used (1 for aName itself).
std::unique_ptr<TNewFileStream> CreateFromNumber(const std::string& aFolder, const std::string& aName,
                                                 int aFirst, std::string& aSavedName, int& aNumber) {
    // Far more than any folder holds: a name taken this often is a loop, not a folder.
    constexpr int kMaxNumber = 100000;
    for (aNumber = aFirst; aNumber <= kMaxNumber; ++aNumber) {
        aSavedName = aNumber == 1 ? aName : NumberedName(aName, aNumber);
        if (auto file = TNewFileStream::Create(aFolder + aSavedName)) return file;
    }
    RaiseHostFileError("Cannot create", aFolder + aName, EEXIST);
}

} // namespace

std::unique_ptr<TNewFileStream> CreateUnderFreeName(const std::string& aFolder, const std::string& aName,
                                                    std::string& aSavedName) {
    int number = 0;
    return CreateFromNumber(aFolder, aName, 1, aSavedName, number);
}

std::unique_ptr<TNewFileStream> TxFreeNames::Create(const std::string& aFolder, const std::string& aName,
                                                    std::string& aSavedName) {
    const std::string key = aFolder + aName;
    auto last = fLast.find(key);
    int number = 0;
    auto file =
        CreateFromNumber(aFolder, aName, last == fLast.end() ? 1 : last->second + 1, aSavedName, number);
    // Only the names that were taken are remembered.
    if (number > 1) fLast[key] = number;
    return file;
}

void TxOutputFolders::Reset(const std::string& aBase) {
    fBase = aBase;
    fFolders.clear();
}

const std::string* TxOutputFolders::Find(const std::string& aHostFolder) const {
    auto known = fFolders.find(aHostFolder);
    return known == fFolders.end() ? nullptr : &known->second;
}

std::string TxOutputFolders::Make(const std::string& aHostFolder) {
    if (aHostFolder.empty()) return fBase;
    // The path ends with the delimiter: every component of it is a folder.
    const std::string folder = fBase + AvoidFileFolderClashes(fBase, aHostFolder);
    int error = 0;
    if (!ForceDirectories(ExcludeTrailingBackslash(folder), &error))
        RaiseHostFileError("Cannot create the folder", folder, error);
    fFolders[aHostFolder] = folder;
    return folder;
}

} // namespace qrt
