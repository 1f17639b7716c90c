#pragma once
// The lowest record id of an index entry read from the entry's first block alone, where
// a caller wants the first record of an entry without walking its list.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "HBAM/Keys/HBKey.h"

namespace Quarn {

class DBBitmap;
class DBEntryProbe;
class HBAbstractKey;
class HBBulkPosition;
class HBFile;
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

// The id an entry's lone child stands for (its sub-key, keyLength bytes at key, without a
// count byte, and no bytes of its own), as AppendEntryIds and FirstIdOfEntry read it; false
// where the entry's whole reading is needed (a sub-key that names no record, id 0).
bool LoneEntryId(const unsigned char* key, unsigned keyLength, uint64_t& first);

// Appends the record ids of the entry node a bound reader stands in, before its first
// child, to ids in id order, each block read as DBBitmap::LoadFrom reads it, block the
// scratch it is read into. Stops after the block that takes ids past most: ids may then
// hold more than most.
void AppendEntryIds(HBBulkPosition& reader, DBBitmap& block, std::vector<uint64_t>& ids,
                    size_t most = SIZE_MAX);

// The record ids of the entry node a bound reader stands in, as AppendEntryIds reads them:
// 0 with all of them, 1 with the first most when the entry holds more.
int IdsOfEntry(HBBulkPosition& reader, size_t most, std::vector<uint64_t>& ids);

// The ids of the entry at key below index by one search and a bulk read of its blocks, as
// IdsOfEntry reads them: -1 when there is no such entry, 2 (ids empty) when it cannot be
// read so (not a local file, the file's lock held already) and the caller reads the
// entry's list instead. With a probe, its reader starts where index stands and makes the
// search and the read under one hold of the file's lock, index left as it is.
int ReadEntryIdsAt(const HBPosition& index, const HBAbstractKey& key, size_t most, std::vector<uint64_t>& ids,
                   DBEntryProbe* probe = nullptr);

// The same for the entry at key of the field's index of the kind, found by the entry's
// whole path in one search from the storage's top instead of from an opened index: -1 as
// well when the index is missing; 0 too when the path would be too long for one key.
int ReadFirstIndexEntryId(HBFile* storage, const HBSerialKey<5>& table, const HBSerialKey<5>& field, int kind,
                          const HBAbstractKey& key, uint64_t& first);

// Every record id of the entry at key of the field's index of the kind, as IdsOfEntry reads
// them, by the entry's whole path in one search from the storage's top and a bulk read of
// its blocks under the same hold: 0 with the ids; -1 when there is no such entry (or no
// index); 2 (ids empty) when it cannot be read so (not a local file, the file's lock held
// already, a path too long for one key) and the caller reads the entry's list instead.
int ReadIndexEntryIds(HBFile* storage, const HBSerialKey<5>& table, const HBSerialKey<5>& field, int kind,
                      const HBAbstractKey& key, std::vector<uint64_t>& ids);

// The same for the entry at path, its whole path from the storage's top: -1 when there is
// no entry there.
int ReadFirstEntryIdFromTop(HBFile* storage, const HBAbstractKey& path, uint64_t& first);

// For a lookup of one value that takes the nearest entry when the value has none: the
// lowest record id of the entry at key (one sub-key) of the field's index of the kind, or,
// where there is no entry at key, of the entry next before it (lower) or after it, as a
// position on the kind's node finds it with Get and GetPrev or GetNext. The kind's node,
// the place of key and the entry are searched for, and the entry's first block read, under
// one hold of the file's lock. 1 with first set, exact telling whether it is key's own
// entry; 0 where this read does not answer (not a local file, the lock held already, a
// missing index, a value in place of an entry, a first block without ids, no entry beside
// key or one outside the real values) and the caller reads the index as without it.
int ReadFirstOrNearestIndexEntryId(HBFile* storage, const HBSerialKey<5>& table, const HBSerialKey<5>& field,
                                   int kind, const HBAbstractKey& key, bool lower, uint64_t& first, bool& exact);

}  // namespace Quarn
