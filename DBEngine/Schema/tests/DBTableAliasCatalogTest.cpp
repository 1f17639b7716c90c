/*
 * Exercises the catalog of table occurrences: keys, stored definitions, names, lookups, deletion,
 * recovery, iteration and access. Edits run through a DBSchema: its occurrence catalog is opened,
 * a DBTableAlias is created or changed and committed, and the schema's own commit then writes to
 * storage. Other tests put raw records under the catalog's items or index node and read them
 * through the file user's catalog, which is how damaged or unusual content gets in. Results are
 * checked on both sides, through the classes and as bytes under the same paths.
 */
#include "DBEngine/Schema/DBTableAliasCatalog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DBEngine/Catalogs/DBCatalogIterator.h"
#include "DBEngine/Catalogs/DBMemberName.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Schema/DBPrivileges.h"
#include "DBEngine/Schema/tests/SchemaTestSupport.h"
#include "DBEngine/Sessions/DBRecoverInfo.h"
#include "DBEngine/Sessions/DBSession.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Runtime/Task.h"

namespace Quarn::SchemaTest {
namespace {

using namespace std::string_literals;
using CatalogTest::Std;
using CatalogTest::Text;

// Record access by table alone: every record of the listed tables, nothing of others.
class TableRules : public DBPrivileges {
public:
    int GetFieldAccess(const HBSerialKey<5>&, const HBAbstractKey&) const override { return 3; }
    // An unlisted table gets 0, so with mTables left empty the rules open no table at all. The
    // record argument is ignored.
    int GetRowAccessLevel(const HBSerialKey<5>& table, int) const override {
        for (const HBSerialKey<5>& open : mTables)
            if (open == table) return 1;
        return 0;
    }
    std::vector<HBSerialKey<5>> mTables;
};

// A file user restricted to those rules.
class RestrictedUser : public DBFileUser {
public:
    using DBFileUser::DBFileUser;
    // Without global access, what this user sees rests on mRules, so a test sets its reach by
    // filling mRules.mTables.
    bool HasGlobalAccess() const override { return false; }
    DBPrivilegesRef GetPrivileges() const override { return &mRules; }
    TableRules mRules;
};

class DBTableAliasCatalogTest : public SchemaFile {
protected:
    // The result starts with the key's length byte. Values stored in the tree lack that byte,
    // hence the substr(1) where the two are compared.
    static std::string Bytes(const HBAbstractKey& key) { return KeyBytes(key); }
    Path ItemPath(const HBAbstractKey& key) { return MakePath({&KTableAliasCatalog, &KItems, &key}); }
    // The index node of the catalog. The key counter lies here under KSerNum, beside the path
    // table and the trigger data.
    Path CounterPath() { return MakePath({&KTableAliasCatalog, &KIndex}); }
    // The whole definition is one value under KType in the occurrence's node, so a test can
    // compare it byte for byte.
    std::string StoredDefinition(const HBAbstractKey& occurrence) {
        return StoredBytes(MakePath({&KTableAliasCatalog, &KItems, &occurrence, &KType}));
    }
    // A link of an occurrence to a neighbour through a relationship, stored as is.
    void PutLink(const HBAbstractKey& occurrence, const HBAbstractKey& neighbour, const std::string& relation) {
        Put(MakePath({&KTableAliasCatalog, &KItems, &occurrence, &KRelations}), neighbour, relation);
    }
    // A named occurrence of table A committed through a schema edit of its own.
    HBSerialKey<5> AddNamed(const char* name) {
        // The catalog has to be open before a member is created, and the member committed before
        // the schema, since the schema's commit is what brings the edit to storage. The checks are
        // EXPECT because gtest's ASSERT macros return without a value, which a function returning
        // a key does not allow.
        DBSchema schema(*mUser);
        DBTableAliasCatalog& occurrences = schema.GetTableAliasCatalog();
        EXPECT_EQ(occurrences.Open(), 0);
        DBTableAlias occurrence(occurrences, KNull);
        HBSerialKey<5> none;
        // A null proposal leaves the choice of key to the counter.
        none = KNull;
        EXPECT_EQ(occurrence.Create(KLocalToFile, kTableA, none), 0);
        EXPECT_TRUE(DBMemberName::IsStorableName(occurrence.SetName(Text(name))));
        EXPECT_EQ(occurrence.Commit(true, nullptr), 0);
        HBSerialKey<5> key;
        key = occurrence.GetKey();
        EXPECT_EQ(schema.Commit(nullptr), 0);
        return key;
    }
};

// The cases sit on both sides of each border. Tables take 128 to 1065087, occurrences 1065088 to
// 2113663, and temporary tables start at 2113664. In the serial form the first byte alone tells
// them apart: 80 to CF, D0 to DF, then E0.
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
        // Byte 0 is the key's length and byte 1 that of its sub-key, so the first serial byte is
        // at index 2 and needs a key length of at least 2.
        ASSERT_GE(key.Length(), 2u);
        EXPECT_EQ(key.Bytes()[2], c.first);
        EXPECT_EQ(DBTableAlias::IsBaseTable(key), c.base);
        EXPECT_EQ(DBTableAlias::IsTableAlias(key), c.occurrence);
        EXPECT_EQ(DBTableAlias::IsTemporaryTable(key), c.temporary);
    }
    // Keys that are no serial keys are none of them.
    const HBKey<4> twoSubKeys(std::in_place, 4, 1, 0xD0, 1, 0);
    // The third key has the sub-keys D0 and 00. Its first byte would put it among the occurrences,
    // so a test of that byte alone, without the key's shape, would wrongly accept it.
    for (const HBAbstractKey* key : {static_cast<const HBAbstractKey*>(&KNull), static_cast<const HBAbstractKey*>(&KUnknown),
                                     static_cast<const HBAbstractKey*>(&twoSubKeys)}) {
        EXPECT_FALSE(DBTableAlias::IsBaseTable(*key));
        EXPECT_FALSE(DBTableAlias::IsTableAlias(*key));
        EXPECT_FALSE(DBTableAlias::IsTemporaryTable(*key));
    }
}

// Issuing starts at 1065089, although 1065088 already counts as an occurrence key.
TEST_F(DBTableAliasCatalogTest, OccurrenceKeysAreIssuedFromTheFirstOccurrenceKeyOn) {
    DBSchema schema(*mUser);
    DBTableAliasCatalog& occurrences = schema.GetTableAliasCatalog();
    ASSERT_EQ(occurrences.Open(), 0);
    std::vector<uint64_t> issued;
    // All three are made in one schema edit, so the second and third key must follow from a
    // counter that is not yet in storage.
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
    // The counter holds the last key issued, 1065091, and not the next one to give.
    EXPECT_EQ(StoredBytes(MakePath({&KTableAliasCatalog, &KIndex, &KSerNum})), Bytes(Key(1065091)).substr(1));
}

// Each case is one call with a prepared key in use, counter and proposal. The search starts one
// past the counter, or at 1065089 when that would leave the range, and steps over keys in use.
// With 1065089 in use and the counter at 2113663, it wraps to 1065089, skips it and gives 1065090.
// The counter stays at 2113663, because it is raised to a higher key but not lowered to a smaller
// one.
TEST_F(DBTableAliasCatalogTest, GeneratedKeysSkipKeysInUseWrapAroundAndNeverMoveTheCounterBack) {
    const struct {
        const char* what;
        uint64_t used;      // a key in use; 0: none
        uint64_t counter;   // 0: none stored
        uint64_t proposed;  // 0: a new key is asked for
        uint64_t key;
        uint64_t counterAfter;
    } cases[] = {
        {"first key skips one in use", 1065089, 0, 0, 1065090, 1065090},
        {"after the counter", 1065089, 1500000, 0, 1500001, 1500001},
        {"counter at the last key wraps to the first", 0, 2113663, 0, 1065089, 2113663},
        {"wrapping skips a key in use", 1065089, 2113663, 0, 1065090, 2113663},
        {"counter past the range wraps", 1065089, 2200000, 0, 1065090, 2200000},
        {"counter below the range", 1065089, 200, 0, 1065090, 1065090},
        {"free proposed key", 1065089, 1500000, 1200000, 1200000, 1500000},
        {"proposed key in use takes the next", 1065089, 0, 1065089, 1065090, 1065090},
        {"proposed key above the counter raises it", 1065089, 1065095, 1700000, 1700000, 1700000},
        {"proposed base-table key is ignored", 1065089, 0, 129, 1065090, 1065090},
        {"proposed temporary key is ignored", 0, 1500000, 2113664, 1500001, 1500001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // The whole catalog is removed first, so that neither a key nor a counter from the
            // case before can influence this one.
            HBPosition root(mStorage.get(), KNull);
            root.Delete(KTableAliasCatalog);
            root.Disassociate();
        }
        if (c.used) {
            const HBSerialKey<5> used = Key(c.used);
            // An entry with nothing but an empty name is enough to make the key count as in use.
            Put(MakePath({&KTableAliasCatalog, &KItems, &used}), KName, "");
        }
        HBPosition index(mStorage.get(), CounterPath());
        if (c.counter) {
            ASSERT_TRUE(index.Put(KSerNum, Key(c.counter)));
        }
        index.Disassociate();

        DBSchema schema(*mUser);
        DBTableAliasCatalog& occurrences = schema.GetTableAliasCatalog();
        ASSERT_EQ(occurrences.Open(), 0);
        // The key goes in as the proposal and comes back as the result. Left empty, it asks for a
        // new key. A free proposal such as 1200000 is taken as it is, while 129 or 2113664 lies
        // outside the occurrence range and is treated as if nothing had been proposed.
        HBSerialKey<7> key{std::in_place, 0};
        if (c.proposed) key.SetSerialKeyValue(c.proposed);
        EXPECT_EQ(occurrences.GenerateMemberKey(key), 0);
        EXPECT_EQ(key.GetSerialKeyValue(), c.key);
        ASSERT_EQ(schema.Commit(nullptr), 0);
        // Checked after the commit, also where the counter must not change: the free proposal
        // 1200000 leaves 1500000 stored, while 1700000 raises a counter of 1065095.
        EXPECT_EQ(StoredBytes(MakePath({&KTableAliasCatalog, &KIndex, &KSerNum})), Bytes(Key(c.counterAfter)).substr(1));
    }
}

// The record is the file key and the table key, each with its length byte, followed by a fixed
// tail of 28 bytes. The keys vary in length, so the tail has no fixed offset.
TEST_F(DBTableAliasCatalogTest, TheDefinitionIsStoredInItsRecordForm) {
    // A table key of three serial bytes: length byte 4.
    const HBSerialKey<5> table = Key(20000);
    // If the key had another length, the size of 36 and the offsets below would no longer hold.
    ASSERT_EQ(table.Length(), 4u);
    ASSERT_TRUE(DBTableAlias::IsBaseTable(table));
    HBSerialKey<5> occurrence;
    {
        DBSchema schema(*mUser);
        ASSERT_EQ(schema.GetTableAliasCatalog().Open(), 0);
        DBTableAlias made(schema.GetTableAliasCatalog(), KNull);
        // A proposed key that is no occurrence key gives way to one from the counter.
        ASSERT_EQ(made.Create(KLocalToFile, table, kTableB), 0);
        ASSERT_TRUE(DBTableAlias::IsTableAlias(made.GetKey()));
        ASSERT_EQ(made.Commit(true, nullptr), 0);
        // Copied out because the occurrence and its schema end with this block, while the checks
        // below read from storage.
        occurrence = made.GetKey();
        ASSERT_EQ(schema.Commit(nullptr), 0);
    }
    // The length byte 2, a sub-key length of 1 and the byte 0, which is KLocalToFile as stored.
    // The s suffix matters: from a plain literal the string would end before the zero byte.
    const std::string local = "\x02\x01\x00"s;
    // A new definition has an empty box and zero kept words, 16 + 8 = 24 zero bytes, and then the
    // default colour 777777FF.
    std::string expected = local + Bytes(table) + std::string(24, '\0') + "\x77\x77\x77\xFF";
    // 3 bytes of file key, 1 + 4 of table key and 28 of tail make 36.
    EXPECT_EQ(StoredDefinition(occurrence).size(), 36u);
    EXPECT_EQ(StoredDefinition(occurrence), expected);

    // Every field, most significant byte first: the box as four floats, two kept words
    // and the colour red, green, blue, flag.
    const std::string record = local + Bytes(table) +
                               "\x3F\x80\x00\x00" "\xC0\x20\x00\x00" "\x42\xC8\x00\x00" "\x3F\x00\x00\x00"s +
                               "\x01\x02\x03\x04" "\xA0\xB0\xC0\xD0" "\x11\x22\x33\xFF"s;
    // Written straight to storage, so the read below tests the byte order on its own and not
    // merely that writer and reader agree.
    Put(ItemPath(occurrence), KType, record);
    const DBTableAlias read(*mUser, occurrence);
    const DBTableAlias::Definition& definition = read.GetDefinition();
    EXPECT_EQ(Bytes(definition.mFileRefKey), Bytes(KLocalToFile));
    EXPECT_EQ(Bytes(definition.mTableKey), Bytes(table));
    EXPECT_EQ(definition.mBox[0], Coord(1.0f));
    // C0200000 is a single-precision float with the sign set, exponent 128 - 127 = 1 and fraction
    // 1.25, so -(1.25 * 2) = -2.5. Bytes taken in the wrong order would give a quite different
    // number.
    EXPECT_EQ(definition.mBox[1], Coord(-2.5f));
    EXPECT_EQ(definition.mBox[2], Coord(100.0f));
    EXPECT_EQ(definition.mBox[3], Coord(0.5f));
    EXPECT_EQ(definition.mExtra1, 0x01020304u);
    EXPECT_EQ(definition.mExtra2, 0xA0B0C0D0u);
    EXPECT_EQ(definition.mColor, 0x112233FFu);
    EXPECT_EQ(Bytes(read.GetBaseTable()), Bytes(table));
    EXPECT_EQ(Bytes(mUser->GetTableAliasCatalog()->GetBaseTableKey(occurrence)), Bytes(table));

    // Naming another table keeps the rest of the record as it was.
    DBSchema schema(*mUser);
    ASSERT_EQ(schema.GetTableAliasCatalog().Open(), 0);
    DBTableAlias edited(schema.GetTableAliasCatalog(), occurrence);
    // The existing definition has to survive the edit, so the member is opened and changed rather
    // than created anew.
    ASSERT_EQ(edited.Open(), 0);
    HBSerialKey<5> file;
    file = KLocalToFile;
    edited.SetDefinition(file, kTableB);
    ASSERT_EQ(edited.Commit(true, nullptr), 0);
    ASSERT_EQ(schema.Commit(nullptr), 0);
    // The old tail starts at offset 3 + 4 + 1 = 8. It must follow the new table key unchanged,
    // box, kept words and colour included.
    EXPECT_EQ(StoredDefinition(occurrence), local + Bytes(kTableB) + record.substr(3 + table.Length() + 1));
}

// A record is taken whole or not at all. In the case with the short tail both keys are sound, yet
// 27 bytes instead of 28 make the table read as KUnknown and the colour as the default. Bytes
// beyond the tail do no harm.
TEST_F(DBTableAliasCatalogTest, DamagedDefinitionsReadAsTheDefaults) {
    const HBSerialKey<5> occurrence = Key(1065200);
    const std::string tail(28, '\x01');
    const std::string local = "\x02\x01\x00"s;
    const std::string table = Bytes(kTableA);
    // The broken cases fail at different points: key lengths of 7 and 6 exceed the 5 bytes a key
    // may have, a table key announces 5 bytes where 2 follow, and a file key of 2 bytes holds a
    // sub-key claiming 5.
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
        Put(ItemPath(occurrence), KType, c.record);
        // A new object for each case, so no definition cached from the previous record can answer.
        DBTableAlias read(*mUser->GetTableAliasCatalog(), occurrence);
        HBSerialKey<5> file{std::in_place, 0}, base{std::in_place, 0};
        // The return value tells a sound record from a defaulted one. GetDefinition() without
        // arguments gives no such sign and simply returns the defaults.
        EXPECT_EQ(read.GetDefinition(file, base), c.readable);
        const DBTableAlias::Definition& definition = read.GetDefinition();
        EXPECT_EQ(Bytes(definition.mFileRefKey), Bytes(KLocalToFile));
        EXPECT_EQ(Bytes(definition.mTableKey), c.readable ? table : Bytes(KUnknown));
        // The sound tail is 28 bytes of 01, so the colour and each float of the box are made of
        // the bits 01010101.
        EXPECT_EQ(definition.mColor, c.readable ? 0x01010101u : 0x777777FFu);
        EXPECT_EQ(definition.mBox[0], c.readable ? Coord(std::bit_cast<float>(0x01010101u)) : Coord());
        EXPECT_EQ(Bytes(read.GetBaseTable()), c.readable ? table : Bytes(KUnknown));
        EXPECT_EQ(bool(mUser->GetFieldCatalog(occurrence)), false);  // no table A node in this file
    }
    // No record at all reads the same way.
    const DBTableAlias missing(*mUser, Key(1065201));
    EXPECT_EQ(Bytes(missing.GetDefinition().mTableKey), Bytes(KUnknown));
    EXPECT_EQ(missing.GetDefinition().mColor, 0x777777FFu);
}

// The catalog also accepts a plain table key. No occurrence record is stored for it here; the
// definition is derived from the key, with this file as the file and the key itself as the table.
TEST_F(DBTableAliasCatalogTest, ABaseTableKeyStandsForTheTableItself) {
    DBTableAliasCatalog& occurrences = *mUser->GetTableAliasCatalog();
    DBTableAlias table(occurrences, kTableA);
    HBSerialKey<5> file{std::in_place, 0}, base{std::in_place, 0};
    ASSERT_TRUE(table.GetDefinition(file, base));
    EXPECT_EQ(Bytes(file), Bytes(KLocalToFile));
    EXPECT_EQ(Bytes(base), Bytes(kTableA));
    EXPECT_EQ(table.GetBaseTableFile(), mUser.get());
    EXPECT_FALSE(table.IsForeignTable(true));
    // A dropped cache does not make it forget what it stands for.
    table.ClearCachedData();
    EXPECT_EQ(Bytes(table.GetDefinition().mTableKey), Bytes(kTableA));
    EXPECT_EQ(Bytes(occurrences.GetBaseTable(kTableA)), Bytes(kTableA));
    EXPECT_EQ(Bytes(occurrences.GetBaseTableKey(kTableA)), Bytes(kTableA));
    EXPECT_EQ(occurrences.GetBaseFileUser(kTableA), mUser.get());
    // A temporary table's key gets no such treatment: its base table is unknown and its name
    // empty.
    EXPECT_EQ(Bytes(occurrences.GetBaseTable(Key(2113664))), Bytes(KUnknown));
    EXPECT_EQ(DBTableAlias(occurrences, Key(2113664)).GetName().size(), 0u);

    // A table of an external source names its file reference.
    Put(MakePath({&KTableCatalog, &KItems, &kTableB}), KFileReferences, Bytes(Key(9)).substr(1));
    const DBTableAlias external(occurrences, kTableB);
    EXPECT_EQ(Bytes(external.GetDefinition().mFileRefKey), Bytes(Key(9)));
    EXPECT_EQ(Bytes(external.GetDefinition().mTableKey), Bytes(kTableB));
}

// A table is identified by file reference and table key together. The same table key under
// reference 9 is a different table, so it must not turn up among this file's occurrences of table
// A.
TEST_F(DBTableAliasCatalogTest, OccurrencesAreFoundByTableAndFile) {
    const HBSerialKey<5> a1 = AddOccurrence(kTableA);
    const HBSerialKey<5> b1 = AddOccurrence(kTableB);
    const HBSerialKey<5> a2 = AddOccurrence(kTableA);
    const HBSerialKey<5> elsewhere = AddOccurrence(kTableA, Key(9));  // table A of another file
    // A damaged record among them is passed over.
    const HBSerialKey<5> damaged = Key(1065300);
    // The value announces a key of 9 bytes and ends there, so it yields no definition. The walk
    // must go on past it.
    Put(ItemPath(damaged), KType, "\x09");
    DBTableAliasCatalog& occurrences = *mUser->GetTableAliasCatalog();

    std::vector<HBSerialKey<5>> found;
    occurrences.GetAllLocalTableAliases(kTableA, found);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(Bytes(found[0]), Bytes(a1));
    EXPECT_EQ(Bytes(found[1]), Bytes(a2));
    // Appended to what the vector holds.
    occurrences.GetAllLocalTableAliases(kTableB, found);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(Bytes(found[2]), Bytes(b1));

    // The first occurrence by key of a table in a file; a file that cannot be opened is
    // the session's placeholder.
    const DBFileUser& placeholder = mSession.GetNullFileUser();
    EXPECT_EQ(Bytes(occurrences.GetFirstTableAliasKey(*mUser, kTableA)), Bytes(a1));
    // Reference 9 leads to no file that opens, so its occurrences count under the placeholder.
    // That is why the search skips a1 and a2, although a1 has the same table key and a smaller key
    // of its own.
    EXPECT_EQ(Bytes(occurrences.GetFirstTableAliasKey(placeholder, kTableA)), Bytes(elsewhere));
    EXPECT_EQ(Bytes(occurrences.GetFirstTableAliasKey(*mUser, Key(131))), Bytes(KUnknown));
    EXPECT_EQ(occurrences.GetBaseFileUser(a2), mUser.get());
    EXPECT_EQ(occurrences.GetBaseFileUser(elsewhere), &placeholder);
    EXPECT_EQ(Bytes(occurrences.GetBaseTableKey(elsewhere)), Bytes(kTableA));
    // GetBaseTableKey returns the table key as recorded, whatever the file. GetBaseTable answers
    // just for tables of this file and gives KUnknown otherwise, so the two must not be swapped.
    EXPECT_EQ(Bytes(occurrences.GetBaseTable(elsewhere)), Bytes(KUnknown));  // not a table of this file

    // A table an external data source backs records its file reference: only occurrences
    // naming that reference are its own.
    Put(MakePath({&KTableCatalog, &KItems, &kTableB}), KFileReferences, Bytes(Key(9)).substr(1));
    std::vector<HBSerialKey<5>> external;
    // b1 was found for table B before, but it names this file itself. Once the table records
    // reference 9, b1 no longer matches it and the list stays empty.
    occurrences.GetAllLocalTableAliases(kTableB, external);
    EXPECT_TRUE(external.empty());
    // An occurrence naming that reference stands for the table, as the table itself does;
    // another reference names a table of another file, and table A keeps no source.
    const HBSerialKey<5> throughSource = AddOccurrence(kTableB, Key(9));
    const HBSerialKey<5> otherSource = AddOccurrence(kTableB, Key(10));
    occurrences.GetAllLocalTableAliases(kTableB, external);
    ASSERT_EQ(external.size(), 1u);
    EXPECT_EQ(Bytes(external[0]), Bytes(throughSource));
    EXPECT_EQ(Bytes(occurrences.GetBaseTable(throughSource)), Bytes(kTableB));
    EXPECT_EQ(Bytes(occurrences.GetBaseTable(otherSource)), Bytes(KUnknown));
    // Reference 9 matches the source of table B, not one of table A, so the comparison has to use
    // the entry of the very table the occurrence names.
    EXPECT_EQ(Bytes(occurrences.GetBaseTable(elsewhere)), Bytes(KUnknown));
    EXPECT_EQ(Bytes(occurrences.GetBaseTable(AddOccurrence(Key(131), Key(9)))), Bytes(KUnknown));
}

// The length and character rules come before the warning: 119 letters and a space are refused with
// 11, although a trailing space alone gives just 8200. An occurrence may keep its own name, since
// it is left out of the search for duplicates.
TEST_F(DBTableAliasCatalogTest, NamesFollowTheTableNameRules) {
    const HBSerialKey<5> other = AddNamed("Other");
    const HBSerialKey<5> own = AddNamed("Invoices");
    const std::string longest(100, 'x');
    const struct {
        const char* what;
        std::string name;
        int error;  // -1: stored, with or without the formula warning
    } cases[] = {
        {"its own name", "Invoices", -1},
        {"longest", longest, -1},
        {"leading space warns", " Sales", 8200},
        {"trailing space warns", "Sales ", 8200},
        {"another occurrence's name", "Other", 12},
        {"too long", longest + "x", 11},
        {"too long with a trailing space", std::string(119, 'y') + " ", 11},
        {"empty", "", 11},
        {"control character", "a\tb", 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DBSchema schema(*mUser);
        ASSERT_EQ(schema.GetTableAliasCatalog().Open(), 0);
        DBTableAlias occurrence(schema.GetTableAliasCatalog(), own);
        ASSERT_EQ(occurrence.Open(), 0);
        const DBError error = occurrence.SetName(Text(c.name.c_str()));
        if (c.error < 0) {
            EXPECT_TRUE(DBMemberName::IsStorableName(error)) << int(error);
        } else {
            EXPECT_EQ(int(error), c.error);
        }
        // A refused name must leave the old one in place, and a name with a warning is still
        // taken.
        EXPECT_EQ(Std(occurrence.GetName()), DBMemberName::IsStorableName(error) ? c.name : "Invoices");
        // The edit is dropped, so each case starts again from the stored name Invoices.
        schema.Abort();
    }
    EXPECT_EQ(Std(DBTableAlias(*mUser, other).GetName()), "Other");
}

// Keys from 2113664 on are temporary. Both an occurrence with such a key and an occurrence of such
// a table are refused with 8300.
TEST_F(DBTableAliasCatalogTest, TemporaryOccurrencesAndOccurrencesOfTemporaryTablesAreRefused) {
    DBSchema schema(*mUser);
    DBTableAliasCatalog& occurrences = schema.GetTableAliasCatalog();
    ASSERT_EQ(occurrences.Open(), 0);
    DBTableAlias temporary(occurrences, Key(2113700));
    EXPECT_EQ(temporary.SetName(Text("Scratch")), 8300);
    EXPECT_EQ(temporary.Validate(nullptr), 8300);

    DBTableAlias ofTemporary(occurrences, KNull);
    HBSerialKey<5> none;
    none = KNull;
    // Create accepts the temporary table; Validate is the step that refuses it. Code that skips
    // validation would therefore not notice.
    ASSERT_EQ(ofTemporary.Create(KLocalToFile, Key(2113700), none), 0);
    EXPECT_EQ(ofTemporary.Validate(nullptr), 8300);
    DBTableAlias ofTable(occurrences, KNull);
    ASSERT_EQ(ofTable.Create(KLocalToFile, kTableA, none), 0);
    EXPECT_EQ(ofTable.Validate(nullptr), 0);
    schema.Abort();
}

// The test stores no relationship 300, so the link entry in the occurrence's node is enough by
// itself to block the deletion with 13.
TEST_F(DBTableAliasCatalogTest, AnOccurrenceStaysWhileARelationshipLinksIt) {
    const HBSerialKey<5> linked = AddOccurrence(kTableA);
    const HBSerialKey<5> neighbour = AddOccurrence(kTableB);
    const HBSerialKey<5> alone = AddOccurrence(kTableB);
    const HBSerialKey<5> relation = Key(300);
    PutLink(linked, neighbour, Bytes(relation));

    DBSchema schema(*mUser);
    DBTableAliasCatalog& occurrences = schema.GetTableAliasCatalog();
    ASSERT_EQ(occurrences.Open(), 0);
    DBTableAlias first(occurrences, linked);
    EXPECT_EQ(first.Delete(nullptr), 13);
    DBTableAlias second(occurrences, alone);
    EXPECT_EQ(second.Delete(nullptr), 0);
    // The refused deletion does not spoil the edit: the commit succeeds and removes the other
    // occurrence alone.
    ASSERT_EQ(schema.Commit(nullptr), 0);
    EXPECT_EQ(Stored(ItemPath(linked)), HBPosition::kNode);
    EXPECT_EQ(Stored(ItemPath(alone)), HBPosition::kNoEntry);
}

// A link is kept if its neighbour is an existing occurrence and its value is the key of an
// existing relationship. Each broken link fails one of these conditions, so a lost check shows up
// in a single case.
TEST_F(DBTableAliasCatalogTest, RecoveryDropsBrokenLinksTheTriggerVersionsAndThePathTable) {
    const HBSerialKey<5> o1 = AddNamed("One");
    const HBSerialKey<5> o2 = AddNamed("Two");
    const HBSerialKey<5> o3 = AddNamed("Three");
    const HBSerialKey<5> o4 = AddNamed("Four");
    const HBSerialKey<5> r1 = Key(300), r2 = Key(301);
    // Just r1 gets an entry, which is what makes r2 a relationship that does not exist.
    Put(MakePath({&KRelationCatalog, &KItems, &r1}), KName, "R");
    const struct {
        const HBSerialKey<5> neighbour;
        std::string relation;
        bool kept;
    } links[] = {
        {o2, Bytes(r1), true},
        {Key(1065500), Bytes(r1), false},  // no such occurrence
        {kTableB, Bytes(r1), false},       // no occurrence key
        {o3, Bytes(r2), false},            // no such relationship
        {o4, "\x09\x01"s, false},          // no key
    };
    for (const auto& link : links) PutLink(o1, link.neighbour, link.relation);
    // The link back from the second occurrence to the first is sound and has to survive as well.
    PutLink(o2, o1, Bytes(r1));
    // The path table and the trigger data's versions.
    Put(MakePath({&KTableAliasCatalog, &KIndex, &KGlobal, &o1}), o2, Bytes(r1));
    Put(MakePath({&KTableAliasCatalog, &KIndex, &KDependencies, &kTableA}), KDependencyVersion, "\x00\x09"s);
    Put(MakePath({&KTableAliasCatalog, &KIndex, &KDependencies, &kTableA}), KCount, "kept");

    DBSchema schema(*mUser);
    RecoverInfo info;
    Task task(0, 1, 0, 0, nullptr);
    // Recover is called without opening the catalog first, unlike in the ordinary edits. The
    // schema is still committed afterwards to store the repairs.
    ASSERT_TRUE(schema.GetTableAliasCatalog().Recover(task, unistring(), info));
    ASSERT_EQ(schema.Commit(nullptr), 0);

    for (const auto& link : links) {
        SCOPED_TRACE(Bytes(link.neighbour));
        EXPECT_EQ(Stored(MakePath({&KTableAliasCatalog, &KItems, &o1, &KRelations, &link.neighbour})),
                  link.kept ? HBPosition::kValue : HBPosition::kNoEntry);
    }
    EXPECT_EQ(Stored(MakePath({&KTableAliasCatalog, &KItems, &o2, &KRelations, &o1})), HBPosition::kValue);
    EXPECT_EQ(Stored(MakePath({&KTableAliasCatalog, &KIndex, &KGlobal})), HBPosition::kNoEntry);
    EXPECT_EQ(Stored(MakePath({&KTableAliasCatalog, &KIndex, &KDependencies, &kTableA, &KDependencyVersion})),
              HBPosition::kNoEntry);
    // Recovery removes the version from the trigger data but not its neighbours, so the entry
    // beside it keeps its value.
    EXPECT_EQ(StoredBytes(MakePath({&KTableAliasCatalog, &KIndex, &KDependencies, &kTableA, &KCount})), "kept");
    EXPECT_GE(info.mRepairedCount, 1u);
}

// Beta is made first and gets the lower key, so key order and name order give opposite results and
// cannot be confused.
TEST_F(DBTableAliasCatalogTest, IteratorsWalkByKeyNameAndCustomOrder) {
    const HBSerialKey<5> b = AddNamed("Beta");
    const HBSerialKey<5> a = AddNamed("Alpha");
    DBTableAliasCatalog& occurrences = *mUser->GetTableAliasCatalog();
    const struct {
        DBCatalog::OrderingID ordering;
        std::vector<std::string> names;
    } cases[] = {
        {DBCatalog::kKeyOrder, {"Beta", "Alpha"}},
        {DBCatalog::kNameOrder, {"Alpha", "Beta"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.ordering));
        // The walk starts before the first member: Next(1) has to succeed before Current() is
        // used.
        std::unique_ptr<DBMemberTypedIterator<DBTableAlias>> walk(occurrences.MakeTableIterator(c.ordering));
        ASSERT_TRUE(walk);
        std::vector<std::string> names;
        while (walk->Next(1)) names.push_back(Std(walk->Current()->GetName()));
        EXPECT_EQ(names, c.names);
    }
    EXPECT_TRUE(std::unique_ptr<DBCatalog::DBMemberIterator>(occurrences.MakeIterator(DBCatalog::kCustomOrder)));
    // Occurrences have no field-type order. The result is then null, so a caller must test it
    // before walking.
    EXPECT_FALSE(std::unique_ptr<DBCatalog::DBMemberIterator>(occurrences.MakeIterator(DBCatalog::kFieldTypeOrder)));
    EXPECT_FALSE(occurrences.MakeTableIterator(DBCatalog::kFieldTypeOrder));
    // With full access every occurrence is visible.
    EXPECT_TRUE(occurrences.HasAccessToMember(a));
    EXPECT_TRUE(occurrences.HasAccessToMember(b));
}

// One thread keeps dropping the cached definition while this one reads it. The reader must get the
// full definition each time, and never the KUnknown defaults or a half-filled one.
TEST_F(DBTableAliasCatalogTest, ChangeNoticesFromAnotherThreadOnlyMakeTheDefinitionBeReadAgain) {
    const HBSerialKey<5> occurrence = AddOccurrence(kTableA);
    DBTableAliasCatalog& occurrences = *mUser->GetTableAliasCatalog();
    const DBTableAlias live(occurrences, occurrence);
    ASSERT_EQ(Bytes(live.GetDefinition().mTableKey), Bytes(kTableA));
    std::atomic<bool> done{false};
    std::thread notices([&] {
        while (!done.load()) occurrences.ClearCachedData(occurrence, nullptr);
    });
    // EXPECT and not ASSERT in this loop: an early return would destroy a thread that is still
    // joinable, which ends the process.
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(Bytes(live.GetDefinition().mTableKey), Bytes(kTableA));
        EXPECT_EQ(live.GetBaseTableFile(), mUser.get());
    }
    done = true;
    // The thread uses done and the catalog by reference, so it has to end before they go out of
    // scope.
    notices.join();
}

// The right to see an occurrence comes from its base table. HasAccessToMember and the iterator
// must agree, or a walk would show members that the direct question denies.
TEST_F(DBTableAliasCatalogTest, ARestrictedUserSeesTheOccurrencesOfTheTablesItMayReach) {
    MakeTable(kTableA);
    MakeTable(kTableB);
    const HBSerialKey<5> ofA = AddOccurrence(kTableA);
    const HBSerialKey<5> ofB = AddOccurrence(kTableB);
    RestrictedUser user(Locale(Locale::kEnglish), &mSession, mFile.get());
    user.mRules.mTables = {kTableB};
    DBTableAliasCatalog& occurrences = *user.GetTableAliasCatalog();
    EXPECT_FALSE(occurrences.HasAccessToMember(ofA));
    EXPECT_TRUE(occurrences.HasAccessToMember(ofB));
    std::unique_ptr<DBMemberTypedIterator<DBTableAlias>> walk(occurrences.MakeTableIterator(DBCatalog::kKeyOrder));
    ASSERT_TRUE(walk);
    std::vector<std::string> seen;
    while (walk->Next(1)) seen.push_back(Bytes(walk->Current()->GetKey()));
    EXPECT_EQ(seen, std::vector<std::string>{Bytes(ofB)});
}

}  // namespace
}  // namespace Quarn::SchemaTest
