#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qrt {

// The command line of qrt-recover: qrt-recover [options] SOURCE [OUTPUT].
struct TCliOptions {
    bool Help = false;
    bool Version = false;
    bool List = false;
    bool Quiet = false;
    bool NoCarve = false;  // --no-carve: no search for files by their content in the free clusters
    int32_t Partition = 0; // a partition's number as --list shows it (1..255); 0 = the first FAT volume
    // --offset: where a volume starts on SOURCE, in bytes, or in sectors when OffsetInSectors.
    bool HasOffset = false;
    uint64_t Offset = 0;
    bool OffsetInSectors = false;
    std::string Source;
    std::string Output; // empty = the default output folder
};

// Parses the arguments that follow the program name. False on a usage error, with aError saying what
// is wrong. --help and --version need no SOURCE.
bool ParseCliOptions(const std::vector<std::string>& aArgs, TCliOptions& aOptions, std::string& aError);
// The text of --help.
std::string UsageText();

} // namespace qrt
