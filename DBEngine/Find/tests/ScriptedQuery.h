#pragma once
// A query engine for tests: IsExisting answers what the test sets (or the refusal it
// sets) and records the index keys asked; no lookup finds a record. Installed for its
// lifetime.

#include <string>
#include <vector>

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
    DBError PerformLookup(const DBRecordCursor&, short, const HBSerialKey<5>&, uint8_t, HBSerialKey<9>&) override {
        return kNoMatch;
    }

    bool mExists = false;
    int mError = 0;
    std::vector<std::string> mAsked;  // the index keys' bytes

private:
    DBQuery* mPrevious;
};

}  // namespace Quarn::QueryTest
