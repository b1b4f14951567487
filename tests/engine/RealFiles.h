// Files as cameras, phones and PCs make them, written at test time by the real encoders
// (ImageMagick and exiftool, ffmpeg, Ghostscript, sox, Python's zipfile), for the runs over
// formatted and damaged cards.
#pragma once

#include "TestUtil.h"

#include <string>
#include <vector>

namespace qrt::test {

struct RealFile {
    std::string Name; // a camera's or PC's name for it ("IMG_0001.JPG")
    std::string Bytes;
    std::string Ext; // the default extension of its type ("jpg")
};

// The encoders the files need are all installed; otherwise aMissing names the first one that is not.
bool HaveEncoders(std::string& aMissing);

// A photo of about aKiB KiB (noise of aSeed) with EXIF DateTimeOriginal aExifDate ("2021:06:05
// 14:30:00") and an embedded thumbnail.
std::string CameraJpeg(const TempDir& aDir, uint32_t aSeed, uint32_t aKiB, const std::string& aExifDate);
// A short clip with the creation time aIsoDate ("2021-06-05T14:30:00Z").
std::string CameraMp4(const TempDir& aDir, uint32_t aSeed, const std::string& aIsoDate);
std::string PdfDocument(const TempDir& aDir, const std::string& aText);
std::string DocxDocument(const TempDir& aDir, const std::string& aText);
std::string WavSound(const TempDir& aDir, uint32_t aHertz);

// A mixed set: aPhotos camera photos of 200-400 KiB, two clips, a PDF, a DOCX and a WAV.
std::vector<RealFile> CameraAndPcFiles(const TempDir& aDir, int aPhotos);

} // namespace qrt::test
