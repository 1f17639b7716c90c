// Library objects that no layout references any more, found by a layout recovery: a table
// made for them, named so that no table of the file has the name, takes each one as a
// record, and the object leaves the library.

#include <memory>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Catalogs/DBMemberName.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Schema/DBLibrary.h"
#include "DBEngine/Schema/DBSchema.h"
#include "DBEngine/Schema/DBTableCatalog.h"
#include "DBEngine/Sessions/DBRecoverInfo.h"
#include "DBEngine/Sessions/DBResource.h"
#include "DBEngine/Values/DBBinaryData.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "QXUserModel/Windows/QXFileUser.h"

namespace Quarn {

namespace {

enum : unsigned long {
    kNameGroup = 129,
    kStrandedTableName = 41,
    kStrandedObjectName = 42,
    kStrandedSourceName = 43,
    kLogStrandedFailed = 106,
    kLogStrandedMoved = 113,
};
// The longest name the stranded-objects table may be given.
constexpr uint16_t kTableNameLength = 100;

DBError MakeField(DBFieldCatalog& fields, unsigned long nameId, DBDataType type, HBSerialKey<5>& key) {
    DBField field(fields, KNull);
    DBError error = field.Create(nullptr);
    if (error != 0) return error;
    key = field.GetKey();
    field.SetName(DBResource::GetResourceString(kNameGroup, nameId, 1));
    field.SetFieldType(DBField::kNormal);
    field.SetDataType(type);
    return field.Commit(true, nullptr);
}

void ResetStrandedKeys(RecoverInfo& info) {
    info.mStrandedTableKey = KNull;
    info.mStrandedObjectFieldKey = KNull;
    info.mStrandedSourceFieldKey = KNull;
}

}  // namespace

bool QXFileUser::RecoverCreateStrandedTable(RecoverInfo& info) {
    DBSchema schema(*this);
    DBError error = schema.Open();
    if (error != 0) {
        info.mLog.Log(RecoverInfo::kLogTextGroup, kLogStrandedFailed, int(error), unistring());
        return false;
    }
    DBTableCatalog& tables = schema.GetTableCatalog();
    error = tables.Open();
    if (error == 0) {
        DBTable table(tables, KNull);
        error = table.Create(nullptr);
        if (error == 0) {
            info.mStrandedTableKey = table.GetKey();
            unistring name = DBResource::GetResourceString(kNameGroup, kStrandedTableName, 1);
            DBCatalogUniqueNameOf<M_DBNameList> unique(kTableNameLength);
            unique.mNameList1 = &tables;
            unique.mExceptKey1 = &table.GetKey();
            error = unique.MakeName(name, false, true);
            if (error == 0) error = table.SetName(name);
        }
        if (error == 0) {
            DBFieldCatalog* fields = schema.GetFieldCatalog(info.mStrandedTableKey, false);
            if (!fields) error = DBError(DBError::kFileIOError);
            if (error == 0) error = fields->Open();
            if (error == 0)
                error = MakeField(*fields, kStrandedObjectName, kDBContainer, info.mStrandedObjectFieldKey);
            if (error == 0)
                error = MakeField(*fields, kStrandedSourceName, kDBText, info.mStrandedSourceFieldKey);
        }
        if (error == 0)
            error = table.Commit(true, nullptr);
        else
            table.Abort();
    }
    // The commit also makes the new table's record node, which records are made in.
    if (error == 0) error = schema.Commit(nullptr);
    if (error != 0) {
        ResetStrandedKeys(info);
        schema.Abort();
        info.mLog.Log(RecoverInfo::kLogTextGroup, kLogStrandedFailed, int(error), unistring());
    }
    return error == 0;
}

DBError QXFileUser::MoveStrandedObjects(DBLibraryRecoverer& library, RecoverInfo& info) {
    const HBSerialKey<5> table = info.mStrandedTableKey;
    const DBFieldSpec spec(table, info.mStrandedObjectFieldKey, 1);
    const DBField field(*this, spec);
    // A record for each object, committed before the object leaves the library: one that
    // cannot be made or committed leaves its object where it is.
    auto sink = [&](const HBAbstractKey&, const DBBinaryData& value) -> DBError {
        DBTransaction transaction;
        DBRecordCursor cursor(*this, table, DBRow::MakeKey(KBegin));
        DBError error = cursor.Create(transaction, nullptr, true);
        if (error == 0) {
            DBData data;
            *data.GetBinaryData(true) = value;
            error = cursor.PutData(transaction, data, spec, field, nullptr, false);
        }
        if (error == 0) error = transaction.Commit(nullptr, false, false);
        if (error != 0) transaction.Reset(true);
        return error;
    };
    unsigned long moved = 0;
    uint64_t bytes = 0;
    const DBError error = library.MoveStrandedObjects(sink, moved, bytes);
    if (moved != 0)
        info.mLog.Log(RecoverInfo::kLogTextGroup, kLogStrandedMoved, 0, (long long)moved, (long long)bytes);
    return error;
}

}  // namespace Quarn
