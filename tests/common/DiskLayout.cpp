// Partitioning test images with sfdisk, sgdisk and fdisk.
#include "DiskLayout.h"

#include "TestUtil.h"

#include <map>
#include <stdexcept>
#include <unistd.h>

namespace qrt::test {

namespace {

// Throws with the command and its captured output, so a failing tool's message shows in the test
// failure.
void Run(const std::string& aCommand) {
    std::string output;
    if (RunCommand(aCommand, &output) != 0)
        throw std::runtime_error("command failed: " + aCommand + "\n" + output);
}

// The old file goes first, so truncate makes a new sparse file of aSizeMiB MiB rather than growing
// an old one that still holds data.
void NewImage(const std::string& aPath, uint32_t aSizeMiB) {
    ::unlink(aPath.c_str());
    Run("truncate -s " + std::to_string(aSizeMiB) + "M " + ShellQuote(aPath));
}

} // namespace

void SfdiskLayout(const std::string& aPath, uint32_t aSizeMiB, const std::string& aScript) {
    NewImage(aPath, aSizeMiB);
    // printf '%s' passes the script as it stands, without acting on backslashes or %. --no-reread
    // and --no-tell-kernel keep sfdisk from involving the kernel, since the target is a plain
    // file.
    Run("printf '%s' " + ShellQuote(aScript) + " | sfdisk -q --no-reread --no-tell-kernel " +
        ShellQuote(aPath));
}

void SgdiskLayout(const std::string& aPath, uint32_t aSizeMiB, const std::string& aArgs) {
    // sgdisk waits a second after writing, for the kernel: each layout is made once and copied.
    static TempDir made;
    static std::map<std::string, std::string> layouts;
    const std::string key = std::to_string(aSizeMiB) + " " + aArgs;
    auto it = layouts.find(key);
    if (it == layouts.end()) {
        std::string layout = made.File("layout" + std::to_string(layouts.size()) + ".img");
        NewImage(layout, aSizeMiB);
        Run("sgdisk " + aArgs + " " + ShellQuote(layout));
        it = layouts.emplace(key, layout).first;
    }
    ::unlink(aPath.c_str());
    // --sparse=always keeps each copy sparse like the saved layout.
    Run("cp --sparse=always " + ShellQuote(it->second) + " " + ShellQuote(aPath));
}

void FdiskLayout(const std::string& aPath, uint32_t aSizeMiB, uint32_t aSectorSize,
                 const std::string& aKeys) {
    NewImage(aPath, aSizeMiB);
    // -b sets the logical sector size that fdisk works in.
    Run("printf '%s' " + ShellQuote(aKeys) + " | fdisk -b " + std::to_string(aSectorSize) + " " +
        ShellQuote(aPath));
}

} // namespace qrt::test
