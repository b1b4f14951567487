// Where a file of a known format ends, read from its own structure: the structure walkers that cut
// files found without a directory entry (orphan chains, lost and carved files) to their exact size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qrt {

// The bytes a candidate file may have: the clusters of a chain, or a run of unclaimed clusters, up
// to a bound. Reads past Limit() give nothing.
class IExtentSource {
public:
    virtual ~IExtentSource() = default;
    // Up to aCount bytes from aOffset; fewer where the bytes end (a device that cannot be read
    // counts as the end).
    virtual size_t ReadAt(uint64_t aOffset, void* aBuffer, size_t aCount) = 0;
    // How many bytes the candidate can have at most.
    virtual uint64_t Limit() const = 0;
};

// The bytes of a buffer in memory (no copy is made).
class TxMemoryExtentSource : public IExtentSource {
public:
    TxMemoryExtentSource(const void* aData, size_t aSize)
        : fData(static_cast<const uint8_t*>(aData)), fSize(aSize) {}
    size_t ReadAt(uint64_t aOffset, void* aBuffer, size_t aCount) override;
    uint64_t Limit() const override { return fSize; }

private:
    const uint8_t* fData;
    size_t fSize;
};

enum class TxExtentEnd : uint8_t {
    NotThisFormat, // the first bytes are not those of the format
    Complete,      // the structure ends at Length, within the limit
    Truncated,     // the structure goes on past the limit: Length is the limit
    Broken,        // the structure breaks at Length: the bytes from there on are not this file's
};

// A date the content holds (EXIF DateTimeOriginal, the creation time of a movie), as written.
struct TxContentDate {
    int32_t Year = 0; // 0: none
    uint8_t Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
    bool Utc = false; // true: universal time; false: the camera's local time
    bool Valid() const {
        return Year >= 1980 && Year <= 2107 && Month >= 1 && Month <= 12 && Day >= 1 && Day <= 31 &&
               Hour < 24 && Minute < 60 && Second < 60;
    }
};

struct TxFileExtent {
    TxExtentEnd End = TxExtentEnd::NotThisFormat;
    uint64_t Length = 0;
    TxContentDate Date;
};

// Whether a walker knows the format of a type, by the type's default extension in the signature
// database ("jpg", "mp4", "docx", ...; lower case, without the dot).
bool HasExtentWalker(std::string_view aExtension);
// Walks the candidate as a file of that format; NotThisFormat when no walker knows the extension.
// Reads only through aSource and never past its limit.
TxFileExtent MeasureExtent(std::string_view aExtension, IExtentSource& aSource);

} // namespace qrt
