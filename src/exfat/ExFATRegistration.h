#pragma once

// Registration of the exFAT file system with the file-system class registry.

namespace qrt {

// Registers TFileSystemExFAT with the file-system class registry, after the FAT classes when they
// are registered first (the front ends call RegisterFATFileSystems, then this). Calling it again
// changes nothing.
void RegisterExFATFileSystem();

} // namespace qrt
