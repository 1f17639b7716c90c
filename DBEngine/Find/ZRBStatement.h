#pragma once
// What an SQL statement gives the query kernel besides its iterators: the values of its
// parameters, its named cursors, the tables it reads, its predicates, its column
// definitions and the statement itself. Statements are compiled outside this system; here
// these are built and released only, each in the order its destructor states.

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "DBEngine/Calc/DBCalc.h"
#include "DBEngine/Find/ZRBQueryEnv.h"
#include "DBEngine/Sets/DBSortSpec.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/Keys/HBKey.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class DBFileUser;

namespace ZRB {

// The values of a statement's parameters, by position.
class Parameters {
public:
    std::vector<DBData> mValues;
};

// One predicate of a statement: its expression, deleted with it when owned.
struct PredInfo {
    PredInfo() = default;
    PredInfo(const PredInfo&) = delete;
    PredInfo& operator=(const PredInfo&) = delete;
    ~PredInfo();

    DBCalc* mExpr = nullptr;
    bool mOwnsExpr = false;
    std::vector<uint32_t> mFirst;
    std::vector<uint32_t> mSecond;
};

// A list of expressions that owns them.
class PredicateList {
public:
    PredicateList() = default;
    PredicateList(const PredicateList&) = delete;
    PredicateList& operator=(const PredicateList&) = delete;
    virtual ~PredicateList();

    DBCalcList mExprs;
};

struct FieldDef {
    unistring mName;
};

// A statement's column definitions: owned in their list, found by name in the map.
class FieldDefCatalog {
public:
    FieldDefCatalog() = default;
    FieldDefCatalog(const FieldDefCatalog&) = delete;
    FieldDefCatalog& operator=(const FieldDefCatalog&) = delete;
    ~FieldDefCatalog();

    std::vector<FieldDef*> mDefs;                   // owned
    std::map<unistring, FieldDef*> mByName;  // not owned
};

// A table a statement reads; a temporary table made for the statement (its key differs
// from the key of the table it was made from) goes with the environment.
struct TableEntry {
    uint32_t mWord = 0;
    HBSerialKey<5> mTableKey{std::in_place, 0};
    HBSerialKey<5> mBaseTableKey{std::in_place, 0};
    unistring mName;
    std::vector<unistring> mColumns;
    std::vector<uint32_t> mList;
    PredInfo mPredicate;
    std::unique_ptr<unsigned char[]> mBuffer;
};

// One named SQL cursor; it may own the statement it runs.
class SQLCursorEntry {
public:
    SQLCursorEntry() = default;
    SQLCursorEntry(const SQLCursorEntry&) = delete;
    SQLCursorEntry& operator=(const SQLCursorEntry&) = delete;
    // The owned object first, then the statement when owned.
    ~SQLCursorEntry();

    unistring mName;
    int32_t mId = 0;
    Query* mQuery = nullptr;
    std::unique_ptr<OwnedObject> mObject;
    bool mOwnsQuery = false;
};

// The named SQL cursors of a connection.
class SQLCursors {
public:
    SQLCursorEntry* Find(int32_t id) const;
    std::vector<std::unique_ptr<SQLCursorEntry>> mEntries;
};

// An SQL statement, with its own environment for the iterators it runs.
class Query {
public:
    struct SelectList {
        unistring mName;
        std::vector<std::pair<unistring, unistring>> mEntries;
    };
    struct Record {
        std::unique_ptr<OwnedObject> mObject;
    };

    Query(const DBFileUser& fileUser, const HBAbstractKey& resultTable, Parameters* parameters,
          SQLCursors* cursors);
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;
    // Releases the members in the order they are declared below.
    ~Query();

    const DBFileUser* mFileUser;  // not owned
    HBSerialKey<5> mResultTable{std::in_place, 0};
    std::vector<std::unique_ptr<OwnedObject>> mOwnedObjects;
    std::unique_ptr<SelectList> mSelectList;
    std::unique_ptr<OwnedObject> mFirstObject;
    std::unique_ptr<FieldDefCatalog> mFieldDefs;
    std::unique_ptr<OwnedObject> mSecondObject;
    // Handed to the environment's cursor of the same id when that one runs the same
    // statement, so that the statement outlives this query.
    std::unique_ptr<SQLCursorEntry> mCursorEntry;
    std::unique_ptr<OwnedObject> mThirdObject;
    std::vector<PredInfo*> mPredicates;  // owned
    std::vector<std::unique_ptr<OwnedObject>> mSecondObjects;
    std::vector<std::unique_ptr<OwnedObject>> mThirdObjects;
    QueryEnv mEnv;  // cleared in turn, destroyed last
    std::vector<Record> mRecords;
    // Temporary tables, destroyed with the query (KUnknown: none).
    HBSerialKey<5> mTempTables[3];
    std::vector<DBSortSpec::Entry> mSortEntries;
    std::vector<DBSortSpec::Entry> mGroupEntries;
    PredicateList mPredicateLists[4];
    DBError mError;
    std::vector<unistring> mNames;
};

}  // namespace ZRB
}  // namespace Quarn
