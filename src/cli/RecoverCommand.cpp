/*
 * Runs the qrt-recover command. It parses the arguments and answers --help and --version at once.
 * Otherwise it registers the FAT and exFAT file systems and then either lists the source's volumes
 * or recovers one. A recovery checks that the output is not on the source, loads the signature
 * database, opens the source and picks the volume. It then installs the console view, the reporter
 * and the Ctrl-C handler, prepares the volume and runs the engine. It ends with a summary and maps
 * the run's end to an exit code. Any std::exception that escapes becomes one error line and exit
 * code 2.
 */
#include "cli/RecoverCommand.h"

#include "cli/CliOptions.h"
#include "cli/ConsoleView.h"
#include "core/Application.h"
#include "core/Ticks.h"
#include "core/Version.h"
#include "disk/DiskAccessor.h"
#include "engine/RecoverySource.h"
#include "engine/dmMain.h"
#include "exfat/ExFATRegistration.h"
#include "fat/FATRegistration.h"
#include "platform/HostFiles.h"
#include "platform/Terminal.h"
#include "recognition/HeaderMatching.h"
#include "support/PathUtils.h"

#include <clocale>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace qrt {

namespace {

constexpr const char* kProgram = "qrt-recover";

void PrintError(const std::string& aText) {
    std::fprintf(stderr, "%s: %s\n", kProgram, aText.c_str());
}

// Ctrl-C asks the run to stop; a second Ctrl-C ends the program at once.
extern "C" void OnInterrupt(int) {
    // Only sets the application's termination flag; the handler does no I/O.
    Application().Terminate();
}

void InstallInterruptHandler() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND restores the default action after the first signal, so a second Ctrl-C ends the
    // process. SA_RESTART resumes system calls the signal interrupted instead of failing them with
    // EINTR.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
}

std::string AbsolutePath(const std::string& aPath) {
    // A relative path is joined after the working folder. If getcwd fails, the relative path comes
    // back unchanged.
    if (!aPath.empty() && aPath[0] == '/') return aPath;
    char cwd[4096];
    if (!::getcwd(cwd, sizeof cwd)) return aPath;
    return IncludeTrailingBackslash(cwd) + aPath;
}

// The shipped signature database (beside the executable, or in the installed data folder) names
// lost files by their content. Without it the run still works; such files keep their generated names.
void LoadSignatures(bool aQuiet) {
    std::string ids = TApplication::DataFolder() + "FileIds.ini";
    if (!FileExists(ids)) {
        // A missing database only warns, and not under --quiet. A database that fails to load
        // warns even under --quiet.
        if (!aQuiet)
            PrintError("warning: no signature database (" + ids + "); lost files keep generated names");
        return;
    }
    try {
        FileRecognizers().LoadFromIni(ids);
    } catch (const std::exception& e) {
        PrintError("warning: the signature database could not be loaded: " + OneLine(e.what()));
    }
}

// "1.5 GiB", "640.0 KiB", "512 bytes".
std::string FormatSize(uint64_t aBytes) {
    static const char* const units[] = {"KiB", "MiB", "GiB", "TiB"};
    if (aBytes < 1024) return std::to_string(aBytes) + " bytes";
    // 1536 bytes give "1.5 KiB". 5000000 bytes give 4882.8 KiB, then 4.77, printed "4.8 MiB".
    // Units stop at TiB, so larger sizes stay in TiB.
    double value = static_cast<double>(aBytes) / 1024;
    int unit = 0;
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

// Opens SOURCE as the options say: the whole device, or the volume at --offset.
bool OpenSource(const TCliOptions& aOptions, TxRecoverySource& aSource, std::string& aError) {
    if (!aOptions.HasOffset) return aSource.Open(aOptions.Source, aError);
    uint64_t offset = aOptions.Offset;
    // A sector offset needs the device's sector size, so the source is opened once to learn it and
    // then reopened at the byte offset. For example, 2048 sectors of 512 bytes gives 1048576.
    if (aOptions.OffsetInSectors) {
        // Sectors are the device's own; they are known once it is open.
        if (!aSource.Open(aOptions.Source, aError)) return false;
        offset *= aSource.Device()->fParams.BytesPerSector;
    }
    return aSource.OpenAt(aOptions.Source, offset, aError);
}

int ListVolumes(const TCliOptions& aOptions) {
    TxRecoverySource source;
    std::string error;
    if (!OpenSource(aOptions, source, error)) {
        PrintError(error);
        return kExitError;
    }
    std::printf("Volumes on %s%s:\n", aOptions.Source.c_str(),
                source.HasPartitionTable() ? "" : " (no partition table)");
    // Prints one table row per volume, then returns kExitFinished when any volume mounted a file
    // system. Otherwise it prints why nothing can be recovered and returns kExitNoVolume.
    std::printf("%-8s%-8s%-12s%-12s%-8s%s\n", "number", "scheme", "start", "size", "holds", "label");
    bool usable = false, rebuildable = false, damagedExFat = false;
    for (const TxSourceVolume& v : source.Volumes()) {
        TxVolumeFacts facts = TxRecoverySource::Facts(v);
        char line[256];
        std::snprintf(line, sizeof line, "%-8s%-8s%-12s%-12s%-8s%s",
                      v.Number ? std::to_string(v.Number).c_str() : "-",
                      v.Scheme.empty() ? "-" : v.Scheme.c_str(), FormatSize(facts.Start).c_str(),
                      FormatSize(facts.Size).c_str(), facts.Holds.empty() ? "-" : facts.Holds.c_str(),
                      facts.Label.c_str());
        std::string text = line;
        // Drops the padding left when the last columns are empty.
        text.erase(text.find_last_not_of(' ') + 1);
        std::printf("%s\n", text.c_str());
        // Uses whichever is larger, the volume's size or what it claims, and warns when the image
        // holds fewer bytes than that.
        uint64_t extent = std::max(facts.Size, facts.Claimed);
        if (facts.Available < extent)
            std::printf("        the image ends at %s of this %s volume\n",
                        FormatSize(facts.Available).c_str(), FormatSize(extent).c_str());
        usable = usable || v.Disk->fFileSystem != nullptr;
        // A volume whose content nothing recognised can still be rebuilt from FAT folders.
        rebuildable = rebuildable || facts.Holds.empty();
        // Named exFAT by the system's probe, yet not mounted: both of its boot regions fail the checks.
        damagedExFat = damagedExFat || (facts.Holds == "exFAT" && !v.Disk->fFileSystem);
    }
    // Messages are chosen in order: a mounted volume wins, then a rebuildable one, then a damaged
    // exFAT, else the note about other formats.
    if (usable) return kExitFinished;
    if (rebuildable)
        std::printf("No FAT or exFAT volume found. A recovery would look for the FAT folders left on %s and "
                    "rebuild the volume from them.\n",
                    aOptions.Source.c_str());
    else if (damagedExFat)
        std::printf("The boot region of the exFAT volume and its backup are both damaged; qrt-recover cannot "
                    "read it.\n");
    else
        std::printf("None of these volumes is formatted as FAT or exFAT; qrt-recover recovers FAT12, FAT16, "
                    "FAT32 and exFAT volumes.\n");
    return kExitNoVolume;
}

// The developer's details of a run's problems go here, beside the wizard's.
std::string ErrorLogFile() {
    std::string folder = UserDataFolder();
    // Empty when there is no user data folder; the reporter then keeps no log.
    return folder.empty() ? std::string() : folder + "ErrorLog.txt";
}

std::string Plural(int32_t aCount, const char* aWord) {
    // 1 gives "1 file", 0 and 2 give "0 files" and "2 files".
    return std::to_string(aCount) + " " + aWord + (aCount == 1 ? "" : "s");
}

void PrintSummary(const TdmodMain& aEngine, const std::string& aErrorLog) {
    const TxSavedFileCounts& c = aEngine.fSavedCounts;
    const TxRunOutcome& outcome = aEngine.Outcome();
    std::string counts = " (" + std::to_string(c.Live) + " live, " + std::to_string(c.Deleted) +
                         " deleted, " + std::to_string(c.Lost) + " lost, " + std::to_string(c.Carved) +
                         " carved) into " + aEngine.fOutputFolder;
    switch (outcome.End) {
    case TxRunEnd::Finished:
        std::printf("Saved %s%s\n", Plural(aEngine.fSavedFileCount, "file").c_str(), counts.c_str());
        break;
    case TxRunEnd::Stopped:
        std::printf("Interrupted after saving %s%s\n", Plural(aEngine.fSavedFileCount, "file").c_str(),
                    counts.c_str());
        break;
    case TxRunEnd::NoVolume:
        std::printf("%s\n", outcome.Reason.c_str());
        break;
    case TxRunEnd::OutputFailed:
        // When the output failed before saving started, only the reason is printed: no counts,
        // problems or time follow.
        if (!outcome.Started) {
            std::printf("%s\n", outcome.Reason.c_str());
            std::fflush(stdout);
            return;
        }
        std::printf("%s\nSaved %s%s before the stop; the rest were not saved.\n", outcome.Reason.c_str(),
                    Plural(aEngine.fSavedFileCount, "file").c_str(), counts.c_str());
        break;
    }
    // Blank chains are counted apart from saved files and reported after the outcome.
    if (aEngine.fBlankChainCount > 0)
        std::printf("Not saved: %s of clusters without a name that held only zeros (or one repeated byte).\n",
                    Plural(aEngine.fBlankChainCount, "chain").c_str());
    const TxRunProblems& problems = aEngine.Problems();
    std::printf("Problems reported: %d\n", problems.Count());
    // The view printed only the first few of each kind. A kind with more gets its first sentence
    // again, e.g. a count of 5 prints "and the same at 4 more places".
    for (const TxRunProblems::TxKind& kind : problems.Kinds())
        if (kind.Count > TConsoleView::ProblemsShownPerKind)
            std::printf("  %s\n    and the same at %d more places\n", OneLine(kind.First).c_str(),
                        kind.Count - 1);
    if (problems.Count() > 0) {
        std::printf("Every problem is listed in %sSavedFilesLog-Full.txt", aEngine.fOutputFolder.c_str());
        if (!aErrorLog.empty()) std::printf("; details for developers are in %s", aErrorLog.c_str());
        std::printf(".\n");
    }
    std::string time = FormatElapsed(aEngine.Elapsed());
    // An empty elapsed text is shown as zero time.
    std::printf("Time: %s\n", time.empty() ? "0:00:00.00" : time.c_str());
    std::fflush(stdout);
}

int Recover(const TCliOptions& aOptions) {
    // The default folder is also made absolute, so the device check and every message use a full
    // path.
    std::string output = AbsolutePath(aOptions.Output.empty() ? DefaultOutputFolder() : aOptions.Output);
    // Before anything is read: the output must not lie on the device being recovered.
    std::string reason;
    // This runs before the signatures or the source are touched, so a refused output reads
    // nothing.
    if (OutputLiesOnDevice(output, aOptions.Source, &reason)) {
        PrintError("refusing to write into " + output + ": it lies on " + aOptions.Source + " (" + reason +
                   "), the device being recovered. Writing there could overwrite the very files to recover; "
                   "choose a folder on another drive.");
        return kExitError;
    }

    LoadSignatures(aOptions.Quiet);
    TxRecoverySource source;
    std::string error;
    if (!OpenSource(aOptions, source, error)) {
        PrintError(error);
        return kExitError;
    }
    const TxSourceVolume* volume = source.Select(aOptions.Partition, error);
    if (!volume) {
        PrintError(error);
        return kExitError;
    }

    const std::string errorLog = ErrorLogFile();
    // The status line is drawn only on a terminal and not with --quiet, so redirected stderr gets
    // no escape sequences.
    TConsoleView view(!aOptions.Quiet && IsTerminal(kStdErr));
    // The reporter and view live until Recover returns; the reporter is destroyed first, then the
    // view, whose destructor clears the line.
    TConsoleReporter reporter(errorLog);
    // Before this point Ctrl-C keeps its default action and ends the program at once.
    InstallInterruptHandler();

    std::string other;
    // Only Ready goes on to the engine; every other readiness returns kExitNoVolume after a
    // message on stderr.
    switch (PrepareVolume(volume->Disk, other)) {
    case TxVolumeReadiness::Ready:
        break;
    case TxVolumeReadiness::OtherFileSystem: {
        const std::string where =
            aOptions.Source + (volume->Number ? " partition " + std::to_string(volume->Number) : "");
        // Named exFAT by the system's probe, yet not mounted: neither of its boot regions passes the
        // checks (or it is larger than qrt-recover can address).
        if (other == "exFAT")
            PrintError(where + " holds an exFAT volume whose boot region and its backup are both damaged; "
                               "it cannot be read.");
        else
            PrintError(where + " holds a volume formatted as " + other +
                       ", not FAT or exFAT; qrt-recover recovers FAT12, FAT16, FAT32 and exFAT volumes.");
        return kExitNoVolume;
    }
    case TxVolumeReadiness::NothingToRebuild:
        std::fprintf(stderr,
                     "Sorry, too much damage found: No valid boot sector could be found or recreated!\n");
        std::fprintf(stderr, "Neither a FAT boot record nor any FAT folder was found on %s.\n",
                     aOptions.Source.c_str());
        return kExitNoVolume;
    }

    // The view and disk are set before RecoverFileSystem runs, which recovers from the file system
    // the volume holds on the disk.
    TdmodMain engine;
    engine.SetView(&view);
    engine.SetDisk(volume->Disk);
    engine.fOutputFolder = output;
    engine.fCarve = !aOptions.NoCarve;
    engine.RecoverFileSystem(volume->Disk->fFileSystem);
    // Removes the status line so the summary starts on an empty line.
    view.ClearLine();
    const TxRunOutcome& outcome = engine.Outcome();
    // Under --quiet no summary is printed; only the reasons for NoVolume and OutputFailed go to
    // stderr.
    if (!aOptions.Quiet)
        PrintSummary(engine, errorLog);
    else if (outcome.End == TxRunEnd::NoVolume || outcome.End == TxRunEnd::OutputFailed)
        PrintError(outcome.Reason);
    switch (outcome.End) {
    case TxRunEnd::Finished:
        return kExitFinished;
    case TxRunEnd::Stopped:
        return kExitInterrupted;
    case TxRunEnd::NoVolume:
        return kExitNoVolume;
    case TxRunEnd::OutputFailed:
        return kExitOutputFailed;
    }
    // Reached only when End holds a value the switch does not name.
    return kExitError;
}

} // namespace

int RunRecoverCommand(const std::vector<std::string>& aArgs) {
    // Takes the locale from the environment, so printf's decimal point in sizes follows it, e.g.
    // "1,5 GiB".
    std::setlocale(LC_ALL, "");
    TCliOptions options;
    std::string error;
    if (!ParseCliOptions(aArgs, options, error)) {
        PrintError(error);
        std::fprintf(stderr, "Try '%s --help' for more information.\n", kProgram);
        return kExitError;
    }
    if (options.Help) {
        std::fputs(UsageText().c_str(), stdout);
        return kExitFinished;
    }
    if (options.Version) {
        std::printf("%s %s\n", kProgram, kVersion);
        return kExitFinished;
    }
    Application().Title = "Morvask | Data Recovery Wizard";
    // Both file systems are registered before either command probes the source.
    RegisterFATFileSystems();
    RegisterExFATFileSystem();
    try {
        return options.List ? ListVolumes(options) : Recover(options);
    } catch (const std::exception& e) {
        // An exception that no deeper code handled becomes one error line and exit code 2.
        PrintError(OneLine(e.what()));
        return kExitError;
    }
}

} // namespace qrt
