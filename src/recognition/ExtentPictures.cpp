// Structure walker: where a file of PNG, GIF, BMP, TIFF and the camera raws built on TIFF ends.

#include "recognition/ExtentWalkers.h"

namespace qrt {

void AddPicturesWalkers(TxExtentWalkers& /*aTable*/) {}

} // namespace qrt
