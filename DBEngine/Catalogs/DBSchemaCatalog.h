#pragma once
// The catalogs and members of the schema: tables, table occurrences, relationships and the
// fields of each table. A schema catalog belongs either to a schema edit (which opens,
// validates and commits its catalogs together) or to a file user (read only: opening it
// for changes needs the schema edit, unless it is a temporary table's catalog).

#include "DBEngine/Catalogs/DBCatalog.h"

namespace Quarn {

class DBFieldCatalog;
class DBTableAliasCatalog;
class DBTableCatalog;

class DBSchemaCatalog : public DBCatalog {
public:
    // schema: the schema edit the catalog belongs to, or null for a file user's own.
    DBSchemaCatalog(const DBFileUser& fileUser, const HBAbstractKey& key, int flags, DBSchema* schema);
    ~DBSchemaCatalog() override;

    DBSchema* GetSchemaPtr() const override { return mSchema; }
    // In temporary mode the catalog's own open; else the schema edit's open first, and
    // -1 without a schema edit.
    DBError Open() override;
    DBError Commit(bool abortOnError, InteractiveErrorHandler* handler) override;
    void Abort() override;

    // The schema edit's catalogs when the catalog belongs to one (the field catalog made
    // when missing), else the file user's. The field catalog of an occurrence is its base
    // table's. Null when there is none.
    RefCountedObjPtr<DBFieldCatalog> GetFieldCatalog(const HBSerialKey<5>& table) const;
    DBTableAliasCatalog* GetTableAliasCatalog() const;
    DBTableCatalog* GetTableCatalog() const;

protected:
    friend class DBSchema;  // detaches the catalogs it made when it goes

    DBSchema* mSchema;
};

// A member of a schema catalog: knows the schema edit its catalog belongs to.
class DBSchemaMember : public DBCatalogMember {
public:
    using DBCatalogMember::DBCatalogMember;
    DBSchema* GetSchemaPtr() const override;
};

}  // namespace Quarn
