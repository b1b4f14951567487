/*
 * Gives the fuzz targets a quiet process, device images held in memory and scratch folders that
 * clean themselves up. PrepareProcess is called once per process; it installs the exception and
 * message-box hooks and registers the FAT file systems, and the exception hook calls Broken for
 * any reported exception that is not the system's own Exception. TMemoryImage keeps one descriptor
 * open for its whole life, with Reset and Write reshaping the file behind it, and the disk layer
 * opens it again through Path(). TScratchFolder creates a fresh folder under /dev/shm and deletes
 * it with RemoveTree when it is destroyed.
 */
#include "FuzzSupport.h"

#include "core/Exceptions.h"
#include "core/Hooks.h"
#include "disk/DiskAccessor.h"
#include "fat/FATRegistration.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qrt::fuzz {

namespace {

// Builds a little-endian value by starting at the highest byte and working down; for example, the
// bytes 00 02 give 0x0200, which is 512.
uint32_t Le(const uint8_t* p, int aBytes) {
    uint32_t v = 0;
    for (int i = aBytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// nftw callback that ignores failures and returns 0, so the walk goes on past any entry it cannot
// remove.
int RemoveEntry(const char* aPath, const struct stat*, int, struct FTW*) {
    ::remove(aPath);
    return 0;
}

} // namespace

void PrepareProcess() {
    // QRT_FUZZ_VERBOSE=1 shows what the code under test reports, for reading a finding.
    static const bool verbose = std::getenv("QRT_FUZZ_VERBOSE") != nullptr;
    SetExceptionHandler([](const std::exception& e) {
        if (verbose) std::fprintf(stderr, "reported: %s\n", DescribeException(e).c_str());
        // The boundaries that report exceptions catch every kind; the system's own exceptions are
        // expected on damaged volumes, anything else (out_of_range, bad_alloc, ...) is a fault.
        if (!dynamic_cast<const Exception*>(&e))
            Broken("a foreign exception was reported: " + DescribeException(e));
    });
    // Answers each message box at once with the default result for its flags, so the run never
    // waits on a dialog.
    SetMessageBoxHandler([](const std::string& aText, const std::string&, uint32_t aFlags) {
        if (verbose) std::fprintf(stderr, "message box: %s\n", aText.c_str());
        return DefaultMessageBoxResult(aFlags);
    });
    RegisterFATFileSystems();
}

void Broken(const std::string& aWhat) {
    std::fprintf(stderr, "\n*** broken promise: %s\n", aWhat.c_str());
    // abort ends the process with a crash signal, so the fuzzer keeps the input that caused it.
    std::abort();
}

// --- TMemoryImage ---------------------------------------------------------------------------------

TMemoryImage::TMemoryImage() {
    // The memfd has no name in any folder, so /proc/self/fd/<fd> is the path others open it by; it
    // stays valid only while fFd is open.
    fFd = ::memfd_create("qrt-fuzz-image", MFD_CLOEXEC);
    if (fFd < 0) throw std::runtime_error(std::string("memfd_create: ") + std::strerror(errno));
    fPath = "/proc/self/fd/" + std::to_string(fFd);
}

TMemoryImage::TMemoryImage(const std::string& aFolder) {
    fPath = aFolder + "/image";
    // O_EXCL makes this fail if an image already exists in the folder, so a folder holds at most
    // one image.
    fFd = ::open(fPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fFd < 0) throw std::runtime_error("open " + fPath + ": " + std::strerror(errno));
}

TMemoryImage::~TMemoryImage() {
    if (fFd >= 0) ::close(fFd);
}

void TMemoryImage::Reset(uint64_t aSize) {
    // Truncating to 0 first drops every page, so the new size reads as zeros throughout.
    if (::ftruncate(fFd, 0) != 0 || ::ftruncate(fFd, static_cast<off_t>(aSize)) != 0)
        throw std::runtime_error(std::string("ftruncate: ") + std::strerror(errno));
    fSize = aSize;
}

void TMemoryImage::Write(uint64_t aOffset, const void* aData, size_t aCount) {
    auto* p = static_cast<const uint8_t*>(aData);
    while (aCount > 0) {
        // pwrite may write fewer bytes than asked, so the loop moves forward by what was written
        // until nothing is left.
        ssize_t n = ::pwrite(fFd, p, aCount, static_cast<off_t>(aOffset));
        if (n <= 0) throw std::runtime_error(std::string("pwrite: ") + std::strerror(errno));
        p += n;
        aOffset += static_cast<uint64_t>(n);
        aCount -= static_cast<size_t>(n);
    }
    // Only a write that ends past the current end grows fSize; a write inside the image leaves it
    // unchanged.
    if (aOffset > fSize) fSize = aOffset;
}

std::unique_ptr<TxDiskAccessor> OpenDevice(const std::string& aPath) {
    auto disk = std::make_unique<TxDiskAccessor>();
    disk->fParams.DevicePath = aPath;
    disk->Open(true);
    return disk;
}

uint64_t ClaimedVolumeBytes(const uint8_t* aData, size_t aSize) {
    if (aSize < 512) return 0;
    uint64_t bytesPerSector = Le(aData + 11, 2);
    // The 16-bit total at offset 19 is used first, and the 32-bit field at offset 32 only when
    // that is zero; for example, 512 bytes per sector and 2048 sectors give 1 MiB.
    uint64_t total = Le(aData + 19, 2);
    if (total == 0) total = Le(aData + 32, 4);
    return bytesPerSector * total;
}

// --- TScratchFolder -------------------------------------------------------------------------------

TScratchFolder::TScratchFolder() {
    // mkdtemp fills in the XXXXXX of this local array in place, so the result is copied into fPath
    // before the array goes away.
    char pattern[] = "/dev/shm/qrt-fuzz-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    fPath = pattern;
}

TScratchFolder::~TScratchFolder() {
    RemoveTree(fPath);
}

// Counts only the top level of the folder, without going into subfolders; a folder that cannot be
// opened counts as 0.
size_t TScratchFolder::CountEntries() const {
    size_t count = 0;
    DIR* dir = ::opendir(fPath.c_str());
    if (!dir) return 0;
    while (dirent* e = ::readdir(dir))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) ++count;
    ::closedir(dir);
    return count;
}

void RemoveTree(const std::string& aPath) {
    // Depth first, without following links: a link made inside the tree never leads the removal out.
    ::nftw(aPath.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

} // namespace qrt::fuzz
