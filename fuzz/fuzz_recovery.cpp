// A whole recovery run over an image made of fuzz data, into a scratch folder: the volume is found
// and made ready by the recovery source the front ends use (a FAT boot record at sector 0, else the
// first partition of its MBR, EBR chain or GPT that holds a FAT volume, else a boot record rebuilt
// from directory clusters), then RecoverFileSystem runs its mount sequence and all six phases.
//
// Input: the image from sector 0 on. The image is as large as its boot record (or the first entry
// of its partition table) claims, at most 512 KiB, the rest reading as zeros; or as the input when
// that is larger. Seeds are small mkfs.fat/mtools volumes with their trailing zeros cut off. The
// input's length modulo 16 also picks whether the image file is hard-linked into the output folder
// before the run: 1 as "README.TXT", 2 as "SavedFilesLog-Full.txt", 3 as "SavedFilesLog.txt";
// any other length (every seed) links nothing.
//
// Besides the sanitizers the target checks that the run writes nothing outside its output folder
// and creates no symbolic links, whatever names the volume holds, and that it replaces nothing in
// the output folder. Before each run the folder holds files under names the seeds' cards produce
// (a live file and its first numbered name, a file in a folder, a file where the card has a folder,
// a deleted file, lost files under their made-up names with and without the extension their
// content earns), each with its own contents and an old modification time, and the full log of an
// earlier run. After the run each of them is still a plain file with the same contents and time,
// and the full log still begins with what it held. When the image is linked into the folder, its
// bytes and time are unchanged after the run and the link is still there (except under the short
// log's name: the name of an earlier run's short log may go, the file it names must not change).
//
// A run costs about what the clusters on the image cost (the scans of the data area visit each), so
// the image is kept small. The output folder is made once; after each run's checks what the run
// added is removed and what the link replaced is written again, so every run finds it as the first.

#include "FuzzSupport.h"

#include "core/Exceptions.h"
#include "disk/DiskAccessor.h"
#include "engine/RecoverySource.h"
#include "engine/dmMain.h"
#include "recognition/HeaderMatching.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace qrt;
using namespace qrt::fuzz;

namespace {

// The image is at most 512 KiB: a thousand clusters of 512 bytes. A volume that claims more (every
// FAT16 volume claims 2 MiB and more, a FAT32 volume of the usual size 33 MB) is read as an image
// cut short: it keeps its geometry, and the scans of the data area stop at the end of the image, so
// those volumes are still read while a run stays short.
constexpr uint64_t kMaxDevice = 512 << 10;

uint64_t ClaimedDeviceBytes(const uint8_t* aData, size_t aSize) {
    uint64_t claimed = ClaimedVolumeBytes(aData, aSize);
    if (aSize >= 512 && aData[510] == 0x55 && aData[511] == 0xAA) {
        // The first partition-table entry: start and length in 512-byte sectors.
        const uint8_t* e = aData + 446;
        uint64_t start = e[8] | (e[9] << 8) | (e[10] << 16) | (uint64_t(e[11]) << 24);
        uint64_t count = e[12] | (e[13] << 8) | (e[14] << 16) | (uint64_t(e[15]) << 24);
        claimed = std::max(claimed, (start + count) * 512);
    }
    return std::min(claimed, kMaxDevice);
}

// The volume to recover, made ready as the front ends make it; nullptr when none can be used.
TxDiskAccessor* FindVolume(TxRecoverySource& aSource, const std::string& aPath) {
    std::string error, other;
    if (!aSource.Open(aPath, error)) return nullptr;
    const TxSourceVolume* volume = aSource.Select(0, error);
    if (!volume || PrepareVolume(volume->Disk, other) != TxVolumeReadiness::Ready) return nullptr;
    return volume->Disk;
}

// Files in the output folder before each run, under names a card made from the seeds gives its files
// (and one where such a card has a folder). Each holds "kept: " and its own name. The first lost file
// is saved as "UnknownFile0" and, when it holds a JPEG, then goes for "UnknownFile0.jpg", which is
// taken; the second finds its own name taken.
constexpr const char* kKeptFiles[] = {
    "README.TXT",
    "README (2).TXT",
    "DOCS/PHOTO.JPG",
    "Long directory name here",
    "~DeletedFiles/deleted file.txt",
    "~LostFiles/UnknownFile0.jpg",
    "~LostFiles/UnknownFile1",
};
constexpr const char* kFullLog = "SavedFilesLog-Full.txt";
constexpr const char* kShortLog = "SavedFilesLog.txt";
constexpr char kEarlierFullLog[] =
    "Recovery run of an earlier day from /dev/sdz\r\n\r\n\\README.TXT\r\n  2-2\r\n\r\n";
// A modification time no run gives a file: 2001-09-09 01:46:40.1234567 UTC.
constexpr struct timespec kKeptTime = {1000000000, 123456700};

[[noreturn]] void Fail(const std::string& aWhat, const std::string& aPath) {
    throw std::runtime_error(aWhat + " " + aPath + ": " + std::strerror(errno));
}

void SetKeptTime(const std::string& aPath) {
    const struct timespec times[2] = {kKeptTime, kKeptTime};
    if (::utimensat(AT_FDCWD, aPath.c_str(), times, 0) != 0) Fail("utimensat", aPath);
}

// Writes a new file at aBase/aRelative with its folders, and gives it the kept time.
void WriteKept(const std::string& aBase, const std::string& aRelative, const std::string& aText) {
    for (size_t slash = aRelative.find('/'); slash != std::string::npos;
         slash = aRelative.find('/', slash + 1))
        if (::mkdir((aBase + "/" + aRelative.substr(0, slash)).c_str(), 0755) != 0 && errno != EEXIST)
            Fail("mkdir", aBase + "/" + aRelative);
    const std::string path = aBase + "/" + aRelative;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) Fail("open", path);
    bool written = ::write(fd, aText.data(), aText.size()) == static_cast<ssize_t>(aText.size());
    ::close(fd);
    if (!written) Fail("write", path);
    SetKeptTime(path);
}

// Removes the name aPath when it is there.
void RemoveName(const std::string& aPath) {
    if (::unlink(aPath.c_str()) != 0 && errno != ENOENT) Fail("unlink", aPath);
}

// Up to aMax bytes from the start of the plain file at aPath (a link is not followed), and its
// modification time; false when there is no plain file of that name.
bool ReadKept(const std::string& aPath, size_t aMax, std::string& aText, struct timespec& aTime) {
    int fd = ::open(aPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    aText.assign(ok ? std::min<size_t>(aMax, static_cast<size_t>(st.st_size)) : 0, '\0');
    size_t done = 0;
    while (ok && done < aText.size()) {
        ssize_t n = ::read(fd, aText.data() + done, aText.size() - done);
        ok = n > 0;
        done += ok ? static_cast<size_t>(n) : 0;
    }
    ::close(fd);
    aTime = st.st_mtim;
    return ok;
}

bool IsKeptTime(const struct timespec& aTime) {
    return aTime.tv_sec == kKeptTime.tv_sec && aTime.tv_nsec == kKeptTime.tv_nsec;
}

// The name under which the image is linked into the output folder, picked by the input's length;
// nullptr for none.
const char* ImageLinkName(size_t aSize) {
    switch (aSize % 16) {
    case 1:
        return "README.TXT";
    case 2:
        return kFullLog;
    case 3:
        return kShortLog;
    default:
        return nullptr;
    }
}

// Makes the output folder with the kept files and the earlier full log.
void MakeOutput(const std::string& aOutput) {
    const std::string level = aOutput.substr(0, aOutput.rfind('/'));
    if (::mkdir(level.c_str(), 0755) != 0) Fail("mkdir", level);
    if (::mkdir(aOutput.c_str(), 0755) != 0) Fail("mkdir", aOutput);
    for (const char* name : kKeptFiles)
        WriteKept(aOutput, name, std::string("kept: ") + name + "\n");
    WriteKept(aOutput, kFullLog, kEarlierFullLog);
}

// Links the image into the output folder under aLinkName, in place of the file of that name.
void LinkImage(const std::string& aOutput, const TMemoryImage& aImage, const char* aLinkName) {
    const std::string link = aOutput + "/" + aLinkName;
    SetKeptTime(aImage.Path());
    RemoveName(link);
    if (::link(aImage.Path().c_str(), link.c_str()) != 0) Fail("link", link);
}

// Whether aRelative is the path of a kept file (or the full log), or of a folder that holds one.
bool IsKeptFile(const std::string& aRelative) {
    if (aRelative == kFullLog) return true;
    for (const char* name : kKeptFiles)
        if (aRelative == name) return true;
    return false;
}
bool IsKeptFolder(const std::string& aRelative) {
    for (const char* name : kKeptFiles) {
        const std::string kept = name;
        if (kept.size() > aRelative.size() && kept.compare(0, aRelative.size(), aRelative) == 0 &&
            kept[aRelative.size()] == '/')
            return true;
    }
    return false;
}

// Removes everything below aBase/aRelative that is neither a kept file nor a folder that holds one.
void RemoveAdded(const std::string& aBase, const std::string& aRelative) {
    const std::string folder = aRelative.empty() ? aBase : aBase + "/" + aRelative;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) Fail("opendir", folder);
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    ::closedir(dir);
    for (const std::string& name : names) {
        const std::string relative = aRelative.empty() ? name : aRelative + "/" + name;
        if (IsKeptFile(relative)) continue;
        struct stat st {};
        if (IsKeptFolder(relative) && ::lstat((aBase + "/" + relative).c_str(), &st) == 0 &&
            S_ISDIR(st.st_mode))
            RemoveAdded(aBase, relative);
        else
            RemoveTree(aBase + "/" + relative);
    }
}

// Brings the output folder back to what MakeOutput made, once the checks have found the kept files
// as they were: the link goes, the file it replaced and the earlier full log are written again, and
// everything the run added is removed.
void RestoreOutput(const std::string& aOutput, const char* aLinkName) {
    if (aLinkName) RemoveName(aOutput + "/" + aLinkName);
    RemoveName(aOutput + "/" + kFullLog);
    WriteKept(aOutput, kFullLog, kEarlierFullLog);
    if (aLinkName && IsKeptFile(aLinkName) && std::string(aLinkName) != kFullLog)
        WriteKept(aOutput, aLinkName, std::string("kept: ") + aLinkName + "\n");
    RemoveAdded(aOutput, "");
}

// What the run must have left as it was: the kept files, the earlier full log's text and the image.
void CheckOutput(const std::string& aOutput, const TMemoryImage& aImage, const char* aLinkName,
                 const uint8_t* aData, size_t aSize) {
    const std::string link = aLinkName ? aLinkName : "";
    std::string text;
    struct timespec time;
    for (const char* name : kKeptFiles) {
        if (name == link) continue;
        const std::string kept = std::string("kept: ") + name + "\n";
        if (!ReadKept(aOutput + "/" + name, kept.size() + 1, text, time))
            Broken(std::string("a file in the output folder is kept as a plain file: ") + name);
        if (text != kept) Broken(std::string("a file in the output folder keeps its contents: ") + name);
        if (!IsKeptTime(time)) Broken(std::string("a file in the output folder keeps its time: ") + name);
    }
    if (link != kFullLog) {
        constexpr size_t earlier = sizeof kEarlierFullLog - 1;
        Expect(ReadKept(aOutput + "/" + kFullLog, earlier, text, time) && text == kEarlierFullLog,
               "the full log of an earlier run is only appended to");
    }
    if (!aLinkName) return;
    struct stat image;
    Expect(::stat(aImage.Path().c_str(), &image) == 0 &&
               static_cast<uint64_t>(image.st_size) == aImage.Size() && IsKeptTime(image.st_mtim),
           "the image linked into the output folder keeps its size and time");
    Expect(ReadKept(aImage.Path(), aSize, text, time) && text.size() == aSize &&
               std::memcmp(text.data(), aData, aSize) == 0,
           "the image linked into the output folder keeps its bytes");
    if (link != kShortLog) {
        struct stat named;
        Expect(::lstat((aOutput + "/" + link).c_str(), &named) == 0 && named.st_ino == image.st_ino &&
                   named.st_dev == image.st_dev,
               "the link to the image in the output folder is kept");
    }
}

int gLinks = 0;

int NoteLink(const char*, const struct stat*, int aType, struct FTW*) {
    if (aType == FTW_SL || aType == FTW_SLN) ++gLinks;
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    PrepareProcess();
    // A small signature database, so that lost files are named by their content as in a real run
    // without trying every shipped type on each of them.
    static TScratchFolder database;
    std::string ids = database.Path() + "/FileIds.ini";
    std::string checks = database.Path() + "/FileIdChecks.ini";
    FILE* f = std::fopen(ids.c_str(), "w");
    std::fputs("[!!version+etc]\nversion=7\n[Main]\nItems=JPEG,ZIP\n[JPEG]\nItems=hexJpegStart\n"
               "FileExtensions=jpg,jpeg\n[ZIP]\nItems=hexZipLocal/hexZipEnd\nFileExtensions=zip\n",
               f);
    std::fclose(f);
    f = std::fopen(checks.c_str(), "w");
    std::fputs("[!!version+etc]\nversion=7\n[!hexJpegStart]\n0=0:FFD8FF\n[!hexZipLocal]\n0=0:504B0304\n"
               "[!hexZipEnd]\n0=0:504B0506\n",
               f);
    std::fclose(f);
    FileRecognizers().LoadFromIni(ids);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
    // The image is a named file in a folder of its own, beside the scratch folder in memory, so that it
    // can be linked into the output folder.
    static TScratchFolder imageFolder;
    static TMemoryImage image(imageFolder.Path());
    static TScratchFolder scratch;
    // Two levels down, so that a path that climbed out of the output folder would show up above it.
    static const std::string level = scratch.Path() + "/level";
    static const std::string output = level + "/out";
    static const bool made = (MakeOutput(output), true);
    (void)made;
    uint64_t device = std::max<uint64_t>(ClaimedDeviceBytes(aData, aSize), aSize);
    image.Reset(device);
    image.Write(0, aData, aSize);

    const char* linkName = ImageLinkName(aSize);
    {
        TxRecoverySource source;
        TxDiskAccessor* volume = nullptr;
        try {
            volume = FindVolume(source, image.Path());
        } catch (const Exception&) {
            volume = nullptr;
        }
        if (!volume) return 0;
        if (linkName) LinkImage(output, image, linkName);
        TdmodMain engine;
        engine.SetDisk(volume);
        try {
            engine.SetOutputFolder(output);
            engine.RecoverFileSystem(volume->fFileSystem);
        } catch (const Exception&) {
            // Only a run that cannot start raises (no output folder); everything else is reported.
        }
        Expect(!engine.IsRecovering(), "the run has ended");
    }
    Expect(scratch.CountEntries() <= 1, "nothing is written beside the output folder");
    size_t beside = 0;
    if (DIR* dir = ::opendir(level.c_str())) {
        while (dirent* e = ::readdir(dir))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != ".." &&
                std::string(e->d_name) != "out")
                ++beside;
        ::closedir(dir);
    }
    Expect(beside == 0, "nothing is written beside the output folder");
    CheckOutput(output, image, linkName, aData, aSize);
    gLinks = 0;
    ::nftw(output.c_str(), NoteLink, 16, FTW_PHYS);
    Expect(gLinks == 0, "a run creates no symbolic links");
    RestoreOutput(output, linkName);
    return 0;
}
