/*
 * Checks that a field catalog keeps its ordered lists, caches and property bits in step with the
 * stored file. The first tests add fields through mCatalog and read the list by field type back,
 * both as raw entry keys and as the order an iterator walks. Later tests write trigger-data nodes
 * straight into storage and then call ClearCachedData, so that the catalog's next answer comes
 * from the new nodes. One test runs such clears against a second thread that reads definitions
 * from the same catalog. The dependency list version and SetupClone are static calls, tested on
 * hand-written bytes without going through mCatalog.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "DBEngine/Catalogs/DBCatalogIterator.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Catalogs/tests/HostedFileTestSupport.h"
#include "DBEngine/Fields/tests/FieldCatalogTestSupport.h"

namespace Quarn {
namespace {

using namespace FieldCatalogTest;
using CatalogTest::Serial;
using CatalogTest::Std;

// Length() does not count the leading length byte, hence the + 1. The explicit size matters
// because key bytes may contain zeros, which would end a C string early.
std::string Bytes(const HBAbstractKey& key) {
    return std::string(reinterpret_cast<const char*>(key.Bytes()), key.Length() + 1);
}

// The members an iterator over fields walks from the beginning, as serial values.
std::vector<uint64_t> Walk(DBMemberTypedIterator<DBField>& it) {
    std::vector<uint64_t> keys;
    // Resetting first lets a test keep one iterator and walk it again after a rename, a removal or
    // a commit. The position starts before the first entry, so the first Next(1) lands on it and
    // an empty list gives an empty vector.
    it.Reset(DBCatalog::DBMemberIterator::kBeginning);
    while (it.Next(1)) keys.push_back(it.Current()->GetKey().GetSerialKeyValue());
    return keys;
}

// Adds direct access to the list by field type and to the trigger-data path, so tests can compare
// raw keys and plant nodes that the catalog then has to interpret.
class DBFieldCatalogTest : public FieldCatalogFile {
protected:
    // Goes through mCatalog on each call, because some tests replace the fixture's catalog; a
    // stored reference would still point at the old one.
    M_DBFieldTypeList& TypeList() { return *mCatalog; }
    // The key of the field's entry in the list by field type; empty when it has none.
    std::string TypeEntry(uint64_t field) {
        Path entry;
        entry = KNull;
        if (!TypeList().FindOrderedKey(Serial(field), entry)) return "";
        return Bytes(entry);
    }
    // The path of the table's node of the trigger data.
    static Path TriggerData(uint64_t table) {
        // The path starts at KCatalog with no table key in front; the table's own key comes last,
        // so each table has a separate node under KDependencies.
        const HBSerialKey<5> key = Key5(table);
        return CatalogTest::MakePath({&KCatalog, &KAliases, &KIndex, &KDependencies, &key});
    }
};

// The entry key: total length, sub-key length, the type value (field type x 256 + data
// type x 4 + 1 for global storage), then the English collation bytes of the name.
TEST_F(DBFieldCatalogTest, TypeEntryKeyIsTypeValueThenNameCollationBytes) {
    const uint64_t text = AddField({"Amount", DBField::kNormal, kDBText});
    ASSERT_NE(text, 0u);
    // The expected bytes are the type value, high byte first. Amount is 1 x 256 + 1 x 4 = 0x0104,
    // Shared adds 1 for global storage and gives 0x0105, Stamp has data type 5 and gives 0x0114,
    // and the summary has field type 3 and data type 2, giving 0x0308.
    struct Case {
        uint64_t field;
        unsigned char hi, lo;
    } cases[] = {
        {text, 0x01, 0x04},
        {AddField({"Shared", DBField::kNormal, kDBText, DBField::kGlobal}), 0x01, 0x05},
        {AddField({"Stamp", DBField::kNormal, kDBTimeStamp}), 0x01, 0x14},
        {AddSummary("Total", 3, text, kDBNumber), 0x03, 0x08},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        ASSERT_NE(c.field, 0u);
        const std::string entry = TypeEntry(c.field);
        // A field without an entry yields an empty string, so this must stop the test before the
        // first four bytes are indexed.
        ASSERT_GE(entry.size(), 4u);
        EXPECT_EQ(static_cast<unsigned char>(entry[0]), entry.size() - 1);
        EXPECT_EQ(static_cast<unsigned char>(entry[1]), entry.size() - 2);  // one sub-key
        EXPECT_EQ(static_cast<unsigned char>(entry[2]), c.hi);
        EXPECT_EQ(static_cast<unsigned char>(entry[3]), c.lo);
        DBField field = Field(c.field);
        Path name;
        name.SetTextKeyValue(field.GetName(), Locale::kEnglish, 210);
        // The entry has four bytes before the name: two lengths and two of type value. The
        // stand-alone name key has just the two lengths, so the different offsets leave the
        // collation bytes alone on both sides.
        EXPECT_EQ(entry.substr(4), Bytes(name).substr(2));
    }
}

// Model: fields of random kinds and names; the walk by field type orders them by type
// value (non-global before global) and then by name.
TEST_F(DBFieldCatalogTest, TypeOrderFollowsTypeValueThenName) {
    // The seed is fixed and put in the trace, so a failing set of fields can be produced again.
    const unsigned seed = 20261216;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const DBDataType types[] = {kDBText, kDBNumber, kDBDate, kDBTimeStamp};
    std::vector<std::tuple<unsigned, std::string, uint64_t>> model;
    std::vector<std::string> names;
    // 26 letters times 5 vowels give 130 distinct names, of which 40 are used. They are all
    // lower-case a to z, so plain string order agrees with the English collation order the catalog
    // uses.
    for (char a = 'a'; a <= 'z'; ++a)
        for (char b : std::string("aeiou")) names.push_back(std::string(1, a) + b);
    std::shuffle(names.begin(), names.end(), random);
    for (int i = 0; i < 40; ++i) {
        const DBDataType data = types[random() % 4];
        const bool global = random() % 3 == 0;
        const uint64_t key = AddField({names[i].c_str(), DBField::kNormal, data, global ? DBField::kGlobal : 0ul});
        ASSERT_NE(key, 0u) << names[i];
        // kNormal is field type 1, so the type value starts at 256. A global number field, for
        // example, gets 256 + 2 x 4 + 1 = 265 and sorts directly after the non-global number
        // fields at 264.
        model.emplace_back(256u + unsigned(data) * 4u + (global ? 1u : 0u), names[i], key);
    }
    // Tuples compare by type value, then by name. Names are unique, so the key in third place
    // never decides the order.
    std::sort(model.begin(), model.end());
    std::vector<uint64_t> expected;
    for (const auto& entry : model) expected.push_back(std::get<2>(entry));

    std::unique_ptr<DBMemberTypedIterator<DBField>> it(mCatalog->MakeFieldIterator(DBCatalog::kFieldTypeOrder));
    ASSERT_TRUE(it);
    // The walk is checked before and after the commit, since the order must be the same for fields
    // just added and for fields already committed.
    EXPECT_EQ(Walk(*it), expected);
    ASSERT_EQ(mCatalog->Commit(false, nullptr), 0);
    EXPECT_EQ(Walk(*it), expected);
}

TEST_F(DBFieldCatalogTest, RenameMovesTheTypeEntryAndAnUnchangedCommitLeavesIt) {
    const uint64_t key = AddField({"Zeta", DBField::kNormal, kDBText});
    const uint64_t other = AddField({"Mid", DBField::kNormal, kDBText});
    const std::string before = TypeEntry(key);
    {
        DBField field = Field(key);
        // Without the second argument set, Update compares the entry with the field as it stands;
        // nothing has changed yet, so it reports false.
        EXPECT_FALSE(TypeList().Update(field, false));
        ASSERT_EQ(field.Open(), 0);
        field.SetName(CatalogTest::Text("Alpha"));
        ASSERT_EQ(field.Commit(true, nullptr), 0);
    }
    // The name is part of the entry key, so a rename has to replace the entry instead of editing
    // it in place.
    EXPECT_NE(TypeEntry(key), before);
    std::unique_ptr<DBMemberTypedIterator<DBField>> it(mCatalog->MakeFieldIterator(DBCatalog::kFieldTypeOrder));
    // Under its first name, Zeta, the field sorted after Mid; as Alpha it comes first. Both are
    // non-global text fields, so the name alone decides.
    EXPECT_EQ(Walk(*it), (std::vector<uint64_t>{key, other}));

    DBField field = Field(key);
    // With true, Update takes the entry out of the list and reports a change. The field itself is
    // not deleted, but the walk by type no longer meets it.
    EXPECT_TRUE(TypeList().Update(field, true));
    EXPECT_EQ(TypeEntry(key), "");
    EXPECT_EQ(Walk(*it), (std::vector<uint64_t>{other}));
}

TEST_F(DBFieldCatalogTest, IteratorsByOrdering) {
    AddField({"One", DBField::kNormal, kDBText});
    // 1 to 4 are the accepted orderings. The values on both sides of that range, and a negative
    // one, must give null from both factories instead of an iterator over some default order.
    for (int ordering : {1, 2, 3, 4}) {
        SCOPED_TRACE(ordering);
        std::unique_ptr<DBMemberTypedIterator<DBField>> typed(
            mCatalog->MakeFieldIterator(DBCatalog::OrderingID(ordering)));
        std::unique_ptr<DBCatalog::DBMemberIterator> plain(mCatalog->MakeIterator(DBCatalog::OrderingID(ordering)));
        ASSERT_TRUE(typed);
        ASSERT_TRUE(plain);
        EXPECT_EQ(Walk(*typed).size(), 1u);
    }
    for (int ordering : {0, 5, -1}) {
        EXPECT_EQ(mCatalog->MakeFieldIterator(DBCatalog::OrderingID(ordering)), nullptr);
        EXPECT_EQ(mCatalog->MakeIterator(DBCatalog::OrderingID(ordering)), nullptr);
    }
}

// Temporary tables' keys start at serial 2,113,664 (first serial byte E0 to EF).
TEST_F(DBFieldCatalogTest, TemporaryTableCatalogsWriteInPlaceAndKeepOnlyTheNameList) {
    struct Case {
        // 2113663 and 2113664 sit on either side of the boundary, so an off-by-one in the range
        // test shows up here. A temporary catalog has one ordering where the others have three.
        uint64_t table;
        bool temporary;
    } cases[] = {{0x81, false}, {2113663, false}, {2113664, true}, {2113664 + 100000, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        RefCountedObjPtr<DBFieldCatalog> catalog = new DBFieldCatalog(*mUser, Key5(c.table), false);
        EXPECT_EQ(catalog->GetAccessMode() == DBCatalogMember::kAccessTemporary, c.temporary);
        EXPECT_EQ(catalog->GetOrderings().size(), c.temporary ? 1u : 3u);
    }
    // Lets go of the fixture's catalog before the next one is constructed; a single assignment
    // would build the new one while the old was still held.
    mCatalog = nullptr;
    mCatalog = new DBFieldCatalog(*mUser, Key5(2113664), false);
    ASSERT_EQ(mCatalog->Create(), 0);
    const uint64_t key = AddField({"Scratch", DBField::kNormal, kDBText});
    ASSERT_NE(key, 0u);
    std::unique_ptr<DBMemberTypedIterator<DBField>> byType(mCatalog->MakeFieldIterator(DBCatalog::kFieldTypeOrder));
    std::unique_ptr<DBMemberTypedIterator<DBField>> byName(mCatalog->MakeFieldIterator(DBCatalog::kNameOrder));
    // Asking a temporary catalog for the order by type still gives an iterator, not null. It just
    // finds nothing, while the walk by name finds the field.
    ASSERT_TRUE(byType);
    EXPECT_TRUE(Walk(*byType).empty());
    EXPECT_EQ(Walk(*byName), std::vector<uint64_t>{key});
}

TEST_F(DBFieldCatalogTest, ShadowTableFieldsTakeKeysAboveTheReservedOnes) {
    const uint64_t plain = AddField({"Plain", DBField::kNormal, kDBText});
    EXPECT_LT(plain, 8321u);
    // From here AddField works on the second table's catalog, opened as a shadow table. Its first
    // key is 8321 and the following one 8322, while the ordinary table above handed out a key
    // below that.
    OpenCatalog(true, kTable + 1);
    EXPECT_EQ(AddField({"Column", DBField::kNormal, kDBText}), 8321u);
    EXPECT_EQ(AddField({"Next", DBField::kNormal, kDBText}), 8322u);
}

TEST_F(DBFieldCatalogTest, DefinitionCacheKeepsOneDefinitionPerFieldKey) {
    DBField::FieldDefinition one, two, read;
    one.mDataType = kDBNumber;
    two.mDataType = kDBDate;
    {
        // The definition cache is read and written with its lock held by the caller. The braces
        // end the hold before ClearCachedData is called, and the lock is taken again for the next
        // lookups.
        MutexHolder hold(mCatalog->GetDefinitionCacheLock());
        mCatalog->CacheDefinition(Serial(1), one);
        mCatalog->CacheDefinition(Serial(2), two);
        // Not a field key: more than 5 bytes.
        mCatalog->CacheDefinition(Serial(0x10000000000ull), one);
        // 0x10000000000 is 2 to the power 40 and needs 41 bits, one more than five bytes can hold.
        // CacheDefinition drops such a key without reporting it, so the lookup misses.
        EXPECT_FALSE(mCatalog->LookupCachedDefinition(Serial(0x10000000000ull), read));
        ASSERT_TRUE(mCatalog->LookupCachedDefinition(Serial(2), read));
        EXPECT_EQ(read.mDataType, kDBDate);
    }
    // Given a key, the clear forgets that field alone: 2 is gone and 1 is still cached. The call
    // without arguments further down empties the rest.
    mCatalog->ClearCachedData(Serial(2), nullptr);
    {
        MutexHolder hold(mCatalog->GetDefinitionCacheLock());
        EXPECT_FALSE(mCatalog->LookupCachedDefinition(Serial(2), read));
        EXPECT_TRUE(mCatalog->LookupCachedDefinition(Serial(1), read));
    }
    mCatalog->ClearCachedData();
    MutexHolder hold(mCatalog->GetDefinitionCacheLock());
    EXPECT_FALSE(mCatalog->LookupCachedDefinition(Serial(1), read));
}

TEST_F(DBFieldCatalogTest, IndexedFieldsListHoldsTheIndexedFieldsInKeyOrder) {
    const uint64_t a = AddField({"A", DBField::kNormal, kDBText, DBField::kIndexKind0});
    AddField({"B", DBField::kNormal, kDBText});
    const uint64_t c = AddField({"C", DBField::kNormal, kDBNumber, DBField::kIndexKind0});
    // The list belongs to the catalog and is held from Grab to Release, so the comparison has to
    // come before the release. B has no index and is absent.
    const std::vector<HBSerialKey<5>>* list = mCatalog->GrabIndexedFieldsList();
    ASSERT_TRUE(list);
    EXPECT_EQ(*list, (std::vector<HBSerialKey<5>>{Key5(a), Key5(c)}));
    mCatalog->ReleaseIndexedFieldsList();
}

// Change notices clear the catalog's caches on whatever thread committed, while a guest's
// commit on another reads a field's definition holding the indexed fields list shared: the
// reader's definition and formulas stay whole, and a clear is seen on the reader's next look.
TEST_F(DBFieldCatalogTest, NoticesClearingWhileACommitReadsTheDefinition) {
    const uint64_t indexed = AddField({"Name", DBField::kNormal, kDBText, DBField::kIndexKind0});
    const uint64_t number = AddField({"Count", DBField::kNormal, kDBNumber, DBField::kIndexKind0});
    ASSERT_NE(indexed, 0u);
    ASSERT_NE(number, 0u);
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    // The reader counts mismatches in an atomic instead of asserting, and the main thread checks
    // the total after the join. Each round reads both definitions while the list is held, which is
    // the span in which a clear must not disturb them.
    std::thread reader([&] {
        DBField name = Field(indexed);
        DBField count = Field(number);
        for (int round = 0; round < 3000; ++round) {
            const std::vector<HBSerialKey<5>>* list = mCatalog->GrabIndexedFieldsList();
            if (!list || list->size() != 2) ++wrong;
            if (name.GetDataType() != kDBText || count.GetDataType() != kDBNumber) ++wrong;
            if ((name.GetOptions() & DBField::kIndexKind0) == 0) ++wrong;
            mCatalog->ReleaseIndexedFieldsList();
        }
        done.store(true);
    });
    const HBSerialKey<7> key = CatalogTest::Serial(indexed);
    // Clears go on until the reader has finished all its rounds, so they overlap the whole run.
    // Even rounds empty every cache and odd rounds drop one field, to exercise both paths.
    for (unsigned round = 0; !done.load(); ++round) {
        if (round % 2 == 0)
            mCatalog->ClearCachedData();
        else
            mCatalog->ClearCachedData(key, nullptr);
    }
    reader.join();
    EXPECT_EQ(wrong.load(), 0);

    // On one thread: a clear between two reads makes the second read the stored definition.
    DBField name = Field(indexed);
    // This read also loads the definition into name. Without it, the later read would be a first
    // read and would prove nothing about noticing a clear.
    ASSERT_EQ(name.GetDataType(), kDBText);
    // The change is committed through a second object, so name can learn of the new type only by
    // reading the stored definition again.
    DBField other = Field(indexed);
    ASSERT_EQ(other.Open(), 0);
    other.SetDataType(kDBNumber);
    ASSERT_EQ(other.Commit(true, nullptr), 0);
    mCatalog->ClearCachedData(key, nullptr);
    EXPECT_EQ(name.GetDataType(), kDBNumber);
    // A copy of a field whose definition went stale reads it again too.
    DBField copy(name);
    mCatalog->ClearCachedData(key, nullptr);
    // copy was made before the clear and later after it, so one goes stale after copying and the
    // other is copied from a stale source. Both must end up with the stored type.
    DBField later(name);
    EXPECT_EQ(copy.GetDataType(), kDBNumber);
    EXPECT_EQ(later.GetDataType(), kDBNumber);
}

// Which nodes of the table's trigger data give which property bits.
TEST_F(DBFieldCatalogTest, PropertiesFollowTheTriggerDataNodes) {
    EXPECT_TRUE(mCatalog->Test(DBFieldCatalog::kPropertiesKnown));  // known even with no data
    struct Case {
        const HBAbstractKey* node;
        const HBAbstractKey* entry;
        unsigned long bits;
    } cases[] = {
        {&KCreation, nullptr, DBFieldCatalog::kHasCreationList},
        {&KCreationPure, nullptr, DBFieldCatalog::kHasPureCreationList},
        {&KModification, nullptr, DBFieldCatalog::kHasModificationList},
        {&KContainer, nullptr, DBFieldCatalog::kHasContainerList},
        {&KRequired, nullptr, DBFieldCatalog::kHasRequiredList},
        {&KRequired, &KBegin, DBFieldCatalog::kHasRequiredList | DBFieldCatalog::kHasRequiredBeginList},
    };
    // Bits 1 to 9, the same range the loop below walks from 2 to 0x200. Bit 0 is left out.
    const unsigned long all = 0x3FE;
    for (const Case& c : cases) {
        HBPosition root, node;
        ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        // The previous case's nodes must go first, because each case also checks that the bits it
        // does not name are clear.
        root.Delete(TriggerData(kTable));
        Path path = TriggerData(kTable);
        path.Append(*c.node);
        ASSERT_TRUE(node.PutAnchor(root, path));
        if (c.entry) {
            ASSERT_TRUE(node.PutNode(*c.entry));
        }
        // The property bits are cached, so without this clear Test would still answer for the
        // previous case.
        mCatalog->ClearCachedData();
        for (unsigned long bit = 2; bit <= 0x200; bit <<= 1) {
            // The two unmodifiable-field bits are passed over: they depend on the fields, through
            // HasUnmodifiableField, and not on these nodes.
            if ((all & bit) == 0 || bit == DBFieldCatalog::kHasUnmodifiableField || bit == DBFieldCatalog::kUnmodifiableFieldKnown) continue;
            EXPECT_EQ(mCatalog->Test(bit), (c.bits & bit) != 0) << std::hex << bit;
        }
    }
}

TEST_F(DBFieldCatalogTest, FirstPropertyFillForgetsTheUnmodifiableFieldBits) {
    OpenCatalog(true, kTable + 1);
    AddField({"Plain", DBField::kNormal, kDBText});
    AddField({"Locked", DBField::kNormal, kDBText, DBField::kReadOnlyExternal});
    // The order of these calls is the point. The first answer is worked out before the properties
    // are filled; the first Test fills them and drops that result; the second call works it out
    // again, and now the bits stay.
    EXPECT_TRUE(mCatalog->HasUnmodifiableField());
    EXPECT_FALSE(mCatalog->Test(DBFieldCatalog::kUnmodifiableFieldKnown));
    EXPECT_TRUE(mCatalog->HasUnmodifiableField());
    EXPECT_TRUE(mCatalog->Test(DBFieldCatalog::kUnmodifiableFieldKnown | DBFieldCatalog::kHasUnmodifiableField));
}

// A summary field that follows a field listed under KSummaryFields: the dependent named
// inside the trigger record decides, not the record's order key.
TEST_F(DBFieldCatalogTest, SummaryChainComesFromTheDependentsInsideTheTriggerRecords) {
    const uint64_t number = AddField({"Number", DBField::kNormal, kDBNumber});
    const uint64_t calc = AddField({"Calc", DBField::kCalculation, kDBNumber});
    const uint64_t total = AddSummary("Total", 1, number, kDBNumber);
    ASSERT_NE(total, 0u);
    // Type, flags, then the dependent's key with its length byte.
    auto record = [](uint64_t dependent) {
        HBSerialKey<5> key = Key5(dependent);
        std::string bytes = {char(0), char(3)};
        // Skips the key's outer length byte and keeps the inner one, so the record holds 0, 3, the
        // key's length and then its bytes.
        bytes.append(reinterpret_cast<const char*>(key.Bytes()) + 1, key.Length());
        return bytes;
    };
    struct Case {
        const char* what;
        std::string data;
        uint64_t orderKey;
        bool chain;
    } cases[] = {
        {"summary dependent under a plain order key", record(total), calc, true},
        {"non-summary dependent under a summary's key", record(calc), total, false},
        {"dependent key of 6 bytes", std::string("\0\3\6\1\2\3\4\5\6", 9), total, false},
        {"record shorter than its key", std::string("\0\3\3\1", 4), total, false},
        {"no record", std::string(), total, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HBPosition root, node;
        ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        root.Delete(TriggerData(kTable));
        Path listed = TriggerData(kTable), triggers = TriggerData(kTable);
        listed.Append(KSummaryFields, Key5(number));
        ASSERT_TRUE(root.Put(listed, "", 0));
        // The number field is listed under KSummaryFields in every case, so the trigger records
        // under its own node are what makes the result differ.
        triggers.Append(Key5(number));
        ASSERT_TRUE(node.PutAnchor(root, triggers));
        if (!c.data.empty()) {
            ASSERT_TRUE(node.Put(Key5(c.orderKey), c.data.data(), uint32_t(c.data.size())));
        }
        mCatalog->ClearCachedData();
        EXPECT_EQ(mCatalog->Test(DBFieldCatalog::kHasSummaryChain), c.chain);
    }
}

TEST_F(DBFieldCatalogTest, DependencyListVersionOfALocalFile) {
    // With no version stored the answer is 0, the same as for an unreadable one.
    EXPECT_EQ(DBFieldCatalog::GetDependencyListVersion(*mUser, Key5(kTable)), 0);
    HBPosition root;
    ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
    Path path = TriggerData(kTable);
    path.Append(KDependencyVersion);
    // As the trigger-data writer stores it: a key value.
    ASSERT_TRUE(root.Put(path, HBInt16Key(9)));
    EXPECT_EQ(DBFieldCatalog::GetDependencyListVersion(*mUser, Key5(kTable)), 9);
    struct Case {
        std::string bytes;
        uint16_t version;
    } cases[] = {
        {std::string("\2\1\2", 3), 0x102},
        {std::string("\2\0", 2), 0},
        {std::string("\3\2\0\11", 4), 0},
        {std::string("\4\0\0\0\11", 5), 0},
        {std::string("\1\0\11", 3), 0},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(root.Put(path, c.bytes.data(), uint32_t(c.bytes.size())));
        EXPECT_EQ(DBFieldCatalog::GetDependencyListVersion(*mUser, Key5(kTable)), c.version);
    }
    // The version belongs to one table; the neighbouring table still has none.
    EXPECT_EQ(DBFieldCatalog::GetDependencyListVersion(*mUser, Key5(kTable + 1)), 0);
}

// A copy of a file being written: fields indexed in the language named explicitly index in
// the file's own language instead; other definitions stay as they are.
TEST_F(DBFieldCatalogTest, SetupCloneResetsOnlyTheExplicitLanguage) {
    struct Case {
        uint32_t stored;
        unsigned long language;
        uint32_t after;
    } cases[] = {{21, 21, 0}, {31, 21, 31}, {0, 21, 0}, {21, 0, 21}, {0, 0, 0}};
    const HBSerialKey<5> table = Key5(kTable);
    const Path catalog = CatalogTest::MakePath({&table, &KCatalog});
    HBPosition root;
    ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.stored) + " " + std::to_string(c.language));
        DBField::FieldDefinition definition;
        definition.mFieldType = DBField::kNormal;
        definition.mDataType = kDBText;
        definition.mIndexLanguage = c.stored;
        uint8_t bytes[DBField::FieldDefinition::kSize];
        definition.Write(bytes);
        const HBSerialKey<5> one = Key5(1), two = Key5(2);
        const Path field = CatalogTest::MakePath({&catalog, &KItems, &one, &KType});
        const Path damaged = CatalogTest::MakePath({&catalog, &KItems, &two, &KType});
        ASSERT_TRUE(root.Put(field, bytes, sizeof bytes));
        // In the first case this record also holds language 21, yet it must come back byte for
        // byte, since a value of the wrong size is not treated as a definition.
        ASSERT_TRUE(root.Put(damaged, bytes, sizeof bytes - 1));  // one byte short: left alone
        DBFieldCatalog::SetupClone(root, catalog, c.language);
        uint8_t read[32];
        uint32_t size = 0;
        ASSERT_EQ(root.Get(field, read, size, sizeof read), HBPosition::kValue);
        DBField::FieldDefinition back;
        ASSERT_TRUE(back.Read(read, size));
        EXPECT_EQ(back.mIndexLanguage, c.after);
        // Resetting the language rewrites the whole definition, so another member is checked to
        // have survived.
        EXPECT_EQ(back.mDataType, kDBText);
        ASSERT_EQ(root.Get(damaged, read, size, sizeof read), HBPosition::kValue);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(read), size),
                  std::string(reinterpret_cast<char*>(bytes), sizeof bytes - 1));
    }
}

// The trigger-data version is read where the file lives only for a file on the device: a
// hosted file's guest reads 0 even when the host's file has one.
class DBFieldCatalogHostedTest : public CatalogTest::HostedFileTest {};

TEST_F(DBFieldCatalogHostedTest, DependencyListVersionOfAHostedFileIsZero) {
    HBPosition root;
    ASSERT_TRUE(root.SetAnchorToRoot(mFile.get()));
    const HBSerialKey<5> table = Key5(0x81);
    const Path path = CatalogTest::MakePath({&KCatalog, &KAliases, &KIndex, &KDependencies, &table, &KDependencyVersion});
    ASSERT_TRUE(root.Put(path, HBInt16Key(9)));
    // The host's read of 9 shows that the version is present under this path, so the guest's 0
    // comes from the file being hosted and not from a missing node.
    EXPECT_EQ(DBFieldCatalog::GetDependencyListVersion(*mHostUser, Key5(0x81)), 9);
    EXPECT_EQ(DBFieldCatalog::GetDependencyListVersion(*mGuestUser, Key5(0x81)), 0);
}

}  // namespace
}  // namespace Quarn
