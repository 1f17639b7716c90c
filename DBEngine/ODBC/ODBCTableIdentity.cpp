/*
 * Identifies external SQL tables by source key, catalog, schema and name, and builds the list of
 * tables a connection offers. Listing runs a catalog request, collects its rows, and only then
 * forms the shown names, because how far a name must be qualified depends on all rows together.
 * Each listed table gets an identity with the full three names, whatever its shown name leaves
 * out.
 */
#include "DBEngine/ODBC/ODBCTableIdentity.h"

#include <memory>

#include "DBEngine/ODBC/QXODBC.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/SCSUCompress.h"
#include "Support/Text/SCSUExpand.h"

namespace Quarn::QXODBC {

namespace {

bool PutName(SwapOStream& stream, const unistring& name) {
    SCSUCompressFromUnicharString compress(name.data(), uint32_t(name.size()));
    return bool(stream.Put(compress));
}

bool GetName(SwapIStream& stream, unistring& name) {
    name.clear();
    SCSUExpandToUnistring expand(name);
    return bool(stream.Get(expand));
}

}  // namespace

ODBCTableIdentity::ODBCTableIdentity(const HBAbstractKey& sourceKey, const unistring& catalog,
                                     const unistring& schema, const unistring& table)
    : mCatalog(catalog), mSchema(schema), mTable(table) {
    // The source key is not part of the stream form below: reading replaces the three names and
    // leaves this key as it is.
    mFileRefKey = sourceKey;
}

bool ODBCTableIdentity::operator==(const DBTableIdentity& other) const {
    // The cast gives null for another kind of identity, which then compares unequal.
    const auto* odbc = dynamic_cast<const ODBCTableIdentity*>(&other);
    return odbc && mFileRefKey == other.mFileRefKey && mCatalog == odbc->mCatalog && mSchema == odbc->mSchema &&
           mTable == odbc->mTable;
}

bool ODBCTableIdentity::ReadFromStream(SwapIStream& stream) {
    unistring catalog, schema, table;
    // The names must be read in the order they are written. They go into locals first, so a
    // failure at the third does not leave two new names beside an old one.
    if (!GetName(stream, catalog) || !GetName(stream, schema) || !GetName(stream, table)) return false;
    mCatalog = std::move(catalog);
    mSchema = std::move(schema);
    mTable = std::move(table);
    return true;
}

bool ODBCTableIdentity::WriteToStream(SwapOStream& stream) const {
    return PutName(stream, mCatalog) && PutName(stream, mSchema) && PutName(stream, mTable);
}

unistring TableTypeList(const TableListCriteria& criteria) {
    unistring list;
    if (!criteria.mRestrictTypes) return list;
    // Puts the separator before every type but the first: tables and system tables without views
    // give "'TABLE', 'SYSTEM TABLE'".
    auto add = [&list](bool wanted, const char* type) {
        if (!wanted) return;
        if (!list.empty()) list.AppendAscii(", ");
        list.AppendAscii(type);
    };
    add(criteria.mTables, "'TABLE'");
    add(criteria.mViews, "'VIEW'");
    add(criteria.mSystemTables, "'SYSTEM TABLE'");
    return list;
}

TableNameHintCollection::TableNameHintCollection(const HBAbstractKey& sourceKey) {
    mSourceKey = sourceKey;
    mCatalogs.reserve(120);
    mSchemas.reserve(120);
    mTables.reserve(120);
}

void TableNameHintCollection::Add(const unistring& catalog, const unistring& schema, const unistring& table) {
    mCatalogs.push_back(catalog);
    mSchemas.push_back(schema);
    mTables.push_back(table);
    // Every row against the first: one that differs shows every row qualified.
    const size_t row = mTables.size() - 1;
    if (row == 0) return;
    // The flags only ever go from true to false. Once catalogs differ, schemas are no longer
    // compared and mSameSchema may stay true, so it means something only while mSameCatalog holds.
    if (mSameCatalog && mCatalogs[row] != mCatalogs[0]) mSameCatalog = false;
    if (mSameCatalog && mSameSchema && mSchemas[row] != mSchemas[0]) mSameSchema = false;
}

void TableNameHintCollection::GetTableList(std::vector<TableInfo>& out) const {
    for (size_t row = 0; row < mTables.size(); ++row) {
        TableInfo info;
        if (!mSameCatalog) {
            info.mName = mCatalogs[row];
            info.mName.push_back('.');
        }
        // Tests both flags for that reason: differing catalogs call for the schema too. Rows (c,
        // s1, t) and (c, s2, u) are shown as "s1.t" and "s2.u"; a single row is shown as "t".
        if (!mSameCatalog || !mSameSchema) {
            info.mName += mSchemas[row];
            info.mName.push_back('.');
        }
        info.mName += mTables[row];
        info.mIdentity = RefCountedObjPtr<DBTableIdentity>(
            new ODBCTableIdentity(mSourceKey, mCatalogs[row], mSchemas[row], mTables[row]));
        out.push_back(std::move(info));
    }
}

DBError GetTableList(ODBCConnection& connection, const HBAbstractKey& sourceKey, const TableListCriteria& criteria,
                     std::vector<TableInfo>& out) {
    out.clear();
    std::unique_ptr<ODBCQuery> query = connection.NewQuery(false);
    if (const DBError error = query->Tables(criteria.mCatalog, criteria.mSchema, criteria.mTable,
                                            TableTypeList(criteria));
        error != 0)
        return error;
    TableNameHintCollection hints(sourceKey);
    while (query->NextRow()) {
        bool null = false;
        // The columns count from 0 here, in the order ODBC gives a table listing: catalog, schema,
        // table name.
        const unistring catalog = query->GetColumnUnistringData(0, &null);
        const unistring schema = query->GetColumnUnistringData(1, &null);
        const unistring table = query->GetColumnUnistringData(2, &null);
        hints.Add(catalog, schema, table);
    }
    // Must follow the last row, since even that one can change how all the names are shown.
    hints.GetTableList(out);
    return 0;
}

}  // namespace Quarn::QXODBC
