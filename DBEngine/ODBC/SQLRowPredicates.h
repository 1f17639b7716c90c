#pragma once
// Conditions that select external rows by their record ids: one row by its key values, or
// as many rows of a record-id list as fit one statement, so that a long list becomes a
// series of statements each within the server's length limit.
#include <cstddef>

#include "DBEngine/ODBC/KeyValues.h"
#include "DBEngine/Sets/DBRidList.h"
#include "HBAM/Keys/HBKey.h"
#include "Support/Text/unistring.h"

namespace Quarn::QXODBC {

class SQLRowKeyMap;
class SQLTableInfo;

// The key queries of one walk over a table's keys, in key order: the first from the top,
// each later one after the mapping's last key, moving its comparison one key column to the
// left each time, until none is left.
class KeyQueryGenerator {
public:
    KeyQueryGenerator(const SQLTableInfo& info, SQLRowKeyMap& map, const unistring& fullName);
    // Full depth, the query from the top still to come.
    void Reset();
    // The next query; false when the walk has none left (sql then empty).
    bool GenerateNextKeyQuery(unistring& sql);
    // The WHERE part after the last key; false when no query may run. A key no literal
    // can carry gives no query, never a wider one.
    bool AppendNextKeyPredicate(unistring& sql);

private:
    const SQLTableInfo& mInfo;
    SQLRowKeyMap& mMap;
    const unistring& mFullName;
    int mDepth = 0;
    bool mFirst = true;
};

// The state of a record-id condition carried across statements: the caller appends a
// chunk, runs the statement, starts the next statement text and appends again, until the
// builder is neither pending nor has ids left.
struct PredicateBuilder {
    unistring* mText = nullptr;          // the statement being written (not owned)
    DBRidListIter* mIterator = nullptr;  // the ids still to place (not owned)
    HBSerialKey<9> mCurrent{std::in_place, 0};  // the id last taken from the iterator
    size_t mMaxLength = 5000;            // the longest statement, in UTF-16 units
    size_t mReserved = 0;                // units kept free for text promised later
    bool mPending = false;               // mCurrent was taken but not yet written
    bool mAtEnd = false;                 // the iterator has handed out its last id
    size_t mMaxIds = 0;                  // ids one call may place, 0 for no limit

    // Whether ids remain to be placed.
    bool HasMore() const { return mPending || !mAtEnd; }
};

// The condition selecting the row of the key values (wrapped in NOT (...) when negate);
// empty when a value cannot be a literal of its column.
unistring BuildRowIdPredicate(const KeyValues& key, const SQLTableInfo& info, bool negate);
// The same for the row bound to a record id; empty when the id has no key values.
unistring BuildRowIdPredicate(const HBSerialKey<9>& rid, const SQLTableInfo& info, bool negate);
// Appends to the builder's text a condition for as many of its ids as fit. An id whose key
// values cannot be read, or not written as literals, is passed over. placed, when given,
// receives the ids written this time.
void AppendRowIdPredicateFromRidList(const SQLTableInfo& info, PredicateBuilder& builder,
                                     DBAbstractRidList* placed = nullptr);
// The first id of the list; false for an empty list.
bool getFirstRid(const DBAbstractRidList& list, HBSerialKey<9>& rid);

}  // namespace Quarn::QXODBC
