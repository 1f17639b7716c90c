// Finds on an external table as one SELECT of its key columns: what SQL says exactly goes
// into the WHERE clause, what it says only roughly (or not at all) is handed back and tested
// here over the rows the server returned.
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Find/DBFind.h"
#include "DBEngine/Find/DBFinder.h"
#include "DBEngine/Locks/DBRecordNotifications.h"
#include "DBEngine/ODBC/DBOdbcSource.h"
#include "DBEngine/ODBC/QXODBC.h"
#include "DBEngine/ODBC/SQLFindPredicates.h"
#include "DBEngine/ODBC/SQLRowKeyMap.h"
#include "DBEngine/ODBC/SQLRowPredicates.h"
#include "DBEngine/ODBC/SQLTableInfo.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Runtime/Task.h"

namespace Quarn {

using QXODBC::SQLFindBuilder;
using QXODBC::SQLFindColumn;
using QXODBC::SQLTableInfo;

namespace {

uint32_t FindColumnFlags(const DBField& field) {
    unsigned char bytes[4] = {};
    unsigned long length = 0;
    if (!field.GetMemberData(KODBCFlags, bytes, length, sizeof bytes) || length != 4) return 0;
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
}

bool BeginsWithTen(const unistring& version) { return version.size() >= 2 && version[0] == '1' && version[1] == '0'; }

}  // namespace

DBError DBOdbcSource::Find(const DBFindSubRow& row, DBAbstractRidList& found, const DBAbstractRidList& base,
                           bool baseIsAll, Task& task, std::vector<const DBFinder*>& leftovers) {
    if (const DBError connected = Connect(); connected != 0) return connected;
    return OnFind(row, found, base, baseIsAll, task, leftovers);
}

DBError DBOdbcSource::OnFind(const DBFindSubRow& row, DBAbstractRidList& found, const DBAbstractRidList& base,
                             bool baseIsAll, Task&, std::vector<const DBFinder*>& leftovers) {
    if (!mFileUser || !mConnection) return kSourceUnusable;
    const DBFileUser& user = *mFileUser;
    const DBTableProxy* proxy = user.GetTableProxy(row.mTableKey);
    if (!proxy) return DBError::kTableMissing;
    HBSerialKey<5> table{std::in_place, 0};
    table = proxy->GetTableKey();
    SQLTableInfo* info = nullptr;
    if (const DBError error = GetSQLTableInfo(table, info); error != 0) return error;

    const QXODBC::SQLText& text = info->GetText();
    const SQLFindBuilder builder(text, user.GetLocale(), BeginsWithTen(mConnection->GetServerVersion()),
                                 mConnection->GetCapability(0));
    unistring where, outerAlias;
    where.reserve(512);
    QXODBC::DBAliasMaker aliases(1);
    bool noMatch = false;
    for (const DBFinder* finder : row.mFinders) {
        // A prefilter only narrows what the criterion after it tests: that one says it here.
        if (!finder || (finder->mFlags & DBFinder::kPrefilter)) continue;
        // A relaxed comparison folds what the server's collation keeps apart: it is tested
        // here alone. (Every criterion of an external table is marked to be evaluated in
        // this process rather than on a host; that is what this does.)
        if (finder->mFlags & DBFinder::kRelaxed) {
            leftovers.push_back(finder);
            continue;
        }
        // The field's definition is the base table's, whatever occurrence the find is on.
        const DBField field(user, DBFieldSpec(table, finder->mFieldSpec.GetFieldKey(), 1));
        if (!field.IsShadow()) {
            leftovers.push_back(finder);
            continue;
        }
        SQLFindColumn column;
        column.mName = field.GetMemberData(KSchemaName);
        column.mType = field.GetDataType();
        column.mFlags = FindColumnFlags(field);
        unistring predicate;
        switch (finder->mKind) {
        case DBFinder::kRowIdMatch:
        case DBFinder::kRowIdNotMatch: {
            const bool negate = finder->mKind == DBFinder::kRowIdNotMatch;
            HBSerialKey<9> rid{std::in_place, 0};
            rid = finder->mBeginKey;
            predicate = QXODBC::BuildRowIdPredicate(rid, *info, negate);
            // A record with no row is matched by no row; every row differs from it.
            if (predicate.empty() && !negate) noMatch = true;
            break;
        }
        case DBFinder::kRowIdRange:
            // Record ids are this connection's own: the server knows nothing of them.
            leftovers.push_back(finder);
            break;
        case DBFinder::kDuplicates:
        case DBFinder::kDuplicatesAfterFirst:
            predicate = builder.BuildDuplicatesPredicate(info->BuildFullName(), info->GetKeyFields(), column, aliases,
                                                         outerAlias);
            // The server takes two empty texts, or two the collation equates, for the same
            // value: the rows it returns are tested here again.
            if (finder->mKind == DBFinder::kDuplicatesAfterFirst || column.mType == kDBText)
                leftovers.push_back(finder);
            break;
        default: predicate = builder.BuildFinderPredicate(column, *finder, leftovers, noMatch); break;
        }
        if (noMatch) {
            // No row can satisfy the request: nothing is found, nothing is left to test.
            leftovers.clear();
            found.Clear();
            return 0;
        }
        if (predicate.empty()) continue;
        if (!where.empty()) where.AppendAscii(" AND ");
        where += predicate;
    }
    if (where.empty()) {
        found.Copy(base);
        return 0;
    }
    unistring sql;
    sql.reserve(512 + where.size());
    sql.AppendAscii("SELECT ");
    info->AppendFieldList(info->GetKeyFields(), sql);
    sql.AppendAscii(" FROM ");
    sql += info->BuildFullName();
    sql.push_back(' ');
    if (!outerAlias.empty()) {
        sql += outerAlias;
        sql.push_back(' ');
    }
    sql.AppendAscii("WHERE ");
    sql += where;
    const DBError result = QueryToRidList(table, found, sql, 0, false);
    if (!baseIsAll) found.AndRids(base);
    // Rows already known are read again when next wanted: the find saw them as they are now.
    if (const DBAbstractRidList* master = proxy->GetMasterRecList()) {
        DBTempRidList known(user);
        known.AndRids(found, *master);
        HBPosition root, items;
        HBKey<HBAbstractKey::kMaxLength> path{std::in_place, 0};
        path.Concat(table, KItems);
        if (!known.IsClear() && root.SetAnchorToRoot(user.GetTempFile()) && items.GetAnchor(root, path)) {
            DBRidListIter iter(&known, true, true);
            proxy->PurgeRecords(items, iter);
        }
    }
    return result;
}

}  // namespace Quarn
