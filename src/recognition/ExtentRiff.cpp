// Structure walker: where a file of RIFF: WAV, AVI, WEBP ends.

#include "recognition/ExtentWalkers.h"

namespace qrt {

void AddRiffWalkers(TxExtentWalkers& /*aTable*/) {}

} // namespace qrt
