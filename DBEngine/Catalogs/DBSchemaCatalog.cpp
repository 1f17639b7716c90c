/*
 * Ties a catalog to an optional schema edit. A non-null mSchema sends lookups of sibling catalogs
 * to the edit, a null one to the file user, and opening for changes goes through the edit first.
 * Commit and Abort only forward to the base class, so neither one touches the edit.
 */
#include "DBEngine/Catalogs/DBSchemaCatalog.h"

#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Schema/DBSchema.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Schema/DBTableCatalog.h"
#include "DBEngine/Sessions/DBFileUser.h"

namespace Quarn {

DBSchemaCatalog::DBSchemaCatalog(const DBFileUser& fileUser, const HBAbstractKey& key, int flags, DBSchema* schema)
    : DBCatalog(fileUser, key, flags), mSchema(schema) {}

DBSchemaCatalog::~DBSchemaCatalog() = default;

DBError DBSchemaCatalog::Open() {
    // A temporary table's catalog is written in place and needs no schema lock.
    if (GetAccessMode() == kAccessTemporary) return DBCatalog::Open();
    if (!mSchema) return -1;
    // The edit opens first; its error is returned before DBCatalog::Open is called here.
    DBError error = mSchema->Open();
    if (error != 0) return error;
    return DBCatalog::Open();
}

DBError DBSchemaCatalog::Commit(bool abortOnError, InteractiveErrorHandler* handler) {
    return DBCatalog::Commit(abortOnError, handler);
}

void DBSchemaCatalog::Abort() { DBCatalog::Abort(); }

RefCountedObjPtr<DBFieldCatalog> DBSchemaCatalog::GetFieldCatalog(const HBSerialKey<5>& table) const {
    if (mSchema) return RefCountedObjPtr<DBFieldCatalog>(mSchema->GetFieldCatalog(table, true));
    return mFileUser->GetFieldCatalog(table);
}

DBTableAliasCatalog* DBSchemaCatalog::GetTableAliasCatalog() const {
    if (mSchema) return &mSchema->GetTableAliasCatalog();
    return mFileUser->GetTableAliasCatalog();
}

DBTableCatalog* DBSchemaCatalog::GetTableCatalog() const {
    if (mSchema) return &mSchema->GetTableCatalog();
    return mFileUser->GetTableCatalog();
}

// Asks the catalog on each call, so a member holds no schema pointer of its own that could go
// stale when the catalog's mSchema changes.
DBSchema* DBSchemaMember::GetSchemaPtr() const { return GetCatalog().GetSchemaPtr(); }

}  // namespace Quarn
