#pragma once
// A query engine for tests: IsExisting answers what the test sets (or the refusal it
// sets) and records the index keys asked; a lookup answers the record or error the test
// sets (by default no record matches) and records what it was asked. Installed for its
// lifetime.

#include <functional>
#include <string>
#include <vector>

#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Find/DBQuery.h"

namespace Quarn::QueryTest {

class ScriptedQuery : public DBQuery {
public:
    ScriptedQuery() { mPrevious = Install(this); }
    ~ScriptedQuery() override { Install(mPrevious); }
    ScriptedQuery(const ScriptedQuery&) = delete;
    ScriptedQuery& operator=(const ScriptedQuery&) = delete;

    DBError IsExisting(const DBRecordCursor&, const HBAbstractKey&, const HBAbstractKey& indexKey, const HBPosition&,
                       bool& exists) override {
        mAsked.emplace_back(reinterpret_cast<const char*>(indexKey.Bytes()), indexKey.Length() + 1);
        if (mError) return mError;
        exists = mExists;
        return 0;
    }
    DBError PerformLookup(const DBRecordCursor& cursor, short repetition, const HBSerialKey<5>& source,
                          uint8_t lookupType, HBSerialKey<9>& found) override {
        mLookups.push_back({repetition, source.GetSerialKeyValue(), lookupType,
                            cursor.GetTableAliasKey().GetSerialKeyValue()});
        if (mLookupError == 0) found = HBSerialKey<9>(mLookupRid);
        return mLookupError;
    }
    bool HasRepeatingMatchFields(const DBRecordCursor&, const HBSerialKey<5>&) override { return mRepeating; }
    DBError FullJoin(DBCursor& cursor, DBResultSetPtr& set) override {
        return mFullJoin ? mFullJoin(cursor, set) : DBError(kUnavailable);
    }

    // One lookup asked: the repetition, the source occurrence, the lookup type and the
    // cursor's occurrence while asking.
    struct Lookup {
        int repetition;
        uint64_t source;
        int type;
        uint64_t occurrence;
    };

    bool mExists = false;
    int mError = 0;
    std::vector<std::string> mAsked;  // the index keys' bytes
    int mLookupError = kNoMatch;
    uint64_t mLookupRid = 0;  // the record a successful lookup finds
    bool mRepeating = false;  // the relationship matches on repeating fields
    std::vector<Lookup> mLookups;
    // Answers joins; without it a join is refused as by the refusing query engine.
    std::function<DBError(DBCursor&, DBResultSetPtr&)> mFullJoin;

private:
    DBQuery* mPrevious;
};

}  // namespace Quarn::QueryTest
