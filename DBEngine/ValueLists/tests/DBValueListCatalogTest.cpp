// The value-list catalog: the list by type and name against ICU's English collation, its
// entries as stored bytes through renames, and the four walks under a privilege set.

#include "DBEngine/ValueLists/DBValueListCatalog.h"

#include <gtest/gtest.h>
#include <unicode/coll.h>
#include <unicode/locid.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/ValueLists/tests/ValueListTestSupport.h"

namespace Quarn::ValueListTest {
namespace {

// Builds the stored definition for a list of the given type. Type 1 also gets a table and field,
// type 2 a file and list; any other value changes only the type and keeps the remaining
// DefinitionBytes defaults.
std::string TypeBytes(uint8_t type) {
    DefinitionBytes d;
    d.type = type;
    if (type == 1) d.table = 5, d.field = 7;
    if (type == 2) d.file = 3, d.list = 4;
    return d.Bytes();
}

// Collects the names in the order the iterator yields them and owns that iterator. A refused
// ordering and a walk without members both give an empty vector, so callers that care must test
// for the null iterator themselves.
std::vector<std::string> Walk(DBValueListCatalog& catalog, DBCatalog::OrderingID ordering) {
    std::vector<std::string> names;
    std::unique_ptr<DBMemberTypedIterator<DBValueList>> it(catalog.MakeValueListIterator(ordering));
    if (!it) return names;
    while (it->Next(1)) names.push_back(Std(it->Current()->GetName()));
    return names;
}

// The entry keys of the list by type, as stored in the file.
std::vector<std::string> TypeEntries(HBFile& storage) {
    std::vector<std::string> keys;
    HBPosition root, node;
    root.SetAnchorToRoot(&storage);
    const Path path = CatalogTest::MakePath({&KValueLists, &KIndex, &KTypeList});
    // A missing index path gives an empty result, just as an index without entries does.
    if (!node.GetAnchor(root, path)) return keys;
    HBKey<HBAbstractKey::kMaxLength> key;
    // Only the keys matter to the callers, so the entries' values are not kept.
    NullBlobProxy nothing;
    node.GetBegin();
    while (node.GetNext(key, nothing) != HBPosition::kNoEntry) keys.push_back(KeyBytes(key));
    return keys;
}

TEST_F(ValueListFiles, ListsLieInTypeOrderThenByEnglishCollationOfTheirNames) {
    OpenFile& open = MakeFile("Lists.qx7");
    // The name index refuses a name that differs from another in letter case only: the
    // twins are stored past it.
    const struct {
        const char* name;
        uint8_t type;
        bool twin;
    } lists[] = {
        {"beta", 0, false},   {"Zebra", 2, false}, {"Alpha", 0, false}, {"apple", 1, false}, {"Banana", 0, false},
        {"banana", 0, true},  {"ant", 2, false},   {"Delta", 1, false}, {"alpha2", 0, false}, {"Ant", 2, true},
    };
    // Indexed directly by the type, so the table above may hold types 0 to 2 only.
    std::vector<std::string> byType[3];
    for (const auto& list : lists) {
        AddList(*open.user, list.name, list.type == 0 ? std::string() : TypeBytes(list.type), list.twin);
        byType[list.type].push_back(list.name);
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale::getEnglish(), status));
    ASSERT_TRUE(U_SUCCESS(status));
    std::vector<std::string> expected;
    for (auto& names : byType) {
        // Expected order comes from ICU itself, not from bytes: a byte sort would put "Banana"
        // before "alpha2", while English collation puts "alpha2" first.
        std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
            return collator->compareUTF8(a, b, status) == UCOL_LESS;
        });
        // Joining the sorted groups makes type the major key: "beta" (type 0) precedes "apple"
        // (type 1), which precedes "ant" (type 2).
        expected.insert(expected.end(), names.begin(), names.end());
    }
    DBValueListCatalog& catalog = *open.user->GetValueListCatalog();
    EXPECT_EQ(Walk(catalog, DBCatalog::kFieldTypeOrder), expected);
    // The two names that differ in case only stand side by side.
    const std::vector<std::string> walked = Walk(catalog, DBCatalog::kFieldTypeOrder);
    const auto at = std::find(walked.begin(), walked.end(), "Banana");
    ASSERT_NE(at, walked.end());
    // Either neighbour will do; the bounds checks come first so that neither index leaves the
    // vector.
    EXPECT_TRUE((at + 1 != walked.end() && at[1] == "banana") || (at != walked.begin() && at[-1] == "banana"));
}

TEST_F(ValueListFiles, RenamingMovesTheTypeEntryAndAnUnchangedCommitLeavesIt) {
    OpenFile& open = MakeFile("Lists.qx7");
    const HBSerialKey<7> key = AddList(*open.user, "Sizes", TypeBytes(1));
    AddList(*open.user, "Colours", "");
    // Expected keys come from the catalog's own key builder, so comparing with them proves which
    // entries exist but not their layout. The byte checks below cover the layout.
    auto entry = [](uint8_t type, const char* name) {
        HBKey<HBAbstractKey::kMaxLength> k;
        M_DBValueListTypeList::MakeEntryKey(type, U(name), k);
        return KeyBytes(k);
    };
    // One sub-key: the type, most significant byte first, then the name's collation bytes.
    const std::string sizes = entry(1, "Sizes");
    // Two length bytes, two type bytes and at least one collation byte; stopping here also
    // protects the indexing that follows.
    ASSERT_GE(sizes.size(), 5u);
    // The first byte counts everything after it, the second everything after itself: a 12-byte key
    // would start with 11 and 10.
    EXPECT_EQ(uint8_t(sizes[0]), sizes.size() - 1);
    EXPECT_EQ(uint8_t(sizes[1]), sizes.size() - 2);
    // The explicit length is needed because the leading zero byte would otherwise end the literal.
    EXPECT_EQ(sizes.substr(2, 2), std::string("\x00\x01", 2));
    EXPECT_EQ(TypeEntries(*open.storage), (std::vector<std::string>{entry(0, "Colours"), sizes}));

    {
        // The scope ends this object before another is built on the same key below.
        DBValueList list(*open.user, key);
        ASSERT_EQ(list.Open(), 0);
        ASSERT_EQ(list.SetName(U("Shapes")), 0);
        ASSERT_EQ(list.Commit(true, nullptr), 0);
    }
    const std::vector<std::string> renamed{entry(0, "Colours"), entry(1, "Shapes")};
    // Comparing the whole index also shows that the old "Sizes" entry is gone; a leftover would
    // make three entries.
    EXPECT_EQ(TypeEntries(*open.storage), renamed);

    M_DBValueListTypeList& typeList = *open.user->GetValueListCatalog();
    DBValueList list(*open.user, key);
    // Update is called directly here, so the test opens the catalog around it and aborts before
    // the list goes through its own open and commit.
    ASSERT_EQ(open.user->GetValueListCatalog()->Open(), 0);
    EXPECT_FALSE(typeList.Update(list, false));  // the entry already stands where it belongs
    open.user->GetValueListCatalog()->Abort();
    ASSERT_EQ(list.Open(), 0);
    ASSERT_EQ(list.Commit(true, nullptr), 0);
    EXPECT_EQ(TypeEntries(*open.storage), renamed);

    // Deleted: its entry goes.
    ASSERT_EQ(list.Delete(nullptr), 0);
    EXPECT_EQ(TypeEntries(*open.storage), (std::vector<std::string>{entry(0, "Colours")}));
}

TEST_F(ValueListAccess, HiddenListsAreSkippedByEveryWalkYetCanBeMade) {
    OpenFile& open = MakeFile("Lists.qx7");
    const HBSerialKey<7> hidden = AddList(*open.user, "Hidden", "");
    const HBSerialKey<7> shown = AddList(*open.user, "Shown", TypeBytes(1));
    const HBSerialKey<7> edit = AddList(*open.user, "Edit", "");
    DBValueListCatalog& catalog = *open.user->GetValueListCatalog();
    // Full access sees them all.
    EXPECT_EQ(Walk(catalog, DBCatalog::kNameOrder), (std::vector<std::string>{"Edit", "Hidden", "Shown"}));

    // "Hidden" is left out of the granted lists, so the walks below must yield two of the three.
    // The catalog reference was taken earlier, so the restriction has to reach an existing
    // catalog.
    Restrict(open, 0, {{shown, 3}, {edit, 2}});
    // Key and custom order follow creation, where "Shown" came before "Edit". Type order puts
    // "Edit" first because its type is 0 and that of "Shown" is 1.
    const struct {
        DBCatalog::OrderingID ordering;
        std::vector<std::string> expected;
    } cases[] = {
        {DBCatalog::kKeyOrder, {"Shown", "Edit"}},
        {DBCatalog::kNameOrder, {"Edit", "Shown"}},
        {DBCatalog::kFieldTypeOrder, {"Edit", "Shown"}},
        {DBCatalog::kCustomOrder, {"Shown", "Edit"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ordering);
        EXPECT_EQ(Walk(catalog, c.ordering), c.expected);
        std::unique_ptr<DBCatalog::DBMemberIterator> plain(catalog.MakeIterator(c.ordering));
        ASSERT_NE(plain, nullptr);
        // The count must leave out the hidden list too, agreeing with what the walk returned.
        EXPECT_EQ(plain->GetNumberAccessible(), c.expected.size());
    }
    EXPECT_FALSE(catalog.HasAccessToMember(hidden));
    EXPECT_TRUE(catalog.HasAccessToMember(edit));
    // Making a member by key does not depend on access: the hidden list still comes back as a
    // DBValueList that exists and tells its name.
    std::unique_ptr<DBCatalogMember> made(catalog.MakeMember(hidden));
    ASSERT_NE(dynamic_cast<DBValueList*>(made.get()), nullptr);
    EXPECT_TRUE(made->Exists());
    EXPECT_EQ(Std(made->GetName()), "Hidden");

    // Values outside the four orderings, on either side and in between, must give null from both
    // factories, not an empty iterator.
    for (int id : {0, 5, -1}) {
        EXPECT_EQ(catalog.MakeValueListIterator(DBCatalog::OrderingID(id)), nullptr);
        EXPECT_EQ(catalog.MakeIterator(DBCatalog::OrderingID(id)), nullptr);
    }
}

}  // namespace
}  // namespace Quarn::ValueListTest
