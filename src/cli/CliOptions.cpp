/*
 * Turns the command-line arguments into TCliOptions. Each argument is either an operand (SOURCE,
 * then OUTPUT) or one of a fixed set of options, and a few options take a value either inline or
 * from the next argument. Values are checked as they are read: partition numbers must be 1 to 255,
 * and offsets may carry one unit. Combinations are checked after the last argument. The first
 * problem stops parsing and leaves its message in aError. UsageText returns the help text that
 * describes these options and the exit statuses.
 */
#include "cli/CliOptions.h"

namespace qrt {

namespace {

// Only one to three decimal digits get through, so stoi can neither throw nor overflow. "0" and
// "256" convert but fail the range check, while "+5" and "1000" are refused before conversion.
bool ParseNumber(const std::string& aText, int32_t& aNumber) {
    if (aText.empty() || aText.size() > 3 || aText.find_first_not_of("0123456789") != std::string::npos)
        return false;
    aNumber = std::stoi(aText);
    return aNumber >= 1 && aNumber <= 255;
}

// "1048576", "2048s" (sectors), "64K", "1M".
bool ParseOffset(const std::string& aText, TCliOptions& aOptions) {
    // digits is the index of the first non-digit. The text must begin with a digit and may end in
    // at most one unit character: "64K" gives digits 2 and "2048s" gives 4, while "1MB" fails
    // because 1 + 1 != 3.
    size_t digits = aText.find_first_not_of("0123456789");
    if (aText.empty() || digits == 0 || (digits != std::string::npos && digits + 1 != aText.size()))
        return false;
    // Twelve digits and a shift by 20 stay inside 64 bits.
    if (aText.substr(0, digits).size() > 12) return false;
    // When there is no unit, digits is npos and substr takes the whole text. With "2048s" the
    // number stays a sector count of 2048, and OffsetInSectors marks it as one.
    uint64_t value = std::stoull(aText.substr(0, digits));
    char unit = digits == std::string::npos ? '\0' : aText[digits];
    aOptions.OffsetInSectors = unit == 's';
    switch (unit) {
    case '\0':
    case 's':
        break;
    case 'K':
    case 'k':
        // For example, "64K" becomes 65536 and "1M" becomes 1048576.
        value <<= 10;
        break;
    case 'M':
    case 'm':
        value <<= 20;
        break;
    default:
        return false;
    }
    aOptions.Offset = value;
    aOptions.HasOffset = true;
    return true;
}

// The value of an option given as "--name VALUE" or "--name=VALUE"; false at the end of the arguments.
bool OptionValue(const std::vector<std::string>& aArgs, size_t& aIndex, const std::string& aLong,
                 std::string& aValue) {
    const std::string& arg = aArgs[aIndex];
    // rfind at position 0 tests for a prefix, so "--partition=7" yields "7". A short option such
    // as "-p" never matches this branch, because aLong is always the long name.
    if (arg.rfind(aLong + "=", 0) == 0) {
        aValue = arg.substr(aLong.size() + 1);
        return true;
    }
    // aIndex is advanced past the value, so the caller's loop does not read that value again as an
    // argument. A value that begins with '-' is taken as it stands.
    if (aIndex + 1 >= aArgs.size()) return false;
    aValue = aArgs[++aIndex];
    return true;
}

} // namespace

bool ParseCliOptions(const std::vector<std::string>& aArgs, TCliOptions& aOptions, std::string& aError) {
    std::vector<std::string> operands;
    bool optionsEnded = false;
    for (size_t i = 0; i < aArgs.size(); ++i) {
        const std::string& arg = aArgs[i];
        // Empty arguments, a lone "-", and everything after "--" are operands. For example, "--
        // -img" makes "-img" the SOURCE.
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            operands.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "-h" || arg == "--help") {
            aOptions.Help = true;
        } else if (arg == "-V" || arg == "--version") {
            aOptions.Version = true;
        } else if (arg == "-l" || arg == "--list") {
            aOptions.List = true;
        } else if (arg == "-q" || arg == "--quiet") {
            aOptions.Quiet = true;
        } else if (arg == "--no-carve") {
            aOptions.NoCarve = true;
        } else if (arg == "-p" || arg == "--partition" || arg.rfind("--partition=", 0) == 0) {
            std::string value;
            if (!OptionValue(aArgs, i, "--partition", value)) {
                aError = "option " + arg + " needs a partition number (as --list shows them)";
                return false;
            }
            if (!ParseNumber(value, aOptions.Partition)) {
                aError = "invalid partition number '" + value + "' (1 to 255, as --list shows them)";
                return false;
            }
        } else if (arg == "--offset" || arg.rfind("--offset=", 0) == 0) {
            std::string value;
            if (!OptionValue(aArgs, i, "--offset", value)) {
                aError = "option --offset needs a place: bytes, or a number followed by s (sectors), K or M";
                return false;
            }
            if (!ParseOffset(value, aOptions)) {
                aError = "invalid offset '" + value + "' (bytes, or a number followed by s, K or M)";
                return false;
            }
        } else {
            aError = "unknown option " + arg;
            return false;
        }
    }
    // Help and version skip the operand and combination checks, so "--help" alone succeeds without
    // a SOURCE. An unknown option before it has already failed, though.
    if (aOptions.Help || aOptions.Version) return true;
    if (operands.empty()) {
        aError = "missing SOURCE";
        return false;
    }
    if (operands.size() > 2) {
        aError = "too many arguments (" + operands[2] + ")";
        return false;
    }
    // This runs only after all arguments are read, so the two options are refused in either order.
    if (aOptions.HasOffset && aOptions.Partition != 0) {
        aError = "--offset and --partition exclude each other";
        return false;
    }
    if (aOptions.List && operands.size() > 1) {
        aError = "--list takes no OUTPUT";
        return false;
    }
    aOptions.Source = operands[0];
    if (operands.size() > 1) aOptions.Output = operands[1];
    // This can only happen when the second operand was given as an empty string, since empty
    // arguments are collected as operands.
    if (aOptions.Output.empty() && operands.size() > 1) {
        aError = "OUTPUT is empty";
        return false;
    }
    return true;
}

std::string UsageText() {
    return "Usage: qrt-recover [options] SOURCE [OUTPUT]\n"
           "\n"
           "Recovers the files of a FAT12, FAT16, FAT32 or exFAT volume (a memory card, a flash drive or\n"
           "a disk image) into OUTPUT: live files at their paths, deleted files under ~DeletedFiles/,\n"
           "files found without their directory under ~LostFiles/, and files found only by their\n"
           "content in the free space under ~CarvedFiles/<type>/. SOURCE is only ever read.\n"
           "\n"
           "  SOURCE               a disk image file or a device node (/dev/sdb, /dev/mmcblk0p1)\n"
           "  OUTPUT               the folder the files go to; it must not lie on SOURCE\n"
           "                       (default: ~/QRTWizard/Recovered/<today's date>/)\n"
           "\n"
           "Options:\n"
           "  -p, --partition N    recover partition N of SOURCE, numbered as --list shows them (MBR\n"
           "                       partitions 1-4, logical ones 5 and up, GPT entries 1 and up;\n"
           "                       default: the first partition that holds a FAT or exFAT volume)\n"
           "      --offset PLACE   recover the volume that starts at PLACE on SOURCE, for an image whose\n"
           "                       partition table is gone: bytes, or a number followed by s (sectors),\n"
           "                       K or M\n"
           "      --no-carve       do not look for files by their content in the free space\n"
           "  -l, --list           list the volumes found on SOURCE and exit\n"
           "  -q, --quiet          print neither progress nor summary, only problems\n"
           "  -h, --help           show this help and exit\n"
           "  -V, --version        show the version and exit\n"
           "\n"
           "Both logs, SavedFilesLog.txt and SavedFilesLog-Full.txt, are written into OUTPUT.\n"
           "Ctrl-C stops the run; the files saved so far stay and the logs list them.\n"
           "\n"
           "Nothing in OUTPUT is ever replaced: a recovered file whose name is taken there gets the next\n"
           "free name, \"name (2).ext\". A second run into the same OUTPUT adds its files beside the first.\n"
           "\n"
           "Exit status: 0 the run finished, 1 no FAT or exFAT volume could be used (--list: none is\n"
           "listed), 2 usage error or a SOURCE that cannot be read, 3 OUTPUT could not take the files\n"
           "(the drive is full or read-only, the folder cannot be written or is gone), 130 interrupted.\n";
}

} // namespace qrt
