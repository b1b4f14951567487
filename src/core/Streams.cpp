/*
 * Implements the stream classes. TStream builds exact-count reads, writes and copies on the Read,
 * Write and Seek that each subclass supplies. THandleStream moves bytes through a file descriptor
 * and reports short counts. TNewFileStream overrides writing, sizing and closing so that they
 * raise EHostFileError instead. TCustomMemoryStream reads a block set from outside, and
 * TMemoryStream owns a malloc'ed block that it grows when writing or sizing and frees on
 * destruction.
 */
#include "core/Streams.h"

#include "core/Exceptions.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>
#include <vector>

namespace qrt {

// --- TStream ---------------------------------------------------------------------------------------

int64_t TStream::GetSize() {
    // The caller's position is restored after measuring, so GetSize can be called in the middle of
    // a read.
    int64_t pos = Seek(0, soCurrent);
    int64_t size = Seek(0, soEnd);
    Seek(pos, soBeginning);
    return size;
}

void TStream::SetSize(int64_t) {
    throw EStreamError("Stream size cannot be changed");
}

void TStream::ReadBuffer(void* aBuffer, int64_t aCount) {
    // A zero count does nothing, even with a null buffer; a short count from Read raises.
    if (aCount != 0 && Read(aBuffer, aCount) != aCount) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* aBuffer, int64_t aCount) {
    if (aCount != 0 && Write(aBuffer, aCount) != aCount) throw EWriteError("Stream write error");
}

int64_t TStream::CopyFrom(TStream& aSource, int64_t aCount) {
    // A zero count copies the whole source from its start, which moves the source's position.
    if (aCount == 0) {
        aSource.SetPosition(0);
        aCount = aSource.GetSize();
    }
    const int64_t kBufferSize = 256 * 1024;
    // The buffer is never bigger than one chunk or the count: copying 600 KiB runs as 256, 256 and
    // 88 KiB.
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min(aCount, kBufferSize)));
    int64_t left = aCount;
    while (left > 0) {
        int64_t n = std::min(left, kBufferSize);
        aSource.ReadBuffer(buffer.data(), n);
        WriteBuffer(buffer.data(), n);
        left -= n;
    }
    return aCount;
}

// --- THandleStream ---------------------------------------------------------------------------------

THandleStream::~THandleStream() {
    if (fHandle >= 0) ::close(fHandle);
}

int64_t THandleStream::Read(void* aBuffer, int64_t aCount) {
    if (aCount <= 0 || fHandle < 0) return 0;
    auto* p = static_cast<uint8_t*>(aBuffer);
    int64_t done = 0;
    // Keeps reading until the count is met and retries reads cut short by a signal. End of file or
    // an error ends the loop, and the bytes read so far are returned.
    while (done < aCount) {
        ssize_t n = ::read(fHandle, p + done, static_cast<size_t>(aCount - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    return done;
}

int64_t THandleStream::Write(const void* aBuffer, int64_t aCount) {
    if (aCount <= 0 || fHandle < 0) return 0;
    auto* p = static_cast<const uint8_t*>(aBuffer);
    int64_t done = 0;
    while (done < aCount) {
        ssize_t n = ::write(fHandle, p + done, static_cast<size_t>(aCount - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    return done;
}

int64_t THandleStream::Seek(int64_t aOffset, int aOrigin) {
    // Any origin other than soBeginning and soCurrent seeks from the end.
    int whence = aOrigin == soBeginning ? SEEK_SET : aOrigin == soCurrent ? SEEK_CUR : SEEK_END;
    off_t result = ::lseek(fHandle, static_cast<off_t>(aOffset), whence);
    return result < 0 ? -1 : static_cast<int64_t>(result);
}

void THandleStream::SetSize(int64_t aNewSize) {
    Seek(aNewSize, soBeginning);
    if (::ftruncate(fHandle, static_cast<off_t>(aNewSize)) != 0) RaiseLastOSError();
}

// --- TFileStream -----------------------------------------------------------------------------------

namespace {
int OpenForMode(const std::string& aFileName, uint32_t aMode) {
    // fmCreate is matched exactly; otherwise only the low two bits choose the access, and 3 opens
    // read-only. New files get 0644 before the umask.
    if (aMode == fmCreate) return ::open(aFileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int access = (aMode & 3) == fmOpenWrite ? O_WRONLY : (aMode & 3) == fmOpenReadWrite ? O_RDWR : O_RDONLY;
    return ::open(aFileName.c_str(), access | O_CLOEXEC);
}
} // namespace

TFileStream::TFileStream(const std::string& aFileName, uint32_t aMode)
    : THandleStream(OpenForMode(aFileName, aMode)), fFileName(aFileName) {
    if (fHandle < 0) {
        // errno is read first, before building the message can change it.
        std::string reason = SysErrorMessage(errno);
        if (aMode == fmCreate) throw EFCreateError("Cannot create file \"" + aFileName + "\". " + reason);
        throw EFOpenError("Cannot open file \"" + aFileName + "\". " + reason);
    }
}

// --- TNewFileStream --------------------------------------------------------------------------------

std::unique_ptr<TNewFileStream> TNewFileStream::Create(const std::string& aFileName) {
    int handle;
    do {
        // O_CREAT with O_EXCL fails with EEXIST for any existing name, a symbolic link included,
        // so nothing is ever replaced. An open that a signal interrupts is retried.
        handle = ::open(aFileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    } while (handle < 0 && errno == EINTR);
    if (handle >= 0) return std::unique_ptr<TNewFileStream>(new TNewFileStream(handle, aFileName));
    if (errno == EEXIST) return nullptr;
    RaiseHostFileError("Cannot create", aFileName, errno);
}

int64_t TNewFileStream::Write(const void* aBuffer, int64_t aCount) {
    // Unlike THandleStream::Write, this never returns a short count: every failure raises, so the
    // short-count check in WriteBuffer does not fire for this class.
    if (aCount <= 0) return 0;
    if (fHandle < 0) RaiseHostFileError("Cannot write to", fFileName, EBADF);
    auto* p = static_cast<const uint8_t*>(aBuffer);
    int64_t done = 0;
    while (done < aCount) {
        ssize_t n = ::write(fHandle, p + done, static_cast<size_t>(aCount - done));
        if (n < 0 && errno == EINTR) continue;
        // A write that moves nothing without an error code has nowhere to put the bytes.
        if (n <= 0) RaiseHostFileError("Cannot write to", fFileName, n < 0 ? errno : ENOSPC);
        done += n;
    }
    return done;
}

void TNewFileStream::SetSize(int64_t aNewSize) {
    if (Seek(aNewSize, soBeginning) < 0 || ::ftruncate(fHandle, static_cast<off_t>(aNewSize)) != 0)
        RaiseHostFileError("Cannot write to", fFileName, errno);
}

void TNewFileStream::Close() {
    if (fHandle < 0) return;
    int handle = fHandle;
    // The handle is cleared before closing, so neither a second Close nor the destructor closes
    // the descriptor again, even after this call raised.
    fHandle = -1;
    // After an interrupted close the descriptor is gone all the same (Linux); only real failures count.
    if (::close(handle) != 0 && errno != EINTR) RaiseHostFileError("Cannot write to", fFileName, errno);
}

// --- TCustomMemoryStream ---------------------------------------------------------------------------

void TCustomMemoryStream::SetPointer(void* aMemory, int64_t aSize) {
    fMemory = static_cast<uint8_t*>(aMemory);
    fSize = aSize;
}

int64_t TCustomMemoryStream::Read(void* aBuffer, int64_t aCount) {
    // A position before the start, or at or past the end, reads nothing.
    if (fPosition < 0 || aCount <= 0 || fPosition >= fSize) return 0;
    int64_t n = std::min(aCount, fSize - fPosition);
    std::memcpy(aBuffer, fMemory + fPosition, static_cast<size_t>(n));
    fPosition += n;
    return n;
}

int64_t TCustomMemoryStream::Write(const void*, int64_t) {
    throw EAbstractError("Abstract Error");
}

int64_t TCustomMemoryStream::Seek(int64_t aOffset, int aOrigin) {
    // No bounds are checked: the position may be set negative or past the end, and Read then
    // returns 0 instead of raising.
    switch (aOrigin) {
    case soBeginning:
        fPosition = aOffset;
        break;
    case soCurrent:
        fPosition += aOffset;
        break;
    default:
        fPosition = fSize + aOffset;
        break;
    }
    return fPosition;
}

void TCustomMemoryStream::SaveToStream(TStream& aStream) {
    if (fSize != 0) aStream.WriteBuffer(fMemory, fSize);
}

void TCustomMemoryStream::SaveToFile(const std::string& aFileName) {
    // fmCreate empties an existing file. The file is closed when file leaves scope, also when
    // writing raises.
    TFileStream file(aFileName, fmCreate);
    SaveToStream(file);
}

// --- TMemoryStream ---------------------------------------------------------------------------------

TMemoryStream::~TMemoryStream() {
    std::free(fMemory);
}

void TMemoryStream::SetCapacity(int64_t aNewCapacity) {
    if (aNewCapacity == fCapacity) return;
    if (aNewCapacity == 0) {
        std::free(fMemory);
        fMemory = nullptr;
    } else {
        void* p = std::realloc(fMemory, static_cast<size_t>(aNewCapacity));
        // realloc leaves the old block in place on failure, so the stream keeps its memory and
        // capacity when bad_alloc is thrown.
        if (!p) throw std::bad_alloc();
        fMemory = static_cast<uint8_t*>(p);
    }
    fCapacity = aNewCapacity;
}

void TMemoryStream::SetSize(int64_t aNewSize) {
    int64_t old = fSize;
    // Capacity is rounded up to a multiple of 8192, so a size of 10000 reserves 16384. Bytes added
    // by growing are zeroed, and shrinking keeps the capacity.
    if (aNewSize > fCapacity) SetCapacity((aNewSize + 8191) & ~int64_t(8191));
    if (aNewSize > old) std::memset(fMemory + old, 0, static_cast<size_t>(aNewSize - old));
    fSize = aNewSize;
    if (fPosition > aNewSize) fPosition = aNewSize;
}

int64_t TMemoryStream::Write(const void* aBuffer, int64_t aCount) {
    if (fPosition < 0 || aCount <= 0) return 0;
    int64_t end = fPosition + aCount;
    if (end > fSize) {
        // Grows by at least a quarter plus 8192 bytes, so a run of small writes rarely
        // reallocates: at capacity 16384, a write ending at 16385 reserves 28672.
        if (end > fCapacity) SetCapacity(std::max(end, fCapacity + fCapacity / 4 + 8192));
        fSize = end;
    }
    std::memcpy(fMemory + fPosition, aBuffer, static_cast<size_t>(aCount));
    fPosition = end;
    return aCount;
}

void TMemoryStream::Clear() {
    SetCapacity(0);
    fSize = 0;
    fPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& aStream) {
    // The source is rewound and read whole. SetSize reserves and zeroes the space before the
    // exact-count read, and the stream ends at position 0.
    aStream.SetPosition(0);
    int64_t count = aStream.GetSize();
    SetSize(count);
    if (count != 0) aStream.ReadBuffer(fMemory, count);
    fPosition = 0;
}

void TMemoryStream::LoadFromFile(const std::string& aFileName) {
    TFileStream file(aFileName, fmOpenRead);
    LoadFromStream(file);
}

} // namespace qrt
