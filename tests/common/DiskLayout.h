// Disk images partitioned by the real tools: sfdisk for DOS tables, sgdisk for GUID partition tables,
// fdisk for devices whose sectors are not 512 bytes.
#pragma once

#include <cstdint>
#include <string>

namespace qrt::test {

// Creates aPath (replacing it) as a sparse image of aSizeMiB and partitions it with sfdisk reading
// aScript ("label: dos\nstart=2048, size=8192, type=6\n...").
void SfdiskLayout(const std::string& aPath, uint32_t aSizeMiB, const std::string& aScript);
// The same with sgdisk run with aArgs ("-n 1:2048:+8M -t 1:0700 ..."). sgdisk takes a second a call,
// so a layout is made once per process and copied for the calls after the first.
void SgdiskLayout(const std::string& aPath, uint32_t aSizeMiB, const std::string& aArgs);
// The same with fdisk -b aSectorSize fed aKeys, its interactive commands one a line ("g\nn\n1\n...w\n").
void FdiskLayout(const std::string& aPath, uint32_t aSizeMiB, uint32_t aSectorSize, const std::string& aKeys);

} // namespace qrt::test
