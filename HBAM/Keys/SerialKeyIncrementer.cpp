/*
 * Advances a stored serial counter inside its length-counted proxy and copies it to the caller's
 * key after the checks have passed.
 */
#include "HBAM/Keys/SerialKeyIncrementer.h"

namespace Quarn {

SerialKeyIncrementer::SerialKeyIncrementer(HBAbstractKey& key, unsigned capacity)
    : mKey(&key), mCapacity(capacity), mProxy(mCounter.mKeyString, false, 256) {
    mCounter.mKeyString[0] = 0;
}

bool SerialKeyIncrementer::operator()(bool exists) {
    if (!exists) mCounter.mKeyString[0] = 0;
    const unsigned length = mCounter.Length();
    // With three bytes read, the first must be 2; an empty counter passes.
    if (length == 1 || length > 10 || (length >= 2 && mCounter.mKeyString[1] != length - 1)) return false;
    if (!mCounter.IncrementSerialKey(1) || mCounter.Length() > mCapacity) return false;
    *mKey = mCounter;
    mProxy.SetSize(mCounter.Length());
    return true;
}

}  // namespace Quarn
