// Structure walkers: where a file of MP3, OGG and FLAC ends. An MP3 is its ID3v2 tag, its MPEG audio
// frames one after the other and its trailing APEv2 and ID3v1 tags; an Ogg file is its pages up to the
// last page of every stream it began; a FLAC file is its metadata blocks and its frames, up to the end
// of the frame that holds the last sample.

#include "recognition/ExtentWalkers.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

namespace qrt {

namespace {

uint32_t BigEndian32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

uint32_t LittleEndian32(const uint8_t* p) {
    return static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[1]) << 8 | p[0];
}

// ---------------------------------------------------------------------------------------------
// MP3
// ---------------------------------------------------------------------------------------------

// The bits of a frame header that stay the same through a stream: sync, version, layer, sample rate.
constexpr uint32_t kMpegStreamBits = 0xFFFE0C00;

// The length of the MPEG audio frame whose header is aHeader; 0 when it is no valid header. Free
// bitrate frames are not walked.
uint32_t MpegFrameLength(uint32_t aHeader) {
    if ((aHeader & 0xFFE00000) != 0xFFE00000) return 0;
    const uint32_t version = (aHeader >> 19) & 3; // 0: 2.5, 2: 2, 3: 1
    const uint32_t layer = (aHeader >> 17) & 3;   // 1: III, 2: II, 3: I
    const uint32_t bitrateIndex = (aHeader >> 12) & 15;
    const uint32_t rateIndex = (aHeader >> 10) & 3;
    const uint32_t padding = (aHeader >> 9) & 1;
    if (version == 1 || layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3 ||
        (aHeader & 3) == 2)
        return 0;
    static constexpr uint16_t kBitrates[5][15] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448}, // MPEG-1 layer I
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},    // MPEG-1 layer II
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},     // MPEG-1 layer III
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},    // MPEG-2/2.5 layer I
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},         // MPEG-2/2.5 layers II, III
    };
    static constexpr uint32_t kRates[3] = {44100, 48000, 32000};
    const bool mpeg1 = version == 3;
    const int table = mpeg1 ? 3 - static_cast<int>(layer) : (layer == 3 ? 3 : 4);
    const uint32_t bitrate = kBitrates[table][bitrateIndex] * 1000u;
    const uint32_t rate = kRates[rateIndex] >> (mpeg1 ? 0 : (version == 2 ? 1 : 2));
    if (layer == 3) return (12 * bitrate / rate + padding) * 4;
    if (layer == 1 && !mpeg1) return 72 * bitrate / rate + padding;
    return 144 * bitrate / rate + padding;
}

// Frames that must follow one another before a run of bytes is taken for an MPEG audio stream.
constexpr int kTrustedFrames = 4;

// Whether kTrustedFrames frames of one stream follow one another from aAt (or the frames run to the
// end of what there is).
bool StartsMpegStream(TxExtentReader& aReader, uint64_t aAt) {
    uint32_t first = 0;
    uint64_t at = aAt;
    for (int i = 0; i < kTrustedFrames; ++i) {
        uint32_t header = 0;
        if (!aReader.U32BE(at, header)) return i > 0 && at >= aReader.Available();
        const uint32_t length = MpegFrameLength(header);
        if (length == 0 || (i > 0 && (header & kMpegStreamBits) != first)) return false;
        first = header & kMpegStreamBits;
        at += length;
    }
    return true;
}

// The first offset in [aFrom, aTo) where an MPEG audio stream starts (of the stream aStream, when not
// 0); -1 when none.
int64_t FindMpegStream(TxExtentReader& aReader, uint64_t aFrom, uint64_t aTo, uint32_t aStream = 0) {
    static constexpr uint8_t kSync = 0xFF;
    for (int64_t at = aReader.FindByte(kSync, aFrom, aTo); at >= 0;
         at = aReader.FindByte(kSync, static_cast<uint64_t>(at) + 1, aTo)) {
        uint32_t header = 0;
        if (aStream != 0 &&
            (!aReader.U32BE(static_cast<uint64_t>(at), header) || (header & kMpegStreamBits) != aStream))
            continue;
        if (StartsMpegStream(aReader, static_cast<uint64_t>(at))) return at;
    }
    return -1;
}

// The length of the ID3v2 tag at aAt (header, body and footer); 0 when there is none.
uint64_t Id3v2Length(TxExtentReader& aReader, uint64_t aAt) {
    const uint8_t* p = aReader.Bytes(aAt, 10);
    if (!p || std::memcmp(p, "ID3", 3) != 0 || p[3] < 2 || p[3] > 4 || p[4] == 0xFF) return 0;
    if ((p[6] | p[7] | p[8] | p[9]) & 0x80) return 0;
    const uint64_t size = static_cast<uint64_t>(p[6]) << 21 | static_cast<uint64_t>(p[7]) << 14 |
                          static_cast<uint64_t>(p[8]) << 7 | p[9];
    const bool footer = p[3] == 4 && (p[5] & 0x10);
    return 10 + size + (footer ? 10 : 0);
}

// The length of an APEv2 tag at aAt that begins with its header; 0 when there is none.
uint64_t ApeTagLength(TxExtentReader& aReader, uint64_t aAt) {
    const uint8_t* p = aReader.Bytes(aAt, 32);
    if (!p || std::memcmp(p, "APETAGEX", 8) != 0) return 0;
    const uint32_t size = LittleEndian32(p + 12); // the items and the footer
    const uint32_t flags = LittleEndian32(p + 20);
    if (!(flags & (1u << 29))) return 0; // a footer: the tag before it was not found as a header
    return 32 + static_cast<uint64_t>(size);
}

// An APEv2 tag without a header right at aAt: its footer lies as far after aAt as the tag is long.
uint64_t HeaderlessApeTagLength(TxExtentReader& aReader, uint64_t aAt) {
    static constexpr uint64_t kLongestTag = 256 * 1024;
    static constexpr char kPreamble[] = "APETAGEX";
    for (int64_t at = aReader.Find(kPreamble, 8, aAt, aAt + kLongestTag); at >= 0;
         at = aReader.Find(kPreamble, 8, static_cast<uint64_t>(at) + 1, aAt + kLongestTag)) {
        const uint8_t* p = aReader.Bytes(static_cast<uint64_t>(at), 32);
        if (!p) return 0;
        const uint64_t footerEnd = static_cast<uint64_t>(at) + 32;
        if (!(LittleEndian32(p + 20) & (1u << 29)) && LittleEndian32(p + 12) == footerEnd - aAt)
            return footerEnd - aAt;
    }
    return 0;
}

TxFileExtent WalkMp3(TxExtentReader& aReader) {
    uint64_t at = 0;
    // One ID3v2 tag, rarely more.
    for (uint64_t tag = Id3v2Length(aReader, at); tag > 0; tag = Id3v2Length(aReader, at))
        at += tag;
    if (at > aReader.Limit()) return RunsOut(aReader);
    // Some taggers leave padding after the size they wrote: the frames start a little further on.
    static constexpr uint64_t kTagSlack = 64 * 1024;
    const bool tagged = at > 0;
    if (!StartsMpegStream(aReader, at)) {
        const int64_t found = tagged ? FindMpegStream(aReader, at, at + kTagSlack) : -1;
        if (found < 0) return aReader.Has(at) ? BreaksAt(at) : RunsOut(aReader);
        at = static_cast<uint64_t>(found);
    }

    uint32_t stream = 0;
    if (!aReader.U32BE(at, stream)) return RunsOut(aReader);
    stream &= kMpegStreamBits;
    uint64_t longest = 0;
    while (true) {
        uint32_t header = 0;
        if (!aReader.U32BE(at, header)) {
            // A frame header cut by the end of the bytes.
            uint8_t first = 0;
            if (aReader.U8(at, first) && first == 0xFF && at + 4 > aReader.Available())
                return RunsOut(aReader);
            break;
        }
        const uint32_t length = MpegFrameLength(header);
        if (length == 0 || (header & kMpegStreamBits) != stream) break;
        longest = std::max<uint64_t>(longest, length);
        if (length > aReader.Limit() - at) return RunsOut(aReader);
        at += length;
    }
    const uint64_t framesEnd = at;

    // The tags that may close the file: APEv2, then ID3v1.
    uint64_t ape = ApeTagLength(aReader, at);
    if (ape == 0) {
        const uint8_t* p = aReader.Bytes(at, 3);
        if (p && std::memcmp(p, "TAG", 3) != 0) ape = HeaderlessApeTagLength(aReader, at);
    }
    at += ape;
    const uint8_t* p = aReader.Bytes(at, 3);
    const bool id3v1 = p && std::memcmp(p, "TAG", 3) == 0;
    if (id3v1) at += 128;
    if (ape == 0 && !id3v1 && aReader.Has(framesEnd)) {
        // The frames stop with bytes after them. Where the stream picks up again a little further on,
        // a frame header was damaged; otherwise the file ends here.
        const uint64_t window = 2 * longest + 4;
        if (FindMpegStream(aReader, framesEnd + 1, framesEnd + window, stream) >= 0)
            return BreaksAt(framesEnd);
    }
    return EndsAt(aReader, at);
}

// ---------------------------------------------------------------------------------------------
// Ogg
// ---------------------------------------------------------------------------------------------

// The CRC of Ogg pages: polynomial 0x04C11DB7, not reflected, starting at 0.
const std::array<uint32_t, 256>& OggCrcTable() {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t r = i << 24;
            for (int b = 0; b < 8; ++b)
                r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
            t[i] = r;
        }
        return t;
    }();
    return table;
}

uint32_t OggPageCrc(const uint8_t* aPage, size_t aLength) {
    const auto& table = OggCrcTable();
    uint32_t crc = 0;
    for (size_t i = 0; i < aLength; ++i) {
        const uint8_t b = (i >= 22 && i < 26) ? 0 : aPage[i]; // the CRC field counts as zeros
        crc = (crc << 8) ^ table[((crc >> 24) ^ b) & 0xFF];
    }
    return crc;
}

TxFileExtent WalkOgg(TxExtentReader& aReader) {
    struct TxStream {
        uint32_t Serial;
        bool Ended;
    };
    std::vector<TxStream> streams;
    static constexpr size_t kMostStreams = 256;
    uint64_t at = 0;
    while (true) {
        const uint8_t* head = aReader.Bytes(at, 27);
        if (!head) return RunsOut(aReader);
        if (std::memcmp(head, "OggS", 4) != 0 || head[4] != 0 || (head[5] & ~7u) != 0) return BreaksAt(at);
        const uint8_t flags = head[5];
        const uint32_t serial = LittleEndian32(head + 14);
        const uint32_t crc = LittleEndian32(head + 22);
        const size_t segments = head[26];
        const uint8_t* lacing = aReader.Bytes(at + 27, segments);
        if (segments > 0 && !lacing) return RunsOut(aReader);
        size_t length = 27 + segments;
        for (size_t i = 0; i < segments; ++i)
            length += lacing[i];
        if (length > aReader.Limit() - at) return RunsOut(aReader);
        const uint8_t* page = aReader.Bytes(at, length);
        if (!page) return RunsOut(aReader);
        if (OggPageCrc(page, length) != crc) return BreaksAt(at);

        auto it = std::find_if(streams.begin(), streams.end(),
                               [&](const TxStream& s) { return s.Serial == serial; });
        if (flags & 2) {
            // The first page of a stream: each stream begins once.
            if (it != streams.end() || streams.size() >= kMostStreams) return BreaksAt(at);
            streams.push_back({serial, false});
            it = streams.end() - 1;
        } else if (it == streams.end() || it->Ended) {
            return BreaksAt(at);
        }
        if (flags & 4) it->Ended = true;
        at += length;
        if (std::all_of(streams.begin(), streams.end(), [](const TxStream& s) { return s.Ended; }))
            return EndsAt(aReader, at);
    }
}

// ---------------------------------------------------------------------------------------------
// FLAC
// ---------------------------------------------------------------------------------------------

// CRC-8 of frame headers (polynomial 0x07) and CRC-16 of whole frames (polynomial 0x8005), both not
// reflected and starting at 0.
struct TxFlacCrcTables {
    std::array<uint8_t, 256> Crc8{};
    std::array<uint16_t, 256> Crc16{};
    TxFlacCrcTables() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t r8 = i, r16 = i << 8;
            for (int b = 0; b < 8; ++b) {
                r8 = (r8 & 0x80) ? ((r8 << 1) ^ 0x07) & 0xFF : (r8 << 1) & 0xFF;
                r16 = (r16 & 0x8000) ? ((r16 << 1) ^ 0x8005) & 0xFFFF : (r16 << 1) & 0xFFFF;
            }
            Crc8[i] = static_cast<uint8_t>(r8);
            Crc16[i] = static_cast<uint16_t>(r16);
        }
    }
};

const TxFlacCrcTables& FlacCrc() {
    static const TxFlacCrcTables tables;
    return tables;
}

uint16_t Crc16Step(uint16_t aCrc, uint8_t aByte) {
    return static_cast<uint16_t>((aCrc << 8) ^ FlacCrc().Crc16[((aCrc >> 8) ^ aByte) & 0xFF]);
}

struct TxStreamInfo {
    uint32_t MaxBlockSize = 0, MaxFrameSize = 0;
    uint32_t Channels = 0, BitsPerSample = 0;
    uint64_t TotalSamples = 0; // 0: not known
};

struct TxFlacFrame {
    uint32_t Length = 0; // of the header
    uint32_t BlockSize = 0, Channels = 0, BitsPerSample = 0, ChannelAssignment = 0;
    bool VariableBlocks = false;
    uint64_t Number = 0; // the frame's number, or its first sample's where the blocks vary
};

// The frame header at aAt, checked by its CRC-8 and against the stream's properties.
bool ReadFlacFrameHeader(TxExtentReader& aReader, uint64_t aAt, const TxStreamInfo& aInfo,
                         TxFlacFrame& aFrame) {
    const uint64_t available = aReader.Available();
    if (aAt >= available) return false;
    const size_t span = static_cast<size_t>(std::min<uint64_t>(16, available - aAt));
    const uint8_t* p = aReader.Bytes(aAt, span);
    if (!p || span < 6 || p[0] != 0xFF || (p[1] & 0xFE) != 0xF8) return false;
    aFrame.VariableBlocks = p[1] & 1;
    const uint32_t blockCode = p[2] >> 4, rateCode = p[2] & 15;
    const uint32_t assignment = p[3] >> 4, sizeCode = (p[3] >> 1) & 7;
    if (blockCode == 0 || rateCode == 15 || assignment > 10 || sizeCode == 3 || (p[3] & 1)) return false;
    // The frame or sample number, UTF-8 coded.
    size_t at = 4;
    const uint8_t lead = p[at++];
    size_t more = 0;
    uint64_t number = 0;
    if (lead < 0x80) {
        number = lead;
    } else if (lead >= 0xC0 && lead < 0xFF) {
        more = static_cast<size_t>(std::countl_one(lead)) - 1;
        number = lead & (0x3Fu >> more);
    } else {
        return false;
    }
    for (size_t i = 0; i < more; ++i) {
        if (at >= span || (p[at] & 0xC0) != 0x80) return false;
        number = number << 6 | (p[at++] & 0x3F);
    }
    uint32_t blockSize = 0;
    if (blockCode == 1) {
        blockSize = 192;
    } else if (blockCode <= 5) {
        blockSize = 576u << (blockCode - 2);
    } else if (blockCode <= 7) {
        const size_t n = blockCode == 6 ? 1 : 2;
        if (at + n > span) return false;
        blockSize = (n == 1 ? p[at] : (static_cast<uint32_t>(p[at]) << 8 | p[at + 1])) + 1u;
        at += n;
    } else {
        blockSize = 256u << (blockCode - 8);
    }
    if (rateCode >= 12) at += rateCode == 12 ? 1 : 2;
    if (at >= span) return false;
    uint8_t crc = 0;
    for (size_t i = 0; i < at; ++i)
        crc = FlacCrc().Crc8[crc ^ p[i]];
    if (crc != p[at]) return false;

    static constexpr uint32_t kSampleBits[8] = {0, 8, 12, 0, 16, 20, 24, 32};
    aFrame.Length = static_cast<uint32_t>(at + 1);
    aFrame.BlockSize = blockSize;
    aFrame.ChannelAssignment = assignment;
    aFrame.Channels = assignment < 8 ? assignment + 1 : 2;
    aFrame.BitsPerSample = sizeCode == 0 ? aInfo.BitsPerSample : kSampleBits[sizeCode];
    aFrame.Number = number;
    return aFrame.Channels == aInfo.Channels && aFrame.BitsPerSample == aInfo.BitsPerSample &&
           (aInfo.MaxBlockSize == 0 || blockSize <= aInfo.MaxBlockSize);
}

enum class TxFrameEnd { Found, RanOut, Broken };

// Reads the bits of a frame forward, in pieces of the reader, up to the longest the frame can be.
class TxBitReader {
public:
    TxBitReader(TxExtentReader& aReader, uint64_t aByte, uint64_t aFrameStop)
        : fReader(aReader), fBit(aByte * 8), fStop(std::min(aFrameStop, aReader.Available())),
          fFrameBound(aFrameStop <= aReader.Available()) {}

    uint64_t BitPosition() const { return fBit; }
    void Skip(uint64_t aBits) { fBit += aBits; }
    // Why a read failed: the frame would be longer than a frame can be, or the bytes ended.
    TxFrameEnd Failure() const { return fFrameBound ? TxFrameEnd::Broken : TxFrameEnd::RanOut; }
    // aCount (up to 32) bits; false when the bytes are not there.
    bool Read(unsigned aCount, uint32_t& aValue) {
        aValue = 0;
        for (unsigned i = 0; i < aCount; ++i) {
            uint8_t byte = 0;
            if (!Byte(fBit >> 3, byte)) return false;
            aValue = aValue << 1 | ((byte >> (7 - (fBit & 7))) & 1);
            ++fBit;
        }
        return true;
    }
    // The zeros before the next one bit (the one is read too); false when the bytes end first.
    bool ReadUnary(uint64_t& aZeros) {
        aZeros = 0;
        while (true) {
            uint8_t byte = 0;
            if (!Byte(fBit >> 3, byte)) return false;
            const unsigned used = fBit & 7;
            const uint8_t rest = static_cast<uint8_t>(byte << used);
            if (rest != 0) {
                const unsigned zeros = static_cast<unsigned>(std::countl_zero(rest));
                aZeros += zeros;
                fBit += zeros + 1;
                return true;
            }
            aZeros += 8 - used;
            fBit += 8 - used;
        }
    }

private:
    bool Byte(uint64_t aOffset, uint8_t& aByte) {
        if (aOffset < fStart || aOffset >= fStart + fCount) {
            if (aOffset >= fStop) return false;
            fCount = static_cast<size_t>(std::min<uint64_t>(TxExtentReader::kMaxSpan, fStop - aOffset));
            fStart = aOffset;
            fSpan = fReader.Bytes(fStart, fCount);
            if (!fSpan) {
                fCount = 0;
                return false;
            }
        }
        aByte = fSpan[aOffset - fStart];
        return true;
    }

    TxExtentReader& fReader;
    uint64_t fBit;
    const uint64_t fStop;   // the first byte not to read
    const bool fFrameBound; // fStop is where the frame must have ended, not where the bytes end
    const uint8_t* fSpan = nullptr;
    uint64_t fStart = 0;
    size_t fCount = 0;
};

// The residual of a subframe: Rice-coded partitions, read only to be passed over.
TxFrameEnd SkipResidual(TxBitReader& aBits, uint32_t aBlockSize, uint32_t aOrder) {
    uint32_t method = 0, order = 0;
    if (!aBits.Read(2, method) || !aBits.Read(4, order)) return aBits.Failure();
    if (method > 1) return TxFrameEnd::Broken;
    const unsigned paramBits = method == 0 ? 4 : 5;
    const uint32_t escape = method == 0 ? 15 : 31;
    const uint32_t partitions = 1u << order;
    if (aBlockSize % partitions != 0 || (aBlockSize >> order) < aOrder) return TxFrameEnd::Broken;
    for (uint32_t i = 0; i < partitions; ++i) {
        const uint32_t samples = (aBlockSize >> order) - (i == 0 ? aOrder : 0);
        uint32_t param = 0;
        if (!aBits.Read(paramBits, param)) return aBits.Failure();
        if (param == escape) {
            uint32_t raw = 0;
            if (!aBits.Read(5, raw)) return aBits.Failure();
            aBits.Skip(static_cast<uint64_t>(samples) * raw);
            continue;
        }
        for (uint32_t s = 0; s < samples; ++s) {
            uint64_t zeros = 0;
            if (!aBits.ReadUnary(zeros)) return aBits.Failure();
            aBits.Skip(param);
        }
    }
    return TxFrameEnd::Found;
}

// Where the frame at aAt ends, read through its subframes; it is at most aMost bytes long, and its
// CRC-16 must hold.
TxFrameEnd FlacFrameEnd(TxExtentReader& aReader, uint64_t aAt, const TxFlacFrame& aFrame, uint64_t aMost,
                        uint64_t& aEnd) {
    TxBitReader bits(aReader, aAt + aFrame.Length, aAt + aMost);
    for (uint32_t ch = 0; ch < aFrame.Channels; ++ch) {
        uint32_t sampleBits = aFrame.BitsPerSample;
        // The side channel of a stereo pair has one bit more.
        const uint32_t a = aFrame.ChannelAssignment;
        if ((a == 8 && ch == 1) || (a == 9 && ch == 0) || (a == 10 && ch == 1)) ++sampleBits;
        uint32_t pad = 0, type = 0, wastedFlag = 0;
        if (!bits.Read(1, pad) || !bits.Read(6, type) || !bits.Read(1, wastedFlag)) return bits.Failure();
        if (pad != 0) return TxFrameEnd::Broken;
        if (wastedFlag) {
            uint64_t zeros = 0;
            if (!bits.ReadUnary(zeros)) return bits.Failure();
            if (zeros + 1 >= sampleBits) return TxFrameEnd::Broken;
            sampleBits -= static_cast<uint32_t>(zeros + 1);
        }
        TxFrameEnd residual = TxFrameEnd::Found;
        if (type == 0) {
            bits.Skip(sampleBits);
        } else if (type == 1) {
            bits.Skip(static_cast<uint64_t>(sampleBits) * aFrame.BlockSize);
        } else if (type >= 8 && type <= 12) {
            const uint32_t order = type - 8;
            bits.Skip(static_cast<uint64_t>(order) * sampleBits);
            residual = SkipResidual(bits, aFrame.BlockSize, order);
        } else if (type >= 32) {
            const uint32_t order = type - 31;
            bits.Skip(static_cast<uint64_t>(order) * sampleBits);
            uint32_t precision = 0, shift = 0;
            if (!bits.Read(4, precision) || !bits.Read(5, shift)) return bits.Failure();
            if (precision == 15) return TxFrameEnd::Broken;
            bits.Skip(static_cast<uint64_t>(order) * (precision + 1));
            residual = SkipResidual(bits, aFrame.BlockSize, order);
        } else {
            return TxFrameEnd::Broken;
        }
        if (residual != TxFrameEnd::Found) return residual;
    }
    // Zero bits to the byte, then the CRC-16.
    const uint64_t end = (bits.BitPosition() + 7) / 8 + 2;
    if (end > aAt + aMost) return TxFrameEnd::Broken;
    if (end > aReader.Available()) return TxFrameEnd::RanOut;
    uint16_t crc = 0;
    for (uint64_t at = aAt; at < end;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(TxExtentReader::kMaxSpan, end - at));
        const uint8_t* p = aReader.Bytes(at, n);
        if (!p) return TxFrameEnd::RanOut;
        for (size_t i = 0; i < n; ++i)
            crc = Crc16Step(crc, p[i]);
        at += n;
    }
    if (crc != 0) return TxFrameEnd::Broken;
    aEnd = end;
    return TxFrameEnd::Found;
}

// The next frame after the frame at aAt: the first sync code after it where the CRC-16 of the bytes
// from aAt holds and a valid header with the number aNumber begins. A frame is at most aMost bytes
// long, so the next one begins no further than that from aAt.
TxFrameEnd FindNextFlacFrame(TxExtentReader& aReader, uint64_t aAt, uint32_t aHeaderLength, uint64_t aMost,
                             uint64_t aNumber, bool aVariable, const TxStreamInfo& aInfo, uint64_t& aNext,
                             TxFlacFrame& aFrame) {
    uint16_t crc = 0;
    const uint64_t stop = aAt + aMost + 1;
    uint64_t at = aAt;
    while (at < stop) {
        const uint64_t available = aReader.Available();
        if (at >= available) return TxFrameEnd::RanOut;
        const size_t n =
            static_cast<size_t>(std::min<uint64_t>({TxExtentReader::kMaxSpan, stop - at, available - at}));
        const uint8_t* p = aReader.Bytes(at, n);
        if (!p) return TxFrameEnd::RanOut;
        for (size_t i = 0; i < n; ++i) {
            const uint64_t here = at + i;
            if (crc == 0 && p[i] == 0xFF && here >= aAt + aHeaderLength + 2) {
                TxFlacFrame frame;
                const bool valid = ReadFlacFrameHeader(aReader, here, aInfo, frame) &&
                                   frame.VariableBlocks == aVariable && frame.Number == aNumber;
                if (valid) {
                    aNext = here;
                    aFrame = frame;
                    return TxFrameEnd::Found;
                }
                p = aReader.Bytes(at, n); // the header read may have moved the reader's window
                if (!p) return TxFrameEnd::RanOut;
            }
            crc = Crc16Step(crc, p[i]);
        }
        at += n;
    }
    return stop > aReader.Available() ? TxFrameEnd::RanOut : TxFrameEnd::Broken;
}

// Whether a frame header of the stream lies in [aFrom, aFrom + aMost) with a number a few frames on
// from aNumber (the number the next frame would have).
bool FindLaterFlacFrame(TxExtentReader& aReader, uint64_t aFrom, uint64_t aMost, uint64_t aNumber,
                        bool aVariable, const TxStreamInfo& aInfo, uint32_t aBlockSize) {
    static constexpr uint64_t kFramesOn = 16;
    const uint64_t most = aVariable ? kFramesOn * aBlockSize : kFramesOn;
    for (int64_t at = aReader.FindByte(0xFF, aFrom, aFrom + aMost); at >= 0;
         at = aReader.FindByte(0xFF, static_cast<uint64_t>(at) + 1, aFrom + aMost)) {
        TxFlacFrame frame;
        if (ReadFlacFrameHeader(aReader, static_cast<uint64_t>(at), aInfo, frame) &&
            frame.VariableBlocks == aVariable && frame.Number >= aNumber && frame.Number - aNumber <= most)
            return true;
    }
    return false;
}

TxFileExtent WalkFlac(TxExtentReader& aReader) {
    const uint8_t* magic = aReader.Bytes(0, 4);
    if (!magic) return RunsOut(aReader);
    if (std::memcmp(magic, "fLaC", 4) != 0) return BreaksAt(0);
    // The metadata blocks, STREAMINFO first.
    TxStreamInfo info;
    uint64_t at = 4;
    for (bool last = false, first = true; !last; first = false) {
        const uint8_t* p = aReader.Bytes(at, 4);
        if (!p) return RunsOut(aReader);
        last = p[0] & 0x80;
        const uint32_t type = p[0] & 0x7F;
        const uint32_t length = static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
        if (first && (type != 0 || length != 34)) return BreaksAt(0);
        if (!first && (type == 0 || type == 127)) return BreaksAt(at);
        if (first) {
            const uint8_t* s = aReader.Bytes(at + 4, 34);
            if (!s) return RunsOut(aReader);
            info.MaxBlockSize = static_cast<uint32_t>(s[2]) << 8 | s[3];
            info.MaxFrameSize = static_cast<uint32_t>(s[7]) << 16 | static_cast<uint32_t>(s[8]) << 8 | s[9];
            info.Channels = ((s[12] >> 1) & 7) + 1;
            info.BitsPerSample = ((static_cast<uint32_t>(s[12] & 1) << 4) | (s[13] >> 4)) + 1;
            info.TotalSamples = static_cast<uint64_t>(s[13] & 15) << 32 | BigEndian32(s + 14);
        }
        at += 4 + static_cast<uint64_t>(length);
    }
    if (at > aReader.Limit()) return RunsOut(aReader);

    // The longest a frame can be: from STREAMINFO (with a margin for encoders that wrote an estimate),
    // or from the largest block the stream may hold.
    const uint64_t blockBound = info.MaxBlockSize ? info.MaxBlockSize : 65535;
    const uint64_t frameBound = info.MaxFrameSize
                                    ? info.MaxFrameSize + info.MaxFrameSize / 4 + 64
                                    : blockBound * info.Channels * (info.BitsPerSample + 1) / 8 + 64;

    TxFlacFrame frame;
    if (!ReadFlacFrameHeader(aReader, at, info, frame))
        return aReader.Bytes(at, 16) ? BreaksAt(at) : RunsOut(aReader);
    if (frame.Number != 0) return BreaksAt(at);
    const bool variable = frame.VariableBlocks;
    uint64_t samples = 0, frames = 0;
    while (true) {
        const bool lastFrame = info.TotalSamples != 0 && samples + frame.BlockSize >= info.TotalSamples;
        if (!lastFrame) {
            uint64_t next = 0;
            TxFlacFrame nextFrame;
            const uint64_t number = variable ? samples + frame.BlockSize : frames + 1;
            const TxFrameEnd found = FindNextFlacFrame(aReader, at, frame.Length, frameBound, number,
                                                       variable, info, next, nextFrame);
            if (found == TxFrameEnd::Found) {
                samples += frame.BlockSize;
                ++frames;
                at = next;
                frame = nextFrame;
                continue;
            }
            // Without a total (a stream written where it could not be rewound), the last frame is the
            // one no other follows; with one, the frames stop short of it.
            if (info.TotalSamples != 0) return found == TxFrameEnd::RanOut ? RunsOut(aReader) : BreaksAt(at);
        }
        uint64_t end = 0;
        switch (FlacFrameEnd(aReader, at, frame, frameBound, end)) {
        case TxFrameEnd::Found: {
            // A sync code right after it, with too few bytes for a header: a next frame that was cut.
            const uint8_t* p = aReader.Bytes(end, 2);
            if (p && p[0] == 0xFF && (p[1] & 0xFE) == 0xF8 && !aReader.Bytes(end, 16))
                return RunsOut(aReader);
            // Without a total, frames of the stream that pick up again a little further on mean that a
            // frame header was damaged.
            const uint64_t number = variable ? samples + frame.BlockSize : frames + 1;
            if (info.TotalSamples == 0 &&
                FindLaterFlacFrame(aReader, end, 2 * frameBound, number, variable, info, frame.BlockSize))
                return BreaksAt(end);
            return EndsAt(aReader, end);
        }
        case TxFrameEnd::RanOut:
            return RunsOut(aReader);
        case TxFrameEnd::Broken:
            return BreaksAt(at);
        }
        return BreaksAt(at);
    }
}

} // namespace

void AddAudioWalkers(TxExtentWalkers& aTable) {
    aTable["mp3"] = &WalkMp3;
    aTable["ogg"] = &WalkOgg;
    aTable["flac"] = &WalkFlac;
}

} // namespace qrt
