/*
 * Checks the name index, the custom order and the digest index of a catalog by editing members and
 * reading the raw lists back from the database file. The fixture's readers go straight to the
 * storage, so a list is judged by its stored entries, not by the catalog's own lookups. The
 * example tests pin down single rules, while the last test runs 250 random steps against a plain
 * model. The raw lists are read with no catalog edit open; during one, the model test uses the
 * iterators and the name lookup.
 */
#include "DBEngine/Catalogs/DBCatalogOrdering.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "DBEngine/Catalogs/tests/OrderedCatalogSupport.h"
#include "DBEngine/Locks/tests/ScriptedLockManager.h"

namespace Quarn {
namespace {

using namespace CatalogTest;
using LockTest::ScriptedLockManager;
using Entries = std::vector<std::pair<std::string, std::string>>;

// Holds the list readers and the builders of expected keys. The readers return plain standard
// containers, so a whole list can be compared with one EXPECT_EQ and a failure prints its
// contents.
class DBCatalogOrderingTest : public CatalogFile {
protected:
    // The entries (key, data) of a list of the catalog in the database file.
    Entries List(const HBAbstractKey& word) {
        Entries entries;
        HBPosition root, node;
        root.SetAnchorToRoot(mStorage.get());
        // A list without a node gives the same empty result as a node without entries, so callers
        // cannot tell the two apart.
        if (!node.GetAnchor(root, MakePath({&KValueLists, &KIndex, &word}))) return entries;
        HBKey<HBAbstractKey::kMaxLength> key, data;
        // GetBegin puts the cursor ahead of the first entry and GetNext then steps through in key
        // order. The order of the returned vector is therefore the order of the list itself.
        node.GetBegin();
        while (node.GetNext(key, data, HBAbstractKey::kMaxLength) != HBPosition::kNoEntry)
            entries.emplace_back(KeyBytes(key), KeyBytes(data));
        return entries;
    }
    // The member keys of the custom order, checking that its positions are 1 ... n.
    std::vector<uint64_t> CustomOrder() {
        std::vector<uint64_t> keys;
        uint32_t expected = 1;
        for (const auto& [key, data] : List(KCustomList)) {
            // The position is the entry's key and the walk is in key order. Stored positions 1, 2,
            // 4 would fail at the third entry, where 3 is expected.
            EXPECT_EQ(key, KeyBytes(HBInt32Key(expected))) << "a gap or a stray entry";
            ++expected;
            HBSerialKey<7> member;
            // The assignment gets a bare pointer, so the length of the key has to come from the
            // bytes themselves. KeyBytes must therefore have kept the leading length byte.
            member = reinterpret_cast<const unsigned char*>(data.data());
            keys.push_back(member.GetSerialKeyValue());
        }
        return keys;
    }
    // digest -> member keys, from the content-digest index.
    std::map<std::string, std::vector<uint64_t>> Digests() {
        std::map<std::string, std::vector<uint64_t>> groups;
        HBPosition root, node;
        root.SetAnchorToRoot(mStorage.get());
        if (!node.GetAnchor(root, MakePath({&KValueLists, &KIndex, &KGlobal}))) return groups;
        HBKey<HBAbstractKey::kMaxLength> digest;
        HBSerialKey<7> member;
        NullBlobProxy nothing;
        node.GetBegin();
        while (node.GetNext(digest, nothing) != HBPosition::kNoEntry) {
            // An index key is one leading byte followed by the 16 digest bytes, 17 in total.
            EXPECT_EQ(digest.Length(), 17u);
            HBPosition group;
            // The index has two levels: below the node of a digest, the member keys are themselves
            // the entries and carry no data that is looked at here.
            EXPECT_TRUE(group.GetAnchor(node, digest));
            // Bytes() starts with the length byte, so the offset of 2 skips that and the leading
            // key byte and leaves exactly the digest. Taking the group by reference creates it in
            // the map even when it has no members, so a leftover empty node also shows up in the
            // comparison.
            auto& keys = groups[std::string(reinterpret_cast<const char*>(digest.Bytes()) + 2, 16)];
            group.GetBegin();
            while (group.GetNext(member, nothing) != HBPosition::kNoEntry) keys.push_back(member.GetSerialKeyValue());
            EXPECT_FALSE(keys.empty()) << "an empty digest group";
        }
        return groups;
    }
    static std::string TextKey(const char* name) {
        HBKey<HBAbstractKey::kMaxLength> key;
        M_DBNameList::MakeTextKey(Text(name), key);
        return KeyBytes(key);
    }
    // The duplicate form is derived from the text key and the member key together. Two members
    // whose names fold to one text key thus still get different entries.
    static std::string DuplicateKey(const char* name, uint64_t member) {
        HBKey<HBAbstractKey::kMaxLength> text, duplicate;
        M_DBNameList::MakeTextKey(Text(name), text);
        EXPECT_TRUE(M_DBNameList::MakeDuplicateKey(text, Serial(member), duplicate));
        return KeyBytes(duplicate);
    }
    static std::string Data(uint64_t member) { return KeyBytes(Serial(member)); }
    // The digest is ordinary member data under KCount. Any length is accepted here, which lets the
    // tests store digests that the index has to ignore.
    static void SetDigest(DBCatalogMember& member, const std::string& digest) {
        member.SetMemberData(KCount, digest.data(), digest.size());
    }
    // Returns the key of the committed member, or 0 when Create or Commit fails. Callers can test
    // for 0 because issued keys start above it.
    static uint64_t AddWithDigest(DBCatalog& catalog, const char* name, const std::string& digest) {
        DBCatalogMember member(catalog, KNull);
        if (member.Create(nullptr) != 0) return 0;
        member.SetName(Text(name));
        SetDigest(member, digest);
        if (member.Commit(true, nullptr) != 0) return 0;
        return member.GetKey().GetSerialKeyValue();
    }
};

TEST_F(DBCatalogOrderingTest, NamesOfOneTextKeyTakeTheDuplicateForm) {
    ScriptedLockManager locks;
    OrderedCatalog catalog(*mUser);
    const uint64_t first = AddMember(catalog, "Report");
    const uint64_t second = AddMember(catalog, "REPORT");
    const uint64_t other = AddMember(catalog, "Reports");
    // These two checks secure the premise: the first two names collide in the index and the third
    // does not, although it begins with the same letters.
    ASSERT_EQ(TextKey("Report"), TextKey("REPORT"));
    ASSERT_NE(TextKey("Report"), TextKey("Reports"));
    const Entries names = List(KNameList);
    ASSERT_EQ(names.size(), 3u);
    // The first member to take a name gets the plain text key; later ones have to use the
    // duplicate form.
    EXPECT_EQ(names[0], std::make_pair(TextKey("Report"), Data(first)));
    // Directly after the plain key, before any other name.
    EXPECT_EQ(names[1], std::make_pair(DuplicateKey("REPORT", second), Data(second)));
    EXPECT_EQ(names[2], std::make_pair(TextKey("Reports"), Data(other)));

    HBSerialKey<7> key;
    // The question is asked on behalf of a member. The plain entry belongs to the first member, so
    // the name is taken for the second, while the first may keep it even though a duplicate entry
    // exists.
    EXPECT_FALSE(catalog.mNames.IsNameUnique(Text("report"), Serial(second)));
    EXPECT_TRUE(catalog.mNames.IsNameUnique(Text("report"), Serial(first)));
    EXPECT_TRUE(catalog.mNames.IsNameUnique(Text("Memo"), Serial(first)));
    EXPECT_FALSE(catalog.mNames.GetKeyByName(Text("Memo"), key, true));
    // A failed lookup also overwrites the output key with KUnknown, so no earlier result stays
    // behind in it.
    EXPECT_EQ(key, KUnknown);
    catalog.mAccessControl = true;
    // With the first member hidden, a lookup passing false goes on to the duplicate entry and
    // finds the second member. Passing true disregards the hiding and returns the plain entry
    // again.
    catalog.mHidden = {first};
    ASSERT_TRUE(catalog.mNames.GetKeyByName(Text("report"), key, false));
    EXPECT_EQ(key, Serial(second));
    ASSERT_TRUE(catalog.mNames.GetKeyByName(Text("report"), key, true));
    EXPECT_EQ(key, Serial(first));
    // Once both holders of the name are hidden, the lookup has nothing left to return and reports
    // failure.
    catalog.mHidden = {first, second};
    EXPECT_FALSE(catalog.mNames.GetKeyByName(Text("report"), key, false));
    catalog.mHidden.clear();

    // Its own name again, or another case of it, leaves the index alone.
    for (const char* name : {"REPORT", "report"}) {
        DBCatalogMember member(catalog, Serial(second));
        ASSERT_EQ(member.Open(), 0);
        ASSERT_EQ(member.SetName(Text(name)), 0);
        // Update reports whether the index changed. The new name has the same text key and the
        // member already has its entry, so there is nothing to write.
        EXPECT_FALSE(catalog.mNames.Update(member, false));
        ASSERT_EQ(member.Commit(true, nullptr), 0);
    }
    EXPECT_EQ(List(KNameList), names);

    // With the plain entry gone the duplicate still answers for the name.
    DBCatalogMember gone(catalog, Serial(first));
    ASSERT_EQ(gone.Delete(nullptr), 0);
    ASSERT_TRUE(catalog.mNames.GetKeyByName(Text("Report"), key, false));
    EXPECT_EQ(key, Serial(second));
    // A new member of that name takes the free plain key.
    const uint64_t third = AddMember(catalog, "report");
    // The second member keeps its duplicate entry even while the plain key is free; entries are
    // not rewritten when another member leaves. The spelling "report" makes no difference, since
    // it gives the same text key as "Report".
    EXPECT_EQ(List(KNameList), (Entries{{TextKey("report"), Data(third)},
                                        {DuplicateKey("REPORT", second), Data(second)},
                                        {TextKey("Reports"), Data(other)}}));
    HBKey<HBAbstractKey::kMaxLength> entry;
    entry = KNull;
    // The reverse lookup, from member key to index key, has to find the duplicate form as well as
    // a plain one.
    ASSERT_TRUE(catalog.mNames.FindOrderedKey(Serial(second), entry));
    EXPECT_EQ(KeyBytes(entry), DuplicateKey("REPORT", second));
}

TEST_F(DBCatalogOrderingTest, TheCustomOrderStaysWithoutGaps) {
    ScriptedLockManager locks;
    struct Row {
        const char* what;
        // Positions count from 1, as in the stored list. The last two shift rows use 6 and 0,
        // which lie outside 1 ... 5 and must change nothing.
        unsigned long position;  // deleted, or moved by delta
        // A move past either end stops there: position 2 with -5 lands at 1, and position 1 with
        // 10 lands at 5.
        long delta;
        std::vector<int> order;  // of the members 1 ... 5
    } rows[] = {
        {"delete", 2, 0, {1, 3, 4, 5}},
        {"delete", 5, 0, {1, 2, 3, 4}},
        {"shift", 2, -5, {2, 1, 3, 4, 5}},
        {"shift", 2, 1, {1, 3, 2, 4, 5}},
        {"shift", 1, 10, {2, 3, 4, 5, 1}},
        {"shift", 5, -2, {1, 2, 5, 3, 4}},
        {"shift", 3, 0, {1, 2, 3, 4, 5}},
        {"shift", 6, -1, {1, 2, 3, 4, 5}},
        {"shift", 0, 1, {1, 2, 3, 4, 5}},
    };
    // The counter runs on over the rows, so names are not repeated: the first row uses c0 ... c4,
    // the second c5 ... c9.
    int round = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.what) + " " + std::to_string(row.position) + " " + std::to_string(row.delta));
        OrderedCatalog catalog(*mUser);
        catalog.mPath = MakePath({&KValueLists});
        std::vector<uint64_t> keys;
        for (int i = 0; i < 5; ++i) keys.push_back(AddMember(catalog, ("c" + std::to_string(round++)).c_str()));
        // New members are appended, so before the change the list equals the order of creation.
        ASSERT_EQ(CustomOrder(), keys);
        if (std::string(row.what) == "delete") {
            DBCatalogMember member(catalog, Serial(keys[row.position - 1]));
            ASSERT_EQ(member.Delete(nullptr), 0);
        } else {
            // A shift is an edit of the catalog, not of a member. It has to be committed before
            // CustomOrder can find it in the file.
            ASSERT_EQ(catalog.Open(), 0);
            catalog.mCustom.ShiftItemPosition(row.position, row.delta);
            ASSERT_EQ(catalog.Commit(true, nullptr), 0);
        }
        std::vector<uint64_t> expected;
        // Translates the member numbers of the table into the keys issued in this round. For the
        // order 2, 1, 3, 4, 5 the first expected key is keys[1].
        for (int i : row.order) expected.push_back(keys[size_t(i - 1)]);
        EXPECT_EQ(CustomOrder(), expected);
        // Leave an empty catalog to the next row.
        for (uint64_t key : expected) {
            DBCatalogMember member(catalog, Serial(key));
            ASSERT_EQ(member.Delete(nullptr), 0);
        }
        // Deleting the members one after another must also empty the list, otherwise a leftover
        // entry would disturb the next row.
        EXPECT_EQ(CustomOrder(), std::vector<uint64_t>{});
    }
}

TEST_F(DBCatalogOrderingTest, ANewMemberIsShiftedTowardsTheStartWhenAsked) {
    ScriptedLockManager locks;
    OrderedCatalog catalog(*mUser);
    const uint64_t a = AddMember(catalog, "a"), b = AddMember(catalog, "b"), c = AddMember(catalog, "c");
    // The shift is applied after appending: d first goes to position 4 and then moves by -1 to 3,
    // ahead of c.
    catalog.mCustom.SetNewItemShift(-1);
    const uint64_t d = AddMember(catalog, "d");
    EXPECT_EQ(CustomOrder(), (std::vector<uint64_t>{a, b, d, c}));
    // A committed member keeps its place.
    DBCatalogMember member(catalog, Serial(a));
    ASSERT_EQ(member.Open(), 0);
    // The shift of -1 is still set during this commit. A rename must not apply it again, since it
    // concerns new members.
    ASSERT_EQ(member.SetName(Text("z")), 0);
    ASSERT_EQ(member.Commit(true, nullptr), 0);
    EXPECT_EQ(CustomOrder(), (std::vector<uint64_t>{a, b, d, c}));
}

TEST_F(DBCatalogOrderingTest, TheDigestIndexGroupsMembersByTheirSixteenByteDigest) {
    ScriptedLockManager locks;
    OrderedCatalog catalog(*mUser);
    const std::string one(16, '\x11'), two(16, '\x22');
    // Digests of 15 and 17 bytes bracket the one length that is indexed.
    const uint64_t short_ = AddWithDigest(catalog, "s", std::string(15, '\x33'));
    const uint64_t long_ = AddWithDigest(catalog, "l", std::string(17, '\x44'));
    const uint64_t a = AddWithDigest(catalog, "a", one);
    const uint64_t b = AddWithDigest(catalog, "b", one);
    // Both members must really exist. Without this check, a failed Add would also explain why they
    // are missing from the index.
    ASSERT_TRUE(short_ && long_);
    EXPECT_EQ(Digests(), (std::map<std::string, std::vector<uint64_t>>{{one, {a, b}}}));
    {
        DBCatalogMember member(catalog, Serial(a));
        ASSERT_EQ(member.Open(), 0);
        // Changing the digest has to remove the member from its old group as well as add it to the
        // new one. Here b stays behind in the first group.
        SetDigest(member, two);
        ASSERT_EQ(member.Commit(true, nullptr), 0);
    }
    EXPECT_EQ(Digests(), (std::map<std::string, std::vector<uint64_t>>{{one, {b}}, {two, {a}}}));
    {
        DBCatalogMember member(catalog, Serial(b));
        ASSERT_EQ(member.Open(), 0);
        SetDigest(member, two);
        ASSERT_EQ(member.Commit(true, nullptr), 0);
    }
    // The old group goes with its last member.
    EXPECT_EQ(Digests(), (std::map<std::string, std::vector<uint64_t>>{{two, {a, b}}}));
    DBCatalogMember gone(catalog, Serial(a));
    ASSERT_EQ(gone.Delete(nullptr), 0);
    EXPECT_EQ(Digests(), (std::map<std::string, std::vector<uint64_t>>{{two, {b}}}));
}

// The orderings against a model: after every step the name index holds each member once
// under its name's text key or its duplicate form and answers for every name, the custom
// order is the order of creation without gaps, and the digest index groups exactly the
// members with a 16-byte digest; in the file and after reopening it.
TEST_F(DBCatalogOrderingTest, OrderingsAgreeWithAModel) {
    ScriptedLockManager locks;
    const char* other = std::getenv("QX_ORDERING_SEED");  // to try other runs
    // Without the variable the seed is fixed and a run can be repeated. Text that is no number
    // gives seed 0.
    const unsigned seed = other ? unsigned(std::strtoul(other, nullptr, 10)) : 20261216;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // Names equal but for the case of ASCII letters share a text key; no others do.
    const char* pool[] = {"Alpha", "ALPHA", "alpha", "Beta", "bEta", "Gamma", "Delta", "Delta 2", "Alphas"};
    auto folded = [](std::string s) {
        for (char& c : s) c = char(std::tolower((unsigned char)c));
        return s;
    };
    // The model compares folded names where the index compares text keys. Checking all pairs of
    // the pool first proves that both agree, so a later mismatch points at the index.
    for (const char* a : pool)
        for (const char* b : pool) ASSERT_EQ(TextKey(a) == TextKey(b), folded(a) == folded(b)) << a << " " << b;
    // Two of the four values have 16 bytes and belong in the index; the empty one and the one with
    // 15 bytes must stay out.
    const std::string digests[] = {"", std::string(16, 'a'), std::string(16, 'b'), std::string(15, 'c')};

    struct Entry {
        std::string name, digest;
    };
    // The model maps member keys to their committed name and digest. The saved copies hold the
    // state at the opening of the catalog, to which an abort returns.
    std::map<uint64_t, Entry> model, saved;
    std::vector<uint64_t> order, savedOrder;
    auto catalog = std::make_unique<OrderedCatalog>(*mUser);
    bool catalogOpen = false;

    // An ASSERT inside the lambda leaves the lambda alone, not the test. The loop therefore asks
    // HasFatalFailure after each call.
    auto check = [&](const char* step) {
        SCOPED_TRACE(step);
        // Through the iterators, which read the catalog's edit while it is open.
        std::unique_ptr<DBCatalog::DBMemberIterator> names(catalog->MakeIterator(DBCatalog::kNameOrder));
        std::unique_ptr<DBCatalog::DBMemberIterator> custom(catalog->MakeIterator(DBCatalog::kCustomOrder));
        std::vector<uint64_t> walked = Walk(*names);
        // The model does not predict the order of the name walk, so the keys are compared sorted.
        // A missing or doubled member still shows.
        std::sort(walked.begin(), walked.end());
        std::vector<uint64_t> keys;
        for (const auto& entry : model) keys.push_back(entry.first);
        ASSERT_EQ(walked, keys);
        ASSERT_EQ(Walk(*custom), order);
        for (const auto& [key, entry] : model) {
            HBSerialKey<7> found;
            ASSERT_TRUE(catalog->mNames.GetKeyByName(Text(entry.name.c_str()), found, true)) << entry.name;
            // Several members may share a folded name, so a holder other than the one asked for is
            // a correct answer as long as its name folds to the same text.
            EXPECT_EQ(folded(model[found.GetSerialKeyValue()].name), folded(entry.name));
        }
        // An open edit is not in the file yet, so the raw lists need not match the model until it
        // is committed or aborted.
        if (catalogOpen) return;
        std::map<uint64_t, int> seen;
        for (const auto& [entryKey, data] : List(KNameList)) {
            HBSerialKey<7> member;
            member = reinterpret_cast<const unsigned char*>(data.data());
            const uint64_t key = member.GetSerialKeyValue();
            ASSERT_TRUE(model.count(key)) << "a stale name entry";
            ++seen[key];
            const char* name = model[key].name.c_str();
            // Which member holds the plain key depends on the history of renames and deletions,
            // which the model does not track. Both forms are accepted.
            EXPECT_TRUE(entryKey == TextKey(name) || entryKey == DuplicateKey(name, key)) << name;
        }
        // Every entry belongs to a member of the model, so equal sizes mean that none is missing;
        // the counts below then rule out doubled entries.
        EXPECT_EQ(seen.size(), model.size());
        for (const auto& [key, count] : seen) EXPECT_EQ(count, 1) << key;
        EXPECT_EQ(CustomOrder(), order);
        std::map<std::string, std::vector<uint64_t>> groups;
        // Walking the model in key order fills the groups in ascending member keys, the order in
        // which the index lists them.
        for (const auto& [key, entry] : model)
            if (entry.digest.size() == 16) groups[entry.digest].push_back(key);
        EXPECT_EQ(Digests(), groups);
    };
    // Needs a model that is not empty, as the remainder by its size would otherwise divide by
    // zero. The step loop creates a member whenever fewer than two are left, before any branch
    // that picks one.
    auto pick = [&]() -> uint64_t {
        auto it = model.begin();
        std::advance(it, random() % model.size());
        return it->first;
    };
    auto name = [&] { return std::string(pool[random() % std::size(pool)]); };

    for (int step = 0; step < 250; ++step) {
        // The value 7 matches no branch, nor does 5 with the catalog closed or 6 with it open.
        // Such steps just check again that nothing changed.
        const int what = int(random() % 8);
        if (what == 0 || model.size() < 2) {
            DBCatalogMember member(*catalog, KNull);
            ASSERT_EQ(member.Create(nullptr), 0);
            Entry entry{name(), digests[random() % 4]};
            ASSERT_EQ(member.SetName(Text(entry.name.c_str())), 0);
            SetDigest(member, entry.digest);
            // An aborted creation must leave no trace, so neither the model nor the order is
            // touched.
            if (random() % 5 == 0) {
                member.Abort();
            } else {
                ASSERT_EQ(member.Commit(true, nullptr), 0);
                model[member.GetKey().GetSerialKeyValue()] = entry;
                order.push_back(member.GetKey().GetSerialKeyValue());
            }
        } else if (what == 1 || what == 2) {
            // Renames and digest changes, in nested edits that commit or are dropped.
            const uint64_t key = pick();
            DBCatalogMember member(*catalog, Serial(key));
            const int depth = 1 + int(random() % 3);
            // levels[0] is the committed state and levels[n] the state inside the n-th nested
            // edit. Each edit starts from the one around it.
            std::vector<Entry> levels{model[key]};
            for (int level = 0; level < depth; ++level) {
                ASSERT_EQ(member.Open(), 0);
                Entry next = levels.back();
                if (random() % 2) next.name = name();
                if (random() % 2) next.digest = digests[random() % 4];
                ASSERT_EQ(member.SetName(Text(next.name.c_str())), 0);
                SetDigest(member, next.digest);
                levels.push_back(next);
            }
            // Edits close from the inside out. A commit hands its state to the enclosing level, an
            // abort drops it. With two levels, an inner commit followed by an outer abort leaves
            // levels[0] as it was.
            for (int level = depth; level > 0; --level) {
                if (random() % 3) {
                    ASSERT_EQ(member.Commit(true, nullptr), 0);
                    levels[size_t(level - 1)] = levels[size_t(level)];
                } else {
                    member.Abort();
                }
                levels.pop_back();
            }
            model[key] = levels[0];
        } else if (what == 3) {
            const uint64_t key = pick();
            DBCatalogMember member(*catalog, Serial(key));
            ASSERT_EQ(member.Delete(nullptr), 0);
            model.erase(key);
            order.erase(std::find(order.begin(), order.end(), key));
        } else if (what == 4) {
            if (!catalogOpen) {
                ASSERT_EQ(catalog->Open(), 0);
                catalogOpen = true;
                // Taken right after Open, because member edits committed from here on still depend
                // on the outcome of the catalog's edit.
                saved = model;
                savedOrder = order;
            } else if (random() % 3 == 0) {
                catalog->Abort();
                catalogOpen = false;
                // The abort also takes back members created, renamed or deleted since Open,
                // although their own commits succeeded.
                model = saved;
                order = savedOrder;
            } else {
                ASSERT_EQ(catalog->Commit(true, nullptr), 0);
                catalogOpen = false;
            }
        } else if (what == 5 && catalogOpen) {
            // A move in the custom order, inside the catalog's edit.
            const unsigned long position = 1 + random() % order.size();
            const long delta = long(random() % 7) - 3;
            catalog->mCustom.ShiftItemPosition(position, delta);
            const uint64_t moved = order[position - 1];
            order.erase(order.begin() + long(position - 1));
            // The target is clamped against the list without the moved member. With five members,
            // position 4 and delta 3, index 3 is removed, 3 + 3 = 6 is limited to 4, and the
            // member goes to the end.
            const long target = std::clamp(long(position - 1) + delta, 0l, long(order.size()));
            order.insert(order.begin() + target, moved);
        } else if (what == 6 && !catalogOpen) {
            // The catalog was built on the current user object, so it is released before the file
            // is reopened and built anew afterwards.
            catalog.reset();
            Reopen();
            catalog = std::make_unique<OrderedCatalog>(*mUser);
        }
        check(("step " + std::to_string(step)).c_str());
        if (HasFatalFailure()) return;
    }
    if (catalogOpen) {
        ASSERT_EQ(catalog->Commit(true, nullptr), 0);
    }
    // Clearing the flag makes the final check read the raw lists of the reopened file too.
    catalogOpen = false;
    catalog.reset();
    Reopen();
    catalog = std::make_unique<OrderedCatalog>(*mUser);
    check("reopened");
    // After the many commits, aborts and deletions, no lock may remain with the lock manager.
    EXPECT_EQ(locks.mHeld, 0);
}

}  // namespace
}  // namespace Quarn
