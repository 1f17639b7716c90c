#pragma once
// A schema edit: the unit in which the structure of one file is edited. It holds the
// file's schema lock while open, its own editing instances of the table, table-occurrence
// and relationship catalogs and, made on demand, the field catalog of every table touched
// while it is open, so that all edits of one schema edit meet in the same objects.
// Committing validates and commits its catalogs (tables, relationships, occurrences, then
// the field catalogs) and releases the lock; aborting drops every pending change. The same object
// recovers the schema catalogs of a damaged file.

#include <memory>

#include "DBEngine/Catalogs/DBCatalog.h"
#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"
#include "Support/Runtime/RefCountedObj.h"

namespace Quarn {

class DBFieldCatalog;
class DBFileUser;
class DBLock;
class DBRelationCatalog;
class DBRelationshipGraph;
class DBTableAliasCatalog;
class DBTableCatalog;
class InteractiveErrorHandler;
class Task;
struct RecoverInfo;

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
    // Validates every field catalog whose edit is open, then the table, relationship and
    // occurrence catalogs; on an error releases the table locks of all its field catalogs.
    virtual DBError Validate(InteractiveErrorHandler* handler);
    // Validates, commits every catalog and releases the schema lock. The first catalog
    // that fails stops the commit and is the result; the schema then stays open (table
    // locks released), to be committed again or aborted.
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
    DBTableCatalog& GetTableCatalog() const { return *mTableCatalog; }
    DBTableAliasCatalog& GetTableAliasCatalog() const { return *mTableAliasCatalog; }
    DBRelationCatalog& GetRelationCatalog() const { return *mRelationCatalog; }
    // The field catalogs made through this schema.
    DBLockableCatalogList& GetFieldCatalogs() { return mFieldCatalogs; }
    // The relationship graph of the file as this edit sees it: its relationship catalog.
    virtual const DBRelationshipGraph* GetRelationshipGraph() const;

    // Recovers every schema catalog of the file and the field catalog of every table, then
    // commits them and copies them into the database file. True also when the schema
    // cannot be opened (nothing is done); false when the task was stopped (every pending
    // change dropped).
    bool Recover(Task& task, RecoverInfo& info);

protected:
    const DBFileUser* mFileUser;
    std::unique_ptr<DBLock> mSchemaLock;
    RefCountedObjPtr<DBTableCatalog> mTableCatalog;
    RefCountedObjPtr<DBTableAliasCatalog> mTableAliasCatalog;
    RefCountedObjPtr<DBRelationCatalog> mRelationCatalog;
    DBLockableCatalogList mFieldCatalogs;
};

// Ends the recovery of a catalog: copies its nodes, as rebuilt in the working file, into
// the database file and gives the catalog back its normal access.
void FinishRecovery(DBCatalog& catalog);

}  // namespace Quarn
