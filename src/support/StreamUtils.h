#pragma once

#include "core/Streams.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qrt {

// Writes the bytes of aText (nothing for an empty text); raises EWriteError when not all were written.
void WriteString(TStream* aStream, const std::string& aText);
// Writes the bytes of aText without checking how many were written.
void WriteText(TStream* aStream, const std::string& aText);
// WriteText of aText, then CR LF.
void WriteLine(TStream* aStream, const std::string& aText);

// A block of memory owned elsewhere, read as a stream (writing raises EAbstractError).
class TMemoryView : public TCustomMemoryStream {
public:
    QRT_CLASSNAME(TMemoryView)

    TMemoryView(const void* aData, int64_t aSize) { SetPointer(const_cast<void*>(aData), aSize); }
};

// A read-only stream over another one whose reads may each cost a device access (a file on the
// card): what is read is fetched in blocks of 64 KiB, each block once, and kept while the stream
// lives. For readers that take a few bytes at many offsets, such as the checks of a content match.
// The size is the source's when the stream is made; where the source gives less than a block
// should hold, the stream ends.
class TBlockReadStream : public TStream {
public:
    QRT_CLASSNAME(TBlockReadStream)

    explicit TBlockReadStream(TStream& aSource);

    int64_t Read(void* aBuffer, int64_t aCount) override;
    // Writes nothing.
    int64_t Write(const void* aBuffer, int64_t aCount) override;
    int64_t Seek(int64_t aOffset, int aOrigin) override;
    int64_t GetSize() override { return fSize; }

private:
    static constexpr int64_t kBlockBytes = 65536;

    const std::vector<uint8_t>& Block(int64_t aIndex);

    TStream& fSource;
    const int64_t fSize;
    int64_t fPosition = 0;
    std::map<int64_t, std::vector<uint8_t>> fBlocks;
};

} // namespace qrt
