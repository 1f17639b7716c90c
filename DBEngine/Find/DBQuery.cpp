/*
 * Routes each question to one engine object: the installed one, or a static default whose
 * overrides forward to the static Local functions. The base class bodies are the fallback for
 * questions an installed engine does not override. The installed pointer, atomic and null at the
 * start, is what Get and Install share.
 */
#include "DBEngine/Find/DBQuery.h"

#include <atomic>

namespace Quarn {

namespace {

// Joins, looks up and tests values here; refuses what needs a newer host's answer.
class LocalQuery final : public DBQuery {
public:
    DBError PerformLookup(const DBRecordCursor& cursor, short repetition, const HBSerialKey<5>& source,
                          uint8_t lookupType, HBSerialKey<9>& found) override {
        return LocalPerformLookup(cursor, repetition, source, lookupType, found);
    }
    DBError IsExisting(const DBRecordCursor& cursor, const HBAbstractKey& fieldKey, const HBAbstractKey& indexKey,
                       const HBPosition& excludedRows, bool& exists) override {
        return LocalIsExisting(cursor, fieldKey, indexKey, excludedRows, exists);
    }
    bool HasRepeatingMatchFields(const DBRecordCursor& cursor, const HBSerialKey<5>& occurrence) override {
        return LocalHasRepeatingMatchFields(cursor, occurrence);
    }
    DBError FullJoin(DBCursor& cursor, DBResultSetPtr& set) override { return LocalFullJoin(cursor, set); }
    DBError PerformJoin(DBRelatedSet& set) override { return LocalPerformJoin(set); }
    bool RelatedAtOnce(const DBRecordCursor& cursor, const HBSerialKey<5>& occurrence, DBRelatedSetPtr& set,
                       DBError& error) override {
        return LocalRelatedAtOnce(cursor, occurrence, set, error);
    }
};

LocalQuery sDefault;
// Not owned: replacing an engine does not delete it, so it must outlive its use.
std::atomic<DBQuery*> sInstalled{nullptr};

}  // namespace

// Leaves exists untouched, so the error must be tested before exists is read.
DBError DBQuery::IsExisting(const DBRecordCursor&, const HBAbstractKey&, const HBAbstractKey&, const HBPosition&,
                            bool&) {
    return kUnavailable;
}

DBError DBQuery::PerformLookup(const DBRecordCursor&, short, const HBSerialKey<5>&, uint8_t, HBSerialKey<9>&) {
    return kUnavailable;
}

bool DBQuery::HasRepeatingMatchFields(const DBRecordCursor&, const HBSerialKey<5>&) { return false; }

DBError DBQuery::FullJoin(DBCursor&, DBResultSetPtr&) { return kUnavailable; }

DBError DBQuery::PerformJoin(DBRelatedSet&) { return kUnavailable; }

bool DBQuery::RelatedAtOnce(const DBRecordCursor&, const HBSerialKey<5>&, DBRelatedSetPtr&, DBError&) {
    return false;
}

// Loads the pointer once, so the null test and the returned reference concern the same engine even
// if Install runs in between.
DBQuery& DBQuery::Get() {
    DBQuery* query = sInstalled.load();
    return query ? *query : sDefault;
}

// Passing the returned pointer back later restores the former engine.
DBQuery* DBQuery::Install(DBQuery* query) { return sInstalled.exchange(query); }

}  // namespace Quarn
