/*
 * Holds the helpers that write text to a stream, and TBlockReadStream. TBlockReadStream serves
 * reads of another stream from blocks of kBlockBytes, cached by block index. Each block is read
 * from the source the first time it is touched and is kept for the stream's life. Writes do
 * nothing, and Seek only moves the position.
 */
#include "support/StreamUtils.h"

#include "core/Assert.h"

#include <algorithm>
#include <cstring>

QRT_UNIT("Streams\\StreamUtils")

namespace qrt {

void WriteString(TStream* aStream, const std::string& aText) {
    QRT_ASSERT(aStream != nullptr, "NIL Stream!!");
    if (!aText.empty()) aStream->WriteBuffer(aText.data(), static_cast<int64_t>(aText.size()));
}

void WriteText(TStream* aStream, const std::string& aText) {
    QRT_ASSERT(aStream != nullptr, "NIL Stream!!");
    if (!aText.empty()) aStream->Write(aText.data(), static_cast<int64_t>(aText.size()));
}

void WriteLine(TStream* aStream, const std::string& aText) {
    QRT_ASSERT(aStream != nullptr, "NIL Stream!!");
    if (!aText.empty()) WriteText(aStream, aText);
    // The CR LF is written even for empty text, so an empty line is still a line.
    aStream->Write("\r\n", 2);
}

TBlockReadStream::TBlockReadStream(TStream& aSource)
    : fSource(aSource), fSize(std::max<int64_t>(aSource.GetSize(), 0)) {}

int64_t TBlockReadStream::Read(void* aBuffer, int64_t aCount) {
    if (fPosition < 0 || aCount <= 0 || fPosition >= fSize) return 0;
    aCount = std::min(aCount, fSize - fPosition);
    auto* target = static_cast<uint8_t*>(aBuffer);
    int64_t done = 0;
    while (done < aCount) {
        // A read that crosses a block boundary loops. From position kBlockBytes-10, a read of 30
        // takes 10 bytes from block 0 and 20 from block 1.
        const int64_t index = fPosition / kBlockBytes;
        const std::vector<uint8_t>& block = Block(index);
        const int64_t offset = fPosition - index * kBlockBytes;
        // A block that came back short ends the read early, so the count returned can be below the
        // clamped aCount.
        if (offset >= static_cast<int64_t>(block.size())) break;
        const int64_t n = std::min(aCount - done, static_cast<int64_t>(block.size()) - offset);
        std::memcpy(target + done, block.data() + offset, static_cast<size_t>(n));
        done += n;
        fPosition += n;
    }
    return done;
}

int64_t TBlockReadStream::Write(const void*, int64_t) {
    return 0;
}

int64_t TBlockReadStream::Seek(int64_t aOffset, int aOrigin) {
    // The position is not bounded here: a negative one makes Read return 0. Any origin other than
    // the beginning or the current position counts from the end.
    if (aOrigin == soBeginning)
        fPosition = aOffset;
    else if (aOrigin == soCurrent)
        fPosition += aOffset;
    else
        fPosition = fSize + aOffset;
    return fPosition;
}

const std::vector<uint8_t>& TBlockReadStream::Block(int64_t aIndex) {
    auto found = fBlocks.find(aIndex);
    if (found != fBlocks.end()) return found->second;
    // The entry is created before the source is read. A failed seek or read therefore caches an
    // empty block, which is never tried again.
    std::vector<uint8_t>& block = fBlocks[aIndex];
    const int64_t start = aIndex * kBlockBytes;
    // The last block is cut to the bytes left, fSize minus start.
    block.resize(static_cast<size_t>(std::min(kBlockBytes, fSize - start)));
    int64_t got = 0;
    if (fSource.Seek(start, soBeginning) == start)
        got = std::max<int64_t>(fSource.Read(block.data(), static_cast<int64_t>(block.size())), 0);
    block.resize(static_cast<size_t>(got));
    return block;
}

} // namespace qrt
