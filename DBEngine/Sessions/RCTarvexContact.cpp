#include "DBEngine/Sessions/RCTarvexContact.h"

#include "Support/Text/unistring.h"

namespace Quarn {

RCTransaction* RCTarvexContact::CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                                 uint32_t length) {
    return new RCTarvexContact(connection, capacity, buffer, length);
}

void RCTarvexContact::Perform() {
    // Neither part of the request is used; the answer is the same whatever came.
    unistring text;
    uint32_t value = 0;
    if (Pop(value) == 0) Pop(text);
    ResetReplyPush();
    Push(uint32_t(0));
    Push(kContactField);
    Push(kNotPublishing);
}

}  // namespace Quarn
