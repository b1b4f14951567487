// Structure walker: where a file of JPEG ends.

#include "recognition/ExtentWalkers.h"

namespace qrt {

void AddJpegWalkers(TxExtentWalkers& /*aTable*/) {}

} // namespace qrt
