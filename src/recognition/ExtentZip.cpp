// Structure walker: where a file of ZIP and the formats built on it (OOXML, OpenDocument, EPUB, JAR,
// APK) ends: local entries one after the other, the central directory, the ZIP64 end records when
// there are any, and the end-of-central-directory record with its comment. That record must agree
// with the directory the walk found, so the records of another archive after the file are not taken.

#include "recognition/ExtentWalkers.h"

#include <cstring>

namespace qrt {

namespace {

constexpr uint32_t kLocal = 0x04034B50;      // "PK\3\4"
constexpr uint32_t kCentral = 0x02014B50;    // "PK\1\2"
constexpr uint32_t kSignature = 0x05054B50;  // "PK\5\5": the central directory's digital signature
constexpr uint32_t kEnd64 = 0x06064B50;      // "PK\6\6"
constexpr uint32_t kLocator64 = 0x07064B50;  // "PK\6\7"
constexpr uint32_t kEnd = 0x06054B50;        // "PK\5\6"
constexpr uint32_t kDescriptor = 0x08074B50; // "PK\7\8"
constexpr uint64_t kNone = ~0ull;

bool IsRecord(uint32_t aSignature) {
    return aSignature == kLocal || aSignature == kCentral || aSignature == kSignature ||
           aSignature == kEnd64 || aSignature == kEnd;
}

// Whether the bytes at aAt begin a record, or the candidate ends there.
bool RecordOrEndAt(TxExtentReader& aReader, uint64_t aAt) {
    uint32_t signature = 0;
    // A failed read leaves Available() telling where the bytes end.
    if (!aReader.U32LE(aAt, signature)) return aAt + 4 > aReader.Available();
    return IsRecord(signature);
}

// Where the data descriptor after an entry of unknown size ends, the data beginning at aData: the
// first descriptor whose compressed size is the distance from aData to it, with its signature (16
// bytes, 24 with ZIP64 sizes) or without it, the next record then following at once. kNone when the
// candidate ends first.
uint64_t AfterDescriptor(TxExtentReader& aReader, uint64_t aData) {
    static const uint8_t kPk[2] = {'P', 'K'};
    for (uint64_t from = aData;;) {
        const int64_t found = aReader.Find(kPk, 2, from, aReader.Limit());
        if (found < 0) return kNone;
        const uint64_t at = static_cast<uint64_t>(found);
        from = at + 1;
        uint32_t signature = 0;
        if (!aReader.U32LE(at, signature)) return kNone;
        if (signature == kDescriptor) {
            uint32_t size32 = 0;
            uint64_t size64 = 0;
            if (aReader.U32LE(at + 8, size32) && size32 == at - aData && RecordOrEndAt(aReader, at + 16))
                return at + 16;
            if (aReader.U64LE(at + 8, size64) && size64 == at - aData && RecordOrEndAt(aReader, at + 24))
                return at + 24;
        } else if (signature == kLocal || signature == kCentral) {
            uint32_t size32 = 0;
            uint64_t size64 = 0;
            if (at >= aData + 12 && aReader.U32LE(at - 8, size32) && size32 == at - 12 - aData) return at;
            if (at >= aData + 20 && aReader.U64LE(at - 16, size64) && size64 == at - 20 - aData) return at;
        }
    }
}

// After the data of an entry whose size is known, a data descriptor when the entry says it has one:
// with or without its signature, with 32- or 64-bit sizes. The first form the next record follows.
uint64_t SkipKnownDescriptor(TxExtentReader& aReader, uint64_t aAt, uint64_t aSize) {
    uint32_t signature = 0;
    const bool signed_ = aReader.U32LE(aAt, signature) && signature == kDescriptor;
    const uint64_t base = signed_ ? aAt + 4 : aAt;
    uint32_t size32 = 0;
    uint64_t size64 = 0;
    if (aReader.U32LE(base + 4, size32) && size32 == (aSize & 0xFFFFFFFFu) &&
        RecordOrEndAt(aReader, base + 12))
        return base + 12;
    if (aReader.U64LE(base + 4, size64) && size64 == aSize && RecordOrEndAt(aReader, base + 20))
        return base + 20;
    return kNone;
}

// An APK signing block between the entries and the central directory: its size (after the size
// field), its pairs, the size again and the magic "APK Sig Block 42".
uint64_t AfterApkSigningBlock(TxExtentReader& aReader, uint64_t aAt) {
    uint64_t size = 0;
    if (!aReader.U64LE(aAt, size) || size < 24 || size > aReader.Limit()) return kNone;
    const uint8_t* magic = aReader.Bytes(aAt + 8 + size - 16, 16);
    if (!magic || std::memcmp(magic, "APK Sig Block 42", 16) != 0) return kNone;
    return aAt + 8 + size;
}

TxFileExtent WalkZip(TxExtentReader& aReader) {
    uint32_t signature = 0;
    if (!aReader.U32LE(0, signature)) {
        size_t got = 0;
        const uint8_t* head = BytesUpTo(aReader, 0, 4, got);
        return head && std::memcmp(head, "PK\3\4", got) == 0 ? RunsOut(aReader) : BreaksAt(0);
    }
    if (signature != kLocal && signature != kEnd) return BreaksAt(0);

    // The local entries: header, name, extra field, data, and perhaps a data descriptor.
    uint64_t pos = 0;
    for (;;) {
        if (!aReader.U32LE(pos, signature)) return RunsOut(aReader);
        if (signature != kLocal) break;
        const uint8_t* header = aReader.Bytes(pos, 30);
        if (!header) return RunsOut(aReader);
        auto le16 = [header](size_t aAt) {
            return static_cast<uint32_t>(header[aAt] | (header[aAt + 1] << 8));
        };
        const uint32_t flags = le16(6);
        const uint64_t size32 = le16(18) | (uint64_t{le16(20)} << 16);
        const uint64_t nameLength = le16(26), extraLength = le16(28);
        const uint64_t extra = pos + 30 + nameLength;
        const uint64_t data = extra + extraLength;
        uint64_t size = size32;
        if (size32 == 0xFFFFFFFFu) {
            // ZIP64: the sizes are in the extra field's block 0x0001 (original size, then compressed).
            size = kNone;
            const uint8_t* fields =
                extraLength ? aReader.Bytes(extra, static_cast<size_t>(extraLength)) : nullptr;
            if (!fields && extraLength) return RunsOut(aReader);
            for (size_t i = 0; i + 4 <= extraLength;) {
                const uint32_t id = static_cast<uint32_t>(fields[i] | (fields[i + 1] << 8));
                const size_t length = static_cast<size_t>(fields[i + 2] | (fields[i + 3] << 8));
                if (id == 0x0001 && length >= 16 && i + 4 + length <= extraLength) {
                    size = 0;
                    for (size_t k = 0; k < 8; ++k)
                        size |= uint64_t{fields[i + 4 + 8 + k]} << (8 * k);
                    break;
                }
                i += 4 + length;
            }
            if (size == kNone && !(flags & 0x08)) return BreaksAt(pos);
        }
        const bool descriptor = (flags & 0x08) != 0;
        uint64_t next = 0;
        if (descriptor && (size == 0 || size == kNone)) {
            // Written as a stream: the sizes come after the data only.
            next = AfterDescriptor(aReader, data);
            if (next == kNone) return RunsOut(aReader);
        } else {
            if (size > aReader.Limit() || data + size > aReader.Limit()) return RunsOut(aReader);
            next = data + size;
            if (descriptor) {
                next = SkipKnownDescriptor(aReader, next, size);
                if (next == kNone) return aReader.Has(data + size) ? BreaksAt(data + size) : RunsOut(aReader);
            }
        }
        pos = next;
    }

    if (!IsRecord(signature)) {
        const uint64_t after = AfterApkSigningBlock(aReader, pos);
        if (after == kNone) return BreaksAt(pos);
        pos = after;
        if (!aReader.U32LE(pos, signature)) return RunsOut(aReader);
    }

    // The central directory, and its digital signature when it has one.
    const uint64_t directory = pos;
    uint64_t entries = 0;
    while (signature == kCentral) {
        const uint8_t* header = aReader.Bytes(pos, 46);
        if (!header) return RunsOut(aReader);
        auto le16 = [header](size_t aAt) {
            return static_cast<uint64_t>(header[aAt] | (header[aAt + 1] << 8));
        };
        pos += 46 + le16(28) + le16(30) + le16(32);
        ++entries;
        if (!aReader.U32LE(pos, signature)) return RunsOut(aReader);
    }
    if (signature == kSignature) {
        uint16_t length = 0;
        if (!aReader.U16LE(pos + 4, length)) return RunsOut(aReader);
        pos += 6 + length;
        if (!aReader.U32LE(pos, signature)) return RunsOut(aReader);
    }
    const uint64_t directorySize = pos - directory;

    // The ZIP64 end record and its locator, when the directory's numbers did not fit the classic one.
    uint64_t end64 = kNone, directory64 = 0, directorySize64 = 0, entries64 = 0;
    if (signature == kEnd64) {
        end64 = pos;
        uint64_t recordSize = 0;
        if (!aReader.U64LE(pos + 4, recordSize) || !aReader.U64LE(pos + 32, entries64) ||
            !aReader.U64LE(pos + 40, directorySize64) || !aReader.U64LE(pos + 48, directory64))
            return RunsOut(aReader);
        if (recordSize < 44 || recordSize > aReader.Limit()) return BreaksAt(pos);
        if (directory64 != directory || directorySize64 != directorySize || entries64 != entries)
            return BreaksAt(pos);
        pos += 12 + recordSize;
        uint64_t recordAt = 0;
        if (!aReader.U32LE(pos, signature) || !aReader.U64LE(pos + 8, recordAt)) return RunsOut(aReader);
        if (signature != kLocator64 || recordAt != end64) return BreaksAt(pos);
        pos += 20;
        if (!aReader.U32LE(pos, signature)) return RunsOut(aReader);
    }
    if (signature != kEnd) return BreaksAt(pos);

    // The end record: its numbers, where they are not the ZIP64 placeholders, must be those of the
    // directory found.
    const uint8_t* record = aReader.Bytes(pos, 22);
    if (!record) return RunsOut(aReader);
    auto le16 = [record](size_t aAt) { return static_cast<uint64_t>(record[aAt] | (record[aAt + 1] << 8)); };
    auto le32 = [&](size_t aAt) { return le16(aAt) | (le16(aAt + 2) << 16); };
    const uint64_t totalEntries = le16(10), size = le32(12), offset = le32(16), comment = le16(20);
    const bool entriesOk = totalEntries == 0xFFFF ? end64 != kNone : totalEntries == (entries & 0xFFFF);
    const bool sizeOk = size == 0xFFFFFFFFu ? end64 != kNone : size == directorySize;
    const bool offsetOk = offset == 0xFFFFFFFFu ? end64 != kNone : offset == directory;
    if (!entriesOk || !sizeOk || !offsetOk) return BreaksAt(pos);
    return EndsAt(aReader, pos + 22 + comment);
}

} // namespace

void AddZipWalkers(TxExtentWalkers& aTable) {
    for (const char* type : {"zip", "docx", "xlsx", "pptx", "odt", "ods", "odp", "epub", "jar", "apk"})
        aTable[type] = &WalkZip;
}

} // namespace qrt
