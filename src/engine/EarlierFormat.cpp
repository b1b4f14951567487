// After phase 6: folders of an earlier format of the card, whose cluster size or data area differ
// from the present boot record's, and their files.

#include "engine/dmMain.h"

namespace qrt {

void TdmodMain::RecoverEarlierFormat() {}

} // namespace qrt
