#pragma once

// exFAT card images for the tests, written by the real tools: mkfs.exfat (exfatprogs) formats the
// image and the exfat-fuse driver writes files into it, mounted on a loop device; and the few
// lookups the tests need to patch what the tools cannot damage (a boot region, an entry set).
// Header-only: the exFAT suite and the engine's whole runs both use it.

#include "TestUtil.h"

#include "platform/TextConv.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace qrt::test {

class ExFatImage {
public:
    // Why exFAT cards cannot be written on this machine (a tool or /dev/fuse missing, no rights to
    // mount), or empty when they can. Tried once per process with a real mount.
    static std::string Unavailable() {
        static const std::string why = [] {
            if (::geteuid() != 0) return std::string("mounting an exFAT image through exfat-fuse needs root");
            if (!PathExists("/dev/fuse")) return std::string("this machine has no /dev/fuse");
            for (const char* tool : {"mkfs.exfat", "mount.exfat-fuse", "losetup"})
                if (RunCommand(std::string("command -v ") + tool + " >/dev/null") != 0)
                    return std::string(tool) + " is missing (scripts/install-deps.sh installs it)";
            TempDir dir;
            std::string output;
            const std::string image = dir.File("probe.img");
            if (RunCommand("truncate -s 8M " + ShellQuote(image) + " && mkfs.exfat " + ShellQuote(image) +
                               " >/dev/null && " + MountScript(image, dir.File("mnt"), "touch \"$M/probe\""),
                           &output) != 0)
                return "exfat-fuse cannot mount an image here: " + output;
            return std::string();
        }();
        return why;
    }

    // Formats a new image file of aSize bytes ("64M") with mkfs.exfat and aMkfsArgs ("-L CARD").
    ExFatImage(const std::string& aPath, const std::string& aSize, const std::string& aMkfsArgs = "")
        : fPath(aPath) {
        MustRun("rm -f " + ShellQuote(aPath) + " && truncate -s " + aSize + " " + ShellQuote(aPath) +
                " && mkfs.exfat " + aMkfsArgs + " " + ShellQuote(aPath) + " >/dev/null");
    }

    // A copy of a card in a file of its own, for damage the others must not see.
    static ExFatImage CopyOf(const ExFatImage& aCard, const std::string& aPath) {
        MustRun("cp " + ShellQuote(aCard.Path()) + " " + ShellQuote(aPath));
        return ExFatImage(aPath);
    }

    const std::string& Path() const { return fPath; }

    // Mounts the image through exfat-fuse on a loop device, runs aScript (bash, stopping at the first
    // failing command) with $M the mount point, and unmounts; the image holds everything written once
    // this returns. aDriverZone is the time zone the driver runs in ("JST-9"; empty: this machine's),
    // which decides the local times and UTC offsets of the entries it writes.
    void Write(const std::string& aScript, const std::string& aDriverZone = "") const {
        MustRun(MountScript(fPath, fPath + ".mnt", aScript, aDriverZone));
    }

    // --- raw access, for damage the tools cannot make ---
    std::string ReadBytes(uint64_t aOffset, size_t aCount) const {
        std::ifstream in(fPath, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(aOffset));
        std::string bytes(aCount, '\0');
        in.read(bytes.data(), static_cast<std::streamsize>(aCount));
        bytes.resize(static_cast<size_t>(in.gcount()));
        return bytes;
    }
    void WriteBytes(uint64_t aOffset, const std::string& aBytes) const {
        std::fstream out(fPath, std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(static_cast<std::streamoff>(aOffset));
        out.write(aBytes.data(), static_cast<std::streamsize>(aBytes.size()));
        if (!out) throw std::runtime_error("cannot patch " + fPath);
    }

    // The geometry its boot sector gives, in bytes.
    uint32_t BytesPerSector() const { return 1u << Byte(108); }
    uint64_t BytesPerCluster() const { return uint64_t{BytesPerSector()} << Byte(109); }
    uint64_t FatOffset() const { return uint64_t{U32(80)} * BytesPerSector(); }
    uint64_t ClusterOffset(uint32_t aCluster) const {
        return uint64_t{U32(88)} * BytesPerSector() + uint64_t(aCluster - 2) * BytesPerCluster();
    }
    uint32_t RootCluster() const { return U32(96); }
    uint32_t FatEntry(uint32_t aCluster) const {
        return Le32(ReadBytes(FatOffset() + 4ull * aCluster, 4), 0);
    }

    // One file entry set as a lookup finds it.
    struct Entry {
        uint64_t Offset = 0;     // of its File entry in the image
        uint32_t EntryCount = 0; // the File entry and its secondary entries
        uint32_t FirstCluster = 0;
        uint64_t DataLength = 0;
        bool Contiguous = false; // NoFatChain
        bool Directory = false;
    };

    // The entry set of a file or folder by its path ("DCIM/100CANON/IMG_0001.JPG", UTF-8), the sets
    // in use only; fails the test when there is none.
    Entry Find(const std::string& aPath) const {
        Entry folder;
        folder.FirstCluster = RootCluster();
        std::vector<uint32_t> clusters = Chain(RootCluster(), 0, false);
        size_t start = 0;
        for (;;) {
            const size_t slash = aPath.find('/', start);
            const std::string name =
                aPath.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
            Entry found;
            bool ok = false;
            for (uint32_t c : clusters) {
                const std::string bytes = ReadBytes(ClusterOffset(c), static_cast<size_t>(BytesPerCluster()));
                for (size_t at = 0; at + 32 <= bytes.size(); at += 32) {
                    if (static_cast<uint8_t>(bytes[at]) != 0x85) continue;
                    Entry e = Decode(ClusterOffset(c) + at);
                    if (e.EntryCount && NameAt(e) == name) {
                        found = e;
                        ok = true;
                    }
                }
            }
            if (!ok) throw std::runtime_error("no entry " + aPath + " in " + fPath);
            if (slash == std::string::npos) return found;
            clusters = Chain(found.FirstCluster, found.DataLength, found.Contiguous);
            start = slash + 1;
        }
    }

    // The clusters of an entry set's data, as its Stream Extension and the table give them.
    std::vector<uint32_t> Clusters(const Entry& aEntry) const {
        return Chain(aEntry.FirstCluster, aEntry.DataLength, aEntry.Contiguous);
    }

    // Clears the InUse bit of every entry of a set, as a deletion does (its clusters stay allocated).
    void ClearInUse(const Entry& aEntry) const {
        for (uint32_t k = 0; k < aEntry.EntryCount; ++k) {
            const uint64_t at = aEntry.Offset + 32ull * k;
            WriteBytes(at,
                       std::string(1, static_cast<char>(static_cast<uint8_t>(ReadBytes(at, 1)[0]) & 0x7F)));
        }
    }

    // The first cluster of the structure the root folder's entry of aType names (0x81 the allocation
    // bitmap, 0x82 the up-case table).
    uint32_t RootStructure(uint8_t aType) const {
        const std::string root =
            ReadBytes(ClusterOffset(RootCluster()), static_cast<size_t>(BytesPerCluster()));
        for (size_t at = 0; at + 32 <= root.size(); at += 32)
            if (static_cast<uint8_t>(root[at]) == aType) return Le32(root, at + 20);
        throw std::runtime_error("no root entry of that type in " + fPath);
    }

    // Marks clusters free in the allocation bitmap, as a deletion does; the table keeps its entries.
    void Free(const std::vector<uint32_t>& aClusters) const {
        const uint64_t bitmap = ClusterOffset(RootStructure(0x81));
        for (uint32_t c : aClusters) {
            const uint64_t at = bitmap + (c - 2) / 8;
            const uint8_t bits = static_cast<uint8_t>(ReadBytes(at, 1)[0]) & ~(1u << ((c - 2) % 8));
            WriteBytes(at, std::string(1, static_cast<char>(bits)));
        }
    }

private:
    explicit ExFatImage(const std::string& aPath) : fPath(aPath) {}

    static std::string MountScript(const std::string& aImage, const std::string& aMountPoint,
                                   const std::string& aScript, const std::string& aDriverZone = "") {
        const std::string zone = aDriverZone.empty() ? "" : "TZ=" + ShellQuote(aDriverZone) + " ";
        // The loop device is let go once the driver has closed it: then everything it wrote is in
        // the image file.
        const std::string script = "set -e\n"
                                   "img=" +
                                   ShellQuote(aImage) +
                                   "\n"
                                   "mnt=" +
                                   ShellQuote(aMountPoint) +
                                   "\n"
                                   "mkdir -p \"$mnt\"\n"
                                   "dev=$(losetup -f --show \"$img\")\n"
                                   "cleanup() {\n"
                                   "  umount \"$mnt\" 2>/dev/null || true\n"
                                   "  losetup -d \"$dev\" 2>/dev/null || true\n"
                                   "  for i in $(seq 1 100); do\n"
                                   "    [ -z \"$(losetup -j \"$img\")\" ] && break\n"
                                   "    sleep 0.1\n"
                                   "  done\n"
                                   "  rmdir \"$mnt\" 2>/dev/null || true\n"
                                   "}\n"
                                   "trap cleanup EXIT\n" +
                                   zone +
                                   "mount.exfat-fuse \"$dev\" \"$mnt\" >/dev/null\n"
                                   "M=$mnt\n" +
                                   aScript + "\nsync\n";
        return "bash -c " + ShellQuote(script);
    }

    static uint32_t Le32(const std::string& aBytes, size_t aAt) {
        return uint32_t(uint8_t(aBytes[aAt])) | uint32_t(uint8_t(aBytes[aAt + 1])) << 8 |
               uint32_t(uint8_t(aBytes[aAt + 2])) << 16 | uint32_t(uint8_t(aBytes[aAt + 3])) << 24;
    }
    uint8_t Byte(uint64_t aOffset) const { return static_cast<uint8_t>(ReadBytes(aOffset, 1)[0]); }
    uint32_t U32(uint64_t aOffset) const { return Le32(ReadBytes(aOffset, 4), 0); }

    std::vector<uint32_t> Chain(uint32_t aFirst, uint64_t aLength, bool aContiguous) const {
        std::vector<uint32_t> clusters;
        if (aContiguous) {
            for (uint64_t k = 0; k * BytesPerCluster() < std::max<uint64_t>(aLength, 1); ++k)
                clusters.push_back(aFirst + static_cast<uint32_t>(k));
            return clusters;
        }
        for (uint32_t c = aFirst; c >= 2 && c < 0xFFFFFFF7u && clusters.size() < 100000; c = FatEntry(c))
            clusters.push_back(c);
        return clusters;
    }

    Entry Decode(uint64_t aOffset) const {
        Entry e;
        const std::string file = ReadBytes(aOffset, 32 * 19);
        const uint32_t secondaries = uint8_t(file[1]);
        if (secondaries < 2 || file.size() < 32 * (secondaries + 1)) return e;
        e.Offset = aOffset;
        e.EntryCount = secondaries + 1;
        e.Directory = (uint8_t(file[4]) & 0x10) != 0;
        e.Contiguous = (uint8_t(file[32 + 1]) & 0x02) != 0;
        e.FirstCluster = Le32(file, 32 + 20);
        e.DataLength = uint64_t{Le32(file, 32 + 24)} | uint64_t{Le32(file, 32 + 28)} << 32;
        return e;
    }

    std::string NameAt(const Entry& aEntry) const {
        const std::string set = ReadBytes(aEntry.Offset, 32 * aEntry.EntryCount);
        const uint32_t length = uint8_t(set[32 + 3]);
        std::u16string name;
        for (uint32_t i = 0; i < length; ++i) {
            const size_t at = 64 + 32 * (i / 15) + 2 + 2 * (i % 15);
            if (at + 1 >= set.size()) break;
            name.push_back(static_cast<char16_t>(uint8_t(set[at]) | uint8_t(set[at + 1]) << 8));
        }
        return Utf16ToUtf8(name);
    }

    std::string fPath;
};

} // namespace qrt::test
