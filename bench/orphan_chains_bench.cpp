// Times the recovery of a volume whose allocation table is full of one-cluster chains that no folder
// reaches any more (as left when the folders were wiped) against a plain loop that writes the same
// number of files of the same size into one folder of the same file system.
//
//   orphan_chains_bench [options] [work folder] [chains] [cluster bytes]
//     defaults: the system's temporary folder, 100000 chains, 512-byte clusters (512 or 1024)
//     --only=plain|run|phases   time only the plain loop, the whole run, or the run phase by phase
//     --runs=N                  the plain loop and the whole run take N turns each (default 3)
//     --no-save                 the phases without phase 6 (how phases 1 to 5 grow with the chains)
//     --keep-image              keep the image (for strace or perf on qrt-recover)
//
// Needs mkfs.fat. The FAT32 volume is made by mkfs.fat; the allocation table copies are then patched
// so that clusters 3 .. chains+2 each end a chain (cluster 2 stays the empty root folder), and every
// such cluster is filled with data of its own: every tenth begins like a JPEG, every tenth like a PDF,
// every twentieth like a PNG (so the lost files are named by their content), the rest is noise.
// The image stays in the page cache, so the run's own work is timed, not the medium. The run's output
// and the plain loop's folder lie side by side in the work folder and are removed afterwards.

#include "BenchUtil.h"

#include "core/Application.h"
#include "core/Hooks.h"
#include "disk/ClusterBitmap.h"
#include "disk/DiskAccessor.h"
#include "disk/FileSystem.h"
#include "engine/RecoverySource.h"
#include "engine/dmMain.h"
#include "fat/FATRegistration.h"
#include "recognition/HeaderMatching.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace qrt;
using qrt::bench::Seconds;

namespace {

int Run(const std::string& aCommand) {
    return std::system(aCommand.c_str());
}

std::string Quoted(const std::string& aPath) {
    return "'" + aPath + "'";
}

uint16_t Get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t Get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The content of orphan number aIndex: a header by kind, then noise of its own.
void FillCluster(uint8_t* aData, size_t aBytes, uint32_t aIndex) {
    uint64_t state = 0x9E3779B97F4A7C15ULL * (aIndex + 1);
    for (size_t i = 0; i < aBytes; i += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        std::memcpy(aData + i, &state, std::min<size_t>(8, aBytes - i));
    }
    static const uint8_t kJpeg[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x01};
    static const uint8_t kPng[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    static const char kPdf[] = "%PDF-1.4\n";
    if (aIndex % 10 == 0)
        std::memcpy(aData, kJpeg, sizeof kJpeg);
    else if (aIndex % 10 == 5)
        std::memcpy(aData, kPdf, sizeof kPdf - 1);
    else if (aIndex % 20 == 3)
        std::memcpy(aData, kPng, sizeof kPng);
    else if (aData[0] == '.')
        aData[0] = 0x7F; // never the "." entry of a folder
}

// Makes the volume; false with a message when a tool or a write fails.
bool MakeImage(const std::string& aImage, uint32_t aChains, uint32_t aClusterBytes) {
    // FAT32 wants 65525 clusters at least.
    const uint64_t clusters = std::max<uint64_t>(aChains + aChains / 4 + 4096, 70000);
    const uint64_t kib = (clusters * aClusterBytes + 2 * 4 * clusters) / 1024 + 1024;
    ::unlink(aImage.c_str());
    if (Run("mkfs.fat -C -F 32 -S 512 -s " + std::to_string(aClusterBytes / 512) + " " + Quoted(aImage) +
            " " + std::to_string(kib) + " >/dev/null") != 0)
        return false;
    int fd = ::open(aImage.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    uint8_t boot[512];
    bool ok = ::pread(fd, boot, sizeof boot, 0) == static_cast<ssize_t>(sizeof boot);
    const uint64_t sector = Get16(boot + 11);
    const uint64_t reserved = Get16(boot + 14);
    const uint64_t fats = boot[16];
    const uint64_t fatSectors = Get32(boot + 36);
    const uint32_t root = Get32(boot + 44);
    const uint64_t dataStart = (reserved + fats * fatSectors) * sector;
    const uint64_t volumeClusters = (Get32(boot + 32) * sector - dataStart) / aClusterBytes;
    if (!ok || root != 2 || boot[13] * sector != aClusterBytes || volumeClusters < aChains + 2u) {
        std::fprintf(stderr, "unexpected volume layout\n");
        ::close(fd);
        return false;
    }
    // The allocation table: clusters 3 .. aChains + 2 each end a chain.
    std::vector<uint8_t> entries(size_t(aChains) * 4);
    for (size_t i = 0; i < aChains; ++i) {
        entries[i * 4 + 0] = 0xFF;
        entries[i * 4 + 1] = 0xFF;
        entries[i * 4 + 2] = 0xFF;
        entries[i * 4 + 3] = 0x0F;
    }
    for (uint64_t f = 0; f < fats && ok; ++f) {
        const off_t at = static_cast<off_t>((reserved + f * fatSectors) * sector + 3 * 4);
        ok = ::pwrite(fd, entries.data(), entries.size(), at) == static_cast<ssize_t>(entries.size());
    }
    // The clusters' data.
    std::vector<uint8_t> data(size_t(aChains) * aClusterBytes);
    for (uint32_t i = 0; i < aChains; ++i)
        FillCluster(data.data() + size_t(i) * aClusterBytes, aClusterBytes, i);
    if (ok) {
        const off_t at = static_cast<off_t>(dataStart + aClusterBytes);
        ok = ::pwrite(fd, data.data(), data.size(), at) == static_cast<ssize_t>(data.size());
    }
    ok = ::close(fd) == 0 && ok;
    return ok;
}

// The plain loop: aCount new files of aBytes bytes each in one folder; the seconds it took.
double PlainLoop(const std::string& aFolder, uint32_t aCount, uint32_t aBytes) {
    std::vector<uint8_t> data(aBytes);
    ::mkdir(aFolder.c_str(), 0755);
    auto start = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < aCount; ++i) {
        FillCluster(data.data(), aBytes, i);
        std::string name = aFolder + "/UnknownFile" + std::to_string(i);
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, data.data(), aBytes) != static_cast<ssize_t>(aBytes)) {
            std::fprintf(stderr, "plain loop: cannot write %s\n", name.c_str());
            if (fd >= 0) ::close(fd);
            return -1;
        }
        ::close(fd);
    }
    return Seconds(start);
}

// Files in a folder by extension ("" for none), the logs left out.
void CountFiles(const std::string& aFolder, std::map<std::string, uint32_t>& aByExt) {
    DIR* dir = ::opendir(aFolder.c_str());
    if (!dir) return;
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        if (e->d_type == DT_DIR) {
            CountFiles(aFolder + "/" + name, aByExt);
            continue;
        }
        if (name.starts_with("SavedFilesLog")) continue;
        auto dot = name.rfind('.');
        ++aByExt[dot == std::string::npos ? std::string() : name.substr(dot + 1)];
    }
    ::closedir(dir);
}

void Remove(const std::string& aPath) {
    Run("rm -rf " + Quoted(aPath));
}

struct TxRunResult {
    double Seconds = -1;
    std::vector<std::pair<std::string, double>> Phases;
    int Problems = 0;
};

// One run of the engine over the volume into aOutput: whole (as the command line starts it), or
// phase by phase in the order RecoverFileSystem calls them, each phase timed (without phase 6 when
// aSave is false).
TxRunResult RecoverRun(const std::string& aImage, const std::string& aOutput, bool aPhases,
                       bool aSave = true) {
    TxRunResult result;
    TxRecoverySource source;
    std::string error;
    const TxSourceVolume* volume = source.Open(aImage, error) ? source.Select(0, error) : nullptr;
    std::string other;
    if (!volume || PrepareVolume(volume->Disk, other) != TxVolumeReadiness::Ready) {
        std::fprintf(stderr, "cannot open the volume: %s\n", error.c_str());
        return result;
    }
    SetExceptionHandler([&result](const std::exception& e) {
        if (++result.Problems <= 3) std::fprintf(stderr, "problem: %s\n", DescribeException(e).c_str());
    });
    TdmodMain engine;
    engine.SetDisk(volume->Disk);
    engine.fOutputFolder = aOutput + "/";
    TxFileSystem* fs = volume->Disk->fFileSystem;
    auto start = std::chrono::steady_clock::now();
    if (!aPhases) {
        engine.RecoverFileSystem(fs);
        result.Seconds = Seconds(start);
    } else {
        auto timed = [&](const char* aName, const std::function<void()>& aPhase) {
            auto phaseStart = std::chrono::steady_clock::now();
            aPhase();
            result.Phases.emplace_back(aName, Seconds(phaseStart));
        };
        timed("start of the run and mount scan", [&] {
            engine.BeginRecovery();
            fs->Scan();
            if (engine.ClusterBitmap->fCount != fs->ClusterCount) {
                delete engine.ClusterBitmap;
                engine.ClusterBitmap = new TxClusterBitmap(fs->ClusterCount);
            }
            engine.ClusterBitmap->MarkChain(fs->GetBadClusterAreaChain(), cbBadArea);
        });
        timed("1 RecoverLiveTree", [&] { engine.RecoverLiveTree(); });
        timed("2 RecoverDeletedTree", [&] { engine.RecoverDeletedTree(); });
        timed("3 ScanUnreachedClusters", [&] { engine.ScanUnreachedClusters(); });
        timed("  ResolvePendingFiles", [&] { engine.ResolvePendingFiles(); });
        timed("4 AssembleOrphanChains", [&] { engine.AssembleOrphanChains(); });
        timed("5 CollectKnownFileChains", [&] { engine.CollectKnownFileChains(); });
        timed("  QueueOrphanChains", [&] { engine.QueueOrphanChains(); });
        if (aSave) timed("6 SaveRecoveredChains", [&] { engine.SaveRecoveredChains(); });
        timed("end of the run (logs closed)", [&] { engine.EndRecovery(); });
        result.Seconds = Seconds(start);
    }
    SetExceptionHandler(nullptr);
    return result;
}

double Median(std::vector<double> aValues) {
    if (aValues.empty()) return -1;
    std::sort(aValues.begin(), aValues.end());
    const size_t n = aValues.size();
    return n % 2 ? aValues[n / 2] : (aValues[n / 2 - 1] + aValues[n / 2]) / 2;
}

// The time of a run, the files it saved (every chain should give one) and its phases.
void Report(const char* aWhat, const TxRunResult& aRun, const std::string& aOutput, uint32_t aChains,
            bool aSaved = true) {
    std::map<std::string, uint32_t> byExt;
    CountFiles(aOutput, byExt);
    uint32_t saved = 0;
    for (const auto& [ext, n] : byExt)
        saved += n;
    std::printf("%s %8.2f s  %7.1f us per chain; saved %u files (jpg %u, pdf %u, png %u), %d problems%s\n",
                aWhat, aRun.Seconds, aRun.Seconds * 1e6 / aChains, saved, byExt["jpg"], byExt["pdf"],
                byExt["png"], aRun.Problems, saved == aChains || !aSaved ? "" : "  FILES MISSING");
    for (const auto& [name, seconds] : aRun.Phases)
        std::printf("    %-32s %8.3f s  %7.2f us per chain\n", name.c_str(), seconds,
                    seconds * 1e6 / aChains);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    std::string only;
    bool keepImage = false;
    int runs = 3;
    bool save = true;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.starts_with("--only="))
            only = arg.substr(7);
        else if (arg.starts_with("--runs="))
            runs = std::max(1, std::atoi(arg.c_str() + 7));
        else if (arg == "--no-save")
            save = false;
        else if (arg == "--keep-image")
            keepImage = true;
        else
            args.push_back(arg);
    }
    const char* tmp = std::getenv("TMPDIR");
    const std::string folder = args.size() > 0 ? args[0] : (tmp && *tmp ? tmp : "/tmp");
    const uint32_t chains = args.size() > 1 ? static_cast<uint32_t>(std::atol(args[1].c_str())) : 100000;
    const uint32_t clusterBytes = args.size() > 2 ? static_cast<uint32_t>(std::atol(args[2].c_str())) : 512;
    if (chains == 0 || (clusterBytes != 512 && clusterBytes != 1024)) {
        std::fprintf(
            stderr,
            "usage: orphan_chains_bench [--only=plain|run|phases] [--runs=N] [--no-save] [--keep-image] "
            "[work folder] [chains] [512|1024]\n");
        return 2;
    }
    const std::string image = folder + "/qrt-orphans-bench.img";
    const std::string output = folder + "/qrt-orphans-bench-out";
    const std::string plain = folder + "/qrt-orphans-bench-plain";
    Remove(output);
    Remove(plain);

    RegisterFATFileSystems();
    std::string ids = TApplication::ExeFolder() + "FileIds.ini";
    FileRecognizers().LoadFromIni(ids);
    if (FileRecognizers().ByName.Count() == 0)
        std::fprintf(stderr, "no signature database at %s\n", ids.c_str());

    auto made = std::chrono::steady_clock::now();
    if (!MakeImage(image, chains, clusterBytes)) {
        std::fprintf(stderr, "cannot make the image\n");
        return 1;
    }
    std::printf("FAT32 image of %u one-cluster orphan chains of %u bytes made in %.1f s\n", chains,
                clusterBytes, Seconds(made));
    std::fflush(stdout);

    // The plain loop and the whole run take turns, each on a drive that has written out the last
    // one's files; the medians are compared.
    std::vector<double> plainTimes, runTimes;
    for (int turn = 0; turn < runs; ++turn) {
        if (only.empty() || only == "plain") {
            ::sync();
            double seconds = PlainLoop(plain, chains, clusterBytes);
            std::printf("plain loop:      %8.2f s  %7.1f us per file\n", seconds, seconds * 1e6 / chains);
            std::fflush(stdout);
            Remove(plain);
            if (seconds > 0) plainTimes.push_back(seconds);
        }
        if (only.empty() || only == "run") {
            ::sync();
            TxRunResult run = RecoverRun(image, output, false);
            Report("recovery run:   ", run, output, chains);
            Remove(output);
            if (run.Seconds > 0) runTimes.push_back(run.Seconds);
        }
    }
    const double plainSeconds = Median(plainTimes), runSeconds = Median(runTimes);
    if (plainSeconds > 0 && runSeconds > 0)
        std::printf("median of %d: recovery run %.2f s (%.1f us per chain), plain loop %.2f s (%.1f us per "
                    "file): %.2f times the plain loop\n",
                    runs, runSeconds, runSeconds * 1e6 / chains, plainSeconds, plainSeconds * 1e6 / chains,
                    runSeconds / plainSeconds);
    if (only.empty() || only == "phases") {
        ::sync();
        TxRunResult run = RecoverRun(image, output, true, save);
        Report("phase by phase: ", run, output, chains, save);
        Remove(output);
    }
    if (!keepImage) ::unlink(image.c_str());
    return 0;
}
