// The iterator base over a kind that holds a vector of values: prefix and subset searches
// (the cases the searches are known by, and random sorted lists against a linear scan
// with the same comparison), subset walks and reads, second values, counting under a
// task that stops, and the plain iterator as the empty list.

#include "DBEngine/ValueLists/DBValueListIter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "DBEngine/Cursors/tests/MemoryRowSet.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sets/DBMetaTree.h"
#include "Support/Locale/International.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextBuffer.h"

namespace Quarn {
namespace {

unistring U(const std::string& text) {
    unistring out;
    out.ConvertFromStdString(text, 1);
    return out;
}

std::string S(const Text& text) {
    std::string out;
    const TextBuffer& buffer = text.GetTextBuffer();
    for (unsigned long i = 0; i < buffer.GetLength(); ++i) out.push_back(char(buffer.GetChar(i)));
    return out;
}

// A list kind over a vector of values (and second values, "" for none), already in order.
class VectorIter : public DBValueListIter {
public:
    VectorIter(const DBFileUser& user, const DBCursor& cursor, std::vector<std::string> values,
               std::vector<std::string> seconds = {})
        : DBValueListIter(user, cursor, U(" - "), kDBText, Locale(Locale::kEnglish), KUnknown),
          mValues(std::move(values)),
          mSeconds(std::move(seconds)) {
        mSeconds.resize(mValues.size());
        mHasSecondField = true;
    }
    void ShowSecondOnly(bool only) { mSecondFieldOnly = only; }
    void MatchAsIndex(bool asIndex) { mMatchAsIndex = asIndex; }

    void GetBegin(const DBCursor& cursor, bool start) override {
        DBValueListIter::GetBegin(cursor, start);
        mAt = 0;
    }
    bool GetNextPrimary(DBData& value) override {
        if (mAt >= mValues.size()) return false;
        mCurrent = mAt;
        return Put(mAt++, value);
    }
    bool GetNext(DBData& display, DBData& value) override {
        if (!GetNextPrimary(value)) return false;
        display = value;
        AppendSecondaryValue(display);
        return true;
    }
    bool GetPrimaryValue(unsigned long position, DBData& value) const override {
        if (position >= mValues.size()) return false;
        mCurrent = position;
        return Put(position, value);
    }
    bool GetValue(unsigned long position, DBData& display) const override {
        if (!GetPrimaryValue(position, display)) return false;
        AppendSecondaryValue(display);
        return true;
    }
    bool GetSecondaryValue(DBData& second) const override {
        if (mCurrent >= mSeconds.size() || mSeconds[mCurrent].empty()) return false;
        second.SetAsText(U(mSeconds[mCurrent]), mLocale, kDBText);
        return true;
    }

    mutable size_t mReads = 0;

private:
    bool Put(size_t position, DBData& value) const {
        ++mReads;
        value.SetAsText(U(mValues[position]), mLocale, kDBText);
        return true;
    }

    std::vector<std::string> mValues, mSeconds;
    size_t mAt = 0;
    mutable size_t mCurrent = ~size_t(0);
};

// Stops a task at its k-th question.
class StopAfter : public TaskHandler {
public:
    explicit StopAfter(int k) : mLeft(k) {}
    bool Continue(Task&) override { return mLeft-- > 0; }
    int mLeft;
};

class ValueListIter : public ::testing::Test {
protected:
    void SetUp() override { unistring::SetupEncodingTable(); }
    // The searches' pooled value goes with the test.
    void TearDown() override { DBData::ClearCachedTempBuffers(); }
    // A counted iterator over the values.
    std::unique_ptr<VectorIter> Make(std::vector<std::string> values, std::vector<std::string> seconds = {}) {
        auto iter = std::make_unique<VectorIter>(mUser, mCursor, std::move(values), std::move(seconds));
        iter->SaveCount();
        return iter;
    }

    DBFileUser mUser{Locale(Locale::kEnglish)};
    CursorTest::ScriptedCursor mCursor;
};

TEST_F(ValueListIter, PrefixesAndSubsetsOfASortedTextList) {
    auto iter = Make({"apple", "apricot", "banana"});
    EXPECT_EQ(iter->GetCount(), 3u);
    const struct {
        const char* prefix;
        unsigned long position;
        bool subset;
        uint32_t first, size;
    } cases[] = {
        {"ap", 0, true, 0, 2},   {"apr", 1, true, 1, 1}, {"b", 2, true, 2, 1},    {"BAN", 2, true, 2, 1},
        {"ca", 2, false, 0, 0},  {"aa", 0, false, 0, 0}, {"az", 2, false, 0, 0},  {"apples", 1, false, 0, 0},
        {"apple", 0, true, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix);
        const Text prefix{U(c.prefix)};
        EXPECT_EQ(iter->FindPrefix(prefix, 0), c.position);
        EXPECT_EQ(iter->FindSubset(prefix), c.subset);
        EXPECT_EQ(iter->GetSubsetSize(), c.size);
        if (c.subset) {
            DBData value;
            ASSERT_TRUE(iter->GetPrimaryValueFromSubset(0, value));
            EXPECT_EQ(S(value.GetAsText()), std::vector<std::string>({"apple", "apricot", "banana"})[c.first]);
        }
    }
    // An empty prefix turns the subset off: the whole list again.
    EXPECT_FALSE(iter->FindSubset(Text()));
    EXPECT_EQ(iter->GetSubsetSize(), 3u);
    // An empty list.
    auto empty = Make({});
    EXPECT_EQ(empty->FindPrefix(Text(U("ap")), 0), 0u);
    EXPECT_FALSE(empty->FindSubset(Text(U("ap"))));
    EXPECT_EQ(empty->GetSubsetSize(), 0u);
}

TEST_F(ValueListIter, SubsetWalksAndReadsStayInsideTheSubset) {
    auto iter = Make({"apple", "apricot", "banana", "blueberry", "cherry"});
    ASSERT_TRUE(iter->FindSubset(Text(U("b"))));
    EXPECT_EQ(iter->GetSubsetSize(), 2u);
    iter->GetBeginSubset();
    DBData value, display;
    std::vector<std::string> walked;
    while (iter->GetNextPrimaryFromSubset(value)) walked.push_back(S(value.GetAsText()));
    EXPECT_EQ(walked, (std::vector<std::string>{"banana", "blueberry"}));
    iter->GetBeginSubset();
    walked.clear();
    while (iter->GetNextFromSubset(display, value)) walked.push_back(S(display.GetAsText()));
    EXPECT_EQ(walked, (std::vector<std::string>{"banana", "blueberry"}));

    ASSERT_TRUE(iter->GetValueFromSubset(1, display));
    EXPECT_EQ(S(display.GetAsText()), "blueberry");
    EXPECT_FALSE(iter->GetValueFromSubset(2, display));
    EXPECT_FALSE(iter->GetPrimaryValueFromSubset(2, value));

    // In the list but outside the subset: -1.
    EXPECT_EQ(iter->FindValue(Text(U("cherry"))), 4);
    EXPECT_EQ(iter->FindValueInSubset(Text(U("cherry"))), -1);
    EXPECT_EQ(iter->FindValueInSubset(Text(U("apple"))), -1);
    EXPECT_EQ(iter->FindValueInSubset(Text(U("blueberry"))), 1);
    EXPECT_EQ(iter->FindValueInSubset(Text(U("kiwi"))), -1);
    // Without a subset positions are the list's.
    EXPECT_FALSE(iter->FindSubset(Text()));
    EXPECT_EQ(iter->FindValueInSubset(Text(U("cherry"))), 4);
    ASSERT_TRUE(iter->GetValueFromSubset(4, display));
    EXPECT_EQ(S(display.GetAsText()), "cherry");
}

TEST_F(ValueListIter, ValuesAreFoundAsIndexEntriesOrAsCollatedTexts) {
    auto iter = Make({"apple", "Banana", "cherry"});
    for (bool asIndex : {true, false}) {
        SCOPED_TRACE(asIndex);
        iter->MatchAsIndex(asIndex);
        EXPECT_EQ(iter->FindValue(Text(U("Banana"))), 1);
        EXPECT_EQ(iter->FindValue(Text(U("banana"))), 1);  // letter case is not a difference
        EXPECT_TRUE(iter->IsValuePresent(Text(U("cherry"))));
        EXPECT_FALSE(iter->IsValuePresent(Text(U("cherr"))));
        EXPECT_FALSE(iter->IsValuePresent(Text(U("kiwi"))));
        DBData display;
        ASSERT_TRUE(iter->GetFullValue(Text(U("APPLE")), display));
        EXPECT_EQ(S(display.GetAsText()), "apple");
        EXPECT_FALSE(iter->GetFullValue(Text(U("kiwi")), display));
    }
    // The walk stands after the found item.
    iter->FindValue(Text(U("apple")));
    DBData value;
    ASSERT_TRUE(iter->GetNextPrimary(value));
    EXPECT_EQ(S(value.GetAsText()), "Banana");
}

TEST_F(ValueListIter, SecondValuesJoinTheDisplayOrReplaceIt) {
    auto iter = Make({"apple", "banana"}, {"red", ""});
    DBData value, second, display;
    // GetNextBoth: the second value, or cleared to type 0 when the item has none.
    iter->GetBegin(*iter->GetCursor(), true);
    ASSERT_TRUE(iter->GetNextBoth(value, second));
    EXPECT_EQ(S(second.GetAsText()), "red");
    ASSERT_TRUE(iter->GetNextBoth(value, second));
    EXPECT_EQ(S(value.GetAsText()), "banana");
    EXPECT_EQ(second.GetDataType(), kDBNone);
    EXPECT_FALSE(iter->GetNextBoth(value, second));

    const struct {
        bool only;
        const char* apple;
        const char* banana;
    } cases[] = {{false, "apple - red", "banana"}, {true, "red", "banana"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.only);
        iter->ShowSecondOnly(c.only);
        iter->GetBegin(*iter->GetCursor(), true);
        ASSERT_TRUE(iter->GetNextFull(display));
        EXPECT_EQ(S(display.GetAsText()), c.apple);
        ASSERT_TRUE(iter->GetNextFull(display));
        EXPECT_EQ(S(display.GetAsText()), c.banana);
        ASSERT_TRUE(iter->GetValue(0, display));
        EXPECT_EQ(S(display.GetAsText()), c.apple);
    }
}

TEST_F(ValueListIter, UnknownItemsAreSteppedOverAndCanEndASearch) {
    const struct {
        const char* what;
        std::vector<std::string> values;
        const char* prefix;
        unsigned long position;
        bool subset;
        uint32_t size;
    } cases[] = {
        {"one unknown first", {"?", "apple", "banana"}, "app", 1, true, 1},
        {"one unknown first, found above it", {"?", "apple", "banana"}, "ban", 2, true, 1},
        {"unknown in the middle", {"apple", "?", "banana", "cherry"}, "ch", 3, true, 1},
        {"all below the midpoint unknown: the search ends", {"?", "?", "?", "cherry"}, "ch", 1, false, 0},
        {"unknown above the first match", {"apple", "apricot", "?", "?"}, "ap", 0, true, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto iter = Make(c.values);
        const Text prefix{U(c.prefix)};
        EXPECT_EQ(iter->FindPrefix(prefix, 0), c.position);
        EXPECT_EQ(iter->FindSubset(prefix), c.subset);
        EXPECT_EQ(iter->GetSubsetSize(), c.size);
    }
}

// Random sorted lists without unknown items: the binary searches give what a linear scan
// with the same comparison gives.
TEST_F(ValueListIter, BinarySearchesEqualALinearScan) {
    const unsigned seed = 20261219;
    std::mt19937 random(seed);
    const char alphabet[] = "abcAB";
    auto word = [&](int maxLength) {
        std::string w;
        const int length = int(random() % unsigned(maxLength + 1));
        for (int i = 0; i < length; ++i) w.push_back(alphabet[random() % 5]);
        return w;
    };
    const Locale locale(Locale::kEnglish);
    const International& english = *locale;
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round));
        // Ordered by the value key the searches compare with.
        std::vector<std::pair<HBKey<255>, std::string>> keyed;
        const int n = int(random() % 12);
        for (int i = 0; i < n; ++i) {
            std::string w = word(4);
            if (w.empty()) w = "a";
            DBData value;
            value.SetAsText(U(w), locale, kDBText);
            HBKey<255> key;
            DBMetaTree::MakeIndexKey(key, value, kDBText, &english, 1);
            keyed.emplace_back(key, w);
        }
        std::stable_sort(keyed.begin(), keyed.end(),
                         [](const auto& a, const auto& b) { return a.first.Compare(b.first) < 0; });
        std::vector<std::string> values;
        for (const auto& entry : keyed) values.push_back(entry.second);
        auto iter = Make(values);
        for (int p = 0; p < 6; ++p) {
            const std::string prefix = word(3);
            SCOPED_TRACE("prefix '" + prefix + "'");
            const Text text{U(prefix)};
            // The model.
            long first = -1, last = -1, before = -1;
            for (int i = 0; i < n; ++i) {
                DBData value;
                value.SetAsText(U(values[size_t(i)]), locale, kDBText);
                const int cmp = DBValueListIter::PrefixCompare(text, value, kDBText, english, true);
                if (cmp == 0) {
                    if (first < 0) first = i;
                    last = i;
                } else if (cmp < 0 && before < 0) {
                    before = i;
                }
            }
            const unsigned long expected = first >= 0 ? first : before >= 0 ? before : n ? n - 1 : 0;
            EXPECT_EQ(iter->FindPrefix(text, 0), expected);
            if (prefix.empty()) {
                EXPECT_FALSE(iter->FindSubset(text));
                EXPECT_EQ(iter->GetSubsetSize(), unsigned(n));
            } else if (first < 0) {
                EXPECT_FALSE(iter->FindSubset(text));
                EXPECT_EQ(iter->GetSubsetSize(), 0u);
            } else {
                ASSERT_TRUE(iter->FindSubset(text));
                EXPECT_EQ(iter->GetSubsetSize(), unsigned(last - first + 1));
                DBData value;
                ASSERT_TRUE(iter->GetPrimaryValueFromSubset(0, value));
                EXPECT_EQ(S(value.GetAsText()), values[size_t(first)]);
            }
        }
    }
}

TEST_F(ValueListIter, AStoppedTaskGivesTheCountSoFar) {
    for (int k : {0, 1, 3, 5, 9}) {
        SCOPED_TRACE(k);
        auto iter = Make({"a", "b", "c", "d", "e"});
        StopAfter stop(k);
        iter->GetTask().mHandler = &stop;
        EXPECT_EQ(iter->DoCount(), uint64_t(std::min(k, 5)));
        iter->GetTask().mHandler = nullptr;
    }
}

TEST_F(ValueListIter, APlainIteratorIsAnEmptyList) {
    DBValueListIter plain(mUser, mCursor, U(" "), kDBText, Locale(Locale::kEnglish), KUnknown);
    plain.SetError(108);
    plain.SaveCount();
    DBData value, display, second;
    const Text text{U("apple")};
    EXPECT_EQ(plain.GetCount(), 0u);
    EXPECT_FALSE(plain.GetNext(display, value));
    EXPECT_FALSE(plain.GetNextBoth(value, second));
    EXPECT_FALSE(plain.GetNextFull(display));
    EXPECT_FALSE(plain.GetValue(0, display));
    EXPECT_EQ(plain.FindValue(text), -1);
    EXPECT_FALSE(plain.IsValuePresent(text));
    EXPECT_EQ(plain.FindPrefix(text, 0), 0u);
    EXPECT_FALSE(plain.FindSubset(text));
    EXPECT_EQ(plain.GetSubsetSize(), 0u);
    EXPECT_EQ(int(plain.GetError()), 108);
}

}  // namespace
}  // namespace Quarn
