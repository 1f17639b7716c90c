/*
 * Writes the SQL that picks an external table's rows by key: one row, a batch of rows from an id
 * iterator, or the keys that follow the last one loaded. Ids become key values through the table's
 * SQLRowKeyMap, and values become literals through SQLText. A value with no literal never widens a
 * condition: its row is skipped, or no text or query results. A batch keeps its place in the
 * PredicateBuilder, so later calls carry on with the ids left over, while KeyQueryGenerator keeps
 * a depth that shrinks with each query.
 */
#include "DBEngine/ODBC/SQLRowPredicates.h"

#include "DBEngine/ODBC/QXODBC.h"
#include "DBEngine/ODBC/SQLRowKeyMap.h"
#include "DBEngine/ODBC/SQLTableInfo.h"
#include "HBAM/Keys/HBKeyWords.h"

namespace Quarn::QXODBC {

namespace {

// ODBC's long character types, narrow and wide.
bool IsLongText(int sqlType) { return sqlType == -1 || sqlType == -10; }

// The next id to place: the pending one again, else the iterator's next.
bool TakeNext(PredicateBuilder& builder) {
    // An id that did not fit the last text is still pending and is offered again instead of being
    // lost. Callers clear mPending once they have placed or dropped the id.
    if (builder.mPending) return true;
    if (builder.mAtEnd || !builder.mIterator) return false;
    builder.mPending = builder.mIterator->NextRid(builder.mCurrent);
    if (!builder.mPending) builder.mAtEnd = true;
    return builder.mPending;
}

// The key values of an id, false when it has none.
bool ReadKey(const SQLTableInfo& info, const HBSerialKey<9>& rid, KeyValues& key) {
    const SQLRowKeyMap* map = info.PeekRowKeyMap();
    return map && map->GetRowKeyValues(rid, key) == 0;
}

}  // namespace

unistring BuildRowIdPredicate(const KeyValues& key, const SQLTableInfo& info, bool negate) {
    const SQLText& text = info.GetText();
    const std::vector<SQLKeyColumn> columns = info.GetKeyColumns();
    unistring out;
    // For the key (7, NULL) on columns a and b, the negated text reads NOT (a=7 AND b IS NULL),
    // with the names quoted.
    if (negate) out.AppendAscii("NOT (");
    for (size_t column = 0; column < columns.size(); ++column) {
        const SQLKeyColumn& c = columns[column];
        if (column > 0) out.AppendAscii(" AND ");
        out += text.QuoteField(c.mName, IsLongText(c.mSQLType));
        // In SQL a comparison with NULL is never true, so a null key value needs its own test.
        if (key.IsNull(column)) {
            out.AppendAscii(" IS NULL");
            continue;
        }
        out.push_back('=');
        // A condition cut short here would select more rows than the one meant. Callers have to
        // check for the empty text before using it.
        if (text.AppendKeyValue(key[column], c.mSQLType, c.mFlags, out) != 0) return unistring();
    }
    if (negate) out.push_back(')');
    return out;
}

unistring BuildRowIdPredicate(const HBSerialKey<9>& rid, const SQLTableInfo& info, bool negate) {
    KeyValues key(info.GetKeyFields().size());
    if (!ReadKey(info, rid, key)) return unistring();
    return BuildRowIdPredicate(key, info, negate);
}

void AppendRowIdPredicateFromRidList(const SQLTableInfo& info, PredicateBuilder& builder, DBAbstractRidList* placed) {
    if (!builder.mText || !TakeNext(builder)) return;
    unistring& text = *builder.mText;
    const SQLText& sql = info.GetText();
    const std::vector<SQLKeyColumn> columns = info.GetKeyColumns();
    const size_t start = text.size();
    // mReserved counts characters still to be added after the current piece, such as the closing
    // parenthesis, so a text that fits at each step also fits once it is closed.
    auto fits = [&](size_t more) { return text.size() + more + builder.mReserved <= builder.mMaxLength; };
    KeyValues key(columns.size());

    if (columns.size() == 1) {
        const SQLKeyColumn& c = columns[0];
        const unistring quoted = sql.QuoteField(c.mName, IsLongText(c.mSQLType));
        const unistring plain = sql.QuoteField(c.mName, false);
        text += quoted;
        text.AppendAscii(" IN (");
        builder.mReserved += 1;
        // The 14 is 1 for the opening parenthesis, 4 for " OR " and 9 for " IS NULL)".
        const size_t nullRoom = plain.size() + 14;  // "(" " OR " column " IS NULL)"
        const bool oracle = sql.GetDBMSType() == ODBCConnection::kOracle;
        size_t values = 0, taken = 0;
        bool nullSeen = false;
        while ((builder.mMaxIds == 0 || taken < builder.mMaxIds) && TakeNext(builder)) {
            if (!ReadKey(info, builder.mCurrent, key)) {
                builder.mPending = false;
                continue;
            }
            if (key.IsNull(0)) {
                // All null keys share one IS NULL test, so its room is reserved for the first and
                // later ones add no text.
                if (!nullSeen) {
                    if (!fits(nullRoom)) break;
                    builder.mReserved += nullRoom;
                    nullSeen = true;
                }
                if (placed) (void)placed->Add(builder.mCurrent);
                builder.mPending = false;
                ++taken;
                continue;
            }
            // Oracle takes at most 1000 values in an IN list. The id stays pending and opens the
            // next call's list.
            if (oracle && values == 1000) break;
            unistring piece;
            if (values > 0) piece.push_back(',');
            if (sql.AppendKeyValue(key[0], c.mSQLType, c.mFlags, piece) != 0) {
                builder.mPending = false;
                continue;
            }
            if (!fits(piece.size())) break;
            text += piece;
            ++values;
            ++taken;
            if (placed) (void)placed->Add(builder.mCurrent);
            builder.mPending = false;
        }
        builder.mReserved -= 1;
        if (values > 0) {
            text.push_back(')');
        } else {
            text.resize(start);
        }
        if (nullSeen) {
            builder.mReserved -= nullRoom;
            // Values 3 and 5 plus a null key give (c IN (3,5) OR c IS NULL); a null key alone
            // gives (c IS NULL). The outer parentheses keep the OR apart from conditions joined to
            // it.
            text.insert(start, 1, '(');
            if (values > 0) text.AppendAscii(" OR ");
            text += plain;
            text.AppendAscii(" IS NULL)");
        } else if (values == 0) {
            builder.mReserved = 0;
        }
        return;
    }

    bool first = true;
    size_t taken = 0;
    while ((builder.mMaxIds == 0 || taken < builder.mMaxIds) && TakeNext(builder)) {
        if (!ReadKey(info, builder.mCurrent, key)) {
            builder.mPending = false;
            continue;
        }
        unistring condition;
        if (AppendKeyConstraint(sql, columns, key, condition) != 0) {
            builder.mPending = false;
            continue;
        }
        unistring piece;
        // Two rows give (first)OR(second). Nothing encloses the whole chain, so a caller joining
        // it to other conditions with AND has to add parentheses.
        if (!first) piece.AppendAscii("OR");
        piece.push_back('(');
        piece += condition;
        piece.push_back(')');
        if (!fits(piece.size())) break;
        text += piece;
        first = false;
        ++taken;
        if (placed) (void)placed->Add(builder.mCurrent);
        builder.mPending = false;
    }
    if (first) {
        text.resize(start);
        builder.mReserved = 0;
    }
}

KeyQueryGenerator::KeyQueryGenerator(const SQLTableInfo& info, SQLRowKeyMap& map, const unistring& fullName)
    : mInfo(info), mMap(map), mFullName(fullName) {
    Reset();
}

void KeyQueryGenerator::Reset() {
    mDepth = int(mInfo.GetKeyFields().size());
    mFirst = true;
}

bool KeyQueryGenerator::GenerateNextKeyQuery(unistring& sql) {
    sql.clear();
    sql.reserve(512);
    sql.AppendAscii("SELECT ");
    // Chosen key columns may repeat over rows; DISTINCT returns a repeated key once.
    if (mInfo.GetKeyKind() == SQLTableInfo::kUserChosen) sql.AppendAscii("DISTINCT ");
    mInfo.AppendFieldList(mInfo.GetKeyFields(), sql);
    sql.AppendAscii(" FROM ");
    sql += mFullName;
    if (!AppendNextKeyPredicate(sql)) {
        sql.clear();
        return false;
    }
    sql.AppendAscii(" ORDER BY ");
    const bool oracle = mInfo.GetText().GetDBMSType() == ODBCConnection::kOracle;
    const auto& keys = mInfo.GetKeyFields();
    for (size_t i = 0; i < keys.size(); ++i) {
        if (i) sql.push_back(',');
        sql += mInfo.GetText().QuoteName(keys[i].mName);
        // The key predicate treats NULL as the lowest value, but Oracle sorts nulls last in
        // ascending order unless told otherwise.
        if (oracle) sql.AppendAscii(" NULLS FIRST");
    }
    return true;
}

bool KeyQueryGenerator::AppendNextKeyPredicate(unistring& sql) {
    if (!mMap.HasLastKey()) {
        // With no last key there is a single query, without a condition, and after it false until
        // Reset.
        if (!mFirst) return false;
        mFirst = false;
        return true;
    }
    if (mDepth <= 0) return false;
    const SQLText& text = mInfo.GetText();
    const auto& keys = mInfo.GetKeyFields();
    const KeyValues& last = mMap.GetLastKey();
    unistring predicate;
    predicate.AppendAscii(" WHERE ");
    // With last key (1,2,3) on a, b and c, successive calls ask for a=1 AND b=2 AND c>3, then a=1
    // AND b>2, then a>1, and then return false. While the last key stays the same, these slices
    // follow each other in key order without overlap.
    const int e = --mDepth;
    for (int i = 0; i <= e; ++i) {
        const FieldInfo& column = keys[size_t(i)];
        predicate += text.QuoteName(column.mName);
        const bool null = last.IsNull(size_t(i));
        if (i < e) {
            if (null) {
                predicate.AppendAscii(" IS NULL");
            } else {
                predicate.push_back('=');
                // A key no literal can carry gives no query: never a wider one.
                if (text.AppendKeyValue(last[size_t(i)], column.mSQLType, column.mFlags, predicate) != 0)
                    return false;
            }
            predicate.AppendAscii(" AND ");
        } else if (null) {
            // Nulls come first in the order, so what follows a null is every value that is not
            // null.
            predicate.AppendAscii(" IS NOT NULL");
        } else {
            predicate.push_back('>');
            if (text.AppendKeyValue(last[size_t(i)], column.mSQLType, column.mFlags, predicate) != 0) return false;
        }
    }
    sql += predicate;
    return true;
}


// Uses an iterator of its own, so no other walk over the list is moved; false when the list is
// empty.
bool getFirstRid(const DBAbstractRidList& list, HBSerialKey<9>& rid) {
    DBRidListIter iter(&list, false, false);
    iter.GetBegin();
    return iter.NextRid(rid);
}

}  // namespace Quarn::QXODBC
