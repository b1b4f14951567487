// Structure walker: where a file of ISO base media: MP4, MOV, 3GP, M4A, HEIC, AVIF, CR3 ends.

#include "recognition/ExtentWalkers.h"

namespace qrt {

void AddIsoMediaWalkers(TxExtentWalkers& /*aTable*/) {}

} // namespace qrt
