/*
 * Damages catalogs directly in the storage, runs Recover on them and checks the resulting nodes,
 * lists and log lines. A test typically builds members through a RecoverCatalog in an inner scope,
 * writes past the engine with HBPosition, recovers through a second catalog and inspects the
 * outcome through the file or a third one. RecoverCatalog brings the three orderings that have to
 * be rebuilt, and its FolderMember supplies folder states and unique names. Log lines are counted
 * by their ids in RecoverInfo, which shows which repairs took place.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "DBEngine/Catalogs/DBCatalogIterator.h"
#include "DBEngine/Catalogs/DBCatalogOrdering.h"
#include "DBEngine/Catalogs/DBMemberName.h"
#include "DBEngine/Catalogs/tests/CatalogTestSupport.h"
#include "DBEngine/Catalogs/tests/RecoverTestSupport.h"
#include "DBEngine/Locks/tests/ScriptedLockManager.h"
#include "DBEngine/Sessions/DBRecoverInfo.h"
#include "DBEngine/Sessions/DBResource.h"
#include "HBAM/Tree/HBChecker.h"
#include "Support/Runtime/Task.h"

namespace Quarn {
namespace {

using namespace CatalogTest;
using LockTest::ScriptedLockManager;

constexpr DBKeyWord KFolderState = MakeKeyWord(0x31);

// A member with a folder state, whose names must be unique in the catalog's name index.
class FolderMember : public DBCatalogMember {
public:
    FolderMember(DBCatalog& catalog, const HBAbstractKey& key, M_DBNameList* names)
        : DBCatalogMember(catalog, key), mNames(names) {}
    // Missing data and data of a length other than one byte both read as state 0, no folder.
    long GetFolderState() const override {
        unsigned char byte[2];
        unsigned long length = 0;
        return GetMemberData(KFolderState, byte, length, sizeof byte) && length == 1 ? byte[0] : 0;
    }
    void SetFolderState(long state) override {
        const unsigned char byte = static_cast<unsigned char>(state);
        // State 0 is written with length 0, which GetFolderState reads back as 0.
        SetMemberData(KFolderState, &byte, state ? 1 : 0);
    }
    // Folder end markers all share their name.
    DBError SetName(const unistring& name) override {
        // A taken name is refused before anything is stored. The member's own key is passed along
        // so that its present name does not count against it; without an index the check is
        // skipped.
        if (mNames && name != FolderEndName && !mNames->IsNameUnique(name, mKey)) return DBMemberName::kDuplicateName;
        return DBCatalogMember::SetName(name);
    }

private:
    // Borrowed from the catalog, which owns the index and has to outlive the member.
    M_DBNameList* mNames;
};

// A catalog with a name index, a custom order and a digest index, so that one Recover exercises
// the rebuilding of all three.
class RecoverCatalog : public PlainCatalog {
public:
    explicit RecoverCatalog(const DBFileUser& user) : PlainCatalog(user, 0), mNames(*this), mCustom(*this), mDigests(*this) {}
    // The member is allocated for the caller, who has to delete it; the tests put it into a
    // unique_ptr. Going through the catalog gives each member the name index it checks against.
    DBCatalogMember* MakeMember(const HBAbstractKey& key) override { return new FolderMember(*this, key, &mNames); }
    DBMemberIterator* MakeIterator(OrderingID ordering) override {
        // Just the order by key is offered here. Other orderings get a null pointer.
        if (ordering != kKeyOrder) return nullptr;
        return new DBKeyIterator<RecoverCatalog, DBCatalogMember>(MakeMember(KUnknown), DBMemberIterator::kBeginning);
    }
    bool DoPostMemberRecover(Task& task, RecoverInfo& info) override {
        // Folders are balanced on request. With the flag off, the function returns false without
        // touching a member.
        return mBalanceFolders && RecoverBalancedFolders(task, info);
    }

    M_DBNameList mNames;
    M_DBCustomList mCustom;
    M_DBCrcIndex mDigests;
    bool mBalanceFolders = false;
};

// Answers stop from the given call on.
class StoppingHandler : public TaskHandler {
public:
    explicit StoppingHandler(int goOnFor) : mLeft(goOnFor) {}
    // The counter is compared before it is lowered: starting from 2, the answers are true, true
    // and then false for the calls that follow.
    bool Continue(Task&) override { return mLeft-- > 0; }
    int mLeft;
};

using RecoverTest::Dump;
using RecoverTest::Hex;
using RecoverTest::Tree;

// Builds a path in the form in which Dump writes the keys of a Tree. It starts below the catalog's
// node, so KValueLists is not part of it.
std::string TreePath(std::initializer_list<const HBAbstractKey*> keys) {
    std::string text;
    for (const HBAbstractKey* key : keys) text += "/" + Hex(*key);
    return text;
}

// Gives the key without its leading length byte, the form in which the tree holds a key stored as
// a value.
std::string Raw(const HBAbstractKey& key) {
    return std::string(reinterpret_cast<const char*>(key.Bytes()) + 1, key.Length());
}

// Adds resources, a lock manager and raw access to the stored catalog to the file fixture.
class DBCatalogRecoverTest : public CatalogFile {
protected:
    void SetUp() override {
        CatalogFile::SetUp();
        ASSERT_TRUE(DBResource::OpenResource());
    }
    void TearDown() override {
        // Torn down in the reverse order of SetUp: the resources go before the file.
        DBResource::CloseResource();
        CatalogFile::TearDown();
    }

    // A snapshot of everything below the catalog's node, path by path. A catalog that is not in
    // the file gives an empty tree.
    Tree Catalog() {
        Tree tree;
        HBPosition root, node;
        root.SetAnchorToRoot(mStorage.get());
        if (node.GetAnchor(root, KValueLists)) Dump(node, "", tree);
        return tree;
    }
    HBPosition At(const Path& path) {
        HBPosition root, node;
        root.SetAnchorToRoot(mStorage.get());
        node.SetAnchor(root, path);
        node.GetAnchor(root, path);
        return node;
    }
    static std::vector<unsigned long long> Ids(const RecoverInfo& info) {
        std::vector<unsigned long long> ids;
        for (const DBLogger::Line& line : info.mLog.GetLines()) ids.push_back(line.id);
        return ids;
    }
    // The tests count lines by id because the wording comes second; the text itself is compared in
    // a test of its own.
    static size_t Logged(const RecoverInfo& info, unsigned long long id) {
        const auto ids = Ids(info);
        return size_t(std::count(ids.begin(), ids.end(), id));
    }
    // Leaves out whatever is empty or 0, so an empty name produces a member without a name rather
    // than one with an empty name set. Returns 0 when Create or Commit fails.
    uint64_t Add(DBCatalog& catalog, const std::string& name, long folder = 0, const std::string& digest = "") {
        std::unique_ptr<DBCatalogMember> member(catalog.MakeMember(KNull));
        if (member->Create(nullptr) != 0) return 0;
        if (!name.empty()) member->SetName(Text(name.c_str()));
        if (folder) member->SetFolderState(folder);
        if (!digest.empty()) member->SetMemberData(KCount, digest.data(), digest.size());
        if (member->Commit(true, nullptr) != 0) return 0;
        return member->GetKey().GetSerialKeyValue();
    }
    std::vector<uint64_t> CustomOrder() {
        std::vector<uint64_t> keys;
        HBPosition list = At(MakePath({&KValueLists, &KIndex, &KCustomList}));
        HBKey<HBAbstractKey::kMaxLength> entry, data;
        uint32_t expected = 1;
        list.GetBegin();
        while (list.GetNext(entry, data, HBAbstractKey::kMaxLength) != HBPosition::kNoEntry) {
            // Comparing each key with the next number from 1 on catches gaps as well as keys of
            // another form.
            EXPECT_EQ(KeyBytes(entry), KeyBytes(HBInt32Key(expected++))) << "a gap";
            HBSerialKey<7> member;
            member = data;
            keys.push_back(member.GetSerialKeyValue());
        }
        return keys;
    }
    void ExpectClean() { EXPECT_EQ(HBChecker::VerifyAllPages(mStorage.get(), nullptr), 0); }

    ScriptedLockManager mLocks;
};

// The file is built by the engine, damaged in a random choice of ways, recovered, and then
// compared entry by entry with the file as built: every member and every list comes back
// as a fresh build made it, and only the damage is gone.
TEST_F(DBCatalogRecoverTest, DamagedCatalogsComeBackAsTheyWereBuilt) {
    // The number of the round is the seed, so a failing round can be repeated from the trace
    // alone.
    for (unsigned seed = 1; seed <= 24; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        auto chance = [&] { return random() % 2 == 0; };
        // The rounds share one file. Removing the whole catalog keeps the members and damage of
        // one round out of the next.
        HBPosition(mStorage.get(), KNull).Delete(KValueLists);
        std::vector<uint64_t> members;
        {
            RecoverCatalog catalog(*mUser);
            const int count = 1 + int(random() % 12);
            for (int i = 0; i < count; ++i) {
                // Members 0, 3, 6 and 9 get a digest, alternating between a and b. From seven
                // members on, members 0 and 6 share a group.
                const std::string digest = i % 3 == 0 ? std::string(16, char('a' + i % 2)) : "";
                members.push_back(Add(catalog, "member " + std::to_string(i), 0, digest));
                ASSERT_NE(members.back(), 0u);
            }
            if (chance()) {  // a member deleted: the counter stays above the last key
                std::unique_ptr<DBCatalogMember> gone(catalog.MakeMember(Serial(members.back())));
                ASSERT_EQ(gone->Delete(nullptr), 0);
                members.pop_back();
            }
        }
        // The snapshot is taken before the damage and is the yardstick later. The few places where
        // recovery cannot restore the old value are corrected in it below.
        Tree expected = Catalog();
        ASSERT_FALSE(expected.empty());

        // The damage.
        const Path items = MakePath({&KValueLists, &KItems});
        const Path index = MakePath({&KValueLists, &KIndex});
        // Counted while damaging, since the log has to name exactly as many repairs.
        size_t invalidKeys = 0, modCounts = 0;
        if (chance()) {
            HBPosition node = At(items);
            for (const HBKey<8>& bad : {HBKey<8>(std::in_place, 3, 2, 0xFF, 0x01), HBKey<8>(std::in_place, 2, 1, 0x80),
                                        HBKey<8>(std::in_place, 4, 3, 0x01, 0x02, 0x03)}) {
                // Makes sure that the key really breaks the form of a serial key; a valid one
                // would be taken for a member.
                ASSERT_FALSE(bad.IsValidSerialKey());
                HBPosition child;
                child.SetAnchor(node, bad);
                child.Put(KName, Text("stray"));
                ++invalidKeys;
            }
            // Together with the three nodes above, it makes four bad entries, so four lines with
            // id 80 are expected.
            node.Put(HBKey<4>(std::in_place, 2, 1, 0x90), "x", 1);  // a value, no node
            ++invalidKeys;
        }
        // A damaged counter can only be brought back to the last member's key.
        const int counter = int(random() % 3);
        // A valid key, but too low as soon as there are more members. Recovery has to compare it
        // with the members and cannot rely on its form.
        if (counter == 1) At(index).Put(KSerNum, Serial(1));
        if (counter == 2) At(index).Put(KSerNum, "\x07garbage", 8);
        // With five members built and the fifth deleted, an undamaged counter still reads 5, but a
        // damaged one comes back as 4. The deleted key has left no other trace to restore it from.
        if (counter != 0) expected[TreePath({&KIndex, &KSerNum})] = Raw(Serial(members.back()));
        // The expected tree is left as it is, so recovery has to arrive at the old count again.
        if (chance()) At(index).Put(KCount, "\0\0\0\x63", 4);
        if (chance()) {
            HBPosition list = At(MakePath({&KValueLists, &KIndex, &KList}));
            // One key is taken out and a foreign one put in, so the length of the list stays right
            // and just its contents are wrong.
            list.Delete(Serial(members.front()));
            list.Put(Serial(900), nullptr, 0);
        }
        if (chance()) {
            HBPosition list = At(MakePath({&KValueLists, &KIndex, &KNameList}));
            HBKey<HBAbstractKey::kMaxLength> first;
            // The entry of the first member is replaced by a stray one that names a member 901.
            // Rebuilding has to restore the one and drop the other.
            M_DBNameList::MakeTextKey(Text("member 0"), first);
            list.Delete(first);
            list.Put(HBKey<4>(std::in_place, 2, 1, 0x33), Serial(901));
        }
        if (chance()) {  // gaps, a node, a stray key and a member that is not there
            HBPosition list = At(MakePath({&KValueLists, &KIndex, &KCustomList}));
            std::vector<std::string> data;
            HBKey<HBAbstractKey::kMaxLength> entry, value;
            list.GetBegin();
            while (list.GetNext(entry, value, HBAbstractKey::kMaxLength) != HBPosition::kNoEntry) data.push_back(Raw(value));
            list.DeleteBelow();
            uint32_t position = 1;
            for (const std::string& bytes : data) {
                // Each step is 1 to 3, so the first entry lands at 2, 3 or 4 and position 1 stays
                // free. The order of the real members is kept, which is why the expected list can
                // stay unchanged.
                position += 1 + random() % 3;
                list.Put(HBInt32Key(position), bytes.data(), uint32_t(bytes.size()));
                if (chance()) list.Put(HBInt32Key(++position), Serial(902));
            }
            // A node stands where a position should hold a member key.
            list.PutNode(HBInt32Key(++position));
            // The key is not a position, but its member exists. Taking the entry over would list
            // that member twice.
            list.Put(HBKey<4>(std::in_place, 2, 1, 0x44), Serial(members.front()));
        }
        if (chance()) {
            HBPosition list = At(MakePath({&KValueLists, &KIndex, &KGlobal}));
            // Without its groups, the digest index can be rebuilt solely from the digests stored
            // with the members.
            list.DeleteBelow();
        }
        if (chance()) {
            const HBSerialKey<7> victim = Serial(members[random() % members.size()]);
            const Path count = MakePath({&KValueLists, &KItems, &victim, &KModCount});
            HBPosition(mStorage.get(), KNull).Put(count, "\x09not a key", 10);
            HBKey<11> first{std::in_place, 0};
            first.IncrementSerialKey(1);
            // The old count is lost, so the repair starts over: an empty key raised once gives the
            // first count. The expected tree gets that value instead of the original one.
            expected[TreePath({&KItems, &victim, &KModCount})] = Raw(first);
            ++modCounts;
        }
        const HBSerialKey<7> five = Serial(5);
        // A leftover node that the expected tree does not contain. Recovery must remove it, or it
        // is reported as left.
        if (chance()) HBPosition(mStorage.get(), KNull).PutNode(MakePath({&KValueLists, &KModified, &five}));

        RecoverInfo info;
        // No handler is given, so nothing can stop the run before its end.
        Task task(0, 1, 0, 0, nullptr);
        {
            RecoverCatalog catalog(*mUser);
            ASSERT_TRUE(catalog.Recover(task, Text("Value Lists"), info));
            // Recover has to restore the shared access mode and close its own edit before it
            // returns.
            EXPECT_EQ(catalog.GetAccessMode(), DBCatalogMember::kAccessShared);
            EXPECT_FALSE(catalog.IsOpen());
        }
        const Tree recovered = Catalog();
        // The comparison runs both ways: first nothing may be lost or changed, then nothing
        // foreign may be left. ADD_FAILURE goes on, so a round lists all its differences.
        for (const auto& [path, value] : expected) {
            auto found = recovered.find(path);
            if (found == recovered.end()) ADD_FAILURE() << "lost " << path;
            else EXPECT_EQ(found->second, value) << path;
        }
        for (const auto& [path, value] : recovered)
            if (!expected.count(path)) ADD_FAILURE() << "left " << path;
        // Matching entries do not prove sound pages, so the structure of the whole file is
        // verified separately.
        ExpectClean();

        ASSERT_FALSE(info.mLog.GetLines().empty());
        EXPECT_EQ(info.mLog.GetLines().front().id, 7u);
        EXPECT_EQ(Std(info.mLog.GetLines().front().text), "Recovering Value Lists");
        // The ids tie the log to the damage: 80 for each bad entry, 53 for each remaining member,
        // 99 and 96 for each repaired modification count. The orderings are rebuilt even in a
        // round that did not damage them.
        EXPECT_EQ(Logged(info, 80), invalidKeys);
        EXPECT_EQ(Logged(info, 94), 3u);  // every ordering rebuilt
        EXPECT_EQ(Logged(info, 53), members.size());
        EXPECT_EQ(Logged(info, 99), modCounts);
        EXPECT_EQ(Logged(info, 96), modCounts);
        // Invalid entries and rebuilt lists do not add to this number; it counts the member
        // repaired for its modification count.
        EXPECT_EQ(info.mRepairedCount, modCounts);
    }
}

TEST_F(DBCatalogRecoverTest, LogLinesNameTheMemberAndItsId) {
    {
        RecoverCatalog catalog(*mUser);
        ASSERT_EQ(Add(catalog, "Prices"), 1u);
    }
    RecoverInfo info;
    Task task(0, 1, 0, 0, nullptr);
    RecoverCatalog catalog(*mUser);
    ASSERT_TRUE(catalog.Recover(task, 0, info));  // id 0: no name
    std::vector<std::string> lines;
    for (const DBLogger::Line& line : info.mLog.GetLines()) lines.push_back(Std(line.text));
    // The sequence matters too: the orderings are rebuilt first and the members checked
    // afterwards. The first line ends in a blank because no name follows.
    EXPECT_EQ(lines, (std::vector<std::string>{"Recovering ", "Rebuilding the name index of Value Lists",
                                               "Rebuilding the custom order of Value Lists",
                                               "Rebuilding the content index of Value Lists",
                                               "Checking Value List \"Prices\" (id 1)"}));
}

// A custom order at positions 1, 2, 4 and 7, the one at 4 naming a member without a node,
// keeps the others in their order and appends the members it lacks in key order.
TEST_F(DBCatalogRecoverTest, TheCustomOrderIsPackedAndCompleted) {
    std::vector<uint64_t> keys;
    {
        RecoverCatalog catalog(*mUser);
        for (const char* name : {"a", "b", "c", "d", "e"}) keys.push_back(Add(catalog, name));
    }
    HBPosition list = At(MakePath({&KValueLists, &KIndex, &KCustomList}));
    list.DeleteBelow();
    // In letters the damaged list reads d, b, a missing member and e, while a and c are absent.
    list.Put(HBInt32Key(1), Serial(keys[3]));
    list.Put(HBInt32Key(2), Serial(keys[1]));
    list.Put(HBInt32Key(4), Serial(77));
    list.Put(HBInt32Key(7), Serial(keys[4]));
    // Lets go of the list before Recover rewrites the nodes beneath it.
    list.Disassociate();

    RecoverInfo info;
    Task task(0, 1, 0, 0, nullptr);
    {
        RecoverCatalog catalog(*mUser);
        ASSERT_TRUE(catalog.Recover(task, unistring(), info));
    }
    // d, b and e close up to positions 1, 2 and 3, followed by a and c, whose keys are the lowest
    // that were missing.
    EXPECT_EQ(CustomOrder(), (std::vector<uint64_t>{keys[3], keys[1], keys[4], keys[0], keys[2]}));
}

TEST_F(DBCatalogRecoverTest, FoldersAreBalanced) {
    uint64_t strayEnd, both, bothEnd;
    {
        RecoverCatalog catalog(*mUser);
        // State 1 starts a folder, 2 ends one and 3 claims both. An end with no open folder has
        // nothing to close and is deleted.
        strayEnd = Add(catalog, "", 2);  // an end before any start, nameless
        Add(catalog, "outer", 1);
        Add(catalog, "inner", 1);
        Add(catalog, "item");
        Add(catalog, "end", 2);
        both = Add(catalog, "both", 3);
        // For state 3 the name decides: "--" is the name of an end marker, so this member becomes
        // an end, and the one called "both" a start.
        bothEnd = Add(catalog, "--", 3);
    }
    RecoverInfo info;
    Task task(0, 1, 0, 0, nullptr);
    {
        RecoverCatalog catalog(*mUser);
        // The flag belongs to the catalog object, so it is set on the very one that recovers.
        catalog.mBalanceFolders = true;
        ASSERT_TRUE(catalog.Recover(task, unistring(), info));
    }
    RecoverCatalog catalog(*mUser);
    std::unique_ptr<DBCatalogMember> member(catalog.MakeMember(Serial(strayEnd)));
    EXPECT_FALSE(member->Exists());
    // One member object is moved from key to key. SetKey makes it read the data of the new member.
    member->SetKey(Serial(both));
    EXPECT_EQ(member->GetFolderState(), 1);  // a folder start
    member->SetKey(Serial(bothEnd));
    EXPECT_EQ(member->GetFolderState(), 2);  // an end marker
    // Starts: outer, inner, both; ends: end, bothEnd. One end marker is appended.
    const std::vector<uint64_t> order = CustomOrder();
    // Seven members were added, the stray end is gone and one marker is new: 7 - 1 + 1 = 7. The
    // depth goes 1, 2, 1, 2, 1 over the remaining folders, so one is still open at the end.
    ASSERT_EQ(order.size(), 7u);
    member->SetKey(Serial(order.back()));
    EXPECT_EQ(member->GetFolderState(), 2);
    EXPECT_EQ(Std(member->GetName()), "--");
    EXPECT_EQ(catalog.GetMemberCount(false), 7u);
    EXPECT_EQ(Logged(info, 147), 1u);
    ExpectClean();
}

TEST_F(DBCatalogRecoverTest, NamelessMembersGetTheDefaultNameMadeUnique) {
    uint64_t first, second;
    {
        RecoverCatalog catalog(*mUser);
        first = Add(catalog, "");
        second = Add(catalog, "");
    }
    RecoverInfo info;
    Task task(0, 1, 0, 0, nullptr);
    {
        RecoverCatalog catalog(*mUser);
        // Both members are repaired inside one edit of the catalog, as RecoverName needs the index
        // to show the names given so far.
        ASSERT_TRUE(catalog.Open() == 0);
        for (uint64_t key : {first, second}) {
            std::unique_ptr<DBCatalogMember> member(catalog.MakeMember(Serial(key)));
            ASSERT_EQ(member->Open(), 0);
            EXPECT_TRUE(member->RecoverName(info, &catalog.mNames));
            EXPECT_FALSE(member->RecoverName(info, &catalog.mNames));  // a name stays
            // The commit enters the first name into the index. Without it the second member would
            // find "Recovered" still free.
            ASSERT_EQ(member->Commit(true, nullptr), 0);
        }
        ASSERT_EQ(catalog.Commit(true, nullptr), 0);
    }
    RecoverCatalog catalog(*mUser);
    EXPECT_EQ(Std(catalog.GetMemberName(Serial(first))), "");  // the catalog answers no names itself
    std::unique_ptr<DBCatalogMember> member(catalog.MakeMember(Serial(first)));
    EXPECT_EQ(Std(member->GetName()), "Recovered");
    member->SetKey(Serial(second));
    // The default name is taken by now, so the second member gets it with a number, starting at 2.
    EXPECT_EQ(Std(member->GetName()), "Recovered 2");
}

// A stop ends the member repairs only: lists and counts are whole, the catalog is committed.
TEST_F(DBCatalogRecoverTest, AStopEndsOnlyTheMemberRepairs) {
    std::vector<uint64_t> keys;
    {
        RecoverCatalog catalog(*mUser);
        for (int i = 0; i < 6; ++i) keys.push_back(Add(catalog, "m" + std::to_string(i)));
    }
    // All six modification counts are spoiled, so that the number repaired shows how far the run
    // got.
    for (uint64_t key : keys) {
        const HBSerialKey<7> member = Serial(key);
        HBPosition(mStorage.get(), KNull).Put(MakePath({&KValueLists, &KItems, &member, &KModCount}), "\x01\xEE", 2);
    }
    // The lists are damaged as well, to prove that their rebuilding does not depend on the
    // handler's answers.
    HBPosition(mStorage.get(), KNull).Delete(MakePath({&KValueLists, &KIndex, &KList}));
    HBPosition(mStorage.get(), KNull).Delete(MakePath({&KValueLists, &KIndex, &KNameList}));

    // Allows two members; the third question is answered with a stop.
    StoppingHandler handler(2);
    Task task(0, 1, 0, 0, &handler);
    task.Begin();
    RecoverInfo info;
    {
        RecoverCatalog catalog(*mUser);
        // A stopped run still reports success, because the catalog itself is whole and committed.
        ASSERT_TRUE(catalog.Recover(task, unistring(), info));
    }
    task.End();
    EXPECT_EQ(Logged(info, 96), 2u);  // two members before the stop
    RecoverCatalog catalog(*mUser);
    // The four members left unrepaired are counted, found by name and listed like the others.
    EXPECT_EQ(catalog.GetMemberCount(false), keys.size());
    for (int i = 0; i < 6; ++i) {
        HBSerialKey<7> found;
        EXPECT_TRUE(catalog.mNames.GetKeyByName(Text(("m" + std::to_string(i)).c_str()), found, true)) << i;
        EXPECT_TRUE(catalog.MemberExists(Serial(keys[i]))) << i;
    }
    EXPECT_EQ(CustomOrder(), keys);
}

TEST_F(DBCatalogRecoverTest, ACatalogWithoutItemsLosesItsStaleLists) {
    {
        RecoverCatalog catalog(*mUser);
        Add(catalog, "a");
        Add(catalog, "b");
    }
    // Takes away the members but leaves the index with its lists and its counter.
    HBPosition(mStorage.get(), KNull).Delete(MakePath({&KValueLists, &KItems}));
    RecoverInfo info;
    Task task(0, 1, 0, 0, nullptr);
    {
        RecoverCatalog catalog(*mUser);
        ASSERT_TRUE(catalog.Recover(task, unistring(), info));
    }
    RecoverCatalog catalog(*mUser);
    EXPECT_EQ(catalog.GetMemberCount(false), 0u);
    EXPECT_FALSE(catalog.MemberExists(Serial(1)));
    EXPECT_TRUE(CustomOrder().empty());
    HBSerialKey<7> found;
    EXPECT_FALSE(catalog.mNames.GetKeyByName(Text("a"), found, true));
    HBKey<11> counter;
    EXPECT_TRUE(catalog.GetLastMemberKey(counter));  // keys once issued are not issued again
    // The counter still holds the key of the second member, so the next one gets a higher key and
    // old references cannot hit a new member.
    EXPECT_EQ(counter.GetSerialKeyValue(), 2u);
}

TEST_F(DBCatalogRecoverTest, AMissingCatalogIsSkippedUnlogged) {
    RecoverInfo info;
    Task task(0, 1, 0, 0, nullptr);
    RecoverCatalog catalog(*mUser);
    // The return value tells a missing catalog from a recovered one. No start line is logged
    // either.
    EXPECT_FALSE(catalog.Recover(task, int(DBCatalog::kValueLists), info));
    EXPECT_TRUE(info.mLog.GetLines().empty());
    // Looking for the catalog must not create its node.
    EXPECT_EQ(Stored(KValueLists), HBPosition::kNoEntry);
}

TEST_F(DBCatalogRecoverTest, ModificationCountsAreGathered) {
    uint64_t a, b;
    {
        RecoverCatalog catalog(*mUser);
        a = Add(catalog, "a");
        b = Add(catalog, "b");
        // Committing b a second time gives it a count of its own history, which is compared below
        // with what the member itself reports.
        std::unique_ptr<DBCatalogMember> member(catalog.MakeMember(Serial(b)));
        ASSERT_EQ(member->Open(), 0);
        member->SetName(Text("b2"));
        ASSERT_EQ(member->Commit(true, nullptr), 0);
    }
    const HBSerialKey<7> first = Serial(a), second = Serial(b);
    // Replaces the count of a by a node, so there is no value to read for this member.
    HBPosition(mStorage.get(), KNull).PutNode(MakePath({&KValueLists, &KItems, &first, &KModCount}));
    HBTempPosition out(mStorage.get());
    RecoverCatalog catalog(*mUser);
    catalog.GatherModCounts(out);
    HBKey<11> count;
    // The damaged member is still entered, with an empty count, and so is not lost from the
    // result.
    EXPECT_EQ(out.Get(MakePath({&KValueLists, &KItems, &first}), count, 11), HBPosition::kValue);
    EXPECT_TRUE(count.IsEmpty()) << "a node reads as no count";
    EXPECT_EQ(out.Get(MakePath({&KValueLists, &KItems, &second}), count, 11), HBPosition::kValue);
    EXPECT_EQ(KeyBytes(count), KeyBytes(std::unique_ptr<DBCatalogMember>(catalog.MakeMember(Serial(b)))->GetModCount()));
    EXPECT_FALSE(count.IsEmpty());
    // The gathered tree uses the same paths as the catalog and has an entry for the index node
    // next to those of the members.
    EXPECT_EQ(out.Get(MakePath({&KValueLists, &KIndex})), HBPosition::kValue);
}

}  // namespace
}  // namespace Quarn
