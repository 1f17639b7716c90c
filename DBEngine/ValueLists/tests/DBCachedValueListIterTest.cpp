// The cached list of a field's values: built once by the value-list query program (run
// here over the local file, as a host runs it), shared by every list on the field while
// its stamp holds, fetched again when a record of the table changes; a node that lies
// about its count stays in bounds.

#include "DBEngine/ValueLists/DBCachedValueListIter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DBEngine/ValueLists/DBFieldValueListIter.h"
#include "DBEngine/ValueLists/tests/FieldListTestSupport.h"

namespace Quarn::TransactionTest {
namespace {

class CachedValueLists : public FieldLists {
protected:
    // The query program finds the file user by its file's id in the session.
    void SetUp() override {
        FieldLists::SetUp();
        mSession.AddFileUser(*mUser);
    }
    void TearDown() override {
        mSession.RemoveFileUser(*mUser);
        FieldLists::TearDown();
    }
    // A one-byte key word: length bytes then the byte.
    static HBKey<3> Bytes3(const char* bytes) {
        HBKey<3> key{std::in_place, 0};
        key = reinterpret_cast<const unsigned char*>(bytes);
        return key;
    }
    HBPosition CacheNode(uint64_t field) {
        HBPosition root, node;
        EXPECT_TRUE(mUser->AnchorAtCacheRoot(root));
        HBKey<32> key{std::in_place, 0};
        key.Concat(Key5(kTableA), KValueLists, Key5(field));
        if (!node.GetAnchor(root, key)) node.Invalidate();
        return node;
    }
    void Stamp(HBPosition& node) {
        const uint32_t stamp = DBCachedValueListIter::Stamp(*mUser, Key5(kTableA));
        const unsigned char bytes[4] = {uint8_t(stamp >> 24), uint8_t(stamp >> 16), uint8_t(stamp >> 8),
                                        uint8_t(stamp)};
        ASSERT_TRUE(node.Put(KModified, bytes, 4));
    }
};

TEST_F(CachedValueLists, ListWhatTheIndexWalkLists) {
    const char* const labels[] = {"pear", "Apple", "fig", "apple", "", "kiwi", "Fig"};
    uint64_t id = 0;
    for (const char* label : labels) {
        ++id;
        if (*label)
            Seed(kTableA, id, {{kLabel, label}, {kText, "t" + std::to_string(id)}});
        else
            Seed(kTableA, id, {});
    }
    const DBRecordCursor cursor = On(kTableA, 1);
    const auto list = AddList(FieldList(kLabel, kText));
    DBPrimaryFieldValueListIter walk(*list, cursor, kDBText, Locale());
    const std::vector<std::string> expected = Values(walk, cursor);
    ASSERT_EQ(expected, (std::vector<std::string>{"Apple", "fig", "kiwi", "pear"}));

    DBCachedValueListIter iter(*list, cursor, kDBText, Locale());
    ASSERT_EQ(iter.GetError().Code(), 0);
    EXPECT_EQ(Values(iter, cursor), expected);
    EXPECT_EQ(iter.DoCount(), expected.size());
    EXPECT_EQ(iter.GetNumCachedItems(), expected.size());
    DBData value, display;
    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_TRUE(iter.GetPrimaryValue(static_cast<unsigned long>(i), value));
        EXPECT_EQ(Ascii(value), expected[i]);
    }
    EXPECT_FALSE(iter.GetPrimaryValue(static_cast<unsigned long>(expected.size()), value));
    // The second value is that of the record the value came from.
    ASSERT_TRUE(iter.GetValue(0, display));
    EXPECT_EQ(Ascii(display), "Apple - t2");
    EXPECT_EQ(iter.FindValue(TextOf("KIWI")), 2);
    EXPECT_TRUE(iter.IsValuePresent(TextOf("pear")));
    EXPECT_FALSE(iter.IsValuePresent(TextOf("plum")));

    // Shown alone.
    const auto alone = AddList(FieldList(kLabel, kText, DBValueList::kShowSecondOnly));
    DBCachedValueListIter second(*alone, cursor, kDBText, Locale());
    ASSERT_TRUE(second.GetValue(1, display));
    EXPECT_EQ(Ascii(display), "t3");
    ASSERT_TRUE(second.GetPrimaryValue(1, value));
    EXPECT_EQ(Ascii(value), "fig");
}

TEST_F(CachedValueLists, ShareTheCopyWhileItsStampHolds) {
    Seed(kTableA, 1, {{kLabel, "a"}});
    Seed(kTableA, 2, {{kLabel, "b"}});
    const DBRecordCursor cursor = On(kTableA, 1);
    const auto list = AddList(FieldList(kLabel));
    {
        DBCachedValueListIter first(*list, cursor, kDBText, Locale());
        ASSERT_EQ(Values(first, cursor), (std::vector<std::string>{"a", "b"}));
    }
    // Marked by hand: a second list on the field reads this very node.
    HBPosition node = CacheNode(kLabel);
    ASSERT_TRUE(node.IsValid());
    HBPosition marked;
    ASSERT_TRUE(marked.PutAnchor(node, Bytes3("\x02\x01\x7A")));
    DBData text;
    ASSERT_EQ(0, int(text.SetAsText(std::string("marked"), mUser->GetLocale(), kDBText)));
    text.WriteText(marked, KPrimaryData);
    marked.Disassociate();
    node.Disassociate();
    const auto other = AddList(FieldList(kLabel, kText));
    {
        DBCachedValueListIter second(*other, cursor, kDBText, Locale());
        EXPECT_EQ(second.GetError().Code(), 0);
        EXPECT_EQ(Values(second, cursor), (std::vector<std::string>{"a", "b", "marked"}));
    }
    // A change of the table's records makes the next list fetch again, into an emptied node.
    mProxies[kTableA]->IncrementDataModCount();
    DBCachedValueListIter third(*list, cursor, kDBText, Locale());
    EXPECT_EQ(third.GetError().Code(), 0);
    EXPECT_EQ(Values(third, cursor), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(third.DoCount(), 2u);
}

TEST_F(CachedValueLists, ANodeThatLiesAboutItsCountStaysInBounds) {
    Seed(kTableA, 1, {{kLabel, "a"}, {kText, "one"}});
    HBPosition root, node;
    ASSERT_TRUE(mUser->AnchorAtCacheRoot(root));
    HBKey<32> key{std::in_place, 0};
    key.Concat(Key5(kTableA), KValueLists, Key5(kLabel));
    ASSERT_TRUE(node.PutAnchor(root, key));
    // Three entries: whole; without its record id; without its text; and a count of 50.
    const char* const entries[] = {"\x02\x01\x30", "\x02\x01\x31", "\x02\x01\x32"};
    for (int i = 0; i < 3; ++i) {
        HBPosition entry;
        ASSERT_TRUE(entry.PutAnchor(node, Bytes3(entries[i])));
        if (i != 1) {
            ASSERT_TRUE(entry.Put(KRowKey, Rid(1)));
        }
        if (i != 2) {
            DBData text;
            ASSERT_EQ(0, int(text.SetAsText(std::string(1, char('x' + i)), mUser->GetLocale(), kDBText)));
            text.WriteText(entry, KPrimaryData);
        }
    }
    // Before them, one whose record id is longer than a record id can be.
    {
        HBPosition entry;
        ASSERT_TRUE(entry.PutAnchor(node, Bytes3("\x02\x01\x2F")));
        const unsigned char longId[12] = {0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        ASSERT_TRUE(entry.Put(KRowKey, longId, sizeof longId));
        DBData text;
        ASSERT_EQ(0, int(text.SetAsText(std::string("w"), mUser->GetLocale(), kDBText)));
        text.WriteText(entry, KPrimaryData);
    }
    ASSERT_TRUE(node.Put(KEnd, HBSerialKey<9>(50)));
    Stamp(node);
    node.Disassociate();
    root.Disassociate();

    const DBRecordCursor cursor = On(kTableA, 1);
    const auto list = AddList(FieldList(kLabel, kText));
    DBCachedValueListIter iter(*list, cursor, kDBText, Locale());
    ASSERT_EQ(iter.GetError().Code(), 0);
    EXPECT_LE(iter.DoCount(), 4u);
    // The walk ends at the entry without text; those without a sound record id show their
    // value alone.
    const auto items = Walk(iter, cursor);
    EXPECT_EQ(items, (std::vector<std::pair<std::string, std::string>>{{"w", "w"}, {"x - one", "x"}, {"y", "y"}}));
    DBData value;
    EXPECT_FALSE(iter.GetPrimaryValue(3, value));
    EXPECT_FALSE(iter.GetPrimaryValue(49, value));
    iter.SaveCount();
    EXPECT_LE(iter.FindPrefix(TextOf("zzz"), 0), 3u);
    EXPECT_EQ(iter.FindPrefix(TextOf("a"), 0), 0u);
}

}  // namespace
}  // namespace Quarn::TransactionTest
