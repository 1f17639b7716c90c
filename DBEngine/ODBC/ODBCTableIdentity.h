#pragma once
// Where an external SQL table's data lives: the data source (by the key of the file
// reference it serves) and the SQL table's catalog, schema and name; and the list of the
// tables a data source offers, from which such identities are made.
#include <cstdint>
#include <vector>

#include "DBEngine/Schema/DBTableCatalog.h"
#include "DBEngine/Values/DBError.h"
#include "Support/Runtime/RefCountedObj.h"
#include "Support/Text/unistring.h"

namespace Quarn::QXODBC {

class ODBCConnection;

class ODBCTableIdentity : public DBTableIdentity {
public:
    ODBCTableIdentity() = default;
    ODBCTableIdentity(const HBAbstractKey& sourceKey, const unistring& catalog, const unistring& schema,
                      const unistring& table);

    // The same source, and the same three names unit for unit; never another kind.
    bool operator==(const DBTableIdentity& other) const override;
    // Stored form: the catalog, schema and table names as swap-stream strings. A short or
    // damaged form leaves the identity as it was (false).
    bool ReadFromStream(SwapIStream& stream) override;
    bool WriteToStream(SwapOStream& stream) const override;

    unistring mCatalog;
    unistring mSchema;
    unistring mTable;
};

// The filter of a table list.
struct TableListCriteria {
    unistring mCatalog;
    unistring mSchema;
    unistring mTable;
    // When false every table type is listed.
    bool mRestrictTypes = false;
    bool mTables = false;
    bool mViews = false;
    bool mSystemTables = false;
};

// One table of the list: the name shown and its identity.
struct TableInfo {
    unistring mName;
    RefCountedObjPtr<DBTableIdentity> mIdentity;
};

// The type list of a catalog request: "'TABLE', 'VIEW', 'SYSTEM TABLE'" as restricted,
// empty when not.
unistring TableTypeList(const TableListCriteria& criteria);

// The rows of one listing: a table is shown by its bare name while every row shares
// catalog and schema, as schema.table while they share the catalog, else in full.
class TableNameHintCollection {
public:
    explicit TableNameHintCollection(const HBAbstractKey& sourceKey);
    void Add(const unistring& catalog, const unistring& schema, const unistring& table);
    void GetTableList(std::vector<TableInfo>& out) const;

private:
    HBSerialKey<5> mSourceKey{std::in_place, 0};
    std::vector<unistring> mCatalogs, mSchemas, mTables;
    bool mSameCatalog = true;
    bool mSameSchema = true;
};

// The tables of the connection's data source the criteria select, each with an identity of
// the source's key; the catalog request's error, the list then empty.
DBError GetTableList(ODBCConnection& connection, const HBAbstractKey& sourceKey, const TableListCriteria& criteria,
                     std::vector<TableInfo>& out);

}  // namespace Quarn::QXODBC
