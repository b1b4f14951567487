// Structure walker: where a file of ZIP and the formats built on it ends.

#include "recognition/ExtentWalkers.h"

namespace qrt {

void AddZipWalkers(TxExtentWalkers& /*aTable*/) {}

} // namespace qrt
