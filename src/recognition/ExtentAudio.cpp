// Structure walker: where a file of MP3, OGG and FLAC ends.

#include "recognition/ExtentWalkers.h"

namespace qrt {

void AddAudioWalkers(TxExtentWalkers& /*aTable*/) {}

} // namespace qrt
