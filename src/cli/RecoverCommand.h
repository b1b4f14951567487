#pragma once

#include <string>
#include <vector>

namespace qrt {

// Exit codes of qrt-recover.
enum : int {
    kExitFinished = 0,     // the run finished (whatever it found); --list: a FAT volume is listed
    kExitNoVolume = 1,     // no FAT volume could be used ("Sorry, too much damage found: ...", another
                           // file system); --list: none of the volumes holds a FAT file system
    kExitError = 2,        // usage error, a SOURCE that cannot be read, or an OUTPUT on the source
    kExitOutputFailed = 3, // the output folder could not take the files (full, read-only, gone)
    kExitInterrupted = 130 // Ctrl-C
};

// The whole command: parses the arguments (without the program name), runs and returns the exit code.
int RunRecoverCommand(const std::vector<std::string>& aArgs);

} // namespace qrt
