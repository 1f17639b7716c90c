#pragma once
// A read-modify-write step on one stored entry, run by a position under the file's lock:
// the entry's value is read into Blob(), operator() is called with whether the entry
// exists, and when it answers true the value in Blob() is written back.
//
// The base is the identity: its proxy (empty when built) grows to hold the value read,
// and it asks for the write exactly when the entry exists, so an existing entry is
// rewritten with its own bytes and a missing one is not made.

#include <string>

#include "Support/Runtime/BlobProxy.h"

namespace Quarn {

class HBTransformer {
public:
    HBTransformer() : mProxy(mBytes) {}
    HBTransformer(const HBTransformer&) = delete;
    HBTransformer& operator=(const HBTransformer&) = delete;
    virtual ~HBTransformer() = default;
    virtual bool operator()(bool exists) { return exists; }
    virtual BlobProxy& Blob() { return mProxy; }
    // Whether the existing value is read into Blob() first; a step that writes bytes of
    // its own whatever stood there answers false and is spared the copy.
    virtual bool ReadsValue() const { return true; }

private:
    std::string mBytes;
    StringProxy<char> mProxy;
};

}  // namespace Quarn
