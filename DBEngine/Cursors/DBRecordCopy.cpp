#include "DBEngine/Cursors/DBRecordCopy.h"

#include <vector>

#include "DBEngine/Sets/DBIndexTree.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBBulkPosition.h"
#include "HBAM/Positions/HBBulkWriter.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Runtime/FewOnStack.h"

namespace Quarn {

namespace {

// Whether a raw key is one sub-key of at least one byte, as a walk of one level gives.
bool IsOneSubKey(const unsigned char* key) { return key[0] >= 2 && key[1] != 0 && key[1] + 1u == key[0]; }

// Reads the record's entries under one hold of its file, from its place, which stays; or
// takes them from a copy that answers for the record whole.
bool ReadRecord(const HBPosition& record, DBRecordEntries& entries, const HBEntryCache* copy) {
    if (!copy || !entries.Take(*copy, record)) {
        HBBulkPosition reader;
        if (!reader.GrabPlace(record)) return false;
        const bool sound = entries.ReadBelow(reader);
        reader.Release();
        if (!sound) return false;
    }
    for (const DBRecordEntries::Entry& entry : entries.Entries())
        if (!IsOneSubKey(entries.Key(entry))) return false;
    return true;
}

constexpr size_t kFewEntries = 16;

// Writes the entries read into the empty node copy is anchored at, in key order.
bool WriteEntries(HBPosition& copy, const DBRecordEntries& entries) {
    bool sound = true;
    HBBulkWriter writer;
    if (writer.Grab(copy)) {
        const size_t count = entries.Entries().size();
        writer.PutFromPlace(unsigned(count));
        // A record's few fields are listed on the stack.
        FewOnStack<HBBulkWriter::Value, kFewEntries> values(count);
        size_t at = 0;
        for (const DBRecordEntries::Entry& entry : entries.Entries())
            values[at++] = {entries.Key(entry), entries.Value(entry), entry.mSize};
        sound = writer.PutChildren(values.data(), count);
        writer.Release();
    } else {
        HBKey<HBAbstractKey::kMaxLength> key;
        for (const DBRecordEntries::Entry& entry : entries.Entries()) {
            key = entries.Key(entry);
            sound = copy.Put(key, entries.Value(entry), entry.mSize) && sound;
        }
    }
    return sound;
}

}  // namespace

int CopyRecordNode(const HBPosition& record, HBPosition& into, const HBAbstractKey& path, HBPosition* made,
                   bool* anchored, const HBEntryCache* copied) {
    if (anchored) *anchored = false;
    DBRecordEntries entries;
    HBPosition local;
    HBPosition& copy = made ? *made : local;
    // The node made here is empty: the entries go in, in key order, with nothing to merge.
    // An empty record is left to the copy, which decides whether anything is made for it.
    if (!ReadRecord(record, entries, copied) || entries.Entries().empty() || !copy.SetAnchor(into, path) || !copy.IsValid())
        return into.CopyFrom(record, KNull, path, 0, nullptr);
    if (anchored) *anchored = true;
    return WriteEntries(copy, entries) ? 1 : 0;
}

int CopyRecordNodeUnlessThere(const HBPosition& record, HBPosition& into, const HBAbstractKey& path, HBPosition& copy,
                              bool& anchored, const HBEntryCache* copied) {
    anchored = false;
    DBRecordEntries entries;
    if (!ReadRecord(record, entries, copied) || entries.Entries().empty()) return -1;
    // One search makes the node, or finds the copy there already and anchors at it.
    if (!copy.SetAnchor(into, path)) return copy.IsValid() ? 2 : -1;
    if (!copy.IsValid()) return into.CopyFrom(record, KNull, path, 0, nullptr) != 0 ? 1 : 0;
    anchored = true;
    return WriteEntries(copy, entries) ? 1 : 0;
}

}  // namespace Quarn
