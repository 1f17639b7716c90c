// The table update after a field change: each deferred operation applied to a small table's
// records, the table lock taken, upgraded and refused, index rebuilds that succeed or fail,
// commits every 512 records, and the host's side of call 273 with its wire form.

#include "DBEngine/Fields/RCUpdateTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "DBEngine/Cursors/tests/CursorTestSupport.h"
#include "DBEngine/Fields/tests/HostedCallTest.h"
#include "DBEngine/Locks/tests/RunningLockMgr.h"
#include "DBEngine/Schema/DBLibrary.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileError.h"
#include "DBEngine/Sessions/NetHostInternalFileUser.h"
#include "DBEngine/Values/DBBinaryData.h"
#include "DBEngine/Values/DBContainerLibrary.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/File/tests/HBTestSupport.h"
#include "HBAM/Pages/HPage.h"
#include "HBAM/Tree/HBChecker.h"
#include "HBAM/Tree/HPageLayer.h"
#include "HBAM/Tree/HTreeCheck.h"
#include "Support/Files/FreeSpaceProbe.h"
#include "Support/Runtime/Thread.h"
#include "Support/Runtime/tests/TestSeed.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextStyle.h"

namespace Quarn {
namespace {

using CursorTest::MemoryRowSet;
using CursorTest::Rid;
using FieldTest::Definition;
using Path = CatalogTest::Path;
using Wire = std::vector<uint8_t>;

// A table proxy that hands out the set of all its records and the table's global-fields
// record in the database file.
class UpdateProxy : public CursorTest::CountingTableProxy {
public:
    using CountingTableProxy::CountingTableProxy;
    DBError GetMasterRecordSet(RefCountedObjPtr<DBRowSet>& set) const override {
        set = new MemoryRowSet(&mUser, mTable, mRecords.mIds);
        return 0;
    }
    DBError GetGlobalRowPos(HBPosition& position) const override {
        HBPosition root;
        if (!root.SetAnchorToRoot(mUser.GetDatabaseStorage())) return DBError::kFileMissing;
        Path path{std::in_place, 0};
        path.Concat(mTable, KGlobal);
        position.SetAnchor(root, path);
        return 0;
    }
};

// Notes at each step of the pass whether the session still holds records in a transaction.
class HoldWatcher : public TaskHandler {
public:
    explicit HoldWatcher(const DBFileUser& user) : mUser(user) {}
    bool Continue(Task& task) override {
        // The record pass sets the task's end to the record count; the list's steps come before.
        if (task.mTaskID == TableUpdater::kTaskID && task.mEnd > 0)
            mSteps.emplace_back(task.mCurrent.load(), mUser.HasRecordHoldingTransactions());
        return true;
    }
    const DBFileUser& mUser;
    std::vector<std::pair<long long, bool>> mSteps;
};

class RCUpdateTableTest : public CursorTest::RecordFile<UpdateProxy> {
protected:
    void SetUp() override {
        RecordFile::SetUp();
    }
    void TearDown() override {
        if (mProxy) mProxy->ClearIndexSets();
        RecordFile::TearDown();
    }

    HBPosition Root() {
        HBPosition root;
        EXPECT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        return root;
    }
    static Path ListPath() {
        Path path{std::in_place, 0};
        path.Concat(Table(), KCatalog, KIndex, KDeferred);
        return path;
    }
    // Writes the deferred-operation list as a field edit leaves it.
    void PutList(std::initializer_list<std::pair<uint64_t, uint32_t>> entries) {
        HBPosition root = Root(), list;
        list.SetAnchor(root, ListPath());
        for (const auto& [field, flags] : entries) {
            const unsigned char bytes[4] = {uint8_t(flags >> 24), uint8_t(flags >> 16), uint8_t(flags >> 8),
                                            uint8_t(flags)};
            ASSERT_TRUE(list.Put(FieldKey(field), bytes, 4));
        }
        list.Disassociate();
        mUser->NotifyCatalogChange(ListPath(), true);
    }
    // The list's bytes, entry by entry; "<none>" without a list.
    std::string List() {
        HBPosition root = Root(), list;
        if (!list.GetAnchor(root, ListPath())) return "<none>";
        std::string out;
        Path key;
        unsigned char bytes[8];
        uint32_t size = 0;
        list.GetBegin();
        while (list.GetNext(key, bytes, size, sizeof bytes) == HBPosition::kValue) {
            HBSerialKey<5> field{std::in_place, 0};
            field = key;
            out += std::to_string(field.GetSerialKeyValue()) + ":";
            out += std::string(reinterpret_cast<char*>(bytes), size) + ";";
        }
        return out;
    }
    static Path RecordNode(uint64_t id) { return RecordPath(id); }
    static Path GlobalNode() {
        Path path{std::in_place, 0};
        path.Concat(Table(), KGlobal);
        return path;
    }
    // Stores a value of a repetition in the database file's record (or the node given).
    void Store(const Path& node, uint64_t field, short repetition, const std::string& text) {
        HBPosition root = Root(), record(root, node);
        DBData value;
        ASSERT_EQ(0, value.SetAsText(text, mUser->GetLocale(), kDBText));
        Path key{std::in_place, 0};
        DBFieldSpec(Table(), FieldKey(field), repetition).GetFieldRepetitionKey(key);
        ASSERT_EQ(0, value.Save(*mUser, record, key, kDBText, Table()));
    }
    // The same with its first two characters bold: stored as a node with its style runs.
    void StoreStyled(const Path& node, uint64_t field, short repetition, const std::u16string& chars) {
        HBPosition root = Root(), record(root, node);
        Text text;
        ASSERT_EQ(0, int(text.Set(reinterpret_cast<const unsigned short*>(chars.data()), chars.size())));
        CharacterStyle bold;
        bold.mFace = CharacterStyle::kFaceBold;
        bold.mMask.mBits = CharacterStyle::kMaskBold;
        text.SetStyle(bold, 0, 0, 2);
        DBData value;
        ASSERT_EQ(0, int(value.SetAsText(text, mUser.get(), kDBText)));
        Path key{std::in_place, 0};
        DBFieldSpec(Table(), FieldKey(field), repetition).GetFieldRepetitionKey(key);
        ASSERT_EQ(0, value.Save(*mUser, record, key, kDBText, Table()));
        HBPosition probe(root, node);
        ASSERT_EQ(HBPosition::kNode, probe.Get(key));
    }
    // The stored text of a repetition; "-" when it holds nothing.
    std::string Stored(const Path& node, uint64_t field, short repetition) {
        HBPosition root = Root(), record;
        if (!record.GetAnchor(root, node)) return "-";
        Path key{std::in_place, 0};
        DBFieldSpec(Table(), FieldKey(field), repetition).GetFieldRepetitionKey(key);
        if (record.Get(key) == HBPosition::kNoEntry) return "-";
        DBData value;
        if (value.Load(*mUser, record, key, kDBText, 0xFFFF, Table()) != 0) return "?";
        const std::u16string units = ValueTest::Chars(value.GetAsText());
        return std::string(units.begin(), units.end());
    }
    // Repetitions 1 to n of a field in a record, "-" for none, joined by spaces.
    std::string Repetitions(uint64_t id, uint64_t field, short n) {
        std::string out;
        for (short r = 1; r <= n; ++r) out += (r > 1 ? " " : "") + Stored(RecordNode(id), field, r);
        return out;
    }
    bool HasModCount(uint64_t id) {
        HBPosition root = Root(), record;
        return record.GetAnchor(root, RecordNode(id)) && record.Get(KModCount) != HBPosition::kNoEntry;
    }
    // The record's stored modification count; KNull without one.
    HBSerialKey<9> ModCount(uint64_t id) {
        HBPosition root = Root(), record;
        HBSerialKey<9> count = DBRow::MakeKey(KNull);
        if (record.GetAnchor(root, RecordNode(id))) (void)record.Get(KModCount, count, 10);
        return count;
    }
    // The lock manager's calls on the table's records since the mark.
    std::string TableCalls(size_t from = 0) {
        Path path{std::in_place, 0};
        path.Concat(Table(), KItems);
        const std::string bytes = LockTest::ScriptedLockManager::Bytes(path);
        std::string out;
        for (size_t i = from; i < mLocks.mCalls.size(); ++i) {
            const auto& call = mLocks.mCalls[i];
            if (call.path != bytes) continue;
            out += call.what + " " + std::to_string(call.type);
            if (call.what == "unlock") out += " " + std::to_string(call.flags);
            out += "; ";
        }
        return out;
    }
    DBError Update(bool lockFirst = true) {
        TableUpdater updater(*mUser, Table());
        return updater.DoUpdate(mSession.GetID(), nullptr, lockFirst);
    }
    uint32_t StoredOptions(uint64_t field) { return DBField(*mUser, Table(), FieldKey(field)).GetOptions(); }
    // The value-index postings of a field as its count record gives them; -1 without one.
    long long ValuePostings(uint64_t field) {
        HBPosition root = Root(), node;
        Path path{std::in_place, 0};
        path.Concat(Table(), KIndex, FieldKey(field));
        unsigned char bytes[16];
        uint32_t size = 0;
        if (!node.GetAnchor(root, path) ||
            node.Get(DBIndexTree::CountKey(0), bytes, size, sizeof bytes) != HBPosition::kValue || size != 16)
            return -1;
        long long postings = 0;
        for (int i = 0; i < 8; ++i) postings = (postings << 8) | bytes[i];
        return postings;
    }
};

// ---- lists without record work ----

// The update's task is titled with the table's name from the table catalog.
TEST_F(RCUpdateTableTest, TheTaskIsTitledWithTheTablesName) {
    struct Titles : TaskHandler {
        void Begin(Task& task, const unistring* title) override {
            if (task.mTaskID != TableUpdater::kTaskID) return;
            std::string text = "<none>";
            if (title) (void)title->ConvertToStdString(text, 1);
            seen.push_back(text);
        }
        std::vector<std::string> seen;
    } titles;
    HBPosition root = Root(), member;
    Path path{std::in_place, 0};
    path.Concat(KTableCatalog, KItems, Table());
    member.SetAnchor(root, path);
    ASSERT_TRUE(member.Put(KName, CatalogTest::Text("Invoices")));
    member.Disassociate();
    mUser->NotifyCatalogChange(path, true);
    Thread* thread = Thread::CurrentThread();
    TaskHandler* before = thread->mTaskHandler;
    thread->mTaskHandler = &titles;
    EXPECT_EQ(0, int(Update()));
    thread->mTaskHandler = before;
    EXPECT_EQ(titles.seen, (std::vector<std::string>{"Invoices"}));
}

TEST_F(RCUpdateTableTest, NothingPendingTakesNoLockAndARenameVisitsNoRecord) {
    EXPECT_EQ(0, int(Update()));
    EXPECT_TRUE(mLocks.mCalls.empty());

    StoreField(1, Definition{});
    Store(RecordNode(1), 1, 1, "kept");
    PutList({{1, 0x0200}});
    EXPECT_EQ(0, int(Update()));
    EXPECT_EQ(TableCalls(), "lock 9; unlock 9 513; ");
    EXPECT_EQ(List(), "<none>");
    EXPECT_EQ(Stored(RecordNode(1), 1, 1), "kept");
    EXPECT_FALSE(HasModCount(1)) << "no record was visited";
}

// The caller's table lock (the field catalog's edit) is upgraded but never given back here.
TEST_F(RCUpdateTableTest, WithoutLockFirstTheCallersLockIsUpgradedAndKept) {
    StoreField(1, Definition{});
    Store(RecordNode(2), 1, 1, "gone");
    PutList({{1, 0x0041}});
    EXPECT_EQ(0, int(Update(false)));
    EXPECT_EQ(TableCalls(), "upgrade 11; ");
    EXPECT_EQ(Stored(RecordNode(2), 1, 1), "-");
    EXPECT_EQ(List(), "<none>");
}

TEST_F(RCUpdateTableTest, AMissingOrReadOnlyFileIsRefusedWith804AndChangesNothing) {
    StoreField(1, Definition{});
    PutList({{1, 0x0001}});
    mFile->SetReadOnly(true);
    const DBError error = Update();
    mFile->SetReadOnly(false);
    EXPECT_EQ(804, int(error));
    DBFileError info;
    EXPECT_TRUE(info.Retrieve(error));
    EXPECT_EQ(804, info.GetFileError().Code());
    EXPECT_FALSE(info.GetFileName().empty());
    EXPECT_TRUE(mLocks.mCalls.empty());
    EXPECT_NE(List(), "<none>");
}

// ---- record work ----

// 5 repetitions cut to 2: repetitions 3 to 5 go from every record, 1 and 2 and the other
// fields stay; every record is committed.
TEST_F(RCUpdateTableTest, RepetitionsCutFromFiveToTwo) {
    StoreField(1, Definition{DBField::kNormal, kDBText, 0, 0, 2});
    StoreField(2, Definition{});
    const char* values[] = {"a", "b", "c", "d", "e"};
    for (short r = 1; r <= 5; ++r) Store(RecordNode(1), 1, r, values[r - 1]);
    Store(RecordNode(2), 1, 1, "a");
    Store(RecordNode(2), 1, 4, "d");  // a gap before the first repetition to go
    Store(RecordNode(3), 1, 5, "e");
    for (uint64_t id : {1, 2, 3}) Store(RecordNode(id), 2, 1, "other");
    PutList({{1, 0x1044}});

    EXPECT_EQ(0, int(Update()));
    EXPECT_EQ(TableCalls(), "lock 9; upgrade 11; unlock 11 513; ");
    EXPECT_EQ(Repetitions(1, 1, 5), "a b - - -");
    EXPECT_EQ(Repetitions(2, 1, 5), "a - - - -");
    EXPECT_EQ(Repetitions(3, 1, 5), "- - - - -");
    for (uint64_t id : {1, 2, 3}) {
        EXPECT_EQ(Stored(RecordNode(id), 2, 1), "other") << id;
        EXPECT_TRUE(HasModCount(id)) << id;
    }
    EXPECT_EQ(List(), "<none>");
    EXPECT_FALSE(mUser->HasRecordHoldingTransactions());
}

// Text to date: a value whose text changes length when validated as a date (spaces around
// it go) is written anew; one that keeps its length is left as stored, also when it is no
// date at all.
TEST_F(RCUpdateTableTest, TextToDateRewritesOnlyValuesWhoseTextChangesLength) {
    StoreField(1, Definition{DBField::kNormal, kDBDate});
    const std::pair<const char*, const char*> cases[] = {
        {" 3/4/2021", "3/4/2021"},
        {"3/4/2021  ", "3/4/2021"},
        {"03/04/2021", "03/04/2021"},
        {"not a date", "not a date"},
    };
    uint64_t id = 1;
    for (const auto& c : cases) Store(RecordNode(id++), 1, 1, c.first);
    PutList({{1, 0x0440}});
    EXPECT_EQ(0, int(Update()));
    id = 1;
    for (const auto& c : cases) {
        EXPECT_EQ(Stored(RecordNode(id), 1, 1), c.second) << c.first;
        // Every record holding a date counts one change, its value written or not.
        if (std::string(c.second) != "not a date") {
            EXPECT_EQ(ModCount(id), HBSerialKey<9>(1)) << c.first;
        }
        ++id;
    }
    EXPECT_EQ(List(), "<none>");
}

// A conversion leaves every record's entries (values, counts) as the transaction's path
// leaves them, over random texts of three repetitions and one beyond them (dates with
// spaces or full-width forms, impossible dates, words, empty values, long or styled texts,
// dates among blanks enough to be stored in chunks,
// counts stored or damaged) across two batches, one record at a time and in batched
// writes; so too when every value is validated through the cursor, and when the temporary
// volume is short of space.
TEST_F(RCUpdateTableTest, AConversionStoresWhatTheTransactionsPathStores) {
    static const char* const kTexts[] = {" 3/4/2021", "3/4/2021  ", "03/04/2021", "12/31/1999", " 2/29/2020",
                                         "2/29/2021",  "13/45/2021", "not a date", "",           "  ",
                                         "1/1/0001 ", " 7/4/1776 ", "4/31/2000",  "3/4",        "9/9/99",
                                         " \xEF\xBC\x93/4/2021", "3\xEF\xBC\x8F" "4\xEF\xBC\x8F" "2021 ", " caf\xC3\xA9 "};
    const std::string longText = " " + std::string(300, '7') + " ";
    const std::string chunkedDate = std::string(2000, ' ') + "3/4/2021";  // beyond what one entry holds
    constexpr uint64_t kRecords = 600;
    struct Case {
        const char* mName;
        unsigned long mValidation;
        bool mLowSpace;
    };
    static bool sLow = false;
    const FreeSpaceProbe::Probe before = FreeSpaceProbe::Install(
        [](const File&) -> int64_t { return sLow ? 1024 : int64_t(1) << 40; });
    for (uint64_t id = 4; id <= kRecords; ++id) mProxy->mRecords.Add(Rid(id));
    for (const Case& c : {Case{"plain", 0, false}, Case{"validated always", DBField::kValidateAlways, false},
                          Case{"low space", 0, true}}) {
        StoreField(1, Definition{DBField::kNormal, kDBDate, 0, c.mValidation, 3});
        const unsigned seed = 1187;
        // Through the transaction, outside it one record at a time, in batched writes.
        constexpr int kWays = 3;
        std::string dumps[kWays];
        int notices[kWays] = {};
        DBError errors[kWays];
        for (int way = 0; way < kWays; ++way) {
            std::mt19937 random(seed);
            for (uint64_t id = 1; id <= kRecords; ++id) {
                HBPosition root = Root();
                root.Delete(RecordNode(id));
                HBPosition record(root, RecordNode(id));
                for (short r = 1; r <= 3; ++r)
                    if (random() % 3 != 0) Store(RecordNode(id), 1, r, kTexts[random() % std::size(kTexts)]);
                if (const unsigned odd = random() % 40; odd == 0) {
                    Store(RecordNode(id), 1, 5, " 3/4/2021");
                } else if (odd == 1) {
                    Store(RecordNode(id), 1, 2, longText);
                } else if (odd == 2) {
                    StoreStyled(RecordNode(id), 1, 1, u" 3/4/2021");
                } else if (odd == 3) {
                    Store(RecordNode(id), 1, 3, chunkedDate);  // stored in chunks, short once cleaned
                }
                if (const unsigned count = random() % 4; count == 1) {
                    ASSERT_TRUE(record.Put(KModCount, HBSerialKey<9>(uint64_t(random() % 300 + 1))));
                } else if (count == 2) {
                    ASSERT_TRUE(record.Put(KModCount, "\x07zz", 3));
                }
            }
            PutList({{1, 0x0440}});
            TableUpdater::sOpenOutside = way >= 1;
            TableUpdater::sBatchWrites = way == 2;
            sLow = c.mLowSpace;
            const int notified = mProxy->mNotified;
            errors[way] = Update();
            sLow = false;
            notices[way] = mProxy->mNotified - notified;
            // Records that cannot be opened are not updated: the update fails and its list
            // stays for the next run.
            EXPECT_EQ(List() == "<none>", !c.mLowSpace) << c.mName;
            EXPECT_EQ(errors[way] != 0, c.mLowSpace) << c.mName;
            // Every entry of every record, bytes and all.
            for (uint64_t id = 1; id <= kRecords; ++id) {
                HBPosition root = Root(), record;
                dumps[way] += std::to_string(id) + ":";
                if (!record.GetAnchor(root, RecordNode(id))) continue;
                Path key{std::in_place, 0};
                unsigned char bytes[64];
                uint32_t size = 0;
                record.GetBegin();
                for (int found; (found = record.GetNext(key, bytes, size, sizeof bytes)) != HBPosition::kNoEntry;) {
                    for (uint32_t i = 0; i <= key.Length(); ++i) dumps[way] += std::to_string(key.Bytes()[i]) + ",";
                    if (found == HBPosition::kNode) {
                        // A value in several entries: its text and whether it keeps its runs.
                        DBData value;
                        HBPosition at(record);
                        const bool loaded = value.Load(*mUser, at, key, kDBText, 0xFFFF, Table()) == 0;
                        const std::u16string units = ValueTest::Chars(value.GetAsText());
                        dumps[way] += "node " + std::string(units.begin(), units.end()) +
                                      (loaded && const_cast<Text&>(value.GetAsText()).HasNonDefaultStyle(false)
                                           ? " styled"
                                           : "");
                        record.Get(key);
                    } else {
                        dumps[way] += std::string(reinterpret_cast<char*>(bytes), std::min<uint32_t>(size, 64));
                    }
                    dumps[way] += ";";
                }
                dumps[way] += "\n";
            }
        }
        TableUpdater::sOpenOutside = true;
        TableUpdater::sBatchWrites = true;
        for (int way = 1; way < kWays; ++way) {
            EXPECT_EQ(int(errors[0]), int(errors[way])) << c.mName << " way " << way << " seed " << seed;
            EXPECT_EQ(notices[0], notices[way]) << c.mName << " way " << way << " seed " << seed;
            EXPECT_EQ(dumps[0], dumps[way]) << c.mName << " way " << way << " seed " << seed;
        }
        // The conversion did something to compare: leading spaces went (short of space, no
        // record opens, and the two ways agree on that).
        int converted = 0;
        for (uint64_t id = 1; id <= kRecords; ++id) converted += Stored(RecordNode(id), 1, 1) == "3/4/2021";
        if (!c.mLowSpace) {
            EXPECT_GT(converted, 10) << c.mName;
        } else {
            // The list that stayed runs once there is room.
            EXPECT_EQ(int(Update()), 0);
            EXPECT_EQ(List(), "<none>");
            converted = 0;
            for (uint64_t id = 1; id <= kRecords; ++id) converted += Stored(RecordNode(id), 1, 1) == "3/4/2021";
            EXPECT_GT(converted, 10);
        }
    }
    FreeSpaceProbe::Install(before);
}

// Batched writes leave the very pages the one-by-one pass leaves: records of up to twelve
// short dates with blanks around them, beside a text of random length (some past the
// big-value threshold), fill their pages, and the conversion grows most values (a date
// takes the year) and every record (its first count), so that pages are cut inside the
// table and between a record's values. Two files made alike, one converted each way, end
// with the same entries and every page alike and sound.
TEST_F(RCUpdateTableTest, BatchedWritesLeaveThePagesOfTheOneByOnePass) {
    // One year for both files.
    struct FixedClock {
        DateTime::LocalClock mBefore = DateTime::SetLocalClock([](DateTime::LocalClockReading& reading) {
            reading = DateTime::LocalClockReading{};
            reading.year = 2020;
            reading.month = 6;
            reading.day = 1;
            return true;
        });
        ~FixedClock() { DateTime::SetLocalClock(mBefore); }
    } clock;
    static const char* const kDates[] = {" 1/2", "3/4 ", " 5/6", "7/8 ", " 9/10", "11/12 ", "12/31/1999", "not a date"};
    constexpr uint64_t kRecords = 1000;
    auto images = [&] {
        EXPECT_EQ(0, HBChecker::VerifyAllPages(mStorage.get(), nullptr));
        std::string why;
        EXPECT_TRUE(CheckTree(*mStorage, why, nullptr)) << why;
        EXPECT_TRUE(mStorage->Flush());
        std::vector<std::vector<unsigned char>> out;
        HBEngine& engine = *HBEngine::sEngine;
        HFrame* first = engine.PinPage(0, mStorage.get(), 1, 0, nullptr);
        EXPECT_NE(first, nullptr);
        if (!first) return out;
        const uint32_t last = PageOf(first).NextPage();
        engine.UnpinPage(0, first, false);
        for (uint32_t page = 1; page <= last; ++page) {
            HFrame* frame = engine.PinPage(0, mStorage.get(), page, HPage::kReadFreeOK, nullptr);
            out.emplace_back(HPage::kPageSize);
            if (frame) PageOf(frame).StoreToDisk(out.back().data());
            engine.UnpinPage(0, frame, false);
        }
        return out;
    };
    for (const unsigned seed : {TestSeed(), 2u, 5u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::vector<std::vector<unsigned char>> before[2], after[2];
        std::string records[2];  // every entry of the table's records
        for (const bool batched : {false, true}) {
            SCOPED_TRACE(batched ? "batched" : "one by one");
            TearDown();
            SetUp();
            for (uint64_t id = 4; id <= kRecords; ++id) mProxy->mRecords.Add(Rid(id));
            StoreField(1, Definition{DBField::kNormal, kDBDate, 0, 0, 12});
            StoreField(2, Definition{});
            std::mt19937 random(seed);
            for (uint64_t id = 1; id <= kRecords; ++id) {
                for (short r = 1; r <= 12; ++r)
                    if (random() % 4 != 0) Store(RecordNode(id), 1, r, kDates[random() % std::size(kDates)]);
                const unsigned length = random() % 40 == 0 ? 1200 + random() % 3000 : random() % 20;
                Store(RecordNode(id), 2, 1, std::string(length, char('a' + random() % 26)));
            }
            PutList({{1, 0x0440}});
            before[batched] = images();
            TableUpdater::sBatchWrites = batched;
            EXPECT_EQ(0, int(Update()));
            TableUpdater::sBatchWrites = true;
            EXPECT_EQ(List(), "<none>");
            HBPosition root = Root(), items;
            Path path{std::in_place, 0};
            path.Concat(Table(), KItems);
            ASSERT_TRUE(items.GetAnchor(root, path));
            HBTest::DumpEntriesBelow(items, records[batched]);
            items.Disassociate();
            after[batched] = images();
        }
        ASSERT_TRUE(before[0] == before[1]) << "the two files differ before the conversion";
        EXPECT_TRUE(records[0] == records[1]) << "the records' entries differ";
        EXPECT_GT(after[0].size(), before[0].size() + 5);  // pages were cut
        ASSERT_EQ(after[0].size(), after[1].size());
        std::string differing;
        for (size_t i = 0; i < after[0].size(); ++i)
            if (after[0][i] != after[1][i]) differing += " " + std::to_string(i + 1);
        EXPECT_EQ(differing, "") << "pages that differ";
        if (HasFailure()) break;
    }
}

// A deleted global container: its value leaves the global-fields record with its library
// reference, and its entry the list, before any record pass (there is none here).
TEST_F(RCUpdateTableTest, ADeletedGlobalContainerLeavesTheGlobalRecordAndTheLibrary) {
    const DBContainerLibraryMaker maker = SetContainerLibraryMaker(nullptr);
    const DBContainerSaver saver = SetContainerSaver(nullptr);
    DBLibrary::InstallContainerLibrary();
    StoreField(1, Definition{DBField::kNormal, kDBContainer, DBField::kGlobal});
    HBSerialKey<5> member;
    {
        HBPosition root = Root(), globals(root, GlobalNode());
        DBData value;
        ASSERT_EQ(0, value.GetBinaryData(true)->Add(QuadChar(QuadChar::Pack('J', 'P', 'E', 'G')), 7, "picture"));
        Path key{std::in_place, 0};
        DBFieldSpec(Table(), FieldKey(1), 1).GetFieldRepetitionKey(key);
        ASSERT_EQ(0, value.Save(*mUser, globals, key, kDBContainer, Table()));
        member = value.GetBinaryData()->GetLibraryKey();
        ASSERT_NE(member, KUnknown);
    }
    {
        DBLibrary library(*mUser, Table());
        ASSERT_EQ(1, DBLibraryMember(library, member).GetReferenceCount());
    }
    PutList({{1, 0x000B}});
    EXPECT_EQ(0, int(Update()));
    EXPECT_EQ(Stored(GlobalNode(), 1, 1), "-");
    EXPECT_EQ(0ul, DBLibrary(*mUser, Table()).GetMemberCount(false));
    EXPECT_EQ(List(), "<none>");
    EXPECT_EQ(TableCalls(), "lock 9; unlock 9 513; ");
    SetContainerSaver(saver);
    SetContainerLibraryMaker(maker);
}

// 1,025 records: the transaction is committed after records 512 and 1,024 and at the end,
// so that it never holds more than 512 records.
TEST_F(RCUpdateTableTest, ThePassCommitsEvery512Records) {
    StoreField(1, Definition{});
    for (uint64_t id = 1; id <= 1025; ++id) {
        mProxy->mRecords.Add(Rid(id));
        Store(RecordNode(id), 1, 1, "x");
    }
    PutList({{1, 0x0001}});
    HoldWatcher watcher(*mUser);
    Thread* thread = Thread::CurrentThread();
    TaskHandler* before = thread->mTaskHandler;
    thread->mTaskHandler = &watcher;
    const DBError error = Update();
    thread->mTaskHandler = before;
    EXPECT_EQ(0, int(error));
    std::vector<long long> committedBefore;
    long long steps = 0;
    for (const auto& [done, held] : watcher.mSteps) {
        EXPECT_EQ(done, steps++);
        if (!held) committedBefore.push_back(done);
    }
    EXPECT_EQ(steps, 1025);
    EXPECT_EQ(committedBefore, (std::vector<long long>{0, 512, 1024}));
    EXPECT_FALSE(mUser->HasRecordHoldingTransactions());
    for (uint64_t id : {1, 512, 513, 1024, 1025}) {
        EXPECT_EQ(Stored(RecordNode(id), 1, 1), "-") << id;
        EXPECT_TRUE(HasModCount(id)) << id;
    }
}

// A value without a year takes the clock's: the conversions a batched pass keeps for values
// many records share are made again once the year turned, from the next batch on. The clock's
// year turns while the second batch is read; one-by-one, at that record.
TEST_F(RCUpdateTableTest, ADateWithoutAYearTakesTheYearTheClockTurnedTo) {
    static std::atomic<int> sYear{2020};
    struct YearTurner : TaskHandler {
        bool Continue(Task& task) override {
            if (task.mTaskID == TableUpdater::kTaskID && task.mEnd > 0 && task.mCurrent.load() == 600) sYear = 2021;
            return true;
        }
    } turner;
    const DateTime::LocalClock clock = DateTime::SetLocalClock([](DateTime::LocalClockReading& reading) {
        reading = DateTime::LocalClockReading{};
        reading.year = sYear;
        reading.month = 12;
        reading.day = 31;
        reading.hour = 23;
        return true;
    });
    StoreField(1, Definition{DBField::kNormal, kDBDate});
    constexpr uint64_t kRecords = 1100;
    for (uint64_t id = 1; id <= kRecords; ++id) mProxy->mRecords.Add(Rid(id));
    for (const bool batched : {false, true}) {
        SCOPED_TRACE(batched ? "batched" : "one by one");
        for (uint64_t id = 1; id <= kRecords; ++id) Store(RecordNode(id), 1, 1, id % 2 ? " 3/4" : "5/6 ");
        PutList({{1, 0x0440}});
        sYear = 2020;
        TableUpdater::sBatchWrites = batched;
        Thread* thread = Thread::CurrentThread();
        TaskHandler* before = thread->mTaskHandler;
        thread->mTaskHandler = &turner;
        const DBError error = Update();
        thread->mTaskHandler = before;
        TableUpdater::sBatchWrites = true;
        EXPECT_EQ(0, int(error));
        for (uint64_t id = 1; id <= kRecords; ++id) {
            const std::string year = id <= 600 ? "2020" : id > 1024 || !batched ? "2021" : "";
            if (year.empty()) continue;  // read in the batch the year turned in
            EXPECT_EQ(Stored(RecordNode(id), 1, 1), (id % 2 ? "03/04/" : "05/06/") + year) << id;
        }
    }
    DateTime::SetLocalClock(clock);
}

// A refused table lock or upgrade is the result; records, indexes and the list stay.
TEST_F(RCUpdateTableTest, ARefusedLockLeavesRecordsIndexesAndTheListIntact) {
    StoreField(1, Definition{DBField::kNormal, kDBDate, 0x80000000});
    Store(RecordNode(1), 1, 1, " 3/4/2021");
    PutList({{1, 0x0450}});
    const std::string list = List();
    for (bool upgrade : {false, true}) {
        SCOPED_TRACE(upgrade ? "upgrade" : "lock");
        const size_t mark = mLocks.mCalls.size();
        if (upgrade)
            mLocks.mRefuseUpgrade = [](const HBAbstractKey&) { return true; };
        else
            mLocks.mConflicts = 1;
        EXPECT_EQ(DBLockManager::kConflict, int(Update()));
        EXPECT_EQ(TableCalls(mark), upgrade ? "lock 9; upgrade 11; unlock 9 513; " : "lock 9; ");
        EXPECT_EQ(List(), list);
        EXPECT_EQ(Stored(RecordNode(1), 1, 1), " 3/4/2021");
        EXPECT_EQ(ValuePostings(1), -1);
        EXPECT_EQ(StoredOptions(1), 0x80000000u);
    }
    mLocks.mRefuseUpgrade = nullptr;
    EXPECT_EQ(0, int(Update()));
    // Record 1, the one stored of the table's three.
    EXPECT_EQ(ValuePostings(1), 1);
    EXPECT_EQ(List(), "<none>");
}

// The same under the process's lock manager. Another session's record edit below the table
// refuses the table lock at once; another's shared table lock lets the update lock the table
// but makes its type-11 lock wait, and a release that leaves the table's group at the
// update's own edit lock refuses that wait.
TEST_F(RCUpdateTableTest, UnderTheLockManagerARefusedTableLockLeavesEverythingIntact) {
    LockTest::RunningLockMgr running;
    DBLockManager* scripted = DBLockManager::Install(nullptr);
    DBLockMgr& manager = running.Get();
    StoreField(1, Definition{DBField::kNormal, kDBDate, 0x80000000});
    Store(RecordNode(1), 1, 1, " 3/4/2021");
    PutList({{1, 0x0450}});
    const std::string list = List();
    DBSession readerSession{8}, editorSession{9};
    DBFileUser reader(Locale(Locale::kEnglish), &readerSession, mFile.get());
    DBFileUser editor(Locale(Locale::kEnglish), &editorSession, mFile.get());
    Path items{std::in_place, 0};
    items.Concat(Table(), KItems);
    auto intact = [&] {
        EXPECT_EQ(List(), list);
        EXPECT_EQ(Stored(RecordNode(1), 1, 1), " 3/4/2021");
        EXPECT_EQ(ValuePostings(1), -1);
        EXPECT_EQ(StoredOptions(1), 0x80000000u);
    };

    std::unique_ptr<DBLock> shared, record;
    ASSERT_EQ(manager.Lock(DBLockManager::kSharedEdit, editor, RecordNode(1), 0, nullptr, record), 0);
    EXPECT_EQ(DBLockManager::kConflict, int(Update()));
    intact();
    ASSERT_EQ(manager.Unlock(*record, 0), 0);

    ASSERT_EQ(manager.Lock(kDBLockShared, reader, items, 0, nullptr, shared), 0);
    ASSERT_EQ(manager.Lock(kDBLockShared, editor, RecordNode(1), 0, nullptr, record), 0);
    auto update = std::async(std::launch::async, [&] { return Update(); });
    for (bool waiting = false; !waiting; std::this_thread::sleep_for(std::chrono::milliseconds(1)))
        for (const auto& view : manager.Inspect()) waiting |= !view.mWaiting.empty();
    ASSERT_EQ(manager.Unlock(*record, 0), 0);
    EXPECT_EQ(DBLockManager::kConflict, int(update.get()));
    intact();
    ASSERT_EQ(manager.Unlock(*shared, 0), 0);
    EXPECT_EQ(manager.CountIndexedLocks(), 0u);

    EXPECT_EQ(0, int(Update()));
    EXPECT_EQ(ValuePostings(1), 1);
    EXPECT_EQ(List(), "<none>");
    EXPECT_EQ(manager.CountIndexedLocks(), 0u);
    DBLockManager::Install(scripted);
}

// A rebuild indexes the records as the pass leaves them, and the list goes.
TEST_F(RCUpdateTableTest, AnIndexRebuildIndexesTheRewrittenRecords) {
    StoreField(1, Definition{DBField::kNormal, kDBDate, 0x80000000});
    Store(RecordNode(1), 1, 1, " 3/4/2021");
    PutList({{1, 0x0450}});
    EXPECT_EQ(0, int(Update()));
    EXPECT_EQ(StoredOptions(1), 0x80000000u);
    EXPECT_EQ(List(), "<none>");
    EXPECT_EQ(Stored(RecordNode(1), 1, 1), "3/4/2021");
    DBIndexSetPtr set;
    ASSERT_EQ(0, int(set.Reset(*mUser, Table(), FieldKey(1))));
    DBIndexCursor cursor(set);
    HBKey<255> key{std::in_place, 0};
    DBData date;
    ASSERT_EQ(0, int(date.SetAsText("3/4/2021", mUser->GetLocale(), kDBDate)));
    ASSERT_TRUE(DBMetaTree::MakeIndexKey(key, date, kDBDate, nullptr));
    EXPECT_EQ(0, int(cursor.GetByEntryKey(key, true)));
    EXPECT_EQ(cursor.GetRowKey(), HBSerialKey<9>(1));
}

// Records that cannot be walked (no set of the table's records) fail the pass: the list
// stays for the next open.
TEST_F(RCUpdateTableTest, ATableWhoseRecordsCannotBeWalkedKeepsItsList) {
    StoreField(1, Definition{});
    PutList({{1, 0x0001}});
    mTestUser->mProxy = nullptr;
    EXPECT_EQ(DBTableProxy::kUnavailable, int(Update()));
    mTestUser->mProxy = mProxy.get();
    EXPECT_NE(List(), "<none>");
}

// ---- call 273 ----

using FieldTest::kGuestSession;
using FieldTest::kNoSuchId;
using FieldTest::Stranger;
using WireBytes::Be32;
using WireBytes::Cat;

const Wire kTableWire = {0x02, 0x80, 0x01, 0x03};  // table 129: its bytes, then the count
Wire Request(uint32_t file, uint32_t headerSession = kGuestSession, uint32_t session = kGuestSession,
             const Wire& table = kTableWire) {
    return Cat({{0x01, 0x11}, Be32(headerSession), table, Be32(session), Be32(file)});
}

// A guest whose host is this process, over the test's file: the host's file user sees the
// table's records through a proxy of its own.
class RCUpdateTableCallTest
    : public FieldTest::HostedCallTest<FieldTest::TestFileUserOn<NetHostInternalFileUser>, HBFile, RCUpdateTableTest> {
protected:
    void SetUp() override {
        HostedCallTest::SetUp();
        RegisterUpdateTableCall(mHostMap);
        mHostProxy = std::make_unique<UpdateProxy>(*mHostUser);
        mHostProxy->mTable = Table();
        for (uint64_t id : {1, 2, 3}) mHostProxy->mRecords.Add(Rid(id));
        mHostUser->mProxy = mHostProxy.get();

        StoreField(1, Definition{DBField::kNormal, kDBText, 0, 0, 2});
        for (short r = 1; r <= 3; ++r) Store(RecordNode(1), 1, r, "r" + std::to_string(r));
    }
    void TearDown() override {
        if (mHostUser) mHostUser->mProxy = nullptr;
        mHostProxy.reset();
        HostedCallTest::TearDown();
    }
    // The update as the host leaves it: repetitions of field 1 in record 1 and the list.
    std::string State() { return Repetitions(1, 1, 3) + " | " + (List() == "<none>" ? "done" : "pending"); }

    std::unique_ptr<UpdateProxy> mHostProxy;
};

TEST_F(RCUpdateTableCallTest, RegistersTheCallByName) {
    EXPECT_EQ(mHostMap.GetTransactionName(273), "Host Update Table");
}

// The guest sends its request in the wire form; the host runs the update for it and answers
// with nothing.
TEST_F(RCUpdateTableCallTest, AGuestsUpdateRunsOnTheHost) {
    PutList({{1, 0x1044}});
    EXPECT_EQ(0, int(RCUpdateTable::Call(*mGuestUser, Table())));
    EXPECT_EQ(mRequest, Request(mFileId));
    EXPECT_EQ(mRequestCapacity, 20u);
    EXPECT_EQ(State(), "r1 r2 - | done");
    EXPECT_EQ(Dispatch(Request(mFileId), RCUpdateTable::kCapacity), Wire{});
}

// The host acts only for the session the header and the request name, logged in over the
// calling connection to the file, for a user allowed to change the schema; everything else
// is answered with nothing and changes nothing.
TEST_F(RCUpdateTableCallTest, RefusedRequestsChangeNothing) {
    PutList({{1, 0x1044}});
    const Wire longKey = {0x02, 0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    struct Case {
        const char* what;
        Wire request;
    } cases[] = {
        {"an unknown file", Request(kNoSuchId)},
        {"a session other than the header's", Request(mFileId, kGuestSession + 1, kGuestSession + 1)},
        {"the request's session not the header's", Request(mFileId, kGuestSession, kGuestSession + 1)},
        {"a key over 5 bytes", Request(mFileId, kGuestSession, kGuestSession, longKey)},
        {"a cut request", Cat({{0x01, 0x11}, Be32(kGuestSession), Be32(mFileId)})},
        {"no request", Cat({{0x01, 0x11}, Be32(kGuestSession)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Dispatch(c.request, RCUpdateTable::kCapacity), Wire{});
        EXPECT_EQ(State(), "r1 r2 r3 | pending");
    }
    // Callers other than the logged-in guest, and the guest without the right to change the
    // schema.
    for (Stranger who : FieldTest::kStrangers) {
        SCOPED_TRACE(FieldTest::Describe(who));
        ActAs(who);
        EXPECT_EQ(0, int(RCUpdateTable::Call(*mGuestUser, Table())));
        EXPECT_EQ(State(), "r1 r2 r3 | pending");
    }
    Restore();
    mHostUser->mGlobal = false;
    EXPECT_EQ(Dispatch(Request(mFileId), RCUpdateTable::kCapacity), Wire{});
    EXPECT_EQ(State(), "r1 r2 r3 | pending");
    EXPECT_TRUE(mLocks.mCalls.empty());
}

}  // namespace
}  // namespace Quarn
