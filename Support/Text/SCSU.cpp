/*
 * Defines the window offset tables of the Unicode compression scheme and puts an object's dynamic
 * windows, active window and error flag back to their starting values.
 */
#include "Support/Text/SCSU.h"

namespace Quarn {

const uint32_t SCSU::sStaticOffset[8] = {0x0000, 0x0080, 0x0100, 0x0300, 0x2000, 0x2080, 0x2100, 0x3000};
const uint32_t SCSU::sFixedOffset[7] = {0x00C0, 0x0250, 0x0370, 0x0530, 0x3040, 0x30A0, 0xFF60};

void SCSU::Reset() {
    static constexpr uint32_t kInitial[8] = {0x0080, 0x00C0, 0x0400, 0x0600, 0x0900, 0x3040, 0x30A0, 0xFF00};
    for (int i = 0; i < 8; ++i) mDynamicWindows[i] = kInitial[i];
    mActiveWindow = 0;
    mError = false;
}

}  // namespace Quarn
