// Registration of the exFAT file system with the file-system class registry.

#include "exfat/ExFATRegistration.h"

#include "disk/FileSystemRegistry.h"
#include "exfat/FileSystemExFAT.h"

namespace qrt {

void RegisterExFATFileSystem() {
    // The registry keeps one entry per class, so a second call adds nothing.
    RegisterFileSystemClass(&FileSystemExFATClass);
}

} // namespace qrt
