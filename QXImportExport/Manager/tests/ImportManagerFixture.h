#pragma once
// Imports into engine-made files: a target file of the user-model fixture whose table has
// the fields Name (text), City (text), Amount (number), Reps (text, 3 repetitions) and
// Pict (container), a window on its layout, and an import manager whose user-interface
// seams answer as the test scripts them: the source, the mapping, the task that stops
// after n calls, the summary. Sources are files written by Python or other engine files.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Schema/DBSchema.h"
#include "DBEngine/Sets/DBResultSet.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Sets/DBSortSpec.h"
#include "HBAM/Cache/HBEngine.h"
#include "QXImportExport/Manager/QXImportManager.h"
#include "QXImportExport/Translators/QXImportTranslator.h"
#include "QXImportExport/tests/ImportTestSupport.h"
#include "QXScript/Scripts/ScriptStep.h"
#include "QXUserModel/DataEntry/DataEntryModel.h"
#include "QXUserModel/Scripts/EngineScriptRuntime.h"
#include "QXUserModel/tests/UserModelFixture.h"
#include "Support/Runtime/Task.h"

namespace Quarn::ImportManagerTest {

using UserModelTest::kTable;
using UserModelTest::kTextField;
using UserModelTest::U;

inline const HBSerialKey<5> kName = kTextField;  // field 1
inline const HBSerialKey<5> kCity(3);
inline const HBSerialKey<5> kAmount(4);
inline const HBSerialKey<5> kReps(5);
inline const HBSerialKey<5> kPict(6);
inline const HBSerialKey<5> kNone = Key5(KUnknown);

using D = QXTranslationData;
using Kind = QXImportFieldMapEntry::Mapping;

// Stops the import at its n-th progress call (never with 0).
class StoppingHandler : public TaskHandler {
public:
    bool Continue(Task&) override { return mStopAt == 0 || ++mCalls < mStopAt; }
    int mStopAt = 0;
    int mCalls = 0;
};

class TestImportManager : public QXImportManager {
public:
    using QXImportManager::QXImportManager;
    DBError SpecifyImportFile(UniversalPath& path, QuadChar& fileType, bool& chosen, QXImportLinkToInfo*) override {
        ++mFilesAsked;
        if (mSourceType == D::FTNone) return QXImportManager::SpecifyImportFile(path, fileType, chosen, nullptr);
        path = mSource;
        fileType = mSourceType;
        chosen = true;
        return 0;
    }
    bool SpecifyMapping() override {
        ++mMappingsAsked;
        if (mMapping) mMapping(GetOptions());
        return mMappingAnswer;
    }
    Task* CreateTask() const override {
        return new Task(0, 1, GetTranslator()->GetProgressStart(), GetTranslator()->GetProgressEnd(), &mHandler);
    }
    void DoSummary(const unistring&, long long imported, long long skipped, long long fieldsSkipped) override {
        mSummaries.push_back({imported, skipped, fieldsSkipped});
    }
    DBError ImportAsNewTable(HBSerialKey<5>& key) override {
        if (!mNewTable) return QXImportManager::ImportAsNewTable(key);
        key = *mNewTable;
        return 0;
    }

    UniversalPath mSource;
    QuadChar mSourceType = D::FTNone;
    std::function<void(QXImportOptions&)> mMapping;
    bool mMappingAnswer = true;
    mutable StoppingHandler mHandler;
    std::vector<std::vector<long long>> mSummaries;
    const HBSerialKey<5>* mNewTable = nullptr;
    int mFilesAsked = 0;
    int mMappingsAsked = 0;
};

// The map for the columns in order: a field and its kind each (KUnknown: not imported).
inline void SetMap(QXImportOptions& options, const std::vector<std::pair<HBSerialKey<5>, Kind>>& columns) {
    std::vector<QXImportFieldMapEntry>& map = options.GetFieldMap();
    map.clear();
    for (const auto& [field, kind] : columns) map.emplace_back(field, kind);
}

// A runtime that can stand on a step outside any script, as an Import Records step runs.
class ImportRuntime : public EngineScriptRuntime {
public:
    using EngineScriptRuntime::EngineScriptRuntime;
    void SetCurrentStep(const ScriptStep& step) { mCurrentStep = step; }
};

class ImportSession : public UserModelTest::TestSession {
public:
    using UserModelTest::TestSession::TestSession;
    ScriptRuntimeBase* CreateScriptRuntime() const override {
        return new ImportRuntime(const_cast<ImportSession&>(*this));
    }
};

class ImportFiles : public UserModelTest::UserModelFiles {
protected:
    void SetUp() override {
        UserModelTest::UserModelFiles::SetUp();
        mSession = std::make_unique<ImportSession>(Login());
        // Text and dBASE files are imported under the application type that allows them.
        mEngine->SetApplicationInfo(U("test"), U("1"), 3);
    }
    void TearDown() override {
        mWindow = nullptr;
        mTarget = nullptr;
        UserModelTest::UserModelFiles::TearDown();
    }

    // A file with the import fields and records 1..n; its first occurrence's key.
    QXFileUser* MakeFile(const std::string& name, size_t records, UserModelTest::FileSpec spec = {}) {
        for (size_t i = 1; i <= records; ++i) spec.records.push_back(i);
        if (spec.records.empty()) spec.records.push_back(1);  // the text field is made with records
        mMade[name] = Make(name, spec);
        QXFileUser* file = Open(name);
        if (!file) return nullptr;
        NameField(*file, kName, "Name");
        AddField(*file, kCity, "City", kDBText, 1);
        AddField(*file, kAmount, "Amount", kDBNumber, 1);
        AddField(*file, kReps, "Reps", kDBText, 3);
        AddField(*file, kPict, "Pict", kDBContainer, 1);
        if (records == 0) DeleteAll(*file);
        return file;
    }
    // The target: a file and a window on its layout.
    void MakeTarget(size_t records, UserModelTest::FileSpec spec = {}) {
        mTarget = MakeFile(mTargetName, records, spec);
        ASSERT_NE(mTarget, nullptr);
        mWindow = OpenWindow(*mTarget);
        ASSERT_NE(mWindow, nullptr);
    }
    HBSerialKey<5> Occurrence(const std::string& file, size_t n = 0) { return mMade[file].occurrences[n]; }

    static void NameField(QXFileUser& file, const HBSerialKey<5>& key, const char* name) {
        DBSchema schema(file);
        DBFieldCatalog* fields = schema.GetFieldCatalog(kTable, false);
        ASSERT_NE(fields, nullptr);
        if (!fields->IsOpen()) {
            ASSERT_EQ(int(fields->Open()), 0);
        }
        DBField field(*fields, key);
        ASSERT_EQ(int(field.Open()), 0);
        ASSERT_EQ(int(field.SetName(U(name))), 0);
        ASSERT_EQ(int(field.Commit(true, nullptr)), 0);
        ASSERT_EQ(int(schema.Commit(nullptr)), 0);
    }
    static void AddField(QXFileUser& file, const HBSerialKey<5>& key, const char* name, DBDataType type,
                         uint16_t repetitions, DBField::FieldType fieldType = DBField::kNormal) {
        DBSchema schema(file);
        DBFieldCatalog* fields = schema.GetFieldCatalog(kTable, false);
        ASSERT_NE(fields, nullptr);
        if (!fields->IsOpen()) {
            ASSERT_EQ(int(fields->Open()), 0);
        }
        DBField field(*fields, KNull);
        ASSERT_EQ(int(field.Create(&key)), 0);
        ASSERT_EQ(int(field.SetName(U(name))), 0);
        field.SetFieldType(fieldType);
        field.SetDataType(type);
        if (repetitions > 1) field.SetMaxRepetitions(repetitions);
        ASSERT_EQ(int(field.Commit(true, nullptr)), 0);
        ASSERT_EQ(int(schema.Commit(nullptr)), 0);
    }
    static void DeleteAll(QXFileUser& file) {
        DBRecordSetPtr all;
        ASSERT_EQ(int(all.Reset(file, kTable)), 0);
        DBRecordCursor cursor;
        cursor.SetRowSet(all);
        cursor.Set(DBRow::MakeKey(KBegin));
        DBTransaction transaction;
        ASSERT_EQ(int(cursor.DeleteAll(transaction, nullptr)), 0);
        ASSERT_EQ(int(transaction.Commit(nullptr, false, false)), 0);
    }

    // Writes values into a record (text for text fields, numbers as typed).
    static void Put(QXFileUser& file, uint64_t rid, const HBSerialKey<5>& key, const std::string& value,
                    short repetition = 1) {
        const DBField field(file, DBFieldSpec(kTable, key, 1));
        DBTransaction transaction;
        DBRecordCursor record(file, kTable, HBSerialKey<9>(rid));
        DBData data;
        ASSERT_EQ(int(data.SetAsText(value, file.GetLocale(), field.GetDataType())), 0);
        ASSERT_EQ(int(record.PutData(transaction, data, DBFieldSpec(kTable, key, repetition), field, nullptr, false)),
                  0);
        ASSERT_EQ(int(transaction.Commit(nullptr, false, false)), 0);
    }

    static std::string Cell(const DBRecordCursor& cursor, QXFileUser& file, const HBSerialKey<5>& key,
                            short repetition = 1) {
        const DBField field(file, DBFieldSpec(kTable, key, 1));
        DBData value;
        if (cursor.GetData(value, DBFieldSpec(kTable, key, repetition), field, 0, 0) != 0) return "<error>";
        return ImportTest::TextOf(value);
    }
    // Every record of the table in record-id order: its id and the fields asked for.
    static std::vector<std::vector<std::string>> Rows(QXFileUser& file, const std::vector<HBSerialKey<5>>& fields) {
        std::vector<std::vector<std::string>> rows;
        DBRecordSetPtr all;
        if (all.Reset(file, kTable) != 0) return rows;
        DBRecordCursor cursor;
        cursor.SetRowSet(all);
        cursor.Set(DBRow::MakeKey(KBegin));
        cursor.SetTraversalMode(true);
        cursor.BeginIteration();
        while (cursor.GetNext()) {
            std::vector<std::string> row{std::to_string(cursor.GetRowKey().GetSerialKeyValue())};
            for (const HBSerialKey<5>& field : fields) row.push_back(Cell(cursor, file, field));
            rows.push_back(row);
        }
        cursor.EndIteration();
        return rows;
    }
    // The window's found set, in its order, as record ids.
    std::vector<uint64_t> FoundIds() {
        std::vector<uint64_t> ids;
        DBRecordCursor cursor;
        cursor.SetRowSet(DBRowSetPtr(mWindow->GetResultSet()));
        cursor.Set(DBRow::MakeKey(KBegin));
        cursor.BeginIteration();
        while (cursor.GetNext()) ids.push_back(cursor.GetRowKey().GetSerialKeyValue());
        cursor.EndIteration();
        return ids;
    }
    // Shows only these records, in this order of record ids.
    void ShowOnly(const std::vector<uint64_t>& ids, QXWindowModel* window = nullptr) {
        if (!window) window = mWindow;
        auto* set = dynamic_cast<DBResultSet*>(window->GetResultSet());
        ASSERT_NE(set, nullptr);
        set->ExcludeAll();
        for (uint64_t id : ids) ASSERT_EQ(int(set->GetEditableRowIdList()->Add(HBSerialKey<9>(id))), 0);
        window->GetDataEntryModel().SetupFoundSet(true);
    }
    // Closes a file the test session holds.
    void Close(QXFileUser* file) {
        RefCountedObjPtr<DBFileUser> held(file);
        ASSERT_EQ(int(mSession->CloseFileUser(held)), 0);
    }
    void SortBy(const HBSerialKey<5>& field, bool descending) {
        DBSortSpec order;
        DBSortSpec::Entry entry;
        entry.mSortOrder = descending ? DBSortSpec::kDescending : DBSortSpec::kAscending;
        entry.SetFieldSpec(DBFieldSpec(Occurrence(mTargetName), field, 1));
        order.mVector.push_back(entry);
        ASSERT_EQ(int(mWindow->GetDataEntryModel().SortRecords(false, &order)), 0);
    }

    // The Import Records step the runtime stands on (id 35), with its flags.
    void RunAsStep(int32_t flags) {
        ScriptStep step;
        step.SetStepID(35);
        step.SetFlag(flags, true);
        static_cast<ImportRuntime&>(mSession->GetScriptRuntime()).SetCurrentStep(step);
    }
    // Stores the options the next import of the target loads.
    void StoreOptions(int32_t mode, uint8_t flags, const std::vector<std::pair<HBSerialKey<5>, Kind>>& columns) {
        QXImportOptions options(*mTarget);
        options.SetTable(Occurrence(mTargetName), false);
        SetMap(options, columns);
        options.SetImportAction(mode);
        options.SetFlag(flags, true);
        ASSERT_TRUE(options.Save());
    }
    // A manager on the window importing the file of that type.
    std::unique_ptr<TestImportManager> Manager(const UniversalPath& source, QuadChar type) {
        auto manager = std::make_unique<TestImportManager>(*mWindow);
        manager->mSource = source;
        manager->mSourceType = type;
        return manager;
    }
    // The stored profile of a text type for the target, with or without field names.
    void StoreTextProfile(QuadChar type, bool firstRowIsData) {
        QXTranslationProfile profile(type, firstRowIsData);
        ASSERT_TRUE(profile.Save(*mTarget, Occurrence(mTargetName), KImportOrder));
    }
    // A CSV file written by Python's csv module from the rows.
    UniversalPath WriteCSV(const std::string& name, const std::vector<std::vector<std::string>>& rows) {
        std::string program = "import csv\nrows = [";
        for (const auto& row : rows) {
            program += "[";
            for (const std::string& cell : row) program += "'" + cell + "',";
            program += "],";
        }
        program += "]\nwith open('" + name + "', 'w', newline='', encoding='utf-8') as f:\n    csv.writer(f).writerows(rows)\n";
        mFiles.Python(program);
        return mFiles.Universal(name);
    }

    ImportTest::Folder mFiles;
    std::string mTargetName = "Target.qx7";
    std::map<std::string, UserModelTest::MadeFile> mMade;
    QXFileUser* mTarget = nullptr;
    UserModelTest::TestWindow* mWindow = nullptr;
};

}  // namespace Quarn::ImportManagerTest
