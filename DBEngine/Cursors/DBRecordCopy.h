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

// CopyRecordNode through copy for a record that may have its copy at path already, in one
// search of into: a node made there is filled as CopyRecordNode fills it (1 copied, 0 not
// stored, anchored as it says); a node there already is taken as the copy as it stands
// (2, copy anchored at it, nothing written). -1, nothing written: the record is not one
// of short values, or the node could not be made; the caller looks for a copy, and copies
// the record the way of CopyRecordNode.
int CopyRecordNodeUnlessThere(const HBPosition& record, HBPosition& into, const HBAbstractKey& path, HBPosition& copy,
                              bool& anchored, const HBEntryCache* entries = nullptr);

}  // namespace Quarn
