#pragma once
// A database file made for imports outside the test fixtures (fuzz targets, benchmarks):
// one table with the fields Name and City (text), Amount (number) and Reps (text, three
// repetitions), a local occurrence, a layout on it and a hidden window, in a session of
// its own; the caller installs the lock manager and starts the engine. Failures abort.

#include <cstdlib>
#include <memory>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Schema/DBSchema.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Layouts/QXLayoutCatalog.h"
#include "QXUserModel/Windows/QXFileUser.h"
#include "QXUserModel/Windows/QXSession.h"
#include "QXUserModel/Windows/QXWindowModel.h"

namespace Quarn::ImportScratch {

inline void Require(bool condition) {
    if (!condition) std::abort();
}

inline const HBSerialKey<5> kTable(129);
inline const HBSerialKey<5> kFields[] = {HBSerialKey<5>(1), HBSerialKey<5>(2), HBSerialKey<5>(3), HBSerialKey<5>(4)};

class ScratchUser : public QXFileUser {
public:
    using QXFileUser::QXFileUser;
    bool HasGlobalAccess() const override { return true; }
    DBPrivilegesRef GetPrivileges() const override { return nullptr; }
};

struct File {
    // A new file at the path (an older one is replaced), in a session of its own or, when
    // given, in the session of another scratch file, where that one's imports find it open.
    explicit File(const UniversalPath& path, File* sessionOf = nullptr)
        : storage(std::make_unique<HBFile>(path)),
          database(storage.get()),
          ownSession(sessionOf ? nullptr : std::make_unique<QXSession>(DBAuthenticationInfo())),
          session(sessionOf ? sessionOf->session : *ownSession) {
        Require(storage->CreateOpen(nullptr));
        StoreTable();
        // The file user's temporary file keeps its found sets and the records it edits.
        DBError made = 0;
        HBFile* temporary = session.InternalCreateTempFile(&database, DBSession::kFileJustOpened, made);
        Require(made == 0 && temporary != nullptr);
        user = new ScratchUser(session, &database, temporary);
        session.AddFileUser(*user);
        {
            DBSchema schema(*user);
            DBTableAliasCatalog& occurrences = schema.GetTableAliasCatalog();
            Require(occurrences.Open() == 0);
            DBTableAlias occurrence(occurrences, KNull);
            Require(occurrence.Create(nullptr) == 0);
            (void)occurrence.SetName(unistring(L"Main"));
            HBSerialKey<5> local{std::in_place, 0};
            local = KLocalToFile;
            occurrence.SetDefinition(local, kTable);
            Require(occurrence.Commit(true, nullptr) == 0);
            table = occurrence.GetKey();
            Require(schema.Commit(nullptr) == 0);
        }
        HBSerialKey<7> layout{std::in_place, 0};
        {
            QXLayoutCatalog layouts(*user);
            QXLayout made(layouts, KNull);
            Require(made.Create(nullptr) == 0);
            (void)made.SetName(unistring(L"Main"));
            const_cast<QXLayout::LayoutDef&>(made.GetLayoutDef()).mTableAliasKey = table;
            made.PutLayoutDef(false);
            Require(made.Commit(true, nullptr) == 0);
            layout = made.GetKey();
        }
        window = session.OpenWindow(*user, nullptr, nullptr, nullptr, true, false, &layout);
        Require(window != nullptr);
    }

    // The table's field definitions, written as the engine stores them.
    void StoreTable() {
        HBPosition root;
        Require(root.SetAnchorToRoot(storage.get()));
        HBKey<HBAbstractKey::kMaxLength> path{std::in_place, 0};
        root.Delete(kTable);
        Require(path.Concat(kTable, KCatalog, KIndex));
        {
            HBPosition index;
            index.SetAnchor(root, path);
            Require(index.Put(KModCount, HBSerialKey<5>(1)));
            index.Disassociate();
        }
        {
            // The table's member of the table catalog.
            HBKey<HBAbstractKey::kMaxLength> member{std::in_place, 0};
            Require(member.Concat(KTableCatalog, KItems, kTable));
            HBPosition node(storage.get(), member);
            node.Disassociate();
        }
        {
            // The records' node, whose counter issues the ids of new records.
            HBKey<HBAbstractKey::kMaxLength> items{std::in_place, 0};
            Require(items.Concat(kTable, KItems));
            HBPosition node(storage.get(), items);
            Require(node.Put(KSerNum, HBSerialKey<9>(0)));
            node.Disassociate();
        }
        const DBDataType types[] = {kDBText, kDBText, kDBNumber, kDBText};
        for (int i = 0; i < 4; ++i) {
            DBField::FieldDefinition definition;
            definition.mFieldType = DBField::kNormal;
            definition.mDataType = uint8_t(types[i]);
            definition.mMaxRepetitions = i == 3 ? 3 : 1;
            uint8_t bytes[DBField::FieldDefinition::kSize];
            definition.Write(bytes);
            HBKey<HBAbstractKey::kMaxLength> fieldPath{std::in_place, 0};
            Require(fieldPath.Concat(kTable, KCatalog, KItems, kFields[i]));
            HBPosition field;
            field.SetAnchor(root, fieldPath);
            Require(field.Put(KType, bytes, uint32_t(sizeof bytes)));
            field.Disassociate();
        }
        root.Disassociate();
    }

    long long CountRecords() const {
        DBRecordSetPtr all;
        if (all.Reset(*user, table) != 0 || !all) return -1;
        return all->GetRowCount();
    }
    void DeleteAll() {
        DBRecordSetPtr all;
        Require(all.Reset(*user, table) == 0);
        DBRecordCursor cursor;
        cursor.SetRowSet(all);
        cursor.Set(DBRow::MakeKey(KBegin));
        DBTransaction transaction;
        Require(cursor.DeleteAll(transaction, nullptr) == 0);
        Require(transaction.Commit(nullptr, false, false) == 0);
    }

    std::unique_ptr<HBFile> storage;
    DBFile database;
    std::unique_ptr<QXSession> ownSession;
    QXSession& session;
    RefCountedObjPtr<ScratchUser> user;
    HBSerialKey<5> table{std::in_place, 0};
    QXWindowModel* window = nullptr;
};

}  // namespace Quarn::ImportScratch
