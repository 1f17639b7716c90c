#include "DBEngine/Depend/DBDepend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Schema/tests/SchemaTestSupport.h"

namespace Quarn::SchemaTest {
namespace {

// Source data as the formula engine writes it: per field, the keys of what it reads.
using Lists = std::map<uint64_t, std::vector<uint64_t>>;

class DBDependTest : public SchemaFile {
protected:
    Path SourcePath(const HBSerialKey<5>& table) { return MakePath({&table, &KCatalog, &KIndex, &KDependencies}); }
    void WriteLists(const HBSerialKey<5>& table, const HBAbstractKey& listKey, const Lists& lists) {
        for (const auto& [field, reads] : lists) {
            const HBSerialKey<5> user = Key(field);
            const Path source = SourcePath(table);
            for (uint64_t read : reads) Put(MakePath({&source, &listKey, &user}), Key(read), "\x01");
        }
    }
    Path TriggerPath() { return MakePath({&KTableAliasCatalog, &KIndex, &KDependencies}); }
    void WriteTriggers(const HBSerialKey<5>& table) {
        const Path triggers = TriggerPath();
        Put(MakePath({&triggers, &table}), KDependencyVersion, std::string("\x00\x09", 2));
    }
    bool HasTriggers(const HBAbstractKey& table) {
        const Path triggers = TriggerPath();
        return Stored(MakePath({&triggers, &table})) != 0;
    }
    // Stores a field of the table with its definition.
    void StoreField(const HBSerialKey<5>& table, uint64_t field, uint8_t type, unsigned long options = 0,
                    unsigned long validation = 0, uint8_t dataType = 2, uint8_t autoEnterKind = 0) {
        Put(MakePath({&table, &KCatalog, &KIndex}), KModCount, "\x02\x01\x01");
        DBField::FieldDefinition definition;
        definition.mFieldType = type;
        definition.mDataType = dataType;
        definition.mOptions = uint32_t(options);
        definition.mValidationOptions = uint32_t(validation);
        definition.mAutoEnterKind = autoEnterKind;
        uint8_t bytes[DBField::FieldDefinition::kSize];
        definition.Write(bytes);
        const HBSerialKey<5> key = Key(field);
        const Path node = MakePath({&table, &KCatalog, &KItems, &key});
        Put(node, KType, std::string(reinterpret_cast<char*>(bytes), sizeof bytes));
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
        std::memcpy(&bytes[0], table.Bytes(), size_t(table.Length()) + 1);
        std::memcpy(&bytes[6], field.Bytes(), size_t(field.Length()) + 1);
        bytes[13] = 1;
        return bytes;
    }
    // The one-byte typed entries of a list below a path of the file.
    std::map<std::string, int> Entries(const Path& list) {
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
        const HBSerialKey<5> tableKey = Key(++table);
        WriteLists(tableKey, KDirect, c.lists);
        HBPosition source(mStorage.get(), SourcePath(tableKey));
        HBSerialKey<5> dependent{std::in_place, 0};
        const bool found = DBDepend::FindDependency(source, KDirect, Key(c.field), dependent);
        EXPECT_EQ(found, c.dependent != 0);
        if (c.dependent) {
            EXPECT_EQ(dependent.GetSerialKeyValue(), c.dependent);
        }
        EXPECT_FALSE(DBDepend::FindDependency(source, KValidation, Key(c.field), dependent));
        source.Disassociate();
    }
}

TEST_F(DBDependTest, DamagedListEntriesNameNoField) {
    // Entries under the lists that are no field keys: a two-sub-key entry and a value
    // where a list should be.
    const HBSerialKey<5> field = Key(1);
    const HBKey<5> twoSubKeys(std::in_place, 4, 1, 0x02, 1, 0x03);
    const Path source = SourcePath(kTableA);
    Put(MakePath({&source, &KDirect, &twoSubKeys}), field, "\x01");
    Put(MakePath({&source, &KDirect}), Key(7), "\x01");
    HBPosition sourcePos(mStorage.get(), source);
    HBSerialKey<5> dependent{std::in_place, 0};
    EXPECT_FALSE(DBDepend::FindDependency(sourcePos, KDirect, field, dependent));
    sourcePos.Disassociate();
}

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
    // Writing a calculation's source data needs the formula engine.
    StoreField(kTableA, 1, DBField::kCalculation);
    EXPECT_EQ(DBDepend::UpdateDependencies(DBField(*mUser, kTableA, Key(1)), false), 3);
}

TEST_F(DBDependTest, DroppingATablesTriggerDataWaitsForTheSchemaCommit) {
    MakeTable(kTableA);
    WriteTriggers(kTableA);
    WriteTriggers(kTableB);
    DBSchema schema(*mUser);
    ASSERT_EQ(DBDepend::DeleteDependencyTable(schema.GetTableAliasCatalog(), kTableA), 0);
    EXPECT_TRUE(HasTriggers(kTableA));
    ASSERT_EQ(schema.Commit(nullptr), 0);
    EXPECT_FALSE(HasTriggers(kTableA));
    EXPECT_TRUE(HasTriggers(kTableB));
}

TEST_F(DBDependTest, DroppingTriggerDataNeedsTheSchemaEditAndIgnoresTemporaryTables) {
    WriteTriggers(kTableA);
    const HBSerialKey<5> temporary = Key(2113664);
    WriteTriggers(temporary);
    EXPECT_EQ(DBDepend::DeleteDependencyTable(*mUser->GetTableAliasCatalog(), kTableA), -1);
    DBSchema schema(*mUser);
    EXPECT_EQ(DBDepend::DeleteDependencyTable(schema.GetTableAliasCatalog(), temporary), 0);
    EXPECT_TRUE(mLocks.mCalls.empty());
    mLocks.mConflicts = 1;
    EXPECT_EQ(DBDepend::DeleteDependencyTable(schema.GetTableAliasCatalog(), kTableA), 303);
    schema.Abort();
    EXPECT_TRUE(HasTriggers(kTableA));
    EXPECT_TRUE(HasTriggers(temporary));
}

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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dropped.GetSerialKeyValue());
        DBSchema schema(*mUser);
        ASSERT_EQ(DBDepend::DeleteDependencyTable(schema.GetTableAliasCatalog(), c.dropped), 0);
        ASSERT_EQ(schema.Commit(nullptr), 0);
        EXPECT_FALSE(HasTriggers(c.dropped));
        EXPECT_EQ(HasTriggers(kTableA), c.tableAKept);
        EXPECT_TRUE(HasTriggers(kTableB));
    }
}


// ---- types ----

// Joining two types of one pair, and composing along a path D -> X -> Y (tX: D on X, tY:
// X on Y), as the dependency types define them.
TEST(DBDependTypes, CombineAndComposeFollowTheirTables) {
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
    EXPECT_EQ(DBDepend::CombineFieldDependencies(4, 1), 1);
}

TEST(DBDependTriggerRec, ReadsOnlySoundEntries) {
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
        if (!c.sound) continue;
        unsigned char written[DBDepend::DBTriggerRec::kMaxRead];
        const uint32_t size = record.Write(written);
        ASSERT_GT(size, 0u);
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
    std::string total = std::string("\x01\x00", 2) + SpecBytes(KUnknown, Key(1)) + SpecBytes(KUnknown, KUnknown);
    std::string average = std::string("\x02\x01", 2) + SpecBytes(KUnknown, Key(1)) + SpecBytes(KUnknown, Key(3));
    std::string lookup = std::string("\x00\x00", 2) + SpecBytes(kTableB, Key(4)) + std::string(6, '\0');
    std::memcpy(&lookup[16], from.Bytes(), from.Length() + 1u);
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
        const std::map<std::string, int> relation =
            c.relation ? std::map<std::string, int>{{KeyBytes(kTableB), -2}} : std::map<std::string, int>{};
        EXPECT_EQ(Entries(MakePath({&source, &KRelations, &field, &from})), relation);
    }
}

TEST_F(DBDependTest, AFieldWithAFormulaIsRefusedAndKeepsItsLists) {
    StoreField(kTableA, 1, 2);                       // a calculation
    StoreField(kTableA, 2, 1, DBField::kAutoEnterCalc);
    WriteLists(kTableA, KDirect, {{1, {5}}, {2, {6}}});
    DBSchema schema(*mUser);
    DBFieldCatalog* fields = schema.GetFieldCatalog(kTableA, false);
    ASSERT_NE(fields, nullptr);
    ASSERT_EQ(fields->Open(), 0);
    EXPECT_EQ(DBDepend::UpdateDependencies(DBField(*fields, Key(1)), false), 3);
    EXPECT_EQ(DBDepend::UpdateDependencies(DBField(*fields, Key(2)), false), 3);
    // A deleted field's lists go, formula or not.
    EXPECT_EQ(DBDepend::UpdateDependencies(DBField(*fields, Key(2)), true), 0);
    ASSERT_EQ(schema.Commit(nullptr), 0);
    const Path source = SourcePath(kTableA);
    const HBSerialKey<5> one = Key(1), two = Key(2);
    EXPECT_EQ(Entries(MakePath({&source, &KDirect, &one})).size(), 1u);
    EXPECT_TRUE(Entries(MakePath({&source, &KDirect, &two})).empty());
}

// ---- closures and trigger lists ----

// A random dependency graph among the calculations 1..n of a table, with types 0, 1, 2;
// now and then a read through a relationship (a packed field spec, which is not followed) and
// a creation event.
std::string KeyOf(const HBAbstractKey& key) {
    return std::string(reinterpret_cast<const char*>(key.Bytes()), key.Length() + 1);
}

struct Graph {
    std::map<uint64_t, std::map<std::string, int>> direct;  // field -> key bytes -> type
    std::map<std::string, uint64_t> fieldOf;                // key bytes of fields
    std::map<std::string, std::pair<HBKey<16>, int>> keys;  // key bytes -> key
};

Graph RandomGraph(std::mt19937& random, int n) {
    Graph graph;
    for (int f = 1; f <= n; ++f) graph.fieldOf[KeyOf(Key(f))] = f;
    std::uniform_int_distribution<int> field(1, n), type(0, 2), count(0, 3), odd(0, 9);
    for (int f = 1; f <= n; ++f) {
        for (int i = count(random); i > 0; --i)
            graph.direct[f][KeyOf(Key(field(random)))] = type(random);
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
    const int composed[3][3] = {{0, 0, 0}, {0, 1, 2}, {2, 2, 2}};  // [tY][tX]
    const int combined[3][3] = {{0, 2, 2}, {2, 1, 2}, {2, 2, 2}};
    std::set<std::pair<std::string, int>> seen;
    std::vector<std::pair<std::string, int>> work;
    auto edges = [&](uint64_t x) {
        auto it = graph.direct.find(x);
        return it == graph.direct.end() ? std::map<std::string, int>{} : it->second;
    };
    for (const auto& [s, t] : edges(f)) work.emplace_back(s, t);
    while (!work.empty()) {
        auto state = work.back();
        work.pop_back();
        if (!seen.insert(state).second) continue;
        auto x = graph.fieldOf.find(state.first);
        if (x == graph.fieldOf.end()) continue;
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
        for (int f = 1; f <= n; ++f) StoreField(table, f, DBField::kCalculation);
        const Path source = SourcePath(table);
        for (const auto& [f, reads] : graph.direct) {
            const HBSerialKey<5> user = Key(f);
            for (const auto& [bytes, t] : reads) {
                Path read;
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
        ASSERT_EQ(depend.BuildDirectDependencyList(), 0);
        HBTempPosition scratch(mStorage.get());
        ASSERT_EQ(depend.ExpandDependencies(scratch), 0);
        for (int f = 1; f <= n; ++f) {
            const std::map<std::string, int> expected = BruteClosure(graph, f);
            std::map<std::string, int> actual;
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
        for (const auto& [size, f] : order) orderKey[f] = ++k;
        std::map<std::string, int> all;
        for (const auto& [f, o] : orderKey) all[KeyBytes(Key(f))] = 0;
        const Path allPath = MakePath({&node, &KAll});
        HBPosition root;
        root.SetAnchorToRoot(mStorage.get());
        for (const auto& [f, o] : orderKey) {
            const HBSerialKey<5> key = Key(f);
            const HBSerialKey<11> expected(o);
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
    Put(MakePath({&triggers, &kTableA, &three}), order, std::string("\x02\x02\x01\x09", 4));
    {
        DBSchema schema(*mUser);
        DBDepend depend(*schema.GetFieldCatalog(kTableA, false), nullptr);
        ASSERT_EQ(depend.RebuildTriggerTable(true), 0);
        ASSERT_EQ(schema.Commit(nullptr), 0);
    }
    EXPECT_EQ(Stored(MakePath({&triggers, &kTableA, &three})), 0);
    const HBSerialKey<5> order2(2);
    const Path list = MakePath({&triggers, &kTableA, &one});
    EXPECT_EQ(StoredBytes(MakePath({&list, &order2})), std::string("\x00\x03\x01\x02", 4));
    EXPECT_EQ(Stored(MakePath({&triggers, &kTableA, &KSummaryFields})), 2);
    EXPECT_EQ(StoredBytes(MakePath({&triggers, &kTableA, &KDependencyVersion})), std::string("\x02\x00\x09", 3));
    // A calculation's lists need the formula engine: the rebuild reports it and the table
    // is not marked current.
    StoreField(kTableA, 4, DBField::kCalculation);
    {
        DBSchema schema(*mUser);
        DBDepend depend(*schema.GetFieldCatalog(kTableA, false), nullptr);
        EXPECT_EQ(depend.RebuildTriggerTable(true), 3);
        ASSERT_EQ(schema.Commit(nullptr), 0);
    }
    EXPECT_EQ(Stored(MakePath({&triggers, &kTableA, &KDependencyVersion})), 0);
}


TEST_F(DBDependTest, RebuildingAFileLeavesCurrentTablesAndRebuildsTheRest) {
    const HBSerialKey<5> tableC = Key(131);
    for (const HBSerialKey<5>* table : {&kTableA, &kTableB, &tableC}) StoreField(*table, 1, DBField::kNormal, 0x02);
    const Path triggers = TriggerPath();
    const HBSerialKey<5> one = Key(1), marker = Key(77);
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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unstored);
        RefCountedObjPtr<DBFieldCatalog> fields = new DBFieldCatalog(*mUser, kTableA, false);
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

}  // namespace
}  // namespace Quarn::SchemaTest
