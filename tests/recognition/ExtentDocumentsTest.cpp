// Structure walkers for documents: PDF (plain, linearized, incrementally updated), plain text and
// binary-headed EPS, and ZIP with the formats built on it, on files made by Ghostscript, ImageMagick,
// Info-ZIP's zip and Python's zipfile.

#include "ExtentTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace qrt {
namespace {

using test::Describe;
using test::MeasureBytes;

// Writes the low byte first; aAt + 4 must not exceed the string's size.
void PutLe32(std::string& aBytes, size_t aAt, uint32_t aValue) {
    for (size_t i = 0; i < 4; ++i)
        aBytes[aAt + i] = static_cast<char>(aValue >> (8 * i));
}
// Builds the value from the highest byte down: the bytes 1E 00 00 00 give 30.
uint32_t Le32(const std::string& aBytes, size_t aAt) {
    uint32_t value = 0;
    for (size_t i = 4; i-- > 0;)
        value = (value << 8) | static_cast<uint8_t>(aBytes[aAt + i]);
    return value;
}
// For example, 30 gives the four bytes 1E 00 00 00.
std::string Le32Text(uint32_t aValue) {
    std::string text(4, '\0');
    PutLe32(text, 0, aValue);
    return text;
}

// A revision appended to a PDF the way an editor saves changes in place: a changed object, a
// cross-reference section for it, and a trailer pointing back at the previous one.
std::string WithIncrementalUpdate(const std::string& aPdf) {
    std::smatch match;
    // Anchored at the end of the file, so it finds the last startxref, the one a new revision must
    // link back to with /Prev.
    const std::regex startxref("startxref\\s+(\\d+)\\s+%%EOF\\s*$");
    const std::regex root("/Root\\s+(\\d+\\s+\\d+\\s+R)");
    // A file without a final startxref gets no revision; the caller reports the empty result.
    if (!std::regex_search(aPdf, match, startxref)) return {};
    const std::string previous = match[1];
    // Copies the existing root reference into the new trailer, or falls back to "1 0 R" when none
    // is found.
    const std::string rootRef = std::regex_search(aPdf, match, root) ? match[1].str() : "1 0 R";
    std::string pdf = aPdf;
    // The object starts where the old file ended, and that offset is what the cross-reference
    // entry records.
    const size_t object = pdf.size();
    pdf += "99 0 obj\n<< /Title (Revised) /Producer (hand) >>\nendobj\n";
    const size_t xref = pdf.size();
    char entry[32];
    // Each entry is 20 bytes: a ten-digit offset, a five-digit generation, "n", a space and a
    // newline. An object at 12345 gives "0000012345 00000 n \n".
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", object);
    pdf += std::string("xref\n99 1\n") + entry;
    // /Size 100 covers object number 99, and /Info points at the new object.
    pdf += "trailer\n<< /Size 100 /Root " + rootRef + " /Info 99 0 R /Prev " + previous + " >>\n";
    pdf += "startxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// An EPS with the DOS binary header in front of its PostScript and a TIFF preview after it.
std::string BinaryEps(const std::string& aPostScript, const std::string& aTiff) {
    // The header is 30 bytes: a 4-byte magic number, six 32-bit little-endian fields and a 2-byte
    // checksum. The fields are the PostScript offset and length, the metafile offset and length
    // (both 0 here), and the TIFF offset and length.
    constexpr uint32_t kHeader = 30;
    // The TIFF follows the PostScript directly: 1000 bytes of PostScript put it at 1030.
    const uint32_t tiffAt = kHeader + static_cast<uint32_t>(aPostScript.size());
    std::string header = std::string("\xC5\xD0\xD3\xC6", 4) + Le32Text(kHeader) +
                         Le32Text(static_cast<uint32_t>(aPostScript.size())) + Le32Text(0) + Le32Text(0) +
                         Le32Text(tiffAt) + Le32Text(static_cast<uint32_t>(aTiff.size())) + "\xFF\xFF";
    return header + aPostScript + aTiff;
}

// One file to measure: Type names the walker that measures it, and Bytes are the whole file.
struct TxSample {
    std::string Name;
    std::string Type;
    std::string Bytes;
    std::vector<size_t> Cuts; // where cutting it leaves it Truncated
};

// Archives shaped like the formats built on ZIP, and one written to a pipe, where zipfile puts each
// entry's sizes in a data descriptor after its data (a stored archive inside it has descriptors of
// its own).
const char* kZipScript = R"(import sys, zipfile
def deflated(name, files):
    with zipfile.ZipFile(name, 'w', zipfile.ZIP_DEFLATED) as z:
        for n, data in files:
            z.writestr(zipfile.ZipInfo(n) if n == 'mimetype' else n, data)
xml = '<?xml version="1.0"?><doc>' + 'text ' * 2000 + '</doc>'
deflated('report.docx', [('[Content_Types].xml', '<Types/>'), ('_rels/.rels', '<Relationships/>'),
                         ('word/document.xml', xml), ('word/media/image1.bin', bytes(range(256)) * 64)])
deflated('book.epub', [('mimetype', 'application/epub+zip'), ('META-INF/container.xml', '<container/>'),
                       ('OEBPS/chapter.xhtml', xml)])
with zipfile.ZipFile(sys.stdout.buffer, 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('a.xml', xml)
    z.writestr(zipfile.ZipInfo('inner.zip'), open('streamed.zip', 'rb').read())
    z.writestr('empty/', '')
    z.writestr('b.bin', bytes(range(256)) * 300)
)";

class ExtentDocuments : public test::SampleSuite<TxSample> {
protected:
    // Builds every sample once for the suite in a temporary directory. If any tool is missing, the
    // reason is kept in sMissing and no sample is made.
    static void SetUpTestSuite() {
        for (const char* tool : {"gs", "convert", "zip", "python3", "iconv"})
            if (!test::HasTool(tool)) sMissing += std::string(tool) + " is not installed; ";
        if (!sMissing.empty()) return;
        test::TempDir dir;
        // Runs the command, keeps the file with default cuts at its middle and one byte before its
        // end, and returns its bytes for the derived samples.
        auto make = [&dir](const std::string& aName, const std::string& aType, const std::string& aCommand) {
            const std::string bytes = test::MakeFile(dir, aCommand, aName);
            sSamples.push_back({aName, aType, bytes, {bytes.size() / 2, bytes.size() - 1}});
            return bytes;
        };
        const std::string gs = "gs -q -dNOPAUSE -dBATCH ";
        const std::string pages =
            " -c '/Helvetica findfont 20 scalefont setfont 72 700 moveto (One) show showpage "
            "72 700 moveto (Two) show showpage'";
        const std::string pdf = make("doc.pdf", "pdf", gs + "-sDEVICE=pdfwrite -o doc.pdf" + pages);
        make("linearized.pdf", "pdf", gs + "-sDEVICE=pdfwrite -dFastWebView=true -o linearized.pdf" + pages);
        make("doc.ps", "ps", gs + "-sDEVICE=ps2write -o doc.ps" + pages);
        const std::string eps =
            make("doc.eps", "eps",
                 gs + "-sDEVICE=eps2write -o doc.eps -c '/Helvetica findfont 20 scalefont "
                      "setfont 10 10 moveto (EPS) show showpage'");
        const std::string preview =
            test::MakeFile(dir, "convert -size 40x30 xc:navy preview.tif", "preview.tif");

        // A PDF ends after its "%%EOF" line: cutting inside the last marker leaves it open. An update
        // cut short is cut inside its own revision.
        for (TxSample& sample : sSamples)
            if (sample.Type == "pdf") sample.Cuts.back() = sample.Bytes.size() - 3;
        // Built from doc.pdf. Its first cut falls 20 bytes into the appended revision, inside the
        // dictionary of object 99.
        const std::string updated = WithIncrementalUpdate(pdf);
        if (updated.empty()) ADD_FAILURE() << "doc.pdf has no startxref to update";
        sSamples.push_back({"updated.pdf", "pdf", updated, {pdf.size() + 20, updated.size() - 3}});
        // Puts a carriage return before the last byte. When doc.pdf ends in "%%EOF" and a newline,
        // the file now ends in a CR LF, and a cut four bytes from the end falls inside "%%EOF".
        std::string crlf = pdf;
        crlf.insert(crlf.size() - 1, "\r");
        sSamples.push_back({"crlf.pdf", "pdf", crlf, {crlf.size() - 4}});
        // The cut falls 10 bytes into the TIFF preview, past the 30-byte header and the
        // PostScript.
        sSamples.push_back({"binary.eps", "eps", BinaryEps(eps, preview), {30 + eps.size() + 10}});

        // The echo goes to "zip -z", which reads the archive comment from standard input, so the
        // end record carries a comment.
        make("dir.zip", "zip",
             "mkdir d && cp doc.pdf doc.ps d/ && zip -q -r dir.zip d && "
             "echo 'a comment' | zip -q -z dir.zip");
        // Stored without compression, the inner dir.zip keeps its own ZIP signatures inside this
        // archive.
        make("stored.zip", "zip", "zip -q -0 stored.zip dir.zip doc.eps");
        // The -fz option makes zip write ZIP64 records, which the ZIP64 damages below patch.
        make("zip64.zip", "zip", "zip -q -fz zip64.zip doc.pdf");
        // Written to standard output, so zip cannot seek back and records the sizes after each
        // entry's data.
        make("streamed.zip", "zip", "zip -q - doc.pdf doc.eps | cat > streamed.zip");
        test::WriteFileBytes(dir.File("make.py"), kZipScript);
        // make.py reads streamed.zip, so this line must come after the one that makes it.
        make("python-stream.zip", "zip", "python3 make.py | cat > python-stream.zip");
        // make.py wrote these two beside the streamed one.
        make("report.docx", "docx", "true");
        make("book.epub", "epub", "true");
    }
};

// Text has no structure of its own to end it: the first NUL does, or the limit.
bool IsText(const std::string& aType) {
    return aType == "ps" || aType == "eps";
}

// ps and eps files written as plain text have no structure that ends them, so only binary.eps,
// whose header gives its lengths, is kept among them.
TEST_F(ExtentDocuments, FilesEndAtTheirLastByteWhateverFollows) {
    for (const TxSample& sample : sSamples) {
        if (IsText(sample.Type) && sample.Name != "binary.eps") continue;
        SCOPED_TRACE(sample.Name);
        ASSERT_FALSE(sample.Bytes.empty());
        test::ExpectEndsAtItsSize(sample.Type, sample.Bytes);
    }
}

TEST_F(ExtentDocuments, CutFilesAreTruncated) {
    for (const TxSample& sample : sSamples) {
        SCOPED_TRACE(sample.Name);
        for (size_t cut : sample.Cuts)
            test::ExpectTruncatedWhenCut(sample.Type, sample.Bytes, cut);
    }
}

// Appends a file of the same kind (updated.pdf after a PDF, stored.zip after an archive). The
// walker must stop at the first file's end and not at the later "%%EOF" or end record.
TEST_F(ExtentDocuments, ArchiveOrPdfFollowedByAnotherOfItsKindEndsAtItsOwnEnd) {
    for (const char* name : {"doc.pdf", "linearized.pdf", "dir.zip", "report.docx", "python-stream.zip"}) {
        SCOPED_TRACE(name);
        const TxSample* sample = nullptr;
        for (const TxSample& s : sSamples)
            if (s.Name == name) sample = &s;
        ASSERT_NE(sample, nullptr);
        const std::string other = sample->Type == "pdf" ? File("updated.pdf") : File("stored.zip");
        const TxFileExtent extent = MeasureBytes(sample->Type, sample->Bytes + other);
        EXPECT_EQ(extent.End, TxExtentEnd::Complete) << Describe(extent);
        EXPECT_EQ(extent.Length, sample->Bytes.size()) << Describe(extent);
    }
}

// Each patch changes one field the walker relies on. With 5000 pattern bytes after the file, the
// walker must call it Broken or NotThisFormat and never measure past the file.
TEST_F(ExtentDocuments, DamagedStructureIsNeverComplete) {
    struct TxDamage {
        const char* What;
        const char* Sample;
        const char* Type;
        std::function<void(std::string&)> Patch;
    };
    // rfind finds the last end-of-central-directory record, which begins with "PK\5\6". At +10 it
    // holds the total entry count, and at +16 the offset of the central directory.
    auto endRecord = [](const std::string& aBytes) { return aBytes.rfind("PK\5\6"); };
    const TxDamage damages[] = {
        {"header", "doc.pdf", "pdf", [](std::string& b) { b[3] = 'X'; }},
        {"PostScript offset", "binary.eps", "eps", [](std::string& b) { PutLe32(b, 4, Le32(b, 4) + 1); }},
        {"first bytes", "dir.zip", "zip", [](std::string& b) { b[2] = 'x'; }},
        {"compressed size of the first entry", "dir.zip", "zip",
         [](std::string& b) { b[18] = static_cast<char>(b[18] + 1); }},
        {"name length of a directory entry", "report.docx", "docx",
         [](std::string& b) { b[b.find("PK\1\2") + 28] += 1; }},
        {"directory offset in the end record", "dir.zip", "zip",
         [&](std::string& b) { PutLe32(b, endRecord(b) + 16, Le32(b, endRecord(b) + 16) + 1); }},
        {"entry count in the end record", "book.epub", "epub",
         [&](std::string& b) { b[endRecord(b) + 10] += 1; }},
        {"ZIP64 directory offset", "zip64.zip", "zip",
         [](std::string& b) { b[b.rfind("PK\6\6") + 48] += 1; }},
        {"ZIP64 locator", "zip64.zip", "zip", [](std::string& b) { b[b.rfind("PK\6\7") + 8] += 1; }},
    };
    for (const TxDamage& damage : damages) {
        SCOPED_TRACE(std::string(damage.Sample) + ": " + damage.What);
        std::string bytes = File(damage.Sample);
        ASSERT_FALSE(bytes.empty());
        damage.Patch(bytes);
        const TxFileExtent extent = MeasureBytes(damage.Type, bytes + test::PatternBytes(5000, 5));
        EXPECT_TRUE(extent.End == TxExtentEnd::Broken || extent.End == TxExtentEnd::NotThisFormat)
            << Describe(extent);
        EXPECT_LE(extent.Length, bytes.size());
    }
}

TEST_F(ExtentDocuments, TextEndsAtItsFirstNul) {
    std::string utf16;
    ASSERT_EQ(test::RunCommand("printf '<?xml version=\"1.0\" encoding=\"UTF-16\"?>\\n<a>b</a>\\n' | "
                               "iconv -f UTF-8 -t UTF-16",
                               &utf16),
              0);
    // FF FE is the little-endian byte order mark; a big-endian result would test a different
    // layout.
    ASSERT_EQ(utf16.substr(0, 2), "\xFF\xFE") << "iconv wrote no little-endian byte order mark";
    const std::pair<const char*, std::string> texts[] = {
        {"html", "<!DOCTYPE html>\n<html><body><p>Hello</p></body></html>\n"},
        {"svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"><rect width=\"4\" height=\"4\"/></svg>\n"},
        {"rtf", "{\\rtf1\\ansi Hello}\n"},
        {"csv", "a,b\n1,2\n"},
        {"ps", File("doc.ps")},
        {"eps", File("doc.eps")},
        {"xml", utf16}, // NUL bytes inside, no NUL code unit
    };
    // Each text followed by 4000 zeros must end exactly at its last byte. In UTF-16 the ASCII
    // characters carry zero bytes, so the walker must step by code unit there.
    for (const auto& [type, text] : texts) {
        SCOPED_TRACE(type);
        ASSERT_FALSE(text.empty());
        const TxFileExtent zeros = MeasureBytes(type, text + std::string(4000, '\0'));
        EXPECT_EQ(zeros.End, TxExtentEnd::Complete) << Describe(zeros);
        EXPECT_EQ(zeros.Length, text.size()) << Describe(zeros);
        // Cut at its full size, nothing after the text marks its end, so it is Truncated.
        test::ExpectTruncatedWhenCut(type, text, text.size());
        // A NUL as the first byte means no text was found.
        EXPECT_EQ(MeasureBytes(type, std::string(1, '\0') + text).End, TxExtentEnd::NotThisFormat);
    }
}

} // namespace
} // namespace qrt
