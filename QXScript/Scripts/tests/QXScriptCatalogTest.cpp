/*
 * Exercises the script catalog and its members against a file made for each test. Scripts are
 * mostly added through one helper that creates, names and fills a script and commits it, and the
 * catalog is then asked for names, definition words, access levels, folder ends and the index
 * digest. Expected values come from outside the catalog where possible: a Python digest, a stack
 * of open folders, a plain walk of the order. The recovery tests damage the stored data directly,
 * run recovery, and commit before reading the result back. All tests of the fixture share its open
 * file, catalog and scripted locks.
 */
#include "QXScript/Scripts/QXScriptCatalog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <memory>
#include <string>

#include "DBEngine/Catalogs/DBCustomOrderWithFolders.h"
#include "DBEngine/Sessions/DBRecoverInfo.h"
#include "DBEngine/Sessions/DBResource.h"
#include "Support/Runtime/Task.h"
#include "DBEngine/ValueLists/tests/ValueListTestSupport.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Runtime/tests/TestSeed.h"

namespace Quarn {
namespace {

using ValueListTest::U;

// Tests on this fixture may replace mCatalog with a fresh one on the same file; scripts committed
// earlier stay in the file and remain visible to the new catalog.
class Scripts : public ValueListTest::ValueListAccess {
protected:
    void SetUp() override {
        ValueListAccess::SetUp();
        mOpen = &MakeFile("scripts.qx7");
        mCatalog = std::make_unique<QXScriptCatalog>(*mOpen->user);
    }
    void TearDown() override {
        // The catalog was built on the open file's user, so it has to go before the base class
        // takes the file down.
        mCatalog.reset();
        ValueListAccess::TearDown();
    }
    // Commits one script with step ids 1 to steps and returns its key. The folder tests depend on
    // scripts entering the custom order in the order of these calls. The checks are EXPECT because
    // a gtest ASSERT can only return from a void function.
    HBSerialKey<7> AddScript(const char* name, QXScript::ScriptDef def, short steps) {
        QXScript script(*mCatalog, KNull);
        EXPECT_EQ(script.Create(nullptr), 0);
        EXPECT_EQ(script.SetName(U(name)), 0);
        // A word of 0 is not written at all; such a script is expected to read back as 0.
        if (def != 0) {
            script.SetScriptDef(def);
            script.PutScriptDef(false);
        }
        ScriptStepList& list = script.GetStepListObject();
        list.SetLoaded();
        EXPECT_TRUE(list.Reserve(steps));
        for (short i = 0; i < steps; ++i) list.GetStepPtr(i)->SetStepID(short(i + 1));
        EXPECT_EQ(script.Commit(true, nullptr), 0);
        HBSerialKey<7> key;
        key = script.GetKey();
        return key;
    }
    // The digest an outside MD5 gives over (word, name) pairs in key order.
    static std::string PythonDigest(const std::string& pairs) {
        // Pairs have the form word:name, separated by semicolons. 16390:Beta feeds the bytes 00 00
        // 40 06 and then the name as 00 42 00 65 00 74 00 61, with no terminator. Names must not
        // contain a colon, a semicolon or a single quote, because the script splits on the first
        // two and the shell ends its argument at the third.
        const std::string command = "/usr/bin/python3 -c \"import hashlib,sys; h=hashlib.md5()\n"
                                    "for item in sys.argv[1].split(';'):\n"
                                    "  w,n=item.split(':'); h.update(int(w).to_bytes(4,'big')); h.update(n.encode('utf-16-be'))\n"
                                    "print(h.hexdigest().upper())\" '" + pairs + "'";
        FILE* pipe = popen(command.c_str(), "r");
        // An empty result cannot equal what StoredDigest returns, which is 32 digits or "none", so
        // a failed start shows up as a failed comparison.
        if (!pipe) return {};
        char buffer[64] = {};
        // One byte is held back for a terminator; the remaining 63 are ample for 32 hex digits and
        // a line end.
        const size_t got = fread(buffer, 1, sizeof buffer - 1, pipe);
        pclose(pipe);
        std::string out(buffer, got);
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return out;
    }
    std::string StoredDigest() {
        unsigned char digest[16];
        // A missing digest becomes a word that no hex digest can equal, so a comparison with an
        // expected digest fails visibly.
        if (!mCatalog->GetIndexDigest(digest)) return "none";
        static const char* hex = "0123456789ABCDEF";
        std::string out;
        for (unsigned char b : digest) {
            // High half first and in capitals, to match the Python output: byte A7 becomes "A7".
            out += hex[b >> 4];
            out += hex[b & 15];
        }
        return out;
    }

    // A privilege set in force for the user: its file options and the first script level by
    // member (every other script: no access).
    void RestrictScripts(uint16_t options, const std::vector<std::pair<HBSerialKey<7>, int>>& levels) {
        // The privilege catalog is created and committed before the set that is built on it. Both
        // are kept in the fixture, because the file user is later given a bare pointer to the set
        // and it has to outlive this function.
        mPrivileges = std::make_unique<DBPrivilegesCatalog>(*mOpen->user);
        ASSERT_EQ(mPrivileges->Create(nullptr), 0);
        ASSERT_EQ(mPrivileges->Commit(true, nullptr), 0);
        mSet = std::make_unique<DBPrivilegeSet>(*mPrivileges, KUnknown);
        ASSERT_EQ(mSet->Create(nullptr), 0);
        ASSERT_EQ(mSet->SetName(U("Runners")), 0);
        // The option word is stored with some bits inverted. Passing 0 therefore stores the
        // inversion mask itself, which reads back as no options granted.
        const uint16_t stored = options ^ DBPrivilegeSet::kStoredInversion;
        // High byte first.
        const char word[2] = {char(stored >> 8), char(stored)};
        mSet->SetMemberData(DBPrivilegeSet::kOptionsKey, word, 2);
        // The entry for the script catalog as a whole carries level 1, which is what a script
        // without an entry of its own falls back to.
        DBPrivilegeSet::AccessQuad catalogWide;
        catalogWide.q[0] = 1;
        mSet->SetApplicationAccess(KScriptDefs, catalogWide);
        for (const auto& [member, level] : levels) {
            // A script's own entry is keyed by the catalog's key followed directly by the bytes of
            // the script's key.
            ValueListTest::Path key;
            key = KScriptDefs;
            ASSERT_TRUE(key.ConjoinData(member.Bytes()));
            DBPrivilegeSet::AccessQuad quad;
            quad.q[0] = level;
            mSet->SetApplicationAccess(key, quad);
        }
        ASSERT_EQ(mSet->Commit(true, nullptr), 0);
        mOpen->user->mSet = mSet.get();
        // Drops what the catalog cached while no set was in force, so that later access questions
        // are answered from the new set.
        mCatalog->ClearCachedData();
    }

    OpenFile* mOpen = nullptr;
    std::unique_ptr<QXScriptCatalog> mCatalog;
    int mAdded = 0;
};

TEST_F(Scripts, AccessByPrivilegeSetFoldersAndFullAccessScripts) {
    // The resource strings are needed because the name of a script the user may not see is
    // replaced by one of them.
    UniversalPath strings;
    strings.SetCommandLineFormat(CatalogTest::Text(QX_STRS_FILE));
    ASSERT_TRUE(DBResource::OpenResource(strings));
    const HBSerialKey<7> full = AddScript("Full", 0, 1);
    const HBSerialKey<7> run = AddScript("Run", 0, 1);
    const HBSerialKey<7> hidden = AddScript("Hidden", 0, 1);
    const HBSerialKey<7> folder = AddScript("Folder", 0x1, 0);
    const HBSerialKey<7> end = AddScript("End", 0x2, 0);
    const HBSerialKey<7> elevated = AddScript("Elevated", 0x4000, 1);
    EXPECT_EQ(mCatalog->GetScriptAccess(elevated), 3);  // global access
    RestrictScripts(0, {{full, 3}, {run, 2}, {hidden, 1}, {elevated, 3}});
    // Folder and End have no entry of their own and still read as 3, so the fallback level does
    // not apply to them. Elevated is granted 3 but reads as 2: its word carries 0x4000, while
    // Full, with the same grant and a word of 0, keeps 3.
    const std::pair<HBSerialKey<7>, int> expected[] = {{full, 3}, {run, 2}, {hidden, 1}, {folder, 3}, {end, 3}, {elevated, 2}};
    for (const auto& [key, level] : expected) EXPECT_EQ(mCatalog->GetScriptAccess(key), level);
    EXPECT_FALSE(mCatalog->HasAccessToMember(hidden));
    EXPECT_EQ(mCatalog->GetMemberName(hidden), DBResource::GetResourceString(129, 137, 1));
    // Without this check, the comparison above would also hold if both strings were empty.
    EXPECT_FALSE(mCatalog->GetMemberName(hidden).empty());
    EXPECT_EQ(ValueListTest::Std(mCatalog->GetMemberName(run)), "Run");

    // Changing needs full access; loading the steps needs at least run access; creating
    // needs the option to manage scripts. The index opens: some script is fully accessible.
    QXScript runOnly(*mCatalog, run);
    EXPECT_EQ(runOnly.Open(), QXScript::kAccessDenied);
    EXPECT_EQ(runOnly.LoadScript(runOnly.GetStepListObject()), 0);
    QXScript none(*mCatalog, hidden);
    EXPECT_EQ(none.LoadScript(none.GetStepListObject()), QXScript::kAccessDenied);
    EXPECT_EQ(none.Delete(nullptr), QXScript::kAccessDenied);
    QXScript fresh(*mCatalog, KNull);
    EXPECT_EQ(fresh.Create(nullptr), QXScript::kAccessDenied);
    // The source is fully accessible, so the refusal comes from making a new script and not from
    // reading the old one.
    QXScript copy(*mCatalog, KNull);
    QXScript source(*mCatalog, full);
    EXPECT_EQ(copy.Duplicate(source), QXScript::kAccessDenied);
    EXPECT_EQ(mCatalog->OpenIndex(), 0);
    // Closes the string file this test opened, so that it does not stay open for the tests that
    // follow.
    DBResource::CloseResource();
}

TEST_F(Scripts, CommittedScriptsKeepStepsWordsAndAnIndexDigest) {
    const HBSerialKey<7> first = AddScript("Alpha", 0, 3);
    const HBSerialKey<7> second = AddScript("Beta", 0x4006, 0);
    EXPECT_EQ(mCatalog->GetScriptDef(first), 0u);
    EXPECT_EQ(mCatalog->GetScriptDef(second), 0x4006u);
    EXPECT_EQ(ValueListTest::Std(mCatalog->GetMemberName(first)), "Alpha");
    // The index covers both scripts in key order, each with its word as a decimal number: 0x4006
    // is 16390.
    EXPECT_EQ(StoredDigest(), PythonDigest("0:Alpha;16390:Beta"));

    // The steps read back through a fresh member.
    QXScript again(*mCatalog, first);
    ScriptStepListIter it = again.GetStepList();
    ASSERT_EQ(it.GetList()->GetStepCount(), 3);
    EXPECT_EQ(it.GetList()->GetStepPtr(2)->GetStepID(), 3);
    EXPECT_EQ(ValueListTest::Std(again.GetName()), "Alpha");
    // A duplicate is a script of its own once committed, with its own key and its own three steps.
    QXScript copy(*mCatalog, KNull);
    ASSERT_EQ(copy.Duplicate(again), 0);
    ASSERT_EQ(copy.Commit(true, nullptr), 0);
    QXScript copied(*mCatalog, copy.GetKey());
    EXPECT_EQ(copied.GetStepList().GetList()->GetStepCount(), 3);
    // The copy is removed again because the digests expected below list only the two original
    // scripts.
    ASSERT_EQ(copied.Open(), 0);
    ASSERT_EQ(copied.Delete(nullptr), 0);

    // A folder state replaces the low bits only.
    QXScript folder(*mCatalog, second);
    ASSERT_EQ(folder.Open(), 0);
    folder.SetFolderState(1);
    // From 0x4006, the bits 2 and 4 are cleared and 1 is put in their place, while 0x4000 stays:
    // the result is 0x4001, or 16385 in the digest below.
    EXPECT_EQ(folder.GetScriptDef(), 0x4001u);
    ASSERT_EQ(folder.Commit(true, nullptr), 0);
    EXPECT_EQ(mCatalog->GetScriptDef(second), 0x4001u);

    // Renaming changes the digest; a commit with nothing changed keeps it.
    QXScript rename(*mCatalog, first);
    ASSERT_EQ(rename.Open(), 0);
    ASSERT_EQ(rename.SetName(U("Gamma")), 0);
    ASSERT_EQ(rename.Commit(true, nullptr), 0);
    const std::string renamed = StoredDigest();
    EXPECT_EQ(renamed, PythonDigest("0:Gamma;16385:Beta"));
    QXScript same(*mCatalog, first);
    ASSERT_EQ(same.Open(), 0);
    ASSERT_EQ(same.Commit(true, nullptr), 0);
    EXPECT_EQ(StoredDigest(), renamed);

    // Deleting drops the entry from the index.
    QXScript gone(*mCatalog, second);
    // Deleting needs neither an Open before it nor a Commit after it here: the digest read next
    // already lacks the script.
    ASSERT_EQ(gone.Delete(nullptr), 0);
    EXPECT_EQ(StoredDigest(), PythonDigest("0:Gamma"));
}

}  // namespace
}  // namespace Quarn

namespace Quarn {
namespace {

TEST_F(Scripts, FolderEndsFollowNestingInTheCustomOrder) {
    // P opens; S1; Q opens; S2; end of Q; S3; end of P; S4.
    const HBSerialKey<7> p = AddScript("P", 0x1, 0);
    const HBSerialKey<7> s1 = AddScript("S1", 0, 1);
    const HBSerialKey<7> q = AddScript("Q", 0x1, 0);
    AddScript("S2", 0, 1);
    const HBSerialKey<7> endQ = AddScript("end Q", 0x2, 0);
    AddScript("S3", 0, 1);
    const HBSerialKey<7> endP = AddScript("end P", 0x2, 0);
    AddScript("S4", 0, 1);
    // The outer folder is the telling case. Its search meets the end of Q first and must pass over
    // it, since that end closes the folder opened inside P; only the next end belongs to P.
    const std::pair<HBSerialKey<7>, HBSerialKey<7>> ends[] = {{p, endP}, {q, endQ}};
    for (const auto& [start, end] : ends) {
        QXScript folder(*mCatalog, start);
        // The caller owns the member that GetFolderEnd returns, hence the unique pointer.
        std::unique_ptr<DBCatalogMember> found(folder.GetFolderEnd());
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->GetKey(), end);
    }
    QXScript plain(*mCatalog, s1);
    // A script that opens no folder has no end, even though folder ends follow it in the order.
    EXPECT_EQ(plain.GetFolderEnd(), nullptr);

    // A folder left open runs to the end of the order and finds nothing.
    const HBSerialKey<7> open = AddScript("open", 0x1, 0);
    AddScript("S5", 0, 1);
    QXScript unbalanced(*mCatalog, open);
    EXPECT_EQ(unbalanced.GetFolderEnd(), nullptr);
}

}  // namespace
}  // namespace Quarn

namespace Quarn {
namespace {

// Two rounds run on the same file, one with 100 entries and one with 1 to 50. Each round adds
// scripts, checks each new folder's end against the model, and then checks the folder walk over
// the whole order. The seed is put in the trace so that a failing run can be repeated.
TEST_F(Scripts, FolderEndsOfRandomOrdersMatchAStackModel) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    for (int size : {100, int(random() % 50) + 1}) {
        // A fresh catalog starts the round without anything the previous one cached, but the
        // scripts of that round are still in the file.
        mCatalog = std::make_unique<QXScriptCatalog>(*mOpen->user);
        // Entries of the custom order: 1 opens a folder, 2 ends one, 0 a plain script;
        // nested, with stray ends and folders left open.
        std::vector<QXScript::ScriptDef> states;
        std::vector<HBSerialKey<7>> keys;
        const size_t first = 0;
        for (int i = 0; i < size; ++i) {
            const unsigned r = random() % 10;
            // Of ten equally likely values, three open a folder, three end one and four give a
            // plain script, so stray ends and unclosed folders both turn up regularly.
            const QXScript::ScriptDef state = r < 3 ? 1 : r < 6 ? 2 : 0;
            states.push_back(state);
            // The running number continues over both rounds, so names stay unique within the file.
            keys.push_back(AddScript(("R" + std::to_string(mAdded++)).c_str(), state, 0));
        }
        // The model: a stack of open folders; an end closes the innermost, a stray end nothing.
        std::map<size_t, size_t> ends;
        std::vector<size_t> open;
        // For the states 1, 0, 1, 2 the end at index 3 is paired with the folder at index 2, and
        // the folder at index 0 stays on the stack without an end.
        for (size_t i = first; i < states.size(); ++i) {
            if (states[i] == 1) {
                open.push_back(i);
            } else if (states[i] == 2 && !open.empty()) {
                ends[open.back()] = i;
                open.pop_back();
            }
        }
        for (size_t i = 0; i < states.size(); ++i) {
            if (states[i] != 1) continue;
            QXScript folder(*mCatalog, keys[i]);
            std::unique_ptr<DBCatalogMember> found(folder.GetFolderEnd());
            const auto want = ends.find(i);
            if (want == ends.end()) {
                EXPECT_EQ(found, nullptr) << "entry " << i;
            } else {
                ASSERT_NE(found, nullptr) << "entry " << i;
                EXPECT_EQ(found->GetKey(), keys[want->second]) << "entry " << i;
            }
        }
        // The folder walk against the order the plain walk gives: random moves and finds.
        std::vector<HBSerialKey<7>> order;
        {
            std::unique_ptr<DBCatalog::DBMemberIterator> plain(mCatalog->MakeIterator(DBCatalog::kCustomOrder));
            while (plain->Next(1)) {
                order.emplace_back();
                order.back() = plain->GetCurrentKey();
            }
        }
        const size_t n = order.size();
        DBByCustomOrderWithFolders<QXScriptCatalog, QXScript> walk(*mCatalog, DBCatalog::DBMemberIterator::kBeginning);
        // The model counts positions from 1, so the entry at position at is order[at - 1], and
        // both places outside the order have a number of their own.
        size_t at = 0;  // 0 before the first, n + 1 past the last
        for (int move = 0; move < 200; ++move) {
            const unsigned kind = random() % 4;
            const unsigned long count = random() % 7;
            bool on = false;
            if (kind == 0) {
                on = walk.Next(count);
                // Stepping too far stops just past the last entry: with n = 10, moving 5 on from 8
                // gives 11. A count of 0 stays in place and still reports whether the walk is on
                // an entry.
                at = std::min(at + count, n + 1);
            } else if (kind == 1) {
                on = walk.Prev(count);
                // The comparison comes first because at is unsigned: going back 5 from 3 must give
                // 0 and not wrap round. Going back 1 from past the end lands on the last entry.
                at = count >= at ? 0 : at - count;
            } else if (kind == 2) {
                const size_t pick = random() % n;
                on = walk.Get(order[pick]);
                // Finding by key also sets the place from which later moves count.
                at = pick + 1;
            } else {
                const bool end = random() % 2;
                walk.Reset(end ? DBCatalog::DBMemberIterator::kEnd : DBCatalog::DBMemberIterator::kBeginning);
                at = end ? n + 1 : 0;
                // A reset leaves the walk outside the order at either end, so the value the common
                // check expects is set by hand.
                on = false;
            }
            ASSERT_EQ(on, at >= 1 && at <= n) << "move " << move;
            // Outside the order there is no current member, so a caller must test for null before
            // using it.
            QXScript* current = walk.Current();
            if (at >= 1 && at <= n) {
                ASSERT_NE(current, nullptr) << "move " << move;
                EXPECT_EQ(current->GetKey(), order[at - 1]) << "move " << move;
            } else {
                EXPECT_EQ(current, nullptr) << "move " << move;
            }
        }
        // Later trials walk after the scripts of earlier ones: those must all be closed.
        for (size_t k = 0; k < open.size(); ++k) AddScript(("C" + std::to_string(mAdded++)).c_str(), 2, 0);
    }
}

}  // namespace
}  // namespace Quarn

namespace Quarn {
namespace {

TEST_F(Scripts, OpenReportsLockedAndMissingScriptsAndALockedCatalog) {
    const HBSerialKey<7> key = AddScript("Alpha", 0, 2);
    {
        QXScript script(*mCatalog, key);
        // Makes one lock request fail. The count is used up by the Open that follows, so it is set
        // again for the catalog below, and the Open after that succeeds.
        mLocks.mConflicts = 1;
        EXPECT_EQ(script.Open(), QXScript::kScriptLocked);
    }
    mLocks.mConflicts = 1;
    EXPECT_EQ(mCatalog->Open(), QXScriptCatalog::kCatalogLocked);
    QXScript gone(*mCatalog, key);
    ASSERT_EQ(gone.Open(), 0);
    ASSERT_EQ(gone.Delete(nullptr), 0);
    // A member can still be built on a deleted script's key. Opening it reports the script as
    // missing, and its step list is empty rather than null.
    QXScript script(*mCatalog, key);
    EXPECT_EQ(script.Open(), QXScript::kScriptMissing);
    EXPECT_EQ(script.GetStepList().GetList()->GetStepCount(), 0);
}

}  // namespace
}  // namespace Quarn

namespace Quarn {
namespace {

TEST_F(Scripts, ADestroyedIndexIsRebuiltFromTheScriptsAndLogged) {
    const HBSerialKey<7> alpha = AddScript("Alpha", 0, 1);
    const HBSerialKey<7> beta = AddScript("Beta", 0x4000, 1);
    // Kept from the undamaged index, so that the rebuilt one can be compared with it.
    const std::string digest = StoredDigest();
    {
        // Removes the index list beneath the catalog's back. The position is let go and the
        // catalog released afterwards, so that the next question goes to the stored data again.
        HBPosition index;
        ASSERT_TRUE(mCatalog->SetupNodePos(index, KIndex));
        ASSERT_TRUE(index.Delete(KList));
        index.Disassociate();
        mCatalog->Release();
    }
    // The word is read from the index: without it the script reads as 0, although the script
    // itself still holds 0x4000 for recovery to find.
    EXPECT_EQ(mCatalog->GetScriptDef(beta), 0u);
    HBPosition items;
    ASSERT_TRUE(mCatalog->SetupNodePos(items, KItems));
    Task task(0, 0, 0, 0);
    RecoverInfo info;
    // The cast picks the index part of the catalog, so only the index is recovered and the log
    // holds nothing from other checks.
    static_cast<M_ScriptIndexList&>(*mCatalog).MixInRecover(task, items, info);
    items.Disassociate();
    mCatalog->Release();
    // One line for the rebuild as a whole, although two scripts were put back.
    ASSERT_EQ(info.mLog.GetLines().size(), 1u);
    EXPECT_EQ(info.mLog.GetLines()[0].group, 151u);
    EXPECT_EQ(info.mLog.GetLines()[0].id, 94u);
    EXPECT_EQ(ValueListTest::Std(mCatalog->GetMemberName(alpha)), "Alpha");
    EXPECT_EQ(mCatalog->GetScriptDef(beta), 0x4000u);
    EXPECT_EQ(StoredDigest(), digest);
    EXPECT_EQ(digest, PythonDigest("0:Alpha;16384:Beta"));

    // A task stopped after the first script leaves an index of that script alone.
    struct StopAfterOne : TaskHandler {
        int asked = 0;
        // True for the first question and false for the second. With two scripts, the rebuild
        // stops before Beta and asked ends at 2.
        bool Continue(Task&) override { return ++asked <= 1; }
    } handler;
    {
        // The first recovery restored the list, so it has to be destroyed again for this case.
        HBPosition index;
        ASSERT_TRUE(mCatalog->SetupNodePos(index, KIndex));
        ASSERT_TRUE(index.Delete(KList));
        index.Disassociate();
        mCatalog->Release();
    }
    // Recovery runs with the catalog open, so that the digest can be stored.
    ASSERT_EQ(mCatalog->Open(), 0);
    ASSERT_TRUE(mCatalog->SetupNodePos(items, KItems));
    Task stopping(0, 1, 0, 2, &handler);
    stopping.Begin();
    RecoverInfo second;
    static_cast<M_ScriptIndexList&>(*mCatalog).MixInRecover(stopping, items, second);
    items.Disassociate();
    mCatalog->Release();
    // The commit closes the Open above and keeps the partial index together with a digest that
    // covers just the one script.
    ASSERT_EQ(mCatalog->Commit(true, nullptr), 0);
    EXPECT_EQ(handler.asked, 2);
    EXPECT_EQ(ValueListTest::Std(mCatalog->GetMemberName(alpha)), "Alpha");
    // Beta is not in the index, so its word reads as 0 again, although the script was not touched.
    EXPECT_EQ(mCatalog->GetScriptDef(beta), 0u);
    EXPECT_EQ(StoredDigest(), PythonDigest("0:Alpha"));
}

}  // namespace
}  // namespace Quarn

namespace Quarn {
namespace {

// A script recovered with no name gets one, and a step holding a forged parameter key
// loses it: two repairs, both kept by the commit.
TEST_F(Scripts, RecoveryNamesAnUnnamedScriptAndMendsItsSteps) {
    HBSerialKey<7> key;
    {
        // Created and committed without a name, which gives recovery its first fault to mend.
        QXScript script(*mCatalog, KNull);
        ASSERT_EQ(script.Create(nullptr), 0);
        ASSERT_EQ(script.Commit(true, nullptr), 0);
        key = script.GetKey();
        // One stored step (28 bytes): a parameter key whose one-byte form carries the
        // marker of a longer one, then zeros, step id 1.
        std::string step("\x02\x01\x90", 3);
        // Twenty bytes are the 6-byte parameter key and the 14-byte inline block. The eight added
        // next are the step id 1, two zero bytes and the four flag bytes, 28 in all. Their length
        // is given explicitly because the literal starts with a zero byte, at which a plain string
        // would end.
        step.resize(20, '\0');
        step += std::string("\x00\x01\x00\x00\x00\x00\x00\x00", 8);
        const std::string list = step;
        HBPosition node;
        // Writes the list straight below the script's node, since a list saved through the script
        // could not be given a forged key this way. Position and script are both released before
        // the script is read again.
        ASSERT_TRUE(script.SetupNodePos(node, script.GetDataPosKey()));
        ASSERT_TRUE(node.Put(KStepList, list.data(), uint32_t(list.size())));
        node.Disassociate();
        script.Release();
    }
    QXScript script(*mCatalog, key);
    // Confirms the starting point: if the script already had a name, the repair count below would
    // mean something else.
    ASSERT_TRUE(script.GetName().empty());
    ASSERT_EQ(script.Open(), 0);
    Task task(0, 0, 0, 0);
    RecoverInfo info;
    EXPECT_TRUE(script.DoRecover(task, info));
    EXPECT_EQ(info.mRepairedCount, 2u);
    // Recovery mends the opened script in memory; this commit is what stores the new name and the
    // mended step.
    ASSERT_EQ(script.Commit(true, nullptr), 0);

    QXScript back(*mCatalog, key);
    EXPECT_FALSE(back.GetName().empty());
    // Called for its effect: it loads the steps into the list that GetStepListObject returns
    // below.
    back.GetStepList();
    ASSERT_EQ(back.GetStepListObject().GetStepCount(), 1);
    EXPECT_EQ(back.GetStepListObject().GetStepPtr(0)->GetStepID(), 1);
    EXPECT_TRUE(back.GetStepListObject().GetStepPtr(0)->GetParamKey().IsEmpty());
    RecoverInfo again;
    ASSERT_EQ(back.Open(), 0);
    // A second pass over the committed script finds nothing to repair, so the Open is given up
    // with Abort instead of a commit.
    EXPECT_FALSE(back.DoRecover(task, again));
    back.Abort();
}

}  // namespace
}  // namespace Quarn
