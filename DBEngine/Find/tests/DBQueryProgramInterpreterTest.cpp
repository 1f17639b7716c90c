// Query programs written through the program writer and run by the interpreter in this
// process: the stored form of an instruction byte for byte, the control of a run, record
// list arithmetic against std::set, node reads of the file, finds and joins whose answers
// equal the same operations called directly, and the refusals of damaged or unbounded
// operands.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "DBEngine/Find/DBFind.h"
#include "DBEngine/Find/DBFinder.h"
#include "DBEngine/Find/DBProgramPosition.h"
#include "DBEngine/Find/DBQueryProgram.h"
#include "DBEngine/Find/tests/JoinReference.h"
#include "DBEngine/Find/tests/JoinTestSupport.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Sets/DBIndexSet.h"
#include "DBEngine/Sets/DBMetaTree.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/TextBuffer.h"

namespace Quarn::TransactionTest {
namespace {

using Key = HBKey<HBAbstractKey::kMaxLength>;

class Programs : public Joins {
protected:
    void SetUp() override {
        Joins::SetUp();
        mSession.AddFileUser(*mUser);
        mProgram = std::make_unique<DBProgramPosition>(*mUser);
        ASSERT_TRUE(mProgram->IsValid());
    }
    void TearDown() override {
        mProgram.reset();
        mSession.RemoveFileUser(*mUser);
        Joins::TearDown();
    }
    TablesUser& Tables() { return static_cast<TablesUser&>(*mUser); }

    // A new instruction with its file id, when given.
    HBPosition Instruction(unsigned char opcode, bool withFile = true) {
        HBPosition instruction;
        Key number{std::in_place, 0};
        EXPECT_TRUE(mProgram->CreateNextInstruction(opcode, instruction, number));
        if (withFile) PutFileId(instruction, DBTransaction::GetFileId(*mUser));
        return instruction;
    }
    static void PutFileId(HBPosition& instruction, uint32_t id) {
        const unsigned char bytes[4] = {uint8_t(id >> 24), uint8_t(id >> 16), uint8_t(id >> 8), uint8_t(id)};
        ASSERT_TRUE(instruction.Put(KFileId, bytes, 4));
    }
    Key Upload() {
        Key key{std::in_place, 0};
        EXPECT_TRUE(mProgram->GetNextUploadDataKey(key));
        return key;
    }
    Key Download() {
        Key key{std::in_place, 0};
        EXPECT_TRUE(mProgram->GetNextDownloadDataKey(key));
        return key;
    }
    DBError Run() {
        DBQueryProgram program(mProgram->GetAreaPosition());
        return program.Execute(&mSession);
    }
    // A record list of the area written from ids.
    void PutList(const HBAbstractKey& key, const Ids& ids) {
        DBRidList list(mProgram->GetAreaPosition(), key, false);
        list.Clear();
        for (uint64_t id : ids) ASSERT_EQ(0, int(list.Add(Rid(id))));
    }
    Ids ListAt(const HBAbstractKey& key) {
        DBRidList list;
        if (!list.Initialize(mProgram->GetAreaPosition(), key, false)) return {};
        return IdsOf(&list);
    }
    // The answer key at dest / KBegin, as bytes; "absent" without one.
    std::string Answer(const HBAbstractKey& dest) {
        HBPosition node;
        if (!node.GetAnchor(mProgram->GetAreaPosition(), dest)) return "absent";
        Key value{std::in_place, 0};
        if (node.Get(KBegin, value, HBAbstractKey::kMaxLength) != HBPosition::kValue) return "absent";
        return CatalogTest::CatalogFile::KeyBytes(value);
    }
    std::unique_ptr<DBFinder> NumberFinder(uint64_t field, const char* value) {
        auto f = std::make_unique<DBFinder>(DBFieldSpec(Key5(kTableA), Key5(field), 1), DBFinder::kKeyMatch);
        unistring u;
        u.AppendAscii(value);
        TextBuffer b;
        b.Set(u);
        DBMetaTree::MakeIndexKey(f->mBeginKey, b, mUser->GetLocale(), kDBNumber, nullptr);
        return f;
    }
    // Writes a finder's stored form under request / n.
    void PutFinder(const HBAbstractKey& request, uint64_t n, const DBFinder& finder) {
        StringSwapStream out;
        finder.Write(out, Key5(kTableA));
        const std::string bytes = out.str();
        HBPosition node;
        ASSERT_TRUE(mProgram->GetDataPosition(node, request));
        ASSERT_TRUE(node.Put(HBSerialKey<9>(n), bytes.data(), uint32_t(bytes.size())));
    }
    void Numbers(const std::vector<std::pair<uint64_t, const char*>>& records) {
        for (auto [id, n] : records) Seed(kTableA, id, {{kNumber, n}});
        // The finds and existence tests read the field's index.
        DBIndexSetPtr set;
        (void)set.Reset(*mUser, Key5(kTableA), Key5(kNumber));
        ASSERT_TRUE(set);
        ASSERT_EQ(0, int(set->IndexAll(DBField::kIndexKind0)));
    }

    std::unique_ptr<DBProgramPosition> mProgram;
};

// The stored form of an instruction, typed from the format: KInstructions / 1 holds the
// opcode at 02 01 00 and the file id at 02 01 04, 4 bytes big-endian; data keys count from
// 1 across upload and download alike.
TEST_F(Programs, TheWriterStoresInstructionsAndDataKeysInTheirStoredForm) {
    HBPosition first = Instruction(42, false);
    PutFileId(first, 0x01020304);
    HBPosition second = Instruction(1, false);
    using CatalogTest::CatalogFile;
    Key expected{std::in_place, 0};
    ASSERT_TRUE(expected.Concat(KUpload, HBSerialKey<9>(1)));
    EXPECT_EQ(CatalogFile::KeyBytes(expected), CatalogFile::KeyBytes(Upload()));
    ASSERT_TRUE(expected.Concat(KDownload, HBSerialKey<9>(2)));
    EXPECT_EQ(CatalogFile::KeyBytes(expected), CatalogFile::KeyBytes(Download()));
    EXPECT_EQ((std::vector<unsigned char>{2, 1, 2}), std::vector<unsigned char>(KUpload.Bytes(), KUpload.Bytes() + 3));
    EXPECT_EQ((std::vector<unsigned char>{2, 1, 3}),
              std::vector<unsigned char>(KDownload.Bytes(), KDownload.Bytes() + 3));
    HBPosition& area = mProgram->GetAreaPosition();
    unsigned char bytes[8] = {};
    uint32_t size = 0;
    // KInstructions (02 01 01) then serial 1 and 2 (their one-byte serial forms).
    Key path{std::in_place, 0};
    ASSERT_TRUE(path.Concat(KInstructions, HBSerialKey<9>(1), KOpcode));
    ASSERT_EQ(HBPosition::kValue, area.Get(path, bytes, size, sizeof bytes));
    EXPECT_EQ(1u, size);
    EXPECT_EQ(42, bytes[0]);
    ASSERT_TRUE(path.Concat(KInstructions, HBSerialKey<9>(1), KFileId));
    ASSERT_EQ(HBPosition::kValue, area.Get(path, bytes, size, sizeof bytes));
    EXPECT_EQ((std::vector<unsigned char>{1, 2, 3, 4}), std::vector<unsigned char>(bytes, bytes + size));
    ASSERT_TRUE(path.Concat(KInstructions, HBSerialKey<9>(2), KOpcode));
    ASSERT_EQ(HBPosition::kValue, area.Get(path, bytes, size, sizeof bytes));
    EXPECT_EQ(1, bytes[0]);
    EXPECT_EQ((std::vector<unsigned char>{2, 1, 0}), std::vector<unsigned char>(KOpcode.Bytes(), KOpcode.Bytes() + 3));
    EXPECT_EQ((std::vector<unsigned char>{2, 1, 7}),
              std::vector<unsigned char>(KFileIsGlobalAccess.Bytes(), KFileIsGlobalAccess.Bytes() + 3));
}

// The control of a run: an area without instructions is refused, an empty list runs; a
// version check; opcodes outside the set (13 reserved, 16 not available yet) refuse and
// stop the run, so the instruction after them never writes its answer.
TEST_F(Programs, ARunStopsAtTheFirstInstructionThatFails) {
    EXPECT_EQ(-1, int(Run()));
    EXPECT_EQ(-1, int(DBQueryProgram(mProgram->GetAreaPosition()).Execute(nullptr)));
    HBPosition node;
    ASSERT_TRUE(mProgram->GetDataPosition(node, KInstructions));
    EXPECT_EQ(0, int(Run()));

    struct Case {
        const char* name;
        unsigned char opcode;
        std::vector<unsigned char> src;  // raw KSrc bytes (empty: none)
        int expected;
    };
    const Case cases[] = {
        {"version 70", 1, {0, 70}, 0},  {"version 69", 1, {0, 69}, 5},    {"no version", 1, {}, 5},
        {"3-byte version", 1, {0, 0, 70}, 5}, {"opcode 0", 0, {}, -1}, {"opcode 2", 2, {}, -1},
        {"reserved 13", 13, {}, -1},   {"value list 16", 16, {}, -1}, {"opcode 51", 51, {}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mProgram = std::make_unique<DBProgramPosition>(*mUser);
        HBPosition instruction = Instruction(c.opcode);
        if (!c.src.empty()) {
            ASSERT_TRUE(instruction.Put(KSrc, c.src.data(), uint32_t(c.src.size())));
        }
        const Key dest = Download();
        HBPosition after = Instruction(41);
        ASSERT_TRUE(after.Put(KSrc, Key5(kTableA)));
        ASSERT_TRUE(after.Put(KDest, dest));
        EXPECT_EQ(c.expected, int(Run()));
        EXPECT_EQ(c.expected == 0 ? CatalogTest::CatalogFile::KeyBytes(KTrue) : "absent", Answer(dest));
    }
    // An opcode of two bytes is no opcode.
    mProgram = std::make_unique<DBProgramPosition>(*mUser);
    HBPosition bad = Instruction(1);
    const unsigned char two[2] = {1, 1};
    ASSERT_TRUE(bad.Put(KOpcode, two, 2));
    EXPECT_EQ(-1, int(Run()));
}

// And, or and minus of two lists of the area against std::set; the inversion against the
// table's records; a missing operand refuses.
TEST_F(Programs, RecordListArithmeticMatchesSetAlgebra) {
    Numbers({{1, "1"}, {2, "2"}, {3, "3"}, {4, "4"}, {5, "5"}});
    const Ids a = {1, 2, 3, 70000, 70001}, b = {2, 3, 4, 70001, 1u << 20};
    for (unsigned char opcode : {5, 6, 7}) {
        SCOPED_TRACE(int(opcode));
        mProgram = std::make_unique<DBProgramPosition>(*mUser);
        const Key src = Upload(), dest = Download();
        PutList(src, b);
        PutList(dest, a);
        HBPosition instruction = Instruction(opcode, false);
        ASSERT_TRUE(instruction.Put(KSrc, src));
        ASSERT_TRUE(instruction.Put(KDest, dest));
        ASSERT_EQ(0, int(Run()));
        Ids expected;
        if (opcode == 5)
            std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::inserter(expected, expected.end()));
        else if (opcode == 6)
            std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::inserter(expected, expected.end()));
        else
            std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(expected, expected.end()));
        EXPECT_EQ(Show(expected), Show(ListAt(dest)));
    }
    mProgram = std::make_unique<DBProgramPosition>(*mUser);
    const Key dest = Download();
    PutList(dest, {2, 4});
    HBPosition invert = Instruction(8);
    ASSERT_TRUE(invert.Put(KTableKey, Key5(kTableA)));
    ASSERT_TRUE(invert.Put(KDest, dest));
    ASSERT_EQ(0, int(Run()));
    EXPECT_EQ(Show(Ids{1, 3, 5}), Show(ListAt(dest)));

    mProgram = std::make_unique<DBProgramPosition>(*mUser);
    HBPosition missing = Instruction(5, false);
    ASSERT_TRUE(missing.Put(KDest, Download()));
    EXPECT_EQ(-1, int(Run()));
}

// A find program answers what the same find run directly answers, within the table or
// within a given base; an omit request the rest; a finder that does not read refuses the
// whole instruction instead of dropping its criterion.
TEST_F(Programs, AFindProgramAnswersAsTheFindItself) {
    Numbers({{1, "7"}, {2, "8"}, {3, "7"}, {4, "9"}, {5, "7"}});
    struct Case {
        const char* name;
        bool omit;
        Ids base;  // empty: the whole table
        Ids expected;
    };
    const Case cases[] = {
        {"whole table", false, {}, {1, 3, 5}},
        {"within a base", false, {2, 3, 4, 5}, {3, 5}},
        {"omit", true, {}, {2, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mProgram = std::make_unique<DBProgramPosition>(*mUser);
        const Key request = Upload();
        if (c.omit) {
            HBPosition node;
            ASSERT_TRUE(mProgram->GetDataPosition(node, request));
            ASSERT_TRUE(node.PutNode(KBegin));
        }
        PutFinder(request, 1, *NumberFinder(kNumber, "7"));
        HBPosition find = Instruction(10);
        ASSERT_TRUE(find.Put(KTableKey, Key5(kTableA)));
        ASSERT_TRUE(find.Put(KSrc, request));
        if (!c.base.empty()) {
            const Key base = Upload();
            PutList(base, c.base);
            ASSERT_TRUE(find.Put(KMasterList, base));
        }
        const Key dest = Download();
        ASSERT_TRUE(find.Put(KDest, dest));
        ASSERT_EQ(0, int(Run()));
        EXPECT_EQ(Show(c.expected), Show(ListAt(dest)));

    }

    // A damaged finder: its stored form cut short.
    mProgram = std::make_unique<DBProgramPosition>(*mUser);
    const Key request = Upload();
    {
        StringSwapStream out;
        NumberFinder(kNumber, "7")->Write(out, Key5(kTableA));
        const std::string bytes = out.str();
        HBPosition node;
        ASSERT_TRUE(mProgram->GetDataPosition(node, request));
        ASSERT_TRUE(node.Put(HBSerialKey<9>(1), bytes.data(), uint32_t(bytes.size() / 2)));
    }
    HBPosition find = Instruction(10);
    ASSERT_TRUE(find.Put(KTableKey, Key5(kTableA)));
    ASSERT_TRUE(find.Put(KSrc, request));
    const Key dest = Download();
    ASSERT_TRUE(find.Put(KDest, dest));
    EXPECT_EQ(-1, int(Run()));
    EXPECT_TRUE(ListAt(dest).empty());
}

// A projection and a join written as a program give the records the direct join gives.
TEST_F(Programs, AJoinProgramAnswersAsTheDirectJoin) {
    const HBSerialKey<5> parents = Occurrence(kTableA), children = Occurrence(kTableB);
    const HBSerialKey<5> relation = Relate(parents, children);
    SetPredicates(relation, {DBJoinPred(DBJoinPred::kEqual, Key5(kNumber), Key5(kA))});
    Seed(kTableA, 1, {{kNumber, "3"}});
    Seed(kTableA, 2, {{kNumber, "5"}});
    Seed(kTableB, 11, {{kA, "3"}, {kRequired, "r"}});
    Seed(kTableB, 12, {{kA, "4"}, {kRequired, "r"}});
    Seed(kTableB, 13, {{kA, "5"}, {kRequired, "r"}});
    DBRelation related(*mUser->GetRelationCatalog(), relation);

    const Key records = Upload(), list = Upload(), values = Upload(), preds = Upload();
    PutList(records, {1, 2});
    {
        std::vector<DBFieldSpec> specs;
        std::vector<DBJoinFieldInfo> infos;
        ASSERT_EQ(0, int(DBQueryProgram::CreateFieldSpecList(specs, infos, Key5(kTableA), related, false)));
        HBPosition node;
        ASSERT_TRUE(mProgram->GetDataPosition(node, list));
        for (size_t i = 0; i < specs.size(); ++i) {
            const unsigned char info[2] = {infos[i].mDataType, infos[i].mLanguage};
            ASSERT_TRUE(node.Put(specs[i].GetFieldKey(), info, 2));
        }
        HBPosition predicates;
        ASSERT_TRUE(mProgram->GetDataPosition(predicates, preds));
        ASSERT_EQ(0, int(DBQueryProgram::WriteJoinPredicates(predicates, related, true)));
    }
    HBPosition project = Instruction(11);
    ASSERT_TRUE(project.Put(KTableKey, Key5(kTableA)));
    ASSERT_TRUE(project.Put(KSrc, records));
    ASSERT_TRUE(project.Put(KProjList, list));
    ASSERT_TRUE(project.Put(KDest, values));
    HBPosition join = Instruction(12);
    ASSERT_TRUE(join.Put(KTableKey, Key5(kTableB)));
    ASSERT_TRUE(join.Put(KSrc, values));
    ASSERT_TRUE(join.Put(KJoinPreds, preds));
    const Key dest = Download();
    ASSERT_TRUE(join.Put(KDest, dest));
    ASSERT_EQ(0, int(Run()));
    EXPECT_EQ(Show(Ids{11, 13}), Show(ListAt(dest)));
    // The related sets of the two parents, as a portal reads them.
    Ids one, two;
    ASSERT_EQ(0, int(Related(parents, 1, children, one)));
    ASSERT_EQ(0, int(Related(parents, 2, children, two)));
    one.insert(two.begin(), two.end());
    EXPECT_EQ(Show(one), Show(ListAt(dest)));
}

// Node questions on the file, copies and deletes in the area, the table delete that only a
// user with full access may make, and operands that are refused rather than cut.
TEST_F(Programs, NodeInstructionsAnswerAndRefuse) {
    Numbers({{1, "1"}});
    Key present{std::in_place, 0};
    present = Key5(kTableA);
    {
        HBPosition root;
        ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        ASSERT_TRUE(root.Put(Key5(4000), Key5(77)));
    }
    struct Case {
        const char* name;
        unsigned char opcode;
        uint64_t node;
        std::string expected;
    };
    const std::string yes = CatalogTest::CatalogFile::KeyBytes(KTrue), no = CatalogTest::CatalogFile::KeyBytes(KFalse);
    const Case cases[] = {
        {"exists", 41, kTableA, yes},
        {"missing", 41, 999, no},
        {"key", 42, 4000, CatalogTest::CatalogFile::KeyBytes(Key5(77))},
        {"no key", 42, 999, "absent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mProgram = std::make_unique<DBProgramPosition>(*mUser);
        HBPosition instruction = Instruction(c.opcode);
        ASSERT_TRUE(instruction.Put(KSrc, Key5(c.node)));
        const Key dest = Download();
        ASSERT_TRUE(instruction.Put(KDest, dest));
        ASSERT_EQ(0, int(Run()));
        EXPECT_EQ(c.expected, Answer(dest));
    }

    // Refusals: an unknown file id, a file id of 3 bytes, an operand longer than its limit.
    struct Refusal {
        const char* name;
        int expected;
    };
    for (const Refusal& r : {Refusal{"unknown file", 100}, Refusal{"short id", -1}, Refusal{"long operand", -1}}) {
        SCOPED_TRACE(r.name);
        mProgram = std::make_unique<DBProgramPosition>(*mUser);
        HBPosition instruction = Instruction(41, false);
        if (r.expected == 100) {
            PutFileId(instruction, 0x7FFFFFF0);
        } else if (std::string(r.name) == "short id") {
            const unsigned char three[3] = {0, 0, 1};
            ASSERT_TRUE(instruction.Put(KFileId, three, 3));
        } else {
            PutFileId(instruction, DBTransaction::GetFileId(*mUser));
        }
        ASSERT_TRUE(instruction.Put(KSrc, Key5(kTableA)));
        Key dest = Download();
        if (std::string(r.name) == "long operand") {
            // A 40-byte key for a 32-byte limit, in the 18 of an existence test.
            HBPosition exists = Instruction(18);
            Key longKey{std::in_place, 0};
            for (int i = 0; i < 20; ++i) ASSERT_TRUE(longKey.Append(KTrue));
            ASSERT_TRUE(exists.Put(KSrc, longKey));
            ASSERT_TRUE(exists.Put(KDest, dest));
        }
        ASSERT_TRUE(instruction.Put(KDest, dest));
        EXPECT_EQ(r.expected, int(Run()));
    }

    // Copy and delete in the area.
    mProgram = std::make_unique<DBProgramPosition>(*mUser);
    const Key from = Upload(), to = Download();
    PutList(from, {4, 5});
    HBPosition copy = Instruction(4, false);
    ASSERT_TRUE(copy.Put(KSrc, from));
    ASSERT_TRUE(copy.Put(KDest, to));
    HBPosition remove = Instruction(3, false);
    ASSERT_TRUE(remove.Put(KDest, from));
    ASSERT_EQ(0, int(Run()));
    EXPECT_EQ(Show(Ids{4, 5}), Show(ListAt(to)));
    EXPECT_EQ(HBPosition::kNoEntry, mProgram->GetAreaPosition().Get(from));
    mProgram = std::make_unique<DBProgramPosition>(*mUser);
    HBPosition copyNothing = Instruction(4, false);
    ASSERT_TRUE(copyNothing.Put(KDest, Download()));
    EXPECT_EQ(-1, int(Run()));
    // A copy into its own subtree is refused.
    mProgram = std::make_unique<DBProgramPosition>(*mUser);
    const Key node = Upload();
    PutList(node, {1});
    Key inside{std::in_place, 0};
    ASSERT_TRUE(inside.Concat(node, Key5(3)));
    HBPosition copyInside = Instruction(4, false);
    ASSERT_TRUE(copyInside.Put(KSrc, node));
    ASSERT_TRUE(copyInside.Put(KDest, inside));
    EXPECT_EQ(-1, int(Run()));

    // A table delete without full access is refused and leaves the table; with it, done.
    for (bool global : {false, true}) {
        SCOPED_TRACE(global);
        Tables().mGlobal = global;
        mProgram = std::make_unique<DBProgramPosition>(*mUser);
        HBPosition drop = Instruction(50);
        ASSERT_TRUE(drop.Put(KSrc, Key5(kTableA)));
        EXPECT_EQ(global ? 0 : -1, int(Run()));
        HBPosition root;
        ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        EXPECT_EQ(global ? HBPosition::kNoEntry : HBPosition::kNode, root.Get(present));
    }
}

// A value exists in the field's index unless all its records are excluded.
TEST_F(Programs, ExistenceInAnIndexSkipsExcludedRecords) {
    Numbers({{1, "7"}, {2, "7"}, {3, "8"}});
    Key seven{std::in_place, 0}, eight{std::in_place, 0}, nine{std::in_place, 0};
    auto key = [this](HBAbstractKey& k, const char* v) {
        unistring u;
        u.AppendAscii(v);
        TextBuffer b;
        b.Set(u);
        DBMetaTree::MakeIndexKey(k, b, mUser->GetLocale(), kDBNumber, nullptr);
    };
    key(seven, "7");
    key(eight, "8");
    key(nine, "9");
    struct Case {
        const char* name;
        std::vector<const HBAbstractKey*> values;
        Ids excluded;
        bool withExcluded;
        bool expected;
    };
    const Case cases[] = {
        {"present", {&seven}, {}, false, true},
        {"absent", {&nine}, {}, false, false},
        {"all excluded", {&seven}, {1, 2}, true, false},
        {"one left", {&seven}, {1}, true, true},
        {"second value", {&nine, &eight}, {1, 2}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mProgram = std::make_unique<DBProgramPosition>(*mUser);
        const Key values = Upload();
        HBPosition node;
        ASSERT_TRUE(mProgram->GetDataPosition(node, values));
        for (const HBAbstractKey* v : c.values) ASSERT_TRUE(node.PutNode(*v));
        HBPosition exists = Instruction(18);
        ASSERT_TRUE(exists.Put(KTableKey, Key5(kTableA)));
        ASSERT_TRUE(exists.Put(KFieldKey, Key5(kNumber)));
        ASSERT_TRUE(exists.Put(KSrc, values));
        if (c.withExcluded) {
            const Key excluded = Upload();
            HBPosition rows;
            ASSERT_TRUE(mProgram->GetDataPosition(rows, excluded));
            for (uint64_t id : c.excluded) ASSERT_TRUE(rows.PutNode(Rid(id)));
            ASSERT_TRUE(exists.Put(KExcludeRows, excluded));
        }
        const Key dest = Download();
        ASSERT_TRUE(exists.Put(KDest, dest));
        ASSERT_EQ(0, int(Run()));
        EXPECT_EQ(CatalogTest::CatalogFile::KeyBytes(c.expected ? KTrue : KFalse), Answer(dest));
    }
}

// A value list holds one item per distinct non-empty value of the field in index order,
// each with the lowest id among the records holding it and that record's text of the
// value: SQLite's grouping of the same lines (lower case words, so that its order is the
// index's). An entry whose records no longer hold it is left out; later entries stay.
TEST_F(Programs, AValueListHoldsEachDistinctValueWithARecordHoldingIt) {
    auto run = [this](std::vector<std::string>& items, uint64_t& count) {
        mProgram = std::make_unique<DBProgramPosition>(*mUser);
        HBPosition values = Instruction(16);
        ASSERT_TRUE(values.Put(KTableKey, Key5(kTableA)));
        ASSERT_TRUE(values.Put(KProjList, Key5(kWord)));
        const Key dest = Download();
        ASSERT_TRUE(values.Put(KDest, dest));
        ASSERT_EQ(0, int(Run()));
        HBPosition list;
        ASSERT_TRUE(list.GetAnchor(mProgram->GetAreaPosition(), dest));
        Key end{std::in_place, 0};
        ASSERT_EQ(HBPosition::kValue, list.Get(KEnd, end, HBAbstractKey::kMaxLength));
        count = end.GetSerialKeyValue();
        items.clear();
        list.GetBegin();
        Key child{std::in_place, 0};
        BlobProxy ignored;
        while (list.GetNext(child, ignored)) {
            if (child == KEnd) continue;
            HBPosition item;
            ASSERT_TRUE(item.GetAnchor(list, child));
            Key rid{std::in_place, 0};
            ASSERT_EQ(HBPosition::kValue, item.Get(KRowKey, rid, HBAbstractKey::kMaxLength));
            TextBuffer text;
            ASSERT_TRUE(item.IsWholeValue(item.Get(KPrimaryData, text)));
            unistring units;
            text.Get(units, 0, text.GetLength());
            items.push_back(std::to_string(rid.GetSerialKeyValue()) + " " + units.ConvertToPlatformString());
        }
    };
    std::vector<std::string> items;
    uint64_t count = 99;
    run(items, count);  // no records: an empty index
    EXPECT_TRUE(items.empty());
    EXPECT_EQ(0u, count);

    std::mt19937 random(20261219u);
    const char* words[] = {"apple", "fig", "kiwi", "pear", "plum"};
    Reference reference;
    for (uint64_t id = 1; id <= 12; ++id) {
        const int lines = int(random() % 3);
        std::string text;
        for (int line = 0; line < lines; ++line) {
            const std::string word = words[random() % 5];
            text += (line ? "\r" : "") + word;
            reference.Value("pv", id, kWord, word, false, true);
        }
        if (!text.empty()) Seed(kTableA, id, {{kWord, text}});
    }
    DBIndexSetPtr set;
    (void)set.Reset(*mUser, Key5(kTableA), Key5(kWord));
    ASSERT_TRUE(set);
    ASSERT_EQ(0, int(set->IndexAll(DBField::kIndexKind0)));
    // The words are listed in their (the index's) order.
    auto expect = [&] {
        std::vector<std::string> lines;
        for (const char* word : words) {
            const Ids holder = reference.Select(std::string("SELECT min(id) FROM pv WHERE v = '") + word +
                                                "' HAVING count(*) > 0");
            if (!holder.empty()) lines.push_back(std::to_string(*holder.begin()) + " " + word);
        }
        return lines;
    };
    std::vector<std::string> expected = expect();
    ASSERT_FALSE(expected.empty());
    run(items, count);
    EXPECT_EQ(expected, items);
    EXPECT_EQ(expected.size(), count);

    // Every record holding the first value now holds another one, behind the index's back:
    // the value goes, and a value those records also held is found in its next record.
    const std::string first = expected.front().substr(expected.front().find(' ') + 1);
    const std::string changed = "SELECT id FROM pv WHERE v = '" + first + "'";
    for (uint64_t id : reference.Select(changed)) Seed(kTableA, id, {{kWord, "zebra"}});
    reference.Exec("DELETE FROM pv WHERE id IN (" + changed + ")");
    expected = expect();
    run(items, count);
    EXPECT_EQ(expected, items);
    EXPECT_EQ(expected.size(), count);

    // A user who may not view the field gets an empty list, as that user's own walk of
    // the index would give.
    FieldTest::CountingPrivileges privileges;
    privileges.mAccess = 1;
    Tables().mGlobal = false;
    Tables().mPrivileges = &privileges;
    run(items, count);
    EXPECT_TRUE(items.empty());
    EXPECT_EQ(0u, count);
    Tables().mPrivileges = nullptr;
    Tables().mGlobal = true;
}

// A user who may not view the field is told 9 by the find, the projection and the
// existence test alike, and none of them writes a result.
TEST_F(Programs, InstructionsOnAFieldWithoutAccessAnswerNine) {
    Numbers({{1, "7"}});
    FieldTest::CountingPrivileges privileges;
    privileges.mAccess = 1;
    Tables().mGlobal = false;
    Tables().mPrivileges = &privileges;
    for (unsigned char opcode : {10, 11, 18}) {
        SCOPED_TRACE(int(opcode));
        mProgram = std::make_unique<DBProgramPosition>(*mUser);
        const Key input = Upload();
        if (opcode == 10) {
            PutFinder(input, 1, *NumberFinder(kNumber, "7"));
        } else if (opcode == 11) {
            HBPosition node;
            ASSERT_TRUE(mProgram->GetDataPosition(node, input));
            const unsigned char info[2] = {uint8_t(kDBNumber), 0};
            ASSERT_TRUE(node.Put(Key5(kNumber), info, 2));
        } else {
            HBPosition node;
            ASSERT_TRUE(mProgram->GetDataPosition(node, input));
            ASSERT_TRUE(node.PutNode(Key5(1)));
        }
        const Key records = Upload();
        PutList(records, {1});
        HBPosition instruction = Instruction(opcode);
        ASSERT_TRUE(instruction.Put(KTableKey, Key5(kTableA)));
        ASSERT_TRUE(instruction.Put(KFieldKey, Key5(kNumber)));
        ASSERT_TRUE(instruction.Put(opcode == 11 ? KProjList : KSrc, input));
        if (opcode == 11) {
            ASSERT_TRUE(instruction.Put(KSrc, records));
        }
        const Key dest = Download();
        ASSERT_TRUE(instruction.Put(KDest, dest));
        EXPECT_EQ(9, int(Run()));
        EXPECT_EQ(HBPosition::kNoEntry, mProgram->GetAreaPosition().Get(dest));
    }
    Tables().mPrivileges = nullptr;
}

// Without full access an upload into the account catalog is refused and writes nothing,
// while one into an ordinary node is made with its deletions; a password record reads as
// absent to the node questions, with full access or without.
TEST_F(Programs, UploadsAndReadsKeepToWhatTheUserMayTouch) {
    Key password{std::in_place, 0};
    ASSERT_TRUE(password.Concat(KUserAccounts, KItems, Key5(1), KRequests));
    HBPosition root;
    ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
    ASSERT_TRUE(root.Put(password, Key5(42)));
    struct Case {
        const char* name;
        bool global;
        bool guarded;
        int expected;
    };
    const Case cases[] = {
        {"guarded, limited user", false, true, -1},
        {"guarded, full access", true, true, 0},
        {"ordinary, limited user", false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tables().mGlobal = c.global;
        Key target{std::in_place, 0};
        if (c.guarded) {
            ASSERT_TRUE(target.Concat(KUserAccounts, KItems));
        } else {
            ASSERT_TRUE(target.Concat(Key5(kTableA), KItems, Rid(50)));
        }
        ASSERT_TRUE(root.Delete(target) || root.Get(target) == HBPosition::kNoEntry);
        Key gone{std::in_place, 0};
        ASSERT_TRUE(gone.Concat(target, Key5(9)));
        ASSERT_TRUE(root.Put(gone, Key5(1)));

        mProgram = std::make_unique<DBProgramPosition>(*mUser);
        const Key items = Upload(), deletions = Upload();
        HBPosition node;
        ASSERT_TRUE(mProgram->GetDataPosition(node, items));
        ASSERT_TRUE(node.Put(Key5(7), Key5(70)));
        ASSERT_TRUE(mProgram->GetDataPosition(node, deletions));
        ASSERT_TRUE(node.PutNode(Key5(9)));
        HBPosition upload = Instruction(40);
        ASSERT_TRUE(upload.Put(KSrc, items));
        ASSERT_TRUE(upload.Put(KDest, target));
        ASSERT_TRUE(upload.Put(KDelList, deletions));
        EXPECT_EQ(c.expected, int(Run()));
        Key made{std::in_place, 0};
        ASSERT_TRUE(made.Concat(target, Key5(7)));
        EXPECT_EQ(c.expected == 0 ? HBPosition::kValue : HBPosition::kNoEntry, root.Get(made));
        EXPECT_EQ(c.expected == 0 ? HBPosition::kNoEntry : HBPosition::kValue, root.Get(gone));
    }
    for (bool global : {false, true}) {
        SCOPED_TRACE(global);
        Tables().mGlobal = global;
        mProgram = std::make_unique<DBProgramPosition>(*mUser);
        const Key exists = Download(), key = Download();
        HBPosition ask = Instruction(41);
        ASSERT_TRUE(ask.Put(KSrc, password));
        ASSERT_TRUE(ask.Put(KDest, exists));
        HBPosition get = Instruction(42);
        ASSERT_TRUE(get.Put(KSrc, password));
        ASSERT_TRUE(get.Put(KDest, key));
        ASSERT_EQ(0, int(Run()));
        EXPECT_EQ(CatalogTest::CatalogFile::KeyBytes(KFalse), Answer(exists));
        EXPECT_EQ("absent", Answer(key));
    }
}

// A projection written by the writer names the user's file, the source records and a
// projection list of one entry per predicate ([data type, language]: a number has no
// language; a missing field of the other side [0, 0]); joined, it gives the related records.
TEST_F(Programs, AWrittenProjectionJoinsAsTheRelationship) {
    const HBSerialKey<5> parents = Occurrence(kTableA), children = Occurrence(kTableB);
    const HBSerialKey<5> relation = Relate(parents, children);
    DBRelation related(*mUser->GetRelationCatalog(), relation);
    const Key records = Upload(), values = Upload();
    EXPECT_EQ(103, int(mProgram->CreateProjection(*mUser, Key5(kTableA), records, values, related, false)));

    SetPredicates(relation, {DBJoinPred(DBJoinPred::kEqual, Key5(kNumber), Key5(kA)),
                             DBJoinPred(DBJoinPred::kEqual, Key5(kWord), Key5(99))});
    Seed(kTableA, 1, {{kNumber, "3"}, {kWord, "x"}});
    Seed(kTableA, 2, {{kNumber, "5"}, {kWord, "y"}});
    Seed(kTableB, 11, {{kA, "3"}, {kRequired, "r"}});
    Seed(kTableB, 13, {{kA, "5"}, {kRequired, "r"}});
    mProgram = std::make_unique<DBProgramPosition>(*mUser);
    const Key source = Upload(), output = Upload();
    PutList(source, {1, 2});
    DBRelation again(*mUser->GetRelationCatalog(), relation);
    ASSERT_EQ(0, int(mProgram->CreateProjection(*mUser, Key5(kTableA), source, output, again, false)));

    HBPosition& area = mProgram->GetAreaPosition();
    Key path{std::in_place, 0}, list{std::in_place, 0};
    ASSERT_TRUE(path.Concat(KInstructions, HBSerialKey<9>(1), KProjList));
    ASSERT_EQ(HBPosition::kValue, area.Get(path, list, HBAbstractKey::kMaxLength));
    unsigned char bytes[4] = {};
    uint32_t size = 0;
    ASSERT_TRUE(path.Concat(list, Key5(kNumber)));
    ASSERT_EQ(HBPosition::kValue, area.Get(path, bytes, size, sizeof bytes));
    EXPECT_EQ((std::vector<unsigned char>{uint8_t(kDBNumber), 0}), std::vector<unsigned char>(bytes, bytes + size));
    ASSERT_TRUE(path.Concat(list, Key5(kWord)));
    ASSERT_EQ(HBPosition::kValue, area.Get(path, bytes, size, sizeof bytes));
    EXPECT_EQ((std::vector<unsigned char>{0, 0}), std::vector<unsigned char>(bytes, bytes + size));
    ASSERT_TRUE(path.Concat(KInstructions, HBSerialKey<9>(1), KFileId));
    ASSERT_EQ(HBPosition::kValue, area.Get(path, bytes, size, sizeof bytes));
    const uint32_t id = DBTransaction::GetFileId(*mUser);
    EXPECT_EQ((std::vector<unsigned char>{uint8_t(id >> 24), uint8_t(id >> 16), uint8_t(id >> 8), uint8_t(id)}),
              std::vector<unsigned char>(bytes, bytes + size));

    // Joined on the number alone, the projection finds the related children.
    SetPredicates(relation, {DBJoinPred(DBJoinPred::kEqual, Key5(kNumber), Key5(kA))});
    mProgram = std::make_unique<DBProgramPosition>(*mUser);
    const Key from = Upload(), joined = Upload(), preds = Upload();
    PutList(from, {1, 2});
    DBRelation third(*mUser->GetRelationCatalog(), relation);
    ASSERT_EQ(0, int(mProgram->CreateProjection(*mUser, Key5(kTableA), from, joined, third, false)));
    HBPosition predicates;
    ASSERT_TRUE(mProgram->GetDataPosition(predicates, preds));
    ASSERT_EQ(0, int(DBQueryProgram::WriteJoinPredicates(predicates, third, true)));
    HBPosition join = Instruction(12);
    ASSERT_TRUE(join.Put(KTableKey, Key5(kTableB)));
    ASSERT_TRUE(join.Put(KSrc, joined));
    ASSERT_TRUE(join.Put(KJoinPreds, preds));
    const Key dest = Download();
    ASSERT_TRUE(join.Put(KDest, dest));
    ASSERT_EQ(0, int(Run()));
    EXPECT_EQ(Show(Ids{11, 13}), Show(ListAt(dest)));
}

// A program of more instructions, or a find of more finders, than an engine runs for one
// caller is refused before any of it runs; at the bound it runs.
TEST_F(Programs, ProgramsPastTheirBoundsAreRefused) {
    Numbers({{1, "7"}});
    for (size_t count : {DBQueryProgram::kMaxInstructions, DBQueryProgram::kMaxInstructions + 1}) {
        SCOPED_TRACE(count);
        mProgram = std::make_unique<DBProgramPosition>(*mUser);
        const Key dest = Download();
        HBPosition first = Instruction(41);
        ASSERT_TRUE(first.Put(KSrc, Key5(kTableA)));
        ASSERT_TRUE(first.Put(KDest, dest));
        const unsigned char version[2] = {0, 70};
        for (size_t i = 1; i < count; ++i) {
            HBPosition instruction = Instruction(1, false);
            ASSERT_TRUE(instruction.Put(KSrc, version, 2));
        }
        const bool within = count <= DBQueryProgram::kMaxInstructions;
        EXPECT_EQ(within ? 0 : -1, int(Run()));
        EXPECT_EQ(within ? CatalogTest::CatalogFile::KeyBytes(KTrue) : "absent", Answer(dest));
    }
    // Node copies of one program write a bounded number of entries together (the bound
    // shortened here): two copies of a ten-entry node fit in 25, a third does not.
    const uint64_t savedCopies = DBQueryProgram::sMaxCopiedEntries.load();
    DBQueryProgram::sMaxCopiedEntries = 25;
    for (int copies : {2, 3}) {
        SCOPED_TRACE(std::to_string(copies) + " copies");
        mProgram = std::make_unique<DBProgramPosition>(*mUser);
        const Key from = Upload();
        HBPosition node;
        ASSERT_TRUE(mProgram->GetDataPosition(node, from));
        for (uint64_t n = 1; n <= 10; ++n) ASSERT_TRUE(node.Put(HBSerialKey<9>(n), KTrue));
        for (int i = 0; i < copies; ++i) {
            HBPosition copy = Instruction(4, false);
            ASSERT_TRUE(copy.Put(KSrc, from));
            ASSERT_TRUE(copy.Put(KDest, Download()));
        }
        EXPECT_EQ(copies == 2 ? 0 : -1, int(Run()));
    }
    DBQueryProgram::sMaxCopiedEntries = savedCopies;
    for (size_t count : {DBQueryProgram::kMaxFinders, DBQueryProgram::kMaxFinders + 1}) {
        SCOPED_TRACE(count);
        mProgram = std::make_unique<DBProgramPosition>(*mUser);
        const Key request = Upload();
        const auto finder = NumberFinder(kNumber, "7");
        for (size_t n = 1; n <= count; ++n) PutFinder(request, n, *finder);
        HBPosition find = Instruction(10);
        ASSERT_TRUE(find.Put(KTableKey, Key5(kTableA)));
        ASSERT_TRUE(find.Put(KSrc, request));
        const Key dest = Download();
        ASSERT_TRUE(find.Put(KDest, dest));
        const bool within = count <= DBQueryProgram::kMaxFinders;
        EXPECT_EQ(within ? 0 : -1, int(Run()));
        EXPECT_EQ(within ? Show(Ids{1}) : Show(Ids{}), Show(ListAt(dest)));
    }
}

}  // namespace
}  // namespace Quarn::TransactionTest
