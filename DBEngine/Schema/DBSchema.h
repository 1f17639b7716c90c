#pragma once
// A schema edit: the unit in which the structure of one file is edited. It holds the
// file's schema lock while open, its own editing instance of the table-occurrence catalog
// and, made on demand, the field catalog of every table touched while it is open, so that
// all edits of one schema edit meet in the same objects. Committing validates and commits
// its catalogs and releases the lock; aborting drops every pending change.
//
// The table and relationship catalogs join it with the schema's own catalogs.

#include <memory>

#include "DBEngine/Catalogs/DBCatalog.h"
#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"
#include "Support/Runtime/RefCountedObj.h"

namespace Quarn {

class DBFieldCatalog;
class DBFileUser;
class DBLock;
class DBRelationshipGraph;
class DBTableAliasCatalog;
class InteractiveErrorHandler;

class DBSchema {
public:
    explicit DBSchema(const DBFileUser& fileUser);
    DBSchema(const DBSchema&) = delete;
    DBSchema& operator=(const DBSchema&) = delete;
    // Aborts, then drops its field catalogs and its own catalogs.
    virtual ~DBSchema();

    const DBFileUser& GetFileUser() const { return *mFileUser; }
    bool IsOpen() const { return mSchemaLock != nullptr; }

    // Takes the schema lock (type 9 on KGlobal): 207 without global access, 303 when
    // another user holds it. Opening an open schema succeeds.
    virtual DBError Open();
    // Validates every field catalog whose edit is open, then the schema's own catalogs;
    // on an error releases the table locks of all its field catalogs.
    virtual DBError Validate(InteractiveErrorHandler* handler);
    // Validates, commits every catalog and releases the schema lock.
    virtual DBError Commit(InteractiveErrorHandler* handler);
    // Drops every pending change and releases the lock.
    virtual void Abort();

    // The schema's field catalog of a table, by base-table key or occurrence key; made on
    // first use. Null for a key that names no table.
    virtual DBFieldCatalog* GetFieldCatalog(const HBSerialKey<5>& table, bool connectExternal);
    // The schema's own field catalog of a base table of this file, made on first use
    // (shadow: the table's records live in an external SQL data source). Null for a key
    // that is no base-table key.
    DBFieldCatalog* FindFieldCatalog(const HBSerialKey<5>& table, bool shadow);
    DBTableAliasCatalog& GetTableAliasCatalog() const { return *mTableAliasCatalog; }
    // The field catalogs made through this schema.
    DBLockableCatalogList& GetFieldCatalogs() { return mFieldCatalogs; }
    // The relationship graph of the file, or null when the schema cannot read one.
    virtual const DBRelationshipGraph* GetRelationshipGraph() const { return nullptr; }

protected:
    const DBFileUser* mFileUser;
    std::unique_ptr<DBLock> mSchemaLock;
    RefCountedObjPtr<DBTableAliasCatalog> mTableAliasCatalog;
    DBLockableCatalogList mFieldCatalogs;
};

}  // namespace Quarn
