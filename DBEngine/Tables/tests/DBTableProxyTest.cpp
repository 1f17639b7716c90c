#include "DBEngine/Tables/DBTableProxy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "DBEngine/Locks/DBRecordNotifications.h"
#include "DBEngine/Sets/DBResultSet.h"
#include "DBEngine/Tables/tests/TableProxyTestSupport.h"
#include "Support/Runtime/Task.h"

namespace Quarn::TableProxyTest {
namespace {

TEST(DBTableProxyIds, KindsByTheSerialValue) {
    struct Case {
        uint64_t id;
        bool occurrence, temporary;
    };
    const Case cases[] = {
        {129, false, false},       {0x10407F, false, false},   {0x104080, true, false},
        {0x20407F, true, false},   {0x204080, false, true},    {0x1020407F, false, true},
        {0x10204080, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.occurrence, DBTableProxy::IsOccurrenceId(Key(c.id))) << std::hex << c.id;
        EXPECT_EQ(c.temporary, DBTableProxy::IsTempTableId(Key(c.id))) << std::hex << c.id;
    }
}

class DBTableProxyTest : public TableFile {};

TEST_F(DBTableProxyTest, AnOccurrenceIdStandsForItsBaseTable) {
    const HBSerialKey<5> occurrence = AddOccurrence(kTableB);
    ASSERT_TRUE(DBTableProxy::IsOccurrenceId(occurrence));
    const auto proxy = std::make_unique<DBTableProxy>(*mRecording, occurrence);
    EXPECT_EQ(proxy->GetTableKey(), kTableB);
    EXPECT_EQ(proxy->GetStatus(), 0);
}

TEST_F(DBTableProxyTest, TheMasterListIsTheTablesAndAMissingTableIsEmpty) {
    StoreMasterList(kTableA, {1, 2, 3, 70000});
    EXPECT_EQ(Ids(*Proxy(kTableA).GetMasterRecList()), (std::vector<uint64_t>{1, 2, 3, 70000}));
    EXPECT_EQ(Proxy(kTableA).GetRowCount(), 4);

    const HBSerialKey<5> missing = Key(200);
    DBTableProxy& unknown = Proxy(missing);
    EXPECT_EQ(unknown.GetTableKey(), KUnknown);
    EXPECT_EQ(unknown.GetStatus(), DBError::kTableMissing);
    EXPECT_EQ(unknown.GetRowCount(), 0);
    HBPosition global;
    EXPECT_EQ(unknown.GetGlobalRowPos(global), DBError::kTableMissing);
}

TEST_F(DBTableProxyTest, ExtendingBeforeTheListWasLoadedChangesNothing) {
    StoreMasterList(kTableA, {1, 2});
    DBTableProxy& proxy = Proxy(kTableA);
    std::vector<std::string> log;
    LoggingSet a(proxy, log, "a");
    DBRidList more(mRecording->GetTempFile(), Key(77), true);
    more.Add(Rid(9));
    DBRidListIter iter(nullptr, true, true);
    EXPECT_EQ(proxy.ExtendRecordSets(Rid(5), nullptr), 0);
    proxy.ExtendRecordSets(more, iter, nullptr);
    EXPECT_TRUE(log.empty());

    EXPECT_EQ(proxy.GetRowCount(), 2);
    LoggingSet b(proxy, log, "b");
    proxy.ExtendRecordSets(Rid(5), &a);
    proxy.ExtendRecordSets(more, iter, &b);
    EXPECT_EQ(log, (std::vector<std::string>{"b+5", "a+9"}));
    EXPECT_EQ(Ids(*proxy.GetMasterRecList()), (std::vector<uint64_t>{1, 2, 5, 9}));
}

TEST_F(DBTableProxyTest, PruningAllEmptiesTheMasterListAfterEverySet) {
    StoreMasterList(kTableA, {1, 2, 3});
    DBTableProxy& proxy = Proxy(kTableA);
    std::vector<std::string> log;
    LoggingSet a(proxy, log, "a"), b(proxy, log, "b");
    EXPECT_EQ(proxy.GetRowCount(), 3);
    proxy.PruneRecordSets(Rid(2));
    proxy.PruneRecordSets(DBRow::MakeKey(KAll));
    EXPECT_EQ(log, (std::vector<std::string>{"a-2@3", "b-2@3", "a-all@2", "b-all@2"}));
    EXPECT_EQ(proxy.GetRowCount(), 0);
}

TEST_F(DBTableProxyTest, PruningAListLoadsTheMasterListFirst) {
    StoreMasterList(kTableA, {1, 2, 3});
    DBTableProxy& proxy = Proxy(kTableA);
    std::vector<std::string> log;
    LoggingSet a(proxy, log, "a");
    DBRidList gone(mRecording->GetTempFile(), Key(77), true);
    gone.Add(Rid(2));
    gone.Add(Rid(3));
    proxy.PruneRecordSets(static_cast<const DBAbstractRidList&>(gone));
    EXPECT_EQ(log, (std::vector<std::string>{"a-2", "a-3"}));
    EXPECT_EQ(Ids(*proxy.GetMasterRecList()), (std::vector<uint64_t>{1}));
}

TEST_F(DBTableProxyTest, RemovingASetMovesTheLastIntoItsPlace) {
    DBTableProxy& proxy = Proxy(kTableA);
    std::vector<std::string> log;
    LoggingSet first(proxy, log, "first"), second(proxy, log, "second"), third(proxy, log, "third");
    {
        MutexHolder hold(proxy.GetRowSetLock());
        proxy.RemoveRowSet(&first);
        EXPECT_EQ(proxy.FindRowSet(*mRecording, first.GetSetKey()), &third);
    }
    proxy.FlushSummaries(nullptr, nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"third~all", "second~all"}));
}

TEST_F(DBTableProxyTest, VisitedRows) {
    DBTableProxy& proxy = Proxy(kTableA);
    struct Step {
        HBSerialKey<9> visit;
        uint64_t last, current;  // 0: none known
    };
    const Step steps[] = {
        {Rid(10), 0, 10},
        {DBRow::MakeKey(KEnd), 10, 10},  // the end leaves both at the record left
        {Rid(11), 10, 11},
        {Rid(11), 10, 11},  // the same record again changes nothing
        {DBRow::MakeKey(KUnknown), 11, 11},
    };
    for (const Step& step : steps) {
        HBSerialKey<9> previous;
        const bool known = proxy.SetNextVisitedRow(step.visit, previous);
        EXPECT_EQ(known, step.last != 0);
        const uint64_t last = proxy.GetLastVisitedRow() == KUnknown ? 0 : proxy.GetLastVisitedRow().GetSerialKeyValue();
        EXPECT_EQ(last, step.last);
        EXPECT_EQ(proxy.GetCurrentVisitedRow().GetSerialKeyValue(), step.current);
        if (known) {
            EXPECT_EQ(previous.GetSerialKeyValue(), step.last);
        }
    }
}

TEST_F(DBTableProxyTest, ReadOnlyAndStatusOfStoredAndForeignTables) {
    ScriptedSource source;
    mRecording->mSource = &source;
    MakeForeign(kTableB);
    struct Case {
        bool readOnlyFile;
        DBError connect, lookup;
        bool foreign, readOnly;
        DBError status;
    };
    const Case cases[] = {
        {false, 0, 0, false, false, 0},
        {true, 0, 0, false, true, 0},
        {true, 0, 0, true, false, 0},  // a foreign table is never read-only
        {false, DBError::kExternalConnectionLost, 0, true, false, DBError::kExternalConnectionLost},
        {false, 0, DBError::kExternalTableMissing, true, false, DBError::kExternalTableMissing},
    };
    for (const Case& c : cases) {
        mFile->SetReadOnly(c.readOnlyFile);
        source.mConnect = c.connect;
        source.mLookup = c.lookup;
        const auto proxy = std::make_unique<DBTableProxy>(*mRecording, c.foreign ? kTableB : kTableA);
        EXPECT_EQ(proxy->GetForeignDataSource() != nullptr, c.foreign);
        EXPECT_EQ(proxy->IsReadOnly(), c.readOnly);
        EXPECT_EQ(proxy->GetStatus(), c.status);
    }
    mFile->SetReadOnly(false);
}

TEST_F(DBTableProxyTest, AForeignTablesListComesFromItsSource) {
    ScriptedSource source;
    source.mRecords = {4, 8};
    mRecording->mSource = &source;
    MakeForeign(kTableB);
    StoreMasterList(kTableB, {1});
    DBTableProxy& proxy = Proxy(kTableB);
    EXPECT_EQ(Ids(*proxy.GetMasterRecList()), (std::vector<uint64_t>{4, 8}));
    EXPECT_EQ(mRecording->mDownloads, 0);
}

// Moving a foreign table to a source that lost records filters the record sets; a source
// that is down leaves them with 117 and an empty master list.
TEST_F(DBTableProxyTest, ResettingTheSourceFiltersTheRecordSets) {
    ScriptedSource source;
    source.mRecords = {4, 8, 9};
    mRecording->mSource = &source;
    MakeForeign(kTableB);
    DBTableProxy& proxy = Proxy(kTableB);
    ASSERT_NE(proxy.GetMasterRecList(), nullptr);
    HBSerialKey<5> newList;
    newList = KNull;
    DBResultSetPtr found;
    ASSERT_EQ(found.Reset(*mRecording, kTableB, newList, nullptr, false), 0);
    found->IncludeAll(false);
    ASSERT_EQ(Ids(*found->GetRowIdList()), (std::vector<uint64_t>{4, 8, 9}));

    Task task(0, 1, 0, 0, nullptr);
    source.mRecords = {8, 12};
    proxy.ResetForeignDataSource(task, &source, true);
    EXPECT_EQ(Ids(*found->GetRowIdList()), (std::vector<uint64_t>{8}));
    EXPECT_EQ(found->GetError(), 0);

    source.mConnect = 5;
    proxy.ResetForeignDataSource(task, &source, true);
    EXPECT_EQ(found->GetError(), DBTableProxy::kSourceNotConnected);
    EXPECT_TRUE(Ids(*proxy.GetMasterRecList()).empty());
    EXPECT_EQ(found->GetRowCount(), 0);
}

TEST_F(DBTableProxyTest, TheDataModCountOutlivesTheProxy) {
    DBTableProxy& proxy = Proxy(kTableA);
    ASSERT_NE(proxy.GetNotifications(), nullptr);
    for (int batch = 0; batch < 3; ++batch) {
        proxy.GetNotifications()->AddNotification(Rid(1), uint32_t(DBTableProxy::kAttnRecord | DBTableProxy::kAttnModify));
        proxy.ProcessNotifications();
    }
    EXPECT_EQ(proxy.GetDataModCount(), 3u);
    NewRecordingUser();  // the old one deletes its proxies
    EXPECT_EQ(StoredBytes(MakePath({&KTableCatalog, &KItems, &kTableA, &KDataModCount})), std::string("\0\0\0\3", 4));
    EXPECT_EQ(Proxy(kTableA).GetDataModCount(), 3u);
}

TEST_F(DBTableProxyTest, ReferenceListsKeepOneEntryPerOwnerAndOccurrence) {
    DBTableProxy::TableReferenceList list;
    int windowA = 0, windowB = 0;
    list.Add(Key(0x104080), &windowA, 0);
    list.Add(Key(0x104081), &windowB, 1);
    list.Add(Key(0x104080), &windowA, 7);  // there already: the value stays
    list.Add(Key(0x104082), &windowA, 2);
    list.Add(Key(0x104083), &windowB, 3);
    list.RemoveAll(&windowA);
    const std::vector<DBTableProxy::TableReferenceList::Entry> entries = list.Copy();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].mOccurrence, Key(0x104081));
    EXPECT_EQ(entries[1].mOccurrence, Key(0x104083));
    EXPECT_EQ(entries[1].mValue, 3u);
}

// Shared entries stay as they were shared while the list changes; the count of changes
// moves with every change, and only then.
TEST_F(DBTableProxyTest, SharedReferencesStandForTheListUntilItChanges) {
    DBTableProxy::TableReferenceList list;
    int windowA = 0, windowB = 0;
    const DBTableProxy::TableReferenceList::Shared empty = list.Share();
    ASSERT_NE(empty.mEntries, nullptr);
    EXPECT_TRUE(empty.mEntries->empty());
    list.Add(Key(0x104080), &windowA, 0);
    list.Add(Key(0x104081), &windowB, 1);
    const DBTableProxy::TableReferenceList::Shared two = list.Share();
    EXPECT_NE(two.mChanges, empty.mChanges);
    EXPECT_EQ(list.Changes(), two.mChanges);
    // Neither an entry there already nor an owner without entries changes the list.
    list.Add(Key(0x104080), &windowA, 7);
    list.RemoveAll(&list);
    EXPECT_EQ(list.Changes(), two.mChanges);
    list.RemoveAll(&windowA);
    EXPECT_NE(list.Changes(), two.mChanges);
    ASSERT_EQ(two.mEntries->size(), 2u);
    EXPECT_EQ((*two.mEntries)[0].mOwner, &windowA);
    EXPECT_EQ((*two.mEntries)[1].mOwner, &windowB);
    const DBTableProxy::TableReferenceList::Shared one = list.Share();
    ASSERT_EQ(one.mEntries->size(), 1u);
    EXPECT_EQ((*one.mEntries)[0].mOccurrence, Key(0x104081));
    list.RemoveAll(&windowB);
    EXPECT_TRUE(list.Share().mEntries->empty());
    EXPECT_EQ(one.mEntries->size(), 1u);
}

// Writers add and remove their owners' entries while readers walk the list, with a
// nested walk of the same list inside: a walk sees a list that holds still, whose entries
// are whole. Entries shared are whole too, and are the list's while its count of changes
// has not moved.
TEST(DBTableProxyReferences, ReadersSeeAListThatHoldsStillWhileWritersWork) {
    DBTableProxy::TableReferenceList list;
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    int owners[2];
    std::vector<std::thread> threads;
    for (int w = 0; w < 2; ++w)
        threads.emplace_back([&, w] {
            for (int round = 0; round < 500; ++round) {
                list.Add(Key(0x104080 + uint64_t(w)), &owners[w], uint32_t(w));
                list.Add(Key(0x104090 + uint64_t(w)), &owners[w], uint32_t(w));
                list.RemoveAll(&owners[w]);
            }
        });
    for (int r = 0; r < 2; ++r)
        threads.emplace_back([&] {
            while (!stop.load()) {
                DBTableProxy::TableReferenceList::ReadGuard walk(list);
                const size_t size = walk.Entries().size();
                for (const auto& entry : walk.Entries()) {
                    const int w = entry.mOwner == &owners[1] ? 1 : 0;
                    const uint64_t id = entry.mOccurrence.GetSerialKeyValue();
                    if (entry.mValue != uint32_t(w) || (id != 0x104080u + w && id != 0x104090u + w)) ++torn;
                    DBTableProxy::TableReferenceList::ReadGuard nested(list);
                    if (nested.Entries().size() != size) ++torn;
                }
            }
        });
    threads.emplace_back([&] {
        while (!stop.load()) {
            const DBTableProxy::TableReferenceList::Shared shared = list.Share();
            for (const auto& entry : *shared.mEntries) {
                const int w = entry.mOwner == &owners[1] ? 1 : 0;
                const uint64_t id = entry.mOccurrence.GetSerialKeyValue();
                if (entry.mValue != uint32_t(w) || (id != 0x104080u + w && id != 0x104090u + w)) ++torn;
            }
            DBTableProxy::TableReferenceList::ReadGuard walk(list);
            const auto& now = walk.Entries();
            if (list.Changes() == shared.mChanges &&
                !std::equal(now.begin(), now.end(), shared.mEntries->begin(), shared.mEntries->end(),
                            [](const auto& a, const auto& b) {
                                return a.mOwner == b.mOwner && a.mOccurrence == b.mOccurrence && a.mValue == b.mValue;
                            }))
                ++torn;
        }
    });
    threads[0].join();
    threads[1].join();
    stop = true;
    threads[2].join();
    threads[3].join();
    threads[4].join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_TRUE(list.Copy().empty());
}

}  // namespace
}  // namespace Quarn::TableProxyTest
