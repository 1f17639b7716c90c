#pragma once
// The package of an attention message: who sends it, the text shown to the user and a
// number whose meaning belongs to the message's kind.

#include <cstdint>

#include "Support/Text/unistring.h"

namespace Quarn {

struct DBNotifyPkg {
    unistring mSenderName;
    unistring mMessage;
    uint32_t mValue = 0;
};

}  // namespace Quarn
