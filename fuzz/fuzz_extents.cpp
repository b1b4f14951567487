// The structure walkers over fuzz data: none may read outside its candidate, crash, hang or answer
// beyond its limit; the answer is the same twice; and a file a walker says is complete at L bytes is
// not found complete at another length when the candidate is cut to those L bytes.
//
// Input: one byte picking the format (an index into kFormats), one byte picking the limit as a
// fraction of the rest (0 and 255: all of it), then the candidate's bytes. Seeds: real files of the
// formats, one per format, with the bytes that pick it in front (fuzz/make-seeds.sh).

#include "FuzzSupport.h"

#include "recognition/FileExtent.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

using namespace qrt;
using namespace qrt::fuzz;

namespace {

constexpr const char* kFormats[] = {"jpg", "png", "gif",  "bmp", "tif",  "cr2",  "nef",  "arw",  "dng",
                                    "pef", "orf", "rw2",  "pdf", "zip",  "docx", "xlsx", "odt",  "epub",
                                    "wav", "avi", "webp", "mp4", "mov",  "m4a",  "3gp",  "heic", "cr3",
                                    "mp3", "ogg", "flac", "mkv", "webm", "html", "txt",  "eps"};
constexpr size_t kFormatCount = std::size(kFormats);

// The candidate: the input's bytes, and nothing past them (a read beyond its end gives no bytes).
class TCheckedSource : public IExtentSource {
public:
    TCheckedSource(const uint8_t* aData, size_t aSize) : fData(aData), fSize(aSize) {}
    size_t ReadAt(uint64_t aOffset, void* aBuffer, size_t aCount) override {
        if (aOffset >= fSize) return 0;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(aCount, fSize - aOffset));
        std::memcpy(aBuffer, fData + aOffset, n);
        return n;
    }
    uint64_t Limit() const override { return fSize; }

private:
    const uint8_t* fData;
    size_t fSize;
};

TxFileExtent Measure(const char* aFormat, const uint8_t* aData, size_t aSize) {
    TCheckedSource source(aData, aSize);
    return MeasureExtent(aFormat, source);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
    TInputReader in(aData, aSize);
    const char* format = kFormats[in.Byte() % kFormatCount];
    const uint8_t fraction = in.Byte();
    const uint8_t* bytes = in.Rest();
    size_t size = in.RestSize();
    if (fraction != 0 && fraction != 255) size = size * fraction / 255;

    const TxFileExtent first = Measure(format, bytes, size);
    Expect(first.Length <= size, "a walker answers within its limit");
    const TxFileExtent second = Measure(format, bytes, size);
    Expect(first.End == second.End && first.Length == second.Length, "a walker answers the same twice");
    if (first.End == TxExtentEnd::Complete && first.Length > 0) {
        const TxFileExtent cut = Measure(format, bytes, static_cast<size_t>(first.Length));
        Expect(cut.End != TxExtentEnd::Complete || cut.Length == first.Length,
               "a complete file cut to its length is not complete at another length");
    }
    return 0;
}
