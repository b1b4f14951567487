// The structure walkers by family, for FileExtent.cpp: each family file adds its walkers to the
// table under the default extensions of the types it knows.
#pragma once

#include "recognition/ExtentReader.h"

#include <map>
#include <string>
#include <string_view>

namespace qrt {

using TxExtentWalker = TxFileExtent (*)(TxExtentReader& aReader);
using TxExtentWalkers = std::map<std::string, TxExtentWalker, std::less<>>;

void AddJpegWalkers(TxExtentWalkers& aTable);     // ExtentJpeg.cpp: JPEG
void AddPictureWalkers(TxExtentWalkers& aTable);  // ExtentPictures.cpp: PNG, GIF, BMP, TIFF and raws
void AddPdfWalkers(TxExtentWalkers& aTable);      // ExtentPdf.cpp: PDF, plain text
void AddZipWalkers(TxExtentWalkers& aTable);      // ExtentZip.cpp: ZIP and what is built on it
void AddRiffWalkers(TxExtentWalkers& aTable);     // ExtentRiff.cpp: WAV, AVI, WEBP
void AddIsoMediaWalkers(TxExtentWalkers& aTable); // ExtentIsoMedia.cpp: MP4, MOV, 3GP, M4A, HEIC, ...
void AddAudioWalkers(TxExtentWalkers& aTable);    // ExtentAudio.cpp: MP3, OGG, FLAC
void AddMatroskaWalkers(TxExtentWalkers& aTable); // ExtentMatroska.cpp: Matroska, WebM

} // namespace qrt
