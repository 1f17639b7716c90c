#pragma once
// A read-modify-write step on one stored entry, run by a position under the file's lock:
// the entry's value is read into Blob(), operator() is called with whether the entry
// exists, and when it answers true the value in Blob() is written back.

namespace Quarn {

class BlobProxy;

class HBTransformer {
public:
    virtual ~HBTransformer() = default;
    virtual bool operator()(bool exists) = 0;
    virtual BlobProxy& Blob() = 0;
};

}  // namespace Quarn
