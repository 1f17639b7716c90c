#include "DBEngine/Locks/DBLockMgr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "DBEngine/Catalogs/tests/CatalogTestSupport.h"
#include "DBEngine/Locks/DBLockError.h"
#include "DBEngine/Locks/tests/TwoSessionFile.h"
#include "DBEngine/Schema/DBUserAccount.h"
#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sessions/NetHostSession.h"
#include "HBAM/File/HBFile.h"
#include "Support/Files/FreeSpaceProbe.h"
#include "Support/Runtime/tests/TestSeed.h"

namespace Quarn {
namespace {

using Path = RefCountedObjPtr<DBLockPathObj>;
constexpr int32_t kFile = 7;

// A target on file 7 from one-byte sub-keys: "" the file, "t" a table, "tr" a record.
Path Target(const std::string& subKeys, int32_t file = kFile) {
    HBKey<31> key(std::in_place, 0);
    for (char c : subKeys) key.Append(HBKey<2>(static_cast<unsigned char>(c)));
    return DBLockPathObj::Make(file, key, file);
}

DBLockUser Holder(uint32_t session, uint32_t transaction = 1) { return DBLockUser(session, transaction, nullptr); }

const DBLockMgr::InfoView* InfoAt(const std::vector<DBLockMgr::InfoView>& views, const Path& target) {
    const unsigned char* bytes = target->mKeyPath.Bytes();
    const std::vector<unsigned char> path(bytes, bytes + target->mKeyPath.Length() + 1);
    for (const auto& view : views)
        if (view.mFileId == target->mFileId && view.mPath == path && view.mLevel == target->mLevel) return &view;
    return nullptr;
}

// "session:kind:uses" of each lock, oldest first.
std::string Describe(const std::vector<DBLockMgr::LockView>& locks) {
    std::string out;
    for (const auto& lock : locks) {
        if (!out.empty()) out += ' ';
        out += std::to_string(lock.mSession) + ':' + std::to_string(lock.mKind) + ':' + std::to_string(lock.mUses);
    }
    return out;
}

// The granted locks on a target ("" when the tree has no record of it).
std::string GrantedAt(const std::vector<DBLockMgr::InfoView>& views, const Path& target) {
    const DBLockMgr::InfoView* info = InfoAt(views, target);
    return info ? Describe(info->mGranted) : "";
}

// Whether a request waits in the queue of the target.
bool HasWaiter(const DBLockMgr& manager, const Path& target) {
    const auto views = manager.Inspect();
    const DBLockMgr::InfoView* info = InfoAt(views, target);
    return info && !info->mWaiting.empty();
}

// Waits until the condition holds (a queued request has reached the queue).
template <class Condition>
void Await(Condition condition) {
    while (!condition()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(DBLockModel, TargetLevelsAndRefusedPaths) {
    EXPECT_EQ(Target("")->mLevel, 1);
    EXPECT_EQ(Target("abc")->mLevel, 4);
    EXPECT_EQ(Target("abc", 0)->mLevel, 0);
    HBKey<64> longKey(std::in_place, 0);
    for (int i = 0; i < 16; ++i) longKey.Append(HBKey<2>(static_cast<unsigned char>(i)));  // 32 bytes
    EXPECT_FALSE(DBLockPathObj::Make(kFile, longKey, kFile));
    longKey.TruncateLast();
    EXPECT_TRUE(DBLockPathObj::Make(kFile, longKey, kFile));
}

// A target remade in place is the target Make makes of the same key path, field by field;
// one that somebody else holds too stays as it is, and the remade one is new.
TEST(DBLockModel, ARemadeTargetIsTheOneMakeMakes) {
    const auto same = [](const DBLockPathObj& a, const DBLockPathObj& b) {
        return a.mFileId == b.mFileId && a.mLevel == b.mLevel && a.mKeyPath == b.mKeyPath && a.mShape == b.mShape &&
               a.mLastPos == b.mLastPos && a.mLastHash == b.mLastHash && a.mSecondId == b.mSecondId &&
               std::equal(std::begin(a.mSubKeyPos), std::end(a.mSubKeyPos), std::begin(b.mSubKeyPos)) &&
               std::equal(std::begin(a.mSubKeyHash), std::end(a.mSubKeyHash), std::begin(b.mSubKeyHash));
    };
    HBKey<64> longKey(std::in_place, 0);
    for (int i = 0; i < 16; ++i) longKey.Append(HBKey<2>(static_cast<unsigned char>(i)));  // 32 bytes
    HBKey<31> invalid(std::in_place, 0);
    invalid.Bytes()[0] = 2;
    invalid.Bytes()[1] = 5;  // a sub-key longer than the key
    HBKey<31> items(std::in_place, 0);
    items.Append(HBSerialKey<5>(129));
    items.Append(KItems);
    HBKey<31> record(std::in_place, 0), node(std::in_place, 0);
    record = items;
    record.Append(HBSerialKey<9>(70000));
    node.Append(HBSerialKey<5>(129));
    node.Append(KIndex);
    node.Append(HBSerialKey<9>(3));
    // Keys that differ from those in their last sub-key alone: the next record, records of
    // shorter and longer ids, another node, and a sub-key that is not one sub-key.
    HBKey<31> next(std::in_place, 0), shorter(std::in_place, 0), longer(std::in_place, 0), otherNode(std::in_place, 0),
        twoLast(std::in_place, 0);
    next = items;
    next.Append(HBSerialKey<9>(70001));
    shorter = items;
    shorter.Append(HBSerialKey<9>(5));
    longer = items;
    longer.Append(HBSerialKey<9>(uint64_t(1) << 40));
    otherNode = node;
    otherNode.TruncateLast();
    otherNode.Append(HBSerialKey<9>(4));
    twoLast = items;
    twoLast.Append(HBKey<2>(static_cast<unsigned char>(7)));
    twoLast.Append(HBKey<2>(static_cast<unsigned char>(8)));
    struct Case {
        const char* name;
        int32_t file;
        const HBAbstractKey& key;
    };
    const Path table = Target("t"), plainRecord = Target("tr"), fourLevels = Target("abcd");
    const Case cases[] = {
        {"the file", kFile, KNull},
        {"no file", 0, record},
        {"a table", kFile, table->mKeyPath},
        {"a record", kFile, plainRecord->mKeyPath},
        {"under KItems", kFile, record},
        {"KItems", kFile, items},
        {"a node", kFile, node},
        {"four levels", 9, fourLevels->mKeyPath},
        {"the next record", kFile, next},
        {"a record of a shorter id", kFile, shorter},
        {"a record of a longer id", kFile, longer},
        {"the record in another file", 9, record},
        {"another node", kFile, otherNode},
        {"two sub-keys where the id was", kFile, twoLast},
        {"too long", kFile, longKey},
        {"unsound", kFile, invalid},
    };
    // Every case remade from every other, in place and while held elsewhere.
    for (const Case& from : cases)
        for (const Case& to : cases) {
            SCOPED_TRACE(std::string(from.name) + " to " + to.name);
            const Path made = DBLockPathObj::Make(to.file, to.key, to.file + 1);
            for (const bool shared : {false, true}) {
                Path target = DBLockPathObj::Make(from.file, from.key, from.file + 1);
                const Path before = DBLockPathObj::Make(from.file, from.key, from.file + 1);
                const Path other = shared ? target : Path();
                const DBLockPathObj* was = target.Get();
                DBLockPathObj::Remake(target, to.file, to.key, to.file + 1);
                ASSERT_EQ(bool(target), bool(made));
                if (made) {
                    EXPECT_TRUE(same(*target, *made));
                    // In place only when nobody else holds it.
                    EXPECT_EQ(target.Get() == was, was != nullptr && !shared);
                }
                if (other) {
                    EXPECT_TRUE(same(*other, *before));
                }
            }
        }
}

// A record's target remade from its items and id is the target Make makes of the two put
// together, field by field, step after step of random runs: records of one items after
// another, other items (of other tables, nodes, a long prefix, an unsound one, none),
// ids of every length and ids that are no single sub-key (two, none, one that reads as
// KItems), another file, and targets held elsewhere, which stay as they are.
TEST(DBLockModel, ARecordsRemadeTargetIsTheOneMakeMakes) {
    const auto same = [](const DBLockPathObj& a, const DBLockPathObj& b) {
        return a.mFileId == b.mFileId && a.mLevel == b.mLevel && a.mKeyPath == b.mKeyPath && a.mShape == b.mShape &&
               a.mLastPos == b.mLastPos && a.mLastHash == b.mLastHash && a.mSecondId == b.mSecondId &&
               std::equal(std::begin(a.mSubKeyPos), std::end(a.mSubKeyPos), std::begin(b.mSubKeyPos)) &&
               std::equal(std::begin(a.mSubKeyHash), std::end(a.mSubKeyHash), std::begin(b.mSubKeyHash));
    };
    using Key = HBKey<HBAbstractKey::kMaxLength>;
    std::vector<Key> items(7, Key(std::in_place, 0));
    items[0].Append(HBSerialKey<5>(129));
    items[0].Append(KItems);
    items[1].Append(HBSerialKey<5>(130));
    items[1].Append(KItems);
    items[2].Append(HBSerialKey<5>(129));
    items[2].Append(KIndex);
    items[2].Append(HBSerialKey<9>(3));
    items[3].Append(HBSerialKey<5>(129));  // a table alone: its records at level 3
    // items[4] is empty: a sub-key right below the file
    for (int i = 0; i < 12; ++i) items[5].Append(HBKey<2>(static_cast<unsigned char>(i)));  // 24 bytes
    items[6].Bytes()[0] = 2;
    items[6].Bytes()[1] = 5;  // a sub-key longer than the key
    std::vector<Key> rids;
    for (const uint64_t id : {uint64_t(1), uint64_t(70000), uint64_t(70001), uint64_t(5), uint64_t(1) << 40,
                              uint64_t(1) << 62}) {
        Key rid(std::in_place, 0);
        rid = HBSerialKey<9>(id);
        rids.push_back(rid);
    }
    Key twoSubKeys(std::in_place, 0), empty(std::in_place, 0), itemsLike(std::in_place, 0);
    twoSubKeys.Append(HBKey<2>(static_cast<unsigned char>(7)));
    twoSubKeys.Append(HBKey<2>(static_cast<unsigned char>(8)));
    itemsLike.Append(KItems);  // a table's record whose id reads as KItems
    for (const Key& odd : {twoSubKeys, empty, itemsLike}) rids.push_back(odd);

    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays it)");
    std::mt19937 rng(seed);
    Path target;
    Key path(std::in_place, 0), whole(std::in_place, 0);
    size_t at = 0;
    for (int step = 0; step < 4000; ++step) {
        // Mostly the next records of the same items, as a run of records asks.
        if (rng() % 8 == 0) at = rng() % items.size();
        const Key& prefix = items[at];
        const size_t r = rng() % 4 == 0 ? rng() % rids.size() : rng() % 6;
        const Key& rid = rids[r];
        const int32_t file = rng() % 16 == 0 ? 9 : kFile;
        const bool shared = rng() % 16 == 0;
        SCOPED_TRACE("step " + std::to_string(step) + ": items " + std::to_string(at) + ", id " + std::to_string(r));
        whole = prefix;
        const bool fits = whole.Length() + rid.Length() <= HBAbstractKey::kMaxLength;
        if (fits) whole.Append(rid);
        const Path made = fits ? DBLockPathObj::Make(file, whole, file + 1) : Path();
        const Path other = shared ? target : Path();
        const Path before = other ? DBLockPathObj::Make(other->mFileId, other->mKeyPath, other->mSecondId) : Path();
        const DBLockPathObj* was = target.Get();
        DBLockPathObj::RemakeRecord(target, file, prefix, rid, file + 1, path);
        ASSERT_EQ(bool(target), bool(made));
        if (made) {
            ASSERT_TRUE(same(*target, *made));
            EXPECT_EQ(target.Get() == was, was != nullptr && !shared);
        }
        if (other) {
            ASSERT_TRUE(same(*other, *before));
        }
    }
}

// A path holding a zero-length sub-key (a marker: length byte 0 and a code byte) ends there,
// as every walk over a key ends: its target has the same level and hashes whether it is
// made afresh or remade from a target that stood on a long path of other bytes.
TEST(DBLockModel, APathEndingInAMarkerIsTheSameTargetMadeOrRemade) {
    using Key = HBKey<HBAbstractKey::kMaxLength>;
    const auto marked = [](const Key& prefix, unsigned char code, const std::vector<unsigned char>& after) {
        Key key = prefix;
        unsigned char* k = key.Bytes();
        unsigned at = k[0] + 1u;
        k[at++] = 0;
        k[at++] = code;
        for (const unsigned char b : after) k[at++] = b;
        k[0] = static_cast<unsigned char>(at - 1);
        return key;
    };
    Key records(std::in_place, 0), none(std::in_place, 0);
    records.Append(HBSerialKey<5>(129));
    records.Append(KItems);
    const struct {
        Key path;
        int32_t level;
    } cases[] = {
        {marked(records, 0xFF, {}), 4},       // the end of a table's records
        {marked(records, 0x01, {}), 4},       // their beginning
        {marked(none, 0xFF, {}), 2},          // right below the file
        {marked(none, 0x01, {1, 7}), 2},      // bytes after the marker are not sub-keys
        {marked(records, 0xFF, {2, 9, 9}), 4},
    };
    Key other(std::in_place, 0);
    for (int i = 0; i < 10; ++i) other.Append(HBKey<2>(static_cast<unsigned char>(0xEE)));
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::vector<unsigned char>(c.path.Bytes(), c.path.Bytes() + c.path.Length() + 1)));
        ASSERT_TRUE(c.path.IsValid());
        const Path made = DBLockPathObj::Make(kFile, c.path, kFile);
        ASSERT_TRUE(made);
        EXPECT_EQ(made->mLevel, c.level);
        Path target = DBLockPathObj::Make(kFile, other, kFile);
        DBLockPathObj::Remake(target, kFile, c.path, kFile);
        ASSERT_TRUE(target);
        EXPECT_EQ(target->mLevel, made->mLevel);
        EXPECT_EQ(target->mShape, made->mShape);
        EXPECT_EQ(target->mLastPos, made->mLastPos);
        EXPECT_EQ(target->mLastHash, made->mLastHash);
        for (int32_t l = 0; l + 1 < made->mLevel; ++l) {
            EXPECT_EQ(target->mSubKeyPos[l], made->mSubKeyPos[l]) << l;
            EXPECT_EQ(target->mSubKeyHash[l], made->mSubKeyHash[l]) << l;
        }
    }
}

TEST(DBLockModel, TablesAgreeWithEachOther) {
    for (int a = 0; a < kDBLockKindCount; ++a) {
        EXPECT_EQ(kDBLockParentLocks[kDBLockParentLocks[a]], kDBLockParentLocks[a]) << a;
        for (int b = 0; b < kDBLockKindCount; ++b) EXPECT_EQ(sLockConversion[a][b], sLockConversion[b][a]) << a << b;
    }
}

// The request scenarios: each step locks (or unlocks) for a holder and expects it to be
// granted, queued (it then waits on its own thread) or refused at once; at the end the
// record level holds the listed granted and waiting locks.
struct Step {
    char op;  // 'L' lock, 'U' unlock
    uint32_t session;
    DBLockType kind, held;
    const char* path;
    enum { kOk, kQueued, kRefused, kMissing } expect;
};
struct Scenario {
    const char* name;
    std::vector<Step> steps;
    const char* granted;  // at "tr"
    const char* waiting;
};

TEST(DBLockMgr, ScenariosGrantQueueAndRefuseLevelByLevel) {
    const std::vector<Scenario> scenarios = {
        {"the same holder shares its lock",
         {{'L', 1, 6, 0, "tr", Step::kOk}, {'L', 1, 6, 0, "tr", Step::kOk}},
         "1:6:2",
         ""},
        {"two releases unlink a shared lock",
         {{'L', 1, 6, 0, "tr", Step::kOk}, {'L', 1, 6, 0, "tr", Step::kOk}, {'U', 1, 6, 0, "tr", Step::kOk},
          {'U', 1, 6, 0, "tr", Step::kOk}, {'U', 1, 6, 0, "tr", Step::kMissing}},
         nullptr,
         nullptr},
        {"edit against shared and shared against edit are compatible",
         {{'L', 1, 6, 0, "tr", Step::kOk}, {'L', 2, 9, 0, "tr", Step::kOk}, {'L', 3, 6, 0, "tr", Step::kOk}},
         "1:6:1 2:9:1 3:6:1",
         ""},
        {"group 9 refuses at once, never queues",
         {{'L', 1, 9, 0, "tr", Step::kOk}, {'L', 2, 9, 0, "tr", Step::kRefused}},
         "1:9:1",
         ""},
        {"group 11 refuses at once",
         {{'L', 1, 11, 0, "tr", Step::kOk}, {'L', 2, 6, 0, "tr", Step::kRefused}},
         "1:11:1",
         ""},
        {"group 12 refuses a fresh request and lets an upgrade through",
         {{'L', 1, 12, 0, "tr", Step::kOk}, {'L', 2, 9, 0, "tr", Step::kRefused}, {'L', 2, 9, 6, "tr", Step::kOk}},
         "1:12:1 2:9:1",
         ""},
        {"exclusive waits behind shared; a third shared queues behind it; the holder reuses",
         {{'L', 1, 6, 0, "tr", Step::kOk}, {'L', 2, 10, 0, "tr", Step::kQueued}, {'L', 1, 6, 0, "tr", Step::kOk},
          {'L', 3, 6, 0, "tr", Step::kQueued}},
         "1:6:2",
         "2:10:1 3:6:1"},
        {"an upgrade blocked by another holder queues ahead of the waiter it blocks",
         {{'L', 1, 6, 0, "tr", Step::kOk}, {'L', 4, 6, 0, "tr", Step::kOk}, {'L', 2, 10, 0, "tr", Step::kQueued},
          {'L', 1, 10, 6, "tr", Step::kQueued}},
         "1:6:1 4:6:1",
         "1:10:1 2:10:1"},
        {"a holder already in the way jumps the queue",
         {{'L', 1, 6, 0, "tr", Step::kOk}, {'L', 2, 10, 0, "tr", Step::kQueued}, {'L', 1, 10, 6, "tr", Step::kOk}},
         "1:6:1 1:10:1",
         "2:10:1"},
        {"shared against intention-update is compatible, not the reverse",
         {{'L', 1, 3, 0, "tr", Step::kOk}, {'L', 2, 6, 0, "tr", Step::kOk}, {'L', 3, 3, 0, "tr", Step::kQueued}},
         "1:3:1 2:6:1",
         "3:3:1"},
        // The combinations 4 + 12 (read as 12) and 10 + 12 (read as 11) hide a kind that
        // the request conflicts with: each holder's lock is still checked.
        {"a shared request against a hidden intention-exclusive",
         {{'L', 1, 4, 0, "tr", Step::kOk}, {'L', 2, 12, 0, "tr", Step::kOk}, {'L', 3, 6, 0, "tr", Step::kRefused}},
         "1:4:1 2:12:1",
         ""},
        {"a second single-holder lock against a hidden 12",
         {{'L', 1, 10, 0, "tr", Step::kOk}, {'L', 2, 12, 0, "tr", Step::kOk}, {'L', 3, 12, 0, "tr", Step::kRefused}},
         "1:10:1 2:12:1",
         ""},
        {"a table lock waits for a record editor at the table level",
         {{'L', 1, 9, 0, "tr", Step::kOk}, {'L', 2, 10, 0, "t", Step::kQueued}},
         "1:9:1",
         ""},
    };
    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        DBLockMgr manager;
        std::vector<std::future<DBError>> waiters;
        std::set<uint32_t> sessions;
        for (const Step& step : scenario.steps) {
            sessions.insert(step.session);
            const Path target = Target(step.path);
            const DBLockUser holder = Holder(step.session);
            if (step.op == 'U') {
                EXPECT_EQ(int(manager.LocalUnlock(holder, *target, step.kind, nullptr)),
                          step.expect == Step::kMissing ? DBLockMgr::kNotPresent : 0);
                continue;
            }
            if (step.expect == Step::kQueued) {
                waiters.push_back(std::async(std::launch::async, [&manager, holder, target, step] {
                    return manager.LocalLock(step.kind, step.held, holder, *target, nullptr, DBLockMgr::kWaitForever);
                }));
                Await([&] {
                    const auto views = manager.Inspect();
                    const auto* info = InfoAt(views, target);
                    if (!info) return false;
                    for (const auto& w : info->mWaiting)
                        if (w.mSession == step.session && w.mKind == step.kind) return true;
                    return false;
                });
                continue;
            }
            const DBError error = manager.LocalLock(step.kind, step.held, holder, *target, nullptr, 0);
            if (step.expect == Step::kOk) {
                EXPECT_EQ(int(error), 0) << step.session << " kind " << step.kind;
            } else {
                EXPECT_EQ(int(error), DBLockMgr::kTimeout);
                DBLockError conflict;
                ASSERT_TRUE(conflict.Retrieve(error));
                EXPECT_EQ(conflict.mLockType, step.kind);
                EXPECT_FALSE(conflict.mHolderName.empty());
            }
        }
        const auto views = manager.Inspect();
        const auto* record = InfoAt(views, Target("tr"));
        if (scenario.granted) {
            ASSERT_NE(record, nullptr);
            EXPECT_EQ(Describe(record->mGranted), scenario.granted);
            EXPECT_EQ(Describe(record->mWaiting), scenario.waiting);
        } else {
            EXPECT_EQ(manager.CountIndexedLocks(), 0u);
        }
        // Everything goes with its holders; waiters end cancelled or granted.
        for (uint32_t session : sessions) manager.LocalKillAllLocks(Holder(session), 0, true);
        for (auto& waiter : waiters) {
            const int error = waiter.get();
            EXPECT_TRUE(error == 0 || error == DBLockMgr::kCancelled) << error;
        }
        for (uint32_t session : sessions) manager.LocalKillAllLocks(Holder(session), 0, true);
        manager.GarbageCollect();
        EXPECT_EQ(manager.CountIndexedLocks(), 0u);
        EXPECT_EQ(manager.CountLockInfos(), 0u);
    }
}

// Nothing queues behind an edit: a read that would have to wait behind a queued writer is
// refused at once, even when it may wait, while another holder edits the record, and names
// nobody (no holder has what the read conflicts with). The writer, looked at again then, is
// refused the same way, naming the editor.
TEST(DBLockMgr, AReadBehindAWaitingWriterIsRefusedWhileAnotherHolderEdits) {
    DBLockMgr manager;
    const Path record = Target("tr");
    ASSERT_EQ(int(manager.LocalLock(kDBLockShared, 0, Holder(1), *record, nullptr, 0)), 0);
    auto writer = std::async(std::launch::async, [&] {
        return manager.LocalLock(kDBLockExclusive, 0, Holder(2), *record, nullptr, DBLockMgr::kWaitForever);
    });
    Await([&] { return HasWaiter(manager, record); });
    ASSERT_EQ(int(manager.LocalLock(kDBLockUpdate, 0, Holder(1), *record, nullptr, 0)), 0);
    const DBError read = manager.LocalLock(kDBLockShared, 0, Holder(3), *record, nullptr, DBLockMgr::kWaitForever);
    EXPECT_EQ(int(read), DBLockMgr::kTimeout);
    // The refusal names the editor that keeps the read out, though no granted lock is
    // against a read: the user is told who, not of a conflict with nobody.
    DBLockError conflict;
    ASSERT_TRUE(conflict.Retrieve(read));
    const unistring editor = conflict.mHolderName;
    EXPECT_FALSE(editor.empty());
    EXPECT_FALSE(conflict.mSameSession);
    const DBError write = writer.get();
    EXPECT_EQ(int(write), DBLockMgr::kTimeout);
    ASSERT_TRUE(conflict.Retrieve(write));
    EXPECT_FALSE(conflict.mHolderName.empty());
    EXPECT_NE(conflict.mHolderName.find(editor), unistring::npos);
    EXPECT_EQ(GrantedAt(manager.Inspect(), record), "1:6:1 1:9:1");
    // Without the edit the same read queues behind the writer and comes after it.
    EXPECT_EQ(int(manager.LocalUnlock(Holder(1), *record, kDBLockUpdate, nullptr)), 0);
    writer = std::async(std::launch::async, [&] {
        return manager.LocalLock(kDBLockExclusive, 0, Holder(2), *record, nullptr, DBLockMgr::kWaitForever);
    });
    Await([&] { return HasWaiter(manager, record); });
    auto reader = std::async(std::launch::async, [&] {
        return manager.LocalLock(kDBLockShared, 0, Holder(3), *record, nullptr, DBLockMgr::kWaitForever);
    });
    Await([&] {
        const auto views = manager.Inspect();
        const auto* info = InfoAt(views, record);
        return info && info->mWaiting.size() == 2;
    });
    // A read that waits out its time (a second) behind the writer names the writer it
    // waited for, not the reader whose lock it shares: asked by that reader's session in
    // another transaction, it is not told of a conflict with itself.
    const DBError late = manager.LocalLock(kDBLockShared, 0, Holder(1, 2), *record, nullptr, 1);
    EXPECT_EQ(int(late), DBLockMgr::kTimeout);
    ASSERT_TRUE(conflict.Retrieve(late));
    EXPECT_FALSE(conflict.mHolderName.empty());
    EXPECT_FALSE(conflict.mSameSession);
    EXPECT_EQ(int(manager.LocalUnlock(Holder(1), *record, kDBLockShared, nullptr)), 0);
    EXPECT_EQ(int(writer.get()), 0);
    EXPECT_EQ(int(manager.LocalUnlock(Holder(2), *record, kDBLockExclusive, nullptr)), 0);
    EXPECT_EQ(int(reader.get()), 0);
    for (uint32_t session : {1u, 2u, 3u}) manager.LocalKillAllLocks(Holder(session), 0, true);
    manager.GarbageCollect();
    EXPECT_EQ(manager.CountIndexedLocks(), 0u);
}

TEST(DBLockMgr, NotificationLocksTakeTheirHoldersIntentionLocksAbove) {
    DBLockMgr manager;
    ASSERT_EQ(manager.LocalLock(kDBLockNotify, 0, Holder(1), *Target("tr"), nullptr, 0), 0);
    ASSERT_EQ(manager.LocalLock(kDBLockNotify, 0, Holder(2), *Target("ts"), nullptr, 0), 0);
    const auto views = manager.Inspect();
    EXPECT_EQ(Describe(InfoAt(views, Target("t"))->mNotes), "1:1:1 2:1:1");
    EXPECT_EQ(Describe(InfoAt(views, Target(""))->mNotes), "1:1:1 2:1:1");
    EXPECT_EQ(Describe(InfoAt(views, Target("tr"))->mNotes), "1:5:1");
    // A watcher never conflicts.
    EXPECT_EQ(manager.LocalLock(kDBLockExclusive, 0, Holder(3), *Target("tr"), nullptr, 0), 0);
    EXPECT_EQ(manager.LocalUnlock(Holder(1), *Target("tr"), kDBLockNotify, nullptr), 0);
    EXPECT_EQ(manager.LocalUnlock(Holder(2), *Target("ts"), kDBLockNotify, nullptr), 0);
    EXPECT_EQ(manager.LocalUnlock(Holder(3), *Target("tr"), kDBLockExclusive, nullptr), 0);
    EXPECT_EQ(manager.CountIndexedLocks(), 0u);
}

TEST(DBLockMgr, ReleaseByTargetGoesBottomUpAndStopsAtAMissingLock) {
    DBLockMgr manager;
    ASSERT_EQ(manager.LocalLock(kDBLockUpdate, 0, Holder(1), *Target("tr"), nullptr, 0), 0);
    auto views = manager.Inspect();
    EXPECT_EQ(GrantedAt(views, Target("t")), "1:3:1");
    EXPECT_EQ(InfoAt(views, Target(""))->mGroup, kDBLockIntentUpdate);
    // Nothing on another record: the levels above stay as they are.
    EXPECT_EQ(manager.LocalUnlock(Holder(1), *Target("ts"), kDBLockUpdate, nullptr), DBLockMgr::kNotPresent);
    EXPECT_EQ(manager.LocalUnlock(Holder(2), *Target("tr"), kDBLockUpdate, nullptr), DBLockMgr::kNotPresent);
    EXPECT_EQ(manager.CountIndexedLocks(), 3u);
    EXPECT_EQ(manager.LocalUnlock(Holder(1), *Target("tr"), kDBLockUpdate, nullptr), 0);
    EXPECT_EQ(manager.CountIndexedLocks(), 0u);
    views = manager.Inspect();
    for (const auto& view : views) {
        EXPECT_EQ(view.mGroup, 0);
        EXPECT_TRUE(view.mGranted.empty());
    }
    // Kind 100 releases whatever the holder holds there.
    ASSERT_EQ(manager.LocalLock(kDBLockShared, 0, Holder(1), *Target("tr"), nullptr, 0), 0);
    EXPECT_EQ(manager.LocalUnlock(Holder(1), *Target("tr"), kDBUnlockAnyKind, nullptr), 0);
    EXPECT_EQ(manager.LocalUnlock(Holder(1), *Target("tr"), kDBUnlockAnyKind, nullptr), DBLockMgr::kNotPresent);
    EXPECT_EQ(manager.CountIndexedLocks(), 0u);
    manager.GarbageCollect();
    EXPECT_EQ(manager.CountLockInfos(), 0u);
}

TEST(DBLockMgr, KillAllReleasesOneHolderOnOneFileOrEverywhere) {
    DBLockMgr manager;
    ASSERT_EQ(manager.LocalLock(kDBLockUpdate, 0, Holder(1, 1), *Target("tr"), nullptr, 0), 0);
    ASSERT_EQ(manager.LocalLock(kDBLockUpdate, 0, Holder(1, 1), *Target("ts"), nullptr, 0), 0);
    ASSERT_EQ(manager.LocalLock(kDBLockShared, 0, Holder(1, 2), *Target("tr"), nullptr, 0), 0);
    ASSERT_EQ(manager.LocalLock(kDBLockShared, 0, Holder(1, 1), *Target("tr", 8), nullptr, 0), 0);
    ASSERT_EQ(manager.LocalLock(kDBLockShared, 0, Holder(2), *Target("tr"), nullptr, 0), 0);
    // Transaction 1 on file 7 only.
    manager.LocalKillAllLocks(Holder(1, 1), kFile, false);
    auto views = manager.Inspect();
    EXPECT_EQ(GrantedAt(views, Target("tr")), "1:6:1 2:6:1");
    EXPECT_EQ(GrantedAt(views, Target("ts")), "");
    EXPECT_EQ(GrantedAt(views, Target("tr", 8)), "1:6:1");
    EXPECT_EQ(GrantedAt(views, Target("t")), "1:2:1 2:2:1");
    // Every transaction of the session, every file.
    manager.LocalKillAllLocks(Holder(1, 9), 0, true);
    views = manager.Inspect();
    EXPECT_EQ(GrantedAt(views, Target("tr")), "2:6:1");
    EXPECT_EQ(GrantedAt(views, Target("")), "2:2:1");
    EXPECT_EQ(GrantedAt(views, Target("", 8)), "");
    manager.KillAllLocks();
    EXPECT_EQ(manager.CountIndexedLocks(), 0u);
}

// Holds answers for exactly the holder (session and transaction), the kind and
// the target: not for a kind the holder took above the target on its way down, and not
// less for a target whose levels another holder's deeper request made first.
TEST(DBLockMgr, HoldsNamesOneHolderKindAndTarget) {
    DBLockMgr manager;
    ASSERT_EQ(manager.LocalLock(kDBLockShared, 0, Holder(2), *Target("trf"), nullptr, 0), 0);
    ASSERT_EQ(manager.LocalLock(kDBLockUpdate, 0, Holder(1, 1), *Target("tr"), nullptr, 0), 0);
    ASSERT_EQ(manager.LocalLock(kDBLockShared, 0, Holder(1, 2), *Target("tr"), nullptr, 0), 0);
    ASSERT_EQ(manager.LocalLock(kDBLockUpdate, 0, Holder(3), *Target("us"), nullptr, 0), 0);
    struct Case {
        DBLockUser holder;
        const char* path;
        DBLockType kind;
        bool held;
    };
    const Case cases[] = {
        {Holder(1, 1), "tr", kDBLockUpdate, true},
        {Holder(1, 2), "tr", kDBLockShared, true},
        {Holder(1, 2), "tr", kDBLockUpdate, false},   // another transaction of the session
        {Holder(1, 3), "tr", kDBLockUpdate, false},
        {Holder(2), "trf", kDBLockShared, true},
        {Holder(2), "tr", kDBLockIntentShared, true},
        {Holder(2), "tr", kDBLockShared, false},
        {Holder(1, 1), "t", kDBLockIntentUpdate, true},
        {Holder(1, 1), "ts", kDBLockUpdate, false},
        {Holder(3), "us", kDBLockUpdate, true},
        {Holder(3), "us", kDBLockIntentUpdate, false},  // held on "u", not on the record
        {Holder(3), "u", kDBLockIntentUpdate, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.held, manager.Holds(c.holder, *Target(c.path), c.kind))
            << c.holder.mSession << "/" << c.holder.mTransaction << " " << c.path << " " << c.kind;
    EXPECT_FALSE(manager.Holds(Holder(3), *Target("us", 8), kDBLockUpdate)) << "another file";
    EXPECT_FALSE(manager.Holds(Holder(3), *Target("us", 0), kDBLockUpdate)) << "no file";
    EXPECT_EQ(manager.LocalUnlock(Holder(1, 1), *Target("tr"), kDBLockUpdate, nullptr), 0);
    EXPECT_FALSE(manager.Holds(Holder(1, 1), *Target("tr"), kDBLockUpdate));
    EXPECT_TRUE(manager.Holds(Holder(1, 2), *Target("tr"), kDBLockShared));
}

TEST(DBLockMgr, ATimedOutWaitNamesTheHolderAndGivesBackWhatItTook) {
    DBLockMgr manager;
    ASSERT_EQ(manager.LocalLock(kDBLockShared, 0, Holder(1), *Target("tr"), nullptr, 0), 0);
    const DBError error = manager.LocalLock(kDBLockExclusive, 0, Holder(2), *Target("tr"), nullptr, 1);
    EXPECT_EQ(int(error), DBLockMgr::kTimeout);
    DBLockError conflict;
    ASSERT_TRUE(conflict.Retrieve(error));
    EXPECT_EQ(conflict.mLockType, kDBLockExclusive);
    EXPECT_EQ(conflict.mSession, 2u);
    EXPECT_EQ(conflict.mHolderName.size(), 5u);  // "? (?)": one holder
    // Only holder 1's three locks are left.
    EXPECT_EQ(manager.CountIndexedLocks(), 3u);
    const auto views = manager.Inspect();
    EXPECT_EQ(GrantedAt(views, Target("t")), "1:2:1");
    EXPECT_EQ(InfoAt(views, Target("tr"))->mWaiting.size(), 0u);
}

// Sessions of this process holding locks on one open file, each with a file user that
// logged in under an account.
class NamedHolders : public ::testing::Test {
protected:
    void SetUp() override {
        UniversalPath path;
        path.mName = unistring(L"named.qx7");
        mStorage = std::make_unique<HBFile>(path);
        mFile = std::make_unique<DBFile>(mStorage.get());
    }
    void TearDown() override {
        for (auto& [session, user] : mUsers) session->RemoveFileUser(*user);
        mUsers.clear();
        mSessions.clear();
        NetHostSession::Discard();
    }
    // A session named name (extended privilege extension) whose file user of the file
    // logged in as account; no file user when account is null.
    uint32_t AddSession(const unistring& name, const char* extension, const unistring* account) {
        DBAuthenticationInfo login;
        login.SetToUserNamePassword(unistring(L"x"), unistring(L"pw"));
        login.SetPrivilegeExtension(CatalogTest::Text(extension));
        mSessions.push_back(std::make_unique<DBSession>(login));
        DBSession& session = *mSessions.back();
        session.SetSessionName(name);
        if (account) {
            RefCountedObjPtr<DBFileUser> user(new DBFileUser(Locale(Locale::kEnglish), &session, mFile.get()));
            DBAuthenticationInfo own;
            own.SetToUserNamePassword(*account, unistring(L"pw"));
            user->SetAuthenticationInfo(own);
            session.AddFileUser(*user);
            mUsers.emplace_back(&session, user);
        }
        return session.GetID();
    }
    // A record of the file.
    Path Record() const {
        return DBLockPathObj::Make(mStorage->mSerialNumber, Target("tr")->mKeyPath, mStorage->mSerialNumber);
    }
    // The names of the conflict of an exclusive request on the record, as stored and as shown.
    std::pair<std::string, std::string> Conflict(DBLockMgr& manager, uint32_t asking) {
        const DBError error = manager.LocalLock(kDBLockExclusive, 0, Holder(asking), *Record(), nullptr, 0);
        DBLockError conflict;
        if (int(error) != DBLockMgr::kTimeout || !conflict.Retrieve(error)) return {"<no conflict>", ""};
        EXPECT_TRUE(conflict.mHolders.empty());
        return {CatalogTest::Std(conflict.mHolderName), CatalogTest::Std(conflict.GetConflictNameList())};
    }

    std::unique_ptr<HBFile> mStorage;
    std::unique_ptr<DBFile> mFile;
    std::vector<std::unique_ptr<DBSession>> mSessions;
    std::vector<std::pair<DBSession*, RefCountedObjPtr<DBFileUser>>> mUsers;
};

// Each holder in the way is named by its session's short name and its account on the
// file, with the extended privilege its login asked for unless it is the plain one; the
// host by the administrator's name; what cannot be found by "?". Newest holder first.
TEST_F(NamedHolders, AConflictNamesEveryHolderInTheWay) {
    DBLockMgr manager;
    unistring patName = CatalogTest::Text("Pat");
    patName += static_cast<unsigned short>(0xE000);
    patName += CatalogTest::Text("desk 4");
    const unistring pat = CatalogTest::Text("pat"), sam = CatalogTest::Text("sam");
    const uint32_t p = AddSession(patName, "qxweb", &pat);
    const uint32_t s = AddSession(CatalogTest::Text("Sam"), "qxapp", &sam);
    const uint32_t n = AddSession(CatalogTest::Text("Noor"), "", nullptr);
    const uint32_t guest = AddSession(CatalogTest::Text("Visitor"), "", &DBUserAccount::sGuestAccountName);
    const uint32_t asking = AddSession(CatalogTest::Text("Ann"), "", &pat);
    const uint32_t host = NetHostSession::Get(true)->GetID();
    const uint32_t gone = 0x7FFFFFF0;
    for (uint32_t holder : {p, s, n, gone, host, guest})
        ASSERT_EQ(manager.LocalLock(kDBLockShared, 0, Holder(holder), *Record(), nullptr, 0), 0) << holder;
    const auto [stored, shown] = Conflict(manager, asking);
    const std::string guestStored = CatalogTest::Std(DBUserAccount::sGuestAccountName);
    EXPECT_EQ(stored, "Visitor (" + guestStored + ")\rAdmin (?)\r? (?)\rNoor (?)\rSam (sam)\rPat (pat [qxweb])");
    EXPECT_EQ(shown, "Visitor (Guest)\rAdmin (?)\r? (?)\rNoor (?)\rSam (sam)\rPat (pat [qxweb])");

    // Holders of compatible kinds are not in the way; one holder alone has no separator.
    DBLockMgr single;
    ASSERT_EQ(single.LocalLock(kDBLockExclusive, 0, Holder(s), *Record(), nullptr, 0), 0);
    const DBError error = single.LocalLock(kDBLockShared, 0, Holder(asking), *Record(), nullptr, 0);
    DBLockError conflict;
    ASSERT_TRUE(conflict.Retrieve(error));
    EXPECT_EQ(CatalogTest::Std(conflict.mHolderName), "Sam (sam)");
}

TEST(DBLockMgr, ANoWaitConflictReleasesTheLevelsAlreadyTaken) {
    DBLockMgr manager;
    ASSERT_EQ(manager.LocalLock(kDBLockExclusive, 0, Holder(1), *Target("tr"), nullptr, 0), 0);
    EXPECT_EQ(manager.LocalLock(kDBLockShared, 0, Holder(2), *Target("tr"), nullptr, 0), DBLockMgr::kTimeout);
    EXPECT_EQ(manager.LocalLock(kDBLockShared, 0, Holder(2), *Target("t"), nullptr, 0), DBLockMgr::kTimeout);
    EXPECT_EQ(manager.CountIndexedLocks(), 3u);
}

// The intention locks a holder keeps above its records serve only records of their own file
// and table: another file's table of the same key, or another table of the file, each
// locked whole by another holder, refuse the holder's records.
TEST(DBLockMgr, KeptIntentionLocksServeOnlyTheirOwnFileAndTable) {
    DBLockMgr manager;
    ASSERT_EQ(manager.LocalLock(kDBLockUpdate, 0, Holder(1), *Target("tr"), nullptr, 0), 0);
    ASSERT_EQ(manager.LocalUnlock(Holder(1), *Target("tr"), kDBLockUpdate, nullptr), 0);
    ASSERT_EQ(manager.LocalLock(kDBLockExclusive, 0, Holder(2), *Target("t", 8), nullptr, 0), 0);
    ASSERT_EQ(manager.LocalLock(kDBLockExclusive, 0, Holder(2), *Target("u"), nullptr, 0), 0);
    for (const Path& refused : {Target("tr", 8), Target("ur"), Target("ts", 8)}) {
        EXPECT_EQ(manager.LocalLock(kDBLockUpdate, 0, Holder(1), *refused, nullptr, 0), DBLockMgr::kTimeout);
        EXPECT_FALSE(manager.Holds(Holder(1), *refused, kDBLockUpdate));
    }
    // Its own table's records are its still, again and again.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(manager.LocalLock(kDBLockUpdate, 0, Holder(1), *Target("ts"), nullptr, 0), 0);
        ASSERT_EQ(manager.LocalUnlock(Holder(1), *Target("ts"), kDBLockUpdate, nullptr), 0);
    }
    ASSERT_EQ(manager.LocalUnlock(Holder(2), *Target("t", 8), kDBLockExclusive, nullptr), 0);
    ASSERT_EQ(manager.LocalUnlock(Holder(2), *Target("u"), kDBLockExclusive, nullptr), 0);
    EXPECT_EQ(manager.LocalLock(kDBLockUpdate, 0, Holder(1), *Target("tr", 8), nullptr, 0), 0);
    EXPECT_EQ(manager.LocalLock(kDBLockUpdate, 0, Holder(1), *Target("ur"), nullptr, 0), 0);
    manager.KillAllLocks();
    EXPECT_EQ(manager.CountIndexedLocks(), 0u);
}

TEST(DBLockMgr, ARefusedWaiterGivesBackItsLocksAbove) {
    DBLockMgr manager;
    ASSERT_EQ(manager.LocalLock(kDBLockShared, 0, Holder(1), *Target("tr"), nullptr, 0), 0);
    auto waiter = std::async(std::launch::async, [&] {
        return manager.LocalLock(kDBLockExclusive, 0, Holder(2), *Target("tr"), nullptr, DBLockMgr::kWaitForever);
    });
    Await([&] { return HasWaiter(manager, Target("tr")); });
    // Holder 1 edits: the group becomes 9 and the waiter will never get its lock.
    ASSERT_EQ(manager.LocalLock(kDBLockUpdate, 0, Holder(1), *Target("tr"), nullptr, 0), 0);
    ASSERT_EQ(manager.LocalUnlock(Holder(1), *Target("tr"), kDBLockShared, nullptr), 0);
    EXPECT_EQ(int(waiter.get()), DBLockMgr::kTimeout);
    ASSERT_EQ(manager.LocalUnlock(Holder(1), *Target("tr"), kDBLockUpdate, nullptr), 0);
    EXPECT_EQ(manager.CountIndexedLocks(), 0u);
    for (const auto& view : manager.Inspect()) EXPECT_EQ(view.mGroup, 0);
}

// The look for waiters on a path answers as the look level by level does, with a request
// queued on another thread and once nothing waits any more (the waiter granted, or
// cancelled by a stop): what the queues count, the answer without the tree relies on.
TEST(DBLockMgr, WaitersOnAPathAreSeenAsTheLookLevelByLevelSeesThem) {
    // Where holder 1 holds its lock and holder 2 waits, and the paths looked at with
    // whether a request waits on each.
    struct Case {
        const char* held;
        const char* wanted;
        std::vector<std::pair<const char*, bool>> looks;
    };
    const Case cases[] = {
        {"tr", "tr", {{"tr", true}, {"trx", true}, {"t", false}, {"ts", false}, {"", false}}},
        {"t", "tr", {{"t", true}, {"tr", true}, {"ts", true}, {"u", false}, {"", false}}},
        {"", "t", {{"", true}, {"t", true}, {"uv", true}}},
    };
    for (const Case& c : cases) {
        for (int ending = 0; ending < 2; ++ending) {
            SCOPED_TRACE(std::string("held '") + c.held + "', ending " + std::to_string(ending));
            DBLockMgr manager;
            for (const auto& [path, waits] : c.looks) {
                EXPECT_FALSE(manager.HasWaitingOnPath(*Target(path))) << path;
                EXPECT_FALSE(manager.HasWaitingOnPathLooking(*Target(path))) << path;
            }
            ASSERT_EQ(manager.LocalLock(kDBLockExclusive, 0, Holder(1), *Target(c.held), nullptr, 0), 0);
            auto waiter = std::async(std::launch::async, [&] {
                return manager.LocalLock(kDBLockExclusive, 0, Holder(2), *Target(c.wanted), nullptr,
                                         DBLockMgr::kWaitForever);
            });
            // Seen from this thread without the tree, as the waiter's thread queued it.
            Await([&] { return manager.HasWaitingOnPath(*Target(c.held)); });
            for (const auto& [path, waits] : c.looks) {
                EXPECT_EQ(manager.HasWaitingOnPath(*Target(path)), waits) << path;
                EXPECT_EQ(manager.HasWaitingOnPathLooking(*Target(path)), waits) << path;
            }
            if (ending == 0) {
                ASSERT_EQ(manager.LocalUnlock(Holder(1), *Target(c.held), kDBLockExclusive, nullptr), 0);
                EXPECT_EQ(int(waiter.get()), 0);
            } else {
                manager.Stop();
                EXPECT_EQ(int(waiter.get()), DBLockMgr::kCancelled);
            }
            for (const auto& [path, waits] : c.looks) {
                EXPECT_FALSE(manager.HasWaitingOnPath(*Target(path))) << path;
                EXPECT_FALSE(manager.HasWaitingOnPathLooking(*Target(path))) << path;
            }
        }
    }
}

TEST(DBLockMgr, AReleaseWakesTheWaiterWhichGoesOnDownThePath) {
    DBLockMgr manager;
    ASSERT_EQ(manager.LocalLock(kDBLockExclusive, 0, Holder(1), *Target("t"), nullptr, 0), 0);
    auto waiter = std::async(std::launch::async, [&] {
        return manager.LocalLock(kDBLockUpdate, 0, Holder(2), *Target("tr"), nullptr, 30);
    });
    Await([&] { return HasWaiter(manager, Target("t")); });
    ASSERT_EQ(manager.LocalUnlock(Holder(1), *Target("t"), kDBLockExclusive, nullptr), 0);
    EXPECT_EQ(int(waiter.get()), 0);
    EXPECT_EQ(GrantedAt(manager.Inspect(), Target("tr")), "2:9:1");
}

// Two requests of one holder waiting for one kind share one lock: once granted it counts
// as one lock with two uses, and when both are given back nothing of it stays counted on
// the target, which a watcher keeps in the tree.
TEST(DBLockMgr, AWaitingLockSharedByTwoRequestsLeavesNothingOnceReleased) {
    DBLockMgr manager;
    const Path record = Target("tr");
    ASSERT_EQ(manager.LocalLock(kDBLockNotify, 0, Holder(4), *record, nullptr, 0), 0);
    ASSERT_EQ(manager.LocalLock(kDBLockShared, 0, Holder(1), *record, nullptr, 0), 0);
    const auto request = [&] { return manager.LocalLock(kDBLockExclusive, 0, Holder(2), *record, nullptr, 30); };
    auto first = std::async(std::launch::async, request);
    Await([&] { return HasWaiter(manager, record); });
    auto second = std::async(std::launch::async, request);
    Await([&] {
        const auto views = manager.Inspect();
        const DBLockMgr::InfoView* info = InfoAt(views, record);
        return info && info->mWaiting.size() == 1 && info->mWaiting[0].mUses == 2;
    });
    ASSERT_EQ(manager.LocalUnlock(Holder(1), *record, kDBLockShared, nullptr), 0);
    EXPECT_EQ(int(first.get()), 0);
    EXPECT_EQ(int(second.get()), 0);
    EXPECT_EQ(GrantedAt(manager.Inspect(), record), "2:10:2");
    for (int use = 0; use < 2; ++use)
        ASSERT_EQ(manager.LocalUnlock(Holder(2), *record, kDBLockExclusive, nullptr), 0);
    EXPECT_EQ(manager.LocalLock(kDBLockShared, 0, Holder(3), *record, nullptr, 0), 0);
    const auto views = manager.Inspect();
    const DBLockMgr::InfoView* info = InfoAt(views, record);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->mGroup, kDBLockShared);
    EXPECT_EQ(info->mCounts[kDBLockExclusive], 0u);
    EXPECT_EQ(Describe(info->mGranted), "3:6:1");
}

TEST(DBLockMgr, UpgradeKeepsTheHeldKindUntilItSucceeds) {
    DBLockMgr manager;
    ASSERT_EQ(manager.LocalLock(kDBLockShared, 0, Holder(1), *Target("tr"), nullptr, 0), 0);
    ASSERT_EQ(manager.LocalLock(kDBLockShared, 0, Holder(2), *Target("tr"), nullptr, 0), 0);
    EXPECT_EQ(manager.LocalUpgrade(kDBLockExclusive, kDBLockShared, Holder(1), *Target("tr"), 0),
              DBLockMgr::kTimeout);
    EXPECT_EQ(GrantedAt(manager.Inspect(), Target("tr")), "1:6:1 2:6:1");
    ASSERT_EQ(manager.LocalUnlock(Holder(2), *Target("tr"), kDBLockShared, nullptr), 0);
    EXPECT_EQ(manager.LocalUpgrade(kDBLockExclusive, kDBLockShared, Holder(1), *Target("tr"), 0), 0);
    const auto views = manager.Inspect();
    EXPECT_EQ(GrantedAt(views, Target("tr")), "1:10:1");
    EXPECT_EQ(GrantedAt(views, Target("t")), "1:4:1");
}

// A request that may not block the caller: it returns 8001 with a continuation, whose
// statuses arrive at a sink, and goes on down the path as the continuation's thread applies
// them.
class Statuses : public DBLockContinuationSink {
public:
    void Post(DBLockContinuation& continuation, int code) override {
        std::lock_guard<std::mutex> hold(mMutex);
        mPosted.emplace_back(&continuation, code);
    }
    // The codes posted since the last look, joined by spaces.
    std::string Take(const DBLockContinuation& continuation) {
        std::lock_guard<std::mutex> hold(mMutex);
        std::string out;
        for (const auto& [c, code] : mPosted) {
            EXPECT_EQ(c, &continuation);
            out += (out.empty() ? "" : " ") + std::to_string(code);
        }
        mPosted.clear();
        return out;
    }

private:
    std::mutex mMutex;
    std::vector<std::pair<DBLockContinuation*, int>> mPosted;
};

TEST(DBLockMgr, ANonBlockingRequestGoesOnDownThePathAsItsStatusesAreApplied) {
    DBLockMgr manager;
    Statuses statuses;
    // Holder 1 reads the table, holder 3 a record of it; holder 2 wants the record exclusive.
    ASSERT_EQ(manager.LocalLock(kDBLockShared, 0, Holder(1), *Target("t"), nullptr, 0), 0);
    ASSERT_EQ(manager.LocalLock(kDBLockShared, 0, Holder(3), *Target("tr"), nullptr, 0), 0);
    std::unique_ptr<DBLockContinuation> waiting;
    ASSERT_EQ(manager.LocalLockNonBlocking(kDBLockExclusive, 0, Holder(2), *Target("tr"), nullptr,
                                           DBLockMgr::kWaitForever, 42, statuses, waiting),
              DBLockMgr::kQueued);
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->GetValue(), 42u);
    EXPECT_FALSE(waiting->HasDeadline());
    EXPECT_TRUE(HasWaiter(manager, Target("t")));
    EXPECT_EQ(statuses.Take(*waiting), "");
    // A look without a change keeps it waiting.
    EXPECT_EQ(waiting->Continue(202), DBLockMgr::kQueued);
    // The table is free: it goes on to the record and waits there.
    ASSERT_EQ(manager.LocalUnlock(Holder(1), *Target("t"), kDBLockShared, nullptr), 0);
    EXPECT_EQ(statuses.Take(*waiting), "202");
    EXPECT_EQ(waiting->Continue(202), DBLockMgr::kQueued);
    EXPECT_TRUE(HasWaiter(manager, Target("tr")));
    ASSERT_EQ(manager.LocalUnlock(Holder(3), *Target("tr"), kDBLockShared, nullptr), 0);
    EXPECT_EQ(statuses.Take(*waiting), "202");
    EXPECT_EQ(waiting->Continue(202), 0);
    EXPECT_EQ(waiting->Continue(202), 0);  // ended: its result again
    const auto views = manager.Inspect();
    EXPECT_EQ(GrantedAt(views, Target("tr")), "2:10:1");
    EXPECT_EQ(GrantedAt(views, Target("t")), "2:4:1");
    waiting.reset();  // an ended continuation gives nothing back
    EXPECT_EQ(manager.CountIndexedLocks(), 3u);
}

TEST(DBLockMgr, ANonBlockingRequestEndsRefusedTimedOutOrCancelledWithNothingLeft) {
    struct Case {
        const char* name;
        int code;  // applied once it waits; 0: the continuation is destroyed
        int result;
    } cases[] = {
        {"refused", 204, DBLockMgr::kTimeout},
        {"timed out", 201, DBLockMgr::kTimeout},
        {"cancelled", 203, DBLockMgr::kWaitCancelled},
        {"dropped", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DBLockMgr manager;
        Statuses statuses;
        ASSERT_EQ(manager.LocalLock(kDBLockShared, 0, Holder(1), *Target("tr"), nullptr, 0), 0);
        std::unique_ptr<DBLockContinuation> waiting;
        ASSERT_EQ(manager.LocalLockNonBlocking(kDBLockExclusive, 0, Holder(2), *Target("tr"), nullptr, 5, 0, statuses,
                                               waiting),
                  DBLockMgr::kQueued);
        EXPECT_TRUE(waiting->HasDeadline());
        if (c.code != 0) {
            const DBError error = waiting->Continue(c.code);
            EXPECT_EQ(int(error), c.result);
            DBLockError conflict;
            EXPECT_EQ(conflict.Retrieve(error), c.result == DBLockMgr::kTimeout);
        }
        waiting.reset();
        EXPECT_EQ(manager.CountIndexedLocks(), 3u);  // holder 1's only
        EXPECT_FALSE(HasWaiter(manager, Target("tr")));
    }
}

TEST(DBLockMgr, ANonBlockingUpgradeGivesTheHeldKindBackOnlyOnceGranted) {
    DBLockMgr manager;
    Statuses statuses;
    ASSERT_EQ(manager.LocalLock(kDBLockShared, 0, Holder(1), *Target("tr"), nullptr, 0), 0);
    ASSERT_EQ(manager.LocalLock(kDBLockShared, 0, Holder(2), *Target("tr"), nullptr, 0), 0);
    std::unique_ptr<DBLockContinuation> waiting;
    ASSERT_EQ(manager.LocalUpgradeNonBlocking(kDBLockExclusive, kDBLockShared, Holder(1), *Target("tr"),
                                              DBLockMgr::kWaitForever, 0, statuses, waiting),
              DBLockMgr::kQueued);
    EXPECT_EQ(GrantedAt(manager.Inspect(), Target("tr")), "1:6:1 2:6:1");
    ASSERT_EQ(manager.LocalUnlock(Holder(2), *Target("tr"), kDBLockShared, nullptr), 0);
    EXPECT_EQ(statuses.Take(*waiting), "202");
    EXPECT_EQ(waiting->Continue(202), 0);
    EXPECT_EQ(GrantedAt(manager.Inspect(), Target("tr")), "1:10:1");
    // Granted at once: no continuation.
    EXPECT_EQ(manager.LocalLockNonBlocking(kDBLockShared, 0, Holder(1), *Target("ts"), nullptr, 0, 0, statuses,
                                           waiting),
              0);
    EXPECT_FALSE(waiting);
}

TEST(DBLockMgr, StopCancelsWaitersAndRefusesNewRequests) {
    DBLockMgr manager;
    ASSERT_EQ(manager.LocalLock(kDBLockShared, 0, Holder(1), *Target("tr"), nullptr, 0), 0);
    auto waiter = std::async(std::launch::async, [&] {
        return manager.LocalLock(kDBLockExclusive, 0, Holder(2), *Target("tr"), nullptr, DBLockMgr::kWaitForever);
    });
    Await([&] { return HasWaiter(manager, Target("tr")); });
    manager.Stop();
    EXPECT_EQ(int(waiter.get()), DBLockMgr::kCancelled);
    EXPECT_EQ(manager.LocalLock(kDBLockShared, 0, Holder(3), *Target("ts"), nullptr, 0), DBLockMgr::kCancelled);
}

// A request granted at a level before a stop, whose continuation goes on only after it:
// the stop ends it with 8002 and it gives back what it took, both where levels are left
// below it (there it would wait behind holder 3 for ever, and Stop with it) and where the
// grant reached its target. Stop returns once it has ended.
TEST(DBLockMgr, StopEndsARequestGrantedAboveInsteadOfGoingOnDown) {
    struct Case {
        const char* name;
        const char* target;
    } cases[] = {{"levels left below", "tr"}, {"granted at its target", "t"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DBLockMgr manager;
        Statuses statuses;
        ASSERT_EQ(manager.LocalLock(kDBLockShared, 0, Holder(1), *Target("t"), nullptr, 0), 0);
        if (std::string(c.target) == "tr") {
            ASSERT_EQ(manager.LocalLock(kDBLockShared, 0, Holder(3), *Target("tr"), nullptr, 0), 0);
        }
        std::unique_ptr<DBLockContinuation> waiting;
        ASSERT_EQ(manager.LocalLockNonBlocking(kDBLockExclusive, 0, Holder(2), *Target(c.target), nullptr,
                                               DBLockMgr::kWaitForever, 0, statuses, waiting),
                  DBLockMgr::kQueued);
        // Holder 4 waits on another table: its cancellation shows that the stop has passed
        // the point where it cancels the waiting requests.
        ASSERT_EQ(manager.LocalLock(kDBLockExclusive, 0, Holder(5), *Target("u"), nullptr, 0), 0);
        auto probe = std::async(std::launch::async, [&] {
            return manager.LocalLock(kDBLockShared, 0, Holder(4), *Target("u"), nullptr, DBLockMgr::kWaitForever);
        });
        Await([&] { return HasWaiter(manager, Target("u")); });
        // The table is free: holder 2's request is granted there, and told to go on.
        ASSERT_EQ(manager.LocalUnlock(Holder(1), *Target("t"), kDBLockShared, nullptr), 0);
        EXPECT_EQ(statuses.Take(*waiting), "202");

        auto stop = std::async(std::launch::async, [&] { manager.Stop(); });
        EXPECT_EQ(int(probe.get()), DBLockMgr::kCancelled);
        EXPECT_EQ(int(waiting->Continue(202)), DBLockMgr::kCancelled);
        waiting.reset();  // had it gone on waiting, this lets the stop end
        stop.get();
        for (const auto& view : manager.Inspect())
            for (const auto* list : {&view.mGranted, &view.mWaiting, &view.mNotes})
                for (const auto& lock : *list) EXPECT_NE(lock.mSession, 2u) << "level " << view.mLevel;
        EXPECT_EQ(int(manager.LocalLock(kDBLockShared, 0, Holder(6), *Target("v"), nullptr, 0)), DBLockMgr::kCancelled);
    }
}

TEST(DBLockMgr, StartupAndShutdownAreCounted) {
    DBLockMgr::Startup();
    DBLockMgr::Startup();
    DBLockMgr* manager = DBLockMgr::GetLockMgr();
    ASSERT_NE(manager, nullptr);
    DBLockMgr::Shutdown();
    EXPECT_EQ(DBLockMgr::GetLockMgr(), manager);
    EXPECT_EQ(manager->LocalLock(kDBLockShared, 0, Holder(1), *Target("tr"), nullptr, 0), 0);
    DBLockMgr::Shutdown();
    EXPECT_EQ(DBLockMgr::GetLockMgr(), nullptr);
}

TEST(DBLockMgr, RefusesKindsOutsideTheTablesAndFilelessTargets) {
    DBLockMgr manager;
    EXPECT_EQ(manager.LocalLock(13, 0, Holder(1), *Target("tr"), nullptr, 0), DBLockMgr::kCancelled);
    EXPECT_EQ(manager.LocalLock(-1, 0, Holder(1), *Target("tr"), nullptr, 0), DBLockMgr::kCancelled);
    EXPECT_EQ(manager.LocalLock(kDBLockShared, 0, Holder(1), *Target("tr", 0), nullptr, 0), DBLockMgr::kFileMissing);
    EXPECT_EQ(manager.LocalUnlock(Holder(1), *Target("tr"), 14, nullptr), DBLockMgr::kNotPresent);
    // The same through handles, one of them made without a target (a path too long for one).
    DBLockHandle record(Holder(1), Target("tr")), fileless(Holder(1), Target("tr", 0)),
        wholeFile(Holder(1), Target("")), missing(Holder(1), nullptr);
    for (const DBLockType kind : {13, -1}) {
        EXPECT_EQ(manager.LocalLock(record, kind, 0, nullptr, 0), DBLockMgr::kCancelled);
        EXPECT_EQ(manager.LocalUnlock(record, kind, nullptr), DBLockMgr::kNotPresent);
    }
    EXPECT_EQ(manager.LocalLock(fileless, kDBLockShared, 0, nullptr, 0), DBLockMgr::kFileMissing);
    EXPECT_EQ(manager.LocalLock(missing, kDBLockShared, 0, nullptr, 0), DBLockMgr::kCancelled);
    EXPECT_EQ(manager.LocalUpgrade(missing, kDBLockExclusive, kDBLockUpdate, 0), DBLockMgr::kCancelled);
    EXPECT_EQ(manager.LocalUnlock(missing, kDBLockShared, nullptr), DBLockMgr::kNotPresent);
    EXPECT_EQ(manager.LocalUnlock(wholeFile, kDBLockShared, nullptr), DBLockMgr::kNotPresent);
    EXPECT_EQ(manager.CountIndexedLocks(), 0u);
}

// Random requests of 16 threads on a three-level tree while collection runs; after each
// round the tree is checked against what its locks say.
void CheckTree(const DBLockMgr& manager) {
    const auto views = manager.Inspect();
    std::map<std::vector<unsigned char>, const DBLockMgr::InfoView*> byPath;
    for (const auto& view : views) byPath[view.mPath] = &view;
    for (const auto& view : views) {
        EXPECT_TRUE(view.mWaiting.empty());
        uint32_t counts[kDBLockKindCount] = {};
        for (const auto* list : {&view.mGranted, &view.mNotes})
            for (const auto& lock : *list) counts[lock.mKind] += lock.mUses;
        int group = 0;
        for (int k = 2; k < kDBLockKindCount; ++k)
            if (k != kDBLockNotify && counts[k] > 0) group = sLockConversion[k][group];
        EXPECT_EQ(view.mGroup, group);
        for (int k = 0; k < kDBLockKindCount; ++k) EXPECT_EQ(view.mCounts[k], counts[k]) << k;
        // Each grant was compatible with the other holders' locks granted before it.
        for (size_t j = 0; j < view.mGranted.size(); ++j)
            for (size_t i = 0; i < j; ++i) {
                const auto &older = view.mGranted[i], &newer = view.mGranted[j];
                if (older.mSession == newer.mSession && older.mTransaction == newer.mTransaction) continue;
                if (older.mKind == kDBLockSingle && newer.mHeldKind != 0) continue;  // an upgrade passes a 12
                EXPECT_TRUE(sLockCompat[newer.mKind][older.mKind])
                    << int(newer.mKind) << " granted over " << int(older.mKind) << " at level " << view.mLevel;
            }
        // Every lock has its parent kind on the level above.
        if (view.mLevel <= 1) continue;
        HBKey<31> parentKey;
        parentKey = view.mPath.data();
        parentKey.TruncateLast();
        std::vector<unsigned char> parentPath(parentKey.Bytes(), parentKey.Bytes() + parentKey.Length() + 1);
        const auto found = byPath.find(parentPath);
        ASSERT_NE(found, byPath.end());
        for (const auto* list : {&view.mGranted, &view.mNotes})
            for (const auto& lock : *list) {
                const DBLockType parent = kDBLockParentLocks[lock.mKind];
                bool present = false;
                for (const auto* above : {&found->second->mGranted, &found->second->mNotes})
                    for (const auto& p : *above)
                        present |= p.mKind == parent && p.mSession == lock.mSession &&
                                   p.mTransaction == lock.mTransaction;
                EXPECT_TRUE(present) << "kind " << int(lock.mKind) << " at level " << view.mLevel;
            }
    }
}

// Hundreds of records of one table, each edited by its own session, then given back in a
// random order against a model of who holds what: the tables grow and shrink and the
// holders' index entries come and go without a lock lost or left.
TEST(DBLockMgr, ManyRecordsAndHoldersComeAndGoAgainstAModel) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    DBLockMgr manager;
    const auto record = [](uint32_t id) {
        HBKey<31> key(std::in_place, 0);
        key.Append(HBKey<2>(static_cast<unsigned char>('t')));
        key.Append(HBSerialKey<9>(id));
        return DBLockPathObj::Make(kFile, key, kFile);
    };
    constexpr uint32_t kRecords = 600;
    std::map<uint32_t, uint32_t> holderOf;  // record -> session
    for (int op = 0; op < 4000; ++op) {
        const uint32_t id = uint32_t(random() % kRecords) + 1, session = uint32_t(random() % 400) + 1;
        const Path target = record(id);
        const auto held = holderOf.find(id);
        if (random() % 3 != 0) {
            const DBError error = manager.LocalLock(kDBLockUpdate, 0, Holder(session), *target, nullptr, 0);
            const bool mine = held != holderOf.end() && held->second == session;
            if (held == holderOf.end()) {
                ASSERT_EQ(int(error), 0);
                holderOf[id] = session;
            } else if (mine) {
                // A second use of the holder's own lock, given back at once.
                ASSERT_EQ(int(error), 0);
                ASSERT_EQ(manager.LocalUnlock(Holder(session), *target, kDBLockUpdate, nullptr), 0);
            } else {
                ASSERT_EQ(int(error), DBLockMgr::kTimeout);
            }
        } else if (held != holderOf.end()) {
            ASSERT_EQ(manager.LocalUnlock(Holder(held->second), *target, kDBLockUpdate, nullptr), 0);
            holderOf.erase(held);
        } else {
            ASSERT_EQ(manager.LocalUnlock(Holder(session), *target, kDBLockUpdate, nullptr), DBLockMgr::kNotPresent);
        }
        if (op % 500 == 0) manager.GarbageCollect();
    }
    for (uint32_t id = 1; id <= kRecords; ++id) {
        const auto held = holderOf.find(id);
        for (uint32_t session : {1u, 2u, 399u, 400u})
            EXPECT_EQ(manager.Holds(Holder(session), *record(id), kDBLockUpdate),
                      held != holderOf.end() && held->second == session)
                << id;
        if (held != holderOf.end()) {
            EXPECT_TRUE(manager.Holds(Holder(held->second), *record(id), kDBLockUpdate)) << id;
        }
    }
    // A lock on each held record, and one for each holder on the table and on the file.
    std::set<uint32_t> sessions;
    for (const auto& [id, session] : holderOf) sessions.insert(session);
    EXPECT_EQ(manager.CountIndexedLocks(), holderOf.size() + 2 * sessions.size());
    CheckTree(manager);
    manager.KillAllLocks();
    EXPECT_EQ(manager.CountIndexedLocks(), 0u);
    manager.GarbageCollect();
    EXPECT_EQ(manager.CountLockInfos(), 0u);
}

// Record locks and whole-table locks of a few holders on three tables against a model of
// the rules (no request waits): a holder keeps its intention locks above its records for
// its next record, and they must never stand in the way of another holder's table lock,
// nor let a record lock past another holder's table lock.
TEST(DBLockMgr, KeptIntentionLocksNeverChangeWhatIsGrantedAgainstAModel) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    // Records right under their table, and as the engine keeps them under the table's
    // KItems, with its table locks there.
    for (const bool items : {false, true}) {
    SCOPED_TRACE(items ? "records under KItems" : "records under the table");
    std::mt19937 random(seed);
    DBLockMgr manager;
    constexpr uint32_t kTables = 3, kRecords = 20, kSessions = 5;
    const auto tableKey = [items](uint32_t t) {
        HBKey<31> key(std::in_place, 0);
        key.Append(HBKey<2>(static_cast<unsigned char>('a' + t)));
        if (items) key.Append(KItems);
        return key;
    };
    const auto record = [&](uint32_t t, uint32_t id) {
        HBKey<31> key = tableKey(t);
        key.Append(HBSerialKey<9>(id));
        return DBLockPathObj::Make(kFile, key, kFile);
    };
    const auto table = [&](uint32_t t) { return DBLockPathObj::Make(kFile, tableKey(t), kFile); };
    // A node of the table's index, as index upkeep locks it: beside the records, never
    // under KItems.
    const auto node = [](uint32_t t, uint32_t f) {
        HBKey<31> key(std::in_place, 0);
        key.Append(HBKey<2>(static_cast<unsigned char>('a' + t)));
        key.Append(HBKey<2>(static_cast<unsigned char>('n')));
        key.Append(HBKey<2>(static_cast<unsigned char>('0' + f)));
        return DBLockPathObj::Make(kFile, key, kFile);
    };
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> nodeHolder;  // (table, node) -> session
    // (table, record) -> session, and the record's kind: 9 to edit, 10 once upgraded to write.
    std::map<std::pair<uint32_t, uint32_t>, std::pair<uint32_t, DBLockType>> recordHolder;
    std::map<std::pair<uint32_t, uint32_t>, DBLockType> tableLocks;        // (table, session) -> 6 or 10
    // (table, session) -> uses of the intention to write on the table's key taken to issue a
    // record id, over the session's record locks beneath.
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> listLocks;
    const auto othersHoldTable = [&](uint32_t t, uint32_t session, bool exclusiveOnly) {
        for (const auto& [at, kind] : tableLocks)
            if (at.first == t && at.second != session && (!exclusiveOnly || kind == kDBLockExclusive)) return true;
        return false;
    };
    // Whether others (or, with mine, the session itself) hold records of the table, of the
    // kind when one is given.
    const auto othersHoldRecords = [&](uint32_t t, uint32_t session, bool mine = false, DBLockType kind = 0) {
        for (const auto& [at, held] : recordHolder)
            if (at.first == t && (held.first == session) == mine && (kind == 0 || held.second == kind)) return true;
        return false;
    };
    const auto othersHoldList = [&](uint32_t t, uint32_t session) {
        for (const auto& [at, uses] : listLocks)
            if (at.first == t && at.second != session) return true;
        return false;
    };
    for (int op = 0; op < 6000; ++op) {
        const uint32_t t = uint32_t(random() % kTables), session = uint32_t(random() % kSessions) + 1;
        const unsigned choice = random() % 14;
        // Whether the session's intention to write is on the table already: from records
        // it writes and, right under the table, from nodes it holds.
        const auto writesTable = [&](uint32_t session) {
            if (othersHoldRecords(t, session, true, kDBLockExclusive)) return true;
            if (items) return false;
            for (const auto& [at, holder] : nodeHolder)
                if (at.first == t && holder == session) return true;
            return false;
        };
        // Whether others hold nodes right under the table (under KItems nothing meets them).
        const auto othersHoldNodes = [&](uint32_t session) {
            if (items) return false;
            for (const auto& [at, holder] : nodeHolder)
                if (at.first == t && holder != session) return true;
            return false;
        };
        if (choice >= 12) {
            // The intention to write on the table's key, taken and given back around each
            // record id as a host issues one, a use at a time; refused by another's table lock
            // only.
            const auto held = listLocks.find({t, session});
            if (held != listLocks.end() && (choice == 12 || held->second == 2)) {
                ASSERT_EQ(manager.LocalUnlock(Holder(session), *table(t), kDBLockIntentExclusive, nullptr), 0) << op;
                if (--held->second == 0) listLocks.erase(held);
                continue;
            }
            const DBError error = manager.LocalLock(kDBLockIntentExclusive, 0, Holder(session), *table(t), nullptr, 0);
            if (othersHoldTable(t, session, false)) {
                ASSERT_EQ(int(error), DBLockMgr::kTimeout) << op << " list";
            } else {
                ASSERT_EQ(int(error), 0) << op << " list";
                ++listLocks[{t, session}];
            }
            continue;
        }
        if (choice >= 10) {
            const uint32_t f = uint32_t(random() % 3);
            const Path target = node(t, f);
            const auto held = nodeHolder.find({t, f});
            if (held != nodeHolder.end() && choice == 10) {
                ASSERT_EQ(manager.LocalUnlock(Holder(held->second), *target, kDBLockExclusive, nullptr), 0) << op;
                nodeHolder.erase(held);
                continue;
            }
            // Another's node, or another's table lock against a new intention to write.
            const bool refused = (held != nodeHolder.end() && held->second != session) ||
                                 (!items && othersHoldTable(t, session, false) && !writesTable(session));
            // A request granted at once may wait (index upkeep waits for ever); one refused
            // may not.
            const DBError error = manager.LocalLock(kDBLockExclusive, 0, Holder(session), *target, nullptr,
                                                    refused ? 0 : DBLockMgr::kWaitForever);
            if (refused) {
                ASSERT_EQ(int(error), DBLockMgr::kTimeout) << op << " node";
            } else {
                ASSERT_EQ(int(error), 0) << op << " node";
                if (held != nodeHolder.end())  // a second use, given back at once
                    ASSERT_EQ(manager.LocalUnlock(Holder(session), *target, kDBLockExclusive, nullptr), 0) << op;
                else
                    nodeHolder[{t, f}] = session;
            }
        } else if (choice < 6) {
            const uint32_t id = uint32_t(random() % kRecords) + 1;
            const Path target = record(t, id);
            const auto held = recordHolder.find({t, id});
            if (held != recordHolder.end() && (choice < 3 || held->second.second == kDBLockExclusive)) {
                const auto [holder, kind] = held->second;
                ASSERT_EQ(manager.LocalUnlock(Holder(holder), *target, kind, nullptr), 0) << op;
                recordHolder.erase(held);
                continue;
            }
            if (held != recordHolder.end() && held->second.first == session && choice == 5) {
                // The commit's upgrade from editing to writing: a new intention to write
                // above the record, unless the holder writes other records of the table.
                const DBError error = manager.LocalUpgrade(kDBLockExclusive, kDBLockUpdate, Holder(session),
                                                           *target, 0);
                if (othersHoldTable(t, session, false) && !writesTable(session)) {
                    ASSERT_EQ(int(error), DBLockMgr::kTimeout) << op << " upgrade";
                } else {
                    ASSERT_EQ(int(error), 0) << op << " upgrade";
                    held->second.second = kDBLockExclusive;
                }
                continue;
            }
            const DBError error = manager.LocalLock(kDBLockUpdate, 0, Holder(session), *target, nullptr, 0);
            if (held != recordHolder.end() && held->second.first == session) {
                ASSERT_EQ(int(error), 0) << op;  // a second use, given back at once
                ASSERT_EQ(manager.LocalUnlock(Holder(session), *target, kDBLockUpdate, nullptr), 0) << op;
            } else if (held != recordHolder.end() ||
                       (othersHoldTable(t, session, false) && !othersHoldRecords(t, session, true, kDBLockUpdate))) {
                // Another's edit of the record, or another's table lock against a new
                // intention to edit beneath it (one the holder has for its other records
                // is used again whatever others hold).
                ASSERT_EQ(int(error), DBLockMgr::kTimeout) << op;
            } else {
                ASSERT_EQ(int(error), 0) << op;
                recordHolder[{t, id}] = {session, kDBLockUpdate};
            }
        } else {
            const DBLockType kind = choice < 8 ? kDBLockShared : kDBLockExclusive;
            const auto held = tableLocks.find({t, session});
            if (held != tableLocks.end()) {
                ASSERT_EQ(manager.LocalUnlock(Holder(session), *table(t), held->second, nullptr), 0) << op;
                tableLocks.erase(held);
                continue;
            }
            const DBError error = manager.LocalLock(kind, 0, Holder(session), *table(t), nullptr, 0);
            // A shared table lock goes past others' intention to edit, not to write; an
            // exclusive one past nothing of others.
            const bool refused = kind == kDBLockShared ? othersHoldTable(t, session, true) ||
                                                             othersHoldRecords(t, session, false, kDBLockExclusive) ||
                                                             othersHoldNodes(session) || othersHoldList(t, session)
                                                       : othersHoldTable(t, session, false) ||
                                                             othersHoldRecords(t, session) || othersHoldNodes(session) ||
                                                             othersHoldList(t, session);
            if (refused) {
                ASSERT_EQ(int(error), DBLockMgr::kTimeout) << op << " kind " << int(kind);
            } else {
                ASSERT_EQ(int(error), 0) << op << " kind " << int(kind);
                tableLocks[{t, session}] = kind;
            }
        }
        if (op % 1000 == 999) manager.GarbageCollect();
    }
    for (const auto& [at, held] : recordHolder)
        EXPECT_TRUE(manager.Holds(Holder(held.first), *record(at.first, at.second), held.second));
    // One lock per record and per table lock, and above them one per holder, level and
    // kind: the intention to edit or write above the holder's records, the intention kinds
    // of its table locks above them. Nothing kept beyond that.
    std::set<std::tuple<uint32_t, int, uint32_t, DBLockType>> intentions;  // (session, level, table, kind)
    for (const auto& [at, held] : recordHolder)
        for (int level = 1; level < (items ? 4 : 3); ++level)
            intentions.insert({held.first, level, level == 1 ? 0 : at.first, kDBLockParentLocks[held.second]});
    // A node's: on the file, the table and the node's entry beside the records.
    for (const auto& [at, session] : nodeHolder)
        for (int level = 1; level < 4; ++level)
            intentions.insert({session, level, level == 1 ? 0 : level == 2 ? at.first : 100 + at.first,
                               kDBLockIntentExclusive});
    for (const auto& [at, kind] : tableLocks)
        for (int level = 1; level < (items ? 3 : 2); ++level)
            intentions.insert({at.second, level, level == 1 ? 0 : at.first, kDBLockParentLocks[kind]});
    // A list lock's: on the table's key itself and each level above.
    for (const auto& [at, uses] : listLocks)
        for (int level = 1; level <= (items ? 3 : 2); ++level)
            intentions.insert({at.second, level, level == 1 ? 0 : at.first, kDBLockIntentExclusive});
    for (const auto& [at, session] : nodeHolder)
        EXPECT_TRUE(manager.Holds(Holder(session), *node(at.first, at.second), kDBLockExclusive));
    EXPECT_EQ(manager.CountIndexedLocks(),
              recordHolder.size() + tableLocks.size() + nodeHolder.size() + intentions.size());
    CheckTree(manager);
    manager.KillAllLocks();
    EXPECT_EQ(manager.CountIndexedLocks(), 0u);
    manager.GarbageCollect();
    EXPECT_EQ(manager.CountLockInfos(), 0u);
    if (::testing::Test::HasFailure()) break;
    }
}

// Threads editing records of one table one after another while another thread takes and
// gives back an exclusive lock on the whole table: a record is never held while the table
// is, whichever way the intention locks above the records went.
TEST(DBLockMgr, RecordLocksOnThreadsNeverMeetAnExclusiveTableLock) {
    DBLockMgr manager;
    const Path tableTarget = Target("t");
    std::vector<Path> records;
    for (uint32_t id = 1; id <= 64; ++id) {
        HBKey<31> key(std::in_place, 0);
        key.Append(HBKey<2>(static_cast<unsigned char>('t')));
        key.Append(HBSerialKey<9>(id));
        records.push_back(DBLockPathObj::Make(kFile, key, kFile));
    }
    std::atomic<int> recordsHeld{0}, tableGrants{0}, recordGrants{0};
    std::atomic<bool> tableHeld{false}, stop{false};
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            const DBLockUser me = Holder(t + 1);
            for (uint32_t i = 0; i < 3000; ++i) {
                const Path& target = records[(t * 11 + i) % records.size()];
                if (manager.LocalLock(kDBLockUpdate, 0, me, *target, nullptr, 0) != 0) continue;
                ++recordsHeld;
                ++recordGrants;
                EXPECT_FALSE(tableHeld.load());
                --recordsHeld;
                EXPECT_EQ(manager.LocalUnlock(me, *target, kDBLockUpdate, nullptr), 0);
            }
        });
    std::thread tables([&] {
        const DBLockUser me = Holder(100);
        while (!stop.load()) {
            if (manager.LocalLock(kDBLockExclusive, 0, me, *tableTarget, nullptr, 0) != 0) continue;
            tableHeld.store(true);
            ++tableGrants;
            EXPECT_EQ(recordsHeld.load(), 0);
            tableHeld.store(false);
            EXPECT_EQ(manager.LocalUnlock(me, *tableTarget, kDBLockExclusive, nullptr), 0);
            manager.GarbageCollect();
        }
    });
    for (auto& thread : threads) thread.join();
    stop.store(true);
    tables.join();
    EXPECT_GT(recordGrants.load(), 0);
    CheckTree(manager);
    EXPECT_EQ(manager.CountIndexedLocks(), 0u);
    manager.GarbageCollect();
    EXPECT_EQ(manager.CountLockInfos(), 0u);
}

// Record threads that start and end while another thread takes and gives back the whole
// table and the whole tree: a thread coming to the short way for the first time may do so
// while a whole-tree operation is under way with no other thread at work, and must still
// wait for it. One or two record threads at a time, each its own holder, taking the same
// and different records for writing (refused at once when another has it), giving them
// back one by one or all at once, checked at each grant against a model of who holds what.
TEST(DBLockMgr, RecordThreadsComingAndGoingMeetWholeTreeOperationsAgainstAModel) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    DBLockMgr manager;
    const Path tableTarget = Target("t");
    constexpr uint32_t kRecords = 12;
    std::vector<Path> records;
    for (uint32_t id = 1; id <= kRecords; ++id) {
        HBKey<31> key(std::in_place, 0);
        key.Append(HBKey<2>(static_cast<unsigned char>('t')));
        key.Append(HBSerialKey<9>(id));
        records.push_back(DBLockPathObj::Make(kFile, key, kFile));
    }
    std::atomic<uint32_t> owner[kRecords] = {};  // the session holding the record, 0 for none
    std::atomic<bool> tableHeld{false}, stop{false};
    std::atomic<int> recordGrants{0}, tableGrants{0};
    const auto work = [&](uint32_t session, unsigned workSeed) {
        std::mt19937 random(workSeed);
        const DBLockUser me = Holder(session);
        std::vector<uint32_t> mine;
        const auto giveBack = [&](size_t at) {
            const uint32_t r = mine[at];
            owner[r].store(0);
            EXPECT_EQ(manager.LocalUnlock(me, *records[r], kDBLockExclusive, nullptr), 0) << "record " << r;
            mine.erase(mine.begin() + long(at));
        };
        for (int step = 0; step < 120; ++step) {
            const unsigned pick = random() % 10;
            if (pick < 6) {
                const uint32_t r = random() % kRecords;
                if (std::find(mine.begin(), mine.end(), r) != mine.end()) continue;
                const DBError error = manager.LocalLock(kDBLockExclusive, 0, me, *records[r], nullptr, 0);
                if (error != 0) {
                    EXPECT_EQ(int(error), DBLockMgr::kTimeout) << "record " << r;
                    continue;
                }
                EXPECT_FALSE(tableHeld.load()) << "record " << r << " under the table";
                uint32_t none = 0;
                EXPECT_TRUE(owner[r].compare_exchange_strong(none, session))
                    << "record " << r << " granted to " << session << " while " << none << " holds it";
                mine.push_back(r);
                ++recordGrants;
            } else if (pick < 9) {
                if (!mine.empty()) giveBack(random() % mine.size());
            } else {
                for (const uint32_t r : mine) owner[r].store(0);
                mine.clear();
                manager.LocalKillAllLocks(me, 0, true);
            }
        }
        while (!mine.empty()) giveBack(mine.size() - 1);
    };
    std::thread tables([&] {
        const DBLockUser me = Holder(1000);
        for (unsigned round = 0; !stop.load(); ++round) {
            if (manager.LocalLock(kDBLockExclusive, 0, me, *tableTarget, nullptr, 0) == 0) {
                tableHeld.store(true);
                ++tableGrants;
                for (uint32_t r = 0; r < kRecords; ++r) EXPECT_EQ(owner[r].load(), 0u) << "record " << r;
                tableHeld.store(false);
                EXPECT_EQ(manager.LocalUnlock(me, *tableTarget, kDBLockExclusive, nullptr), 0);
            }
            if (round % 3 == 0) manager.GarbageCollect();
        }
    });
    uint32_t session = 1;
    for (unsigned round = 0; round < 150; ++round) {
        std::vector<std::thread> workers;
        for (unsigned n = round % 2 + 1; n-- > 0; ++session)
            workers.emplace_back(work, session, seed + session);
        for (auto& worker : workers) worker.join();
        if (::testing::Test::HasFailure()) break;
    }
    stop.store(true);
    tables.join();
    EXPECT_GT(recordGrants.load(), 0);
    EXPECT_GT(tableGrants.load(), 0);
    CheckTree(manager);
    EXPECT_EQ(manager.CountIndexedLocks(), 0u);
    manager.GarbageCollect();
    EXPECT_EQ(manager.CountLockInfos(), 0u);
}

// Threads taking index nodes beside the records of one table, waiting for one another's,
// and upgrading records of their own, while another thread takes and gives back an
// exclusive lock on the table: a node is held by one thread at a time, and neither a node
// nor a written record while the table is.
TEST(DBLockMgr, NodeLocksAndUpgradesOnThreadsKeepOneHolderAndMeetNoTableLock) {
    DBLockMgr manager;
    const Path tableTarget = Target("t");
    const Path nodes[2] = {Target("tn0"), Target("tn1")};
    std::atomic<int> inside[2] = {0, 0};
    std::atomic<int> held{0}, nodeGrants{0};
    std::atomic<bool> tableHeld{false}, stop{false};
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            const DBLockUser me = Holder(t + 1);
            for (uint32_t i = 0; i < 600; ++i) {
                const uint32_t n = (t + i) % 2;
                ASSERT_EQ(manager.LocalLock(kDBLockExclusive, 0, me, *nodes[n], nullptr, DBLockMgr::kWaitForever), 0);
                ++held;
                ++nodeGrants;
                EXPECT_EQ(++inside[n], 1);
                EXPECT_FALSE(tableHeld.load());
                --inside[n];
                --held;
                EXPECT_EQ(manager.LocalUnlock(me, *nodes[n], kDBLockExclusive, nullptr), 0);
                HBKey<31> key(std::in_place, 0);
                key.Append(HBKey<2>(static_cast<unsigned char>('t')));
                key.Append(HBSerialKey<9>(t * 100 + i % 7 + 1));
                const Path record = DBLockPathObj::Make(kFile, key, kFile);
                if (manager.LocalLock(kDBLockUpdate, 0, me, *record, nullptr, 0) != 0) continue;
                DBLockType kind = kDBLockUpdate;
                if (manager.LocalUpgrade(kDBLockExclusive, kDBLockUpdate, me, *record, 0) == 0) {
                    kind = kDBLockExclusive;
                    ++held;
                    EXPECT_FALSE(tableHeld.load());
                    --held;
                }
                EXPECT_EQ(manager.LocalUnlock(me, *record, kind, nullptr), 0);
            }
        });
    std::thread tables([&] {
        const DBLockUser me = Holder(100);
        while (!stop.load()) {
            if (manager.LocalLock(kDBLockExclusive, 0, me, *tableTarget, nullptr, 0) != 0) continue;
            tableHeld.store(true);
            EXPECT_EQ(held.load(), 0);
            tableHeld.store(false);
            EXPECT_EQ(manager.LocalUnlock(me, *tableTarget, kDBLockExclusive, nullptr), 0);
            manager.GarbageCollect();
        }
    });
    for (auto& thread : threads) thread.join();
    stop.store(true);
    tables.join();
    EXPECT_EQ(nodeGrants.load(), 4 * 600);
    CheckTree(manager);
    EXPECT_EQ(manager.CountIndexedLocks(), 0u);
    manager.GarbageCollect();
    EXPECT_EQ(manager.CountLockInfos(), 0u);
}

// One random step of a record thread of the threaded models: a lock without waiting, the
// commit's upgrade (the edit kept until the write is granted), a release, giving back
// everything, or a wait with nothing held (whoever is in the way gives back in time, but an
// edit is never waited for: a read is let beside it). Given the thread's handles (one per
// record), a lock goes through the record's handle half the time.
template <class Grant, class Release, class ReleaseAll>
void RandomRecordStep(DBLockMgr& manager, const DBLockUser& me, const std::vector<Path>& records, int (*held)[3],
                      std::mt19937& random, const Grant& grant, const Release& release, const ReleaseAll& releaseAll,
                      std::vector<DBLockHandle>* handles = nullptr) {
    static constexpr DBLockType kinds[3] = {kDBLockShared, kDBLockUpdate, kDBLockExclusive};
    const uint32_t r = random() % records.size();
    const DBLockType kind = kinds[random() % 3];
    const uint32_t choice = random() % 100;
    const bool byHandle = handles && random() % 2 == 0;
    const auto lock = [&](DBLockType k, DBLockType heldKind, uint32_t timeout) {
        return byHandle ? manager.LocalLock((*handles)[r], k, heldKind, nullptr, timeout)
                        : manager.LocalLock(k, heldKind, me, *records[r], nullptr, timeout);
    };
    int* mine = held[r];
    if (choice < 45) {
        if (lock(kind, 0, 0) == 0) grant(r, kind);
    } else if (choice < 55 && mine[1] > 0 && mine[2] == 0) {
        if (lock(kDBLockExclusive, kDBLockUpdate, 0) == 0) {
            grant(r, kDBLockExclusive);
            release(r, kDBLockUpdate);
        }
    } else if (choice < 85) {
        for (int k = 0; k < 3; ++k)
            if (mine[k] > 0) {
                EXPECT_TRUE(manager.Holds(me, *records[r], kinds[k]));
                release(r, kinds[k]);
                break;
            }
    } else if (choice < 95) {
        releaseAll();
    } else {
        releaseAll();
        const DBError error = lock(kind, 0, DBLockMgr::kWaitForever);
        if (error == 0) {
            grant(r, kind);
        } else {
            // A read is refused only where it would queue behind a waiting writer while
            // another holder edits: the refusal names that editor, never the asker.
            DBLockError conflict;
            const bool behindAWriter = kind == kDBLockShared && conflict.Retrieve(error) &&
                                       !conflict.mHolderName.empty() && !conflict.mSameSession;
            EXPECT_TRUE(error == DBLockMgr::kTimeout && (kind != kDBLockShared || behindAWriter))
                << error << " kind " << kind;
        }
    }
}

// Holders on threads take, upgrade and give back record locks in both record shapes at
// random (half of them through handles too), mostly without waiting, and wait for one only
// while they hold nothing; another
// thread takes the whole table (writing or reading) now and then with a wait, looks at
// the tree and collects it. Each grant is checked against the others' locks held at that
// moment: never two writers, never a writer beside readers or an editor, never two
// editors, nothing beneath a table written by another, no write beneath a table read by
// another; every waited-for grant comes (a lost wake-up hangs the test).
TEST(DBLockMgr, RecordWordsOnThreadsKeepTheRulesOfTheTreeAgainstAModel) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    DBLockMgr manager;
    constexpr uint32_t kRecords = 12, kThreads = 4, kSteps = 1500;
    const Path tableTarget = Target("t");
    std::vector<Path> records;
    for (uint32_t id = 1; id <= kRecords; ++id) {
        HBKey<31> key(std::in_place, 0);
        key.Append(HBKey<2>(static_cast<unsigned char>('t')));
        if (id % 2 == 0) key.Append(KItems);
        key.Append(HBSerialKey<9>(id));
        records.push_back(DBLockPathObj::Make(kFile, key, kFile));
    }
    const DBLockType kinds[3] = {kDBLockShared, kDBLockUpdate, kDBLockExclusive};
    // Uses of each record kind (6, 9, 10) held now, counted after a grant and before a release.
    std::atomic<int> uses[kRecords][3] = {};
    std::atomic<int> tableKind{0};
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> progress{0};  // steps of the record threads, so that tables come now and then
    const auto slot = [](DBLockType kind) { return kind == kDBLockShared ? 0 : kind == kDBLockUpdate ? 1 : 2; };
    // Whether the others' uses on the record allow the kind; mine are the thread's own.
    const auto allowed = [&](uint32_t r, DBLockType kind, const int mine[3]) {
        int others[3];
        for (int k = 0; k < 3; ++k) others[k] = uses[r][k].load() - mine[k];
        const int table = tableKind.load();
        if (table == kDBLockExclusive || (table == kDBLockShared && kind == kDBLockExclusive)) return false;
        if (kind == kDBLockShared) return others[2] == 0;
        if (kind == kDBLockUpdate) return others[1] == 0 && others[2] == 0;
        return others[0] == 0 && others[1] == 0 && others[2] == 0;
    };
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            std::mt19937 random(seed + t);
            const DBLockUser me = Holder(t + 1);
            int held[kRecords][3] = {};
            uint32_t step = 0;
            const auto grant = [&](uint32_t r, DBLockType kind) {
                EXPECT_TRUE(allowed(r, kind, held[r]))
                    << "record " << r << " kind " << kind << " thread " << t << " table " << tableKind.load() << " uses "
                    << uses[r][0].load() << ' ' << uses[r][1].load() << ' ' << uses[r][2].load() << " mine " << held[r][0]
                    << ' ' << held[r][1] << ' ' << held[r][2] << " step " << step;
                ++uses[r][slot(kind)];
                ++held[r][slot(kind)];
            };
            // Odd threads ask through handles too.
            std::vector<DBLockHandle> handles;
            if (t % 2 == 1)
                for (const Path& record : records) handles.emplace_back(me, record);
            const auto release = [&](uint32_t r, DBLockType kind) {
                --held[r][slot(kind)];
                --uses[r][slot(kind)];
                const DBError error = !handles.empty() && random() % 2 == 0
                                          ? manager.LocalUnlock(handles[r], kind, nullptr)
                                          : manager.LocalUnlock(me, *records[r], kind, nullptr);
                EXPECT_EQ(error, 0) << "record " << r << " kind " << kind;
            };
            const auto releaseAll = [&] {
                for (uint32_t r = 0; r < kRecords; ++r)
                    for (int k = 0; k < 3; ++k)
                        while (held[r][k] > 0) release(r, kinds[k]);
            };
            for (step = 0; step < kSteps; ++step, ++progress)
                RandomRecordStep(manager, me, records, held, random, grant, release, releaseAll,
                                 handles.empty() ? nullptr : &handles);
            releaseAll();
        });
    std::thread tables([&] {
        std::mt19937 random(seed + 100);
        const DBLockUser me = Holder(100);
        while (!stop.load()) {
            // Record locks go the short way for a while between table locks.
            for (const uint32_t next = progress.load() + 150; !stop.load() && progress.load() < next;)
                std::this_thread::yield();
            const DBLockType kind = random() % 2 ? kDBLockExclusive : kDBLockShared;
            ASSERT_EQ(manager.LocalLock(kind, 0, me, *tableTarget, nullptr, DBLockMgr::kWaitForever), 0);
            tableKind.store(kind);
            for (uint32_t r = 0; r < kRecords; ++r) {
                EXPECT_EQ(uses[r][2].load(), 0) << "record " << r << " under table " << kind;
                if (kind == kDBLockExclusive) {
                    EXPECT_EQ(uses[r][0].load() + uses[r][1].load(), 0) << "record " << r;
                }
            }
            tableKind.store(0);
            EXPECT_EQ(manager.LocalUnlock(me, *tableTarget, kind, nullptr), 0);
            switch (random() % 4) {
            case 0: manager.GarbageCollect(); break;
            case 1: (void)manager.Inspect(); break;
            default: std::this_thread::yield(); break;
            }
        }
    });
    for (auto& thread : threads) thread.join();
    stop.store(true);
    tables.join();
    CheckTree(manager);
    EXPECT_EQ(manager.CountIndexedLocks(), 0u);
    manager.GarbageCollect();
    EXPECT_EQ(manager.CountLockInfos(), 0u);
}

// Record threads on the short way, two of them sharing one holder, so that its short way
// moves from thread to thread, two asking through handles kept across everything, the two
// holders of their own killing their locks now and then, while another thread comes and
// goes with whole-file and whole-table locks of both kinds and whole-tree operations
// (collection, Inspect, counts, a kill of a holder that holds nothing). Checked at every
// grant against a model of the uses held: a grant never meets another holder's conflicting
// record lock nor a file or table lock of the other thread that it conflicts with, as the
// kinds' table says; every wait ends in a grant; a kill leaves its holder nothing; nothing
// is left at the end.
TEST(DBLockMgr, ShortWaysOnThreadsMeetFileAndTableLockersAndWholeTreeOperations) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    DBLockMgr manager;
    constexpr uint32_t kRecords = 10, kThreads = 4, kHolders = 3, kSteps = 1500;
    const Path wholeFile = Target(""), table = Target("t");
    std::vector<Path> records;
    for (uint32_t id = 1; id <= kRecords; ++id) {
        HBKey<31> key(std::in_place, 0);
        key.Append(HBKey<2>(static_cast<unsigned char>('t')));
        if (id % 2 == 1) key.Append(KItems);
        key.Append(HBSerialKey<9>(id));
        records.push_back(DBLockPathObj::Make(kFile, key, kFile));
    }
    const DBLockType kinds[3] = {kDBLockShared, kDBLockUpdate, kDBLockExclusive};
    const auto slot = [](DBLockType kind) { return kind == kDBLockShared ? 0 : kind == kDBLockUpdate ? 1 : 2; };
    // Threads 2 and 3 are one holder.
    const auto holderOf = [](uint32_t thread) { return thread < 2 ? thread : 2u; };
    std::atomic<int> uses[kHolders][kRecords][3] = {};
    std::atomic<int> fileKind{0}, tableKind{0};
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> progress{0};
    // A record lock and the locker's lock above it were granted in an order the check does
    // not see: whichever came second must have been let in beside the first (the table of
    // kinds is not symmetric).
    const auto beside = [](int a, int b) { return sLockCompat[a][b] || sLockCompat[b][a]; };
    const auto allowed = [&](uint32_t holder, uint32_t r, DBLockType kind) {
        const DBLockType parent = kDBLockParentLocks[kind];
        for (const int locker : {fileKind.load(), tableKind.load()})
            if (locker != 0 && !beside(parent, locker)) return false;
        for (uint32_t h = 0; h < kHolders; ++h)
            for (int k = 0; k < 3; ++k)
                if (h != holder && uses[h][r][k].load() > 0 && !sLockCompat[kind][kinds[k]]) return false;
        return true;
    };
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            std::mt19937 random(seed + t);
            const uint32_t h = holderOf(t);
            const DBLockUser me = Holder(h + 1);
            int held[kRecords][3] = {};
            const auto grant = [&](uint32_t r, DBLockType kind) {
                EXPECT_TRUE(allowed(h, r, kind)) << "record " << r << " kind " << kind << " thread " << t << " file "
                                                 << fileKind.load() << " table " << tableKind.load();
                ++uses[h][r][slot(kind)];
                ++held[r][slot(kind)];
            };
            // Threads 1 and 3 ask through handles too, thread 3 beside thread 2 of its holder.
            std::vector<DBLockHandle> handles;
            if (t % 2 == 1)
                for (const Path& record : records) handles.emplace_back(me, record);
            const auto unlock = [&](uint32_t r, DBLockType kind) {
                return !handles.empty() && random() % 2 == 0 ? manager.LocalUnlock(handles[r], kind, nullptr)
                                                             : manager.LocalUnlock(me, *records[r], kind, nullptr);
            };
            const auto release = [&](uint32_t r, DBLockType kind) {
                --held[r][slot(kind)];
                --uses[h][r][slot(kind)];
                EXPECT_EQ(unlock(r, kind), 0) << "record " << r << " kind " << kind;
            };
            const auto releaseAll = [&] {
                for (uint32_t r = 0; r < kRecords; ++r)
                    for (int k = 0; k < 3; ++k)
                        while (held[r][k] > 0) release(r, kinds[k]);
            };
            for (uint32_t step = 0; step < kSteps; ++step, ++progress) {
                RandomRecordStep(manager, me, records, held, random, grant, release, releaseAll,
                                 handles.empty() ? nullptr : &handles);
                // Now and then a holder of its own kills its locks, its handles kept for after.
                if (t < 2 && random() % 150 == 0) {
                    for (uint32_t r = 0; r < kRecords; ++r)
                        for (int k = 0; k < 3; ++k) {
                            uses[h][r][k] -= held[r][k];
                            held[r][k] = 0;
                        }
                    manager.LocalKillAllLocks(me, 0, false);
                    const uint32_t r = random() % kRecords;
                    for (const DBLockType kind : kinds) {
                        EXPECT_FALSE(manager.Holds(me, *records[r], kind)) << "record " << r << " kind " << kind;
                        EXPECT_EQ(int(unlock(r, kind)), DBLockMgr::kNotPresent) << "record " << r << " kind " << kind;
                    }
                }
            }
            releaseAll();
        });
    std::thread locker([&] {
        std::mt19937 random(seed + 100);
        const DBLockUser me = Holder(100);
        while (!stop.load()) {
            for (const uint32_t next = progress.load() + 100; !stop.load() && progress.load() < next;)
                std::this_thread::yield();
            const bool onFile = random() % 2 == 0;
            const DBLockType kind = random() % 2 ? kDBLockExclusive : kDBLockShared;
            const Path& target = onFile ? wholeFile : table;
            ASSERT_EQ(manager.LocalLock(kind, 0, me, *target, nullptr, DBLockMgr::kWaitForever), 0);
            (onFile ? fileKind : tableKind).store(kind);
            for (uint32_t h = 0; h < kHolders; ++h)
                for (uint32_t r = 0; r < kRecords; ++r)
                    for (int k = 0; k < 3; ++k)
                        if (uses[h][r][k].load() > 0) {
                            EXPECT_TRUE(beside(kDBLockParentLocks[kinds[k]], kind))
                                << "holder " << h << " record " << r << " kind " << kinds[k] << " under " << kind;
                        }
            (onFile ? fileKind : tableKind).store(0);
            EXPECT_EQ(manager.LocalUnlock(me, *target, kind, nullptr), 0);
            switch (random() % 5) {
            case 0: manager.GarbageCollect(); break;
            case 1: (void)manager.Inspect(); break;
            case 2: (void)manager.CountLockInfos(); break;
            case 3: manager.LocalKillAllLocks(me, 0, true); break;
            default: std::this_thread::yield(); break;
            }
        }
    });
    for (auto& thread : threads) thread.join();
    stop.store(true);
    locker.join();
    CheckTree(manager);
    EXPECT_EQ(manager.CountIndexedLocks(), 0u);
    manager.GarbageCollect();
    EXPECT_EQ(manager.CountLockInfos(), 0u);
}


// A request that may not wait, refused over another holder's record word, gets the refusal
// the tree gives once it keeps the same locks: the same kind, asker, path, holders named
// newest first once per kind in the way, and the same-session flag.
TEST(DBLockMgr, ARefusalOverARecordWordIsTheTreesRefusal) {
    DBLockMgr manager;
    const DBLockUser owner = Holder(1), other = Holder(2), sibling = Holder(1, 2);
    const Path record = Target("tr"), warm = Target("tw");
    // Each holder's first records go the whole way and keep the intention locks above.
    for (const DBLockUser& holder : {owner, other, sibling})
        for (const DBLockType kind : {kDBLockShared, kDBLockUpdate, kDBLockExclusive}) {
            ASSERT_EQ(manager.LocalLock(kind, 0, holder, *warm, nullptr, 0), 0);
            ASSERT_EQ(manager.LocalUnlock(holder, *warm, kind, nullptr), 0);
        }
    ASSERT_EQ(manager.LocalLock(kDBLockUpdate, 0, owner, *record, nullptr, 0), 0);
    ASSERT_EQ(manager.LocalLock(kDBLockExclusive, kDBLockUpdate, owner, *record, nullptr, 0), 0);
    const auto refusals = [&] {
        std::vector<std::string> out;
        for (const DBLockUser& asking : {other, sibling})
            for (const DBLockType kind : {kDBLockShared, kDBLockUpdate, kDBLockExclusive}) {
                const DBError error = manager.LocalLock(kind, 0, asking, *record, nullptr, 0);
                DBLockError conflict;
                if (error != DBLockMgr::kTimeout || !conflict.Retrieve(error)) {
                    out.push_back("error " + std::to_string(int(error)));
                    continue;
                }
                const unsigned char* path = conflict.mPath.Bytes();
                out.push_back(std::to_string(conflict.mLockType) + ' ' + std::to_string(conflict.mSession) + ':' +
                              std::to_string(conflict.mTransaction) + ' ' +
                              std::string(path, path + conflict.mPath.Length() + 1) + ' ' +
                              std::to_string(conflict.mSameSession) + ' ' + CatalogTest::Std(conflict.mHolderName));
            }
        return out;
    };
    const std::vector<std::string> byWord = refusals();
    (void)manager.Inspect();  // takes the word's locks into the tree
    EXPECT_EQ(GrantedAt(manager.Inspect(), record), "1:9:1 1:10:1");
    EXPECT_EQ(refusals(), byWord);
    EXPECT_EQ(manager.LocalUnlock(owner, *record, kDBLockUpdate, nullptr), 0);
    EXPECT_EQ(manager.LocalUnlock(owner, *record, kDBLockExclusive, nullptr), 0);
    EXPECT_EQ(manager.CountIndexedLocks(), 0u);
}

// Record id of table "t" on file 7, under the table's KItems or the table itself.
Path RecordOf(uint32_t id, bool items) {
    HBKey<31> key(std::in_place, 0);
    key.Append(HBKey<2>(static_cast<unsigned char>('t')));
    if (items) key.Append(KItems);
    key.Append(HBSerialKey<9>(id));
    return DBLockPathObj::Make(kFile, key, kFile);
}

// One holder's records by their words, thousands of them on one table (many blocks of
// words), taken and given back at random, with the words nobody holds swept now and then
// and made again: checked against a model of the held records by another holder's
// refusals and grants and by Holds, so that no two records ever share a word and a swept
// word is never one still held.
TEST(DBLockMgr, RecordWordsOfThousandsOfRecordsComeAndGoAgainstAModel) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    DBLockMgr manager;
    constexpr uint32_t kRecords = 3000;
    const DBLockUser owner = Holder(1), other = Holder(2);
    std::set<uint32_t> held;
    const auto check = [&](uint32_t id) {
        const Path target = RecordOf(id, true);
        const bool mine = held.count(id) != 0;
        ASSERT_EQ(manager.Holds(owner, *target, kDBLockUpdate), mine) << id;
        const DBError error = manager.LocalLock(kDBLockUpdate, 0, other, *target, nullptr, 0);
        ASSERT_EQ(int(error), mine ? int(DBLockMgr::kTimeout) : 0) << id;
        if (error == 0) {
            ASSERT_EQ(manager.LocalUnlock(other, *target, kDBLockUpdate, nullptr), 0) << id;
        }
    };
    for (int round = 0; round < 4; ++round) {
        // Runs of neighbours and scattered records, as a cascade and an edit take them.
        for (int op = 0; op < 6000; ++op) {
            const uint32_t id = random() % 4 == 0 ? uint32_t(op % kRecords) + 1 : uint32_t(random() % kRecords) + 1;
            const Path target = RecordOf(id, true);
            if (held.count(id) == 0) {
                ASSERT_EQ(manager.LocalLock(kDBLockUpdate, 0, owner, *target, nullptr, 0), 0) << id;
                held.insert(id);
            } else if (random() % 2 == 0) {
                ASSERT_EQ(manager.LocalUnlock(owner, *target, kDBLockUpdate, nullptr), 0) << id;
                held.erase(id);
            }
            if (op % 97 == 0) check(uint32_t(random() % kRecords) + 1);
        }
        manager.GarbageCollect();
        for (uint32_t id = 1; id <= kRecords; id += 7) check(id);
        // Most go back, and their words with the next sweep.
        for (auto it = held.begin(); it != held.end();) {
            if (random() % 8 != 0) {
                ASSERT_EQ(manager.LocalUnlock(owner, *RecordOf(*it, true), kDBLockUpdate, nullptr), 0) << *it;
                it = held.erase(it);
            } else {
                ++it;
            }
        }
        manager.GarbageCollect();
        for (uint32_t id = 1; id <= kRecords; id += 5) check(id);
    }
    for (const uint32_t id : held)
        ASSERT_EQ(manager.LocalUnlock(owner, *RecordOf(id, true), kDBLockUpdate, nullptr), 0);
    CheckTree(manager);
    manager.KillAllLocks();
    manager.GarbageCollect();
    EXPECT_EQ(manager.CountLockInfos(), 0u);
}

// Two holders on two threads make the words of their own records of one table at once
// (thousands each, interleaved ids, so that their words share blocks), give them back and
// take them again while a third thread sweeps: afterwards each holds exactly its own and
// is refused every record of the other.
TEST(DBLockMgr, RecordWordsMadeOnTwoThreadsAtOnceStayTheirHolders) {
    DBLockMgr manager;
    constexpr uint32_t kRecords = 4000;
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    const auto work = [&](uint32_t session) {
        const DBLockUser me = Holder(session);
        for (int pass = 0; pass < 3; ++pass) {
            for (uint32_t id = session; id <= kRecords; id += 2)
                if (manager.LocalLock(kDBLockUpdate, 0, me, *RecordOf(id, true), nullptr, DBLockMgr::kWaitForever) != 0)
                    ++failures;
            if (pass == 2) break;
            for (uint32_t id = session; id <= kRecords; id += 2)
                if (manager.LocalUnlock(me, *RecordOf(id, true), kDBLockUpdate, nullptr) != 0) ++failures;
        }
    };
    std::thread sweeper([&] {
        while (!done.load()) {
            manager.GarbageCollect();
            std::this_thread::yield();
        }
    });
    std::thread first(work, 1u), second(work, 2u);
    first.join();
    second.join();
    done.store(true);
    sweeper.join();
    EXPECT_EQ(failures.load(), 0);
    manager.GarbageCollect();
    for (uint32_t id = 1; id <= kRecords; ++id) {
        const uint32_t owner = 2 - id % 2, other = 3 - owner;
        const Path target = RecordOf(id, true);
        ASSERT_TRUE(manager.Holds(Holder(owner), *target, kDBLockUpdate)) << id;
        ASSERT_FALSE(manager.Holds(Holder(other), *target, kDBLockUpdate)) << id;
        if (id % 9 == 0) {
            ASSERT_EQ(int(manager.LocalLock(kDBLockUpdate, 0, Holder(other), *target, nullptr, 0)),
                      int(DBLockMgr::kTimeout))
                << id;
        }
    }
    CheckTree(manager);
    manager.KillAllLocks();
    manager.GarbageCollect();
    EXPECT_EQ(manager.CountLockInfos(), 0u);
}

// An edited record that another holder read for a moment (as a copy is taken under a read
// lock) goes back from the tree to its holder's word: its upgrade, the refusals it makes,
// its release and a kill act as they do with the record kept in the tree all along.
TEST(DBLockMgr, ARecordReadByAnotherForAMomentActsAsBefore) {
    for (const bool items : {false, true}) {
        SCOPED_TRACE(items ? "under KItems" : "under the table");
        DBLockMgr manager;
        const DBLockUser owner = Holder(1), reader = Holder(2), other = Holder(3);
        const auto record = [&](uint32_t id) { return RecordOf(id, items); };
        const Path first = record(1), second = record(2), third = record(3);
        // The owner's first edit and write go the whole way and keep the intention locks above.
        ASSERT_EQ(manager.LocalLock(kDBLockUpdate, 0, owner, *first, nullptr, 0), 0);
        ASSERT_EQ(manager.LocalUpgrade(kDBLockExclusive, kDBLockUpdate, owner, *first, 0), 0);
        for (const Path& r : {second, third}) {
            ASSERT_EQ(manager.LocalLock(kDBLockUpdate, 0, owner, *r, nullptr, 0), 0);
            // The reader's look, given back at once.
            ASSERT_EQ(manager.LocalLock(kDBLockShared, 0, reader, *r, nullptr, 0), 0);
            ASSERT_EQ(manager.LocalUnlock(reader, *r, kDBLockShared, nullptr), 0);
        }
        // The second record's write, as a commit upgrades it.
        ASSERT_EQ(manager.LocalUpgrade(kDBLockExclusive, kDBLockUpdate, owner, *second, 0), 0);
        EXPECT_TRUE(manager.Holds(owner, *second, kDBLockExclusive));
        EXPECT_FALSE(manager.Holds(owner, *second, kDBLockUpdate));
        EXPECT_TRUE(manager.Holds(owner, *third, kDBLockUpdate));
        for (const DBLockType kind : {kDBLockShared, kDBLockUpdate, kDBLockExclusive})
            EXPECT_EQ(int(manager.LocalLock(kind, 0, other, *second, nullptr, 0)), DBLockMgr::kTimeout) << kind;
        EXPECT_EQ(int(manager.LocalLock(kDBLockUpdate, 0, other, *third, nullptr, 0)), DBLockMgr::kTimeout);
        ASSERT_EQ(manager.LocalLock(kDBLockShared, 0, other, *third, nullptr, 0), 0);
        ASSERT_EQ(manager.LocalUnlock(other, *third, kDBLockShared, nullptr), 0);
        const auto views = manager.Inspect();
        EXPECT_EQ(GrantedAt(views, second), "1:10:1");
        EXPECT_EQ(GrantedAt(views, third), "1:9:1");
        CheckTree(manager);
        EXPECT_EQ(manager.LocalUnlock(owner, *second, kDBLockExclusive, nullptr), 0);
        EXPECT_EQ(int(manager.LocalUnlock(owner, *second, kDBLockExclusive, nullptr)), DBLockMgr::kNotPresent);
        ASSERT_EQ(manager.LocalLock(kDBLockExclusive, 0, other, *second, nullptr, 0), 0);
        ASSERT_EQ(manager.LocalUnlock(other, *second, kDBLockExclusive, nullptr), 0);
        // A kill takes the rest, whichever way they are kept.
        ASSERT_EQ(manager.LocalLock(kDBLockShared, 0, reader, *third, nullptr, 0), 0);
        ASSERT_EQ(manager.LocalUnlock(reader, *third, kDBLockShared, nullptr), 0);
        manager.LocalKillAllLocks(owner, 0, false);
        EXPECT_FALSE(manager.Holds(owner, *third, kDBLockUpdate));
        EXPECT_FALSE(manager.Holds(owner, *first, kDBLockExclusive));
        ASSERT_EQ(manager.LocalLock(kDBLockExclusive, 0, other, *third, nullptr, 0), 0);
        ASSERT_EQ(manager.LocalUnlock(other, *third, kDBLockExclusive, nullptr), 0);
        manager.KillAllLocks();
        EXPECT_EQ(manager.CountIndexedLocks(), 0u);
        manager.GarbageCollect();
        EXPECT_EQ(manager.CountLockInfos(), 0u);
    }
}

// The target of table "t" on file 7 that a record id is issued under: its KItems, or the
// table itself.
Path ListOf(bool items) {
    HBKey<31> key(std::in_place, 0);
    key.Append(HBKey<2>(static_cast<unsigned char>('t')));
    if (items) key.Append(KItems);
    return DBLockPathObj::Make(kFile, key, kFile);
}

// Creates records first to last as a host does: the intention to write on the table's key taken
// to issue each id, the record's edit lock, the intention given back; every second record
// then upgraded to writing as a commit does.
void CreateRecords(DBLockMgr& manager, const DBLockUser& owner, bool items, uint32_t first, uint32_t last) {
    const Path list = ListOf(items);
    for (uint32_t id = first; id <= last; ++id) {
        const Path record = RecordOf(id, items);
        ASSERT_EQ(manager.LocalLock(kDBLockIntentExclusive, 0, owner, *list, nullptr, 0), 0) << id;
        ASSERT_EQ(manager.LocalLock(kDBLockUpdate, 0, owner, *record, nullptr, 0), 0) << id;
        ASSERT_EQ(manager.LocalUnlock(owner, *list, kDBLockIntentExclusive, nullptr), 0) << id;
        if (id % 2 == 0) {
            ASSERT_EQ(manager.LocalUpgrade(kDBLockExclusive, kDBLockUpdate, owner, *record, 0), 0) << id;
        }
    }
}

DBLockType CreatedKind(uint32_t id) { return id % 2 == 0 ? kDBLockExclusive : kDBLockUpdate; }

// A holder taking the intention to write on its table's key again and again over records it
// edits and writes (as a host issues record ids): each take and release leaves its records
// held as they were, uses of the intention count as before (a release beyond them is the
// tree's, freeing nothing the holder's records stand on), and another holder's record or
// table lock is refused, or waits, exactly as before until the holder lets everything go.
TEST(DBLockMgr, ARepeatedIntentionLockKeepsTheHoldersRecordsAndHoldsOffOthers) {
    constexpr uint32_t kCount = 40;
    for (const bool items : {false, true}) {
        SCOPED_TRACE(items ? "under KItems" : "under the table");
        const DBLockUser owner = Holder(1), other = Holder(2);
        const Path list = ListOf(items);
        {
            DBLockMgr manager;
            CreateRecords(manager, owner, items, 1, kCount);
            // A use kept across a second one taken and given back.
            ASSERT_EQ(manager.LocalLock(kDBLockIntentExclusive, 0, owner, *list, nullptr, 0), 0);
            ASSERT_EQ(manager.LocalLock(kDBLockIntentExclusive, 0, owner, *list, nullptr, 0), 0);
            ASSERT_EQ(manager.LocalUnlock(owner, *list, kDBLockIntentExclusive, nullptr), 0);
            for (uint32_t id = 1; id <= kCount; ++id)
                EXPECT_TRUE(manager.Holds(owner, *RecordOf(id, items), CreatedKind(id))) << id;
            EXPECT_TRUE(manager.Holds(owner, *list, kDBLockIntentExclusive));
            EXPECT_EQ(int(manager.LocalLock(kDBLockUpdate, 0, other, *RecordOf(1, items), nullptr, 0)),
                      DBLockMgr::kTimeout);
            EXPECT_EQ(int(manager.LocalLock(kDBLockShared, 0, other, *RecordOf(2, items), nullptr, 0)),
                      DBLockMgr::kTimeout);
            for (const DBLockType kind : {kDBLockShared, kDBLockExclusive})
                EXPECT_EQ(int(manager.LocalLock(kind, 0, other, *list, nullptr, 0)), DBLockMgr::kTimeout) << kind;
            const auto views = manager.Inspect();
            EXPECT_EQ(GrantedAt(views, RecordOf(1, items)), "1:9:1");
            EXPECT_EQ(GrantedAt(views, RecordOf(2, items)), "1:10:1");
            CheckTree(manager);
            // The kept use given back, then releases beyond the holder's own uses.
            ASSERT_EQ(manager.LocalUnlock(owner, *list, kDBLockIntentExclusive, nullptr), 0);
            CreateRecords(manager, owner, items, kCount + 1, kCount + 4);  // on the words again
            for (int extra = 0; extra < 3; ++extra)
                (void)manager.LocalUnlock(owner, *list, kDBLockIntentExclusive, nullptr);
            for (uint32_t id = 1; id <= kCount + 4; ++id)
                EXPECT_TRUE(manager.Holds(owner, *RecordOf(id, items), CreatedKind(id))) << id;
            CheckTree(manager);
            manager.LocalKillAllLocks(owner, 0, false);
            EXPECT_EQ(manager.CountIndexedLocks(), 0u);
            ASSERT_EQ(manager.LocalLock(kDBLockExclusive, 0, other, *list, nullptr, 0), 0);
            ASSERT_EQ(manager.LocalUnlock(other, *list, kDBLockExclusive, nullptr), 0);
            manager.GarbageCollect();
            EXPECT_EQ(manager.CountLockInfos(), 0u);
        }
        {
            // Releases beyond the holder's uses while all its records are on their words.
            DBLockMgr manager;
            CreateRecords(manager, owner, items, 1, 4);
            for (int extra = 0; extra < 2; ++extra)
                (void)manager.LocalUnlock(owner, *list, kDBLockIntentExclusive, nullptr);
            CreateRecords(manager, owner, items, 5, 8);
            for (uint32_t id = 1; id <= 8; ++id)
                EXPECT_TRUE(manager.Holds(owner, *RecordOf(id, items), CreatedKind(id))) << id;
            CheckTree(manager);
            manager.LocalKillAllLocks(owner, 0, false);
            EXPECT_EQ(manager.CountIndexedLocks(), 0u);
        }
        for (const DBLockType kind : {kDBLockShared, kDBLockExclusive}) {
            SCOPED_TRACE("table kind " + std::to_string(kind));
            DBLockMgr manager;
            CreateRecords(manager, owner, items, 1, kCount);
            ASSERT_EQ(manager.LocalLock(kDBLockIntentExclusive, 0, owner, *list, nullptr, 0), 0);
            std::atomic<bool> granted{false};
            auto table = std::async(std::launch::async, [&] {
                const DBError error = manager.LocalLock(kind, 0, other, *list, nullptr, DBLockMgr::kWaitForever);
                granted = true;
                return error;
            });
            Await([&] { return HasWaiter(manager, list); });
            // The holder goes on issuing ids past the waiter it already holds off.
            for (int i = 0; i < 3; ++i) {
                ASSERT_EQ(manager.LocalLock(kDBLockIntentExclusive, 0, owner, *list, nullptr, 0), 0);
                ASSERT_EQ(manager.LocalUnlock(owner, *list, kDBLockIntentExclusive, nullptr), 0);
            }
            ASSERT_EQ(manager.LocalUnlock(owner, *list, kDBLockIntentExclusive, nullptr), 0);
            // The edits first, then the writes: a shared table lock goes past others' edits,
            // never past their writes, so that both kinds wait for the last write.
            std::vector<uint32_t> order;
            for (uint32_t id = 1; id <= kCount; id += 2) order.push_back(id);
            for (uint32_t id = 2; id <= kCount; id += 2) order.push_back(id);
            for (const uint32_t id : order) {
                EXPECT_FALSE(granted.load()) << id;
                EXPECT_TRUE(HasWaiter(manager, list)) << id;
                ASSERT_EQ(manager.LocalUnlock(owner, *RecordOf(id, items), CreatedKind(id), nullptr), 0) << id;
            }
            EXPECT_EQ(int(table.get()), 0);
            EXPECT_TRUE(manager.Holds(other, *list, kind));
            ASSERT_EQ(manager.LocalUnlock(other, *list, kind, nullptr), 0);
            EXPECT_EQ(manager.CountIndexedLocks(), 0u);
        }
    }
}

// A handle kept across whatever comes between two of its requests serves them as the plain
// calls would: its held edit stays held and refuses others, its upgrade and release let the
// others in as they should, a kill leaves it holding nothing, and after a stop it is granted
// nothing. Between them: the table's words grown by another holder's records, a collection,
// another's table lock, a look at the tree (which takes the words into it), a kill of the
// holder, the handle's requests on another thread, a stop.
TEST(DBLockMgr, AHandleServesItsRecordAcrossWholeTreeOperations) {
    enum Between { kGrow, kCollect, kTableLock, kInspect, kKill, kOtherThread, kStop };
    const char* const names[] = {"grow", "collect", "table lock", "inspect", "kill", "other thread", "stop"};
    for (const bool items : {false, true})
        for (const Between between : {kGrow, kCollect, kTableLock, kInspect, kKill, kOtherThread, kStop}) {
            SCOPED_TRACE(std::string(names[between]) + (items ? " under KItems" : " under the table"));
            DBLockMgr manager;
            const DBLockUser owner = Holder(1), other = Holder(2);
            const auto record = [&](uint32_t id) { return RecordOf(id, items); };
            const Path warm = record(1), target = record(2);
            // Each holder's first edit and write go the whole way and keep the intention locks.
            for (const DBLockUser& holder : {owner, other}) {
                ASSERT_EQ(manager.LocalLock(kDBLockUpdate, 0, holder, *warm, nullptr, 0), 0);
                ASSERT_EQ(manager.LocalUpgrade(kDBLockExclusive, kDBLockUpdate, holder, *warm, 0), 0);
                ASSERT_EQ(manager.LocalUnlock(holder, *warm, kDBLockExclusive, nullptr), 0);
            }
            DBLockHandle handle(owner, target);
            ASSERT_EQ(manager.LocalLock(handle, kDBLockUpdate, 0, nullptr, 0), 0);
            ASSERT_EQ(manager.LocalUnlock(handle, kDBLockUpdate, nullptr), 0);
            ASSERT_EQ(manager.LocalLock(handle, kDBLockUpdate, 0, nullptr, 0), 0);
            // What the other holder may do beside the owner's edit or write.
            const auto others = [&](bool written) {
                EXPECT_EQ(int(manager.LocalLock(kDBLockUpdate, 0, other, *target, nullptr, 0)), DBLockMgr::kTimeout);
                EXPECT_EQ(int(manager.LocalLock(kDBLockExclusive, 0, other, *target, nullptr, 0)),
                          DBLockMgr::kTimeout);
                const DBError read = manager.LocalLock(kDBLockShared, 0, other, *target, nullptr, 0);
                EXPECT_EQ(int(read), written ? DBLockMgr::kTimeout : 0);
                if (read == 0) {
                    EXPECT_EQ(manager.LocalUnlock(other, *target, kDBLockShared, nullptr), 0);
                }
            };
            const auto free = [&] {
                EXPECT_EQ(manager.LocalLock(kDBLockExclusive, 0, other, *target, nullptr, 0), 0);
                EXPECT_EQ(manager.LocalUnlock(other, *target, kDBLockExclusive, nullptr), 0);
            };
            EXPECT_TRUE(manager.Holds(owner, *target, kDBLockUpdate));
            others(false);
            switch (between) {
            case kGrow:
                for (uint32_t id = 100; id < 400; ++id) {
                    const Path more = record(id);
                    ASSERT_EQ(manager.LocalLock(kDBLockUpdate, 0, other, *more, nullptr, 0), 0);
                    ASSERT_EQ(manager.LocalUnlock(other, *more, kDBLockUpdate, nullptr), 0);
                }
                break;
            case kCollect: manager.GarbageCollect(); break;
            case kTableLock: {
                const Path table = Target("t");
                ASSERT_EQ(manager.LocalLock(kDBLockShared, 0, other, *table, nullptr, 0), 0);
                ASSERT_EQ(manager.LocalUnlock(other, *table, kDBLockShared, nullptr), 0);
                break;
            }
            case kInspect: EXPECT_EQ(GrantedAt(manager.Inspect(), target), "1:9:1"); break;
            case kKill: manager.LocalKillAllLocks(owner, 0, false); break;
            case kOtherThread:
                std::thread([&] {
                    EXPECT_EQ(manager.LocalUnlock(handle, kDBLockUpdate, nullptr), 0);
                    EXPECT_EQ(manager.LocalLock(handle, kDBLockUpdate, 0, nullptr, 0), 0);
                }).join();
                break;
            case kStop: manager.Stop(); break;
            }
            if (between == kKill) {
                EXPECT_FALSE(manager.Holds(owner, *target, kDBLockUpdate));
                EXPECT_EQ(int(manager.LocalUnlock(handle, kDBLockUpdate, nullptr)), DBLockMgr::kNotPresent);
                free();
                ASSERT_EQ(manager.LocalLock(handle, kDBLockUpdate, 0, nullptr, 0), 0);
            }
            if (between == kStop) {
                EXPECT_EQ(int(manager.LocalUpgrade(handle, kDBLockExclusive, kDBLockUpdate, 0)), DBLockMgr::kCancelled);
                EXPECT_EQ(int(manager.LocalLock(handle, kDBLockShared, 0, nullptr, 0)), DBLockMgr::kCancelled);
                EXPECT_TRUE(manager.Holds(owner, *target, kDBLockUpdate));
                EXPECT_EQ(manager.LocalUnlock(handle, kDBLockUpdate, nullptr), 0);
                EXPECT_FALSE(manager.Holds(owner, *target, kDBLockUpdate));
                continue;
            }
            EXPECT_TRUE(manager.Holds(owner, *target, kDBLockUpdate));
            others(false);
            ASSERT_EQ(manager.LocalUpgrade(handle, kDBLockExclusive, kDBLockUpdate, 0), 0);
            EXPECT_TRUE(manager.Holds(owner, *target, kDBLockExclusive));
            EXPECT_FALSE(manager.Holds(owner, *target, kDBLockUpdate));
            others(true);
            EXPECT_EQ(manager.LocalUnlock(handle, kDBLockExclusive, nullptr), 0);
            EXPECT_EQ(int(manager.LocalUnlock(handle, kDBLockExclusive, nullptr)), DBLockMgr::kNotPresent);
            free();
            ASSERT_EQ(manager.LocalLock(handle, kDBLockShared, 0, nullptr, 0), 0);
            EXPECT_EQ(manager.LocalUnlock(handle, kDBUnlockAnyKind, nullptr), 0);
            CheckTree(manager);
            EXPECT_EQ(manager.CountIndexedLocks(), 0u);
            manager.GarbageCollect();
            EXPECT_EQ(manager.CountLockInfos(), 0u);
        }
}

// A thread that runs the jobs given to it in turn, for a test to move a holder's requests
// from thread to thread.
class JobThread {
public:
    JobThread() : mThread([this] { Run(); }) {}
    ~JobThread() {
        {
            std::lock_guard<std::mutex> hold(mMutex);
            mEnding = true;
        }
        mReady.notify_one();
        mThread.join();
    }
    std::future<void> Post(std::function<void()> job) {
        std::packaged_task<void()> task(std::move(job));
        std::future<void> done = task.get_future();
        {
            std::lock_guard<std::mutex> hold(mMutex);
            mJobs.push_back(std::move(task));
        }
        mReady.notify_one();
        return done;
    }

private:
    void Run() {
        for (;;) {
            std::packaged_task<void()> task;
            {
                std::unique_lock<std::mutex> hold(mMutex);
                mReady.wait(hold, [this] { return mEnding || !mJobs.empty(); });
                if (mJobs.empty()) return;
                task = std::move(mJobs.front());
                mJobs.erase(mJobs.begin());
            }
            task();
        }
    }
    std::mutex mMutex;
    std::condition_variable mReady;
    std::vector<std::packaged_task<void()>> mJobs;
    bool mEnding = false;
    std::thread mThread;
};

// Record locks granted on one thread and given back on another, against the same requests
// made the whole way. Two holders' records in three groups (the first holder's two groups
// on two threads at once), each round every group's requests on a thread drawn at random,
// both threads at work together; then the same requests, in the same order for each group,
// on a second manager whose records are all taken into the tree before each request. After
// every round both answer the same for every record, holder and kind, and every fourth
// round their trees hold the same record locks; nothing is left at the end.
TEST(DBLockMgr, RecordsReleasedOnAnotherThreadActAsTheWholeWay) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    constexpr uint32_t kGroups = 3, kPerGroup = 4, kRounds = 120, kStepsPerRound = 8;
    const DBLockUser holders[2] = {Holder(1), Holder(2)};
    const auto holderOf = [&](uint32_t group) { return holders[group < 2 ? 0 : 1]; };
    std::vector<Path> records;
    for (uint32_t r = 0; r < kGroups * kPerGroup; ++r) records.push_back(RecordOf(r + 1, r % 2 == 0));
    const DBLockType kinds[3] = {kDBLockShared, kDBLockUpdate, kDBLockExclusive};
    DBLockMgr manager, wholeWay;
    // One request: the record, its kind, and for a lock the held kind it upgrades (or 0).
    struct Request {
        bool lock;
        uint32_t record;
        DBLockType kind, heldKind;
    };
    int held[kGroups * kPerGroup][3] = {};  // uses held, each group's touched by one thread a round
    const auto step = [&](std::mt19937& draw, uint32_t group) {
        const uint32_t r = group * kPerGroup + draw() % kPerGroup;
        int* mine = held[r];
        const uint32_t choice = draw() % 10;
        if (choice < 4) {
            const int k = int(draw() % 3);
            ++mine[k];
            return Request{true, r, kinds[k], 0};
        }
        if (choice < 5 && mine[1] > 0 && mine[2] == 0) {
            --mine[1];
            ++mine[2];
            return Request{true, r, kDBLockExclusive, kDBLockUpdate};
        }
        int kindsHeld = 0, last = -1;
        for (int k = 0; k < 3; ++k)
            if (mine[k] > 0) kindsHeld += mine[k], last = k;
        if (kindsHeld == 0) {
            ++mine[0];
            return Request{true, r, kDBLockShared, 0};
        }
        --mine[last];
        // The one use held given back as any kind, as a cursor lets go of its record.
        const DBLockType kind = kindsHeld == 1 && choice == 9 ? DBLockType(kDBUnlockAnyKind) : kinds[last];
        return Request{false, r, kind, 0};
    };
    const auto apply = [&](DBLockMgr& to, const Request& request, const DBLockUser& holder) {
        const DBLockPathObj& target = *records[request.record];
        if (!request.lock) return to.LocalUnlock(holder, target, request.kind, nullptr);
        if (request.heldKind != 0) return to.LocalUpgrade(request.kind, request.heldKind, holder, target, 0);
        return to.LocalLock(request.kind, 0, holder, target, nullptr, 0);
    };
    const auto sameRecords = [&] {
        const auto mine = manager.Inspect(), theirs = wholeWay.Inspect();
        for (uint32_t r = 0; r < records.size(); ++r) {
            std::string a = GrantedAt(mine, records[r]), b = GrantedAt(theirs, records[r]);
            std::vector<std::string> x, y;
            for (std::string* in : {&a, &b}) {
                std::vector<std::string>& out = in == &a ? x : y;
                for (size_t at = 0; at < in->size();) {
                    const size_t end = std::min(in->find(' ', at), in->size());
                    out.push_back(in->substr(at, end - at));
                    at = end + 1;
                }
                std::sort(out.begin(), out.end());
            }
            EXPECT_EQ(x, y) << "record " << r;
        }
    };
    JobThread threads[2];
    for (uint32_t round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<Request> done[kGroups];
        std::vector<std::future<void>> running;
        for (uint32_t group = 0; group < kGroups; ++group) {
            const unsigned draws = unsigned(random());
            running.push_back(threads[random() % 2].Post([&, group, draws] {
                std::mt19937 draw(draws);
                for (uint32_t s = 0; s < kStepsPerRound; ++s) {
                    const Request request = step(draw, group);
                    EXPECT_EQ(apply(manager, request, holderOf(group)), 0)
                        << (request.lock ? "lock " : "unlock ") << request.kind << " record " << request.record;
                    done[group].push_back(request);
                }
            }));
        }
        for (std::future<void>& job : running) job.get();
        for (uint32_t group = 0; group < kGroups; ++group)
            for (const Request& request : done[group]) {
                wholeWay.GarbageCollect();
                EXPECT_EQ(apply(wholeWay, request, holderOf(group)), 0);
            }
        for (uint32_t r = 0; r < records.size(); ++r)
            for (const DBLockUser& holder : holders)
                for (const DBLockType kind : kinds)
                    EXPECT_EQ(manager.Holds(holder, *records[r], kind), wholeWay.Holds(holder, *records[r], kind))
                        << "record " << r << " holder " << holder.mSession << " kind " << kind;
        if (round % 4 == 3) sameRecords();
    }
    // Given back on the other thread of the last round's.
    for (uint32_t group = 0; group < kGroups; ++group)
        threads[random() % 2]
            .Post([&, group] {
                for (uint32_t r = group * kPerGroup; r < (group + 1) * kPerGroup; ++r)
                    for (int k = 0; k < 3; ++k)
                        for (; held[r][k] > 0; --held[r][k])
                            EXPECT_EQ(manager.LocalUnlock(holderOf(group), *records[r], kinds[k], nullptr), 0);
            })
            .get();
    CheckTree(manager);
    EXPECT_EQ(manager.CountIndexedLocks(), 0u);
    manager.GarbageCollect();
    EXPECT_EQ(manager.CountLockInfos(), 0u);
}

TEST(DBLockMgr, RandomRequestsKeepTheTreeSound) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    DBLockMgr manager;
    std::atomic<bool> collecting{true};
    std::thread collector([&] {
        while (collecting.load()) {
            manager.GarbageCollect();
            std::this_thread::yield();
        }
    });
    const char* paths[] = {"", "a", "b", "ax", "ay", "az", "bx", "by"};
    const DBLockType kinds[] = {kDBLockNotify, kDBLockShared, kDBLockUpdate, kDBLockExclusive, kDBLockSingle};
    for (int round = 0; round < 3; ++round) {
        std::vector<std::thread> threads;
        for (uint32_t t = 0; t < 16; ++t) {
            threads.emplace_back([&, t, round] {
                std::mt19937 random(seed + round * 100 + t);
                // Two transactions per session: some conflicts are the session's own.
                const DBLockUser me = Holder(t / 2 + 1, t % 2 + 1);
                std::vector<std::pair<const char*, DBLockType>> held;
                for (int op = 0; op < 25; ++op) {
                    const unsigned choice = random() % 10;
                    if (choice < 5 || held.empty()) {
                        const char* path = paths[random() % 8];
                        const DBLockType kind = kinds[random() % 5];
                        const uint32_t timeout = random() % 4 == 0 ? 1 : 0;
                        const DBError error = manager.LocalLock(kind, 0, me, *Target(path), nullptr, timeout);
                        if (error == 0) held.emplace_back(path, kind);
                        else EXPECT_EQ(int(error), DBLockMgr::kTimeout);
                    } else if (choice < 8) {
                        const size_t at = random() % held.size();
                        EXPECT_EQ(manager.LocalUnlock(me, *Target(held[at].first), held[at].second, nullptr), 0);
                        held.erase(held.begin() + long(at));
                    } else if (choice < 9) {
                        const size_t at = random() % held.size();
                        const DBLockType from = held[at].second;
                        if (from != kDBLockShared && from != kDBLockUpdate) continue;
                        if (manager.LocalUpgrade(kDBLockExclusive, from, me, *Target(held[at].first),
                                                 random() % 2) == 0)
                            held[at].second = kDBLockExclusive;
                    } else {
                        manager.LocalKillAllLocks(me, 0, false);
                        held.clear();
                    }
                }
            });
        }
        for (auto& thread : threads) thread.join();
        CheckTree(manager);
        manager.KillAllLocks();
        EXPECT_EQ(manager.CountIndexedLocks(), 0u);
        if (::testing::Test::HasFailure()) break;
    }
    collecting.store(false);
    collector.join();
    manager.GarbageCollect();
    EXPECT_EQ(manager.CountLockInfos(), 0u);
    for (const auto& view : manager.Inspect())
        ADD_FAILURE() << "left at level " << view.mLevel << ": granted " << Describe(view.mGranted) << " waiting "
                      << Describe(view.mWaiting) << " notes " << Describe(view.mNotes);
}

// The engine's callers through the DBLockManager interface, on a real file.
class DBLockMgrFile : public LockTest::TwoSessionFile {
protected:
    DBLockMgr mManager;
};

TEST_F(DBLockMgrFile, SessionsMeetOnTheFilesKeyPaths) {
    const CatalogTest::Path record = CatalogTest::MakePath({&KValueLists, &KItems});
    std::unique_ptr<DBLock> mine, theirs;
    ASSERT_EQ(mManager.Lock(DBLockManager::kSharedEdit, *mUser, record, 0, nullptr, mine), 0);
    ASSERT_TRUE(mine);
    const DBError error = mManager.Lock(DBLockManager::kSharedEdit, *mOther, record, 0, nullptr, theirs);
    EXPECT_EQ(int(error), DBLockManager::kConflict);
    EXPECT_FALSE(theirs);
    DBLockError conflict;
    ASSERT_TRUE(conflict.Retrieve(error));
    EXPECT_EQ(conflict.mSession, 8u);
    // An upgrade to a kind that adds nothing, or to 12, is refused; to 10 it goes.
    EXPECT_EQ(mManager.Upgrade(*mine, kDBLockShared, 0), DBLockMgr::kBadUpgrade);
    EXPECT_EQ(mManager.Upgrade(*mine, kDBLockSingle, 0), DBLockMgr::kBadUpgrade);
    EXPECT_EQ(mManager.Upgrade(*mine, DBLockManager::kExclusiveEdit, 0), 0);
    EXPECT_EQ(mine->mType, DBLockManager::kExclusiveEdit);
    EXPECT_EQ(mManager.Unlock(*mine, 0), 0);
    EXPECT_EQ(mManager.Lock(DBLockManager::kSharedEdit, *mOther, record, 0, nullptr, theirs), 0);
    EXPECT_EQ(mManager.Unlock(*theirs, 0), 0);
    EXPECT_EQ(mManager.CountIndexedLocks(), 0u);
    // Kind 0 holds nothing; a path over 31 bytes is refused.
    EXPECT_EQ(mManager.Lock(kDBLockNone, *mUser, record, 0, nullptr, mine), 0);
    EXPECT_EQ(mManager.CountIndexedLocks(), 0u);
    HBKey<64> tooLong(std::in_place, 0);
    for (int i = 0; i < 16; ++i) tooLong.Append(HBKey<2>(static_cast<unsigned char>(i)));
    EXPECT_EQ(mManager.Lock(DBLockManager::kSharedEdit, *mUser, tooLong, 0, nullptr, mine), DBLockMgr::kCancelled);
}

// Records locked together take the locks that one at a time takes: the same grants up to
// the same refusal (naming the same holder), a second use of a record held already, the
// same answer on a volume short of space and for a path too long; checked against the
// one-at-a-time way on a manager of its own for each case.
TEST_F(DBLockMgrFile, RecordsLockedTogetherActAsOneAtATime) {
    const std::vector<HBSerialKey<9>> rids = {HBSerialKey<9>(1),  HBSerialKey<9>(2),     HBSerialKey<9>(3),
                                              HBSerialKey<9>(5),  HBSerialKey<9>(300),   HBSerialKey<9>(301),
                                              HBSerialKey<9>(70000), HBSerialKey<9>(70001)};
    HBKey<64> items(std::in_place, 0), longItems(std::in_place, 0);
    items.Append(HBSerialKey<5>(129));
    items.Append(KItems);
    for (int i = 0; i < 15; ++i) longItems.Append(HBKey<2>(static_cast<unsigned char>(i)));  // 30 bytes
    struct Case {
        const char* name;
        std::vector<size_t> theirs;  // the records the other session holds first
        std::vector<size_t> mine;    // the records this holder holds already
        DBLockType kind;
        bool shortOfSpace;
        bool tooLong;
    };
    const Case cases[] = {
        {"all granted", {}, {}, DBLockManager::kSharedEdit, false, false},
        {"refused at the first", {0}, {}, DBLockManager::kSharedEdit, false, false},
        {"refused halfway", {4, 6}, {}, DBLockManager::kSharedEdit, false, false},
        {"refused at the last", {7}, {}, DBLockManager::kSharedEdit, false, false},
        {"some held already", {}, {1, 5}, DBLockManager::kSharedEdit, false, false},
        {"exclusive past a shared one", {3}, {}, DBLockManager::kExclusiveEdit, false, false},
        {"short of space", {}, {}, DBLockManager::kSharedEdit, true, false},
        {"a path too long", {}, {}, DBLockManager::kSharedEdit, false, true},
        {"an unknown kind", {}, {}, 40, false, false},
    };
    const DBLockUser me(*mUser, 3), them(*mOther, 4);
    struct Outcome {
        int error = 0;
        size_t locked = 0;
        uint32_t namedSession = 0;
        std::vector<bool> held;
        size_t indexed = 0;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HBAbstractKey& under = c.tooLong ? static_cast<const HBAbstractKey&>(longItems) : items;
        Outcome outcomes[2];
        for (const bool together : {false, true}) {
            DBLockMgr manager;
            const auto lockOne = [&](const DBLockUser& holder, size_t at) {
                HBKey<HBAbstractKey::kMaxLength> path{std::in_place, 0};
                path = items;
                path.Append(rids[at]);
                std::unique_ptr<DBLock> lock;
                ASSERT_EQ(manager.LockWithCount(DBLockManager::kSharedEdit, holder, path, 0, nullptr, lock), 0);
            };
            for (const size_t at : c.theirs) lockOne(them, at);
            for (const size_t at : c.mine) lockOne(me, at);
            sFree = c.shortOfSpace ? DBSession::sMinDiskSpaceForWrites - 1 : DBSession::sMinDiskSpaceForWrites;
            Outcome& outcome = outcomes[together];
            DBError error = together ? manager.LockEach(c.kind, me, under, rids.data(), rids.size(), 0, outcome.locked)
                                     : manager.DBLockManager::LockEach(c.kind, me, under, rids.data(), rids.size(), 0,
                                                                       outcome.locked);
            sFree = DBSession::sMinDiskSpaceForWrites;
            outcome.error = int(error);
            DBLockError conflict;
            if (conflict.Retrieve(error) && !conflict.mHolders.empty())
                outcome.namedSession = conflict.mHolders[0].mSession;
            for (const HBSerialKey<9>& rid : rids) {
                HBKey<HBAbstractKey::kMaxLength> path{std::in_place, 0};
                path = items;
                path.Append(rid);
                outcome.held.push_back(manager.Holds(me, *DBLockPathObj::Make(*mUser, path), c.kind));
            }
            outcome.indexed = manager.CountIndexedLocks();
        }
        EXPECT_EQ(outcomes[1].error, outcomes[0].error);
        EXPECT_EQ(outcomes[1].locked, outcomes[0].locked);
        EXPECT_EQ(outcomes[1].namedSession, outcomes[0].namedSession);
        EXPECT_EQ(outcomes[1].held, outcomes[0].held);
        EXPECT_EQ(outcomes[1].indexed, outcomes[0].indexed);
        // What the one-at-a-time way says of the case.
        if (!c.theirs.empty() && c.kind == DBLockManager::kSharedEdit) {
            EXPECT_EQ(outcomes[0].error, int(DBLockManager::kConflict));
            EXPECT_EQ(outcomes[0].locked, c.theirs[0]);
        }
        if (c.tooLong || c.kind == 40) {
            EXPECT_EQ(outcomes[0].error, int(DBLockMgr::kCancelled));
        }
        if (c.shortOfSpace) {
            EXPECT_EQ(outcomes[0].error, int(DBLockManager::kShortOfSpace));
        }
        if (c.theirs.empty() && !c.shortOfSpace && !c.tooLong && c.kind != 40) {
            EXPECT_EQ(outcomes[0].locked, rids.size());
        }
    }
}

std::vector<std::string> Everything(const DBLockMgr& manager);

// The volume running short of space partway through a run of record locks: the run stops
// at the record whose grant finds it short, that record given back, as one at a time; the
// space asked after each grant (the probe answers short from its nth question on).
size_t sAskedForSpace = 0, sShortFrom = 0;
int64_t SpaceRunningShort(const File&) {
    return ++sAskedForSpace >= sShortFrom ? DBSession::sMinDiskSpaceForWrites - 1 : DBSession::sMinDiskSpaceForWrites;
}

TEST_F(DBLockMgrFile, ARunOfRecordLocksStopsWhereTheVolumeRunsShort) {
    HBKey<64> items(std::in_place, 0);
    items.Append(HBSerialKey<5>(129));
    items.Append(KItems);
    std::vector<HBSerialKey<9>> rids;
    for (uint64_t id = 1; id <= 30; ++id) rids.push_back(HBSerialKey<9>(id + (id > 20 ? 70000 : 0)));
    const DBLockUser me(*mUser, 3);
    const FreeSpaceProbe::Probe fixture = FreeSpaceProbe::Install(&SpaceRunningShort);
    for (const size_t shortFrom : {size_t(1), size_t(2), size_t(9), size_t(17), size_t(30), size_t(31)}) {
        SCOPED_TRACE("short from the grant " + std::to_string(shortFrom));
        struct Outcome {
            int error = 0;
            size_t locked = 0, asked = 0;
            std::vector<std::string> tree;
        } outcomes[2];
        for (const bool together : {false, true}) {
            DBLockMgr manager;
            sAskedForSpace = 0;
            sShortFrom = shortFrom;
            Outcome& outcome = outcomes[together];
            const DBError error =
                together ? manager.LockEach(DBLockManager::kSharedEdit, me, items, rids.data(), rids.size(), 0,
                                            outcome.locked)
                         : manager.DBLockManager::LockEach(DBLockManager::kSharedEdit, me, items, rids.data(),
                                                           rids.size(), 0, outcome.locked);
            outcome.error = int(error);
            outcome.asked = sAskedForSpace;
            outcome.tree = Everything(manager);
            sShortFrom = SIZE_MAX;
            manager.UnlockEach(*mUser, me, items, rids.data(), outcome.locked, DBLockManager::kSharedEdit, 0);
            EXPECT_EQ(manager.CountIndexedLocks(), 0u);
        }
        EXPECT_EQ(outcomes[1].error, outcomes[0].error);
        EXPECT_EQ(outcomes[1].locked, outcomes[0].locked);
        EXPECT_EQ(outcomes[1].asked, outcomes[0].asked);
        EXPECT_EQ(outcomes[1].tree, outcomes[0].tree);
        EXPECT_EQ(outcomes[0].locked, std::min(shortFrom - 1, rids.size()));
        EXPECT_EQ(outcomes[0].error, shortFrom <= rids.size() ? int(DBLockManager::kShortOfSpace) : 0);
    }
    FreeSpaceProbe::Install(fixture);
}

// Everything the tree holds, in an order of its own.
std::vector<std::string> Everything(const DBLockMgr& manager) {
    std::vector<std::string> out;
    for (const DBLockMgr::InfoView& view : manager.Inspect()) {
        std::string line = std::to_string(view.mFileId) + '/' + std::to_string(view.mLevel) + '/';
        for (const unsigned char byte : view.mPath) line += std::to_string(byte) + '.';
        line += " group " + std::to_string(view.mGroup) + " counts";
        for (const uint32_t count : view.mCounts) line += ' ' + std::to_string(count);
        line += " granted " + Describe(view.mGranted) + " waiting " + Describe(view.mWaiting) + " notes " +
                Describe(view.mNotes);
        out.push_back(line);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Records given back together go as the handles named for their holder give them back one
// at a time: random runs of records held once, twice, exclusively or not at all by the
// holder, some shared by another session, given back as edits or as writes, and a path too
// long; the trees and what the holder still holds compared with the one-at-a-time way on a
// manager of its own for each run.
TEST_F(DBLockMgrFile, RecordsReleasedTogetherActAsOneAtATime) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    HBKey<64> items(std::in_place, 0), longItems(std::in_place, 0);
    items.Append(HBSerialKey<5>(129));
    items.Append(KItems);
    for (int i = 0; i < 15; ++i) longItems.Append(HBKey<2>(static_cast<unsigned char>(i)));  // 30 bytes
    const DBLockUser me(*mUser, 3), them(*mOther, 4);
    const auto pathOf = [](const HBAbstractKey& under, const HBSerialKey<9>& rid) {
        HBKey<HBAbstractKey::kMaxLength> path{std::in_place, 0};
        path = under;
        path.Append(rid);
        return path;
    };
    for (int run = 0; run < 60; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const size_t count = 1 + random() % 50;
        std::vector<HBSerialKey<9>> rids;
        std::vector<unsigned> mine, theirs;
        uint64_t id = 0;
        for (size_t i = 0; i < count; ++i) {
            id += 1 + (random() % 4 == 0 ? random() % 70000 : 0);  // ids of one to three bytes
            rids.push_back(HBSerialKey<9>(id));
            mine.push_back(random() % 4);    // none, an edit, a write, an edit twice
            theirs.push_back(random() % 3 == 0);  // a shared lock of the other session's
        }
        const DBLockType type = random() % 3 == 0 ? DBLockManager::kExclusiveEdit : DBLockManager::kSharedEdit;
        const unsigned long flags = random() % 2 ? 0 : 4;
        const bool tooLong = run % 15 == 14;
        const HBAbstractKey& under = tooLong ? static_cast<const HBAbstractKey&>(longItems) : items;
        struct Outcome {
            std::vector<std::string> tree;
            std::vector<bool> held;
            size_t indexed = 0;
        } outcomes[2];
        for (const bool together : {false, true}) {
            DBLockMgr manager;
            for (size_t i = 0; i < count; ++i) {
                std::unique_ptr<DBLock> lock;
                const auto path = pathOf(items, rids[i]);
                const DBLockType kind = mine[i] == 2 ? DBLockManager::kExclusiveEdit : DBLockManager::kSharedEdit;
                for (unsigned uses = mine[i] == 0 ? 0 : mine[i] == 3 ? 2 : 1; uses > 0; --uses) {
                    ASSERT_EQ(manager.LockWithCount(kind, me, path, 0, nullptr, lock), 0);
                }
                // Refused beside a write, granted beside an edit.
                if (theirs[i]) (void)manager.LockWithCount(kDBLockShared, them, path, 0, nullptr, lock);
            }
            if (together)
                manager.UnlockEach(*mUser, me, under, rids.data(), rids.size(), type, flags);
            else
                manager.DBLockManager::UnlockEach(*mUser, me, under, rids.data(), rids.size(), type, flags);
            Outcome& outcome = outcomes[together];
            outcome.tree = Everything(manager);
            for (size_t i = 0; i < count; ++i) {
                const auto target = DBLockPathObj::Make(*mUser, pathOf(items, rids[i]));
                outcome.held.push_back(manager.Holds(me, *target, DBLockManager::kSharedEdit) ||
                                       manager.Holds(me, *target, DBLockManager::kExclusiveEdit));
            }
            outcome.indexed = manager.CountIndexedLocks();
        }
        EXPECT_EQ(outcomes[1].tree, outcomes[0].tree);
        EXPECT_EQ(outcomes[1].held, outcomes[0].held);
        EXPECT_EQ(outcomes[1].indexed, outcomes[0].indexed);
        // What the one-at-a-time way says of the run: a record held once in the kind given
        // back is free of the holder; one held twice keeps a use; a path too long frees none.
        for (size_t i = 0; i < count; ++i) {
            const bool once = (mine[i] == 1 && type == DBLockManager::kSharedEdit) ||
                              (mine[i] == 2 && type == DBLockManager::kExclusiveEdit);
            if (tooLong) {
                EXPECT_EQ(outcomes[0].held[i], mine[i] != 0) << i;
            } else if (once) {
                EXPECT_FALSE(outcomes[0].held[i]) << i;
            } else if (mine[i] == 3 && type == DBLockManager::kSharedEdit) {
                EXPECT_TRUE(outcomes[0].held[i]) << i;
            }
        }
    }
}

// A record given back in a run lets the request of another thread that waits for it go on,
// while the records around it are given back on this one (an edit lock refuses a writer
// at once: the runs hold records for writing and for reading).
TEST_F(DBLockMgrFile, ARecordReleasedInARunWakesItsWaiterOnAnotherThread) {
    HBKey<64> items(std::in_place, 0);
    items.Append(HBSerialKey<5>(129));
    items.Append(KItems);
    const DBLockUser me(*mUser, 3), them(*mOther, 4);
    std::vector<HBSerialKey<9>> rids;
    for (uint64_t id = 1; id <= 300; ++id) rids.push_back(HBSerialKey<9>(id));
    const auto pathOf = [&](uint64_t id) {
        HBKey<HBAbstractKey::kMaxLength> path{std::in_place, 0};
        path = items;
        path.Append(HBSerialKey<9>(id));
        return path;
    };
    for (const DBLockType type : {DBLockType(DBLockManager::kExclusiveEdit), DBLockType(kDBLockShared)}) {
        SCOPED_TRACE(type);
        size_t locked = 0;
        ASSERT_EQ(mManager.LockEach(type, me, items, rids.data(), rids.size(), 0, locked), 0);
        ASSERT_EQ(locked, rids.size());
        std::atomic<bool> ready{false};
        auto waiter = std::async(std::launch::async, [&] {
            std::unique_ptr<DBLock> lock;
            ready = true;
            const DBError error = mManager.LockWithCount(DBLockManager::kExclusiveEdit, them, pathOf(150),
                                                         DBLockManager::kWaitForever, nullptr, lock);
            if (error == 0 && lock) (void)mManager.Unlock(*lock, 0);
            return int(error);
        });
        Await([&] { return ready && HasWaiter(mManager, DBLockPathObj::Make(*mUser, pathOf(150))); });
        mManager.UnlockEach(*mUser, me, items, rids.data(), rids.size(), type, 0);
        EXPECT_EQ(waiter.get(), 0);
        EXPECT_EQ(mManager.CountIndexedLocks(), 0u);
    }
}

// Long runs of records locked, upgraded and given back together act as one record at a
// time does, along all their length (a run readies the words of the records ahead of it):
// random runs of up to a few hundred records with gaps between their ids, some of them held
// by another session (shared or for editing) and some by the holder already; after each
// step the answers, the counts and the whole tree are compared with the one-at-a-time way
// on a manager of its own.
TEST_F(DBLockMgrFile, LongRunsLockUpgradeAndReleaseAsOneAtATime) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    HBKey<64> items(std::in_place, 0);
    items.Append(HBSerialKey<5>(129));
    items.Append(KItems);
    const DBLockUser me(*mUser, 3), them(*mOther, 4);
    const auto pathOf = [&](const HBSerialKey<9>& rid) {
        HBKey<HBAbstractKey::kMaxLength> path{std::in_place, 0};
        path = items;
        path.Append(rid);
        return path;
    };
    for (int run = 0; run < 24; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const size_t count = 1 + random() % 400;
        std::vector<HBSerialKey<9>> rids;
        std::vector<unsigned> theirs, mine;
        uint64_t id = random() % 3 == 0 ? 60000 : 0;
        for (size_t i = 0; i < count; ++i) {
            id += 1 + (random() % 8 == 0 ? random() % 300 : 0);
            rids.push_back(HBSerialKey<9>(id));
            // Mostly free: none, a shared lock, an edit lock of the other session's.
            const unsigned r = random() % 40;
            theirs.push_back(r == 0 ? 1 : r == 1 ? 2 : 0);
            mine.push_back(random() % 30 == 0);  // an edit lock of the holder's already
        }
        const unsigned long wait = random() % 2 ? 0 : 5;
        const unsigned long flags = random() % 2 ? 0 : 4;
        struct Outcome {
            int lockError = 0, upgradeError = 0;
            size_t locked = 0, upgraded = 0;
            std::vector<std::string> afterLock, afterUpgrade, afterRelease;
            size_t indexed = 0;
        } outcomes[2];
        for (const bool together : {false, true}) {
            DBLockMgr manager;
            DBLockManager& oneByOne = manager;
            Outcome& outcome = outcomes[together];
            for (size_t i = 0; i < count; ++i) {
                std::unique_ptr<DBLock> lock;
                if (theirs[i] != 0) {
                    const DBLockType kind = theirs[i] == 1 ? DBLockType(kDBLockShared) : DBLockType(DBLockManager::kSharedEdit);
                    ASSERT_EQ(manager.LockWithCount(kind, them, pathOf(rids[i]), 0, nullptr, lock), 0);
                }
                if (mine[i] && theirs[i] != 2) {
                    ASSERT_EQ(manager.LockWithCount(DBLockManager::kSharedEdit, me, pathOf(rids[i]), 0, nullptr, lock),
                              0);
                }
            }
            DBError error = together ? manager.LockEach(DBLockManager::kSharedEdit, me, items, rids.data(), count,
                                                        wait, outcome.locked)
                                     : oneByOne.DBLockManager::LockEach(DBLockManager::kSharedEdit, me, items,
                                                                        rids.data(), count, wait, outcome.locked);
            outcome.lockError = int(error);
            outcome.afterLock = Everything(manager);
            // The records locked are upgraded for writing, as a commit upgrades them.
            const size_t locked = outcome.locked;
            error = together ? manager.UpgradeEach(*mUser, me, items, rids.data(), locked, DBLockManager::kSharedEdit,
                                                   DBLockManager::kExclusiveEdit, 0, outcome.upgraded)
                             : oneByOne.DBLockManager::UpgradeEach(*mUser, me, items, rids.data(), locked,
                                                                   DBLockManager::kSharedEdit,
                                                                   DBLockManager::kExclusiveEdit, 0, outcome.upgraded);
            outcome.upgradeError = int(error);
            outcome.afterUpgrade = Everything(manager);
            // Given back: the upgraded ones as writes, the rest as edits.
            const size_t upgraded = outcome.upgraded;
            if (together) {
                manager.UnlockEach(*mUser, me, items, rids.data(), upgraded, DBLockManager::kExclusiveEdit, flags);
                manager.UnlockEach(*mUser, me, items, rids.data() + upgraded, locked - upgraded,
                                   DBLockManager::kSharedEdit, flags);
            } else {
                oneByOne.DBLockManager::UnlockEach(*mUser, me, items, rids.data(), upgraded,
                                                   DBLockManager::kExclusiveEdit, flags);
                oneByOne.DBLockManager::UnlockEach(*mUser, me, items, rids.data() + upgraded, locked - upgraded,
                                                   DBLockManager::kSharedEdit, flags);
            }
            outcome.afterRelease = Everything(manager);
            outcome.indexed = manager.CountIndexedLocks();
        }
        EXPECT_EQ(outcomes[1].lockError, outcomes[0].lockError);
        EXPECT_EQ(outcomes[1].locked, outcomes[0].locked);
        EXPECT_EQ(outcomes[1].afterLock, outcomes[0].afterLock);
        EXPECT_EQ(outcomes[1].upgradeError, outcomes[0].upgradeError);
        EXPECT_EQ(outcomes[1].upgraded, outcomes[0].upgraded);
        EXPECT_EQ(outcomes[1].afterUpgrade, outcomes[0].afterUpgrade);
        EXPECT_EQ(outcomes[1].afterRelease, outcomes[0].afterRelease);
        EXPECT_EQ(outcomes[1].indexed, outcomes[0].indexed);
        // What the one-at-a-time way says: the run stops at the first record the other
        // session edits; a record the other session reads refuses the upgrade.
        const size_t firstEdited = size_t(std::find(theirs.begin(), theirs.end(), 2u) - theirs.begin());
        EXPECT_EQ(outcomes[0].locked, firstEdited);
        const size_t firstRead = size_t(std::find(theirs.begin(), theirs.end(), 1u) - theirs.begin());
        EXPECT_EQ(outcomes[0].upgraded, std::min(firstRead, outcomes[0].locked));
    }
}

// Two holders' runs on the records of one table at once, each on its own thread: on
// records apart every run goes whole, and on shared records each run stops at a refusal
// and gives back what it took; nothing is left held.
TEST_F(DBLockMgrFile, RunsOfTwoHoldersOnOneTableAtOnce) {
    HBKey<64> items(std::in_place, 0);
    items.Append(HBSerialKey<5>(129));
    items.Append(KItems);
    for (const bool apart : {true, false}) {
        SCOPED_TRACE(apart ? "records apart" : "records shared");
        std::atomic<int> failures{0};
        const auto work = [&](const DBLockUser holder, const DBFileUser& fileUser, uint64_t first) {
            std::vector<HBSerialKey<9>> rids;
            for (int round = 0; round < 40; ++round) {
                rids.clear();
                const uint64_t base = uint64_t(round % 5) * 1000;
                for (uint64_t n = 0; n < 300; ++n) rids.push_back(HBSerialKey<9>(base + (apart ? 2 * n + first : n + 1)));
                size_t locked = 0, upgraded = 0;
                const DBError lockError =
                    mManager.LockEach(DBLockManager::kSharedEdit, holder, items, rids.data(), rids.size(), 0, locked);
                const DBError upgradeError =
                    mManager.UpgradeEach(fileUser, holder, items, rids.data(), locked, DBLockManager::kSharedEdit,
                                         DBLockManager::kExclusiveEdit, 0, upgraded);
                if (apart && (lockError != 0 || upgradeError != 0 || locked != rids.size() || upgraded != locked))
                    ++failures;
                mManager.UnlockEach(fileUser, holder, items, rids.data(), upgraded, DBLockManager::kExclusiveEdit,
                                    0);
                mManager.UnlockEach(fileUser, holder, items, rids.data() + upgraded, locked - upgraded,
                                    DBLockManager::kSharedEdit, 0);
            }
        };
        std::thread one(work, DBLockUser(*mUser, 3), std::cref(*mUser), 1);
        std::thread two(work, DBLockUser(*mOther, 4), std::cref(*mOther), 2);
        one.join();
        two.join();
        EXPECT_EQ(failures.load(), 0);
        EXPECT_EQ(mManager.CountIndexedLocks(), 0u);
    }
}

TEST_F(DBLockMgrFile, KillAllForAFileUserTakesEveryTransactionOfItsSession) {
    const CatalogTest::Path first = CatalogTest::MakePath({&KValueLists, &KItems});
    const CatalogTest::Path second = CatalogTest::MakePath({&KValueLists, &KIndex});
    std::unique_ptr<DBLock> a, b, c, theirs;
    ASSERT_EQ(mManager.Lock(DBLockManager::kSharedEdit, *mUser, first, 0, nullptr, a), 0);
    ASSERT_EQ(mManager.Lock(DBLockManager::kSharedEdit, DBLockUser(*mUser, 5), second, 0, 0, b), 0);
    ASSERT_EQ(mManager.Lock(kDBLockShared, *mOther, second, 0, nullptr, theirs), 0);
    // A guest's holder has no file user: refused until guests are served.
    EXPECT_EQ(mManager.Lock(kDBLockShared, DBLockUser(9, 1, nullptr), first, 0, 0, c), DBLockMgr::kCancelled);
    EXPECT_FALSE(c);
    mManager.KillAllLocks(*mUser);
    EXPECT_EQ(mManager.CountIndexedLocks(), 3u);  // the other session's, at three levels
    EXPECT_EQ(mManager.Lock(DBLockManager::kSharedEdit, *mOther, first, 0, nullptr, c), 0);
    EXPECT_EQ(mManager.Unlock(*c, 0), 0);
    EXPECT_EQ(mManager.Unlock(*theirs, 0), 0);
}

TEST_F(DBLockMgrFile, AnEditLockOnAVolumeShortOfSpaceIsGivenBack) {
    const CatalogTest::Path record = CatalogTest::MakePath({&KValueLists, &KItems});
    std::unique_ptr<DBLock> lock;
    sFree = DBSession::sMinDiskSpaceForWrites - 1;
    EXPECT_EQ(mManager.Lock(DBLockManager::kSharedEdit, *mUser, record, 0, nullptr, lock),
              DBLockManager::kShortOfSpace);
    EXPECT_FALSE(lock);
    EXPECT_EQ(mManager.CountIndexedLocks(), 0u);
    // Only kinds 9 and 11 to 14 are checked.
    EXPECT_EQ(mManager.Lock(DBLockManager::kExclusiveEdit, *mUser, record, 0, nullptr, lock), 0);
    EXPECT_EQ(mManager.Unlock(*lock, 0), 0);
    sFree = DBSession::sMinDiskSpaceForWrites;
    EXPECT_EQ(mManager.Lock(DBLockManager::kSharedEdit, *mUser, record, 0, nullptr, lock), 0);
    EXPECT_EQ(mManager.Unlock(*lock, 0), 0);
}

TEST_F(DBLockMgrFile, AGrantReportsTheTargetsModificationCount) {
    const CatalogTest::Path node = CatalogTest::MakePath({&KValueLists});
    const CatalogTest::Path missing = CatalogTest::MakePath({&KValueLists, &KItems});
    HBPosition root;
    ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
    ASSERT_TRUE(root.Put(CatalogTest::MakePath({&KValueLists, &KModCount}), CatalogTest::Serial(5)));
    root.Disassociate();
    struct Case {
        const CatalogTest::Path& path;
        std::string expected;
    } cases[] = {
        {node, CatalogTest::CatalogFile::KeyBytes(CatalogTest::Serial(5))},
        {missing, std::string(1, '\0')},
    };
    for (const Case& c : cases) {
        HBSerialKey<9> count{std::in_place, 3, 9, 9, 9};
        std::unique_ptr<DBLock> lock;
        ASSERT_EQ(mManager.Lock(DBLockManager::kExclusiveEdit, *mUser, c.path, 0, &count, lock), 0);
        EXPECT_EQ(CatalogTest::CatalogFile::KeyBytes(count), c.expected);
        EXPECT_EQ(mManager.Unlock(*lock, 0), 0);
    }
    // A node without a count reports KBegin.
    HBPosition again;
    ASSERT_TRUE(again.SetAnchorToRoot(mStorage.get()));
    ASSERT_TRUE(again.Delete(CatalogTest::MakePath({&KValueLists, &KModCount})));
    ASSERT_TRUE(again.Put(CatalogTest::MakePath({&KValueLists, &KItems}), CatalogTest::Serial(1)));
    again.Disassociate();
    HBSerialKey<9> count{std::in_place, 0};
    std::unique_ptr<DBLock> lock;
    ASSERT_EQ(mManager.Lock(DBLockManager::kExclusiveEdit, *mUser, node, 0, &count, lock), 0);
    EXPECT_EQ(CatalogTest::CatalogFile::KeyBytes(count), CatalogTest::CatalogFile::KeyBytes(KBegin));
    EXPECT_EQ(mManager.Unlock(*lock, 0), 0);
}

}  // namespace
}  // namespace Quarn
