#include "DBEngine/Schema/DBTableAliasCatalog.h"

#include <gtest/gtest.h>

#include <vector>

#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Schema/tests/SchemaTestSupport.h"

namespace Quarn::SchemaTest {
namespace {

using namespace std::string_literals;

class DBTableAliasCatalogTest : public SchemaFile {
protected:
    static std::string Bytes(const HBAbstractKey& key) { return KeyBytes(key); }
    Path ItemPath(const HBAbstractKey& key) { return MakePath({&KTableAliasCatalog, &KItems, &key}); }
    Path CounterPath() { return MakePath({&KTableAliasCatalog, &KIndex}); }
};

TEST_F(DBTableAliasCatalogTest, KeyRangesTellTablesOccurrencesAndTemporaryTablesApart) {
    const struct {
        uint64_t value;
        unsigned char first;  // the first byte of the serial form
        bool base, occurrence, temporary;
    } cases[] = {
        {127, 0x7F, false, false, false},     {128, 0x80, true, false, false},
        {129, 0x80, true, false, false},      {1065087, 0xCF, true, false, false},
        {1065088, 0xD0, false, true, false},  {1065089, 0xD0, false, true, false},
        {2113663, 0xDF, false, true, false},  {2113664, 0xE0, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const HBSerialKey<5> key = Key(c.value);
        ASSERT_GE(key.Length(), 2u);
        EXPECT_EQ(key.Bytes()[2], c.first);
        EXPECT_EQ(DBTableAlias::IsBaseTable(key), c.base);
        EXPECT_EQ(DBTableAlias::IsTableAlias(key), c.occurrence);
        EXPECT_EQ(DBTableAlias::IsTemporaryTable(key), c.temporary);
    }
    // Keys that are no serial keys are none of them.
    const HBKey<4> twoSubKeys(std::in_place, 4, 1, 0xD0, 1, 0);
    for (const HBAbstractKey* key : {static_cast<const HBAbstractKey*>(&KNull), static_cast<const HBAbstractKey*>(&KUnknown),
                                     static_cast<const HBAbstractKey*>(&twoSubKeys)}) {
        EXPECT_FALSE(DBTableAlias::IsBaseTable(*key));
        EXPECT_FALSE(DBTableAlias::IsTableAlias(*key));
        EXPECT_FALSE(DBTableAlias::IsTemporaryTable(*key));
    }
}

TEST_F(DBTableAliasCatalogTest, OccurrenceKeysAreIssuedFromTheFirstOccurrenceKeyOn) {
    DBSchema schema(*mUser);
    DBTableAliasCatalog& occurrences = schema.GetTableAliasCatalog();
    ASSERT_EQ(occurrences.Open(), 0);
    std::vector<uint64_t> issued;
    for (int i = 0; i < 3; ++i) {
        DBTableAlias occurrence(occurrences, KNull);
        ASSERT_EQ(occurrence.Create(nullptr), 0);
        ASSERT_EQ(occurrence.Commit(true, nullptr), 0);
        EXPECT_TRUE(DBTableAlias::IsTableAlias(occurrence.GetKey()));
        issued.push_back(occurrence.GetKey().GetSerialKeyValue());
    }
    EXPECT_EQ(issued, (std::vector<uint64_t>{1065089, 1065090, 1065091}));
    ASSERT_EQ(schema.Commit(nullptr), 0);
    EXPECT_EQ(Stored(ItemPath(Key(1065089))), HBPosition::kNode);
    EXPECT_EQ(StoredBytes(MakePath({&KTableAliasCatalog, &KIndex, &KSerNum})), Bytes(Key(1065091)).substr(1));
}

TEST_F(DBTableAliasCatalogTest, GeneratedKeysSkipKeysInUseWrapAroundAndNeverMoveTheCounterBack) {
    const HBSerialKey<5> used = Key(1065089);
    const struct {
        const char* what;
        uint64_t counter;   // 0: none stored
        uint64_t proposed;  // 0: a new key is asked for
        int error;
        uint64_t key;
        uint64_t counterAfter;
    } cases[] = {
        {"first key skips one in use", 0, 0, 0, 1065090, 1065090},
        {"after the counter", 1500000, 0, 0, 1500001, 1500001},
        {"counter at the last key wraps", 2113663, 0, 0, 1065090, 2113663},
        {"counter past the range wraps", 2200000, 0, 0, 1065090, 2200000},
        {"counter below the range", 200, 0, 0, 1065090, 1065090},
        {"free proposed key", 1500000, 1200000, 0, 1200000, 1500000},
        {"proposed key in use takes the next", 0, 1065089, 0, 1065090, 1065090},
        {"proposed key above the counter raises it", 1065095, 1700000, 0, 1700000, 1700000},
        {"proposed base-table key", 0, 129, 100, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Put(MakePath({&KTableAliasCatalog, &KItems, &used}), KName, "");
        HBPosition index(mStorage.get(), CounterPath());
        if (c.counter) {
            ASSERT_TRUE(index.Put(KSerNum, Key(c.counter)));
        } else {
            index.Delete(KSerNum);
        }
        index.Disassociate();

        DBSchema schema(*mUser);
        DBTableAliasCatalog& occurrences = schema.GetTableAliasCatalog();
        ASSERT_EQ(occurrences.Open(), 0);
        HBSerialKey<7> key{std::in_place, 0};
        if (c.proposed) key.SetSerialKeyValue(c.proposed);
        EXPECT_EQ(occurrences.GenerateMemberKey(key), c.error);
        if (c.error == 0) {
            EXPECT_EQ(key.GetSerialKeyValue(), c.key);
        }
        ASSERT_EQ(schema.Commit(nullptr), 0);
        const std::string counter = StoredBytes(MakePath({&KTableAliasCatalog, &KIndex, &KSerNum}));
        EXPECT_EQ(counter, c.counterAfter ? Bytes(Key(c.counterAfter)).substr(1) : "<none>");
    }
}

TEST_F(DBTableAliasCatalogTest, TheDefinitionIsStoredInItsRecordForm) {
    // A table key of three serial bytes.
    const HBSerialKey<5> table = Key(20000);
    ASSERT_EQ(table.Length(), 4u);
    ASSERT_TRUE(DBTableAlias::IsBaseTable(table));
    const HBSerialKey<5> occurrence = AddOccurrence(table);
    std::string expected = "\x02\x01\x00"s + Bytes(table);
    expected += std::string(24, '\0');
    expected += "\x77\x77\x77\xFF";
    const std::string stored = StoredBytes(MakePath({&KTableAliasCatalog, &KItems, &occurrence, &KType}));
    EXPECT_EQ(stored.size(), 36u);
    EXPECT_EQ(stored, expected);

    DBTableAlias read(*mUser->GetTableAliasCatalog(), occurrence);
    HBSerialKey<5> file{std::in_place, 0}, base{std::in_place, 0};
    ASSERT_TRUE(read.GetDefinition(file, base));
    EXPECT_EQ(Bytes(file), Bytes(KLocalToFile));
    EXPECT_EQ(Bytes(base), Bytes(table));
    EXPECT_EQ(Bytes(read.GetBaseTable()), Bytes(table));
    EXPECT_EQ(Bytes(mUser->GetTableAliasCatalog()->GetBaseTable(occurrence)), Bytes(table));

    // Rewriting the keys keeps what the graph stored in the rest of the record.
    std::string graph = stored;
    graph.replace(8, 16, std::string(16, '\x3F'));
    Put(MakePath({&KTableAliasCatalog, &KItems, &occurrence}), KType, graph);
    DBSchema schema(*mUser);
    ASSERT_EQ(schema.GetTableAliasCatalog().Open(), 0);
    DBTableAlias edited(schema.GetTableAliasCatalog(), occurrence);
    ASSERT_EQ(edited.Open(), 0);
    edited.SetDefinition(file, kTableB);
    ASSERT_EQ(edited.Commit(true, nullptr), 0);
    ASSERT_EQ(schema.Commit(nullptr), 0);
    std::string rewritten = "\x02\x01\x00"s + Bytes(kTableB) + std::string(16, '\x3F') + std::string(8, '\0');
    rewritten += "\x77\x77\x77\xFF";
    EXPECT_EQ(StoredBytes(MakePath({&KTableAliasCatalog, &KItems, &occurrence, &KType})), rewritten);
}

TEST_F(DBTableAliasCatalogTest, DamagedDefinitionsReadAsNone) {
    const HBSerialKey<5> occurrence = Key(1065200);
    const std::string tail(28, '\0');
    const std::string local = "\x02\x01\x00"s;
    const std::string table = Bytes(kTableA);
    const struct {
        const char* what;
        std::string record;
        bool readable;
    } cases[] = {
        {"sound", local + table + tail, true},
        {"longer than the record", local + table + tail + "extra", true},
        {"file key length 7", "\x07\x01\x00"s + table + tail, false},
        {"table key length 6", local + "\x06\x05\xC0\x01\x02\x03\x04"s + tail, false},
        {"table key bytes run out", local + "\x05\x04\xC0"s, false},
        {"tail cut short", local + table + tail.substr(1), false},
        {"sub-key overruns its key", "\x02\x05\x00"s + table + tail, false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Put(MakePath({&KTableAliasCatalog, &KItems, &occurrence}), KType, c.record);
        DBTableAlias read(*mUser->GetTableAliasCatalog(), occurrence);
        HBSerialKey<5> file{std::in_place, 0}, base{std::in_place, 0};
        EXPECT_EQ(read.GetDefinition(file, base), c.readable);
        EXPECT_EQ(Bytes(read.GetBaseTable()), c.readable ? Bytes(kTableA) : Bytes(KUnknown));
        EXPECT_EQ(bool(mUser->GetFieldCatalog(occurrence)), false);  // no table A node in this file
    }
}

TEST_F(DBTableAliasCatalogTest, ABaseTableKeyStandsForTheTableItself) {
    DBTableAliasCatalog& occurrences = *mUser->GetTableAliasCatalog();
    DBTableAlias table(occurrences, kTableA);
    HBSerialKey<5> file{std::in_place, 0}, base{std::in_place, 0};
    ASSERT_TRUE(table.GetDefinition(file, base));
    EXPECT_EQ(Bytes(file), Bytes(KLocalToFile));
    EXPECT_EQ(Bytes(base), Bytes(kTableA));
    EXPECT_EQ(Bytes(occurrences.GetBaseTable(kTableA)), Bytes(kTableA));
    EXPECT_EQ(Bytes(occurrences.GetBaseTable(Key(2113664))), Bytes(KUnknown));
    EXPECT_EQ(DBTableAlias(occurrences, Key(2113664)).GetName().size(), 0u);
}

TEST_F(DBTableAliasCatalogTest, AllLocalOccurrencesOfATableComeInKeyOrder) {
    const HBSerialKey<5> a1 = AddOccurrence(kTableA);
    const HBSerialKey<5> b1 = AddOccurrence(kTableB);
    const HBSerialKey<5> a2 = AddOccurrence(kTableA);
    AddOccurrence(kTableA, Key(9));  // table A of another file
    // A damaged record among them is passed over.
    const HBSerialKey<5> damaged = Key(1065300);
    Put(MakePath({&KTableAliasCatalog, &KItems, &damaged}), KType, "\x09");

    std::vector<HBSerialKey<5>> found;
    mUser->GetTableAliasCatalog()->GetAllLocalTableAliases(kTableA, found);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(Bytes(found[0]), Bytes(a1));
    EXPECT_EQ(Bytes(found[1]), Bytes(a2));

    // Appended to what the vector holds.
    mUser->GetTableAliasCatalog()->GetAllLocalTableAliases(kTableB, found);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(Bytes(found[2]), Bytes(b1));

    // A table an external data source backs records its file reference: only occurrences
    // naming that reference are its own.
    Put(MakePath({&KTableCatalog, &KItems, &kTableB}), KFileReferences, Bytes(Key(9)).substr(1));
    std::vector<HBSerialKey<5>> external;
    mUser->GetTableAliasCatalog()->GetAllLocalTableAliases(kTableB, external);
    EXPECT_TRUE(external.empty());
}

}  // namespace
}  // namespace Quarn::SchemaTest
