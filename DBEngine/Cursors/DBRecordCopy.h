#pragma once
// The copy of a record's node from the database file into the temporary file, where an
// opened record is edited: the same entries a position's CopyFrom leaves there.

namespace Quarn {

class HBAbstractKey;
class HBEntryCache;
class HBPosition;

// Copies the node at record's anchor, with everything below it, to path below into, as
// into.CopyFrom(record, KNull, path, 0, nullptr) does; nonzero on success, as it answers.
// A record of short values lands on a node made for it in two walks, one reading the
// record under one hold of its file and one writing it under one hold of the other,
// rather than a search for every entry; any other (a node, a long value, a copy there
// already to merge with) goes the way of CopyFrom. The record's position keeps its place.
// With copy, the node is made through that position, and anchored is set when it is left
// anchored at the copy (the way of CopyFrom leaves it as it was, or without a place).
// A copy of the record's entries that answers for record whole (the one its step took) is
// read from instead of the record.
int CopyRecordNode(const HBPosition& record, HBPosition& into, const HBAbstractKey& path, HBPosition* copy = nullptr,
                   bool* anchored = nullptr, const HBEntryCache* entries = nullptr);

}  // namespace Quarn
