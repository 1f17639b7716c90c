#pragma once
// The read-modify-write step that issues serial keys from a counter stored in a file: the
// counter (the last issued key without its count byte) is read into the incrementer's
// proxy, advanced by one and written back, and the caller's key receives the new key.

#include "HBAM/Keys/HBKey.h"
#include "HBAM/Keys/HBTransformer.h"
#include "Support/Runtime/BlobProxy.h"

namespace Quarn {

class SerialKeyIncrementer : public HBTransformer {
public:
    // The new key goes to key, whose storage holds capacity bytes after the count byte.
    explicit SerialKeyIncrementer(HBAbstractKey& key, unsigned capacity = HBAbstractKey::kMaxLength);

    // Advances the counter read through Blob() (absent: nothing issued yet). False when the
    // stored counter is no serial key, has run out, or the new key does not fit the
    // caller's storage: nothing is to be written back, and the caller's key is unchanged.
    bool operator()(bool exists) override;
    BlobProxy& Blob() override { return mProxy; }

private:
    HBAbstractKey* mKey;
    unsigned mCapacity;
    HBKey<255> mCounter;  // read from the file, so held at full size
    PStringProxy mProxy;
};

}  // namespace Quarn
