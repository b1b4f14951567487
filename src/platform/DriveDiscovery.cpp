/*
 * Works out which devices are offered as drives on Linux and fills the DeviceIO device table with
 * them. DiscoverDrives reads the sysfs block folder and the device-node folder, picks the whole
 * disks, orders them with DiskNameLess and numbers them, then letters the volumes of removable
 * disks; InstallDeviceTable turns that result into table names. A process-wide settings record
 * holds whether discovery is on, its roots and whether it has run since the last switch, so
 * EnsureDeviceTable discovers at most once until SetDriveDiscovery resets it. The lookups for
 * lettered drives, labels and refused nodes then read back from the installed table.
 */
#include "platform/DriveDiscovery.h"

#include "platform/DeviceIO.h"
#include "platform/FileSystemProbe.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <sys/stat.h>

namespace qrt {

namespace fs = std::filesystem;

namespace {

// Discovered turns true only after RefreshDeviceTable has run with discovery on; SetDriveDiscovery
// turns it back to false.
struct TDiscoverySettings {
    bool Enabled = true;
    bool Discovered = false;
    TDiscoveryRoots Roots;
};

// A function-local static, so the defaults hold (discovery on, system roots) before any call to
// SetDriveDiscovery.
TDiscoverySettings& Settings() {
    static TDiscoverySettings settings;
    return settings;
}

// The first line of a small sysfs attribute, without surrounding blanks; empty when unreadable.
std::string ReadAttribute(const std::string& aPath) {
    // Only the first line is read; a missing or unreadable attribute gives an empty string, which
    // every caller treats as "not set".
    std::ifstream in(aPath);
    std::string line;
    if (!in || !std::getline(in, line)) return {};
    const char* blanks = " \t\r\n";
    size_t first = line.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    return line.substr(first, line.find_last_not_of(blanks) - first + 1);
}

bool NodeExists(const std::string& aPath) {
    struct stat st {};
    // Directories do not count as nodes, so a folder of that name yields no drive.
    return ::stat(aPath.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

int IsLowerLetter(int c) {
    return c >= 'a' && c <= 'z';
}
int IsDecimalDigit(int c) {
    return c >= '0' && c <= '9';
}

// True when aText is aPrefix followed by one or more characters that aIsPart accepts.
bool IsPrefixedRun(std::string_view aText, std::string_view aPrefix, int (*aIsPart)(int)) {
    // At least one character must follow the prefix, so a bare "sd" or "loop" is rejected.
    if (aText.size() <= aPrefix.size() || aText.substr(0, aPrefix.size()) != aPrefix) return false;
    return std::all_of(aText.begin() + aPrefix.size(), aText.end(),
                       [&](char c) { return aIsPart(static_cast<unsigned char>(c)) != 0; });
}

// sdX, vdX, mmcblkN and nvmeNnM name whole disks; their partitions and other devices have other names.
bool IsWholeDiskName(std::string_view aName) {
    if (IsPrefixedRun(aName, "sd", IsLowerLetter) || IsPrefixedRun(aName, "vd", IsLowerLetter) ||
        IsPrefixedRun(aName, "mmcblk", IsDecimalDigit))
        return true;
    // The search for the namespace 'n' starts after "nvme". For "nvme0n1" it finds index 5, and
    // both "nvme0" and "n1" pass; for "nvme0n1p1" the tail "n1p1" fails, so partitions are
    // excluded.
    size_t n = aName.find('n', 4);
    return n != std::string_view::npos && IsPrefixedRun(aName.substr(0, n), "nvme", IsDecimalDigit) &&
           IsPrefixedRun(aName.substr(n), "n", IsDecimalDigit);
}

bool IsWholeDisk(const std::string& aName, const std::string& aFolder) {
    if (ReadAttribute(aFolder + "/hidden") == "1") return false; // e.g. nvme multipath paths
    if (IsWholeDiskName(aName)) return true;
    // A loop device counts only while it is bound to a file.
    return IsPrefixedRun(aName, "loop", IsDecimalDigit) && fs::exists(aFolder + "/loop/backing_file");
}

} // namespace

bool SysfsDiskIsRemovable(const std::string& aDiskFolder) {
    if (ReadAttribute(aDiskFolder + "/removable") == "1") return true;
    std::string name = aDiskFolder.substr(aDiskFolder.rfind('/') + 1);
    // rfind with position 0 is a prefix test. The SD check applies only to mmcblk disks, so a
    // "type" attribute on other disks is never consulted.
    return name.rfind("mmcblk", 0) == 0 && ReadAttribute(aDiskFolder + "/device/type") == "SD";
}

namespace {

// The partitions of a disk: its sysfs subfolders that carry a "partition" number, in that order.
std::vector<std::string> PartitionsOf(const std::string& aFolder) {
    std::vector<std::pair<long, std::string>> found;
    std::error_code ec;
    // Listing errors end the loop quietly, so an unreadable folder gives no partitions rather than
    // a failure.
    for (fs::directory_iterator it(aFolder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string number = ReadAttribute(it->path().string() + "/partition");
        if (number.empty()) continue;
        found.emplace_back(std::strtol(number.c_str(), nullptr, 10), it->path().filename().string());
    }
    // Partitions are ordered by their numeric partition attribute; equal numbers fall back to
    // kernel name order.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : DiskNameLess(a.second, b.second);
    });
    std::vector<std::string> names;
    for (auto& [number, name] : found)
        names.push_back(name);
    return names;
}

// The known family prefix of a device name, else its leading letters.
std::string FamilyOf(const std::string& aName) {
    // A name outside these families keeps only its leading letters as its family, so "dm-0"
    // belongs to "dm".
    for (const char* family : {"mmcblk", "loop", "nvme", "fd", "sd", "vd"})
        if (aName.rfind(family, 0) == 0) return family;
    size_t end = 0;
    while (end < aName.size() && std::isalpha(static_cast<unsigned char>(aName[end])))
        ++end;
    return aName.substr(0, end);
}

// Splits a text into runs of digits and runs of anything else.
std::vector<std::string> RunsOf(const std::string& aText) {
    std::vector<std::string> runs;
    for (char c : aText) {
        bool digit = std::isdigit(static_cast<unsigned char>(c)) != 0;
        // A new run starts whenever the character class changes. For example "0n1" splits into
        // "0", "n", "1".
        if (runs.empty() || (std::isdigit(static_cast<unsigned char>(runs.back()[0])) != 0) != digit)
            runs.emplace_back();
        runs.back() += c;
    }
    return runs;
}

int CompareRuns(const std::string& a, const std::string& b) {
    bool digitsA = std::isdigit(static_cast<unsigned char>(a[0])) != 0;
    bool digitsB = std::isdigit(static_cast<unsigned char>(b[0])) != 0;
    // A digit run sorts before a letter run at the same position.
    if (digitsA != digitsB) return digitsA ? -1 : 1;
    std::string x = a, y = b;
    if (digitsA) {
        // Leading zeros are stripped but at least one character is kept, so "007" compares as "7"
        // and "000" as "0".
        x.erase(0, std::min(x.find_first_not_of('0'), x.size() - 1));
        y.erase(0, std::min(y.find_first_not_of('0'), y.size() - 1));
    }
    // Numbers by value, letters as the kernel counts them (z, aa, ab, ...): shorter first.
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    return x.compare(y) < 0 ? -1 : x.compare(y) > 0 ? 1 : 0;
}

// udev writes characters that are unsafe in a file name as \xNN.
std::string UnescapeUdevName(const std::string& aName) {
    std::string result;
    for (size_t i = 0; i < aName.size(); ++i) {
        // The check i + 3 < size guarantees both hex digits exist; anything else is copied as it
        // stands, so "My\x20Disk" becomes "My Disk".
        if (aName[i] == '\\' && i + 3 < aName.size() && aName[i + 1] == 'x' &&
            std::isxdigit(static_cast<unsigned char>(aName[i + 2])) &&
            std::isxdigit(static_cast<unsigned char>(aName[i + 3]))) {
            result += static_cast<char>(std::stoi(aName.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            result += aName[i];
        }
    }
    return result;
}

bool LabelFromByLabel(const std::string& aDevRoot, const std::string& aNode, std::string& aLabel) {
    std::error_code ec;
    // Both the node and each link are resolved to canonical paths, so a symlinked node still
    // matches. The first link that resolves to the same file wins.
    fs::path node = fs::canonical(aNode, ec);
    if (ec) return false;
    for (fs::directory_iterator it(aDevRoot + "/disk/by-label", ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code linkError;
        fs::path target = fs::canonical(it->path(), linkError);
        if (!linkError && target == node) {
            aLabel = UnescapeUdevName(it->path().filename().string());
            return true;
        }
    }
    return false;
}

} // namespace

bool DiskNameLess(const std::string& a, const std::string& b) {
    std::string familyA = FamilyOf(a), familyB = FamilyOf(b);
    // Families compare as plain strings, so every loop name sorts before every mmcblk name, and so
    // on.
    if (familyA != familyB) return familyA < familyB;
    std::vector<std::string> runsA = RunsOf(a.substr(familyA.size())),
                             runsB = RunsOf(b.substr(familyB.size()));
    for (size_t i = 0; i < runsA.size() && i < runsB.size(); ++i) {
        int order = CompareRuns(runsA[i], runsB[i]);
        if (order != 0) return order < 0;
    }
    // When all shared runs are equal, fewer runs come first; the final plain comparison only
    // separates names that differ in leading zeros.
    if (runsA.size() != runsB.size()) return runsA.size() < runsB.size();
    return a < b;
}

TDriveDiscoveryResult DiscoverDrives(const TDiscoveryRoots& aRoots) {
    TDriveDiscoveryResult result;
    for (int n = 0; n < 2; ++n) {
        std::string name = "fd" + std::to_string(n);
        std::string node = aRoots.Dev + "/" + name;
        // Floppies take drive numbers 0 and 1 and are never marked removable, so they get no
        // volume letters.
        if (NodeExists(node)) result.Disks.push_back({name, node, n, false, {}});
    }

    std::string blockRoot = aRoots.Sysfs + "/block";
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(blockRoot, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (IsWholeDisk(name, blockRoot + "/" + name)) names.push_back(name);
    }
    std::sort(names.begin(), names.end(), DiskNameLess);

    // Numbering starts at 128 and stops after 255, at most 128 disks. A name whose node is missing
    // is skipped without using up a number.
    int driveNo = 128;
    for (const std::string& name : names) {
        if (driveNo > 255) break;
        std::string node = aRoots.Dev + "/" + name;
        if (!NodeExists(node)) continue;
        std::string folder = blockRoot + "/" + name;
        result.Disks.push_back({name, node, driveNo++, SysfsDiskIsRemovable(folder), PartitionsOf(folder)});
    }

    // Letters run from D in disk order, then partition order, and only over removable disks
    // numbered 128 or above.
    char letter = FirstVolumeLetter;
    for (const TDiscoveredDisk& disk : result.Disks) {
        if (disk.DriveNo < 128 || !disk.Removable) continue;
        std::vector<std::string> volumes =
            disk.Partitions.empty() ? std::vector<std::string>{disk.Name} : disk.Partitions;
        for (const std::string& volume : volumes) {
            std::string node = aRoots.Dev + "/" + volume;
            // The check comes before the node test, so discovery stops as soon as Z is used, even
            // when later volumes exist.
            if (letter > 'Z') return result;
            if (NodeExists(node)) result.Volumes.push_back({letter++, node});
        }
    }
    return result;
}

void InstallDeviceTable(const TDriveDiscoveryResult& aFound) {
    DeviceTableClear();
    for (const TDiscoveredDisk& disk : aFound.Disks) {
        // Drive 0 becomes \\.\A: and drive 1 \\.\B:; disk 130 becomes \\.\PhysicalDrive2.
        if (disk.DriveNo == 0 || disk.DriveNo == 1)
            DeviceTableSet(std::string("\\\\.\\") + static_cast<char>('A' + disk.DriveNo) + ":", disk.Node);
        else
            DeviceTableSet("\\\\.\\PhysicalDrive" + std::to_string(disk.DriveNo - 128), disk.Node);
    }
    for (const TDiscoveredVolume& volume : aFound.Volumes)
        DeviceTableSet(std::string("\\\\.\\") + volume.Letter + ":", volume.Node);
}

void SetDriveDiscovery(bool aEnabled, const TDiscoveryRoots& aRoots) {
    Settings().Enabled = aEnabled;
    Settings().Roots = aRoots;
    // Clearing Discovered makes the next EnsureDeviceTable rediscover under the new roots.
    Settings().Discovered = false;
}

bool DriveDiscoveryEnabled() {
    return Settings().Enabled;
}

const TDiscoveryRoots& DriveDiscoveryRoots() {
    return Settings().Roots;
}

void RefreshDeviceTable() {
    // With discovery off the table is left as it is and Discovered stays false.
    if (!Settings().Enabled) return;
    InstallDeviceTable(DiscoverDrives(Settings().Roots));
    Settings().Discovered = true;
}

void EnsureDeviceTable() {
    if (!Settings().Discovered) RefreshDeviceTable();
}

uint32_t GetLogicalDrives() {
    uint32_t mask = 0;
    for (const auto& [name, target] : DeviceTableEntries()) {
        // A letter entry such as \\.\D: is six characters, with the letter at index 4. An entry
        // with an empty target sets no bit; D sets bit 3.
        if (name.size() == 6 && IsDeviceTableName(name) && name[5] == ':' && name[4] >= 'A' &&
            name[4] <= 'Z' && !target.empty())
            mask |= 1u << (name[4] - 'A');
    }
    return mask;
}

bool GetVolumeInformation(char aLetter, std::string& aLabel) {
    aLabel.clear();
    if (aLetter < 'A' || aLetter > 'Z') return false;
    std::string name = std::string("\\\\.\\") + aLetter + ":";
    std::string node = DeviceResolve(name);
    if (node.empty()) return false;
    // A by-label link is accepted whatever file system lies under it; only the fallback below
    // insists on FAT.
    if (LabelFromByLabel(Settings().Roots.Dev, node, aLabel)) return true;

    // libblkid reads the label the way the system's own tools do.
    TDeviceHandle handle = DeviceOpen(name);
    if (handle == InvalidDeviceHandle) return false;
    TDeviceGeometry geometry;
    std::string type;
    bool found = DeviceGetGeometry(handle, geometry) && geometry.DiskSize > 0 &&
                 ProbeFileSystem(handle, 0, static_cast<uint64_t>(geometry.DiskSize), type, aLabel);
    DeviceClose(handle);
    // libblkid labels from any other file system are dropped, so the result is false with an empty
    // label.
    if (found && type == "vfat") return true;
    aLabel.clear();
    return false;
}

bool IsAccessDeniedError(int aError) {
    return aError == EACCES || aError == EPERM;
}

std::vector<std::string> RefusedDeviceNodes() {
    // A fixed disk is not offered even when it can be read: it is not what keeps a drive from the list.
    std::vector<std::string> fixed;
    // The fixed disks come from a fresh discovery rather than from the installed table.
    if (Settings().Enabled)
        for (const TDiscoveredDisk& disk : DiscoverDrives(Settings().Roots).Disks)
            if (!disk.Removable) fixed.push_back(disk.Node);
    std::vector<std::string> refused;
    for (const auto& [name, target] : DeviceTableEntries()) {
        if (target.empty() || std::find(refused.begin(), refused.end(), target) != refused.end() ||
            std::find(fixed.begin(), fixed.end(), target) != fixed.end())
            continue;
        // Each distinct target is opened once. Only access errors count; a missing or otherwise
        // failing node is left out.
        TDeviceHandle handle = DeviceOpen(target);
        if (handle != InvalidDeviceHandle)
            DeviceClose(handle);
        else if (IsAccessDeniedError(DeviceLastError()))
            refused.push_back(target);
    }
    std::sort(refused.begin(), refused.end());
    return refused;
}

} // namespace qrt
