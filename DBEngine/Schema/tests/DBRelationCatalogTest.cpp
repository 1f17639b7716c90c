/*
 * Tests relationships between table occurrences: the bytes of their definitions, their join
 * predicates, and the path graph that the occurrence catalog keeps for them. Edits mostly go
 * through a RelationSchema: its relation catalog is opened, a member is created or opened, changed
 * and committed into the schema, and the schema's own commit then carries the change to the
 * catalogs of mUser. Data that no edit would produce is put straight into the storage, followed by
 * a change notice. The graph is checked from both ends, because an edit to a relationship in one
 * catalog has to show up as joined or separated occurrences in the other.
 */
#include "DBEngine/Schema/DBRelationCatalog.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "DBEngine/Catalogs/DBCatalogIterator.h"
#include "DBEngine/Fields/DBFieldError.h"
#include "DBEngine/Sessions/DBRecoverInfo.h"
#include "DBEngine/Schema/tests/DBRelationTestSupport.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Runtime/Task.h"

namespace Quarn::SchemaTest {
namespace {

using namespace std::string_literals;

class DBRelationCatalogTest : public RelationFile {
protected:
    // The base fixture has to be set up first, since the occurrences are added to what it
    // prepares. They start with no relationships, so a test sees just the joins it makes itself.
    void SetUp() override {
        RelationFile::SetUp();
        o = AddOccurrences(4);
    }
    static Path Node(const HBAbstractKey& relation) { return MakePath({&KRelationCatalog, &KItems, &relation}); }
    static Path Sub(const HBAbstractKey& relation, const HBAbstractKey& word) {
        return MakePath({&KRelationCatalog, &KItems, &relation, &word});
    }
    // A new relationship between two occurrences, committed into the schema's catalog.
    static HBSerialKey<5> Relate(RelationSchema& schema, const HBSerialKey<5>& left, const HBSerialKey<5>& right,
                                 DBError expected = 0) {
        DBRelationCatalog& relations = schema.GetRelationCatalog();
        EXPECT_EQ(relations.Open(), 0);
        DBRelation relation(relations, KNull);
        EXPECT_EQ(relation.Create(nullptr), 0);
        EXPECT_EQ(relation.SetTables(left, right), expected);
        EXPECT_EQ(relation.Commit(true, nullptr), 0);
        HBSerialKey<5> key{std::in_place, 0};
        key = relation.GetKey();
        return key;
    }
    // Stores a relationship's definition record and predicates as bytes.
    void StoreRelation(const HBAbstractKey& relation, const std::string& definition,
                       const std::map<uint64_t, std::string>& predicates = {}) {
        const Path node = Node(relation);
        if (!definition.empty()) Put(node, KType, definition);
        for (const auto& [serial, bytes] : predicates) {
            const HBSerialKey<9> key(serial);
            Put(MakePath({&node, &KJoinPreds}), key, bytes);
        }
        mUser->NotifyCatalogChange(node, true);
    }
    static std::string KeyForm(const HBAbstractKey& key) { return KeyBytes(key); }
    // The stored form of an empty sort specification: a four-byte count of zero with no entries
    // after it. The length is passed explicitly because a plain literal would end at its first
    // zero byte.
    static const std::string& NoSort() {
        static const std::string none("\x00\x00\x00\x00", 4);
        return none;
    }
    uint64_t V(int i) const { return o[size_t(i)].GetSerialKeyValue(); }

    // The occurrence keys that the tests join, all based on kTableA at the start. Tests refer to
    // them by index, so o[0] to o[3] must exist.
    std::vector<HBSerialKey<5>> o;
};

TEST_F(DBRelationCatalogTest, SettingTheTablesWritesTheDefinitionAndJoinsThePair) {
    HBSerialKey<5> key;
    {
        RelationSchema schema(*mUser);
        key = Relate(schema, o[0], o[1]);
        // The path is asked for from the right occurrence to the left one here and the other way
        // round after the commit, since one relationship has to join the pair in both directions.
        EXPECT_EQ(Next(schema.GetTableAliasCatalog(), o[1], o[0]), key.GetSerialKeyValue());
        ASSERT_EQ(schema.Commit(nullptr), 0);
    }
    // Left key, right key, the right and the left sort specifications (empty), options.
    EXPECT_EQ(StoredBytes(Sub(key, KType)),
              KeyForm(o[0]) + KeyForm(o[1]) + NoSort() + NoSort() + "\x00\x00\x00\x00"s);
    EXPECT_EQ(Next(*mUser->GetTableAliasCatalog(), o[0], o[1]), key.GetSerialKeyValue());
    // Links maps a neighbour's serial key to the relationship that leads there, so o[0] has the
    // single entry V(1).
    EXPECT_EQ(Links(*mUser->GetTableAliasCatalog(), o[0]),
              (std::map<uint64_t, uint64_t>{{V(1), key.GetSerialKeyValue()}}));
}

TEST_F(DBRelationCatalogTest, ARefusedPairLeavesDefinitionAndGraphAsTheyWere) {
    RelationSchema schema(*mUser);
    DBRelationCatalog& relations = schema.GetRelationCatalog();
    DBTableAliasCatalog& occurrences = schema.GetTableAliasCatalog();
    const HBSerialKey<5> r01 = Relate(schema, o[0], o[1]);
    const HBSerialKey<5> r12 = Relate(schema, o[1], o[2]);
    HBSerialKey<5> unknown;
    unknown = KUnknown;
    DBRelation relation(relations, KNull);
    ASSERT_EQ(relation.Create(nullptr), 0);
    // The graph is now the chain o[0] - o[1] - o[2] - o[3], with this relationship as its last
    // link. The refused pairs below have to leave that link standing, although SetTables is
    // replacing it.
    ASSERT_EQ(relation.SetTables(o[2], o[3]), 0);
    const auto before = Paths(occurrences);
    // A pair counts as joined if a path leads from one side to the other through other
    // relationships. For o[0] and o[2] that path is r01 then r12; a second one would make the way
    // between them ambiguous. The last case swaps the sides of r01 to show that left and right do
    // not matter here.
    const struct {
        const char* what;
        HBSerialKey<5> left, right;
        int error;
    } cases[] = {
        {"one occurrence on both sides", o[3], o[3], 8202},
        {"a pair joined through other relationships", o[0], o[2], 8201},
        {"a pair joined directly by another", o[1], o[0], 8201},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one relationship object, so a refusal that changed its tables or the
        // graph would also spoil the cases after it.
        EXPECT_EQ(relation.SetTables(c.left, c.right), c.error);
        EXPECT_EQ(relation.GetLeftTable(), o[2]);
        EXPECT_EQ(relation.GetRightTable(), o[3]);
        EXPECT_EQ(Paths(occurrences), before);
        EXPECT_EQ(Links(occurrences, o[3]), (std::map<uint64_t, uint64_t>{{V(2), relation.GetKey().GetSerialKeyValue()}}));
    }
    // Unknown sides are taken and join nothing; the former pair is left.
    ASSERT_EQ(relation.SetTables(unknown, unknown), 0);
    EXPECT_EQ(relation.GetLeftTable(), KUnknown);
    EXPECT_EQ(Next(occurrences, o[2], o[3]), 0u);
    // Next gives the first relationship on the way from the first occurrence to the second. From
    // o[0] to o[2] that is r01, and from o[2] back to o[0] it is r12, so both links of the
    // remaining path are covered.
    EXPECT_EQ(Next(occurrences, o[0], o[2]), r01.GetSerialKeyValue());
    EXPECT_EQ(Next(occurrences, o[2], o[0]), r12.GetSerialKeyValue());
    ASSERT_EQ(relation.Commit(true, nullptr), 0);
    // Not open for editing: nothing is joined that the definition would not show.
    EXPECT_EQ(relation.SetTables(o[2], o[3]), 8000);
    EXPECT_EQ(Next(occurrences, o[2], o[3]), 0u);
}

TEST_F(DBRelationCatalogTest, AStoredDefinitionReadsByteForByteAndADamagedOneAsTheDefault) {
    const HBSerialKey<5> key = Key(7);
    DBSortSpec sort;
    // The sort entry is compared after a round trip: Write produces the bytes that go into the
    // stored record, and the specification read back must equal this object.
    sort.mVector.emplace_back(DBSortSpec::kDescending, DBFieldSpec(o[1], Key(3), 1), HBSerialKey<5>(std::in_place, 0),
                              DBFieldSpec(), Locale::Type(0));
    StringSwapStream sortForm;
    sort.Write(sortForm);
    // Each key is stored as a length byte and that many key bytes: 04 before 03 D0 40 01 on the
    // left, then 02 before 01 09 on the right. In the record the right side's sort specification
    // follows, then the left side's, then four option bytes with the highest first, so 12 34 00 21
    // reads as 0x12340021.
    const std::string keys = "\x04\x03\xD0\x40\x01"s + "\x02\x01\x09"s;
    const struct {
        const char* what;
        std::string bytes;
        bool read;
        uint32_t options;
        bool sortedRight;
    } cases[] = {
        {"keys, no sorting, options", keys + NoSort() + NoSort() + "\x12\x34\x00\x21"s, true, 0x12340021, false},
        {"a sorted right side", keys + sortForm.str() + NoSort() + "\x00\x00\x00\x40"s, true, 0x40, true},
        {"bytes after the record", keys + NoSort() + NoSort() + "\x00\x00\x00\x01\xFF"s, true, 1, false},
        {"no record", "", false, 0, false},
        {"an option word cut short", keys + NoSort() + NoSort() + "\x00\x00\x01"s, false, 0, false},
        {"a left key length of 7", "\x07\x06\x01\x02\x03\x04\x05\x06"s + "\x02\x01\x09"s + NoSort() + NoSort() +
                                        "\x00\x00\x00\x01"s, false, 0, false},
        {"key bytes that are no key", "\x02\x07\x01"s + "\x02\x01\x09"s + NoSort() + NoSort() + "\x00\x00\x00\x01"s,
         false, 0, false},
        {"a sort count beyond the bytes", keys + "\x00\x00\x00\x09"s + NoSort() + "\x00\x00\x00\x01"s, false, 0, false},
    };
    HBKey<5> unknownKey;
    unknownKey = KUnknown;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The node is cleared because the cases share one key. The case without a record writes no
        // definition, so it would otherwise read the one left by the case before it.
        HBPosition root;
        root.SetAnchorToRoot(mStorage.get());
        root.Delete(Node(key));
        root.Disassociate();
        // Gives the node some content of its own, so the case without a definition still has a
        // relationship node to read.
        Put(Node(key), KModCount, "\x02\x01\x01");
        StoreRelation(key, c.bytes);
        // A new catalog for each case, so that no definition read for an earlier case can answer
        // for this one.
        RefCountedObjPtr<DBRelationCatalog> relations(new DBRelationCatalog(*mUser, nullptr));
        {
            DBRelation relation(*relations, key);
            EXPECT_EQ(relation.GetLeftTable(), c.read ? HBKey<5>(std::in_place, 4, 3, 0xD0, 0x40, 0x01) : unknownKey);
            EXPECT_EQ(relation.GetRightTable(), c.read ? HBKey<5>(std::in_place, 2, 1, 9) : unknownKey);
            EXPECT_EQ(relation.GetDefinition().mOptions, c.options);
            // With a mask of several bits GetOption reports whether at least one of them is set:
            // options of 1 already give true for the full mask.
            EXPECT_EQ(relation.GetOption(0xFFFFFFFF), c.options != 0);
            EXPECT_EQ(relation.GetSortRelated(true), c.sortedRight);
            EXPECT_EQ(relation.GetSortSpec(true) == sort, c.sortedRight);
            EXPECT_TRUE(relation.GetSortSpec(false).mVector.empty());
        }
    }
}

TEST_F(DBRelationCatalogTest, PredicatesAreReadInKeyOrderFromTheSecondKeyAndDuplicatesGoOnCommit) {
    // The first byte is the predicate type, followed by the left and the right field key, each
    // with its length byte: 02, then 02 01 03, then 02 01 04 is a kLess predicate. The explicit
    // length of 7 keeps the zero byte at the start of eq12.
    const std::string eq12("\x00\x02\x01\x01\x02\x01\x02", 7), lt34("\x02\x02\x01\x03\x02\x01\x04", 7);
    HBSerialKey<5> key;
    {
        RelationSchema schema(*mUser);
        key = Relate(schema, o[0], o[1]);
        ASSERT_EQ(schema.Commit(nullptr), 0);
    }
    // Serial key 1 is never read; a type-7 entry ends the walk.
    StoreRelation(key, "", {{1, lt34}, {2, eq12}, {3, lt34}, {4, eq12}, {6, eq12}, {9, "\x07"s}, {10, lt34}});
    // The key is both result and position: GetFirstJoinPredicate sets it and GetNextJoinPredicate
    // goes on from it, so it must not be changed between the calls.
    auto walk = [&](DBRelation& relation) {
        std::vector<uint64_t> keys;
        HBSerialKey<9> at;
        DBJoinPred predicate;
        for (bool more = relation.GetFirstJoinPredicate(at, predicate); more;
             more = relation.GetNextJoinPredicate(at, predicate))
            keys.push_back(at.GetSerialKeyValue());
        return keys;
    };
    {
        RelationSchema schema(*mUser);
        DBRelationCatalog& relations = schema.GetRelationCatalog();
        ASSERT_EQ(relations.Open(), 0);
        DBRelation relation(relations, key);
        EXPECT_EQ(walk(relation), (std::vector<uint64_t>{2, 3, 4, 6}));
        ASSERT_EQ(relation.Open(), 0);
        ASSERT_EQ(relation.Commit(true, nullptr), 0);
        // Keys 4 and 6 repeat the bytes of key 2 and are removed, while the first of the equal
        // predicates stays. Key 3 also stays although key 1 holds the same bytes, because an entry
        // that the walk does not read does not count as a duplicate.
        EXPECT_EQ(walk(relation), (std::vector<uint64_t>{2, 3}));
        std::vector<DBJoinPred> predicates;
        ASSERT_EQ(relations.GetJoinPredicates(key, predicates), 0);
        ASSERT_EQ(predicates.size(), 2u);
        EXPECT_EQ(predicates[1].GetType(), DBJoinPred::kLess);
        ASSERT_EQ(schema.Commit(nullptr), 0);
    }
    // Removing duplicates touches just the entries that the walk reaches: 4 and 6 are gone from
    // the seven stored, while the unread ones at 1, 9 and 10 are kept as they were.
    EXPECT_EQ(Children(Sub(key, KJoinPreds)).size(), 5u);  // keys 1, 2, 3, 9 and 10
}

TEST_F(DBRelationCatalogTest, ValidationRefusesSummaryAndContainerFieldsAndGlobalFieldsMatchEveryRecord) {
    StoreField(kTableA, 1, DBField::kNormal, kDBText);
    StoreField(kTableA, 2, DBField::kSummary, kDBNumber);
    StoreField(kTableA, 3, DBField::kNormal, kDBContainer);
    // A global field has one value for the whole table, so a comparison with it does not tell that
    // side's records apart. This is why field 4 makes the right side cartesian although the
    // predicate is an equality.
    StoreField(kTableA, 4, DBField::kNormal, kDBText, DBField::kGlobal);
    const struct {
        const char* what;
        DBJoinPred::Type type;
        uint64_t left, right;
        int error;
        uint64_t named;                   // the field the error names
        bool cartesianLeft, cartesianRight;  // every record matches on that side
    } cases[] = {
        {"plain fields, a global one on the right", DBJoinPred::kEqual, 1, 4, 0, 0, false, true},
        {"a cartesian predicate", DBJoinPred::kCartesian, 1, 1, 0, 0, true, true},
        {"a summary field on the left", DBJoinPred::kEqual, 2, 1, 8203, 2, false, false},
        {"a container field on the right", DBJoinPred::kLess, 1, 3, 8203, 3, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RelationSchema schema(*mUser);
        DBRelationCatalog& relations = schema.GetRelationCatalog();
        ASSERT_EQ(relations.Open(), 0);
        DBRelation relation(relations, KNull);
        ASSERT_EQ(relation.Create(nullptr), 0);
        ASSERT_EQ(relation.SetTables(o[0], o[1]), 0);
        const HBSerialKey<5> left = Key(c.left), right = Key(c.right);
        HBPosition predicates;
        ASSERT_TRUE(relation.GetDataPos(predicates, KJoinPreds, true));
        const DBJoinPred predicate(c.type, left, right);
        unsigned char bytes[DBJoinPred::kMaxStoredSize];
        // Written straight into the data of the relationship being edited, which lets a predicate
        // with a forbidden field in. It goes under serial key 2, the first one that is read; under
        // key 1 validation would not see it.
        ASSERT_TRUE(predicates.Put(HBSerialKey<9>(2), bytes, predicate.Write(bytes, false)));
        predicates.Disassociate();
        relation.Release();
        const DBError error = relation.Validate(nullptr);
        EXPECT_EQ(error, c.error);
        if (c.error != 0) {
            // The error code alone does not tell which field was refused; the details are fetched
            // with it and hold both the field key and the table key.
            DBFieldError field(0);
            ASSERT_TRUE(field.Retrieve(error));
            EXPECT_EQ(field.GetFieldSpec().GetFieldKey().GetSerialKeyValue(), c.named);
            // The table key is that of the occurrence, not of the base table, which is the same
            // for both sides here. Field 2 is refused as a left field and so belongs to o[0];
            // field 3 is refused on the right and belongs to o[1].
            EXPECT_EQ(field.GetFieldSpec().GetTableKey(), c.named == 2 ? o[0] : o[1]);
            EXPECT_EQ(relation.Commit(false, nullptr), c.error);  // commit validates
        }
        EXPECT_EQ(relation.IsCartesianProduct(false), c.cartesianLeft);
        EXPECT_EQ(relation.IsCartesianProduct(true), c.cartesianRight);
        // The next case joins o[0] and o[1] again, which would be refused with 8201 if this case's
        // relationship were still in place.
        schema.Abort();
    }
}

TEST_F(DBRelationCatalogTest, AbortingAndDeletingRestoreTheGraphTheCommittedDefinitionsDescribe) {
    HBSerialKey<5> committed;
    {
        RelationSchema schema(*mUser);
        committed = Relate(schema, o[0], o[1]);
        ASSERT_EQ(schema.Commit(nullptr), 0);
    }
    RelationSchema schema(*mUser);
    DBRelationCatalog& relations = schema.GetRelationCatalog();
    DBTableAliasCatalog& occurrences = schema.GetTableAliasCatalog();
    ASSERT_EQ(relations.Open(), 0);
    {
        // A moved relationship goes back to its committed pair.
        DBRelation relation(relations, committed);
        ASSERT_EQ(relation.Open(), 0);
        // The new pair shares no occurrence with the old one, so the checks can tell apart the two
        // things an abort has to do: join the committed pair again and separate the pair from the
        // edit.
        ASSERT_EQ(relation.SetTables(o[2], o[3]), 0);
        EXPECT_EQ(Next(occurrences, o[0], o[1]), 0u);
        relation.Abort();
        EXPECT_EQ(Next(occurrences, o[0], o[1]), committed.GetSerialKeyValue());
        EXPECT_EQ(Next(occurrences, o[2], o[3]), 0u);
    }
    {
        // A new one leaves nothing behind.
        DBRelation relation(relations, KNull);
        ASSERT_EQ(relation.Create(nullptr), 0);
        ASSERT_EQ(relation.SetTables(o[1], o[2]), 0);
        relation.Abort();
        // Before the abort a path led from o[0] over o[1] to o[2], made of the committed
        // relationship and the new one. Longer paths through the dropped link must go as well as
        // the link itself.
        EXPECT_EQ(Next(occurrences, o[0], o[2]), 0u);
        EXPECT_TRUE(Links(occurrences, o[2]).empty());
    }
    {
        // A duplicate joins nothing until its tables are set.
        DBRelation source(relations, committed);
        DBRelation copy(relations, KNull);
        // Taking over the tables would join a pair that the source already joins, which SetTables
        // refuses. The copy therefore gets a key of its own and unknown sides, and can be
        // committed that way.
        ASSERT_EQ(copy.Duplicate(source), 0);
        EXPECT_NE(copy.GetKey(), committed);
        EXPECT_EQ(copy.GetLeftTable(), KUnknown);
        EXPECT_EQ(copy.GetRightTable(), KUnknown);
        ASSERT_EQ(copy.Commit(true, nullptr), 0);
    }
    {
        DBRelation relation(relations, committed);
        ASSERT_EQ(relation.Delete(nullptr), 0);
        // The whole path table is empty, not just the entry for this pair: the deleted
        // relationship was the last one that joined anything, since the copy has no tables.
        EXPECT_TRUE(Paths(occurrences).empty());
        EXPECT_TRUE(Links(occurrences, o[0]).empty());
    }
    ASSERT_EQ(schema.Commit(nullptr), 0);
    // The call needs an object to write the found key to, and a plain temporary cannot bind to a
    // non-const reference. The one made here lives until the end of the full expression and is not
    // looked at.
    EXPECT_FALSE(mUser->GetTableAliasCatalog()->GetNextRelation(o[0], o[1], *std::make_unique<HBKey<9>>()));
}

TEST_F(DBRelationCatalogTest, TheCatalogAnswersForTheGraphAndCascades) {
    RelationSchema schema(*mUser);
    DBRelationCatalog& relations = schema.GetRelationCatalog();
    DBTableAliasCatalog& occurrences = schema.GetTableAliasCatalog();
    const HBSerialKey<5> r01 = Relate(schema, o[0], o[1]);
    // Here o[1] is on the right of both relationships, so the path from o[0] to o[2] goes through
    // r01 from left to right and through r21 from right to left. The direction flags checked below
    // depend on this.
    const HBSerialKey<5> r21 = Relate(schema, o[2], o[1]);
    {
        // The second deletes related right records with its left ones and sorts its right side.
        DBRelation relation(relations, r21);
        ASSERT_EQ(relation.Open(), 0);
        const std::string definition = KeyForm(o[2]) + KeyForm(o[1]);
        DBSortSpec sort;
        sort.mVector.emplace_back(DBSortSpec::kAscending, DBFieldSpec(o[1], Key(5), 1),
                                  HBSerialKey<5>(std::in_place, 0), DBFieldSpec(), Locale::Type(0));
        StringSwapStream form;
        sort.Write(form);
        const std::string bytes = definition + form.str() + NoSort() + "\x00\x00\x00\x41"s;
        // Replaces the complete definition record, so the bytes have to repeat both keys. They
        // name the same pair as before, which keeps the path graph in step with the definition.
        relation.SetMemberData(KType, bytes.data(), bytes.size());
        ASSERT_EQ(relation.Commit(true, nullptr), 0);
    }
    std::vector<HBSerialKey<5>> aliases;
    ASSERT_EQ(relations.GetTableAliases(aliases), 0);
    // Occurrences that take part in a relationship, in key order: o[1] is listed once although it
    // is in two of them, and o[3] is missing because it is in none.
    EXPECT_EQ(aliases, (std::vector<HBSerialKey<5>>{o[0], o[1], o[2]}));
    std::vector<DBRelationshipGraph::Neighbour> neighbours;
    ASSERT_EQ(relations.GetNeighbours(o[1], neighbours), 0);
    ASSERT_EQ(neighbours.size(), 2u);
    EXPECT_EQ(neighbours[0].mTableAlias, o[0]);
    EXPECT_EQ(neighbours[1].mRelation, r21);
    HBSerialKey<5> relation{std::in_place, 0}, side{std::in_place, 0};
    bool reversed = false, found = false;
    ASSERT_EQ(relations.SetAtFirst(o[1], o[2], relation, reversed, found), 0);
    EXPECT_TRUE(found);
    EXPECT_EQ(relation, r21);
    EXPECT_TRUE(reversed);  // o[1] stands on the right
    // No path is an ordinary answer: the call still returns 0 and just the found flag tells. A
    // relationship key that does not exist is an error instead, as the 103 below shows.
    ASSERT_EQ(relations.SetAtFirst(o[0], o[3], relation, reversed, found), 0);
    EXPECT_FALSE(found);
    ASSERT_EQ(relations.GetRelatedTable(r21, false, side), 0);
    EXPECT_EQ(side, o[2]);
    EXPECT_EQ(relations.GetRelatedTable(Key(99), false, side), 103);
    std::vector<HBSerialKey<5>> sorted;
    ASSERT_EQ(relations.GetSortSpec(r21, true, sorted), 0);
    EXPECT_EQ(sorted, (std::vector<HBSerialKey<5>>{Key(5)}));
    // Cleared so that Key(5) from the call before cannot be taken for part of this answer.
    sorted.clear();
    ASSERT_EQ(relations.GetSortSpec(r01, true, sorted), 0);
    EXPECT_TRUE(sorted.empty());
    uint32_t options = 0;
    ASSERT_EQ(relations.GetOptions(r21, options), 0);
    EXPECT_EQ(options, 0x41u);
    EXPECT_FALSE(DBRelation(relations, r01).IsCartesianProduct(true));  // no predicates

    // The relationship object's own walk along the graph.
    DBRelation walker(relations, KUnknown);
    bool fromIsLeft = true;
    ASSERT_TRUE(walker.SetAtFirst(o[0], o[2], fromIsLeft));
    EXPECT_EQ(walker.GetKey(), r01);
    EXPECT_TRUE(fromIsLeft);
    bool toIsRight = true;
    ASSERT_TRUE(walker.SetAtLast(o[0], o[2], toIsRight));
    EXPECT_EQ(walker.GetKey(), r21);
    EXPECT_FALSE(toIsRight);
    EXPECT_FALSE(walker.SetAtFirst(o[0], o[3], fromIsLeft));
    // A search that finds no path leaves the object on the relationship it had before.
    EXPECT_EQ(walker.GetKey(), r21);

    // Only the left occurrence of the cascading relationship cascades.
    EXPECT_TRUE(DBTableAlias(occurrences, o[2]).HasCascade());
    EXPECT_FALSE(DBTableAlias(occurrences, o[1]).HasCascade());
    EXPECT_FALSE(DBTableAlias(occurrences, o[0]).HasCascade());
    EXPECT_FALSE(DBTableAlias(occurrences, o[3]).HasCascade());

    std::unique_ptr<DBCatalog::DBMemberIterator> keys(relations.MakeIterator(DBCatalog::kKeyOrder));
    ASSERT_TRUE(keys);
    std::vector<HBSerialKey<5>> listed;
    while (keys->Next()) {
        HBSerialKey<5> key{std::in_place, 0};
        key = keys->GetCurrentKey();
        listed.push_back(key);
    }
    EXPECT_EQ(listed, (std::vector<HBSerialKey<5>>{r01, r21}));
    // Relationships can be listed in key order but not by name, so callers have to expect a null
    // iterator.
    EXPECT_EQ(relations.MakeIterator(DBCatalog::kNameOrder), nullptr);
    ASSERT_EQ(schema.Commit(nullptr), 0);
}

// What the file user's own catalogs answer for the last relationship between two
// occurrences and for an occurrence's base table, and what fresh reads of the stored path
// table and definitions answer.
struct PathAnswer {
    bool found = false;
    uint64_t relation = 0;
    bool toIsRight = false;
    uint64_t left = 0, right = 0;
    uint32_t options = 0;
    DBSortSpec rightSort, leftSort;
    // Compares the not-found state as well: two answers without a path are equal because their
    // other members keep the defaults.
    bool operator==(const PathAnswer& o) const {
        return found == o.found && relation == o.relation && toIsRight == o.toIsRight && left == o.left &&
               right == o.right && options == o.options && rightSort == o.rightSort && leftSort == o.leftSort;
    }
};

PathAnswer Answered(DBRelationCatalog& relations, const HBSerialKey<5>& from, const HBSerialKey<5>& to) {
    PathAnswer answer;
    DBRelation relation(relations, KUnknown);
    // The flag is written straight into the answer, so a failed search that changed it would show
    // up as a difference from ReadFresh, which leaves it false.
    answer.found = relation.SetAtLast(from, to, answer.toIsRight);
    if (!answer.found) return answer;
    answer.relation = relation.GetKey().GetSerialKeyValue();
    const DBRelation::Definition& definition = relation.GetDefinition();
    answer.left = definition.mLeftTable.GetSerialKeyValue();
    answer.right = definition.mRightTable.GetSerialKeyValue();
    answer.options = definition.mOptions;
    answer.rightSort = definition.mRightSortSpec;
    answer.leftSort = definition.mLeftSortSpec;
    return answer;
}

PathAnswer ReadFresh(DBRelationCatalog& relations, const DBTableAliasCatalog& occurrences,
                     const HBSerialKey<5>& from, const HBSerialKey<5>& to) {
    PathAnswer answer;
    HBKey<9> key{std::in_place, 0};
    // The ends are swapped on purpose. The last relationship on the way from one occurrence to
    // another is the first one on the way back, so this gives what SetAtLast has to find, by a
    // different route.
    answer.found = occurrences.GetNextRelation(to, from, key);
    if (!answer.found) return answer;
    answer.relation = key.GetSerialKeyValue();
    // A new member object reads its definition from the node.
    DBRelation relation(relations, key);
    const DBRelation::Definition& definition = relation.GetDefinition();
    // Worked out from the stored pair instead of being asked for: the destination is one of the
    // two sides, so if it is not the left one it is the right one.
    answer.toIsRight = definition.mLeftTable != to;
    answer.left = definition.mLeftTable.GetSerialKeyValue();
    answer.right = definition.mRightTable.GetSerialKeyValue();
    answer.options = definition.mOptions;
    answer.rightSort = definition.mRightSortSpec;
    answer.leftSort = definition.mLeftSortSpec;
    return answer;
}

TEST_F(DBRelationCatalogTest, KeptPathEndsAndBaseTablesAnswerAsFreshReadsAcrossSchemaChanges) {
    MakeTable(kTableB);
    // These two catalogs are fetched once and used through all steps, so whatever they keep has to
    // survive or be dropped correctly while other catalogs make the changes.
    DBRelationCatalog* own = mUser->GetRelationCatalog();
    DBTableAliasCatalog* ownOccurrences = mUser->GetTableAliasCatalog();
    ASSERT_TRUE(own && ownOccurrences);
    const unsigned seed = 16107;
    SCOPED_TRACE("seed " + std::to_string(seed));
    // The standard fixes the sequence of mt19937 for a given seed, and the remainder is used
    // instead of a library distribution, whose results may differ between implementations. A
    // failing step can therefore be repeated anywhere.
    std::mt19937 random(seed);
    auto pick = [&](size_t n) { return size_t(random() % n); };
    std::vector<HBSerialKey<5>> related;  // the relationships committed so far
    // Four occurrences give 12 ordered pairs, and both directions count, since the last
    // relationship differs when a path has more than one link.
    auto check = [&](int step) {
        SCOPED_TRACE("after step " + std::to_string(step));
        // Twice: the first asks may fill what is kept, the second read from it.
        for (int round = 0; round < 2; ++round) {
            for (const HBSerialKey<5>& from : o) {
                for (const HBSerialKey<5>& to : o) {
                    if (from == to) continue;
                    EXPECT_EQ(Answered(*own, from, to), ReadFresh(*own, *ownOccurrences, from, to))
                        << "from " << from.GetSerialKeyValue() << " to " << to.GetSerialKeyValue();
                }
            }
            for (const HBSerialKey<5>& occurrence : o)
                EXPECT_EQ(ownOccurrences->GetBaseTable(occurrence),
                          DBTableAlias(*ownOccurrences, occurrence).GetBaseTable());
        }
    };
    // Asking before the first change lets the catalogs keep answers for pairs without a path.
    // Those must be dropped too once a later step joins the pair.
    check(-1);
    for (int step = 0; step < 60; ++step) {
        const size_t kind = pick(5);
        // While there is no relationship a step tries to make one, whatever kind was drawn. This
        // also ensures that the branches picking from the list do not take a remainder by zero.
        if (kind == 0 || related.empty()) {
            // A new relationship; a pair already joined is refused and the edit dropped.
            const size_t a = pick(o.size()), b = pick(o.size());
            RelationSchema schema(*mUser);
            DBRelationCatalog& relations = schema.GetRelationCatalog();
            ASSERT_EQ(relations.Open(), 0);
            DBRelation relation(relations, KNull);
            ASSERT_EQ(relation.Create(nullptr), 0);
            if (relation.SetTables(o[a], o[b]) == 0 && relation.Commit(true, nullptr) == 0) {
                HBSerialKey<5> key{std::in_place, 0};
                key = relation.GetKey();
                // The list must match what is committed, because the other branches open or delete
                // its keys without checking that they exist. A key is added here after its
                // relationship's commit succeeded and taken out again after a deletion.
                related.push_back(key);
                ASSERT_EQ(schema.Commit(nullptr), 0);
            } else {
                relation.Abort();
                schema.Abort();
            }
        } else if (kind == 1) {
            // A relationship deleted.
            const size_t at = pick(related.size());
            RelationSchema schema(*mUser);
            DBRelationCatalog& relations = schema.GetRelationCatalog();
            ASSERT_EQ(relations.Open(), 0);
            {
                DBRelation relation(relations, related[at]);
                ASSERT_EQ(relation.Delete(nullptr), 0);
            }
            ASSERT_EQ(schema.Commit(nullptr), 0);
            related.erase(related.begin() + long(at));
        } else if (kind == 2) {
            // New options and a sorted side, written as the definition's bytes in an edit.
            const HBSerialKey<5>& key = related[pick(related.size())];
            RelationSchema schema(*mUser);
            DBRelationCatalog& relations = schema.GetRelationCatalog();
            ASSERT_EQ(relations.Open(), 0);
            {
                DBRelation relation(relations, key);
                ASSERT_EQ(relation.Open(), 0);
                DBSortSpec sort;
                if (random() % 2)
                    sort.mVector.emplace_back(DBSortSpec::kAscending, DBFieldSpec(relation.GetRightTable(), Key(5), 1),
                                              HBSerialKey<5>(std::in_place, 0), DBFieldSpec(), Locale::Type(0));
                StringSwapStream form;
                sort.Write(form);
                const unsigned char option = static_cast<unsigned char>(random() % 256);
                // The pair is written back unchanged, so the paths stay as they are and just the
                // kept definition becomes outdated. The first sort specification belongs to the
                // right side, which is why its field is taken from the right table.
                const std::string bytes = KeyForm(relation.GetLeftTable()) + KeyForm(relation.GetRightTable()) +
                                          form.str() + NoSort() + "\x00\x00\x00"s + char(option);
                relation.SetMemberData(KType, bytes.data(), bytes.size());
                ASSERT_EQ(relation.Commit(true, nullptr), 0);
            }
            ASSERT_EQ(schema.Commit(nullptr), 0);
        } else if (kind == 3) {
            // An occurrence turned to the other table.
            const HBSerialKey<5>& key = o[pick(o.size())];
            RelationSchema schema(*mUser);
            DBTableAliasCatalog& occurrences = schema.GetTableAliasCatalog();
            ASSERT_EQ(occurrences.Open(), 0);
            {
                DBTableAlias occurrence(occurrences, key);
                ASSERT_EQ(occurrence.Open(), 0);
                HBSerialKey<5> file{std::in_place, 0};
                file = KLocalToFile;
                // The table is swapped for the one the occurrence does not have, so each of these
                // steps really changes the answer and a base table kept from before would be
                // noticed.
                occurrence.SetDefinition(file, occurrence.GetBaseTable() == kTableA ? kTableB : kTableA);
                ASSERT_EQ(occurrence.Commit(true, nullptr), 0);
            }
            ASSERT_EQ(schema.Commit(nullptr), 0);
        } else {
            // The definition's option word rewritten straight in the file, as a host's
            // change arrives: only the notice tells of it.
            const HBSerialKey<5>& key = related[pick(related.size())];
            DBRelation reader(*own, key);
            // The third option byte is 01, which puts these options at 0x100 to 0x1FF, while the
            // edits above write 0 to 0xFF. A definition kept from such an edit therefore differs
            // from this one even when the random byte is the same. The pair must stay as it was,
            // because nothing here updates the path table.
            const std::string bytes = KeyForm(reader.GetLeftTable()) + KeyForm(reader.GetRightTable()) + NoSort() +
                                      NoSort() + "\x00\x00\x01"s + char(random() % 256);
            StoreRelation(key, bytes);
        }
        check(step);
    }
}

TEST_F(DBRelationCatalogTest, TwoThreadsFindPathEndsAndBaseTablesOfOneCatalog) {
    {
        // A chain o0 - o1 - o2 - o3: every ordered pair is joined, more pairs than are kept.
        RelationSchema schema(*mUser);
        Relate(schema, o[0], o[1]);
        Relate(schema, o[1], o[2]);
        // The last link is turned round, with o[3] on its left, so the expected answers hold both
        // values of toIsRight for paths that end there or at o[2].
        Relate(schema, o[3], o[2]);
        ASSERT_EQ(schema.Commit(nullptr), 0);
    }
    DBRelationCatalog* own = mUser->GetRelationCatalog();
    DBTableAliasCatalog* ownOccurrences = mUser->GetTableAliasCatalog();
    ASSERT_TRUE(own && ownOccurrences);
    // Filled completely before the threads start and just read afterwards. The threads use at()
    // for that, because operator[] may insert and would not be allowed without a lock.
    std::map<std::pair<size_t, size_t>, PathAnswer> expected;
    for (size_t a = 0; a < o.size(); ++a)
        for (size_t b = 0; b < o.size(); ++b)
            if (a != b) expected[{a, b}] = ReadFresh(*own, *ownOccurrences, o[a], o[b]);
    // One counter for each thread, so counting needs no lock. They are read after both joins, when
    // the threads can no longer write.
    int wrong[2] = {0, 0};
    auto walk = [&](int thread) {
        // Different seeds make the threads ask for different pairs at the same time, so that one
        // may replace a kept answer while the other is looking for its own.
        std::mt19937 random(unsigned(thread + 1));
        for (int i = 0; i < 400; ++i) {
            const size_t a = random() % o.size(), b = random() % o.size();
            if (a == b) continue;
            if (!(Answered(*own, o[a], o[b]) == expected.at({a, b}))) ++wrong[thread];
            if (ownOccurrences->GetBaseTable(o[a]) != kTableA) ++wrong[thread];
        }
    };
    std::thread first(walk, 0), second(walk, 1);
    first.join();
    second.join();
    EXPECT_EQ(wrong[0], 0);
    EXPECT_EQ(wrong[1], 0);
}

TEST_F(DBRelationCatalogTest, RecoveryJoinsSoundRelationshipsAgainAndDropsTheRest) {
    HBSerialKey<5> sound, dangling;
    {
        RelationSchema schema(*mUser);
        sound = Relate(schema, o[0], o[1]);
        dangling = Relate(schema, o[2], o[3]);
        ASSERT_EQ(schema.Commit(nullptr), 0);
    }
    // The path table is gone, as the occurrence catalog's recovery leaves it, and the
    // second relationship names an occurrence that is not there.
    HBPosition root;
    root.SetAnchorToRoot(mStorage.get());
    root.Delete(MakePath({&KTableAliasCatalog, &KIndex, &KGlobal}));
    root.Disassociate();
    const HBSerialKey<5> missing = Key(1065300);
    StoreRelation(dangling, KeyForm(o[2]) + KeyForm(missing) + NoSort() + NoSort() + "\x00\x00\x00\x00"s);
    // The path table lies outside the node that StoreRelation gave notice of, so its removal needs
    // a notice too.
    mUser->NotifyCatalogChange(KNull, true);

    RelationSchema schema(*mUser);
    DBRelationCatalog& relations = schema.GetRelationCatalog();
    ASSERT_EQ(relations.Open(), 0);
    ASSERT_EQ(schema.GetTableAliasCatalog().Open(), 0);
    Task task(0, 1, 0, 0, nullptr);
    RecoverInfo info;
    for (const HBSerialKey<5>* key : {&sound, &dangling}) {
        DBRelation relation(relations, *key);
        ASSERT_EQ(relation.Open(), 0);
        // The counter in info runs on over both relationships, so the repairs of one are the
        // difference from its value before the call.
        const uint64_t before = info.mRepairedCount;
        // Joining the sound relationship again is not reported as a repair: the call returns false
        // and the count stays. Dropping the dangling one returns true and adds one.
        EXPECT_EQ(relation.DoRecover(task, info), key == &dangling);
        EXPECT_EQ(info.mRepairedCount - before, key == &dangling ? 1u : 0u);
        // A relationship that recovery has dropped has nothing left to commit, so the commit
        // depends on whether the member is still open.
        if (relation.IsOpen()) {
            ASSERT_EQ(relation.Commit(true, nullptr), 0);
        }
    }
    EXPECT_EQ(Next(schema.GetTableAliasCatalog(), o[1], o[0]), sound.GetSerialKeyValue());
    EXPECT_FALSE(relations.MemberExists(dangling));
    ASSERT_EQ(schema.Commit(nullptr), 0);
}

}  // namespace
}  // namespace Quarn::SchemaTest
