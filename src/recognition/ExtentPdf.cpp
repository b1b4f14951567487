// Structure walker: where a file of PDF and plain text ends.

#include "recognition/ExtentWalkers.h"

namespace qrt {

void AddPdfWalkers(TxExtentWalkers& /*aTable*/) {}

} // namespace qrt
