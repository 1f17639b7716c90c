#pragma once
// Database files for the user-model tests, built with the engine and the layout model:
// each has the accounts "alice" and "carol" (password "pw"), one table with its own
// occurrences, occurrences of the tables of the files it refers to, layouts on those
// occurrences, and optionally opening and closing scripts in its document preferences.
// A session of the test's own classes opens them as the application would, through
// the engine's open; its windows, runtime and hooks record what they are asked.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Locks/tests/RunningLockMgr.h"
#include "DBEngine/Schema/DBFileRefCatalog.h"
#include "DBEngine/Schema/DBSchema.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DocumentPrefs.h"
#include "DBEngine/Sessions/tests/SecureFileMaker.h"
#include "DBEngine/Sets/DBRidList.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/File/tests/HBTestSupport.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Tree/HPageLayer.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Layouts/QXLayoutCatalog.h"
#include "QXScript/Scripts/QXScript.h"
#include "QXScript/Scripts/QXScriptCatalog.h"
#include "QXUserModel/ActiveObjects/ActiveObjectBase.h"
#include "QXUserModel/Windows/QXFileUser.h"
#include "QXUserModel/Windows/QXSession.h"
#include "QXUserModel/Windows/QXWindowModel.h"
#include "QXUserModel/Scripts/ScriptRuntimeBase.h"
#include "Support/Text/Text.h"

namespace Quarn::UserModelTest {

using SecureFile::U;
using KeyPath = HBKey<HBAbstractKey::kMaxLength>;

inline std::string Std(const unistring& text) {
    std::string out;
    for (unsigned short c : text) out.push_back(c < 128 ? char(c) : '?');
    return out;
}

inline KeyPath MakePath(std::initializer_list<const HBAbstractKey*> parts) {
    KeyPath path{std::in_place, 0};
    for (const HBAbstractKey* part : parts) EXPECT_TRUE(path.Append(*part));
    return path;
}

// Every file's own table, and the text field of a table with records.
inline const HBSerialKey<5> kTable(129);
inline const HBSerialKey<5> kTextField(1);
inline const HBSerialKey<5> kPictureField(2);

struct FileSpec {
    // Local occurrences of the file's table, by name; the layouts name them.
    std::vector<std::string> occurrences = {"Main"};
    // Layouts: name and the index of its occurrence in occurrences, or, from 100 on, of
    // the reference in references. The first is the default layout.
    std::vector<std::pair<std::string, int>> layouts = {{"Main", 0}};
    // Definition flags of the layouts, by index (the default flags beyond the vector); a
    // layout with the occurrence index -1 is a folder.
    std::vector<uint32_t> layoutFlags;
    // Files whose table this file shows through an occurrence of its own.
    std::vector<std::string> references;
    bool openScript = false;
    bool closeScript = false;
    // The file's automatic login: alice's (full access), or with dataEntryLogin dave's (the
    // built-in data-entry set).
    bool autoLogin = false;
    bool dataEntryLogin = false;
    // With readOnlyLogin rita's (the built-in read-only set).
    bool readOnlyLogin = false;
    // The ids of the table's records, as its master list holds them.
    std::vector<uint64_t> records;
    // The text field's option and validation bits.
    uint32_t textOptions = 0;
    uint32_t textValidation = 0;
    // A container field (kPictureField) beside the text field.
    bool containerField = false;
    // Every privilege set may share the file: a host serves it to guests.
    bool shareable = false;

    static FileSpec Scripts(bool open, bool close) {
        FileSpec spec;
        spec.openScript = open;
        spec.closeScript = close;
        return spec;
    }
    // A file with a layout on its own occurrence and one on each referenced file's table.
    static FileSpec Referring(const std::vector<std::string>& files) {
        FileSpec spec;
        spec.references = files;
        for (size_t i = 0; i < files.size(); ++i) spec.layouts.push_back({"On " + files[i], int(100 + i)});
        return spec;
    }
};

// The keys the file was built with.
struct MadeFile {
    std::vector<HBSerialKey<5>> occurrences;  // local first, then one per reference
    std::vector<HBSerialKey<7>> layouts;
    HBSerialKey<5> openScript{std::in_place, 0};
    HBSerialKey<5> closeScript{std::in_place, 0};
};

// Records what the window is told.
class TestWindow : public QXWindowModel {
public:
    using QXWindowModel::QXWindowModel;
    // As a shell shows it: the records area is the whole window.
    CoordRect GetScrollableViewBounds() const override {
        const XRect& r = GetWindowRect();
        return CoordRect(Coord(0.0f), Coord(0.0f), Coord(float(int(r.right) - int(r.left))),
                         Coord(float(int(r.bottom) - int(r.top))));
    }
    void OnIdle(bool busy) override {
        ++mIdles;
        mLastIdleBusy = busy;
        QXWindowModel::OnIdle(busy);
    }
    void OnDataChange(unsigned long kind, const HBSerialKey<5>& occurrence, const HBSerialKey<9>* rid,
                      const DBFieldSpec* spec) override {
        mChanges.push_back({kind, occurrence.GetSerialKeyValue(), rid ? rid->GetSerialKeyValue() : 0, false});
        QXWindowModel::OnDataChange(kind, occurrence, rid, spec);
        Act();
    }
    void OnDataChange(unsigned long kind, const HBSerialKey<5>& occurrence, const DBRidList& rids, DBRidListIter& iter,
                      const DBFieldSpec* spec) override {
        mChanges.push_back({kind, occurrence.GetSerialKeyValue(), 0, true});
        QXWindowModel::OnDataChange(kind, occurrence, rids, iter, spec);
        Act();
    }
    // Runs the test's action last: it may close this window.
    void Act() {
        if (!mOnChange) return;
        const std::function<void(TestWindow&)> action = mOnChange;
        action(*this);
    }
    struct Change {
        unsigned long kind;
        uint64_t occurrence;
        uint64_t rid;
        bool list;
        bool operator==(const Change&) const = default;
    };
    // Events whose trigger starts a script (a frame queued in the runtime), unless its
    // flag is masked while an earlier one runs.
    bool RunTrigger(unsigned short event, uint32_t flag) override {
        mTriggersRun.push_back(event);
        if (!mScriptedEvents.count(event) || (GetTriggerMask() & flag)) return false;
        auto* state = new TriggerState(*this, event, int(flag));
        // Through the runtime that runs scripts, as a layout's trigger goes.
        if (GetSession().GetScriptRuntime().CallTriggerScript(*this, HBSerialKey<5>(1), state) != 0) return false;
        state->Init(*this);
        return true;
    }
    // The shell's half of an external object: the test's maker, else the base's answer.
    DBError CreateELOInstance(const DBCursor& cursor, short index, const CoordRect& frame, const CoordRect& clip,
                              ELO_Instance*& instance) override {
        if (!mMakeELO) return QXWindowModel::CreateELOInstance(cursor, index, frame, clip, instance);
        return mMakeELO(index, instance);
    }
    std::function<DBError(short, ELO_Instance*&)> mMakeELO;
    // The questions of the found-set operations: the test's answers, else the base's.
    void ConfirmQueryResult(DBError& error) override {
        ++mQueryConfirms;
        if (mOnQueryResult)
            mOnQueryResult(error);
        else
            QXWindowModel::ConfirmQueryResult(error);
    }
    bool SpecifySortSpec(DBSortSpec& order, SortAction& action) override {
        ++mSortAsked;
        return mOnSortSpec ? mOnSortSpec(order, action) : true;
    }
    bool SpecifyOmitCount(long long& count) override {
        ++mOmitAsked;
        return mOnOmitCount ? mOnOmitCount(count) : true;
    }
    void SetRowSelectionInView() override { ++mSelectionsShown; }
    void OnRowSetChange(DBRowSet* set, bool reset, bool notify) override {
        ++mRowSetChanges;
        QXWindowModel::OnRowSetChange(set, reset, notify);
    }
    std::function<void(DBError&)> mOnQueryResult;
    std::function<bool(DBSortSpec&, SortAction&)> mOnSortSpec;
    std::function<bool(long long&)> mOnOmitCount;
    int mQueryConfirms = 0;
    int mSortAsked = 0;
    int mOmitAsked = 0;
    int mSelectionsShown = 0;
    int mRowSetChanges = 0;
    std::set<unsigned short> mScriptedEvents;
    std::vector<unsigned short> mTriggersRun;
    int mIdles = 0;
    bool mLastIdleBusy = false;
    std::vector<Change> mChanges;
    std::function<void(TestWindow&)> mOnChange;
};

// Allows triggers (the base runtime runs none), so that opening and closing scripts queue.
class TestRuntime : public ScriptRuntimeBase {
public:
    using ScriptRuntimeBase::ScriptRuntimeBase;
    bool AllowTriggers(QXFileUser*, bool) override { return mTriggersAllowed; }
    void OnIdle() override { ++mIdles; }
    void SetErrorCapture(bool on) { mErrorCapture = on; }
    int mIdles = 0;
};

class TestSession : public QXSession {
public:
    using QXSession::QXSession;
    ~TestSession() override = default;
    QXWindowModel* CreateWindowObject(const QXFileUser& fileUser, const HBAbstractKey& layout, const unistring* name,
                                      const XRect* rect) const override {
        return new TestWindow(fileUser, layout, name, rect);
    }
    QXWindowModel* CreateWindowObject(const QXWindowModel& source, const HBAbstractKey& layout,
                                      const unistring* name, const XRect* rect) const override {
        return new TestWindow(source, layout, name, rect);
    }
    ScriptRuntimeBase* CreateScriptRuntime() const override {
        return new TestRuntime(const_cast<TestSession&>(*this));
    }
    void HandleError(const DBError& error) const override {
        if (error != 0) mErrors.push_back(int(error));
        QXSession::HandleError(error);
    }
    bool ConfirmAction(const DBError& question) const override {
        mQuestions.push_back(int(question));
        return mAnswer;
    }
    // The login view: each ask takes the next of mLogins; none left cancels (1).
    DBError Authenticate(const DBError& lastError, unsigned long flags, const UniversalPath& path,
                         DBAuthenticationInfo& login, unistring*& newPassword) override {
        ++mLoginsAsked;
        if (mLogins.empty()) return QXSession::Authenticate(lastError, flags, path, login, newPassword);
        login.SetToUserNamePassword(U(mLogins.front().first), U(mLogins.front().second));
        mLogins.erase(mLogins.begin());
        return 0;
    }
    // A question with choices answers mChoice when it is set, else as the yes-or-no one.
    int ConfirmActionChoice(const DBError& question) const override {
        if (mChoice == 0) return QXSession::ConfirmActionChoice(question);
        mQuestions.push_back(int(question));
        return mChoice;
    }
    void OnWindowListChange() const override { ++mListChanges; }

    int mChoice = 0;
    std::vector<std::pair<std::string, std::string>> mLogins;
    int mLoginsAsked = 0;
    mutable std::vector<int> mErrors;
    mutable std::vector<int> mQuestions;
    mutable int mListChanges = 0;
    bool mAnswer = true;
};

class UserModelFiles : public HBTest::EngineTest {
protected:
    void SetUp() override {
        unistring::SetupEncodingTable();
        HBTest::EngineTest::SetUp();
        HPageLayer::Install();
        mEngine->mFileExtension = U(".qx7");
        mLocks = std::make_unique<LockTest::RunningLockMgr>();
        mSession = std::make_unique<TestSession>(Login());
    }
    void TearDown() override {
        mSession.reset();
        mLocks.reset();
        DBData::ClearCachedTempBuffers();
        HBTest::EngineTest::TearDown();
    }

    static DBAuthenticationInfo Login() {
        DBAuthenticationInfo login;
        login.SetToUserNamePassword(U("alice"), U("pw"));
        return login;
    }

    // Writes the file; the files it refers to need not exist yet.
    MadeFile Make(const std::string& name, const FileSpec& spec = FileSpec()) {
        const UniversalPath path = PathOf(name);
        SecureFile::FileSpec secure;
        if (spec.autoLogin) secure.autoLogin = spec.readOnlyLogin ? "rita" : spec.dataEntryLogin ? "dave" : "alice";
        secure.dataEntryAccount = spec.dataEntryLogin;
        secure.readOnlyAccount = spec.readOnlyLogin;
        secure.shareable = spec.shareable;
        SecureFile::Make(path, secure);
        MadeFile made;
        HBFile storage(path);
        EXPECT_TRUE(storage.Open(File::kReadWritePermission));
        {
            HBPosition fields(&storage, MakePath({&kTable, &KCatalog}));
            fields.Disassociate();
            HBPosition member(&storage, MakePath({&KTableCatalog, &KItems, &kTable}));
            member.Disassociate();
            if (!spec.records.empty()) {
                // Field 1 is a text field; each record is there as a committed one is.
                DBField::FieldDefinition definition;
                definition.mFieldType = DBField::kNormal;
                definition.mDataType = kDBText;
                definition.mOptions = spec.textOptions;
                definition.mValidationOptions = spec.textValidation;
                uint8_t bytes[DBField::FieldDefinition::kSize];
                definition.Write(bytes);
                HBPosition index(&storage, MakePath({&kTable, &KCatalog, &KIndex}));
                EXPECT_TRUE(index.Put(KModCount, HBSerialKey<5>(1)));
                index.Disassociate();
                HBPosition field(&storage, MakePath({&kTable, &KCatalog, &KItems, &kTextField}));
                EXPECT_TRUE(field.Put(KType, bytes, uint32_t(sizeof bytes)));
                field.Disassociate();
                if (spec.containerField) {
                    DBField::FieldDefinition container;
                    container.mFieldType = DBField::kNormal;
                    container.mDataType = kDBContainer;
                    container.Write(bytes);
                    HBPosition second(&storage, MakePath({&kTable, &KCatalog, &KItems, &kPictureField}));
                    EXPECT_TRUE(second.Put(KType, bytes, uint32_t(sizeof bytes)));
                    second.Disassociate();
                }
                DBRidList list(&storage, MakePath({&kTable, &KMasterList}), false);
                for (uint64_t id : spec.records) {
                    const HBSerialKey<9> rid(id);
                    HBPosition record(&storage, MakePath({&kTable, &KItems, &rid}));
                    EXPECT_TRUE(record.Put(KModCount, HBSerialKey<9>(1)));
                    record.Disassociate();
                    list.Add(rid);
                }
                // The record list's counter stands at the highest id, so that a new
                // record gets an id of its own.
                uint64_t highest = 0;
                for (uint64_t id : spec.records) highest = std::max(highest, id);
                HBPosition items(&storage, MakePath({&kTable, &KItems}));
                EXPECT_TRUE(items.Put(KSerNum, HBSerialKey<9>(highest)));
                items.Disassociate();
            }
        }
        {
            DBSession maker(uint32_t(910000));
            DBFile file(&storage);
            DBError error = 0;
            HBFile* cache = maker.InternalCreateTempFile(&file, DBSession::kFileJustOpened, error);
            EXPECT_EQ(int(error), 0);
            RefCountedObjPtr<DBFileUser> user(new DBFileUser(&maker, &file, cache));
            user->SetPrivileges(KNull, true);
            for (const std::string& occurrence : spec.occurrences)
                made.occurrences.push_back(AddOccurrence(*user, KLocalToFile, occurrence));
            for (const std::string& reference : spec.references) {
                const HBSerialKey<5> ref = AddReference(*user, reference);
                made.occurrences.push_back(AddOccurrence(*user, ref, reference.substr(0, reference.find('.'))));
            }
            {
            QXLayoutCatalog layouts(*user);
            for (size_t n = 0; n < spec.layouts.size(); ++n) {
                const auto& [layoutName, occurrence] = spec.layouts[n];
                QXLayout layout(layouts, KNull);
                EXPECT_EQ(int(layout.Create(nullptr)), 0);
                EXPECT_EQ(int(layout.SetName(U(layoutName))), 0);
                if (n < spec.layoutFlags.size()) layout.SetFlags(long(spec.layoutFlags[n]), false);
                if (occurrence == -1) layout.SetFolderState(1);
                const size_t index = occurrence >= 100 ? spec.occurrences.size() + (occurrence - 100) : size_t(occurrence);
                if (occurrence >= 0 && index < made.occurrences.size()) {
                    const_cast<QXLayout::LayoutDef&>(layout.GetLayoutDef()).mTableAliasKey = made.occurrences[index];
                    layout.PutLayoutDef(false);
                }
                EXPECT_EQ(int(layout.Commit(true, nullptr)), 0);
                HBSerialKey<7> key{std::in_place, 0};
                key = layout.GetKey();
                made.layouts.push_back(key);
            }
            QXScriptCatalog scripts(*user);
            DocumentPrefs prefs;
            if (!made.layouts.empty()) prefs.mOpenLayout = made.layouts[0];
            if (spec.openScript) made.openScript = prefs.mOpenScript = AddScript(scripts, "Opening");
            if (spec.closeScript) made.closeScript = prefs.mCloseScript = AddScript(scripts, "Closing");
            HBPosition root;
            EXPECT_TRUE(root.SetAnchorToRoot(&storage));
            KeyPath key;
            key.Concat(KStatus, KDefaults);
            prefs.Write(root, key);
            root.Disassociate();
            }  // the catalogs go before their file user
            user->ClearAliasCache();
            user = nullptr;
        }
        EXPECT_TRUE(storage.Close());
        return made;
    }

    // The file opened in the test session (which holds it), or null.
    QXFileUser* Open(const std::string& name) {
        RefCountedObjPtr<DBFileUser> out;
        const DBError error = mSession->OpenFileUser(out, PathOf(name), nullptr, DBAuthenticationInfo(), 0);
        EXPECT_EQ(int(error), 0) << name;
        return dynamic_cast<QXFileUser*>(out.Get());
    }

    // The text field of a record as a session of its own reads it from the file: what was
    // committed, whatever a window of the test session shows or holds; "<none>" when the
    // record is not there. A file the test session holds must be marked shared first.
    std::string ReadInFreshSession(const std::string& name, uint64_t id) {
        TestSession reader(Login());
        RefCountedObjPtr<DBFileUser> out;
        if (reader.OpenFileUser(out, PathOf(name), nullptr, DBAuthenticationInfo(), 0) != 0 || !out)
            return "<not opened>";
        std::string text = "<none>";
        {
            DBTableProxy* proxy = out->GetTableProxy(kTable);
            RefCountedObjPtr<DBRowSet> all;
            if (proxy && proxy->GetMasterRecordSet(all) == 0 && all && all->HasRow(HBSerialKey<9>(id))) {
                DBRecordCursor cursor;
                cursor.SetRowSet(DBRowSetPtr(all.Get()));
                cursor.Set(HBSerialKey<9>(id));
                RefCountedObjPtr<DBFieldCatalog> fields = out->GetFieldCatalog(kTable);
                DBField field(*fields, kTextField);
                DBData value;
                text = "<error>";
                if (cursor.GetData(value, DBFieldSpec(kTable, kTextField, 1), field, 0, 0) == 0) {
                    text.clear();
                    const Text& chars = value.GetAsText();
                    for (unsigned long i = 0; i < chars.GetLength(); ++i) {
                        const unsigned short c = chars.GetTextBuffer().GetChar(i);
                        text.push_back(c < 128 ? char(c) : '?');
                    }
                }
            }
        }
        out = nullptr;
        (void)reader.CloseAllFileUsers();
        return text;
    }

    TestWindow* OpenWindow(QXFileUser& file, bool hidden = false, bool runOpenScript = true,
                           const QXWindowModel* source = nullptr, const unistring* name = nullptr,
                           const HBAbstractKey* layout = nullptr) {
        return static_cast<TestWindow*>(
            mSession->OpenWindow(file, source, name, nullptr, hidden, runOpenScript, layout));
    }

    TestRuntime& Runtime() { return static_cast<TestRuntime&>(mSession->GetScriptRuntime()); }

    bool IsOpen(const QXFileUser* file) {
        for (const auto& held : mSession->GetQXFileUsers())
            if (held.Get() == file) return true;
        return false;
    }

    std::vector<std::string> WindowNames() {
        std::vector<std::string> names;
        for (unsigned short i = 0; QXWindowModel* window = mSession->GetWindowByIndex(i); ++i)
            names.push_back(Std(window->GetWindowName()));
        return names;
    }

    HBSerialKey<5> AddReference(DBFileUser& user, const std::string& file) {
        DBFileReference reference(*user.GetFileRefCatalog());
        EXPECT_EQ(int(reference.Create(nullptr)), 0);
        EXPECT_EQ(int(reference.SetName(U(file.substr(0, file.find('.'))))), 0);
        EXPECT_TRUE(reference.SetUniversalPathList({PathOf(file)}));
        EXPECT_EQ(int(reference.Commit(true, nullptr)), 0);
        HBSerialKey<5> key{std::in_place, 0};
        key = reference.GetKey();
        return key;
    }
    static HBSerialKey<5> AddOccurrence(DBFileUser& user, const HBAbstractKey& file, const std::string& name) {
        DBSchema schema(user);
        DBTableAliasCatalog& occurrences = schema.GetTableAliasCatalog();
        EXPECT_EQ(int(occurrences.Open()), 0);
        DBTableAlias occurrence(occurrences, KNull);
        EXPECT_EQ(int(occurrence.Create(nullptr)), 0);
        EXPECT_EQ(int(occurrence.SetName(U(name))), 0);
        HBSerialKey<5> fileKey{std::in_place, 0};
        fileKey = file;
        occurrence.SetDefinition(fileKey, kTable);
        EXPECT_EQ(int(occurrence.Commit(true, nullptr)), 0);
        HBSerialKey<5> key{std::in_place, 0};
        key = occurrence.GetKey();
        EXPECT_EQ(int(schema.Commit(nullptr)), 0);
        return key;
    }
    static HBSerialKey<5> AddScript(QXScriptCatalog& catalog, const char* name) {
        QXScript script(catalog, KNull);
        EXPECT_EQ(int(script.Create(nullptr)), 0);
        EXPECT_EQ(int(script.SetName(U(name))), 0);
        EXPECT_EQ(int(script.Commit(true, nullptr)), 0);
        HBSerialKey<5> key{std::in_place, 0};
        key = script.GetKey();
        return key;
    }

    std::unique_ptr<LockTest::RunningLockMgr> mLocks;
    std::unique_ptr<TestSession> mSession;
};

}  // namespace Quarn::UserModelTest
