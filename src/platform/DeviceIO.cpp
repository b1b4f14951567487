#include "platform/DeviceIO.h"

#include "platform/DriveDiscovery.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <map>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace qrt {

namespace {

// Kept per thread; Fail stores the code and returns it, so callers can record and pass it on in
// one step.
thread_local int gLastError = 0;

int Fail(int aError) {
    gLastError = aError;
    return aError;
}

std::map<std::string, std::string>& DeviceTable() {
    // Each table is a function-local static, created on first use and shared by all threads
    // without a lock.
    static std::map<std::string, std::string> table;
    return table;
}

// Unreadable ranges by the name a device is opened under, and by the handles opened since.
std::map<std::string, std::vector<TDeviceBadRange>>& BadRangesByName() {
    static std::map<std::string, std::vector<TDeviceBadRange>> ranges;
    return ranges;
}

std::map<TDeviceHandle, std::vector<TDeviceBadRange>>& BadRangesByHandle() {
    static std::map<TDeviceHandle, std::vector<TDeviceBadRange>> ranges;
    return ranges;
}

// How many of aCount bytes from the handle's position can be read before a bad range; -1 when the
// position lies inside one.
int64_t ReadableBeforeBadRange(TDeviceHandle aHandle, uint32_t aCount) {
    auto it = BadRangesByHandle().find(aHandle);
    if (it == BadRangesByHandle().end()) return aCount;
    // The limit is measured from the handle's current position; if lseek fails, no limit applies.
    off_t at = ::lseek(aHandle, 0, SEEK_CUR);
    if (at < 0) return aCount;
    uint64_t position = static_cast<uint64_t>(at);
    uint64_t readable = aCount;
    for (const TDeviceBadRange& r : it->second) {
        // The test subtracts instead of adding Offset and Length, so a long range cannot overflow.
        // For example, at position 1000, a range at 4096 lets 3096 of 8192 bytes through; at 4200
        // inside a 512-byte range the result is −1.
        if (position >= r.Offset && position - r.Offset < r.Length) return -1;
        if (r.Offset > position) readable = std::min<uint64_t>(readable, r.Offset - position);
    }
    return static_cast<int64_t>(readable);
}

uint16_t Le16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Sector size of an image: 512 unless sector 0 holds a FAT boot record that declares a larger one.
uint32_t ImageSectorSize(int aHandle) {
    // Only the first 512 bytes are examined. A short read gives 512, and only 1024, 2048 or 4096
    // replace the default.
    unsigned char sector[512];
    ssize_t got = pread(aHandle, sector, sizeof sector, 0);
    if (got != static_cast<ssize_t>(sizeof sector)) return 512;
    bool bootRecord = Le16(sector + 510) == 0xAA55 && (sector[0] == 0xEB || sector[0] == 0xE9);
    uint16_t declared = Le16(sector + 11);
    if (bootRecord && (declared == 1024 || declared == 2048 || declared == 4096)) return declared;
    return 512;
}

// Whether the disk behind a block device is removable, from /sys/dev/block/MAJ:MIN (a partition's
// own folder has no "removable"; its disk's folder, one level up, has).
bool SysfsRemovable(dev_t aDevice) {
    std::string base =
        "/sys/dev/block/" + std::to_string(major(aDevice)) + ":" + std::to_string(minor(aDevice));
    char resolved[PATH_MAX];
    if (!realpath(base.c_str(), resolved)) return false;
    std::string folder = resolved;
    // A partition's folder holds a "partition" file. The last path part is cut to reach the disk's
    // folder.
    if (access((folder + "/partition").c_str(), F_OK) == 0) folder = folder.substr(0, folder.rfind('/'));
    return SysfsDiskIsRemovable(folder);
}

} // namespace

TDeviceHandle DeviceOpen(const std::string& aName) {
    std::string target = DeviceResolve(aName);
    // A table name with no entry resolves to empty and fails as ENOENT.
    if (target.empty()) {
        Fail(ENOENT);
        return InvalidDeviceHandle;
    }
    int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        Fail(errno);
        return InvalidDeviceHandle;
    }
    // A reused descriptor number could still carry an old handle's ranges, so those are dropped
    // before the name's current ranges are copied in.
    BadRangesByHandle().erase(fd);
    auto bad = BadRangesByName().find(aName);
    if (bad != BadRangesByName().end()) BadRangesByHandle()[fd] = bad->second;
    return fd;
}

void DeviceClose(TDeviceHandle aHandle) {
    // Negative handles are ignored, so an invalid handle can be closed without harm.
    if (aHandle < 0) return;
    BadRangesByHandle().erase(aHandle);
    ::close(aHandle);
}

bool DeviceSeek(TDeviceHandle aHandle, uint64_t aOffset) {
    // off_t is signed, so larger offsets are refused as EINVAL before the cast.
    if (aOffset > static_cast<uint64_t>(INT64_MAX)) {
        Fail(EINVAL);
        return false;
    }
    if (::lseek(aHandle, static_cast<off_t>(aOffset), SEEK_SET) == static_cast<off_t>(-1)) {
        Fail(errno);
        return false;
    }
    return true;
}

int64_t DeviceRead(TDeviceHandle aHandle, void* aBuffer, uint32_t aCount) {
    // Range lookups are skipped while no open handle has ranges.
    if (!BadRangesByHandle().empty()) {
        int64_t readable = ReadableBeforeBadRange(aHandle, aCount);
        if (readable < 0) {
            Fail(EIO);
            return -1;
        }
        // A cut read returns fewer bytes than asked, ending just before the range.
        aCount = static_cast<uint32_t>(readable);
    }
    for (;;) {
        ssize_t got = ::read(aHandle, aBuffer, aCount);
        if (got >= 0) return got;
        // A read interrupted by a signal is retried; other errors are recorded and reported as −1.
        if (errno == EINTR) continue;
        Fail(errno);
        return -1;
    }
}

bool DeviceGetGeometry(TDeviceHandle aHandle, TDeviceGeometry& aGeometry) {
    struct stat st {};
    if (fstat(aHandle, &st) != 0) {
        Fail(errno);
        return false;
    }
    TDeviceGeometry g;
    // 255 heads and 63 sectors stay in place when HDIO_GETGEO fails or reports zeros.
    g.TracksPerCylinder = 255;
    g.SectorsPerTrack = 63;
    if (S_ISBLK(st.st_mode)) {
        int sectorSize = 0;
        uint64_t size = 0;
        if (ioctl(aHandle, BLKSSZGET, &sectorSize) != 0 || ioctl(aHandle, BLKGETSIZE64, &size) != 0) {
            Fail(errno);
            return false;
        }
        if (sectorSize <= 0) {
            Fail(EINVAL);
            return false;
        }
        struct hd_geometry geo {};
        if (ioctl(aHandle, HDIO_GETGEO, &geo) == 0 && geo.heads != 0 && geo.sectors != 0) {
            g.TracksPerCylinder = geo.heads;
            g.SectorsPerTrack = geo.sectors;
        }
        g.BytesPerSector = static_cast<uint32_t>(sectorSize);
        g.DiskSize = static_cast<int64_t>(size);
        g.MediaType = SysfsRemovable(st.st_rdev) ? DeviceMediaRemovable : DeviceMediaFixed;
    } else if (S_ISREG(st.st_mode)) {
        g.BytesPerSector = ImageSectorSize(aHandle);
        g.DiskSize = st.st_size;
        // Image files are always reported as removable.
        g.MediaType = DeviceMediaRemovable;
    } else {
        Fail(ENOTBLK);
        return false;
    }
    int64_t cylinderBytes = int64_t{g.TracksPerCylinder} * g.SectorsPerTrack * g.BytesPerSector;
    // The cylinder count is truncated. One cylinder of 255 × 63 × 512 is 8225280 bytes, so
    // 1000000000 bytes gives 121.
    g.Cylinders = g.DiskSize / cylinderBytes;
    aGeometry = g;
    return true;
}

bool DeviceCheckVerify(TDeviceHandle aHandle) {
    struct stat st {};
    if (fstat(aHandle, &st) != 0) {
        Fail(errno);
        return false;
    }
    // Regular files always pass; a block device passes only with a nonzero size, otherwise it
    // fails as ENOMEDIUM.
    if (S_ISREG(st.st_mode)) return true;
    if (!S_ISBLK(st.st_mode)) {
        Fail(ENOTBLK);
        return false;
    }
    uint64_t size = 0;
    if (ioctl(aHandle, BLKGETSIZE64, &size) != 0) {
        Fail(errno);
        return false;
    }
    if (size == 0) {
        Fail(ENOMEDIUM);
        return false;
    }
    return true;
}

int DeviceLastError() {
    return gLastError;
}

bool DeviceFileExists(const std::string& aPath) {
    struct stat st {};
    // Directories do not count as files.
    return !aPath.empty() && ::stat(aPath.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

TSourceKind SourceKindOf(const std::string& aPath, uint64_t& aSize, int& aError) {
    aSize = 0;
    aError = 0;
    struct stat st {};
    if (aPath.empty() || ::stat(aPath.c_str(), &st) != 0) {
        aError = aPath.empty() ? ENOENT : errno;
        return TSourceKind::Missing;
    }
    if (S_ISDIR(st.st_mode)) return TSourceKind::Directory;
    if (S_ISBLK(st.st_mode)) return TSourceKind::BlockDevice;
    if (!S_ISREG(st.st_mode)) return TSourceKind::Other;
    aSize = static_cast<uint64_t>(st.st_size);
    return TSourceKind::ImageFile;
}

std::string OwnerGroupOf(const std::string& aPath) {
    struct stat st {};
    if (::stat(aPath.c_str(), &st) != 0) return {};
    struct group entry {};
    struct group* found = nullptr;
    std::vector<char> buffer(16384);
    // Any lookup failure, or a group that is not found, gives an empty name.
    if (::getgrgid_r(st.st_gid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return {};
    return found->gr_name;
}

bool IsDeviceTableName(const std::string& aName) {
    // rfind at position 0 only matches the prefix.
    return aName.rfind("\\\\.\\", 0) == 0;
}

void DeviceTableSet(const std::string& aName, const std::string& aTarget) {
    DeviceTable()[aName] = aTarget;
}

void DeviceTableRemove(const std::string& aName) {
    DeviceTable().erase(aName);
}

void DeviceTableClear() {
    DeviceTable().clear();
}

std::vector<std::pair<std::string, std::string>> DeviceTableEntries() {
    return {DeviceTable().begin(), DeviceTable().end()};
}

void DeviceSetBadRanges(const std::string& aName, const std::vector<TDeviceBadRange>& aRanges) {
    // An empty list removes the name's entry. Either way, only handles opened afterwards are
    // affected.
    if (aRanges.empty())
        BadRangesByName().erase(aName);
    else
        BadRangesByName()[aName] = aRanges;
}

void DeviceClearBadRanges() {
    BadRangesByName().clear();
}

std::string DeviceResolve(const std::string& aName) {
    // Names without the table prefix pass through unchanged; table names with no entry give an
    // empty string.
    if (!IsDeviceTableName(aName)) return aName;
    auto it = DeviceTable().find(aName);
    return it == DeviceTable().end() ? std::string() : it->second;
}

} // namespace qrt
