#pragma once
// The lowest record id of an index entry read from the entry's first block alone, where
// a caller wants the first record of an entry without walking its list.

#include <cstdint>

namespace Quarn {

class HBAbstractKey;
class HBBulkPosition;
class HBPosition;

// The first record id of the entry node a bound reader stands in, before its first child:
// the lowest id of its first block with entries, that block read as DBBitmap::LoadFrom
// reads it. False when that block holds no id.
bool FirstIdOfEntry(HBBulkPosition& reader, uint64_t& first);

// The lowest record id of the entry at key below index, by one search and a bulk read of
// its first block: -1 when there is no such entry, 1 with first set, 0 when it cannot be
// read so (not a local file, the file's lock held already, a first block without ids) and
// the caller reads the entry's list instead.
int ReadFirstEntryId(const HBPosition& index, const HBAbstractKey& key, uint64_t& first);

}  // namespace Quarn
