#pragma once
// A stored ordered list of 16-bit item numbers (a layout's tab order, the objects an
// object refers to, a layout's parts): one value holding the numbers one after another,
// each two bytes, most significant first, with nothing around them.

#include <cstdint>
#include <vector>

#include "Support/Runtime/BlobProxy.h"

namespace Quarn {

class HBAbstractKey;
class HBPosition;

// Lets the storage engine read a value straight into a vector of 16-bit numbers: n bytes
// make (n + 1) / 2 numbers, new ones 0.
class VectorProxy : public BlobProxy {
public:
    explicit VectorProxy(std::vector<short>& numbers);
    bool SetSize(uint32_t size) override;

private:
    std::vector<short>& mNumbers;
};

class IndexList {
public:
    IndexList() = default;
    IndexList(const IndexList& other) = default;
    IndexList& operator=(const IndexList& other) = default;
    virtual ~IndexList() = default;

    // Reads the list under key; false, and empty, when no value is stored there. A value
    // of an odd length ends in a number whose low byte is 0.
    bool Load(HBPosition& pos, const HBAbstractKey& key);
    // Writes the list under key, replacing what was there.
    void Save(HBPosition& pos, const HBAbstractKey& key) const;
    // Moves the number at from to the index to; the numbers between shift one place
    // towards from. Nothing for equal or out-of-range indexes.
    void Reorder(short from, short to);

    std::vector<short> mIndexes;
};

}  // namespace Quarn
