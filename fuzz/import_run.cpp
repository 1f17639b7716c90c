// A whole import of any comma-separated text into a scratch file: the input's first bytes
// pick the mode, the option bits and the map of four columns, the rest is the source.
// Whatever the import answers, its counters agree with the records the table gained, and
// the file stays sound for the storage checker.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Schema/DBSchema.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "HBAM/Tree/HBChecker.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "QXImportExport/Manager/QXImportManager.h"
#include "QXImportExport/Translators/QXImportTranslator.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Layouts/QXLayoutCatalog.h"
#include "Support/Runtime/Task.h"
#include "fuzz/ImportFuzz.h"
#include "QXUserModel/Windows/QXFileUser.h"
#include "QXUserModel/Windows/QXSession.h"
#include "QXUserModel/Windows/QXWindowModel.h"
#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "DBEngine/Sessions/DBFile.h"
#include "fuzz/CatalogFuzz.h"

using namespace Quarn;

namespace {

using CatalogFuzz::Check;

const HBSerialKey<5> kTable(129);
// Name, City (text), Amount (number), Reps (text, three repetitions).
const HBSerialKey<5> kFields[] = {HBSerialKey<5>(1), HBSerialKey<5>(2), HBSerialKey<5>(3), HBSerialKey<5>(4)};


class FuzzUser : public QXFileUser {
public:
    using QXFileUser::QXFileUser;
    bool HasGlobalAccess() const override { return true; }
    DBPrivilegesRef GetPrivileges() const override { return nullptr; }
};

// One file, table, occurrence, layout and window for the process.
struct Scratch {
    Scratch()
        : file((unistring::SetupEncodingTable(), StorageFuzz::FreshFile("import_run.qx7"))),
          database(file.get()),
          session(DBAuthenticationInfo()) {
        DBLockManager::Install(&locks);
        StoreTable();
        user = new FuzzUser(session, &database, nullptr);
        session.AddFileUser(*user);
        {
            DBSchema schema(*user);
            DBTableAliasCatalog& occurrences = schema.GetTableAliasCatalog();
            Check(occurrences.Open() == 0);
            DBTableAlias occurrence(occurrences, KNull);
            Check(occurrence.Create(nullptr) == 0);
            (void)occurrence.SetName(unistring(L"Main"));
            HBSerialKey<5> local{std::in_place, 0};
            local = KLocalToFile;
            occurrence.SetDefinition(local, kTable);
            Check(occurrence.Commit(true, nullptr) == 0);
            table = occurrence.GetKey();
            Check(schema.Commit(nullptr) == 0);
        }
        HBSerialKey<7> layout{std::in_place, 0};
        {
            QXLayoutCatalog layouts(*user);
            QXLayout made(layouts, KNull);
            Check(made.Create(nullptr) == 0);
            (void)made.SetName(unistring(L"Main"));
            const_cast<QXLayout::LayoutDef&>(made.GetLayoutDef()).mTableAliasKey = table;
            made.PutLayoutDef(false);
            Check(made.Commit(true, nullptr) == 0);
            layout = made.GetKey();
        }
        window = session.OpenWindow(*user, nullptr, nullptr, nullptr, true, false, &layout);
        Check(window != nullptr);
        HBEngine::sEngine->SetApplicationInfo(unistring(L"fuzz"), unistring(L"1"), 3);
    }
    // The table's field definitions, written as the engine stores them.
    void StoreTable() {
        HBPosition root;
        Check(root.SetAnchorToRoot(file.get()));
        CatalogFuzz::StartTable(root, kTable);
        const DBDataType types[] = {kDBText, kDBText, kDBNumber, kDBText};
        for (int i = 0; i < 4; ++i) {
            DBField::FieldDefinition definition;
            definition.mFieldType = DBField::kNormal;
            definition.mDataType = uint8_t(types[i]);
            definition.mMaxRepetitions = i == 3 ? 3 : 1;
            uint8_t bytes[DBField::FieldDefinition::kSize];
            definition.Write(bytes);
            HBPosition field(root, CatalogFuzz::Join({&kTable, &KCatalog, &KItems, &kFields[i]}));
            Check(field.Put(KType, bytes, uint32_t(sizeof bytes)));
            field.Disassociate();
        }
        root.Disassociate();
    }

    std::unique_ptr<HBFile> file;
    CatalogFuzz::GrantingLockManager locks;
    DBFile database;
    QXSession session;
    RefCountedObjPtr<FuzzUser> user;
    HBSerialKey<5> table{std::in_place, 0};
    QXWindowModel* window = nullptr;
};

Scratch& Shared() {
    static Scratch* scratch = new Scratch;  // lives to the end of the process
    return *scratch;
}

long long CountRecords(QXFileUser& user, const HBSerialKey<5>& table) {
    DBRecordSetPtr all;
    if (all.Reset(user, table) != 0 || !all) return -1;
    return all->GetRowCount();
}

class FuzzManager : public QXImportManager {
public:
    FuzzManager(QXWindowModel& window, const UniversalPath& source, const uint8_t* choice)
        : QXImportManager(window), mSource(source), mChoice(choice) {}
    DBError SpecifyImportFile(UniversalPath& path, QuadChar& type, bool& chosen, QXImportLinkToInfo*) override {
        path = mSource;
        type = QXTranslationData::FTCommaSep;
        chosen = true;
        return 0;
    }
    bool SpecifyMapping() override {
        QXImportOptions& options = GetOptions();
        options.SetImportAction(mChoice[0] % 3);
        options.SetFlag(0x0F, false);
        options.SetFlag(mChoice[1] & 0x0F, true);
        std::vector<QXImportFieldMapEntry>& map = options.GetFieldMap();
        map.clear();
        for (int i = 0; i < 4; ++i) {
            const uint8_t pick = mChoice[2 + i];
            if ((pick & 7) >= 4) map.emplace_back();
            else map.emplace_back(kFields[pick & 3], int32_t((pick >> 3) % 3));
        }
        return true;
    }
    Task* CreateTask() const override {
        return new Task(0, 1, GetTranslator()->GetProgressStart(), GetTranslator()->GetProgressEnd(), &mHandler);
    }
    UniversalPath mSource;
    const uint8_t* mChoice;
    mutable TaskHandler mHandler;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) return 0;
    Scratch& scratch = Shared();
    UniversalPath source = ImportFuzz::Write("import_run.csv", data + 6, size - 6);
    QXWindowModel* window = scratch.window;
    const long long before = CountRecords(*scratch.user, scratch.table);
    {
        FuzzManager manager(*window, source, data);
        const DBError result = manager.PerformImport(QXTranslationData::FTNone);
        const long long after = CountRecords(*scratch.user, scratch.table);
        Check(after >= before);
        Check(manager.GetRecordsImported() >= 0 && manager.GetRecordsSkipped() >= 0 && manager.GetFieldsSkipped() >= 0);
        // Records are added by the add mode and by the adding of the others; no more than
        // were counted as imported.
        Check(after - before <= manager.GetRecordsImported());
        if (manager.GetOptions().GetImportAction() == 0 && result == 0)
            Check(after - before == manager.GetRecordsImported());
        if (result == 0) Check(manager.GetRecordsSkipped() == 0 && manager.GetFieldsSkipped() == 0);
    }
    // The table is emptied now and then, so that it does not grow without end.
    if (CountRecords(*scratch.user, scratch.table) > 500) {
        DBRecordSetPtr all;
        Check(all.Reset(*scratch.user, scratch.table) == 0);
        DBRecordCursor cursor;
        cursor.SetRowSet(all);
        cursor.Set(DBRow::MakeKey(KBegin));
        DBTransaction transaction;
        Check(cursor.DeleteAll(transaction, nullptr) == 0);
        Check(transaction.Commit(nullptr, false, false) == 0);
    }
    HVerifyStats stats;
    Check(HBChecker::VerifyAllPages(scratch.file.get(), &stats) == 0);
    return 0;
}
