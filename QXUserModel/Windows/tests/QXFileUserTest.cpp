// The file user's windows, context windows and change notices: changes the engine's
// collector of record changes hands the table's proxy reach the windows that show the
// table, through the windows' registered occurrences.
#include "QXUserModel/Windows/QXFileUser.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Find/DBRequestSet.h"
#include "DBEngine/Locks/DBRecordNotifications.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Sets/DBResultSet.h"
#include "QXUserModel/DataEntry/DataEntryModel.h"
#include "QXUserModel/tests/UserModelFixture.h"

namespace Quarn::UserModelTest {
namespace {

constexpr unsigned long kRecord = DBTableProxy::kAttnRecord;
constexpr unsigned long kAdd = DBTableProxy::kAttnAdd;
constexpr unsigned long kModify = DBTableProxy::kAttnModify;
constexpr unsigned long kDelete = DBTableProxy::kAttnDelete;

class QXFileUserTest : public UserModelFiles {
protected:
    // A file with two occurrences of its table and a layout on each, and three records.
    void SetUp() override {
        UserModelFiles::SetUp();
        FileSpec spec;
        spec.occurrences = {"Main", "Second"};
        spec.layouts = {{"Main", 0}, {"Second", 1}};
        spec.records = {1, 2, 3};
        mMade = Make("Notices.qx7", spec);
        mFile = Open("Notices.qx7");
        ASSERT_NE(mFile, nullptr);
        mProxy = mFile->GetTableProxy(kTable);
        ASSERT_NE(mProxy, nullptr);
    }
    TestWindow* OnLayout(size_t layout) { return OpenWindow(*mFile, false, true, nullptr, nullptr, &mMade.layouts[layout]); }
    // New find requests in the window's request set; their ids.
    std::vector<HBSerialKey<9>> AddRequests(TestWindow& window, int count) {
        std::vector<HBSerialKey<9>> ids;
        DBCursor* requests = window.GetDataEntryModel().GetRequestCursor();
        EXPECT_NE(requests, nullptr);
        if (!requests) return ids;
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(int(requests->Create(window.GetTransaction(), nullptr, false)), 0);
            EXPECT_EQ(int(window.GetTransaction().Commit(nullptr, false, false)), 0);
            ids.push_back(requests->GetRowKey());
        }
        return ids;
    }
    uint64_t Occurrence(size_t index) const { return mMade.occurrences[index].GetSerialKeyValue(); }

    MadeFile mMade;
    QXFileUser* mFile = nullptr;
    DBTableProxy* mProxy = nullptr;
};

TEST_F(QXFileUserTest, ChangesReachTheWindowsShowingTheTable) {
    TestWindow* browse = OnLayout(0);
    TestWindow* second = OnLayout(1);
    TestWindow* find = OnLayout(0);
    TestWindow* noSet = OnLayout(0);
    ASSERT_TRUE(browse && second && find && noSet);
    EXPECT_EQ(browse->GetTableOccurrence(), mMade.occurrences[0]);
    EXPECT_EQ(second->GetTableOccurrence(), mMade.occurrences[1]);
    // Each window took up its occurrence's found set; one is made to have none.
    for (TestWindow* window : {browse, second, find}) ASSERT_NE(window->GetResultSet(), nullptr);
    noSet->SetResultSet(nullptr);
    find->SetUserModeQuietly(QXWindowModel::kFindMode);

    // One record: browse-mode windows with a found set, each under its own occurrence.
    const HBSerialKey<9> rid(2);
    mProxy->NotifyDataChange(int(kRecord | kModify), &rid, nullptr);
    using Change = TestWindow::Change;
    EXPECT_EQ(browse->mChanges, (std::vector<Change>{{kRecord | kModify, Occurrence(0), 2, false}}));
    EXPECT_EQ(second->mChanges, (std::vector<Change>{{kRecord | kModify, Occurrence(1), 2, false}}));
    EXPECT_TRUE(find->mChanges.empty()) << "a find-mode window hears only of changes naming no record";
    EXPECT_TRUE(noSet->mChanges.empty()) << "a window without a found set hears nothing";

    // No record named: the find-mode window is told too.
    for (TestWindow* window : {browse, second, find}) window->mChanges.clear();
    mProxy->NotifyDataChange(int(kRecord | kAdd | kModify | kDelete), nullptr, nullptr);
    EXPECT_EQ(find->mChanges, (std::vector<Change>{{kRecord | kAdd | kModify | kDelete, Occurrence(0), 0, false}}));
    EXPECT_EQ(browse->mChanges.size(), 1u);
    EXPECT_TRUE(noSet->mChanges.empty());

    // A batch of the table's collector: the list form, browse-mode windows only.
    for (TestWindow* window : {browse, second, find}) window->mChanges.clear();
    ASSERT_NE(mProxy->GetNotifications(), nullptr);
    mProxy->GetNotifications()->AddNotification(HBSerialKey<9>(3), uint32_t(kRecord | kModify));
    mProxy->ProcessNotifications();
    EXPECT_EQ(browse->mChanges, (std::vector<Change>{{kRecord | kModify, Occurrence(0), 0, true}}));
    EXPECT_EQ(second->mChanges, (std::vector<Change>{{kRecord | kModify, Occurrence(1), 0, true}}));
    EXPECT_TRUE(find->mChanges.empty());
    EXPECT_TRUE(noSet->mChanges.empty());
}

// A window that closes another, or itself, while it is told of a change: the walk holds
// no lock then and skips the windows gone meanwhile.
TEST_F(QXFileUserTest, AWindowClosingWindowsFromItsNoticeIsSafe) {
    TestWindow* first = OnLayout(0);
    TestWindow* closer = OnLayout(0);
    TestWindow* victim = OnLayout(0);
    TestWindow* last = OnLayout(0);
    closer->mOnChange = [](TestWindow& self) {
        QXSession& session = self.GetSession();
        // The next window in the list goes, then the closer itself.
        for (unsigned short i = 0; QXWindowModel* window = session.GetWindowByIndex(i); ++i)
            if (std::string(Std(window->GetWindowName())) == "Notices - 3") {
                EXPECT_EQ(int(session.CloseWindow(*window, false)), 0);
                break;
            }
        EXPECT_EQ(int(session.CloseWindow(self, false)), 0);
    };
    ASSERT_EQ(Std(victim->GetWindowName()), "Notices - 3");
    const HBSerialKey<9> rid(1);
    mProxy->NotifyDataChange(int(kRecord | kModify), &rid, nullptr);
    EXPECT_EQ(first->mChanges.size(), 1u);
    EXPECT_EQ(last->mChanges.size(), 1u);
    EXPECT_EQ(mSession->GetWindowCount(), 2u);
    // The closed windows left the proxy's references.
    EXPECT_EQ(mProxy->GetWindowReferences().Copy().size(), 2u);
}

// Windows that, told of a change, close others, take windows off the table's references
// or register them for further occurrences, while more windows open between notices: a
// notice tells the same windows, in the same order, whether it trusts a list unchanged
// since the notice began or looks for every window in it.
TEST_F(QXFileUserTest, NoticesTellTheWindowsALookInTheListWouldFind) {
    auto run = [&](bool trust, uint32_t seed) {
        QXFileUser::TrustUnchangedReferences(trust);
        std::mt19937 random(seed);
        std::vector<TestWindow*> open;
        std::map<const QXWindowModel*, int> names;
        int made = 0;
        std::vector<std::string> log;
        auto openOne = [&] {
            TestWindow* window = OnLayout(random() % 2);
            if (!window) return;
            open.push_back(window);
            names[window] = made++;
            window->mOnChange = [&](TestWindow& self) {
                log.push_back("told " + std::to_string(names[&self]) + " of " +
                              std::to_string(self.mChanges.back().occurrence));
                const unsigned action = random() % 8;
                if (action > 3 || open.empty()) return;
                TestWindow* other = open[random() % open.size()];
                if (action == 0 && other != &self) {
                    std::erase(open, other);
                    names.erase(other);
                    EXPECT_EQ(int(self.GetSession().CloseWindow(*other, false)), 0);
                } else if (action == 1) {
                    QXFileUser::RemoveAllTableReferences(*other);
                } else {
                    mFile->AddTableReference(*other, mMade.occurrences[random() % 2]);
                }
            };
        };
        for (int i = 0; i < 6; ++i) openOne();
        for (int step = 0; step < 60; ++step) {
            if (random() % 4 == 0) openOne();
            const HBSerialKey<9> rid(1 + random() % 3);
            log.push_back("notice " + std::to_string(step));
            mProxy->NotifyDataChange(int(kRecord | kModify), &rid, nullptr);
        }
        for (TestWindow* window : open) EXPECT_EQ(int(mSession->CloseWindow(*window, false)), 0);
        EXPECT_TRUE(mProxy->GetWindowReferences().Copy().empty());
        QXFileUser::TrustUnchangedReferences(true);
        return log;
    };
    for (uint32_t seed = 1; seed <= 8; ++seed) {
        const std::vector<std::string> looked = run(false, seed), trusted = run(true, seed);
        ASSERT_EQ(looked, trusted) << "seed " << seed;
        EXPECT_GT(looked.size(), 120u) << "seed " << seed;
    }
}

TEST_F(QXFileUserTest, ContextWindowsFollowTheDataAccessScope) {
    Make("Other.qx7");
    QXFileUser* other = Open("Other.qx7");
    ASSERT_NE(other, nullptr);
    TestWindow* mine = OnLayout(0);
    TestWindow* theirs = OpenWindow(*other);
    EXPECT_EQ(other->GetContextWindow(), theirs);
    EXPECT_EQ(other->GetDefaultWindow(), theirs);
    {
        DataAccessFilter scope(*mine, true);
        EXPECT_EQ(other->GetContextWindow(), mine);
        EXPECT_EQ(other->GetDefaultWindow(), theirs);
        EXPECT_EQ(mFile->GetDefaultWindow(), mine);
        {
            DataAccessFilter inner(*theirs, false);
            EXPECT_EQ(mFile->GetContextWindow(), theirs);
            EXPECT_FALSE(mSession->mDataAccessFlag);
        }
        EXPECT_TRUE(mSession->mDataAccessFlag);
        EXPECT_EQ(mFile->GetContextWindow(), mine);
    }
    EXPECT_EQ(mSession->mContextWindow, nullptr);
    EXPECT_EQ(other->GetContextWindow(), theirs);
    // The short open gives the file's default window back, shown, and makes none.
    const size_t count = mSession->GetWindowCount();
    theirs->HideWindow();
    EXPECT_EQ(mSession->OpenWindow(*other, false, true), theirs);
    EXPECT_FALSE(theirs->IsHidden());
    EXPECT_EQ(mSession->GetWindowCount(), count);
}

TEST_F(QXFileUserTest, WindowsRegisterTheirLayoutsOccurrenceAndLeaveOnClose) {
    TestWindow* keeper = OpenWindow(*mFile, false, true, nullptr, nullptr, &mMade.layouts[1]);
    keeper->HideWindow();
    TestWindow* window = OnLayout(1);
    // The keeper holds the file open; its entry is not looked at here.
    auto notKeeper = [&](const void* owner) { return owner != keeper; };
    auto owners = [&] {
        std::vector<std::pair<uint64_t, const void*>> out;
        for (const auto& entry : mProxy->GetWindowReferences().Copy())
            if (notKeeper(entry.mOwner)) out.push_back({entry.mOccurrence.GetSerialKeyValue(), entry.mOwner});
        return out;
    };
    EXPECT_EQ(owners(), (std::vector<std::pair<uint64_t, const void*>>{{Occurrence(1), window}}));
    // Loading another layout registers its occurrence instead.
    ASSERT_EQ(int(window->LoadLayout(mMade.layouts[0], false, false, false)), 0);
    EXPECT_EQ(owners(), (std::vector<std::pair<uint64_t, const void*>>{{Occurrence(0), window}}));
    EXPECT_EQ(int(window->CloseWindow()), 0);
    EXPECT_TRUE(owners().empty());
}

}  // namespace
}  // namespace Quarn::UserModelTest

namespace Quarn::UserModelTest {
namespace {

// Leaving occurrence X for Y and coming back brings X's found set, record and request set
// back; Y keeps its own.
TEST_F(QXFileUserTest, GoingBackToAnOccurrenceBringsBackItsSets) {
    TestWindow* window = OnLayout(0);
    ASSERT_NE(window, nullptr);
    DBRowSet* xFound = window->GetResultSet();
    ASSERT_NE(xFound, nullptr);
    ASSERT_NE(window->GetRequestSet(), nullptr);
    EXPECT_EQ(xFound->GetTableKey(), mMade.occurrences[0]);
    EXPECT_EQ(xFound->GetRowCount(), 3);
    // Stand on X's third record and second request.
    window->SetCurrentRow(HBSerialKey<9>(3));
    const std::vector<HBSerialKey<9>> xRequests = AddRequests(*window, 3);
    ASSERT_EQ(xRequests.size(), 3u);
    window->SetCurrentRequest(xRequests[1]);
    const HBSerialKey<5> xKey = window->GetTableCache(mMade.occurrences[0]).mResultSetKey;
    EXPECT_FALSE(window->SetupDataAccess(mMade.occurrences[0])) << "already in use";

    ASSERT_EQ(int(window->LoadLayout(mMade.layouts[1], false, false, false)), 0);
    ASSERT_NE(window->GetResultSet(), nullptr);
    EXPECT_EQ(window->GetResultSet()->GetTableKey(), mMade.occurrences[1]);
    EXPECT_NE(window->GetTableCache(mMade.occurrences[1]).mResultSetKey, KNull);
    EXPECT_EQ(window->GetCurrentRow(), HBSerialKey<9>(1)) << "Y's own set, never stood on: its first record";
    window->SetCurrentRow(HBSerialKey<9>(2));

    ASSERT_EQ(int(window->LoadLayout(mMade.layouts[0], false, false, false)), 0);
    EXPECT_EQ(window->GetTableCache(mMade.occurrences[0]).mResultSetKey, xKey);
    ASSERT_NE(window->GetResultSet(), nullptr);
    EXPECT_EQ(window->GetResultSet()->GetTableKey(), mMade.occurrences[0]);
    EXPECT_EQ(window->GetResultSet()->GetRowCount(), 3);
    EXPECT_EQ(window->GetCurrentRow(), HBSerialKey<9>(3));
    EXPECT_EQ(window->GetCurrentRequest(), xRequests[1]);
    // Y's set as the window left it, without taking it up.
    HBSerialKey<9> yRow{std::in_place, 0};
    RefCountedObjPtr<DBRowSet> y = window->GetResultSet(mMade.occurrences[1], &yRow);
    ASSERT_TRUE(y);
    EXPECT_EQ(y->GetTableKey(), mMade.occurrences[1]);
    EXPECT_EQ(yRow, HBSerialKey<9>(2));
}

// In find mode the window always has a request to type into: taking up an occurrence
// whose request set is empty makes one, and one that has requests keeps its own.
TEST_F(QXFileUserTest, FindModeTakesUpAnOccurrenceWithARequest) {
    TestWindow* window = OnLayout(0);
    ASSERT_NE(window, nullptr);
    const std::vector<HBSerialKey<9>> xRequests = AddRequests(*window, 2);
    ASSERT_EQ(xRequests.size(), 2u);
    window->SetCurrentRequest(xRequests[0]);
    window->SetUserModeQuietly(QXWindowModel::kFindMode);

    ASSERT_EQ(int(window->LoadLayout(mMade.layouts[1], false, false, false)), 0);
    ASSERT_NE(window->GetRequestSet(), nullptr);
    EXPECT_EQ(window->GetRequestSet()->GetTableKey(), mMade.occurrences[1]);
    EXPECT_EQ(window->GetRequestSet()->GetRowCount(), 1);
    EXPECT_NE(window->GetCurrentRequest(), KUnknown);
    EXPECT_TRUE(window->GetTransaction().IsEmpty()) << "the request is committed";

    ASSERT_EQ(int(window->LoadLayout(mMade.layouts[0], false, false, false)), 0);
    EXPECT_EQ(window->GetRequestSet()->GetRowCount(), 2) << "nothing added to a set that has requests";
    EXPECT_EQ(window->GetCurrentRequest(), xRequests[0]);
}

}  // namespace
}  // namespace Quarn::UserModelTest

namespace Quarn::UserModelTest {
namespace {

class RestoredSets : public UserModelFiles {};

// The first window of a file takes over the occurrence nodes the database file keeps, and
// the sets stored there for an occurrence.
TEST_F(RestoredSets, TheFirstWindowTakesOverTheStoredSets) {
    FileSpec spec;
    spec.occurrences = {"Main", "Stored", "ListOnly", "Plain"};
    const MadeFile made = Make("Restore.qx7", spec);
    const HBSerialKey<5>& stored = made.occurrences[1];
    const HBSerialKey<5>& listOnly = made.occurrences[2];
    const HBSerialKey<5>& plain = made.occurrences[3];
    {
        HBFile storage(PathOf("Restore.qx7"));
        ASSERT_TRUE(storage.Open(File::kReadWritePermission));
        HBPosition root;
        ASSERT_TRUE(root.SetAnchorToRoot(&storage));
        ASSERT_TRUE(root.PutNode(MakePath({&stored, &KList})));
        ASSERT_TRUE(root.PutNode(MakePath({&stored, &KList, &KIndex})));
        ASSERT_TRUE(root.Put(MakePath({&stored, &KList, &KStatus}), "s", 1));
        ASSERT_TRUE(root.PutNode(MakePath({&listOnly, &KList})));
        ASSERT_TRUE(root.Put(MakePath({&listOnly, &KList, &KName}), "x", 1));
        ASSERT_TRUE(root.Put(MakePath({&plain, &KName}), "p", 1));
        root.Disassociate();
        ASSERT_TRUE(storage.Close());
    }
    QXFileUser* file = Open("Restore.qx7");
    ASSERT_NE(file, nullptr);
    TestWindow* window = OpenWindow(*file);
    ASSERT_NE(window, nullptr);
    struct Case {
        const HBSerialKey<5>* occurrence;
        const HBAbstractKey* resultKey;
        const HBAbstractKey* requestKey;
    };
    for (const Case c : {Case{&stored, &KIndex, &KStatus}, Case{&listOnly, &KNull, &KNull}, Case{&plain, &KNull, &KNull}}) {
        SCOPED_TRACE(c.occurrence->GetSerialKeyValue());
        const QXWindowModel::DataAccessCache& entry = window->GetTableCache(*c.occurrence);
        EXPECT_EQ(entry.mResultSetKey, *c.resultKey);
        EXPECT_EQ(entry.mRequestSetKey, *c.requestKey);
    }
    // Copied whole into the file user's storage file.
    HBPosition cache;
    ASSERT_TRUE(file->AnchorAtCacheRoot(cache));
    EXPECT_EQ(cache.Get(MakePath({&plain, &KName})), HBPosition::kValue);
    EXPECT_EQ(cache.Get(MakePath({&listOnly, &KList, &KName})), HBPosition::kValue);
    cache.Disassociate();
}

}  // namespace
}  // namespace Quarn::UserModelTest

namespace Quarn::UserModelTest {
namespace {

TEST_F(QXFileUserTest, AClosedWindowDropsTheSetsItStored) {
    TestWindow* keeper = OnLayout(1);
    TestWindow* window = OnLayout(0);
    ASSERT_TRUE(keeper && window);
    const HBSerialKey<5>& x = mMade.occurrences[0];
    ASSERT_EQ(int(window->LoadLayout(mMade.layouts[1], false, false, false)), 0);
    const HBSerialKey<5> found = window->GetTableCache(x).mResultSetKey;
    const HBSerialKey<5> requests = window->GetTableCache(x).mRequestSetKey;
    ASSERT_FALSE(found.IsEmpty());
    ASSERT_FALSE(requests.IsEmpty());
    auto stored = [&](const HBSerialKey<5>& key) {
        HBPosition root;
        EXPECT_TRUE(root.SetAnchorToRoot(mFile->GetTempFile()));
        const int kind = root.Get(MakePath({&x, &KList, &key}));
        root.Disassociate();
        return kind != HBPosition::kNoEntry;
    };
    EXPECT_TRUE(stored(found)) << "X's found set was written when the window left it";
    EXPECT_TRUE(stored(requests));
    EXPECT_EQ(int(window->CloseWindow()), 0);
    EXPECT_FALSE(stored(found));
    EXPECT_FALSE(stored(requests));
    EXPECT_EQ(mSession->GetWindowByIndex(0), keeper);
}

}  // namespace
}  // namespace Quarn::UserModelTest

namespace Quarn::UserModelTest {
namespace {

TEST_F(QXFileUserTest, FindRequestAndRelatedRecordChangesReachTheWindowsConcerned) {
    using Change = TestWindow::Change;
    TestWindow* browse = OnLayout(0);
    TestWindow* find = OnLayout(0);
    find->SetUserModeQuietly(QXWindowModel::kFindMode);
    ASSERT_NE(find->GetRequestSet(), nullptr);
    const uint64_t x = Occurrence(0), y = Occurrence(1);

    // Requests of the find-mode window's own set.
    const HBSerialKey<9> request(4);
    mFile->OnFindRequestChange(0x200, *mProxy, *find->GetRequestSet(), &request, nullptr);
    EXPECT_EQ(find->mChanges, (std::vector<Change>{{0x200, x, 4, false}}));
    EXPECT_TRUE(browse->mChanges.empty());
    find->mChanges.clear();
    mFile->OnFindRequestChange(0x200, *mProxy, *browse->GetRequestSet(), &request, nullptr);
    EXPECT_TRUE(find->mChanges.empty()) << "another window's requests";

    // Records related to record 2 of X: the browse window standing on it hears of Y.
    browse->SetCurrentRow(HBSerialKey<9>(2));
    struct Case {
        const char* name;
        const HBSerialKey<9>* rid;
        const HBAbstractKey* requests;
        size_t browseTold, findTold;
    };
    const HBSerialKey<9> two(2), three(3);
    const Case cases[] = {
        {"the current record", &two, nullptr, 1, 0},
        {"another record", &three, nullptr, 0, 0},
        {"every record", nullptr, nullptr, 1, 0},
        {"the find window's requests", nullptr, &find->GetRequestSet()->GetSetKey(), 0, 1},
        {"other requests", nullptr, &browse->GetRequestSet()->GetSetKey(), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        browse->mChanges.clear();
        find->mChanges.clear();
        mFile->OnRelationChange(mMade.occurrences[0], mMade.occurrences[1], c.rid, c.requests);
        EXPECT_EQ(browse->mChanges.size(), c.browseTold);
        EXPECT_EQ(find->mChanges.size(), c.findTold);
        for (const Change& change : browse->mChanges) EXPECT_EQ(change, (Change{DBTableProxy::kAttnModify, y, 0, false}));
    }
}

TEST_F(QXFileUserTest, CommittingAllWindowsLeavesFocusAndSavesLayoutsWhenAsked) {
    TestWindow* first = OnLayout(0);
    TestWindow* second = OnLayout(1);
    first->GetActiveObject()->mKind = ActiveObjectBase::kField;
    second->GetActiveObject()->mKind = ActiveObjectBase::kPortalRow;
    ASSERT_TRUE(second->OpenLayout(false, false, false));
    ASSERT_TRUE(second->GetLayout().IsOpen());
    EXPECT_EQ(int(mFile->CommitAllWindows(false)), 0);
    EXPECT_EQ(first->GetActiveObject()->GetKind(), ActiveObjectBase::kNone);
    EXPECT_EQ(second->GetActiveObject()->GetKind(), ActiveObjectBase::kNone);
    EXPECT_TRUE(second->GetLayout().IsOpen()) << "layouts only when asked";
    EXPECT_EQ(int(mFile->CommitAllWindows(true)), 0);
    EXPECT_FALSE(second->GetLayout().IsOpen());
}

TEST_F(QXFileUserTest, FullAccessIsOverriddenOnlyForScriptsThatAskForIt) {
    QXScriptCatalog& scripts = mFile->GetScriptCatalog();
    QXScript plain(scripts, KNull), privileged(scripts, KNull);
    plain.SetScriptDef(0);
    privileged.SetScriptDef(QXScript::kRunWithFullAccess);
    struct Step {
        const QXScript* script;
        bool on;
        bool flagAfter;
    };
    const Step steps[] = {
        {&plain, true, false},       {&privileged, false, false},  // off without on: nothing
        {&privileged, true, true},   {&privileged, true, true},    // on twice grants once
        {&plain, false, true},       {&privileged, false, false},
    };
    for (const Step& s : steps) {
        mFile->SetOverrideFullAccess(*s.script, s.on);
        EXPECT_EQ(mFile->HasFlag(QXFileUser::kFullAccessOverride), s.flagAfter);
    }
    EXPECT_TRUE(mFile->HasGlobalAccess()) << "alice's own full access is back";
}

}  // namespace
}  // namespace Quarn::UserModelTest

namespace Quarn::UserModelTest {
namespace {

// A copied window starts on copies of its source's sets, standing where the source stood.
TEST_F(QXFileUserTest, ACopyKeepsTheSourcesSetsRecordAndRequest) {
    TestWindow* source = OnLayout(0);
    auto* found = dynamic_cast<DBResultSet*>(source->GetResultSet());
    ASSERT_NE(found, nullptr);
    found->ExcludeAll();
    ASSERT_EQ(int(found->AddRow(DBRow(HBSerialKey<9>(3), 0))), 0);
    ASSERT_EQ(found->GetRowCount(), 1);
    source->SetCurrentRow(HBSerialKey<9>(3));
    const std::vector<HBSerialKey<9>> requests = AddRequests(*source, 2);
    ASSERT_EQ(requests.size(), 2u);
    source->SetCurrentRequest(requests[1]);
    source->SetUserModeQuietly(QXWindowModel::kFindMode);

    TestWindow* copy = OpenWindow(*mFile, false, true, source);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetUserMode(), QXWindowModel::kFindMode);
    ASSERT_NE(copy->GetResultSet(), nullptr);
    EXPECT_NE(copy->GetResultSet(), source->GetResultSet()) << "a set of its own";
    EXPECT_EQ(copy->GetResultSet()->GetTableKey(), mMade.occurrences[0]);
    EXPECT_EQ(copy->GetResultSet()->GetRowCount(), 1);
    EXPECT_NE(copy->GetRequestSet(), source->GetRequestSet());
    EXPECT_EQ(copy->GetCurrentRow(), HBSerialKey<9>(3));
    EXPECT_EQ(copy->GetCurrentRequest(), requests[1]);
    ASSERT_NE(copy->GetRequestSet(), nullptr);
    EXPECT_EQ(copy->GetRequestSet()->GetRowCount(), 2) << "the source's requests, no more";
    // The source's set is its own still.
    EXPECT_EQ(found->GetRowCount(), 1);
}

}  // namespace
}  // namespace Quarn::UserModelTest

namespace Quarn::UserModelTest {
namespace {

// The cursor on the first record of a list: on record 1 of the found set, at the start of
// an empty one, and made again once the found set changes.
TEST_F(QXFileUserTest, TheTopCursorStandsOnTheFirstRecordOrTheStart) {
    TestWindow* window = OnLayout(0);
    DBCursor* top = window->GetTopCursor();
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->GetRowKey(), HBSerialKey<9>(1));
    EXPECT_EQ(window->GetTopCursor(), top) << "kept";
    EXPECT_EQ(window->GetRowSet(), window->GetResultSet());
    auto* found = dynamic_cast<DBResultSet*>(window->GetResultSet());
    ASSERT_NE(found, nullptr);
    found->ExcludeAll();
    window->OnRowSetChange(found, false, false);
    top = window->GetTopCursor();
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->GetRowKey(), DBRow::MakeKey(KBegin));
    // In find mode the current cursor is the request cursor.
    window->SetUserModeQuietly(QXWindowModel::kFindMode);
    EXPECT_EQ(window->GetCursor(), window->GetRequestCursor());
    EXPECT_EQ(window->GetRowSet(), window->GetRequestSet());
}

}  // namespace
}  // namespace Quarn::UserModelTest
