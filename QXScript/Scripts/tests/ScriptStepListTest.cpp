/*
 * Tests the step list and its steps on a bare catalog member, without a script around them. Each
 * test fills a list or writes its stored bytes directly, saves and loads it through the owner's
 * node, and checks steps, flags and parameter items. Steps and items are stored separately: Save
 * writes the step records, while the setters put items below the step's parameter key at once. The
 * tests that reopen the file therefore save the list first, then open and commit the owner, and
 * only then rebuild every object and load.
 */
#include "QXScript/Scripts/ScriptStepList.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Catalogs/tests/CatalogTestSupport.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Locks/tests/ScriptedLockManager.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/Streams/HBCharStreams.h"
#include "DBEngine/Schema/DBFileRefCatalog.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBRecoverInfo.h"
#include "DBEngine/Sessions/DBVarMap.h"
#include "DBEngine/Sessions/tests/VarValues.h"
#include "DBEngine/Sets/DBSortSpec.h"
#include "QXScript/Profiles/PrintSettingsCommon.h"
#include "QXScript/Profiles/QXExcelProfile.h"
#include "QXScript/Profiles/QXImportOptions.h"
#include "QXScript/Profiles/QXTranslationProfile.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Runtime/Task.h"
#include "Support/Text/Text.h"

namespace Quarn {
namespace {

using CatalogTest::PlainCatalog;
using CatalogTest::Serial;

// A committed owner member whose node holds a step list and its items, in a real file.
class ScriptStepListTest : public CatalogTest::CatalogFile {
protected:
    void SetUp() override {
        CatalogTest::CatalogFile::SetUp();
        Make(true);
    }
    void TearDown() override {
        Drop();
        CatalogTest::CatalogFile::TearDown();
    }
    // With create the owner is a new member, and its key is remembered once it has been committed;
    // without it, the owner is attached to that key again. The cast gives both branches of the
    // conditional a common type.
    void Make(bool create) {
        mCatalog = std::make_unique<PlainCatalog>(*mUser, 0);
        mOwner = std::make_unique<DBCatalogMember>(*mCatalog, create ? static_cast<const HBAbstractKey&>(KNull) : mKey);
        if (create) {
            ASSERT_EQ(mOwner->Create(nullptr), 0);
            ASSERT_EQ(mOwner->Commit(true, nullptr), 0);
            mKey = mOwner->GetKey();
        }
        mList = std::make_unique<ScriptStepList>(*mOwner);
    }
    void Drop() {
        // The reverse of the order in Make: the list was built on the owner and the owner on the
        // catalog, so each goes before what it refers to.
        mList.reset();
        mOwner.reset();
        mCatalog.reset();
    }
    void ReopenFile() {
        // Everything built on the old file user is dropped before the file is reopened, and Make
        // then builds on the new one.
        Drop();
        Reopen();
        Make(false);
    }
    // Stores the list below the owner's node without committing the owner. The grabbed position is
    // given back at the end, as in each of these helpers.
    void Save() {
        HBPosition node;
        ASSERT_TRUE(mList->GrabOwnerPos(node));
        EXPECT_TRUE(mList->Save(node, KStepList));
        mList->ReleaseOwnerPos(node);
    }
    void Load() {
        HBPosition node;
        ASSERT_TRUE(mList->GrabOwnerPos(node));
        mList->Load(node, KStepList);
        mList->ReleaseOwnerPos(node);
    }
    // Goes round Save, so that a test can store lengths and keys a list would not write itself.
    void PutRaw(const std::string& bytes) {
        HBPosition node;
        ASSERT_TRUE(mList->GrabOwnerPos(node));
        ASSERT_TRUE(node.Put(KStepList, bytes.data(), uint32_t(bytes.size())));
        mList->ReleaseOwnerPos(node);
    }
    uint64_t StoredLength() {
        HBPosition node;
        EXPECT_TRUE(mList->GrabOwnerPos(node));
        uint64_t length;
        {
            HBCharIStream stream(node, KStepList);
            length = stream.SizeOf();
        }
        mList->ReleaseOwnerPos(node);
        return length;
    }

    LockTest::ScriptedLockManager mLocks;
    std::unique_ptr<PlainCatalog> mCatalog;
    std::unique_ptr<DBCatalogMember> mOwner;
    std::unique_ptr<ScriptStepList> mList;
    HBSerialKey<7> mKey;
};

HBSerialKey<5> Key5(uint64_t v) { return HBSerialKey<5>(v); }

std::string Std(const unistring& s) { return CatalogTest::Std(s); }

TEST_F(ScriptStepListTest, StoredLengthsAndPartialRecords) {
    Load();
    // A missing value still counts as loaded, so IsLoaded tells whether a load was done and not
    // whether anything was stored.
    EXPECT_TRUE(mList->IsLoaded());
    EXPECT_EQ(mList->GetStepCount(), 0);
    Save();
    // With no header or count in the stored form, an empty list takes no bytes at all; three steps
    // take 3 * 28 = 84.
    EXPECT_EQ(StoredLength(), 0u);

    ASSERT_TRUE(mList->Reserve(3));
    for (short i = 0; i < 3; ++i) mList->GetStepPtr(i)->SetStepID(short(10 + i));
    Save();
    EXPECT_EQ(StoredLength(), 84u);

    // Three whole records and 6 bytes left over, which the load ignores. The step id is in bytes
    // 20 and 21 of a record, high byte first, so byte 21 alone sets a small id, and 28 + 21 does
    // so for the second step.
    std::string ninety(90, '\0');
    ninety[21] = 5;
    ninety[28 + 21] = 6;
    PutRaw(ninety);
    Load();
    ASSERT_EQ(mList->GetStepCount(), 3);
    EXPECT_EQ(mList->GetStepPtr(0)->GetStepID(), 5);
    EXPECT_EQ(mList->GetStepPtr(1)->GetStepID(), 6);

    mList->Unload();
    EXPECT_FALSE(mList->IsLoaded());
    EXPECT_EQ(mList->GetStepCount(), 0);
    // Unloading a list that is already empty is allowed.
    mList->Unload();
}

TEST_F(ScriptStepListTest, ALongerListThanACountHoldsLoadsItsFirstSteps) {
    // Five records more than an index can reach, 917,616 bytes in total. The load must cut the
    // count at 32767; converting 32772 to a signed 16-bit number would make it negative.
    std::string bytes(size_t(ScriptStepList::kMaxSteps + 5) * 28, '\0');
    bytes[21] = 1;
    PutRaw(bytes);
    Load();
    EXPECT_EQ(mList->GetStepCount(), ScriptStepList::kMaxSteps);
    EXPECT_EQ(mList->GetStepPtr(0)->GetStepID(), 1);
}

TEST_F(ScriptStepListTest, IteratorIndexesAndEnabledSteps) {
    mList->SetLoaded();
    ASSERT_TRUE(mList->Reserve(5));
    mList->GetStepPtr(1)->SetStepID(12);
    // A negative id marks a step as disabled while keeping which step it is; an id of 0, as in a
    // freshly reserved record, is not enabled either.
    mList->GetStepPtr(2)->SetStepID(-12);
    ScriptStepListIter it(mList.get());
    it.SetCurrentIndex(-1);
    EXPECT_EQ(it.GetCurrentIndex(), -1);
    // One below the start, exactly at the count and beyond it all end up at the count, 5. Only -1
    // is kept as the place before the first step.
    for (short past : {short(-2), short(5), short(7)}) {
        it.SetCurrentIndex(past);
        EXPECT_EQ(it.GetCurrentIndex(), 5) << past;
    }
    EXPECT_FALSE(it.IsStepEnabled(-1));
    EXPECT_FALSE(it.IsStepEnabled(5));
    EXPECT_FALSE(it.IsStepEnabled(0));
    EXPECT_FALSE(it.IsStepEnabled(2));
    EXPECT_TRUE(it.IsStepEnabled(1));
    ScriptStepListIter copy;
    copy = it;
    // Self-assignment must leave the list held and usable.
    copy = copy;
    EXPECT_TRUE(copy.IsStepEnabled(1));
    // An iterator without a list answers false instead of reaching for a step.
    EXPECT_FALSE(ScriptStepListIter().IsStepEnabled(0));
}

TEST_F(ScriptStepListTest, ParameterItemsSurviveAReopen) {
    mList->SetLoaded();
    ASSERT_TRUE(mList->Reserve(2));
    // The reference points into the list's vector, so no steps may be added while it is in use.
    ScriptStep& step = *mList->GetStepPtr(0);
    step.SetStepID(76);
    step.SetTextData(*mList, CatalogTest::Text("hello"), 2);
    DBFieldSpec spec(Key5(3), Key5(4), 2);
    step.SetFieldSpec(*mList, spec, 0);
    // Items 0 and 2 are set and item 1 is left out, so that reading the gap can be checked later.
    step.SetFieldSpec(*mList, DBFieldSpec(Key5(5), Key5(6), 7), 2);
    HBSerialKey<5> table;
    table = Serial(129);
    // Two calculations under one step share a single flag, which may go only when the last of them
    // is cleared.
    ASSERT_EQ(step.SetCalculation(*mList, table, Text(CatalogTest::Text("alpha")), kDBText, 1), 0);
    ASSERT_EQ(step.SetCalculation(*mList, table, Text(CatalogTest::Text("beta")), kDBText, 2), 0);
    EXPECT_TRUE(step.HasFlag(ScriptStep::kHasCalculation));
    step.ClearCalculation(*mList, 1);
    EXPECT_TRUE(step.HasFlag(ScriptStep::kHasCalculation));  // the second is still there
    step.SetFileReferenceKey(*mList, Serial(9));
    EXPECT_FALSE(step.GetParamKey().IsEmpty());
    // The file reference sits under a one-byte key word: not an indexed item.
    EXPECT_FALSE(step.HasProperty(*mList, KFileReferences));
    EXPECT_TRUE(step.HasProperty(*mList, KFormula));
    EXPECT_TRUE(step.HasAnyProperty(*mList));

    PrintSettingsCommon print;
    print.SetFirstPage(4);
    {
        // Written straight below the parameter key rather than through the step. That is why the
        // settings flag has to be set by hand afterwards, before the list is saved with it.
        HBKey<HBAbstractKey::kMaxLength> path;
        path.Concat(step.GetParamKey(), KPrintSettings);
        HBCharOStream out(mList->GetDataPos(), path);
        ASSERT_TRUE(print.Write(out));
        ASSERT_TRUE(out.Flush());
    }
    step.SetFlag(ScriptStep::kHasSettings, true);
    Save();
    // Commits the owner so that the saved list and its items are in the file before it is
    // reopened.
    ASSERT_EQ(mOwner->Open(), 0);
    ASSERT_EQ(mOwner->Commit(true, nullptr), 0);

    ReopenFile();
    Load();
    ASSERT_EQ(mList->GetStepCount(), 2);
    ScriptStep& back = *mList->GetStepPtr(0);
    EXPECT_EQ(back.GetStepID(), 76);
    back.SetFlag(ScriptStep::kHasText, false);
    EXPECT_EQ(Std(back.GetTextData(*mList, 2)), "");  // stored, but the step says it has no texts
    back.SetFlag(ScriptStep::kHasText, true);
    EXPECT_EQ(Std(back.GetTextData(*mList, 2)), "hello");
    DBFieldSpec read;
    back.GetFieldSpec(*mList, read, 0);
    EXPECT_EQ(read.GetTableKey(), Key5(3));
    EXPECT_EQ(read.GetRepetition(), 2);
    back.GetFieldSpec(*mList, read, 2);
    EXPECT_EQ(read.GetFieldKey(), Key5(6));
    EXPECT_EQ(read.GetRepetition(), 7);
    // read still holds the spec of item 2 at this point. Getting KUnknown for the missing item
    // shows that the call resets its output and does not leave the earlier field in place.
    back.GetFieldSpec(*mList, read, 1);
    EXPECT_EQ(read.GetFieldKey(), KUnknown);
    unistring formula;
    ASSERT_EQ(back.GetCalculationString(*mList, formula, 2), 0);
    EXPECT_NE(Std(formula).find("beta"), std::string::npos);
    EXPECT_EQ(back.GetFileReferenceKey(*mList), Serial(9));
    PrintSettingsCommon readPrint;
    back.GetPrintSpec(*mList, readPrint);
    EXPECT_EQ(readPrint.GetFirstPage(), 4);

    // Clearing the last calculation clears the flag; removing the file reference too.
    back.ClearCalculation(*mList, 2);
    EXPECT_FALSE(back.HasFlag(ScriptStep::kHasCalculation));
    EXPECT_EQ(back.GetCalculation(*mList, 2), nullptr);
    HBSerialKey<7> none;
    // Setting the empty key removes the stored reference, so the next read comes back empty.
    none = KNull;
    back.SetFileReferenceKey(*mList, none);
    EXPECT_TRUE(back.GetFileReferenceKey(*mList).IsEmpty());
}

// Sort orders and path lists are read only when the step's flag says they are stored; a
// path list may sit below the item or one level lower, and variables expand on request.
TEST_F(ScriptStepListTest, StoredSortOrdersAndPathListsFollowTheirFlags) {
    mList->SetLoaded();
    ASSERT_TRUE(mList->Reserve(1));
    ScriptStep& step = *mList->GetStepPtr(0);
    step.SetStepID(39);
    step.SetTextData(*mList, CatalogTest::Text("x"), 0);  // gives the step its parameter key
    HBPosition& items = mList->GetDataPos();

    // Written to the items directly, so the step's settings flag stays off and the first read
    // below can show that the flag decides.
    DBSortSpec sort;
    sort.mVector.emplace_back();
    sort.mVector.back().SetFieldSpec(DBFieldSpec(Key5(3), Key5(4), 1));
    sort.mVector.back().mSortOrder = DBSortSpec::kDescending;
    HBKey<HBAbstractKey::kMaxLength> sortPath;
    sortPath.Concat(step.GetParamKey(), KSortOrder);
    ASSERT_TRUE(sort.Write(items, sortPath));

    auto paths = [](std::initializer_list<const char*> texts) {
        std::vector<UniversalPath> out;
        for (const char* text : texts) {
            UniversalPath path;
            EXPECT_TRUE(path.SetUserEntryFormat(CatalogTest::Text(text)));
            out.push_back(path);
        }
        return out;
    };
    // Returns a position at item i, or one level lower below the path-string key. The list is then
    // written under KPathString from either, which gives the two forms GetUniversalPathList has to
    // recognise.
    auto item = [&](short i, bool nested) {
        HBKey<HBAbstractKey::kMaxLength> key;
        key.Concat(step.GetParamKey(), HBInt16Key(uint16_t(i)));
        HBPosition at;
        at.SetAnchor(items, key);  // true only when made: item 0 holds the text already
        if (nested) {
            // The lower anchor is taken into a second position, because it is worked out from at,
            // and only then replaces it.
            HBPosition lower;
            lower.SetAnchor(at, KPathString);
            at = lower;
        }
        return at;
    };
    {
        HBPosition direct = item(0, false);
        ASSERT_TRUE(DBFileReference::WriteUniversalPathList(paths({"file:$$Dir/a.qx7", "file:b.qx7"}), direct,
                                                            KPathString));
        HBPosition lower = item(1, true);
        ASSERT_TRUE(DBFileReference::WriteUniversalPathList(paths({"file:c.qx7"}), lower, KPathString));
    }
    // The variable is set on the file user, whose variables the expansion looks up.
    mUser->GetGlobalVars().SetVariableValue(CatalogTest::Text("$$Dir"), VarValues::Value("docs"));

    auto texts = [](const std::vector<UniversalPath>& list) {
        std::vector<std::string> out;
        for (const UniversalPath& path : list) out.push_back(Std(path.GetUserEntryFormat()));
        return out;
    };
    std::vector<UniversalPath> read;
    DBSortSpec readSort;
    step.GetUniversalPathList(*mList, read, 0, false);
    step.GetSortSpec(*mList, readSort);
    EXPECT_TRUE(read.empty());  // neither flag set yet
    EXPECT_TRUE(readSort.mVector.empty());

    step.SetFlag(ScriptStep::kHasProfile, true);
    step.SetFlag(ScriptStep::kHasSettings, true);
    // The order is stored under the settings flag and the path lists under the profile flag, so
    // both are set before reading.
    step.GetSortSpec(*mList, readSort);
    EXPECT_EQ(readSort, sort);
    step.GetUniversalPathList(*mList, read, 0, false);
    EXPECT_EQ(texts(read), (std::vector<std::string>{"file:$$Dir/a.qx7", "file:b.qx7"}));
    // Emptied before each read, so that a result can only come from the call that follows.
    read.clear();
    // Only the path containing the variable changes; the plain one passes through the expansion as
    // it is.
    step.GetUniversalPathList(*mList, read, 0, true);
    EXPECT_EQ(texts(read), (std::vector<std::string>{"file:docs/a.qx7", "file:b.qx7"}));
    read.clear();
    step.GetUniversalPathList(*mList, read, 1, false);
    EXPECT_EQ(texts(read), (std::vector<std::string>{"file:c.qx7"}));
    read.clear();
    step.GetUniversalPathList(*mList, read, 2, false);  // no such item
    EXPECT_TRUE(read.empty());
}

// An import step's source (its profile and path list) and its own import order, stored
// through the step, come back after a reopen with the flags that make them read.
TEST_F(ScriptStepListTest, AStoredImportSourceAndOrderSurviveAReopen) {
    mList->SetLoaded();
    ASSERT_TRUE(mList->Reserve(1));
    ScriptStep& step = *mList->GetStepPtr(0);
    step.SetStepID(35);
    std::vector<UniversalPath> paths(2);
    ASSERT_TRUE(paths[0].SetUserEntryFormat(CatalogTest::Text("file:Source.qx7")));
    ASSERT_TRUE(paths[1].SetUserEntryFormat(CatalogTest::Text("file:$$Dir/Other.qx7")));
    // Stores the list and sets the profile flag in one call, unlike a list written directly to the
    // items.
    ASSERT_TRUE(step.SetUniversalPathList(*mList, paths, 0));
    QXDatabaseProfile profile;
    profile.SetTableKey(Key5(0x81));
    ASSERT_TRUE(step.SetProfile(*mList, profile));
    {
        QXImportOptions options(*mUser);  // of the file user the reopen replaces
        options.SetTable(Key5(0x82), false);
        options.GetFieldMap() = {QXImportFieldMapEntry(Key5(3), QXImportFieldMapEntry::kImport),
                                 QXImportFieldMapEntry(KUnknown, QXImportFieldMapEntry::kDoNotImport),
                                 QXImportFieldMapEntry(Key5(1), QXImportFieldMapEntry::kMatch)};
        options.SetImportAction(2);
        options.SetFlag(QXImportOptions::kImportMatchFields, true);
        ASSERT_TRUE(step.SetImportSpec(*mList, options));
    }
    EXPECT_TRUE(step.HasFlag(ScriptStep::kHasProfile));
    EXPECT_TRUE(step.HasFlag(ScriptStep::kHasSettings));
    EXPECT_FALSE(step.HasFlag(ScriptStep::kUseSettings));  // the step's own choice
    Save();
    ASSERT_EQ(mOwner->Open(), 0);
    ASSERT_EQ(mOwner->Commit(true, nullptr), 0);

    ReopenFile();
    Load();
    ASSERT_EQ(mList->GetStepCount(), 1);
    const ScriptStep& back = *mList->GetStepPtr(0);
    std::vector<UniversalPath> read;
    back.GetUniversalPathList(*mList, read, 0, false);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(Std(read[0].GetUserEntryFormat()), "file:Source.qx7");
    EXPECT_EQ(Std(read[1].GetUserEntryFormat()), "file:$$Dir/Other.qx7");
    EXPECT_EQ(back.GetProfileType(*mList), QXTranslationData::FTQXDsr);
    std::unique_ptr<QXTranslationProfile> readProfile = back.GetProfile(*mList);
    // GetProfile returns the general profile type, so the cast also checks that the stored type
    // led to the right class.
    auto* database = dynamic_cast<QXDatabaseProfile*>(readProfile.get());
    ASSERT_NE(database, nullptr);
    EXPECT_EQ(database->GetTableKey(), Key5(0x81));
    QXImportOptions readOptions(*mUser);
    back.GetImportSpec(*mList, readOptions);
    EXPECT_EQ(readOptions.GetTableKey(), Key5(0x82));
    EXPECT_EQ(readOptions.GetImportAction(), 2);
    // An exact comparison: the one flag set before storing comes back, and no other is switched on
    // by the round trip.
    EXPECT_EQ(readOptions.GetFlags(), QXImportOptions::kImportMatchFields);
    // The map's entries are read against the table's fields, which this file does not
    // have (the import from another file checks them with real fields).
    EXPECT_EQ(readOptions.GetFieldMap().size(), 3u);
}

}  // namespace
}  // namespace Quarn

namespace Quarn {
namespace {

// Bytes of a step typed from the stored form.
std::string StepBytes(const std::string& param, const std::string& block, short id, int32_t flags) {
    std::string bytes = param;
    bytes.resize(6, '\0');
    std::string inlineBlock = block;
    inlineBlock.resize(14, '\0');
    bytes += inlineBlock;
    // Numbers go in high byte first: id 76 becomes 00 4C, and the flags follow from the top byte
    // down in the same way.
    bytes.push_back(char(uint16_t(id) >> 8));
    bytes.push_back(char(id));
    bytes += std::string(2, '\0');
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(char(uint32_t(flags) >> shift));
    return bytes;
}

TEST_F(ScriptStepListTest, RecoveryRepairsEachKindOfBadKeyAndLogsIt) {
    // A forged serial key: a one-byte form carrying the marker of a longer one.
    const std::string bad("\x02\x01\x90", 3);
    const std::string badField = std::string("\x02\x01\x90\x00\x00\x00\x02\x01\x05\x00\x00\x00\x00\x01", 14);
    const std::string good = std::string("\x02\x01\x05", 3);
    // Each of the first four steps carries one kind of fault. The last two are controls with the
    // same step id and target flag as the fourth, one with a sound key and one with none.
    const std::string stored =
        StepBytes(bad, "", 1, 0) +                                    // parameter key
        StepBytes("", badField, 76, ScriptStep::kTargetField) +       // inline field spec
        StepBytes("", bad, 1, ScriptStep::kTargetScript) +            // script key
        StepBytes("", bad, 6, ScriptStep::kTargetObject) +            // target object
        StepBytes("", good, 6, ScriptStep::kTargetObject) +           // sound: untouched
        StepBytes("", "", 6, ScriptStep::kTargetObject);              // an empty target is no fault
    PutRaw(stored);
    Load();
    ASSERT_EQ(mList->GetStepCount(), 6);
    Task task(0, 0, 0, 0);
    RecoverInfo info;
    EXPECT_TRUE(mList->DoRecover(task, info));
    // One line for each damaged step and none for the two controls.
    EXPECT_EQ(info.mLog.GetLines().size(), 4u);
    for (const auto& line : info.mLog.GetLines()) {
        EXPECT_EQ(line.group, 151u);
        EXPECT_EQ(line.id, 70u);
        EXPECT_EQ(line.code, 8466);
    }
    // The steps lie one after the other in a vector, so a pointer to the first can be indexed like
    // an array.
    const ScriptStep* steps = mList->GetStepPtr(0);
    EXPECT_TRUE(steps[0].GetParamKey().IsEmpty());
    // A target with a bad key loses its flag as well, so that no later reader takes the inline
    // block for a valid target.
    EXPECT_FALSE(steps[1].HasFlag(ScriptStep::kTargetField));
    EXPECT_FALSE(steps[2].HasFlag(ScriptStep::kTargetScript));
    EXPECT_EQ(steps[2].GetInlineKey(), KUnknown);
    EXPECT_FALSE(steps[3].HasFlag(ScriptStep::kTargetObject));
    EXPECT_TRUE(steps[4].HasFlag(ScriptStep::kTargetObject));
    // Only repaired steps are marked as changed. A mark on a sound step would make it look
    // modified although recovery left it alone.
    EXPECT_EQ(steps[4].GetStateFlags() & ScriptStep::kChanged, 0u);
    EXPECT_TRUE(steps[5].HasFlag(ScriptStep::kTargetObject));
    for (short i = 0; i < 4; ++i) EXPECT_NE(steps[i].GetStateFlags() & ScriptStep::kChanged, 0u) << i;

    // A second pass finds nothing more.
    RecoverInfo again;
    // The repairs must leave nothing that recovery itself would object to, or each pass would
    // report the same steps again.
    EXPECT_FALSE(mList->DoRecover(task, again));
}

}  // namespace
}  // namespace Quarn
