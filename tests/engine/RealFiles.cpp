/*
 * Builds real media and office files by running external encoders through the shell in a temporary
 * folder and returning each result's bytes. Every builder hands one command line to Made, which
 * runs it inside aDir, reads the file the command writes, deletes it and returns its contents.
 * Each builder writes fixed file names into aDir, so two calls must not share a folder at the same
 * time. HaveEncoders tells whether the tools are installed, and should be checked before any
 * builder runs, since a missing tool only shows up as a failed check and an empty string.
 * CameraAndPcFiles calls the builders in turn to assemble one mixed set.
 */
#include "RealFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

namespace qrt::test {

namespace {

// A failed command is reported with EXPECT, not ASSERT, so the test goes on and gets an empty
// string.
std::string Made(const TempDir& aDir, const std::string& aCommand, const std::string& aName) {
    std::string output;
    int rc = RunCommand("cd " + ShellQuote(aDir.Path()) + " && " + aCommand, &output);
    EXPECT_EQ(rc, 0) << aCommand << "\n" << output;
    std::string bytes = rc == 0 ? ReadFileBytes(aDir.File(aName)) : std::string();
    // The output is removed even after a failure, so a partial file cannot be read by a later call
    // that uses the same name.
    RunCommand("rm -f " + ShellQuote(aDir.File(aName)));
    return bytes;
}

} // namespace

// Tools are checked in the listed order, and only the first missing one is reported.
bool HaveEncoders(std::string& aMissing) {
    for (const char* tool : {"convert", "exiftool", "ffmpeg", "gs", "sox", "python3"})
        if (RunCommand(std::string("command -v ") + tool + " >/dev/null") != 0) {
            aMissing = tool;
            return false;
        }
    return true;
}

std::string CameraJpeg(const TempDir& aDir, uint32_t aSeed, uint32_t aKiB, const std::string& aExifDate) {
    // Noise compresses badly, so the size follows the picture's area.
    const uint32_t side = 64 + static_cast<uint32_t>(22.0 * std::sqrt(double(aKiB)));
    const std::string size = std::to_string(side) + "x" + std::to_string(side * 3 / 4);
    // A plasma thumbnail is made first, then a noise photo at quality 92. exiftool adds the camera
    // tags and the date and embeds the thumbnail, after which the thumbnail file is deleted.
    return Made(aDir,
                "convert -size 160x120 -seed " + std::to_string(aSeed) +
                    " plasma: thumb.jpg && convert -size " + size + " -seed " + std::to_string(aSeed) +
                    " xc: +noise Random -quality 92 photo.jpg && exiftool -q -overwrite_original "
                    "-Make=Canon -Model='Canon EOS 80D' -DateTimeOriginal='" +
                    aExifDate + "' '-ThumbnailImage<=thumb.jpg' photo.jpg && rm -f thumb.jpg",
                "photo.jpg");
}

std::string CameraMp4(const TempDir& aDir, uint32_t aSeed, const std::string& aIsoDate) {
    // A one-second 320x240 test pattern at 15 frames per second, with a sine tone of 300 + aSeed
    // Hz, so clips of different seeds differ.
    return Made(
        aDir,
        "ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=duration=1:size=320x240:rate=15 -f lavfi "
        "-i sine=frequency=" +
            std::to_string(300 + aSeed) +
            ":duration=1 -pix_fmt yuv420p -c:v libx264 -c:a aac -metadata creation_time=" + aIsoDate +
            " -y clip.mp4",
        "clip.mp4");
}

std::string PdfDocument(const TempDir& aDir, const std::string& aText) {
    // A one-page PDF with aText drawn at 72,720 in 24-point Helvetica.
    return Made(
        aDir,
        "gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -o doc.pdf -c '/Helvetica findfont 24 scalefont setfont "
        "72 720 moveto (" +
            aText + ") show showpage'",
        "doc.pdf");
}

std::string DocxDocument(const TempDir& aDir, const std::string& aText) {
    // The archive holds only a content-types part, empty relationships and a document whose text
    // is aText repeated 200 times. The text reaches the script as its first argument.
    const std::string script =
        "import zipfile,sys\n"
        "z=zipfile.ZipFile('doc.docx','w',zipfile.ZIP_DEFLATED)\n"
        "z.writestr('[Content_Types].xml','<?xml version=\"1.0\"?><Types "
        "xmlns=\"http://schemas.openxmlformats.org/"
        "package/2006/content-types\"><Override PartName=\"/word/document.xml\" ContentType=\"application/"
        "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>')\n"
        "z.writestr('_rels/.rels','<?xml version=\"1.0\"?><Relationships/>')\n"
        "z.writestr('word/document.xml','<?xml "
        "version=\"1.0\"?><w:document><w:body><w:p><w:r><w:t>'+sys.argv[1]*200+"
        "'</w:t></w:r></w:p></w:body></w:document>')\n"
        "z.close()\n";
    WriteFileBytes(aDir.File("docx.py"), script);
    return Made(aDir, "python3 docx.py " + ShellQuote(aText) + " && rm -f docx.py", "doc.docx");
}

std::string WavSound(const TempDir& aDir, uint32_t aHertz) {
    // One second of a mono 16-bit 22050 Hz sine tone.
    return Made(aDir, "sox -n -r 22050 -c 1 -b 16 sound.wav synth 1 sine " + std::to_string(aHertz),
                "sound.wav");
}

std::vector<RealFile> CameraAndPcFiles(const TempDir& aDir, int aPhotos) {
    std::vector<RealFile> files;
    for (int i = 0; i < aPhotos; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "IMG_%04d.JPG", i + 1);
        char date[32];
        std::snprintf(date, sizeof date, "2021:06:%02d 14:%02d:00", 1 + i % 28, i % 60);
        // Worked case: i = 7 gives IMG_0008.JPG with seed 18, 200 + 37 = 237 KiB and the date
        // "2021:06:08 14:07:00". Sizes cycle through 200 to 385 KiB every six photos.
        files.push_back({name, CameraJpeg(aDir, 11 + i, 200 + 37 * (i % 6), date), "jpg"});
    }
    files.push_back({"MVI_0001.MP4", CameraMp4(aDir, 1, "2021-06-05T14:30:00Z"), "mp4"});
    files.push_back({"MVI_0002.MP4", CameraMp4(aDir, 2, "2021-06-06T09:00:00Z"), "mp4"});
    files.push_back({"REPORT.PDF", PdfDocument(aDir, "Quarterly report"), "pdf"});
    files.push_back({"LETTER.DOCX", DocxDocument(aDir, "Dear Sir, "), "docx"});
    files.push_back({"VOICE.WAV", WavSound(aDir, 440), "wav"});
    return files;
}

} // namespace qrt::test
