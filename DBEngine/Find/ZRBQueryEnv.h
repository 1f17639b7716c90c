#pragma once
// The query kernel's execution context: a chain of query iterators run as a nested loop,
// every combination of rows that all of them accept reaching the last one, which collects
// record ids; after a run, the nearest-value search of a lookup through the chain's index
// join. Relationship and lookup queries build it on the stack with an outer iterator
// (position 0), an inner one (1) and a result iterator (2). The members an SQL statement
// needs (parameters, SQL cursors, queries, table entries) are only released here.

#include <cstdint>
#include <memory>
#include <vector>

#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"

namespace Quarn {

class DBAbstractRidList;
class DBFileUser;
class Task;

namespace ZRB {

class Cursor;
class Parameters;
class Query;
class QueryIter;
class SQLCursors;
struct TableEntry;

// What an environment owns without knowing its kind.
class OwnedObject {
public:
    virtual ~OwnedObject() = default;
};

class QueryEnv {
public:
    // The error that tells a query that the schema it was built on changed.
    static constexpr int kSchemaChanged = 8309;

    // Relationship and lookup queries pass no parameters, no cursors and keep set up.
    QueryEnv(const DBFileUser& fileUser, Parameters* parameters, SQLCursors* cursors, bool keepIteratorsSetUp);
    QueryEnv(const QueryEnv&) = delete;
    QueryEnv& operator=(const QueryEnv&) = delete;
    ~QueryEnv();

    // Takes the iterator into the chain (owned) and its cursor into the cursor list.
    QueryIter* AppendIterator(QueryIter* iter);
    // Runs the chain: -1 without iterators, 8309 when the schema changed since the
    // environment was made (no iterator touched), an iterator's status, 1 when stopped.
    DBError Execute(Task& task);
    // After a run, the nearest record of the lookup type (1 next lower, else next higher)
    // through the join at position 1, among the candidates when given: 401 without one or
    // without a join there, 1 when stopped.
    DBError Lookup(uint8_t type, const DBAbstractRidList* candidates, HBSerialKey<9>& rid, Task& task);
    // Releases the iterators, the owned objects, the queries and the table entries.
    void Clear();

    const DBFileUser& GetFileUser() const { return *mFileUser; }
    // The parameters handed to every expression solved (an empty set when there are none).
    Parameters& GetParameters() const;

    const DBFileUser* mFileUser;  // not owned
    Parameters* mParameters;      // not owned
    SQLCursors* mSQLCursors;      // not owned
    DBTransaction mTransaction{true};
    std::vector<std::unique_ptr<TableEntry>> mTableEntries;
    // One key for each iterator that reads a table, pushed by the caller.
    std::vector<HBSerialKey<5>> mTableKeys;
    std::vector<QueryIter*> mIterators;  // owned
    std::vector<Query*> mQueries;        // owned
    std::vector<Query*> mSubQueries;     // owned
    std::vector<Cursor*> mCursors;       // each lives in its iterator
    std::vector<std::unique_ptr<OwnedObject>> mOwnedObjects;
    uint32_t mCatalogChangeCount;
    bool mKeepIteratorsSetUp;
};

}  // namespace ZRB
}  // namespace Quarn
