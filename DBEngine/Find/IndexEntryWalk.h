#pragma once
// Steps along the entries below an index position a batch of keys at a time, each batch
// read under one hold of the file's lock by the storage layer's bulk reader (one step at
// a time where it cannot bind: a hosted file). The position stands after the last key
// read; keys come in the order single steps would give them.

#include <cstddef>
#include <vector>

#include "HBAM/Keys/HBKey.h"

namespace Quarn {

class HBPosition;

class IndexEntryWalk {
public:
    using EntryKey = HBKey<HBAbstractKey::kMaxLength>;

    // Walks on from the position's current entry.
    explicit IndexEntryWalk(HBPosition& index) : mIndex(index) {}
    IndexEntryWalk(const IndexEntryWalk&) = delete;
    IndexEntryWalk& operator=(const IndexEntryWalk&) = delete;

    // The next entry's key; false at the end.
    bool Next(EntryKey& key);

private:
    bool Fill();

    HBPosition& mIndex;
    std::vector<EntryKey> mKeys;
    size_t mAt = 0, mCount = 0;
    size_t mBatch = 8;  // grows: a short walk reads little ahead
    bool mEnd = false;
};

}  // namespace Quarn
