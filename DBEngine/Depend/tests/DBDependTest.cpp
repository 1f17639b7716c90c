/*
 * Checks two layers of dependency data in a test file: source lists below a table, which say what
 * a field reads, and trigger lists below the table alias catalog, which say who depends on a
 * field. Tests store field definitions and source lists as raw bytes, run DBDepend inside a
 * DBSchema edit, commit, and compare what is stored. Closures and trigger lists are also compared
 * with a brute-force model over seeded random graphs, and the relational tests put a scripted
 * graph in place of the file's relationships. An entry in a trigger list is keyed by the
 * dependent's evaluation order, so its position is checked as well as its content.
 */
#include "DBEngine/Depend/DBDepend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "DBEngine/Calc/DBCalcNodes.h"
#include "DBEngine/Calc/DBDataArg.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Schema/DBRelationshipGraph.h"
#include "DBEngine/Schema/tests/SchemaTestSupport.h"
#include "DBEngine/Values/DBData.h"
#include "Support/Runtime/SwapStreams.h"

namespace Quarn::SchemaTest {
namespace {

// Source data as the formula engine writes it: per field, the keys of what it reads.
using Lists = std::map<uint64_t, std::vector<uint64_t>>;

// Writes and reads raw paths of the file, so that a test can set up states that a build would not
// leave, such as stale triggers or damaged lists.
class DBDependTest : public SchemaFile {
protected:
    Path SourcePath(const HBSerialKey<5>& table) { return MakePath({&table, &KCatalog, &KIndex, &KDependencies}); }
    // Each read becomes one key with the byte 1 as its type. The lists {{3, {4, 1}}} give the keys
    // 4 and 1 under node 3. The file keeps keys in its own order, so the order in the vector has
    // no effect.
    void WriteLists(const HBSerialKey<5>& table, const HBAbstractKey& listKey, const Lists& lists) {
        for (const auto& [field, reads] : lists) {
            const HBSerialKey<5> user = Key(field);
            const Path source = SourcePath(table);
            for (uint64_t read : reads) Put(MakePath({&source, &listKey, &user}), Key(read), "\x01");
        }
    }
    Path TriggerPath() { return MakePath({&KTableAliasCatalog, &KIndex, &KDependencies}); }
    // Trigger data with an entry no build writes, which tells it from rebuilt data.
    void WriteTriggers(const HBSerialKey<5>& table) {
        const Path triggers = TriggerPath();
        // The version is the current one, so a rebuild of the whole file would take the table as
        // up to date and keep the marker. A missing marker therefore means that the data was
        // really dropped.
        Put(MakePath({&triggers, &table}), KDependencyVersion, std::string("\x02\x00\x09", 3));
        Put(MakePath({&triggers, &table}), kStaleMarker, "");
    }
    bool HasTriggers(const HBAbstractKey& table) {
        const Path triggers = TriggerPath();
        return Stored(MakePath({&triggers, &table})) != 0;
    }
    // HasTriggers alone can't tell old data from new, because a commit that drops a base table's
    // data builds it again.
    bool HasStaleTriggers(const HBAbstractKey& table) {
        const Path triggers = TriggerPath();
        return Stored(MakePath({&triggers, &table, &kStaleMarker})) != 0;
    }
    // Has to differ from the keys a build writes below a table, so the tests that use the marker
    // store no field 77.
    const HBSerialKey<5> kStaleMarker = Key(77);
    // Stores a field of the table with its definition.
    void StoreField(const HBSerialKey<5>& table, uint64_t field, uint8_t type, unsigned long options = 0,
                    unsigned long validation = 0, uint8_t dataType = 2, uint8_t autoEnterKind = 0,
                    uint16_t repetitions = 1) {
        Put(MakePath({&table, &KCatalog, &KIndex}), KModCount, "\x02\x01\x01");
        // Going through FieldDefinition::Write leaves the byte layout to the engine. Members that
        // are not set here keep their defaults.
        DBField::FieldDefinition definition;
        definition.mFieldType = type;
        definition.mDataType = dataType;
        definition.mOptions = uint32_t(options);
        definition.mValidationOptions = uint32_t(validation);
        definition.mAutoEnterKind = autoEnterKind;
        definition.mMaxRepetitions = repetitions;
        uint8_t bytes[DBField::FieldDefinition::kSize];
        definition.Write(bytes);
        const HBSerialKey<5> key = Key(field);
        const Path node = MakePath({&table, &KCatalog, &KItems, &key});
        Put(node, KType, std::string(reinterpret_cast<char*>(bytes), sizeof bytes));
        // Comes after the write, so that whoever refreshes on the notice finds the new definition
        // and not one from an earlier case.
        mUser->NotifyCatalogChange(node, true);
    }
    void StoreRecord(const HBSerialKey<5>& table, uint64_t field, const HBAbstractKey& word, const std::string& bytes) {
        const HBSerialKey<5> key = Key(field);
        const Path node = MakePath({&table, &KCatalog, &KItems, &key});
        Put(node, word, bytes);
        mUser->NotifyCatalogChange(node, true);
    }
    // A field spec's 14 stored bytes.
    static std::string SpecBytes(const HBAbstractKey& table, const HBAbstractKey& field) {
        std::string bytes(14, '\0');
        // The table key goes to offset 0 and the field key to offset 6, both with their length
        // byte in front. A slot has six bytes, so a key may be five bytes long at most. Key(1)
        // gives 01 01 at offset 6 and the rest of the slot stays zero.
        std::memcpy(&bytes[0], table.Bytes(), size_t(table.Length()) + 1);
        std::memcpy(&bytes[6], field.Bytes(), size_t(field.Length()) + 1);
        bytes[13] = 1;
        return bytes;
    }
    // The one-byte typed entries of a list below a path of the file.
    std::map<std::string, int> Entries(const Path& list) {
        // Whatever is not a one-byte value gets a negative number made of the result code and the
        // size, so it can't pass for a type. A node gives -2 and a four-byte trigger record -1 -
        // 40 = -41. A list that does not exist gives an empty map.
        std::map<std::string, int> entries;
        HBPosition pos;
        HBPosition root;
        root.SetAnchorToRoot(mStorage.get());
        if (pos.GetAnchor(root, list)) {
            Path key;
            unsigned char bytes[16];
            uint32_t size = 0;
            pos.GetBegin();
            int found;
            while ((found = pos.GetNext(key, bytes, size, sizeof bytes)) != HBPosition::kNoEntry)
                entries[KeyBytes(key)] = found == HBPosition::kValue && size == 1 ? bytes[0] : -int(found) - 10 * int(size);
        }
        pos.Disassociate();
        root.Disassociate();
        return entries;
    }
};

// Traced for {{1, {1}}, {3, {4, 1}}} and field 1: node 1 holds the field but is its own list and
// is passed over, node 3 has 1 among its reads, so the answer is 3. With the readers 4 and 5 the
// lower key wins.
TEST_F(DBDependTest, FindDependencyGivesTheFirstOtherFieldThatReadsTheField) {
    const struct {
        const char* what;
        Lists lists;
        uint64_t field;
        uint64_t dependent;  // 0: none
    } cases[] = {
        {"one reader", {{2, {1}}}, 1, 2},
        {"own list does not count", {{1, {1, 3}}}, 1, 0},
        {"own list skipped, then a reader", {{1, {1}}, {3, {4, 1}}}, 1, 3},
        {"first reader in key order", {{5, {1}}, {4, {1}}}, 1, 4},
        {"read by nobody", {{2, {3}}, {3, {2}}}, 1, 0},
        {"no lists", {}, 1, 0},
    };
    uint64_t table = 200;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases write to the same file, so a new table key per case keeps earlier lists out of
        // the search.
        const HBSerialKey<5> tableKey = Key(++table);
        WriteLists(tableKey, KDirect, c.lists);
        HBPosition source(mStorage.get(), SourcePath(tableKey));
        HBSerialKey<5> dependent{std::in_place, 0};
        const bool found = DBDepend::FindDependency(source, KDirect, Key(c.field), dependent);
        EXPECT_EQ(found, c.dependent != 0);
        if (c.dependent) {
            EXPECT_EQ(dependent.GetSerialKeyValue(), c.dependent);
        }
        // The lists were written under KDirect alone, so the same question about KValidation has
        // to find nothing.
        EXPECT_FALSE(DBDepend::FindDependency(source, KValidation, Key(c.field), dependent));
        source.Disassociate();
    }
}

// The first entry does hold field 1 with a valid type byte, so what rules it out is the key of its
// node. The second has an ordinary key but no list below it. The search has to pass over both and
// answer false.
TEST_F(DBDependTest, DamagedListEntriesNameNoField) {
    // Entries under the lists that are no field keys: a two-sub-key entry and a value
    // where a list should be.
    const HBSerialKey<5> field = Key(1);
    // Four key bytes made of two length-prefixed parts, 02 and 03, where the key of a reading
    // field has a single part.
    const HBKey<5> twoSubKeys(std::in_place, 4, 1, 0x02, 1, 0x03);
    const Path source = SourcePath(kTableA);
    Put(MakePath({&source, &KDirect, &twoSubKeys}), field, "\x01");
    Put(MakePath({&source, &KDirect}), Key(7), "\x01");
    HBPosition sourcePos(mStorage.get(), source);
    HBSerialKey<5> dependent{std::in_place, 0};
    EXPECT_FALSE(DBDepend::FindDependency(sourcePos, KDirect, field, dependent));
    sourcePos.Disassociate();
}

// Field 4 is in the formula list of 3 and in the validation list of 5, and the expected 3 shows
// that formula lists are asked first. Field 6 is read by a validation alone and gives 5. Field 1
// is read by nobody but itself and counts as unused.
TEST_F(DBDependTest, AFieldIsUsedWhenAnotherFieldsFormulaOrValidationReadsIt) {
    MakeTable(kTableA);
    WriteLists(kTableA, KDirect, {{1, {1}}, {3, {4}}});
    WriteLists(kTableA, KValidation, {{5, {4, 6}}});
    const struct {
        uint64_t field;
        uint64_t dependent;  // 0: none
    } cases[] = {{1, 0}, {4, 3}, {6, 5}, {9, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        DBField field(*mUser, kTableA, Key(c.field));
        DBFieldSpec dependent;
        EXPECT_EQ(DBDepend::HasDependency(field, dependent), c.dependent != 0);
        if (c.dependent) {
            EXPECT_EQ(KeyBytes(dependent.GetTableKey()), KeyBytes(kTableA));
            EXPECT_EQ(dependent.GetFieldKey().GetSerialKeyValue(), c.dependent);
        }
    }
}

// The marker is checked on both sides of the commit because the request by itself leaves the
// stored data alone. Afterwards the version is there and the marker is not, so table A was dropped
// and built anew. No drop was asked for table B, which keeps its marker.
TEST_F(DBDependTest, DroppingATablesTriggerDataWaitsForTheSchemaCommit) {
    MakeTable(kTableA);
    WriteTriggers(kTableA);
    WriteTriggers(kTableB);
    DBSchema schema(*mUser);
    ASSERT_EQ(DBDepend::DeleteDependencyTable(schema.GetTableAliasCatalog(), kTableA), 0);
    EXPECT_TRUE(HasStaleTriggers(kTableA));
    // The commit drops the table's data and builds it again.
    ASSERT_EQ(schema.Commit(nullptr), 0);
    EXPECT_FALSE(HasStaleTriggers(kTableA));
    const Path triggers = TriggerPath();
    EXPECT_EQ(StoredBytes(MakePath({&triggers, &kTableA, &KDependencyVersion})), std::string("\x02\x00\x09", 3));
    EXPECT_TRUE(HasStaleTriggers(kTableB));
}

// Given the user's own catalog, outside a schema edit, the drop answers -1. For the temporary
// table 2113664 it answers 0, but keeps the data and asks for no lock. For an ordinary table it
// does need a lock, and a conflict comes back as 303.
TEST_F(DBDependTest, DroppingTriggerDataNeedsTheSchemaEditAndIgnoresTemporaryTables) {
    WriteTriggers(kTableA);
    const HBSerialKey<5> temporary = Key(2113664);
    WriteTriggers(temporary);
    EXPECT_EQ(DBDepend::DeleteDependencyTable(*mUser->GetTableAliasCatalog(), kTableA), -1);
    DBSchema schema(*mUser);
    EXPECT_EQ(DBDepend::DeleteDependencyTable(schema.GetTableAliasCatalog(), temporary), 0);
    // Has to be checked at this point, because the next drop does go to the locks.
    EXPECT_TRUE(mLocks.mCalls.empty());
    mLocks.mConflicts = 1;
    EXPECT_EQ(DBDepend::DeleteDependencyTable(schema.GetTableAliasCatalog(), kTableA), 303);
    schema.Abort();
    EXPECT_TRUE(HasTriggers(kTableA));
    EXPECT_TRUE(HasTriggers(temporary));
}

// The entry under KRelations says that field 3 of table A reads from context to other. Dropping
// context therefore drops the data of A too, while dropping the far end or the unused occurrence
// leaves A's data as it is.
TEST_F(DBDependTest, DroppingAnOccurrenceDropsItsTableWhenAFieldReadsThroughIt) {
    MakeTable(kTableA);
    MakeTable(kTableB);
    const HBSerialKey<5> context = AddOccurrence(kTableA);  // where a lookup of A starts
    const HBSerialKey<5> other = AddOccurrence(kTableB);
    const HBSerialKey<5> plain = AddOccurrence(kTableA);    // read through by nobody
    const HBSerialKey<5> lookup = Key(3);
    const Path source = SourcePath(kTableA);
    Put(MakePath({&source, &KRelations, &lookup, &context}), other, "");
    for (const HBSerialKey<5>* key : {&kTableA, &kTableB, &context, &other, &plain}) WriteTriggers(*key);

    const struct {
        const HBSerialKey<5>& dropped;
        bool tableAKept;
    } cases[] = {{plain, true}, {other, true}, {context, false}};
    // The cases share one file and depend on their order. context comes last because its commit
    // rebuilds table A without the marker, after which tableAKept could no longer hold.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dropped.GetSerialKeyValue());
        DBSchema schema(*mUser);
        ASSERT_EQ(DBDepend::DeleteDependencyTable(schema.GetTableAliasCatalog(), c.dropped), 0);
        ASSERT_EQ(schema.Commit(nullptr), 0);
        EXPECT_FALSE(HasTriggers(c.dropped));
        // A dropped base table is built again by the commit.
        EXPECT_TRUE(HasTriggers(kTableA));
        EXPECT_EQ(HasStaleTriggers(kTableA), c.tableAKept);
        EXPECT_TRUE(HasStaleTriggers(kTableB));
    }
}


// ---- types ----

// Joining two types of one pair, and composing along a path D -> X -> Y (tX: D on X, tY:
// X on Y), as the dependency types define them.
TEST(DBDependTypes, CombineAndComposeFollowTheirTables) {
    // Equal types stay as they are and different ones join to 2, in either order. In a composition
    // the type of the last step decides: 0 gives 0, 2 gives 2, and 1 passes the other type on. So
    // composed[1][0] is 0 and composed[0][2] is 0, but composed[2][0] is 2.
    const DBDependType combined[3][3] = {{0, 2, 2}, {2, 1, 2}, {2, 2, 2}};
    const DBDependType composed[3][3] = {{0, 0, 0}, {0, 1, 2}, {2, 2, 2}};  // [tY][tX]
    for (int a = 0; a < 3; ++a) {
        for (int b = 0; b < 3; ++b) {
            EXPECT_EQ(DBDepend::CombineFieldDependencies(a, b), combined[a][b]) << a << " " << b;
            EXPECT_EQ(DBDepend::ComposeFieldDependencies(a, b), composed[a][b]) << a << " " << b;
        }
    }
    // A summary reader's type composes like 2.
    EXPECT_EQ(DBDepend::ComposeFieldDependencies(4, 1), 2);
    // In a join, 4 gives way to the other type, so a real read of the same pair decides the
    // result.
    EXPECT_EQ(DBDepend::CombineFieldDependencies(4, 1), 1);
}

TEST(DBDependTriggerRec, ReadsOnlySoundEntries) {
    // An entry is the type, the flags, the length of the dependent's key and its one to five key
    // bytes. Two-byte keys count on from 128, so 80 81 is 128 + 129 = 257. The strings need
    // explicit lengths because a plain literal would end at the zero byte that one of them
    // contains.
    const struct {
        const char* what;
        std::string bytes;
        bool sound;
        int type, flags;
        uint64_t dependent;
    } cases[] = {
        {"one-byte key", std::string("\x01\x42\x01\x07", 4), true, 1, 0x42, 7},
        {"two-byte key", std::string("\x02\x02\x02\x80\x81", 5), true, 2, 2, 257},
        {"flush entry", std::string("\x03\xA1\x01\x05", 4), true, 3, 0xA1, 5},
        {"trailing bytes", std::string("\x01\x01\x01\x07\xFF\xFF", 6), true, 1, 1, 7},
        {"empty", "", false, 4, 0, 0},
        {"type and flags only", std::string("\x01\x01", 2), false, 4, 0, 0},
        {"zero-length key", std::string("\x01\x01\x00\x07", 4), false, 4, 0, 0},
        {"key longer than 5", std::string("\x01\x01\x06\x01\x02\x03\x04\x05\x06", 9), false, 4, 0, 0},
        {"key cut short", std::string("\x01\x01\x03\x80\x81", 5), false, 4, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DBDepend::DBTriggerRec record;
        EXPECT_EQ(record.Read(reinterpret_cast<const unsigned char*>(c.bytes.data()), uint32_t(c.bytes.size())),
                  c.sound);
        EXPECT_EQ(record.mDependType, c.type);
        EXPECT_EQ(record.mFlags, c.flags);
        EXPECT_EQ(record.mDependent.GetSerialKeyValue(), c.dependent);
        // An unsound entry leaves the neutral record, type 4 without flags and with dependent 0,
        // so there is nothing to write back.
        if (!c.sound) continue;
        unsigned char written[DBDepend::DBTriggerRec::kMaxRead];
        const uint32_t size = record.Write(written);
        ASSERT_GT(size, 0u);
        // Bytes behind the key are no part of the record: the six-byte case is written back as
        // four. The comparison therefore takes as many bytes of the input as were written.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(written), size), c.bytes.substr(0, size));
    }
}

TEST_F(DBDependTest, ReadNextGivesEntriesSubTreesAndTheEnd) {
    const Path list = MakePath({&KTemp, &kTableA});
    Put(list, Key(2), std::string("\x01\x02\x01\x05", 4));
    Put(list, Key(3), std::string("\x01\x02", 2));  // damaged: read as the neutral entry
    Put(MakePath({&list, &KOne}), Key(9), "x");     // a node below the key 1
    HBPosition pos(mStorage.get(), list);
    DBDepend::DBTriggerRec record;
    HBSerialKey<11> key;
    pos.GetBegin();
    // Key order gives the sequence: the node 1, the good entry 2, the damaged entry 3, then the
    // end. One record serves all four reads, so the neutral values at key 3 show that type 1 and
    // dependent 5 do not linger from key 2. The key in the last row is not compared.
    const struct {
        int found, type;
        uint64_t key, dependent;
    } expected[] = {{2, 4, 1, 0}, {1, 1, 2, 5}, {1, 4, 3, 0}, {0, 4, 3, 0}};
    for (const auto& e : expected) {
        EXPECT_EQ(record.ReadNext(pos, key), e.found);
        EXPECT_EQ(record.mDependType, e.type);
        EXPECT_EQ(record.mDependent.GetSerialKeyValue(), e.dependent);
        if (e.found) {
            EXPECT_EQ(key.GetSerialKeyValue(), e.key);
        }
    }
    pos.Disassociate();
}

// ---- source data ----

TEST_F(DBDependTest, SourceDataOfFieldsWithoutFormulas) {
    const HBSerialKey<5> from = Key(1065100);  // an occurrence
    struct Case {
        const char* what;
        uint8_t type;
        unsigned long options;
        uint8_t kind;
        std::string summary, lookup;
        std::map<std::string, int> direct;  // key bytes -> type
        bool relation;
    };
    const std::string one = KeyBytes(Key(1)), three = KeyBytes(Key(3));
    const std::string creation = KeyBytes(KCreation), modification = KeyBytes(KModification);
    // Two leading bytes are followed by two field specs of 14 bytes: the summarized field, and for
    // the weighted average the weight, field 3. The total has no second field, so KUnknown fills
    // that spec.
    std::string total = std::string("\x01\x00", 2) + SpecBytes(KUnknown, Key(1)) + SpecBytes(KUnknown, KUnknown);
    std::string average = std::string("\x02\x01", 2) + SpecBytes(KUnknown, Key(1)) + SpecBytes(KUnknown, Key(3));
    // The start occurrence goes to offset 16, behind the two leading bytes and the 14-byte spec.
    // The six bytes there hold a length byte and up to five key bytes.
    std::string lookup = std::string("\x00\x00", 2) + SpecBytes(kTableB, Key(4)) + std::string(6, '\0');
    std::memcpy(&lookup[16], from.Bytes(), from.Length() + 1u);
    // The type depends on the use: a summarized field is read with 0 and a weight with 2, while an
    // auto-entered value depends on the creation or modification event with 1. A looked-up value
    // leaves no direct read and is recorded below KRelations instead.
    const Case cases[] = {
        {"total", 3, 0, 0, total, "", {{one, 0}}, false},
        {"weighted average", 3, 0, 0, average, "", {{one, 0}, {three, 2}}, false},
        {"serial at creation", 1, 0x02, 0, "", "", {{creation, 1}}, false},
        {"serial at commit", 1, 0x200, 0, "", "", {{modification, 1}}, false},
        {"creation date", 1, 0x01, 0, "", "", {{creation, 1}}, false},
        {"modification date", 1, 0x01, 6, "", "", {{creation, 1}, {modification, 1}}, false},
        {"looked up", 1, 0x400, 0, "", lookup, {}, true},
        {"plain", 1, 0, 0, "", "", {}, false},
    };
    uint64_t n = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Field numbers start at 11, clear of the fields 1, 3 and 4 that the summary and lookup
        // records name.
        ++n;
        StoreField(kTableA, n, c.type, c.options, 0, 2, c.kind);
        if (!c.summary.empty()) StoreRecord(kTableA, n, KSummary, c.summary);
        if (!c.lookup.empty()) StoreRecord(kTableA, n, KLookup, c.lookup);
        // Stale lists the rewrite replaces.
        const HBSerialKey<5> field = Key(n);
        WriteLists(kTableA, KDirect, {{n, {99}}});
        DBSchema schema(*mUser);
        DBFieldCatalog* fields = schema.GetFieldCatalog(kTableA, false);
        ASSERT_NE(fields, nullptr);
        ASSERT_EQ(fields->Open(), 0);
        ASSERT_EQ(DBDepend::UpdateDependencies(DBField(*fields, field), false), 0);
        ASSERT_EQ(schema.Commit(nullptr), 0);
        const Path source = SourcePath(kTableA);
        EXPECT_EQ(Entries(MakePath({&source, &KDirect, &field})), c.direct);
        // -2 is what Entries gives for a node, so the target occurrence has to be a node under the
        // start occurrence and not a value.
        const std::map<std::string, int> relation =
            c.relation ? std::map<std::string, int>{{KeyBytes(kTableB), -2}} : std::map<std::string, int>{};
        EXPECT_EQ(Entries(MakePath({&source, &KRelations, &field, &from})), relation);
    }
}

// ---- what a formula reads ----

DBCalc* Field(const HBSerialKey<5>& table, uint64_t field, short repetition = 1) {
    return new DBFieldRefArg(DBFieldSpec(table, Key(field), repetition), 0);
}
DBCalc* Args(uint16_t opcode, std::vector<DBCalc*> args) {
    auto* node = new DBVarArgsOper(opcode);
    for (DBCalc* arg : args) node->AddArg(arg);
    return node;
}

// Each case stores the calculation's definition again, which takes back an option bit such as
// kUnstored that the walk of the case before has added. The list of the field is replaced by the
// update itself.
TEST_F(DBDependTest, AFormulaRecordsWhatItReadsByKindAndMarksItsField) {
    // Table A: 1 the calculation walked, 2 and 3 numbers, 4 a summary of 2; table B: field 5.
    enum : uint64_t { kCalc = 1, kA = 2, kB = 3, kSummary = 4, kX = 5 };
    // A formula stored as the formula engine stores it: the context occurrence and the
    // compiled stream of the tree (deleted here).
    auto storeFormula = [&](const HBSerialKey<5>& table, uint64_t field, DBCalc* tree, const HBAbstractKey& formulaKey) {
        StringSwapStream polish;
        EXPECT_EQ(int(tree->WriteAsPolish(polish)), 0);
        delete tree;
        const HBSerialKey<5> key = Key(field);
        HBPosition node(mStorage.get(), MakePath({&table, &KCatalog, &KItems, &key, &formulaKey}));
        // The table key itself serves as the context occurrence, which is why the relational entry
        // of the auto-enter case is looked up under kTableA.
        EXPECT_TRUE(node.Put(KAlias, table));
        const std::string bytes = polish.str();
        EXPECT_TRUE(node.Put(KPolish, bytes.data(), uint32_t(bytes.size())));
        node.Disassociate();
        mUser->NotifyCatalogChange(MakePath({&table, &KCatalog, &KItems, &key}), true);
    };
    static DBData sText;
    sText.SetAsText(std::string("a"), Locale(Locale::kEnglish), kDBText);
    // A field of another table is recorded under its packed spec, a field of the same table under
    // its bare key. This spec has repetition 1, and the case that reads repetition 2 expects the
    // same key, so the repetition makes no difference to the list.
    HBKey<15> relatedX, summarized;
    DBFieldSpec(kTableB, Key(kX), 1).GetFieldSpecKey(relatedX);
    HBSerialKey<5> unknown;
    unknown = KUnknown;
    // GetSummary records the summarized field under the unknown table, which keeps it apart from a
    // plain read of field 2.
    DBFieldSpec(unknown, Key(kA), 1).GetFieldSpecKey(summarized);
    const std::string a = KeyBytes(Key(kA)), b = KeyBytes(Key(kB)), x = KeyBytes(relatedX);
    const std::string creation = KeyBytes(KCreation), pure = KeyBytes(KCreationPure);
    const std::string modification = KeyBytes(KModification), summaries = KeyBytes(KSummaryFields);
    constexpr unsigned long kUnstored = DBField::kUnstored, kOutside = DBField::kUsesOutsideData;
    const struct {
        const char* what;
        std::function<DBCalc*()> tree;
        unsigned long options;  // of the calculation field
        std::map<std::string, int> entries;
        unsigned long added;    // option bits the walk adds
    } cases[] = {
        {"a field", [&] { return Field(kTableA, kA); }, 0, {{a, 1}}, 0},
        {"a field, evaluated when empty", [&] { return Field(kTableA, kA); }, DBField::kEvaluationFlag,
         {{a, 1}, {creation, 1}, {pure, 1}}, 0},
        {"read and aggregated", [&] { return new DBOperation(37, Field(kTableA, kA), Args(127, {Field(kTableA, kA)})); },
         0, {{a, 2}}, 0},
        {"an aggregate of one field", [&] { return Args(127, {Field(kTableA, kA)}); }, 0, {{a, 0}}, 0},
        {"an aggregate of two", [&] { return Args(127, {Field(kTableA, kA), Field(kTableA, kB)}); }, 0,
         {{a, 1}, {b, 1}}, 0},
        {"a related field at repetition 2", [&] { return Field(kTableB, kX, 2); }, 0, {{x, 1}}, kUnstored},
        {"a related field of a global", [&] { return Field(kTableB, kX); }, DBField::kGlobal, {{x, 1}}, 0},
        {"GetSummary", [&] { return new DBOperation(134, Field(kTableA, kSummary), Field(kTableA, kB)); }, 0,
         {{summaries, 4}, {KeyBytes(summarized), 0}, {KeyBytes(Key(kSummary)), 1}, {b, 1}}, kUnstored},
        {"IsEmpty", [&] { return new DBOperation(78, Field(kTableA, kA)); }, 0,
         {{a, 1}, {creation, 1}, {pure, 1}}, 0},
        {"GetField", [&] {
             // The argument is a text and not a field reference, so the walk records the
             // modification event and no field.
             auto* node = new DBEval(221);
             node->AddArg(new DBDataArg(sText));
             return node;
         }, 0, {{modification, 1}}, 0},
        {"Get ( CurrentDate )", [&] { return new DBGetFunction(1002); }, 0, {{creation, 0}, {pure, 0}}, 0},
        {"Get of a changing value", [&] { return new DBGetFunction(1004); }, 0, {{creation, 0}, {pure, 0}}, kOutside},
        {"a script variable", [&] { return new DBScopedVar(unistring(L"$v")); }, 0, {{creation, 0}, {pure, 0}},
         kOutside},
    };
    StoreField(kTableA, kA, DBField::kNormal);
    StoreField(kTableA, kB, DBField::kNormal);
    StoreField(kTableA, kSummary, DBField::kSummary);
    StoreRecord(kTableA, kSummary, KSummary,
                std::string("\x01\x00", 2) + SpecBytes(KUnknown, Key(kA)) + SpecBytes(KUnknown, KUnknown));
    StoreField(kTableB, kX, DBField::kNormal);
    const HBSerialKey<5> calc = Key(kCalc);
    const Path source = SourcePath(kTableA);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StoreField(kTableA, kCalc, DBField::kCalculation, c.options);
        storeFormula(kTableA, kCalc, c.tree(), KFormula);
        DBSchema schema(*mUser);
        DBFieldCatalog* fields = schema.GetFieldCatalog(kTableA, false);
        ASSERT_NE(fields, nullptr);
        ASSERT_EQ(fields->Open(), 0);
        ASSERT_EQ(DBDepend::UpdateDependencies(DBField(*fields, calc), false), 0);
        const unsigned long options = DBField(*fields, calc).GetOptions();
        ASSERT_EQ(schema.Commit(nullptr), 0);
        EXPECT_EQ(Entries(MakePath({&source, &KDirect, &calc})), c.entries);
        // Masked, because the calculation may have options of its own, such as kGlobal. A related
        // field makes a calculation unstored, but not a global one.
        EXPECT_EQ(options & (kUnstored | kOutside), c.added);
    }

    // An auto-enter calculation follows a related field through its relationship; a
    // validation records no GetField event and no creation flags.
    const struct {
        const char* what;
        unsigned long options, validation;
        const HBAbstractKey& formulaKey;
        const HBAbstractKey& list;
        std::function<DBCalc*()> tree;
        std::map<std::string, int> entries;
        bool relational;
    } others[] = {
        {"auto-enter of a related field", DBField::kAutoEnterCalc, 0, KFormula, KDirect,
         [&] { return Field(kTableB, kX); }, {{x, 1}, {creation, 1}}, true},
        {"validation by GetField", 0, DBField::kValidateCalc, KValidateFormula, KValidation,
         [&] {
             auto* node = new DBEval(221);
             node->AddArg(Field(kTableA, kA));
             return node;
         }, {{a, 1}}, false},
    };
    for (const auto& c : others) {
        SCOPED_TRACE(c.what);
        StoreField(kTableA, kCalc, DBField::kNormal, c.options, c.validation);
        storeFormula(kTableA, kCalc, c.tree(), c.formulaKey);
        DBSchema schema(*mUser);
        DBFieldCatalog* fields = schema.GetFieldCatalog(kTableA, false);
        ASSERT_NE(fields, nullptr);
        ASSERT_EQ(fields->Open(), 0);
        ASSERT_EQ(DBDepend::UpdateDependencies(DBField(*fields, calc), false), 0);
        // Neither use marks the field, although the first one reads a related field, which made
        // the calculation above unstored.
        EXPECT_EQ(DBField(*fields, calc).GetOptions() & (kUnstored | kOutside), 0u);
        ASSERT_EQ(schema.Commit(nullptr), 0);
        EXPECT_EQ(Entries(MakePath({&source, &c.list, &calc})), c.entries);
        const std::map<std::string, int> relation =
            c.relational ? std::map<std::string, int>{{KeyBytes(kTableB), -2}} : std::map<std::string, int>{};
        EXPECT_EQ(Entries(MakePath({&source, &KRelations, &calc, &kTableA})), relation);
    }
}

// ---- closures and trigger lists ----

// A random dependency graph among the calculations 1..n of a table, with types 0, 1, 2;
// now and then a read through a relationship (a packed field spec, which is not followed) and
// a creation event.
std::string KeyOf(const HBAbstractKey& key) {
    // Length byte and key bytes, the form in which keys read from the file are compared, so the
    // model's keys can be matched with them directly.
    return std::string(reinterpret_cast<const char*>(key.Bytes()), key.Length() + 1);
}

struct Graph {
    std::map<uint64_t, std::map<std::string, int>> direct;  // field -> key bytes -> type
    std::map<std::string, uint64_t> fieldOf;                // key bytes of fields
    std::map<std::string, std::pair<HBKey<16>, int>> keys;  // key bytes -> key
};

// A seed gives the same graph with the same standard library, but the distributions may draw other
// numbers in another one. A field may read itself, and a target drawn twice keeps the type
// assigned last.
Graph RandomGraph(std::mt19937& random, int n) {
    Graph graph;
    for (int f = 1; f <= n; ++f) graph.fieldOf[KeyOf(Key(f))] = f;
    std::uniform_int_distribution<int> field(1, n), type(0, 2), count(0, 3), odd(0, 9);
    for (int f = 1; f <= n; ++f) {
        for (int i = count(random); i > 0; --i)
            graph.direct[f][KeyOf(Key(field(random)))] = type(random);
        // The two extras come from separate draws, so about one field in ten gets a packed read,
        // one in ten a creation event, and a field may get both.
        if (odd(random) == 0) {
            HBKey<15> packed;
            DBFieldSpec(Key(1065100), Key(field(random)), 1).GetFieldSpecKey(packed);
            graph.direct[f][KeyOf(packed)] = type(random);
        }
        if (odd(random) == 1) graph.direct[f][KeyOf(KCreation)] = 1;
    }
    return graph;
}

// Every walk F -> ... -> Y through fields (a packed field spec ends a walk), its type composed
// edge by edge from the composition table, all walks' types joined.
std::map<std::string, int> BruteClosure(const Graph& graph, uint64_t f) {
    // The model has its own copies of both tables and calls nothing of DBDepend, so that a mistake
    // there shows up as a difference.
    const int composed[3][3] = {{0, 0, 0}, {0, 1, 2}, {2, 2, 2}};  // [tY][tX]
    const int combined[3][3] = {{0, 2, 2}, {2, 1, 2}, {2, 2, 2}};
    std::set<std::pair<std::string, int>> seen;
    std::vector<std::pair<std::string, int>> work;
    auto edges = [&](uint64_t x) {
        auto it = graph.direct.find(x);
        return it == graph.direct.end() ? std::map<std::string, int>{} : it->second;
    };
    for (const auto& [s, t] : edges(f)) work.emplace_back(s, t);
    // A state is a key together with the type of the walk that reached it. There are three types
    // at most per key, and a state seen before is dropped, so the loop also ends when fields read
    // each other in a circle.
    while (!work.empty()) {
        auto state = work.back();
        work.pop_back();
        if (!seen.insert(state).second) continue;
        auto x = graph.fieldOf.find(state.first);
        if (x == graph.fieldOf.end()) continue;
        // t is the type of X on Y and state.second that of F on X. If F reads X with 1 and X reads
        // Y with 0, composed[0][1] gives 0. If another walk reaches Y with 1, the two join to 2
        // below.
        for (const auto& [y, t] : edges(x->second)) work.emplace_back(y, composed[t][state.second]);
    }
    std::map<std::string, int> closure;
    for (const auto& [y, t] : seen) {
        auto have = closure.find(y);
        closure[y] = have == closure.end() ? t : combined[have->second][t];
    }
    return closure;
}

class DBDependGraphTest : public DBDependTest {
protected:
    // A random graph of 1 to most fields from the seed, stored as table's fields and lists.
    Graph StoreRandomGraph(const HBSerialKey<5>& table, uint32_t seed, int most, int& n) {
        std::mt19937 random(seed);
        n = 1 + int(random() % most);
        Graph graph = RandomGraph(random, n);
        StoreGraph(table, graph, n);
        return graph;
    }
    void StoreGraph(const HBSerialKey<5>& table, const Graph& graph, int n) {
        // The calculations get no formula; what they read comes from the lists written below. A
        // rebuild of such a table therefore passes false, to work from the stored lists.
        for (int f = 1; f <= n; ++f) StoreField(table, f, DBField::kCalculation);
        const Path source = SourcePath(table);
        for (const auto& [f, reads] : graph.direct) {
            const HBSerialKey<5> user = Key(f);
            for (const auto& [bytes, t] : reads) {
                Path read;
                // Path takes the length-prefixed bytes as they are, so packed specs and event keys
                // are stored in the same way as field keys.
                read = reinterpret_cast<const unsigned char*>(bytes.data());
                Put(MakePath({&source, &KDirect, &user}), read, std::string(1, char(t)));
            }
        }
    }
};

TEST_F(DBDependGraphTest, ClosuresAgreeWithEveryWalkOnRandomGraphs) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const HBSerialKey<5> table = Key(129 + seed);
        int n = 0;
        const Graph graph = StoreRandomGraph(table, seed, 12, n);
        DBSchema schema(*mUser);
        DBFieldCatalog* fields = schema.GetFieldCatalog(table, false);
        ASSERT_NE(fields, nullptr);
        DBDepend depend(*fields, nullptr);
        // The expansion follows the direct lists, so they have to be built first. The closures are
        // then asked from depend itself and nothing is committed.
        ASSERT_EQ(depend.BuildDirectDependencyList(), 0);
        HBTempPosition scratch(mStorage.get());
        ASSERT_EQ(depend.ExpandDependencies(scratch), 0);
        for (int f = 1; f <= n; ++f) {
            const std::map<std::string, int> expected = BruteClosure(graph, f);
            std::map<std::string, int> actual;
            // A field that reads nothing may have no closure. Null then counts as an empty one and
            // must match an empty set of the model.
            if (const DBDepend::TypedKeys* closure = depend.GetClosure(Key(f)))
                for (const auto& [y, t] : *closure) actual[KeyBytes(y)] = t;
            EXPECT_EQ(actual, expected) << "field " << f;
        }
    }
}

TEST_F(DBDependGraphTest, TriggerListsFollowTheClosuresInClosureSizeOrder) {
    for (uint32_t seed = 1; seed <= 25; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const HBSerialKey<5> table = Key(129 + seed);
        int n = 0;
        const Graph graph = StoreRandomGraph(table, seed * 7919, 10, n);
        {
            DBSchema schema(*mUser);
            DBFieldCatalog* fields = schema.GetFieldCatalog(table, false);
            ASSERT_NE(fields, nullptr);
            DBDepend depend(*fields, nullptr);
            ASSERT_EQ(depend.RebuildTriggerTable(false), 0);
            ASSERT_EQ(schema.Commit(nullptr), 0);
        }
        // The evaluation order: by closure size, then field key.
        std::map<uint64_t, std::map<std::string, int>> closures;
        // Pairs sort by closure size and then by field. If F reads X and X does not lead back to
        // F, F's closure holds X and all that X reads, so it is larger and X comes first. Fields
        // on one circle have closures of equal size, and the key decides.
        std::set<std::pair<size_t, uint64_t>> order;
        for (int f = 1; f <= n; ++f) {
            closures[f] = BruteClosure(graph, f);
            if (!closures[f].empty()) order.emplace(closures[f].size(), f);
        }
        const Path triggers = TriggerPath();
        const Path node = MakePath({&triggers, &table});
        EXPECT_EQ(StoredBytes(MakePath({&node, &KDependencyVersion})), std::string("\x02\x00\x09", 3));
        std::map<uint64_t, uint64_t> orderKey;
        uint64_t k = 0;
        // Order keys count from 1 without gaps over the fields that read something. Closures of
        // size 1 for field 4 and 3 for field 2 give 4 the key 1 and 2 the key 2.
        for (const auto& [size, f] : order) orderKey[f] = ++k;
        std::map<std::string, int> all;
        for (const auto& [f, o] : orderKey) all[KeyBytes(Key(f))] = 0;
        const Path allPath = MakePath({&node, &KAll});
        HBPosition root;
        root.SetAnchorToRoot(mStorage.get());
        for (const auto& [f, o] : orderKey) {
            const HBSerialKey<5> key = Key(f);
            const HBSerialKey<11> expected(o);
            // KAll stores the order key as bare key bytes, so the length byte is cut off before
            // the comparison.
            EXPECT_EQ(StoredBytes(MakePath({&allPath, &key})), KeyBytes(expected).substr(1)) << "field " << f;
        }
        // Each field's list: its dependents, in evaluation order, with their types.
        for (int y = 1; y <= n; ++y) {
            const HBSerialKey<5> source = Key(y);
            std::vector<std::pair<uint64_t, int>> expected;
            for (const auto& [size, f] : order) {
                auto t = closures[f].find(KeyBytes(source));
                if (t != closures[f].end()) expected.emplace_back(f, t->second);
            }
            std::vector<std::pair<uint64_t, int>> actual;
            HBPosition list;
            // A field without dependents may have no list. actual then stays empty, which must
            // match expected.
            if (list.GetAnchor(root, MakePath({&node, &source}))) {
                DBDepend::DBTriggerRec record;
                HBSerialKey<11> entry;
                list.GetBegin();
                std::vector<std::pair<uint64_t, int>> self;
                while (record.ReadNext(list, entry) == DBDepend::DBTriggerRec::kEntry) {
                    const uint64_t f = record.mDependent.GetSerialKeyValue();
                    EXPECT_EQ(record.mFlags & 3, DBField::kCalculation);
                    // Its own entry under KOne, the others under their order key + 1.
                    EXPECT_EQ(entry.GetSerialKeyValue(), f == uint64_t(y) ? 1 : orderKey[f] + 1);
                    (f == uint64_t(y) ? self : actual).emplace_back(f, record.mDependType);
                }
                if (!self.empty()) actual.insert(actual.begin() + 0, self.begin(), self.end());
            }
            list.Disassociate();
            // A field on a cycle comes first (KOne); sort that one into evaluation order.
            auto rank = [&](const std::pair<uint64_t, int>& e) { return orderKey[e.first]; };
            std::stable_sort(actual.begin(), actual.end(), [&](auto& a, auto& b) { return rank(a) < rank(b); });
            // An assertion and not an expectation, because the loop below indexes both vectors
            // with the same i.
            ASSERT_EQ(actual.size(), expected.size()) << "list of " << y;
            for (size_t i = 0; i < actual.size(); ++i) {
                EXPECT_EQ(actual[i].first, expected[i].first) << "list of " << y;
                // Aggregate entries of a calculation that is not pure are evaluated as 2.
                EXPECT_TRUE(actual[i].second == expected[i].second || (expected[i].second == 0 && actual[i].second == 2))
                    << "list of " << y << " dependent " << actual[i].first;
            }
        }
        root.Disassociate();
    }
}

// Each field reaches itself through the other, so both closures are {1, 2}. In the list of 1 its
// own entry stands under KOne and field 2, with order key 2, under 3. In the list of 2, field 1
// stands under 1 + 1 = 2. The value -41 marks a record of four bytes.
TEST_F(DBDependTest, TwoCalculationsReadingEachOtherAreEachInTheirOwnList) {
    StoreField(kTableA, 1, DBField::kCalculation);
    StoreField(kTableA, 2, DBField::kCalculation);
    WriteLists(kTableA, KDirect, {{1, {2}}, {2, {1}}});
    DBSchema schema(*mUser);
    DBDepend depend(*schema.GetFieldCatalog(kTableA, false), nullptr);
    ASSERT_EQ(depend.RebuildTriggerTable(false), 0);
    ASSERT_EQ(schema.Commit(nullptr), 0);
    const Path triggers = TriggerPath();
    const HBSerialKey<5> one = Key(1), two = Key(2), order1(1), order2(2), order3(3);
    // Field 1 comes first (same closure size, lower key): order key 1, entries under 2.
    const std::map<std::string, int> expectedOne = {{KeyBytes(KOne), -41}, {KeyBytes(order3), -41}};
    EXPECT_EQ(Entries(MakePath({&triggers, &kTableA, &one})), expectedOne);
    const std::map<std::string, int> expectedTwo = {{KeyBytes(KOne), -41}, {KeyBytes(order2), -41}};
    EXPECT_EQ(Entries(MakePath({&triggers, &kTableA, &two})), expectedTwo);
}

// Field 2 is stored without the unstored option. The build sets it on finding that the field reads
// a global, and the commit saves the changed definition.
TEST_F(DBDependTest, AStoredCalculationReadingAGlobalBecomesUnstored) {
    StoreField(kTableA, 1, DBField::kNormal, DBField::kGlobal);
    StoreField(kTableA, 2, DBField::kCalculation);
    WriteLists(kTableA, KDirect, {{2, {1}}});
    DBSchema schema(*mUser);
    DBFieldCatalog* fields = schema.GetFieldCatalog(kTableA, false);
    DBDepend depend(*fields, nullptr);
    ASSERT_EQ(depend.RebuildTriggerTable(false), 0);
    ASSERT_EQ(schema.Commit(nullptr), 0);
    EXPECT_TRUE(DBField(*mUser, kTableA, Key(2)).IsUnstored());
    const Path triggers = TriggerPath();
    const HBSerialKey<5> one = Key(1), order2(2);
    const Path entry = MakePath({&triggers, &kTableA, &one});
    // Type 1, flags 0x52, key length 1, dependent 2. The low two bits of the flags are the field
    // type, here 2 for a calculation. Field 2 has order key 1 and so its entry lies under 2.
    EXPECT_EQ(StoredBytes(MakePath({&entry, &order2})), std::string("\x01\x52\x01\x02", 4));
}

TEST_F(DBDependTest, ARebuildReplacesStaleEntriesAndMarksTheTableCurrentOnlyWhenWhole) {
    StoreField(kTableA, 1, DBField::kNormal);
    StoreField(kTableA, 2, DBField::kSummary);
    StoreRecord(kTableA, 2, KSummary,
                std::string("\x01\x00", 2) + SpecBytes(KUnknown, Key(1)) + SpecBytes(KUnknown, KUnknown));
    // An entry left from an earlier build that no source list supports.
    const Path triggers = TriggerPath();
    const HBSerialKey<5> one = Key(1), three = Key(3), order(7);
    // Field 3 has neither a definition nor a source list, so a build has no reason to write to
    // this node. The entry disappears only if the old data is removed.
    Put(MakePath({&triggers, &kTableA, &three}), order, std::string("\x02\x02\x01\x09", 4));
    {
        DBSchema schema(*mUser);
        DBDepend depend(*schema.GetFieldCatalog(kTableA, false), nullptr);
        // The test writes no source lists, so they have to come from the definitions, here from
        // the summary record of field 2. The tests that write lists by hand pass false.
        ASSERT_EQ(depend.RebuildTriggerTable(true), 0);
        ASSERT_EQ(schema.Commit(nullptr), 0);
    }
    EXPECT_EQ(Stored(MakePath({&triggers, &kTableA, &three})), 0);
    const HBSerialKey<5> order2(2);
    const Path list = MakePath({&triggers, &kTableA, &one});
    // Type 0 for a summarized read, flags 3 for a summary field, key length 1 and the dependent 2.
    EXPECT_EQ(StoredBytes(MakePath({&list, &order2})), std::string("\x00\x03\x01\x02", 4));
    EXPECT_EQ(Stored(MakePath({&triggers, &kTableA, &KSummaryFields})), 2);
    EXPECT_EQ(StoredBytes(MakePath({&triggers, &kTableA, &KDependencyVersion})), std::string("\x02\x00\x09", 3));
    // A calculation without a formula reads nothing: its lists are written (its creation
    // flags) and the table is current again.
    StoreField(kTableA, 4, DBField::kCalculation);
    {
        DBSchema schema(*mUser);
        DBDepend depend(*schema.GetFieldCatalog(kTableA, false), nullptr);
        EXPECT_EQ(depend.RebuildTriggerTable(true), 0);
        ASSERT_EQ(schema.Commit(nullptr), 0);
    }
    EXPECT_EQ(StoredBytes(MakePath({&triggers, &kTableA, &KDependencyVersion})), std::string("\x02\x00\x09", 3));
}


// Two stages of a build that put the same node: the second finds it there, which is no
// failure (the table was never marked current).
TEST_F(DBDependTest, ANodeTwoStagesPutLeavesTheTableCurrent) {
    // The first row opens its table as an external one. In the second, calculation 3 reads summary
    // field 2. An entry of 0 means that the node lies under KBegin.
    const struct {
        const char* what;
        bool external;
        const HBAbstractKey& list;
        uint64_t entry;
    } cases[] = {
        {"an external table's field checked always", true, KRequired, 0},
        {"a calculation that reads a summary field", false, KSummaryFields, 3},
    };
    uint64_t table = 160;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const HBSerialKey<5> tableKey = Key(++table);
        if (c.external) {
            StoreField(tableKey, 1, DBField::kNormal, 0, DBField::kValidateAlways);
        } else {
            StoreField(tableKey, 2, DBField::kSummary);
            StoreField(tableKey, 3, DBField::kCalculation);
            const HBSerialKey<5> reader = Key(3);
            const Path source = SourcePath(tableKey);
            // These two entries stand for a formula that uses a summary value: the read of field
            // 2, and KSummaryFields with type 4, as a GetSummary formula records it.
            Put(MakePath({&source, &KDirect, &reader}), Key(2), "\x02");
            Put(MakePath({&source, &KDirect, &reader}), KSummaryFields, "\x04");
        }
        {
            DBSchema schema(*mUser);
            DBDepend depend(*schema.FindFieldCatalog(tableKey, c.external), nullptr);
            EXPECT_EQ(depend.RebuildTriggerTable(false), 0);
            ASSERT_EQ(schema.Commit(nullptr), 0);
        }
        const Path triggers = TriggerPath();
        const Path node = MakePath({&triggers, &tableKey});
        EXPECT_EQ(StoredBytes(MakePath({&node, &KDependencyVersion})), std::string("\x02\x00\x09", 3));
        const HBSerialKey<5> entry = Key(c.entry);
        // The cast gives both branches a common pointer type.
        const HBAbstractKey* under = c.entry ? static_cast<const HBAbstractKey*>(&entry) : &KBegin;
        EXPECT_EQ(Stored(MakePath({&node, &c.list, under})), HBPosition::kNode);
    }
}

TEST_F(DBDependTest, RebuildingAFileLeavesCurrentTablesAndRebuildsTheRest) {
    const HBSerialKey<5> tableC = Key(131);
    for (const HBSerialKey<5>* table : {&kTableA, &kTableB, &tableC}) StoreField(*table, 1, DBField::kNormal, 0x02);
    const Path triggers = TriggerPath();
    const HBSerialKey<5> one = Key(1), marker = Key(77);
    // Table A has the current version and is to be passed over. B has a different version and C
    // has none, and either is a reason to build. The marker is needed because a rebuild of A would
    // end with the same version bytes.
    Put(MakePath({&triggers, &kTableA}), KDependencyVersion, std::string("\x02\x00\x09", 3));
    Put(MakePath({&triggers, &kTableA}), marker, "");
    Put(MakePath({&triggers, &kTableB}), KDependencyVersion, std::string("\x02\x00\x08", 3));
    // C has stored source data but no trigger data.
    const Path source = SourcePath(tableC);
    Put(MakePath({&source, &KDirect, &one}), KCreation, "\x01");
    DBSchema schema(*mUser);
    ASSERT_EQ(DBDepend::RebuildDependencies(schema), 0);
    ASSERT_EQ(schema.Commit(nullptr), 0);
    const struct {
        const HBSerialKey<5>& table;
        bool rebuilt;
    } cases[] = {{kTableA, false}, {kTableB, true}, {tableC, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table.GetSerialKeyValue());
        const Path node = MakePath({&triggers, &c.table});
        EXPECT_EQ(StoredBytes(MakePath({&node, &KDependencyVersion})), std::string("\x02\x00\x09", 3));
        EXPECT_EQ(Stored(MakePath({&node, &marker})), c.rebuilt ? 0 : 1);
        // Field 1 is serial-numbered at creation.
        const HBSerialKey<11> order(2);
        // Field 1 has the same definition in all three tables, but no creation entry was stored
        // for A and none may be built there. In B and C the field has order key 1, so its entry
        // lies under 2.
        EXPECT_EQ(StoredBytes(MakePath({&node, &KCreation, &order})),
                  c.rebuilt ? std::string("\x01\x01\x01\x01", 4) : "<none>");
    }
}

// ---- merged lists ----

TEST_F(DBDependTest, AMergedListKeepsTheFirstEntryForEachDependent) {
    // Fields 1 and 2 are changed; 3 (stored calculation), 4 (unstored), 5 (summary flush).
    StoreField(kTableA, 1, DBField::kNormal);
    StoreField(kTableA, 2, DBField::kCalculation);
    StoreField(kTableA, 3, DBField::kCalculation);
    StoreField(kTableA, 4, DBField::kCalculation, DBField::kUnstored);
    const Path triggers = TriggerPath();
    const Path node = MakePath({&triggers, &kTableA});
    const HBSerialKey<5> f1 = Key(1), f2 = Key(2), f3 = Key(3), f4 = Key(4), f5 = Key(5);
    const HBSerialKey<11> o1(1), o2(2), o3(3), o4(4), o5(5);
    const Path all = MakePath({&node, &KAll});
    // Fields 2 to 5 get the order keys 1 to 4. The merged list uses these keys and not those of
    // the single lists: field 2 stands under 2 in the list of field 1 and comes out under 1.
    Put(all, f2, KeyBytes(o1).substr(1));
    Put(all, f3, KeyBytes(o2).substr(1));
    Put(all, f4, KeyBytes(o3).substr(1));
    Put(all, f5, KeyBytes(o4).substr(1));
    Put(MakePath({&node, &f1}), o2, std::string("\x01\x02\x01\x02", 4));  // 2 follows 1 by repetition
    Put(MakePath({&node, &f1}), o3, std::string("\x02\x02\x01\x03", 4));
    Put(MakePath({&node, &f1}), o4, std::string("\x02\x42\x01\x04", 4));
    Put(MakePath({&node, &f2}), o3, std::string("\x02\x02\x01\x03", 4));  // later: 3 with type 2 again
    Put(MakePath({&node, &f2}), o5, std::string("\x03\x21\x01\x05", 4));  // flush entries are skipped
    Put(MakePath({&node, &f2}), o4, std::string("\x02\x02\x01\x09", 4));  // 9 has no order key
    const struct {
        bool unstored;
        std::map<std::string, std::string> expected;
    } cases[] = {
        {false,
         {{KeyBytes(o1), std::string("\x01\x02\x01\x02", 4)}, {KeyBytes(o2), std::string("\x02\x02\x01\x03", 4)}}},
        {true,
         {{KeyBytes(o1), std::string("\x01\x02\x01\x02", 4)},
          {KeyBytes(o2), std::string("\x02\x02\x01\x03", 4)},
          {KeyBytes(o3), std::string("\x02\x42\x01\x04", 4)}}},
    };
    // The flag decides on field 4: its entry is left out with false and comes out under order key
    // 3 with true. The flush entry of 5 and the entry of 9, which KAll does not name, are missing
    // from both results. Field 3 is in both lists and comes out once.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unstored);
        RefCountedObjPtr<DBFieldCatalog> fields = new DBFieldCatalog(*mUser, kTableA, false);
        // changed holds the keys of the changed fields with empty values, and output receives the
        // merged records.
        HBTempPosition changed(mStorage.get()), output(mStorage.get());
        changed.Put(f1, "", 0);
        changed.Put(f2, "", 0);
        EXPECT_EQ(DBDepend::ExpandDependencyList(*fields, changed, output, c.unstored), true);
        std::map<std::string, std::string> actual;
        Path key;
        unsigned char bytes[16];
        uint32_t size = 0;
        output.GetBegin();
        while (output.GetNext(key, bytes, size, sizeof bytes) == HBPosition::kValue)
            actual[KeyBytes(key)] = std::string(reinterpret_cast<char*>(bytes), size);
        EXPECT_EQ(actual, c.expected);
    }
}

TEST_F(DBDependTest, AMergedListTakesTheModificationListOfARecordMarkedModified) {
    // Field 5 is entered on modification; a deferred batch marks the record modified.
    const Path triggers = TriggerPath();
    const Path node = MakePath({&triggers, &kTableA});
    const HBSerialKey<5> f5 = Key(5);
    const HBSerialKey<11> o4(4);
    Put(MakePath({&node, &KAll}), f5, KeyBytes(o4).substr(1));
    Put(MakePath({&node, &KModification}), o4, std::string("\x01\x01\x01\x05", 4));
    RefCountedObjPtr<DBFieldCatalog> fields = new DBFieldCatalog(*mUser, kTableA, false);
    HBTempPosition changed(mStorage.get()), output(mStorage.get());
    // The event key goes into the changed set like a field key and selects the list of that event.
    changed.Put(KModification, "", 0);
    EXPECT_TRUE(DBDepend::ExpandDependencyList(*fields, changed, output, false));
    unsigned char bytes[16];
    uint32_t size = 0;
    // 4 is the order key that KAll gives field 5, and the record arrives under it unchanged.
    ASSERT_EQ(output.Get(o4, bytes, size, sizeof bytes), HBPosition::kValue);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), size), std::string("\x01\x01\x01\x05", 4));
}

// ---- relational entries ----

// A relationship graph as the relationship catalog answers it, scripted: each relationship
// joins a left and a right occurrence through pairs of match fields (0: a cartesian side)
// and may sort either side's related records.
struct ScriptedRelation {
    // 0 can't be used as an occurrence key, because SetAtFirst takes it to mean that a
    // relationship does not touch the occurrence at hand.
    uint64_t key, left, right;
    std::vector<std::pair<uint64_t, uint64_t>> predicates;
    std::vector<uint64_t> sortLeft, sortRight;
};

// Answers by plain scans of mRelations. A query fills in its result and then returns mFailure, so
// a test can have a graph that gives data and still reports an error. A relationship key that is
// not in the script gives 100.
class ScriptedGraph : public DBRelationshipGraph {
public:
    DBError GetTableAliases(std::vector<HBSerialKey<5>>& occurrences) const override {
        // The set names an occurrence once, in ascending order, however many relationships it is
        // part of.
        std::set<uint64_t> keys;
        for (const ScriptedRelation& r : mRelations) keys.insert({r.left, r.right});
        for (uint64_t key : keys) occurrences.push_back(Key(key));
        return mFailure;
    }
    DBError GetNeighbours(const HBSerialKey<5>& occurrence, std::vector<Neighbour>& neighbours) const override {
        const uint64_t o = occurrence.GetSerialKeyValue();
        for (const ScriptedRelation& r : mRelations) {
            if (r.left == o) neighbours.push_back({Key(r.right), Key(r.key)});
            if (r.right == o) neighbours.push_back({Key(r.left), Key(r.key)});
        }
        return mFailure;
    }
    // Breadth first from the first occurrence, remembering the relationship each way began with.
    DBError SetAtFirst(const HBSerialKey<5>& first, const HBSerialKey<5>& second, HBSerialKey<5>& relation,
                       bool& reversed, bool& found) const override {
        const uint64_t from = first.GetSerialKeyValue();
        // Maps an occurrence that was reached to the relationship its way started with; the start
        // itself has null. An occurrence out of reach and the start itself therefore both give
        // found false, and relation and reversed keep the values they came with.
        std::map<uint64_t, const ScriptedRelation*> began{{from, nullptr}};
        std::vector<uint64_t> queue{from};
        // Goes by index, because push_back in the body may move the elements.
        for (size_t i = 0; i < queue.size(); ++i) {
            for (const ScriptedRelation& r : mRelations) {
                const uint64_t next = r.left == queue[i] ? r.right : r.right == queue[i] ? r.left : 0;
                if (next == 0 || began.count(next)) continue;
                // Traced from A1 to C1 with relation 1 joining A1 and B1 and relation 2 joining C1
                // and B1: B1 is reached from the start and gets 1, C1 is reached from B1 and
                // inherits 1. The answer is relation 1, although the last step goes through 2.
                began[next] = queue[i] == from ? &r : began[queue[i]];
                queue.push_back(next);
            }
        }
        auto way = began.find(second.GetSerialKeyValue());
        found = way != began.end() && way->second;
        if (found) {
            relation = Key(way->second->key);
            // Set when the way starts on the right side of the relationship.
            reversed = way->second->right == from;
        }
        return mFailure;
    }
    DBError GetRelatedTable(const HBSerialKey<5>& relation, bool side, HBSerialKey<5>& occurrence) const override {
        const ScriptedRelation* r = Find(relation);
        if (!r) return 100;
        occurrence = Key(side ? r->right : r->left);
        return mFailure;
    }
    DBError GetJoinPredicates(const HBSerialKey<5>& relation, std::vector<DBJoinPred>& predicates) const override {
        const ScriptedRelation* r = Find(relation);
        if (!r) return 100;
        for (const auto& [left, right] : r->predicates)
            predicates.emplace_back(left && right ? DBJoinPred::kEqual : DBJoinPred::kCartesian, Key(left), Key(right));
        return mFailure;
    }
    DBError GetSortSpec(const HBSerialKey<5>& relation, bool side, std::vector<HBSerialKey<5>>& fields) const override {
        const ScriptedRelation* r = Find(relation);
        if (!r) return 100;
        for (uint64_t field : side ? r->sortRight : r->sortLeft) fields.push_back(Key(field));
        return mFailure;
    }

    std::vector<ScriptedRelation> mRelations;
    DBError mFailure = 0;  // every answer's error

private:
    const ScriptedRelation* Find(const HBSerialKey<5>& relation) const {
        for (const ScriptedRelation& r : mRelations)
            if (r.key == relation.GetSerialKeyValue()) return &r;
        return nullptr;
    }
};

// A schema edit whose relationship graph is the scripted one.
class GraphSchema : public DBSchema {
public:
    // The graph is borrowed and has to outlive the schema. Null is handed on as it is, which is
    // how a test gets an edit without a relationship graph.
    GraphSchema(const DBFileUser& user, const DBRelationshipGraph* graph) : DBSchema(user), mGraph(graph) {}
    const DBRelationshipGraph* GetRelationshipGraph() const override { return mGraph; }

private:
    const DBRelationshipGraph* mGraph;
};

class DBDependRelationalTest : public DBDependTest {
protected:
    // Field reads through the relationship between two occurrences.
    void ReadThrough(const HBSerialKey<5>& table, uint64_t field, uint64_t first, uint64_t second) {
        const Path source = SourcePath(table);
        const HBSerialKey<5> reader = Key(field), o1 = Key(first);
        Put(MakePath({&source, &KRelations, &reader, &o1}), Key(second), "");
    }
    void Delete(const HBAbstractKey& path) {
        HBPosition root;
        root.SetAnchorToRoot(mStorage.get());
        // The result is not looked at, since a test may delete a path that nothing was stored
        // under.
        root.Delete(path);
    }
    // Every node and value below a position: key bytes of the path -> value ("" for a node).
    static void Dump(HBPosition& node, const std::string& prefix, std::map<std::string, std::string>& out) {
        // Child nodes are noted first and entered once the walk of this level is done. A path is a
        // chain of length-prefixed keys, so its first byte is the length of the topmost key. An
        // empty value and a node look the same in the result.
        std::vector<std::string> nodes;
        Path key;
        unsigned char bytes[64];
        uint32_t size = 0;
        int found;
        node.GetBegin();
        while ((found = node.GetNext(key, bytes, size, sizeof bytes)) != HBPosition::kNoEntry) {
            out[prefix + KeyBytes(key)] = found == HBPosition::kNode ? "" : std::string(reinterpret_cast<char*>(bytes), size);
            if (found == HBPosition::kNode) nodes.push_back(KeyBytes(key));
        }
        for (const std::string& bytesOfKey : nodes) {
            HBPosition child;
            key = reinterpret_cast<const unsigned char*>(bytesOfKey.data());
            if (child.GetAnchor(node, key)) Dump(child, prefix + bytesOfKey, out);
            child.Disassociate();
        }
    }
    std::map<std::string, std::string> DumpTriggers() {
        std::map<std::string, std::string> out;
        HBPosition root, node;
        root.SetAnchorToRoot(mStorage.get());
        if (node.GetAnchor(root, TriggerPath())) Dump(node, "", out);
        node.Disassociate();
        return out;
    }
};

// One table, one reader (field 5, a lookup) and the way it reads: the reader depends on the
// match fields on its side of the first relationship on that way.
TEST_F(DBDependRelationalTest, AFieldReadingThroughARelationshipDependsOnItsMatchFields) {
    constexpr uint64_t A1 = 1065101, B1 = 1065102, C1 = 1065103;
    // The way runs from the first occurrence of read to the second. In the right side row A1 is
    // the right occurrence, so the right members of {9, 1} and {8, 2} count. A reader with three
    // repetitions and a match field with one gives type 2. A direct read of type 0 joins with the
    // relational 1 to 2.
    const struct {
        const char* what;
        std::vector<ScriptedRelation> relations;
        std::pair<uint64_t, uint64_t> read;
        uint16_t readerRepetitions, matchRepetitions;
        int directType;  // the reader's own read of field 1, -1 none
        std::map<uint64_t, int> closure;
    } cases[] = {
        {"left side", {{1, A1, B1, {{1, 9}}, {}, {}}}, {A1, B1}, 1, 1, -1, {{1, 1}}},
        {"right side", {{1, B1, A1, {{9, 1}, {8, 2}}, {}, {}}}, {A1, B1}, 1, 1, -1, {{1, 1}, {2, 1}}},
        {"first relationship of a longer way", {{1, A1, B1, {{1, 9}}, {}, {}}, {2, C1, B1, {{2, 2}}, {}, {}}},
         {A1, C1}, 1, 1, -1, {{1, 1}}},
        {"repeating reader, single match field", {{1, A1, B1, {{1, 9}}, {}, {}}}, {A1, B1}, 3, 1, -1, {{1, 2}}},
        {"both repeating", {{1, A1, B1, {{1, 9}}, {}, {}}}, {A1, B1}, 3, 3, -1, {{1, 1}}},
        {"every predicate, a cartesian one adds nothing", {{1, A1, B1, {{1, 9}, {2, 8}, {0, 0}}, {}, {}}},
         {A1, B1}, 1, 1, -1, {{1, 1}, {2, 1}}},
        {"no way between them", {{1, A1, B1, {{1, 9}}, {}, {}}}, {A1, C1}, 1, 1, -1, {}},
        {"an aggregate read of the match field joins to 2", {{1, A1, B1, {{1, 9}}, {}, {}}}, {A1, B1}, 1, 1, 0,
         {{1, 2}}},
        {"a read of the same kind stays", {{1, A1, B1, {{1, 9}}, {}, {}}}, {A1, B1}, 1, 1, 1, {{1, 1}}},
    };
    uint64_t table = 140;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const HBSerialKey<5> tableKey = Key(++table);
        StoreField(tableKey, 1, DBField::kNormal, 0, 0, 2, 0, c.matchRepetitions);
        StoreField(tableKey, 2, DBField::kNormal);
        StoreField(tableKey, 5, DBField::kNormal, DBField::kLookup, 0, 2, 0, c.readerRepetitions);
        ReadThrough(tableKey, 5, c.read.first, c.read.second);
        if (c.directType >= 0) {
            const HBSerialKey<5> reader = Key(5);
            const Path source = SourcePath(tableKey);
            Put(MakePath({&source, &KDirect, &reader}), Key(1), std::string(1, char(c.directType)));
        }
        ScriptedGraph graph;
        graph.mRelations = c.relations;
        GraphSchema schema(*mUser, &graph);
        DBDepend depend(*schema.GetFieldCatalog(tableKey, false), nullptr);
        ASSERT_EQ(depend.BuildDirectDependencyList(), 0);
        HBTempPosition triggers(mStorage.get());
        ASSERT_EQ(depend.ExpandDependencies(triggers), 0);
        std::map<uint64_t, int> closure;
        if (const DBDepend::TypedKeys* found = depend.GetClosure(Key(5)))
            for (const auto& [key, type] : *found) closure[key.GetSerialKeyValue()] = type;
        EXPECT_EQ(closure, c.closure);
        triggers.Disassociate();
    }
}

// Without a graph to ask, only a file without relationships has an answer: none. A file
// that holds some is refused, and no table is marked current without its relational entries.
TEST_F(DBDependRelationalTest, WithoutAGraphAFileWithRelationshipsIsRefused) {
    constexpr uint64_t A1 = 1065101, B1 = 1065102;
    const HBSerialKey<5> o1 = Key(A1), o2 = Key(B1), relation = Key(1);
    const Path graphNode = MakePath({&KTableAliasCatalog, &KIndex, &KGlobal, &o1});
    const Path relationItems = MakePath({&KRelationCatalog, &KItems});
    // 3 is the refusal when there is no graph but the file holds an edge or a relationship member.
    // A stored read through a relationship does not cause it by itself, as the first row shows. An
    // error of the graph, here 8, is passed on unchanged.
    const struct {
        const char* what;
        bool edge, member, reads;
        int failure;  // the scripted graph's answers; -1: no graph
        int expected;
    } cases[] = {
        {"no graph, no relationships", false, false, true, -1, 0},
        {"no graph, an edge of the occurrence graph", true, false, false, -1, 3},
        {"no graph, a relationship member", false, true, false, -1, 3},
        {"no graph, reads through an edge", true, false, true, -1, 3},
        {"a graph that cannot be read", false, false, false, 8, 8},
        {"a graph that answers", true, true, true, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one file, so what the last one stored has to go first. A version left
        // over from it would look like a table marked by this case.
        Delete(TriggerPath());
        Delete(MakePath({&KTableAliasCatalog, &KIndex, &KGlobal}));
        Delete(relationItems);
        Delete(SourcePath(kTableA));
        StoreField(kTableA, 1, DBField::kNormal);
        StoreField(kTableA, 5, DBField::kNormal, DBField::kLookup);
        StoreField(kTableB, 1, DBField::kNormal, 0x02);
        if (c.reads) ReadThrough(kTableA, 5, A1, B1);
        if (c.edge) Put(graphNode, o2, KeyBytes(relation).substr(1));
        if (c.member) Put(relationItems, relation, "");
        ScriptedGraph graph;
        graph.mRelations = {{1, A1, B1, {{1, 1}}, {}, {}}};
        graph.mFailure = c.failure < 0 ? 0 : c.failure;
        {
            GraphSchema schema(*mUser, c.failure < 0 ? nullptr : &graph);
            EXPECT_EQ(DBDepend::RebuildDependencies(schema), c.expected);
            ASSERT_EQ(schema.Commit(nullptr), 0);
        }
        const Path triggers = TriggerPath();
        for (const HBSerialKey<5>* table : {&kTableA, &kTableB}) {
            SCOPED_TRACE(table->GetSerialKeyValue());
            // Table B has no reads through relationships and still stays unmarked on a failure, so
            // the refusal holds for the file as a whole.
            EXPECT_EQ(StoredBytes(MakePath({&triggers, table, &KDependencyVersion})),
                      c.expected == 0 ? std::string("\x02\x00\x09", 3) : "<none>");
        }
    }
}

// Random graphs of occurrences of two tables of this file and of a table of another file,
// with random match and sort fields and fields reading through random ways: every relational
// entry, flush entry and flush flag follows from the graph alone, undoing them leaves no
// trace of them, and building them again gives the same data.
TEST_F(DBDependRelationalTest, RelationalEntriesFollowRandomGraphs) {
    constexpr int kFields = 6;
    const HBSerialKey<5> otherFile = Key(3);
    // Positions matter further down: 0 to 2 are occurrences of table A, 3 to 5 of table B, and 6
    // belongs to a table of another file and is the owner of its own entries.
    std::vector<std::pair<uint64_t, uint64_t>> occurrences;  // occurrence, owner of its entries
    for (const HBSerialKey<5>* table : {&kTableA, &kTableB})
        for (int i = 0; i < 3; ++i) occurrences.push_back({AddOccurrence(*table).GetSerialKeyValue(), table->GetSerialKeyValue()});
    const uint64_t foreign = AddOccurrence(kTableA, otherFile).GetSerialKeyValue();
    occurrences.push_back({foreign, foreign});
    for (uint32_t seed = 1; seed <= 30; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        // Drawing by remainder gives the same numbers with any standard library, but std::shuffle
        // below does not promise this, so a seed may give different graphs on different platforms.
        auto pick = [&](int n) { return int(random() % unsigned(n)); };
        Delete(TriggerPath());
        for (const HBSerialKey<5>* table : {&kTableA, &kTableB}) {
            Delete(SourcePath(*table));
            for (int f = 1; f <= kFields; ++f)
                StoreField(*table, f, DBField::kNormal, DBField::kLookup | (pick(3) == 0 ? (unsigned long)DBField::kGlobal : 0ul));
        }
        // A forest: each occurrence joined to an earlier one, or not; the parent of each.
        ScriptedGraph graph;
        std::map<uint64_t, std::pair<uint64_t, size_t>> parent;  // occurrence -> parent, relation index
        std::vector<size_t> order(occurrences.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::shuffle(order.begin(), order.end(), random);
        // An occurrence is joined to one that comes earlier in the shuffled order, so no circle
        // can arise and there is at most one way between two occurrences. About one in five gets
        // no parent and starts a tree of its own.
        for (size_t i = 1; i < order.size(); ++i) {
            if (pick(5) == 0) continue;
            const uint64_t o = occurrences[order[i]].first, up = occurrences[order[pick(int(i))]].first;
            ScriptedRelation r{1000 + i, o, up, {}, {}, {}};
            if (pick(2)) std::swap(r.left, r.right);
            for (int p = 1 + pick(2); p > 0; --p)
                r.predicates.push_back(pick(6) == 0 ? std::pair<uint64_t, uint64_t>{0, 0}
                                                    : std::pair<uint64_t, uint64_t>{1 + pick(kFields), 1 + pick(kFields)});
            for (int p = pick(3); p > 0; --p) (pick(2) ? r.sortLeft : r.sortRight).push_back(1 + pick(kFields));
            parent.emplace(o, std::pair<uint64_t, size_t>{up, graph.mRelations.size()});
            graph.mRelations.push_back(r);
        }
        // The first relationship on the way up or down the forest, and the side of from on it.
        auto ancestors = [&](uint64_t o) {
            // Runs from the occurrence itself up to the root of its tree. Two occurrences are
            // connected exactly when their lists end in the same root.
            std::vector<uint64_t> up{o};
            for (auto it = parent.find(o); it != parent.end(); it = parent.find(it->second.first)) up.push_back(it->second.first);
            return up;
        };
        auto firstRelation = [&](uint64_t from, uint64_t to) -> const ScriptedRelation* {
            const std::vector<uint64_t> a = ancestors(from), b = ancestors(to);
            if (from == to || a.back() != b.back()) return nullptr;
            if (std::find(b.begin(), b.end(), from) != b.end()) {
                // Down: the child of from on the way to to.
                const auto at = std::find(b.begin(), b.end(), from);
                // from and to differ at this point, so from is not the first element of b and
                // there is one before it.
                return &graph.mRelations[parent.at(*(at - 1)).second];
            }
            // from shares the root of to but is not above it, so it can't be the root. It has a
            // parent, and the way begins with the step up to that parent.
            return &graph.mRelations[parent.at(from).second];
        };
        // Reads through relationships of fields of A from occurrences of A.
        std::map<uint64_t, std::set<uint64_t>> readersOf;  // match field of A -> fields of A
        for (int n = pick(5); n > 0; --n) {
            const uint64_t reader = 1 + pick(kFields);
            // pick(3) limits the start to the occurrences of table A. The target may be any
            // occurrence, even the start itself, which gives no relationship and so adds no
            // reader.
            const uint64_t from = occurrences[pick(3)].first, to = occurrences[pick(int(occurrences.size()))].first;
            ReadThrough(kTableA, reader, from, to);
            if (const ScriptedRelation* r = firstRelation(from, to))
                for (const auto& [left, right] : r->predicates) {
                    // The match field on the side of from counts. A cartesian predicate has 0
                    // there and makes nobody depend on anything.
                    const uint64_t match = r->right == from ? right : left;
                    if (match) readersOf[match].insert(reader);
                }
        }
        // The relational nodes each owner must hold: match field -> occurrence -> neighbour.
        std::map<uint64_t, std::map<uint64_t, std::set<std::pair<uint64_t, uint64_t>>>> expected;
        auto ownerOf = [&](uint64_t o) {
            for (const auto& [occurrence, owner] : occurrences)
                if (occurrence == o) return owner;
            return uint64_t(0);
        };
        // A predicate gives an entry to both ends: {2, 5} between L and R puts field 2 at the
        // owner of L as (L, R) and field 5 at the owner of R as (R, L). A sort field counts like a
        // match field, but on its own side alone.
        for (const ScriptedRelation& r : graph.mRelations) {
            for (const auto& [left, right] : r.predicates) {
                if (left) expected[ownerOf(r.left)][left].insert({r.left, r.right});
                if (right) expected[ownerOf(r.right)][right].insert({r.right, r.left});
            }
            for (uint64_t f : r.sortLeft) expected[ownerOf(r.left)][f].insert({r.left, r.right});
            for (uint64_t f : r.sortRight) expected[ownerOf(r.right)][f].insert({r.right, r.left});
        }
        {
            GraphSchema schema(*mUser, &graph);
            ASSERT_EQ(DBDepend::RebuildDependencies(schema), 0);
            ASSERT_EQ(schema.Commit(nullptr), 0);
        }
        const Path triggers = TriggerPath();
        for (const auto& [occurrence, owner] : occurrences) {
            const HBSerialKey<5> ownerKey = Key(owner);
            const Path relational = MakePath({&triggers, &ownerKey, &KRelationDepend});
            const auto& fields = expected[owner];
            std::map<uint64_t, std::set<std::pair<uint64_t, uint64_t>>> found;
            for (const std::string& bytes : Children(relational)) {
                Path key;
                key = reinterpret_cast<const unsigned char*>(bytes.data());
                const uint64_t m = key.GetSerialKeyValue();
                if (m >= 1065089) continue;  // an occurrence: reads of calculations through it
                for (const std::string& o : Children(MakePath({&relational, &key}))) {
                    Path oKey;
                    oKey = reinterpret_cast<const unsigned char*>(o.data());
                    for (const std::string& o2 : Children(MakePath({&relational, &key, &oKey}))) {
                        Path o2Key;
                        o2Key = reinterpret_cast<const unsigned char*>(o2.data());
                        found[m].insert({oKey.GetSerialKeyValue(), o2Key.GetSerialKeyValue()});
                    }
                }
            }
            EXPECT_EQ(found, fields) << "owner " << owner;
            // Every list of the owner: flush entries first in the lists of match fields, the
            // flag on exactly the entries for match fields.
            for (uint64_t f = 1; f <= kFields + 1; ++f) {
                const HBSerialKey<5> field = Key(f);
                const Path list = MakePath({&triggers, &ownerKey, &field});
                const std::string flush = StoredBytes(MakePath({&list, &KBegin}));
                const bool isMatch = fields.count(f) != 0;
                if (!isMatch) {
                    EXPECT_EQ(flush, "<none>") << f;
                } else {
                    // A field of another file's table is not known here: no type, no options.
                    const DBField definition(*mUser, ownerKey, field);
                    // For field 2, normal and global, the flags are 0x20 | 1 | 0x80 = 0xA1 and the
                    // entry is 03 A1 01 02. The dependent in a flush entry is the field itself.
                    const int flags = owner == foreign ? 0x20
                                                       : 0x20 | definition.GetFieldType() |
                                                             ((definition.GetOptions() & DBField::kGlobal) ? 0x80 : 0);
                    EXPECT_EQ(flush, (std::string{3, char(flags), 1, char(f)})) << f;
                }
                for (const std::string& bytes : Children(list)) {
                    Path order;
                    order = reinterpret_cast<const unsigned char*>(bytes.data());
                    DBDepend::DBTriggerRec record;
                    const std::string value = StoredBytes(MakePath({&list, &order}));
                    ASSERT_TRUE(record.Read(reinterpret_cast<const unsigned char*>(value.data()), uint32_t(value.size())));
                    // Checked in both directions: a dependent that is itself a match or sort field
                    // of this owner has to carry 0x20, and any other must not.
                    EXPECT_EQ((record.mFlags & 0x20) != 0, fields.count(record.mDependent.GetSerialKeyValue()) != 0);
                }
            }
            // Fields of A reading through a way depend on its first relationship's match fields.
            if (owner == kTableA.GetSerialKeyValue())
                for (const auto& [match, readers] : readersOf)
                    for (uint64_t reader : readers) {
                        if (reader == match) continue;
                        bool listed = false;
                        const HBSerialKey<5> matchKey = Key(match);
                        const Path list = MakePath({&triggers, &ownerKey, &matchKey});
                        for (const std::string& bytes : Children(list)) {
                            Path order;
                            order = reinterpret_cast<const unsigned char*>(bytes.data());
                            DBDepend::DBTriggerRec record;
                            const std::string value = StoredBytes(MakePath({&list, &order}));
                            // Flush entries, type 3, do not count here, since they name the field
                            // whose list it is and not a reader.
                            listed |= record.Read(reinterpret_cast<const unsigned char*>(value.data()), uint32_t(value.size())) &&
                                      record.mDependType != 3 && record.mDependent.GetSerialKeyValue() == reader;
                        }
                        EXPECT_TRUE(listed) << "field " << reader << " through match field " << match;
                    }
        }
        // Undone, nothing relational is left; built again, the data is as it was.
        const std::map<std::string, std::string> built = DumpTriggers();
        {
            GraphSchema schema(*mUser, &graph);
            // The catalog is opened for direct work on its data. The position is given up and the
            // catalog released again before the commit.
            ASSERT_EQ(schema.GetTableAliasCatalog().Open(), 0);
            HBPosition node;
            ASSERT_TRUE(schema.GetTableAliasCatalog().GetDataPos(node, KDependencies, true));
            DBDepend::DeleteRelationalDependents(node);
            std::map<std::string, std::string> undone;
            Dump(node, "", undone);
            const std::string relationalKey = KeyBytes(KRelationDepend);
            for (const auto& [path, value] : undone) {
                DBDepend::DBTriggerRec record;
                // Values that are no trigger records fail to read and are passed over. The version
                // 02 00 09 is one of them: its third byte would be a key length of 9, and 5 is the
                // most.
                if (record.Read(reinterpret_cast<const unsigned char*>(value.data()), uint32_t(value.size()))) {
                    EXPECT_NE(record.mDependType, 3);
                    EXPECT_EQ(record.mFlags & 0x20, 0);
                }
                // Below a table's relational node only occurrences stay.
                const size_t table = size_t(uint8_t(path[0])) + 1;
                if (path.size() > table + relationalKey.size() && path.compare(table, relationalKey.size(), relationalKey) == 0) {
                    const uint8_t first = uint8_t(path[table + relationalKey.size() + 2]);
                    EXPECT_TRUE(first >= 0xD0 && first <= 0xDF);
                }
            }
            // Runs on the same position right after the undo, in the same edit. The comparison at
            // the end then shows that the undo took away nothing that this step can't put back.
            ASSERT_EQ(DBDepend::ExpandRelationalDependencies(schema, node, nullptr), 0);
            node.Disassociate();
            schema.GetTableAliasCatalog().Release();
            ASSERT_EQ(schema.Commit(nullptr), 0);
        }
        EXPECT_EQ(DumpTriggers(), built);
    }
}

}  // namespace
}  // namespace Quarn::SchemaTest
