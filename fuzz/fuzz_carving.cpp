// The carving phase over fuzz data: a sound FAT16 volume of 1 KiB clusters whose allocation table and
// root directory are empty, and whose data area holds the input. Every cluster is free, so phase 3
// notes the clusters that begin like a file and the carving phase saves them.
//
// Besides the sanitizers the target checks that every file saved under "~CarvedFiles\" is named
// after the sector it starts at, lies in the folder of its extension, and holds exactly the bytes of
// the image from that sector on: a carved file is never anything but the card's own bytes. Those are
// the input's and, after it, the zeros of the rest of the data area: a walker may well measure a file
// whose header claims more than the input holds, and the card does hold those zeros.
//
// Types are told by the signature database the program ships (the copy beside the executable): a
// file start is only noted for a type the database knows, so without it nothing would be carved.
//
// Input: the data area from cluster 2 on (at most 1 MiB is used). Seeds: real files of many types
// laid one after the other at cluster boundaries (fuzz/make-seeds.sh).

#include "FuzzSupport.h"
#include "FuzzVolume.h"

#include "core/Exceptions.h"
#include "disk/DiskAccessor.h"
#include "engine/RecoverySource.h"
#include "engine/dmMain.h"
#include "recognition/HeaderMatching.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace qrt;
using namespace qrt::fuzz;

namespace {

constexpr size_t kMaxData = 1 << 20;

std::string ReadWhole(const std::string& aPath) {
    std::string bytes;
    if (FILE* f = std::fopen(aPath.c_str(), "rb")) {
        char buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            bytes.append(buffer, n);
        std::fclose(f);
    }
    return bytes;
}

std::vector<std::string> Names(const std::string& aFolder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(aFolder.c_str())) {
        while (dirent* e = ::readdir(dir))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        ::closedir(dir);
    }
    return names;
}

// Whether aBytes are the image's from byte aOffset of the data area on: the input's bytes, then zeros.
bool SameAsImage(const std::string& aBytes, uint64_t aOffset, const uint8_t* aData, size_t aSize) {
    for (size_t i = 0; i < aBytes.size(); ++i) {
        const uint64_t at = aOffset + i;
        if (static_cast<uint8_t>(aBytes[i]) != (at < aSize ? aData[at] : 0)) return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    PrepareProcess();
    // The build copies the database beside the executables (bin/FileIds.ini, bin/FileIdChecks.ini).
    char self[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string ids = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
    ids = ids.substr(0, ids.rfind('/') + 1) + "FileIds.ini";
    struct stat st {};
    if (::stat(ids.c_str(), &st) != 0) {
        std::fprintf(stderr, "fuzz_carving: no signature database at %s\n", ids.c_str());
        std::abort();
    }
    FileRecognizers().LoadFromIni(ids);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
    static const TFuzzVolume volume = TFuzzVolume::Make(16, 2);
    static TMemoryImage image;
    static TScratchFolder scratch;
    const std::string output = scratch.Path() + "/out";
    const size_t size = std::min(aSize, kMaxData);

    image.Reset(volume.ImageBytes());
    const auto boot = volume.BootSector();
    image.Write(0, boot.data(), boot.size());
    const std::vector<uint8_t> fat = volume.EmptyFAT();
    for (uint32_t copy = 0; copy < volume.FATCount; ++copy)
        image.Write(volume.FATOffset(copy), fat.data(), fat.size());
    image.Write(volume.DataOffset(), aData, size);

    {
        TxRecoverySource source;
        std::string error, other;
        if (!source.Open(image.Path(), error)) Broken("the volume opens: " + error);
        const TxSourceVolume* selected = source.Select(0, error);
        if (!selected || PrepareVolume(selected->Disk, other) != TxVolumeReadiness::Ready)
            Broken("the volume mounts");
        TdmodMain engine;
        engine.SetDisk(selected->Disk);
        try {
            engine.SetOutputFolder(output);
            engine.RecoverFileSystem(selected->Disk->fFileSystem);
        } catch (const Exception&) {
            Broken("the run starts");
        }
    }

    const std::string carved = output + "/~CarvedFiles";
    for (const std::string& type : Names(carved))
        for (const std::string& name : Names(carved + "/" + type)) {
            unsigned sector = 0;
            char ext[32] = {};
            Expect(std::sscanf(name.c_str(), "f%8u.%31s", &sector, ext) == 2,
                   "a carved file is named f<sector>.<ext>");
            Expect(type == ext, "a carved file lies in the folder of its extension");
            const std::string bytes = ReadWhole(carved + "/" + type + "/" + name);
            const uint64_t at = uint64_t(sector) * volume.BytesPerSector;
            const uint64_t dataBytes = uint64_t(volume.Clusters) * volume.ClusterBytes();
            Expect(at >= volume.DataOffset() && at - volume.DataOffset() + bytes.size() <= dataBytes,
                   "a carved file lies within the data area");
            Expect(SameAsImage(bytes, at - volume.DataOffset(), aData, size),
                   "a carved file holds the card's bytes from its sector on");
        }
    RemoveTree(output);
    return 0;
}
