/*
 * Checks HBAM slots, the cursors by which callers read and change the keyed tree of a file,
 * through the ids that name them. An id comes from the slot table, gets a place when it is
 * anchored at the top of a tree or at a node, and is then used with keys relative to that anchor.
 * The tests share the fixture's two files and its helpers, and many depend on a helper call having
 * moved the slot's current entry. Later tests compare whole runs against a model or a twin
 * subtree, and the last two run the id table from several threads.
 */
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "HBAM/File/HBFileHeader.h"
#include "HBAM/Keys/HBTransformer.h"
#include "HBAM/Keys/SerialKeyIncrementer.h"
#include "HBAM/Positions/HBAM.h"
#include "HBAM/Positions/HBAMSlot.h"
#include "HBAM/Tree/HPageLayer.h"
#include "HBAM/Tree/HTreeCheck.h"
#include "HBAM/Tree/tests/TreeBuilder.h"
#include "HBAM/Tree/tests/TreeTestSupport.h"

namespace Quarn::TreeTest {
namespace {

class HBAMTest : public TreeFileTest {
protected:
    // A new id anchored at the top of file's tree.
    uint32_t Root(HBFile* file = nullptr) {
        if (!file) file = mFile.get();
        const uint32_t id = HBAM::GetNewHBAM(file);
        // EXPECT and not ASSERT, because an ASSERT needs a function that returns void. The null
        // check on the next line keeps the helper from following a slot that was not handed out.
        EXPECT_NE(id, 0u);
        if (HBAMSlot* slot = HBAM::SlotOf(id)) slot->S_SetupRootId(file);
        return id;
    }
    // Dereferences without a check, and SlotOf gives null for an id it refuses, so pass live ids
    // only. Tests of stale ids go through the static HBAM calls, or hand the stale id to a live
    // slot as an argument.
    static HBAMSlot& S(uint32_t id) { return *HBAM::SlotOf(id); }

    // The length goes in as an unsigned short, so a value must stay within 65535 bytes. The cast
    // is there because the proxy takes a non-const pointer to its bytes.
    static bool Put(uint32_t id, const HBKey<255>& key, const std::string& value) {
        BlobProxy proxy(const_cast<char*>(value.data()), static_cast<uint32_t>(value.size()));
        return S(id).S_Put(key.Bytes(), static_cast<unsigned short>(value.size()), proxy, false);
    }
    // The value under key, "<node>" for a node, "<none>" when absent.
    static std::string Get(uint32_t id, const HBKey<255>& key) {
        // A successful read also leaves the slot standing on the entry it found. Tests use this on
        // purpose, as a step before S_SetPtr or to check later that a call did not move the slot.
        std::string out;
        StringProxy<char> proxy(out);
        bool isValue = false;
        if (!S(id).S_Get(key.Bytes(), proxy, &isValue, false)) return "<none>";
        return isValue ? out : "<node>";
    }
    // The entries below the anchor, each as its sub-key's bytes.
    static std::vector<std::string> Children(uint32_t id) {
        // Starts over from the begin marker, so the result doesn't depend on where the slot stood,
        // but the slot's earlier place is lost. Compare current keys and positions before calling
        // this.
        std::vector<std::string> out;
        S(id).S_GetBegin(false);
        // Room for the longest key: one byte for the total length and up to 255 after it. The key
        // "a" comes out as 2, 1, 'a', so the sub-key's length is in key[1] and its bytes start at
        // key + 2.
        unsigned char key[256];
        NullBlobProxy none;
        // The cap ends a walk that would otherwise go round for ever, so that such an error fails
        // a comparison and does not hang the run.
        for (int i = 0; i < 10000 && S(id).S_Next(key, none, nullptr, false); ++i)
            out.emplace_back(reinterpret_cast<const char*>(key + 2), key[1]);
        return out;
    }

};

using Names = std::vector<std::string>;

// ---- the table ----

TEST_F(HBAMTest, NewIdsNeedAFileAndAreInvalidUntilAnchored) {
    // An id passes through separate states here: handed out and in range, then valid once
    // anchored, then invalidated but still in range, and at last freed and out of range. Being in
    // range says only that the slot is owned, not that it has a place in a tree.
    EXPECT_EQ(HBAM::GetNewHBAM(nullptr), 0u);
    const uint32_t id = HBAM::GetNewHBAM(mFile.get());
    ASSERT_GE(id, 256u);
    EXPECT_TRUE(HBAM::LocalIdInRange(id));
    EXPECT_EQ(HBAM::GetFilePtr(id), mFile.get());
    EXPECT_FALSE(HBAM::IsLocalIdValid(id));
    EXPECT_TRUE(mFile->mSlots.AtomicExists(HBAM::SlotOf(id)));
    // Operations on a slot without a place fail and leave the file open.
    unsigned char key[256] = {0};
    NullBlobProxy none;
    EXPECT_FALSE(S(id).S_Get(Key({"a"}).Bytes(), none, nullptr, false));
    EXPECT_FALSE(S(id).S_Next(key, none, nullptr, false));
    EXPECT_FALSE(S(id).S_Put(Key({"a"}).Bytes(), 0, none, false));
    EXPECT_TRUE(mFile->IsOpen());

    S(id).S_SetupRootId(mFile.get());
    EXPECT_TRUE(HBAM::IsLocalIdValid(id));
    // An empty anchor key stands for the top of the tree, and the current key is a single empty
    // sub-key, the begin marker. The first step forward from there reaches the first entry.
    EXPECT_TRUE(S(id).mAnchorKey.IsEmpty());
    EXPECT_EQ(S(id).mCurrentKey, Key({""}));
    // Invalidating takes the place away but keeps the slot allocated. Only the free below takes it
    // off the file's list and makes the id stale.
    HBAM::InvalidateLocalID(id);
    EXPECT_FALSE(HBAM::IsLocalIdValid(id));
    HBAM::FreeLocalID(id);
    EXPECT_FALSE(HBAM::LocalIdInRange(id));
    EXPECT_FALSE(mFile->mSlots.AtomicExists(HBAM::SlotOf(id)));
}

TEST_F(HBAMTest, IdsBelow256NameNoSlot) {
    Root();  // at least one block exists
    for (uint32_t id : {0u, 1u, 2u, 255u}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(HBAM::LocalIdInRange(id));
        EXPECT_FALSE(HBAM::IsLocalIdValid(id));
        EXPECT_EQ(HBAM::GetFilePtr(id), nullptr);
        EXPECT_EQ(HBAM::SlotOf(id), nullptr);
        HBAM::InvalidateLocalID(id);  // ignored
        HBAM::FreeLocalID(id);        // ignored
    }
}

TEST_F(HBAMTest, The257thSlotMakesASecondBlockAndFreedSlotsAreReused) {
    // Holds because the fixture sets up a fresh table for the test and takes no ids itself. An id
    // taken during set-up would break the block counts below.
    EXPECT_EQ(HBAM::BlockCount(), 0u);
    std::vector<uint32_t> ids;
    for (int i = 0; i < 256; ++i) ids.push_back(HBAM::GetNewHBAM(mFile.get()));
    EXPECT_EQ(HBAM::BlockCount(), 1u);
    // The first 256 ids fill block one exactly, so this one needs a new block and leaves 255 slots
    // in it unused.
    ids.push_back(HBAM::GetNewHBAM(mFile.get()));
    EXPECT_EQ(HBAM::BlockCount(), 2u);
    EXPECT_EQ(std::set<uint32_t>(ids.begin(), ids.end()).size(), ids.size());

    const uint32_t freed = ids[17];
    HBAMSlot* slot = HBAM::SlotOf(freed);
    // The freed slot is taken again although the second block still has untouched slots, which
    // keeps the table from growing under steady allocating and freeing.
    HBAM::FreeLocalID(freed);
    const uint32_t again = HBAM::GetNewHBAM(mFile.get());
    EXPECT_EQ(HBAM::BlockCount(), 2u);
    EXPECT_EQ(HBAM::SlotOf(again), slot);  // the same slot, under a new id
    EXPECT_NE(again, freed);
    // 257 taken, one given back and one taken again leaves 257 on the file's list. A slot that was
    // freed but not unlinked, or linked twice, would show here.
    EXPECT_EQ(mFile->mSlots.AtomicCountOfItems(), 257u);
}

TEST_F(HBAMTest, StaleAndForgedIdsAreRefused) {
    // An id is an index in its low bits with a generation above it. Reusing a slot keeps the index
    // and changes the generation, which is how an old id for the same slot can be told from the
    // live one.
    const uint32_t victim = Root();
    ASSERT_TRUE(Put(victim, Key({"a"}), "1"));
    HBAM::FreeLocalID(victim);
    const uint32_t reused = Root();
    ASSERT_EQ(HBAM::SlotOf(reused), HBAM::SlotOf(reused));
    const uint32_t index = reused & HBAM::kIndexMask;
    ASSERT_EQ(victim & HBAM::kIndexMask, index);  // the stale id names the reused slot's index

    // Each entry spoils one part of the live id: first the generation, by an old one, by zero and
    // by one step too many, then the index, by one past every block and by one in an unused slot.
    // The last has all bits set.
    const uint32_t stale[] = {
        victim,
        index,                                           // generation 0
        reused + (1u << HBAM::kIndexBits),               // a generation not issued yet
        (reused & ~HBAM::kIndexMask) | 0xFFFFF,          // beyond every block
        (reused & ~HBAM::kIndexMask) | (index + 1),      // a slot never handed out
        0xFFFFFFFFu,
    };
    for (uint32_t id : stale) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(HBAM::LocalIdInRange(id));
        EXPECT_FALSE(HBAM::IsLocalIdValid(id));
        EXPECT_EQ(HBAM::GetFilePtr(id), nullptr);
        // The stale id is refused both as source and as destination, since either side could
        // otherwise reach the slot that now belongs to another owner.
        EXPECT_FALSE(HBAM::CopyPtr(id, reused, false));
        EXPECT_FALSE(HBAM::CopyPtr(reused, id, false));
        EXPECT_FALSE(S(reused).S_EqPtr(id));
        EXPECT_FALSE(S(reused).S_SetPtr(id, false));
        EXPECT_FALSE(S(reused).S_GetPtr(Key({"a"}).Bytes(), id, false));
        // Both calls return nothing, so their effect is judged after the loop: had one gone by
        // index alone, it would have hit the reused slot and the live id would no longer be valid.
        HBAM::InvalidateLocalID(id);
        HBAM::FreeLocalID(id);
    }
    // The live id was touched by none of them.
    EXPECT_TRUE(HBAM::IsLocalIdValid(reused));
    // The value was stored through the freed id. It is still found because entries belong to the
    // file's tree and outlive the slot that wrote them.
    EXPECT_EQ(Get(reused, Key({"a"})), "1");
}

TEST_F(HBAMTest, LiveIdsMatchAModelThroughRandomAllocationAndFreeing) {
    // The seed is fixed and put in the trace, so a failing sequence can be run again exactly.
    const unsigned seed = 20261216;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::set<uint32_t> live;
    std::vector<uint32_t> issued;
    for (int step = 0; step < 3000; ++step) {
        // Two steps in three allocate and one frees, so about 2000 ids are issued and about 1000
        // are live at the end. An empty set forces an allocation, which also keeps the modulo
        // below from dividing by zero.
        if (live.empty() || random() % 3 != 0) {
            const uint32_t id = HBAM::GetNewHBAM(mFile.get());
            ASSERT_NE(id, 0u);
            ASSERT_TRUE(live.insert(id).second) << "id issued twice: " << id;
            issued.push_back(id);
        } else {
            auto it = live.begin();
            std::advance(it, random() % live.size());
            HBAM::FreeLocalID(*it);
            live.erase(it);
        }
    }
    // Checks each id ever issued, not just the live ones: a freed id must stay refused even when
    // its slot has since been handed out again.
    for (uint32_t id : issued) ASSERT_EQ(HBAM::LocalIdInRange(id), live.count(id) == 1) << id;
    EXPECT_EQ(mFile->mSlots.AtomicCountOfItems(), live.size());
    // Bounds the table by what is live and not by what was ever issued. With 1000 live ids the
    // limit is (1000 + 512) * 2 = 3024 slots, which allows 11 blocks of 256.
    EXPECT_LE(HBAM::BlockCount() * HBAM::kSlotsPerBlock, (live.size() + 2 * HBAM::kSlotsPerBlock) * 2);
}

// ---- anchoring and walking ----

TEST_F(HBAMTest, SetupRootThenNextYieldsTheFirstTopLevelEntry) {
    // Two slots are used because the writer's puts move the writer. The entries go in as b, a, so
    // finding "a" first shows that the walk follows key order and not the order of storing.
    const uint32_t writer = Root();
    ASSERT_TRUE(Put(writer, Key({"b"}), "two"));
    ASSERT_TRUE(Put(writer, Key({"a"}), "one"));
    const uint32_t reader = Root();
    unsigned char key[256];
    std::string value;
    StringProxy<char> proxy(value);
    bool isValue = false;
    ASSERT_TRUE(S(reader).S_Next(key, proxy, &isValue, false));
    // Compares the whole key with its length byte, key[0] + 1 = 3 bytes. The literal is split
    // before the "a" because 'a' is a hex digit and would otherwise be read as part of the \x01
    // escape.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(key), key[0] + 1u), std::string("\x02\x01" "a", 3));
    EXPECT_EQ(value, "one");
    EXPECT_TRUE(isValue);
    EXPECT_EQ(Children(reader), (Names{"a", "b"}));
}

TEST_F(HBAMTest, PutWithAnEmptyLastSubKeyMakesANode) {
    const uint32_t id = Root();
    NullBlobProxy none;
    // The trailing empty sub-key asks for the node "n" itself, with no value. It does not become
    // an entry of its own: the walk below finds just "n" at the top.
    ASSERT_TRUE(S(id).S_Put(Key({"n", ""}).Bytes(), 0, none, false));
    EXPECT_EQ(Get(id, Key({"n"})), "<node>");
    EXPECT_EQ(Children(id), (Names{"n"}));
    ASSERT_TRUE(Put(id, Key({"n", "x"}), "below"));
    EXPECT_EQ(Get(id, Key({"n", "x"})), "below");
}

TEST_F(HBAMTest, PutRefusesASourceShorterThanTheLength) {
    const uint32_t id = Root();
    char bytes[3] = {'a', 'b', 'c'};
    BlobProxy proxy(bytes, 3);
    // Asks for 4 bytes from a source of 3. The put must fail before it leaves an entry behind, or
    // a later read would find "k" with a value that was never fully supplied.
    EXPECT_FALSE(S(id).S_Put(Key({"k"}).Bytes(), 4, proxy, false));
    EXPECT_EQ(Get(id, Key({"k"})), "<none>");
}

TEST_F(HBAMTest, UnsoundKeysAreRefusedAndChangeNothing) {
    const uint32_t id = Root();
    ASSERT_TRUE(Put(id, Key({"a"}), "1"));
    const unsigned char overrun[] = {2, 5, 'a'};          // sub-key longer than the key
    const unsigned char inner[] = {5, 0, 1, 1, 'a', 0};   // marker before the last sub-key
    const unsigned char marker[] = {2, 0, 1};             // a marker names no entry
    // The keys are malformed in their own length bytes, so each operation has to check a key
    // before it searches with it. The entry "a" is there to show afterwards that no refused call
    // changed the tree.
    for (const unsigned char* key : {overrun, inner, marker}) {
        SCOPED_TRACE(int(key[0]));
        NullBlobProxy none;
        EXPECT_FALSE(S(id).S_Get(key, none, nullptr, false));
        EXPECT_FALSE(S(id).S_PutHierarchy(key, false));
        EXPECT_FALSE(S(id).S_Delete(key, false));
        EXPECT_FALSE(S(id).S_SafeDelete(key, false));
        HBTransformer identity;
        EXPECT_FALSE(S(id).S_Transform(key, identity, false));
        // Taken without an anchor, so that it is still invalid after the three calls only if none
        // of them anchored it.
        const uint32_t dest = HBAM::GetNewHBAM(mFile.get());
        EXPECT_FALSE(S(id).S_GetPtr(key, dest, false));
        EXPECT_FALSE(S(id).S_SetToKeyPtr(key, dest, false));
        EXPECT_FALSE(S(id).S_PutPtr(key, dest, false));
        EXPECT_FALSE(HBAM::IsLocalIdValid(dest));
    }
    NullBlobProxy none;
    EXPECT_FALSE(S(id).S_Put(overrun, 0, none, false));
    EXPECT_FALSE(S(id).S_Put(inner, 0, none, false));
    EXPECT_EQ(Children(id), (Names{"a"}));
    EXPECT_EQ(Get(id, Key({"a"})), "1");
}

TEST_F(HBAMTest, GetPtrOfAMissingKeyLeavesBothSlotsAsTheyWere) {
    const uint32_t id = Root();
    ASSERT_TRUE(Put(id, Key({"a"}), "1"));
    const uint32_t dest = Root();
    // Copies, because S returns a reference: a reference kept here would compare each slot with
    // itself and could not fail.
    const HBAMSlot before = S(id);
    const HBAMSlot destBefore = S(dest);
    EXPECT_FALSE(S(id).S_GetPtr(Key({"missing"}).Bytes(), dest, false));
    EXPECT_FALSE(S(id).S_GetPtr(Key({"a"}).Bytes(), dest, false));  // a value is no anchor
    for (auto [now, then] : {std::pair{&S(id), &before}, std::pair{&S(dest), &destBefore}}) {
        EXPECT_EQ(now->mAnchorKey, then->mAnchorKey);
        EXPECT_EQ(now->mCurrentKey, then->mCurrentKey);
        EXPECT_EQ(now->mState, then->mState);
        EXPECT_EQ(now->mFile, then->mFile);
    }
}

TEST_F(HBAMTest, GetPtrAnchorsTheDestinationAndLeavesThisSlotsEntry) {
    const uint32_t id = Root();
    ASSERT_TRUE(S(id).S_PutHierarchy(Key({"n"}).Bytes(), false));
    ASSERT_TRUE(Put(id, Key({"n", "x"}), "1"));
    ASSERT_TRUE(Put(id, Key({"n", "y"}), "2"));
    ASSERT_TRUE(Put(id, Key({"m"}), "m"));
    // Puts the slot on "m" by reading it. The check after S_GetPtr then shows that searching for
    // "n" left this slot's own entry alone.
    EXPECT_EQ(Get(id, Key({"m"})), "m");
    // Taken in the other file, so that anchoring it has to take it off that file's list and put it
    // on this one's. Closing a file deals with the slots on its list, so a slot left on the wrong
    // list would be missed.
    const uint32_t dest = HBAM::GetNewHBAM(&Other());
    ASSERT_TRUE(S(id).S_GetPtr(Key({"n"}).Bytes(), dest, false));
    EXPECT_EQ(S(id).mCurrentKey, Key({"m"}));
    EXPECT_EQ(S(dest).mAnchorKey, Key({"n"}));
    EXPECT_EQ(HBAM::GetFilePtr(dest), mFile.get());  // moved from the other file
    EXPECT_TRUE(mFile->mSlots.AtomicExists(&S(dest)));
    EXPECT_FALSE(Other().mSlots.AtomicExists(&S(dest)));
    EXPECT_TRUE(HBAM::IsLocalIdValid(dest));
    // Keys and walks on the new slot are relative to its anchor: "n/x" and "n/y" come out as "x"
    // and "y", and the sibling "m" is not seen.
    EXPECT_EQ(Children(dest), (Names{"x", "y"}));
    EXPECT_EQ(Get(dest, Key({"y"})), "2");
}

// Anchoring by a search from an anchor makes the new anchor's path from the anchor's and
// the key: the slot comes out as anchoring at the same entry reached first and its path then
// read from the page (SetPtr) leaves it, over nodes across many pages, keys of one, two and
// three sub-keys, from the top and from an anchored node, on nodes without children, on
// values and on missing entries.
TEST_F(HBAMTest, GetPtrAnchorsAsSetPtrAtTheEntryFound) {
    std::mt19937 random(162);
    const uint32_t id = Root();
    auto name = [](const char* stem, int i) { return stem + std::to_string(i); };
    // The mix depends on i. n0 gets up to 29 children, a node "m" with d0 to d4, and a value v0.
    // n3 stays bare, and v3 is never stored since the loop moves on first.
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(S(id).S_PutHierarchy(Key({name("n", i)}).Bytes(), false));
        if (i % 7 == 3) continue;  // a node without children
        for (int j = 0, count = int(random() % 30); j < count; ++j)
            ASSERT_TRUE(Put(id, Key({name("n", i), name("c", j)}), std::string(20 + random() % 60, 'v')));
        if (i % 3 == 0) {
            ASSERT_TRUE(S(id).S_PutHierarchy(Key({name("n", i), "m"}).Bytes(), false));
            for (int j = 0; j < 5; ++j) ASSERT_TRUE(Put(id, Key({name("n", i), "m", name("d", j)}), "deep"));
        }
        ASSERT_TRUE(Put(id, Key({name("v", i)}), "value"));
    }
    // Page 1 is the root page. The pin holds the frame while the word is read, and each pin needs
    // its own unpin.
    HFrame* root = Pin(1);
    ASSERT_NE(root, nullptr);
    EXPECT_GT(root->GetWord(HFrame::kNextWord), 6u);  // the entries took several pages
    Unpin(root);

    // Each anchoring from the slot from, against anchoring at the entry a read reached.
    auto compare = [&](uint32_t from, const HBKey<255>& key, const std::string& what) {
        SCOPED_TRACE(what);
        // All three slots are new for each comparison, so nothing from an earlier key can make two
        // results agree. An ASSERT inside this lambda leaves the lambda only, and the loops below
        // go on.
        const uint32_t searched = HBAM::GetNewHBAM(mFile.get()), reached = HBAM::GetNewHBAM(mFile.get());
        const uint32_t reader = HBAM::GetNewHBAM(mFile.get());
        // The copy is taken before the search, so both ways start from the same anchor and current
        // entry of the slot from.
        ASSERT_TRUE(HBAM::CopyPtr(from, reader, false));
        const bool anchored = S(from).S_GetPtr(key.Bytes(), searched, false);
        // The read moves the reader onto the entry, which is what S_SetPtr then anchors at. The &&
        // keeps S_SetPtr from running after a read that found a value or nothing.
        const bool atNode = Get(reader, key) == "<node>";
        const bool expected = atNode && S(reader).S_SetPtr(reached, false);
        EXPECT_EQ(expected, anchored);
        if (anchored && expected) {
            const HBAMSlot& a = S(searched);
            const HBAMSlot& b = S(reached);
            EXPECT_EQ(b.mAnchorKey, a.mAnchorKey);
            EXPECT_EQ(b.mAnchorPage, a.mAnchorPage);
            EXPECT_TRUE(b.mAnchorPos == a.mAnchorPos);
            EXPECT_EQ(b.mCurrentPage, a.mCurrentPage);
            EXPECT_TRUE(b.mCurrentPos == a.mCurrentPos);
            EXPECT_EQ(b.mCurrentKey, a.mCurrentKey);
            EXPECT_EQ(b.mState, a.mState);
            // Last on purpose: walking the children moves both slots off the positions compared
            // above.
            EXPECT_EQ(Children(reached), Children(searched));
        }
        HBAM::FreeLocalID(searched);
        HBAM::FreeLocalID(reached);
        HBAM::FreeLocalID(reader);
    };
    // Goes one past the last stem made, so n40 and v40 are missing at the top level too, and the
    // keys below n40 have a missing parent.
    for (int i = 0; i < 41; ++i) {
        compare(id, Key({name("n", i)}), name("n", i));
        compare(id, Key({name("v", i)}), name("v", i));
        compare(id, Key({name("n", i), "m"}), name("n", i) + "/m");
        compare(id, Key({name("n", i), "c1"}), name("n", i) + "/c1");
        compare(id, Key({name("n", i), "m", "d2"}), name("n", i) + "/m/d2");
        const uint32_t node = HBAM::GetNewHBAM(mFile.get());
        // Repeats the comparison from an anchored node, where the new anchor's path is joined from
        // two parts: anchor "n0" and key "m/d4" must give the path n0, m, d4. A node that isn't
        // there is skipped.
        if (S(id).S_GetPtr(Key({name("n", i)}).Bytes(), node, false)) {
            compare(node, Key({"m"}), "from " + name("n", i) + ": m");
            compare(node, Key({"c0"}), "from " + name("n", i) + ": c0");
            compare(node, Key({"m", "d4"}), "from " + name("n", i) + ": m/d4");
        }
        HBAM::FreeLocalID(node);
    }
}

TEST_F(HBAMTest, SetToKeyPtrTellsWhetherItMadeTheNode) {
    const uint32_t id = Root();
    ASSERT_TRUE(Put(id, Key({"v"}), "value"));
    const uint32_t dest = HBAM::GetNewHBAM(mFile.get());
    struct Case {
        const char* name;
        HBKey<255> key;
        bool created;
    };
    // The order matters: the second case finds the node made by the first, and the fourth builds
    // below it.
    const Case cases[] = {
        {"missing", Key({"n"}), true},
        {"existing node", Key({"n"}), false},
        {"a value becomes a node", Key({"v"}), true},
        {"deeper, missing", Key({"n", "m"}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // False here does not mean failure: the node was already there and the destination is
        // anchored all the same. As a refused key also returns false, the destination's anchor is
        // what tells the two apart.
        EXPECT_EQ(S(id).S_SetToKeyPtr(c.key.Bytes(), dest, false), c.created);
        EXPECT_EQ(S(dest).mAnchorKey, c.key);
        EXPECT_EQ(Get(id, c.key), "<node>");
    }
    ASSERT_TRUE(Put(dest, Key({"z"}), "below m"));
    EXPECT_EQ(Get(id, Key({"n", "m", "z"})), "below m");
    // Asking again for a node that exists must not make it anew, since that would drop the entry
    // "z" below it.
    EXPECT_FALSE(S(id).S_SetToKeyPtr(Key({"n", "m"}).Bytes(), dest, false));  // kept its child
    EXPECT_EQ(Get(id, Key({"n", "m", "z"})), "below m");
}

TEST_F(HBAMTest, SetPtrAndPutPtrAnchorAtTheCurrentEntry) {
    const uint32_t id = Root();
    const uint32_t dest = HBAM::GetNewHBAM(mFile.get());
    ASSERT_TRUE(S(id).S_PutPtr(Key({"p"}).Bytes(), dest, false));
    EXPECT_EQ(S(dest).mAnchorKey, Key({"p"}));
    ASSERT_TRUE(Put(dest, Key({"c"}), "child"));
    EXPECT_EQ(Get(id, Key({"p", "c"})), "child");

    const uint32_t second = HBAM::GetNewHBAM(mFile.get());
    // Puts the slot on the node "p", because S_SetPtr takes no key and anchors at whatever entry
    // the slot stands on.
    EXPECT_EQ(Get(id, Key({"p"})), "<node>");
    ASSERT_TRUE(S(id).S_SetPtr(second, false));
    EXPECT_TRUE(S(second).S_EqPtr(dest));
    EXPECT_EQ(Get(id, Key({"p", "c"})), "child");
    // The read just before left the slot on the value "p/c". Anchoring is refused, and the
    // destination keeps its earlier anchor instead of losing its place.
    EXPECT_FALSE(S(id).S_SetPtr(second, false));  // now on a value: no anchor
    EXPECT_EQ(S(second).mAnchorKey, Key({"p"}));
}

TEST_F(HBAMTest, CopyPtrOntoItselfDoesNothingAndOntoAnotherFilesSlotMovesIt) {
    const uint32_t id = Root();
    ASSERT_TRUE(Put(id, Key({"a"}), "1"));
    EXPECT_EQ(Get(id, Key({"a"})), "1");
    const HBAMSlot before = S(id);
    EXPECT_TRUE(HBAM::CopyPtr(id, id, false));
    EXPECT_EQ(S(id).mCurrentKey, before.mCurrentKey);
    EXPECT_EQ(S(id).mFile, mFile.get());

    const uint32_t other = Root(&Other());
    // Set on the destination only. The flag belongs to the slot and not to the place, so copying a
    // place must leave it at 1, where a copy of the whole slot would have reset it.
    S(other).mIgnoreBySafeDelete = 1;
    ASSERT_TRUE(HBAM::CopyPtr(id, other, false));
    EXPECT_EQ(HBAM::GetFilePtr(other), mFile.get());
    EXPECT_TRUE(mFile->mSlots.AtomicExists(&S(other)));
    EXPECT_FALSE(Other().mSlots.AtomicExists(&S(other)));
    EXPECT_EQ(S(other).mIgnoreBySafeDelete, 1);
    // The current entry is copied along with the anchor, so the moved slot goes on from "a" and
    // not from the start.
    EXPECT_EQ(S(other).mCurrentKey, Key({"a"}));
    EXPECT_TRUE(S(other).S_EqPtr(id));
    unsigned char key[256];
    NullBlobProxy none;
    EXPECT_FALSE(S(other).S_Next(key, none, nullptr, false));  // it stood on "a", the last entry
}

TEST_F(HBAMTest, ClosingAFileParksItsSlotsAndSetupRootBringsThemBack) {
    const uint32_t id = Root(&Other());
    ASSERT_TRUE(Put(id, Key({"a"}), "1"));
    ASSERT_TRUE(HBAM::IsLocalIdValid(id));
    // The slot outlives its file: closing takes it off the file's list and parks it on the table's
    // own, with no file. The id stays in range because its holder still has to free it or anchor
    // it again.
    Other().Close();
    EXPECT_FALSE(HBAM::IsLocalIdValid(id));
    EXPECT_EQ(HBAM::GetFilePtr(id), nullptr);
    EXPECT_TRUE(HBAM::LocalIdInRange(id));
    EXPECT_EQ(Other().mSlots.AtomicCountOfItems(), 0u);
    EXPECT_TRUE(mEngine->mSlotTable->mNotOpen.AtomicExists(&S(id)));
    EXPECT_EQ(Get(id, Key({"a"})), "<none>");

    // Anchoring is what takes a parked slot back into use, and it may be in another file than
    // before. The slot must leave the parked list as it joins the file's, or it would stand on two
    // lists.
    S(id).S_SetupRootId(mFile.get());
    EXPECT_TRUE(HBAM::IsLocalIdValid(id));
    EXPECT_EQ(HBAM::GetFilePtr(id), mFile.get());
    EXPECT_FALSE(mEngine->mSlotTable->mNotOpen.AtomicExists(&S(id)));
    EXPECT_TRUE(mFile->mSlots.AtomicExists(&S(id)));
    EXPECT_TRUE(Put(id, Key({"b"}), "2"));
    HBAM::FreeLocalID(id);
    EXPECT_EQ(mFile->mSlots.AtomicCountOfItems(), 0u);
}

TEST_F(HBAMTest, AForceClosedFileRefusesItsSlots) {
    const uint32_t id = Root();
    ASSERT_TRUE(Put(id, Key({"a"}), "1"));
    // Here the slot is not set up again, so each later call must fail by itself: the id is no
    // longer valid, and neither a read nor a write gets through.
    mFile->ForceClose();
    EXPECT_FALSE(HBAM::IsLocalIdValid(id));
    EXPECT_EQ(Get(id, Key({"a"})), "<none>");
    EXPECT_FALSE(Put(id, Key({"b"}), "2"));
    EXPECT_FALSE(S(id).S_IsValid());
}

TEST_F(HBAMTest, IsValidFindsAChangedPlaceAgain) {
    const uint32_t reader = Root();
    const uint32_t writer = Root();
    ASSERT_TRUE(Put(writer, Key({"b"}), "2"));
    EXPECT_EQ(Get(reader, Key({"b"})), "2");
    // The reader remembers a place in the page together with the page's change count. This write
    // changes both where "b" lies and the count, so the remembered place can't be used as it is.
    ASSERT_TRUE(Put(writer, Key({"a"}), "1"));  // shifts "b" in the page
    EXPECT_TRUE(S(reader).S_IsValid());
    HFrame* frame = Pin(S(reader).mCurrentPage);
    ASSERT_NE(frame, nullptr);
    // Equal counts show that the slot has taken up the page as it now is, after finding "b" again
    // by its key.
    EXPECT_EQ(S(reader).mModCount, frame->GetModCount());
    Unpin(frame);
    std::string value;
    StringProxy<char> proxy(value);
    unsigned char key[256];
    EXPECT_FALSE(S(reader).S_Next(key, proxy, nullptr, false));  // "b" is the last entry
    // The length leaves out the leading length byte: "b" counts as its sub-key length byte and one
    // character, so 2. The failed step has not lengthened or emptied the current key.
    EXPECT_EQ(S(reader).mCurrentKey.Length(), 2u);
}

TEST_F(HBAMTest, PrevAtTheFirstEntryLeavesKeyAndProxyUnchanged) {
    const uint32_t id = Root();
    ASSERT_TRUE(Put(id, Key({"a"}), "1"));
    ASSERT_TRUE(Put(id, Key({"b"}), "2"));
    // Places the slot behind the last entry, so the first step back gives "b", the second "a", and
    // the third has nowhere to go.
    S(id).S_GetEnd(false);
    unsigned char key[256];
    std::string value;
    StringProxy<char> proxy(value);
    bool isValue = false;
    ASSERT_TRUE(S(id).S_Prev(key, proxy, &isValue, false));
    EXPECT_EQ(value, "2");
    ASSERT_TRUE(S(id).S_Prev(key, proxy, &isValue, false));
    EXPECT_EQ(key[2], 'a');
    // Fills the whole buffer with a known byte, so that even a partial write by the failing step
    // is seen. Callers can rely on the last key and value they got still being there.
    std::memset(key, 0x5A, sizeof key);
    std::string sentinel = "untouched";
    StringProxy<char> untouched(sentinel);
    isValue = false;
    EXPECT_FALSE(S(id).S_Prev(key, untouched, &isValue, false));
    for (unsigned char byte : key) ASSERT_EQ(byte, 0x5A);
    EXPECT_EQ(sentinel, "untouched");
    EXPECT_EQ(untouched.GetPosition(), 0u);
}

TEST_F(HBAMTest, HoistLiftsTheAnchorOneLevelUntilTheTop) {
    const uint32_t id = Root();
    ASSERT_TRUE(Put(id, Key({"a"}), "1"));
    ASSERT_TRUE(Put(id, Key({"n", "x", "deep"}), "2"));
    ASSERT_TRUE(Put(id, Key({"z"}), "3"));
    const uint32_t deep = HBAM::GetNewHBAM(mFile.get());
    ASSERT_TRUE(S(id).S_GetPtr(Key({"n", "x"}).Bytes(), deep, false));
    EXPECT_EQ(Children(deep), (Names{"deep"}));

    // Hoisting moves the last sub-key of the anchor over to the current key: anchor n/x becomes
    // anchor n with current x, then the empty anchor with current n. The slot so ends on the node
    // it was anchored at.
    ASSERT_TRUE(S(deep).S_Hoist(false));
    EXPECT_EQ(S(deep).mAnchorKey, Key({"n"}));
    EXPECT_EQ(S(deep).mCurrentKey, Key({"x"}));
    ASSERT_TRUE(S(deep).S_Hoist(false));
    EXPECT_TRUE(S(deep).mAnchorKey.IsEmpty());
    EXPECT_EQ(S(deep).mCurrentKey, Key({"n"}));
    unsigned char key[256];
    NullBlobProxy none;
    ASSERT_TRUE(S(deep).S_Next(key, none, nullptr, false));  // on from where the anchor was
    EXPECT_EQ(key[2], 'z');
    // A failed hoist must not cost the slot its place: it is still valid and can be walked from
    // the top.
    EXPECT_FALSE(S(deep).S_Hoist(false));  // nothing above the top
    EXPECT_TRUE(S(deep).mAnchorKey.IsEmpty());
    EXPECT_TRUE(HBAM::IsLocalIdValid(deep));
    EXPECT_EQ(Children(deep), (Names{"a", "n", "z"}));
}

TEST_F(HBAMTest, GetCurrentSubkeyCopiesWhatFits) {
    const uint32_t id = Root();
    ASSERT_TRUE(Put(id, Key({"abc"}), "1"));
    HPosInfo pos;
    ASSERT_TRUE(pos.RestorePosition(S(id)));
    struct Case {
        const char* name;
        const char* key;  // nullptr: the begin marker
        unsigned short length;
        bool ok;
        std::string bytes;
    };
    // The limit counts the length byte as well, so "abc" needs 4 bytes. A limit of 0 means none,
    // and the marker is a single zero byte. The explicit string lengths are needed because a plain
    // literal would end at that zero.
    const Case cases[] = {
        {"no limit", "abc", 0, true, std::string("\x03" "abc", 4)},
        {"exact room", "abc", 4, true, std::string("\x03" "abc", 4)},
        {"one byte short", "abc", 3, false, ""},
        {"marker", nullptr, 1, true, std::string("\0", 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.key ? pos.SetCurrent(Key({c.key}).Bytes(), false) : pos.First());
        unsigned char buffer[8];
        std::memset(buffer, 0xEE, sizeof buffer);
        EXPECT_EQ(pos.GetCurrentSubkey(buffer, c.length), c.ok);
        // On failure all 8 bytes are compared with the fill, so a copy cut short would be noticed.
        // On success only the bytes expected are looked at.
        const std::string expected = c.ok ? c.bytes : std::string(8, '\xEE');
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), expected.size()), expected);
    }
    // A position without a level has no current sub-key, so the copy must fail here even though no
    // limit is given.
    pos.Slot().mCurrentPos.mLevel = HSlotPos::kNone;
    unsigned char buffer[8];
    EXPECT_FALSE(pos.GetCurrentSubkey(buffer, 0));
    pos.DontSavePosition();
}

// ---- transform and compare ----

TEST_F(HBAMTest, TransformWithTheBaseTransformerRewritesOnlyExistingValues) {
    const uint32_t id = Root();
    ASSERT_TRUE(Put(id, Key({"v"}), "kept bytes"));
    ASSERT_TRUE(S(id).S_PutHierarchy(Key({"n"}).Bytes(), false));
    ASSERT_TRUE(Put(id, Key({"n", "c"}), "child"));
    // Notes the page's change count before the transforms. As the base transformer leaves the
    // bytes as they are, a higher count is the only sign that a value was written at all.
    HFrame* frame = Pin(2);
    ASSERT_NE(frame, nullptr);
    const uint32_t before = frame->GetModCount();
    Unpin(frame);

    HBTransformer missing;
    // Success with nothing stored: a missing entry is no error for the transform, and the base
    // transformer does not ask for one to be made.
    EXPECT_TRUE(S(id).S_Transform(Key({"m"}).Bytes(), missing, false));
    EXPECT_EQ(Get(id, Key({"m"})), "<none>");

    HBTransformer existing;
    EXPECT_TRUE(S(id).S_Transform(Key({"v"}).Bytes(), existing, false));
    EXPECT_EQ(Get(id, Key({"v"})), "kept bytes");
    frame = Pin(2);
    EXPECT_GT(frame->GetModCount(), before);  // it was written back
    Unpin(frame);

    HBTransformer node;  // a hierarchy is no value: left alone
    EXPECT_FALSE(S(id).S_Transform(Key({"n"}).Bytes(), node, false));
    EXPECT_EQ(Get(id, Key({"n", "c"})), "child");
}

// A step that writes its own bytes whatever stood there is handed none of the old value,
// and its bytes replace it, longer or shorter, as they make a missing entry.
TEST_F(HBAMTest, TransformThatReadsNoValueReplacesItUnseen) {
    // Records what it was handed before putting its own bytes in place. As ReadsValue is false,
    // mBytes should still be empty when the call operator runs, and mSeen keeps that for the test
    // to check.
    class Overwrite final : public HBTransformer {
    public:
        explicit Overwrite(std::string bytes) : mNew(std::move(bytes)) {}
        bool operator()(bool exists) override {
            mExisted = exists;
            mSeen = mBytes;
            mBytes = mNew;
            // The proxy has to be told the new length after its string was assigned, since the
            // number of bytes to store is taken through the proxy.
            mProxy.SetSize(uint32_t(mBytes.size()));
            return true;
        }
        BlobProxy& Blob() override { return mProxy; }
        bool ReadsValue() const override { return false; }
        std::string mNew, mBytes, mSeen;
        bool mExisted = false;

    private:
        // Must stay declared after mBytes: members are built in order of declaration, and this one
        // is built from that string.
        StringProxy<char> mProxy{mBytes};
    };
    const uint32_t id = Root();
    ASSERT_TRUE(Put(id, Key({"v"}), "old bytes, longer than the new"));
    struct Case {
        const char* key;
        const char* bytes;
        bool existed;
    };
    // The first two cases build on each other: the value of "v" goes from 30 bytes to 5 and then
    // to 44, so it has to shrink and grow in place. The third makes an entry that was missing.
    const Case cases[] = {
        {"v", "short", true},
        {"v", "now longer than any value it replaced before", true},
        {"m", "made", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " <- " + c.bytes);
        Overwrite write(c.bytes);
        EXPECT_TRUE(S(id).S_Transform(Key({c.key}).Bytes(), write, false));
        EXPECT_EQ(write.mExisted, c.existed);
        EXPECT_EQ(write.mSeen, "");
        EXPECT_EQ(Get(id, Key({c.key})), c.bytes);
    }
}

TEST_F(HBAMTest, TransformIssuesSerialKeysFromAStoredCounter) {
    const uint32_t id = Root();
    // Key and incrementer are new in each round, so the count can come only from the stored value.
    // A missing counter gives 1, and the next rounds find 1 and 2 and give 2 and 3.
    for (uint64_t expected = 1; expected <= 3; ++expected) {
        HBKey<255> issued{std::in_place, 0};
        SerialKeyIncrementer next(issued);
        ASSERT_TRUE(S(id).S_Transform(Key({"counter"}).Bytes(), next, false));
        EXPECT_EQ(issued.GetSerialKeyValue(), expected);
        // The counter is stored in the form of a key without its leading length byte, hence the +
        // 1.
        EXPECT_EQ(Get(id, Key({"counter"})), std::string(reinterpret_cast<const char*>(issued.Bytes() + 1), issued.Length()));
    }
}

TEST_F(HBAMTest, EqPtrNeedsTheSameFileAndAnchor) {
    const uint32_t a = Root();
    const uint32_t b = Root();
    const uint32_t elsewhere = Root(&Other());
    // Both slots stand at the top of the same file and are equal though their ids differ. The
    // third has the same empty anchor key, so there the file alone makes the difference.
    EXPECT_TRUE(S(a).S_EqPtr(b));
    EXPECT_EQ(S(a).mAnchorKey, S(elsewhere).mAnchorKey);
    EXPECT_FALSE(S(a).S_EqPtr(elsewhere));
    ASSERT_TRUE(S(a).S_PutPtr(Key({"n"}).Bytes(), b, false));
    EXPECT_FALSE(S(a).S_EqPtr(b));
}

// ---- deletion ----

TEST_F(HBAMTest, DeleteRemovesTheEntryWithItsSubtree) {
    const uint32_t id = Root();
    ASSERT_TRUE(Put(id, Key({"a"}), "1"));
    ASSERT_TRUE(Put(id, Key({"n", "x"}), "2"));
    ASSERT_TRUE(Put(id, Key({"n", "y", "z"}), "3"));
    EXPECT_TRUE(S(id).S_Delete(Key({"n"}).Bytes(), false));
    EXPECT_EQ(Children(id), (Names{"a"}));
    EXPECT_EQ(Get(id, Key({"n", "y", "z"})), "<none>");
    // The first delete took the node, so the second finds nothing and says so by its result.
    EXPECT_FALSE(S(id).S_Delete(Key({"n"}).Bytes(), false));
}

TEST_F(HBAMTest, SafeDeleteIsBlockedByAPositionInsideTheSubtree) {
    const uint32_t id = Root();
    ASSERT_TRUE(Put(id, Key({"n", "x", "leaf"}), "1"));
    ASSERT_TRUE(Put(id, Key({"m"}), "2"));
    const uint32_t inside = HBAM::GetNewHBAM(mFile.get());
    ASSERT_TRUE(S(id).S_GetPtr(Key({"n", "x"}).Bytes(), inside, false));

    // The other slot is anchored at n/x, which lies inside the subtree of "n". Removing it would
    // take the anchor away from under that slot, so the whole delete is refused and nothing below
    // "n" goes.
    EXPECT_FALSE(S(id).S_SafeDelete(Key({"n"}).Bytes(), false));
    EXPECT_EQ(Get(id, Key({"n", "x", "leaf"})), "1");
    EXPECT_TRUE(S(id).S_SafeDelete(Key({"m"}).Bytes(), false));  // outside: deleted
    EXPECT_EQ(Get(id, Key({"m"})), "<none>");

    // A slot with this flag set no longer holds a subtree in place. Its owner must then expect the
    // anchor to be gone, which is why the slot is anchored again below before it is used.
    S(inside).mIgnoreBySafeDelete = 1;
    EXPECT_TRUE(S(id).S_SafeDelete(Key({"n"}).Bytes(), false));
    EXPECT_EQ(Children(id), Names{});

    ASSERT_TRUE(Put(id, Key({"n", "x", "leaf"}), "1"));
    S(inside).mIgnoreBySafeDelete = 0;
    ASSERT_TRUE(S(id).S_GetPtr(Key({"n", "x"}).Bytes(), inside, false));
    // A slot anchored exactly at the key blocks as well, not only one further down. Freeing that
    // slot lifts the block.
    EXPECT_FALSE(S(id).S_SafeDelete(Key({"n", "x"}).Bytes(), false));
    HBAM::FreeLocalID(inside);
    EXPECT_TRUE(S(id).S_SafeDelete(Key({"n", "x"}).Bytes(), false));
    EXPECT_EQ(Get(id, Key({"n", "x", "leaf"})), "<none>");
}

// Deleting many keys at once leaves what deleting them one by one leaves: two twin nodes
// of records (nodes of a few values, across pages) with positions resting at and below
// the same records of each, some ignoring safe deletes; a run of ascending keys goes from
// one twin together and from the other one by one. A key that is not there ends the run
// and leaves it and the keys after it alone.
TEST_F(HBAMTest, SafeDeleteEachLeavesWhatSafeDeletesOneByOneLeave) {
    for (const unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        const uint32_t top = Root();
        // The seed is part of the node names, so each round works on two nodes of its own in the
        // one file.
        const std::string twins[2] = {"a" + std::to_string(seed), "b" + std::to_string(seed)};
        uint32_t node[2];
        auto name = [](int i) {
            char text[8];
            // The zeros in front make byte order the same as number order, r0002 before r0010. The
            // run of keys has to be ascending, and the names are collected by rising i.
            std::snprintf(text, sizeof text, "r%04d", i);
            return std::string(text);
        };
        const int records = 50 + int(rng() % 300);
        for (int i = 0; i < records; ++i) {
            // Drawn once per record, before the loop over the twins, so both get the same shape.
            // With 0 fields the record is itself a value, with 1 to 3 it is a node holding f0 up
            // to f2.
            const int fields = int(rng() % 4);
            const std::string value(size_t(rng() % 60), char('a' + rng() % 26));
            for (const std::string& twin : twins) {
                if (fields == 0) {
                    ASSERT_TRUE(Put(top, Key({twin, name(i)}), value));
                }
                for (int f = 0; f < fields; ++f) ASSERT_TRUE(Put(top, Key({twin, name(i), "f" + std::to_string(f)}), value));
            }
        }
        for (int t = 0; t < 2; ++t) {
            node[t] = HBAM::GetNewHBAM(mFile.get());
            ASSERT_TRUE(S(top).S_GetPtr(Key({twins[t]}).Bytes(), node[t], false));
        }
        // Positions at a record or at a value below one, the same in both twins.
        std::vector<uint32_t> resting;
        for (int n = int(rng() % 6); n > 0; --n) {
            const int i = int(rng() % records);
            const bool ignore = rng() % 3 == 0;
            for (int t = 0; t < 2; ++t) {
                const uint32_t id = HBAM::GetNewHBAM(mFile.get());
                // Noted before the anchoring is tried, so that the id is freed at the end of the
                // round even when the record is a value and nothing was anchored.
                resting.push_back(id);
                if (!S(node[t]).S_GetPtr(Key({name(i)}).Bytes(), id, false)) continue;  // a value: nothing rests
                S(id).mIgnoreBySafeDelete = ignore ? 1 : 0;
            }
        }
        std::vector<std::string> names;
        for (int i = 0; i < records; ++i)
            if (rng() % 2 == 0) names.push_back(name(i));
        // Now and then one of the keys names a record deleted before the run.
        size_t absentAt = names.size();
        if (!names.empty() && rng() % 2 == 0) {
            absentAt = rng() % names.size();
            for (int t = 0; t < 2; ++t) ASSERT_TRUE(S(node[t]).S_Delete(Key({names[absentAt]}).Bytes(), false));
        }
        std::vector<HBKey<255>> keys;
        for (const std::string& n : names) keys.push_back(Key({n}));
        std::vector<const unsigned char*> raw;
        // The pointers lead into the elements of keys, so they are taken only once that vector is
        // complete: adding to it may move its elements.
        for (const HBKey<255>& k : keys) raw.push_back(k.Bytes());
        // The result is the index at which the run stopped. A record held by a resting position
        // stays, but does not end the run and still counts: only a key that isn't there stops it.
        EXPECT_EQ(S(node[0]).S_SafeDeleteEach(raw.data(), raw.size(), false), absentAt);
        // The results are not checked, as a held record rightly gives false. What counts is that
        // both twins are left with the same records.
        for (size_t k = 0; k < absentAt; ++k) S(node[1]).S_SafeDelete(raw[k], false);
        const std::vector<std::string> left = Children(node[0]);
        EXPECT_EQ(left, Children(node[1]));
        for (const std::string& child : left) {
            const HBKey<255> key = Key({twins[0], child}), twin = Key({twins[1], child});
            EXPECT_EQ(Get(top, key), Get(top, twin)) << child;
            // Goes one past the highest field ever stored, so f3 reads as missing in both twins.
            // For a record that is a plain value all four do.
            for (int f = 0; f < 4; ++f) {
                const std::string field = "f" + std::to_string(f);
                EXPECT_EQ(Get(top, Key({twins[0], child, field})), Get(top, Key({twins[1], child, field}))) << child;
            }
        }
        for (uint32_t id : resting) HBAM::FreeLocalID(id);
        for (uint32_t id : node) HBAM::FreeLocalID(id);
        HBAM::FreeLocalID(top);
    }
    std::string why;
    // Run once after all rounds, because equal contents in the twins would not show damage in the
    // page structure itself.
    EXPECT_TRUE(CheckTree(*mFile, why)) << why;
}

TEST_F(HBAMTest, SafeDeleteOfTheEmptyKeyIsBlockedByTheSlotItself) {
    const uint32_t id = Root();
    const uint32_t node = HBAM::GetNewHBAM(mFile.get());
    ASSERT_TRUE(S(id).S_PutPtr(Key({"n"}).Bytes(), node, false));
    ASSERT_TRUE(Put(node, Key({"c"}), "1"));
    // The empty key names the slot's own anchor. The slot therefore counts as a position inside
    // the subtree to be deleted and blocks it, until its flag says to ignore it.
    const HBKey<255> empty{std::in_place, 0};
    EXPECT_FALSE(S(node).S_SafeDelete(empty.Bytes(), false));
    EXPECT_EQ(Get(id, Key({"n", "c"})), "1");
    S(node).mIgnoreBySafeDelete = 1;
    EXPECT_TRUE(S(node).S_SafeDelete(empty.Bytes(), false));
    EXPECT_EQ(Get(id, Key({"n"})), "<none>");
}

TEST_F(HBAMTest, ASlotThatDeletedItsOwnAnchorHasNoPlace) {
    const uint32_t id = Root();
    ASSERT_TRUE(Put(id, Key({"h"}), "sibling"));
    for (bool safe : {false, true}) {
        SCOPED_TRACE(safe);
        const uint32_t node = HBAM::GetNewHBAM(mFile.get());
        // Makes the node anew in the second round, since the first round deleted it.
        ASSERT_TRUE(S(id).S_SetToKeyPtr(Key({"n"}).Bytes(), node, false));
        // Needed for the safe delete, which the slot would otherwise block by standing on the node
        // itself.
        S(node).mIgnoreBySafeDelete = 1;
        const HBKey<255> empty{std::in_place, 0};
        EXPECT_TRUE(safe ? S(node).S_SafeDelete(empty.Bytes(), false) : S(node).S_Delete(empty.Bytes(), false));
        // The delete has to clear the place of the slot it was called on, or later calls would
        // work from an anchor that no longer exists.
        EXPECT_FALSE(HBAM::IsLocalIdValid(node));
        EXPECT_FALSE(S(node).S_Delete(empty.Bytes(), false));  // no anchor to stand on
        EXPECT_EQ(Children(id), (Names{"h"}));
    }
}

TEST_F(HBAMTest, TheAnchorItselfTakesNoValue) {
    const uint32_t id = Root();
    ASSERT_TRUE(Put(id, Key({"h"}), "sibling"));
    const uint32_t node = HBAM::GetNewHBAM(mFile.get());
    ASSERT_TRUE(S(id).S_SetToKeyPtr(Key({"n"}).Bytes(), node, false));
    const HBKey<255> empty{std::in_place, 0};
    // A value stored at the anchor would turn the node into a value while the slot is still
    // anchored there, so the put is refused and so is the transform.
    EXPECT_FALSE(Put(node, empty, "1234"));
    HBTransformer identity;
    EXPECT_FALSE(S(node).S_Transform(empty.Bytes(), identity, false));
    EXPECT_EQ(Get(id, Key({"n"})), "<node>");
    ASSERT_TRUE(Put(node, Key({"c"}), "child"));
    EXPECT_EQ(Get(id, Key({"h"})), "sibling");
    EXPECT_EQ(Get(id, Key({"n", "c"})), "child");
}

TEST_F(HBAMTest, DeleteBelowEmptiesTheAnchorAndKeepsIt) {
    const uint32_t id = Root();
    const uint32_t node = HBAM::GetNewHBAM(mFile.get());
    ASSERT_TRUE(S(id).S_PutPtr(Key({"n"}).Bytes(), node, false));
    for (const char* name : {"a", "b", "c"}) ASSERT_TRUE(Put(node, Key({name, "deeper"}), name));
    // Lies right behind the node in key order, so a delete that ran past the end of the subtree
    // would take it too.
    ASSERT_TRUE(Put(id, Key({"z"}), "after"));
    EXPECT_TRUE(S(node).S_DeleteBelow(false));
    EXPECT_EQ(Children(node), Names{});
    EXPECT_EQ(Get(id, Key({"n"})), "<node>");
    EXPECT_EQ(Children(id), (Names{"n", "z"}));
    // The anchor is kept, so the same slot can go on storing below it without being set up again.
    ASSERT_TRUE(Put(node, Key({"again"}), "x"));
    EXPECT_EQ(Get(id, Key({"n", "again"})), "x");
}

TEST_F(HBAMTest, DeleteBelowTheTopEmptiesTheTree) {
    const uint32_t id = Root();
    for (const char* name : {"a", "b", "c"}) ASSERT_TRUE(Put(id, Key({name, "x"}), name));
    // At the top there is no anchor entry to keep, only the tree's own markers. The put that
    // follows shows that the emptied tree still takes entries.
    EXPECT_TRUE(S(id).S_DeleteBelow(false));
    EXPECT_EQ(Children(id), Names{});
    ASSERT_TRUE(Put(id, Key({"new"}), "1"));
    EXPECT_EQ(Children(id), (Names{"new"}));
}

// A model check across pages: many entries stored, read, walked both ways and deleted
// through slots agree with a map.
TEST_F(HBAMTest, SlotsAgreeWithAMapAcrossPages) {
    const unsigned seed = 77;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const uint32_t writer = Root();
    const uint32_t reader = Root();
    std::map<std::string, std::string> model;
    for (int step = 0; step < 600; ++step) {
        // Only 300 names for 600 steps, so many puts replace a value of another length and some
        // deletes name a key that is absent. The model's erase then returns 0 and the slot must
        // return false.
        const std::string name = "k" + std::to_string(random() % 300);
        if (random() % 4 == 0) {
            EXPECT_EQ(S(writer).S_Delete(Key({name}).Bytes(), false), model.erase(name) == 1) << name;
        } else {
            const std::string value(10 + random() % 90, char('a' + random() % 26));
            ASSERT_TRUE(Put(writer, Key({name}), value)) << name;
            model[name] = value;
        }
        // The reader's last place is older than up to 50 changes by the writer, so each probe also
        // tests that a slot can work on after pages have moved beneath it.
        if (step % 50 == 0) {
            const std::string probe = "k" + std::to_string(random() % 300);
            // The model is indexed only if the name is there. Indexing it for a missing name would
            // add an empty entry and spoil the final comparison.
            EXPECT_EQ(Get(reader, Key({probe})), model.count(probe) ? model[probe] : "<none>") << probe;
        }
    }
    HFrame* root = Pin(1);
    ASSERT_NE(root, nullptr);
    EXPECT_GT(root->GetWord(HFrame::kNextWord), 3u);  // the entries took several pages
    Unpin(root);
    Names expected;
    // The map sorts by bytes, so "k10" comes before "k2". The tree has to give the names in that
    // same order.
    for (auto& [name, value] : model) expected.push_back(name);
    EXPECT_EQ(Children(reader), expected);
    Names backwards;
    S(reader).S_GetEnd(false);
    unsigned char key[256];
    NullBlobProxy none;
    for (int i = 0; i < 10000 && S(reader).S_Prev(key, none, nullptr, false); ++i)
        backwards.insert(backwards.begin(), std::string(reinterpret_cast<char*>(key + 2), key[1]));
    EXPECT_EQ(backwards, expected);
}

// A page from disk may hold a 255-byte sub-key, which no key can carry: a step onto it
// reports the file damaged instead of writing the key past its storage.
TEST_F(HBAMTest, AStepOntoASubKeyTooLongForAKeyReportsTheFileDamaged) {
    const std::string longName(255, 'x');
    for (bool forward : {true, false}) {
        SCOPED_TRACE(forward ? "forward" : "backward");
        // The first round ends with the file closed by the damage it met, so the second needs a
        // new one.
        if (!mFile->IsOpen()) {
            mFile = std::make_unique<HBFile>(PathOf(forward ? "f.qx7" : "b.qx7"));
            ASSERT_TRUE(mFile->CreateOpen(nullptr));
        }
        HFrame* frame = Pin(2);
        ASSERT_NE(frame, nullptr);
        // Writes the page directly, since a put could not make this entry: its sub-key takes 255
        // bytes and a length byte, 256 in all, and a key holds at most 255. The first and last
        // leaves are the begin and end markers.
        LayOut(PageOf(*frame), 0, {Leaf{{""}, ""}, Leaf{{"a"}, "1"}, Leaf{{longName}, "2"}, Leaf{{"z"}, "3"},
                                   Leaf{{"\xFF\xFF"}, ""}});
        Unpin(frame, true);
        const uint32_t id = Root();
        HBAMSlot& slot = S(id);
        forward ? slot.S_GetBegin(false) : slot.S_GetEnd(false);
        unsigned char key[256];
        NullBlobProxy none;
        // The first step lands on the good neighbour, "a" going forward or "z" going back. The
        // long entry lies next to both, so each direction meets it on its second step.
        ASSERT_TRUE(forward ? slot.S_Next(key, none, nullptr, false) : slot.S_Prev(key, none, nullptr, false));
        EXPECT_EQ(key[2], forward ? 'a' : 'z');
        EXPECT_FALSE(forward ? slot.S_Next(key, none, nullptr, false) : slot.S_Prev(key, none, nullptr, false));
        // The refused step must leave the rest of the slot alone: its flag is still 0 and its
        // current key is still the last good one.
        EXPECT_EQ(slot.mIgnoreBySafeDelete, 0);
        EXPECT_EQ(slot.mCurrentKey.Bytes()[2], forward ? 'a' : 'z');
        EXPECT_EQ(mFile->mLastError, Error(805));
        EXPECT_FALSE(mFile->IsOpen());
        HBAM::FreeLocalID(id);
    }
}

// Several threads take and give back ids at once; every id a thread holds stays its own.
TEST_F(HBAMTest, ThreadsAllocateAndFreeIdsSideBySide) {
    constexpr int kThreads = 4;
    // The threads count errors here and do not assert themselves, so the test is judged once,
    // after all have been joined.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value, because the loop variable changes while the
        // thread is starting.
        threads.emplace_back([&, t] {
            std::mt19937 random(1000 + t);
            std::vector<uint32_t> mine;
            for (int step = 0; step < 2000; ++step) {
                if (mine.empty() || random() % 2 == 0) {
                    const uint32_t id = HBAM::GetNewHBAM(mFile.get());
                    if (id == 0) ++failures;
                    mine.push_back(id);
                } else {
                    const size_t at = random() % mine.size();
                    HBAM::FreeLocalID(mine[at]);
                    // Another thread may already have taken the same slot again. The old id must
                    // be refused even so, because the slot's new id has another generation.
                    if (HBAM::LocalIdInRange(mine[at])) ++failures;
                    mine.erase(mine.begin() + static_cast<long>(at));
                }
                for (uint32_t id : mine)
                    if (HBAM::GetFilePtr(id) != mFile.get() || HBAM::IsLocalIdValid(id)) ++failures;
            }
            for (uint32_t id : mine) HBAM::FreeLocalID(id);
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    // Each thread frees what it still holds before it ends, so anything left on the file's list
    // was lost in a race between linking and unlinking.
    EXPECT_EQ(mFile->mSlots.AtomicCountOfItems(), 0u);
}

// A host's guest calls go from an id to its file's identity, and take new ids beside it,
// while the last close of that file parks its slots and frees it on another thread: each
// look sees the whole file (its own serial number and kind) or no file, never a file half
// gone, and an id taken beside is bound to the file before its close parks it, or not made.
TEST_F(HBAMTest, AFileClosedAndFreedUnderAnotherThreadIsSeenWholeOrNotAtAll) {
    constexpr int kRounds = 40;
    constexpr int kIdsPerFile = 8;
    // The ids of the file now open and its serial number, published together.
    std::atomic<uint32_t> ids[kIdsPerFile] = {};
    std::atomic<int32_t> serial{0};
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::atomic<long> seen{0};
    // Taken before the threads start, so that the final check measures only what the rounds left
    // behind.
    const size_t parkedBefore = mEngine->mSlotTable->mNotOpen.AtomicCountOfItems();
    std::thread reader([&] {
        while (!done.load(std::memory_order_acquire)) {
            for (std::atomic<uint32_t>& at : ids) {
                // Loaded before the id, in the same order as the writer stores them. The old ids
                // are set to zero before the next serial is stored, so a serial seen here can't be
                // paired with an id from an earlier file.
                const int32_t expected = serial.load(std::memory_order_acquire);
                const uint32_t id = at.load(std::memory_order_acquire);
                int32_t serialNumber = 0;
                int32_t kind = kHBUnknown;
                if (id == 0) continue;
                const uint32_t beside = HBAM::GetNewHBAMBeside(id);
                // False is a proper answer and not counted as wrong: the file may have closed
                // since the id was loaded.
                if (HBAM::GetFileIdentity(id, serialNumber, kind)) {
                    ++seen;
                    // An id is published after its file's serial and retired before the next.
                    if (kind != kHBLocal || (serialNumber != expected && serial.load() == expected)) ++wrong;
                }
                if (beside != 0 && HBAM::GetFileIdentity(beside, serialNumber, kind) &&
                    (kind != kHBLocal || (serialNumber != expected && serial.load() == expected)))
                    ++wrong;
                // Called even when no id was made, since freeing 0 is ignored. By now the slot may
                // be on the file's list or parked, and it has to come off whichever it is.
                HBAM::FreeLocalID(beside);
            }
        }
    });
    for (int round = 0; round < kRounds; ++round) {
        auto file = std::make_unique<HBFile>(PathOf("closing-" + std::to_string(round) + ".qx7"));
        ASSERT_TRUE(file->CreateOpen(nullptr));
        serial.store(file->mSerialNumber, std::memory_order_release);
        uint32_t mine[kIdsPerFile];
        for (int i = 0; i < kIdsPerFile; ++i) {
            mine[i] = HBAM::GetNewHBAM(file.get());
            ASSERT_NE(mine[i], 0u);
            ids[i].store(mine[i], std::memory_order_release);
        }
        ASSERT_TRUE(file->Close());
        // The file's memory goes while its ids are still published, so the reader keeps asking
        // about a file that no longer exists. Only the parking done by the close stands between
        // those ids and the freed file.
        file.reset();
        for (int i = 0; i < kIdsPerFile; ++i) {
            int32_t serialNumber = 0;
            int32_t kind = kHBUnknown;
            EXPECT_FALSE(HBAM::GetFileIdentity(mine[i], serialNumber, kind)) << "parked with the file's close";
            // Withdrawn before the id is freed. The reader may still hold it from an earlier load,
            // and is then refused because the id has become stale.
            ids[i].store(0, std::memory_order_release);
            HBAM::FreeLocalID(mine[i]);
            EXPECT_FALSE(HBAM::GetFileIdentity(mine[i], serialNumber, kind));
        }
    }
    done.store(true, std::memory_order_release);
    // Has to come before the checks: until it has ended, the reader may still hold an id taken
    // beside a closed file, which would add to the number of parked slots.
    reader.join();
    EXPECT_EQ(wrong.load(), 0);
    // Every id taken beside a closing file was parked with the rest and freed.
    EXPECT_EQ(mEngine->mSlotTable->mNotOpen.AtomicCountOfItems(), parkedBefore);
    EXPECT_EQ(HBAM::GetNewHBAMBeside(0), 0u);
    EXPECT_EQ(HBAM::GetNewHBAMBeside(HBAM::kNoSlot), 0u);
    int32_t serialNumber = 0;
    int32_t kind = kHBUnknown;
    const uint32_t id = HBAM::GetNewHBAM(mFile.get());
    ASSERT_TRUE(HBAM::GetFileIdentity(id, serialNumber, kind));
    EXPECT_EQ(serialNumber, mFile->mSerialNumber);
    EXPECT_EQ(kind, kHBLocal);
    // With no close running, an id taken beside another lands in the same file. Once that other id
    // is freed it names no file any more, and nothing can be taken beside it.
    const uint32_t beside = HBAM::GetNewHBAMBeside(id);
    EXPECT_EQ(HBAM::GetFilePtr(beside), mFile.get());
    HBAM::FreeLocalID(beside);
    HBAM::FreeLocalID(id);
    EXPECT_EQ(HBAM::GetNewHBAMBeside(id), 0u);
    EXPECT_FALSE(HBAM::GetFileIdentity(id, serialNumber, kind));
    EXPECT_FALSE(HBAM::GetFileIdentity(0, serialNumber, kind));
    EXPECT_FALSE(HBAM::GetFileIdentity(HBAM::kNoSlot, serialNumber, kind));
}

}  // namespace
}  // namespace Quarn::TreeTest
