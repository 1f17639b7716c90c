#include "DBEngine/Sessions/DBVarMap.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "DBEngine/Sessions/tests/AccountFileTest.h"
#include "DBEngine/Sessions/tests/VarValues.h"
#include "DBEngine/Values/DBData.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextBuffer.h"
#include "Support/Runtime/tests/TestSeed.h"

namespace Quarn {
namespace {

using SecureFile::U;
using VarValues::TextOf;
using VarValues::Value;

TEST(DBVarMap, NamesIgnoreLetterCaseAndKeepTheCaseFirstStored) {
    DBVarMap map;
    DBData* total = Value("12");
    map.SetVariableValue(U("$$Total"), total);
    EXPECT_EQ(map.GetVariableValue(U("$$total")), total);
    EXPECT_EQ(map.GetVariableValue(U("$$TOTAL")), total);
    map.SetVariableValue(U("$$TOTAL"), total);  // changed in place, passed back
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map.begin()->first, U("$$Total"));
    EXPECT_EQ(map.GetVariableValue(U("$$Tota")), nullptr);
    EXPECT_EQ(map.GetVariableValue(U("$$Totals")), nullptr);

    // A new object replaces the old value, which the map deletes.
    DBData* replaced = Value("13");
    map.SetVariableValue(U("$$total"), replaced);
    EXPECT_EQ(map.GetVariableValue(U("$$Total")), replaced);
    EXPECT_EQ(map.begin()->first, U("$$Total"));

    EXPECT_FALSE(map.DeleteVariable(U("$$other")));
    EXPECT_EQ(map.size(), 1u);
    EXPECT_TRUE(map.DeleteVariable(U("$$TOTAL")));
    EXPECT_TRUE(map.empty());
}

TEST(DBVarMap, MovingTakesTheValuesAndLeavesTheSourceEmpty) {
    DBVarMap from, to;
    DBData* a = Value("a");
    from.SetVariableValue(U("$a"), a);
    to.SetVariableValue(U("$old"), Value("old"));
    to.MoveVariablesFrom(from);
    EXPECT_TRUE(from.empty());
    EXPECT_EQ(to.size(), 1u);
    EXPECT_EQ(to.GetVariableValue(U("$A")), a);  // the same object, not deleted
    EXPECT_EQ(to.GetVariableValue(U("$old")), nullptr);
    to.MoveVariablesFrom(to);
    EXPECT_TRUE(to.empty());
}

TEST(DBVarMap, OrderMatchesACaseFoldedModel) {
    // Model: std::map over the names folded to lower case (ASCII names).
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    DBVarMap map;
    std::map<std::string, std::string> model;
    const char letters[] = "aAbBzZ$\\1";
    for (int step = 0; step < 2000; ++step) {
        std::string name = "$";
        const int length = int(random() % 4);
        for (int i = 0; i < length; ++i) name.push_back(letters[random() % (sizeof letters - 1)]);
        std::string folded = name;
        for (char& c : folded) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (random() % 3 == 0) {
            EXPECT_EQ(map.DeleteVariable(U(name)), model.erase(folded) > 0) << name;
        } else {
            map.SetVariableValue(U(name), Value(std::to_string(step)));
            model[folded] = std::to_string(step);
        }
    }
    ASSERT_EQ(map.size(), model.size());
    auto expected = model.begin();
    for (const auto& [name, value] : map) {
        std::string folded;
        for (unsigned short unit : name) folded.push_back(char(std::tolower(int(unit))));
        EXPECT_EQ(folded, expected->first);
        EXPECT_EQ(TextOf(value.get()), expected->second);
        ++expected;
    }
}

class DBVarMapStoredTest : public SessionTest::AccountFileTest {
protected:
    void SetUp() override {
        AccountFileTest::SetUp();
        mSession = std::make_unique<DBSession>(SessionTest::Login("alice", "pw"));
        const UniversalPath path = MakeAccountFile("vars.qx7");
        ASSERT_EQ(mSession->OpenFileUser(mUser, path, nullptr, SessionTest::Login("alice", "pw"), 0), 0);
        ASSERT_TRUE(mUser->GetCacheFile());
    }
    void TearDown() override {
        if (mUser) {
            EXPECT_EQ(mSession->CloseFileUser(mUser), 0);
        }
        mSession.reset();
        AccountFileTest::TearDown();
    }
    std::unique_ptr<DBSession> mSession;
    RefCountedObjPtr<DBFileUser> mUser;
};

TEST_F(DBVarMapStoredTest, AMapWrittenToACacheFileReadsBackWhole) {
    DBVarMap map;
    map.SetVariableValue(U("$$Name"), Value("Ada Lovelace"));
    map.SetVariableValue(U("$count"), Value("42", kDBNumber));
    map.SetVariableValue(U("$empty"), Value("", kDBText));
    map.SetVariableValue(U("$$list\\2"), Value("second repetition"));
    StringSwapStream stream;
    ASSERT_TRUE(StreamOutVarMap(stream, *mUser, map));

    DBVarMap read;
    StreamInVarMap(stream, *mUser, read);
    ASSERT_EQ(read.size(), map.size());
    auto original = map.begin();
    for (const auto& [name, value] : read) {
        EXPECT_EQ(name, original->first);
        EXPECT_EQ(value->GetDataType(), original->second->GetDataType());
        EXPECT_EQ(TextOf(value.get()), TextOf(original->second.get()));
        ++original;
    }

    StringSwapStream empty;
    ASSERT_TRUE(StreamOutVarMap(empty, *mUser, DBVarMap()));
    EXPECT_EQ(empty.str(), std::string(1, '\0')) << "only the end mark";
}

TEST_F(DBVarMapStoredTest, ADamagedStoredMapKeepsWhatWasReadBeforeTheDamage) {
    DBVarMap map;
    map.SetVariableValue(U("$a"), Value("first"));
    map.SetVariableValue(U("$b"), Value("second"));
    StringSwapStream stream;
    ASSERT_TRUE(StreamOutVarMap(stream, *mUser, map));
    const std::string good = stream.str();
    // The second entry starts after the first: a name of 2 units, its type and its key.
    StringSwapStream first;
    DBVarMap one;
    one.SetVariableValue(U("$a"), Value("x"));
    ASSERT_TRUE(StreamOutVarMap(first, *mUser, one));
    const size_t second = first.str().size() - 1;

    const struct {
        const char* what;
        size_t at;
        int byte;  // -1: cut the stream there
    } cases[] = {
        {"cut inside the second entry", second + 3, -1},
        {"an unknown type", second + 3, 7},
        {"a key longer than 31 bytes", second + 4, 40},
        {"an empty key", second + 4, 0},
        {"a key whose sub-key overruns it", second + 5, 9},
    };
    for (const auto& c : cases) {
        std::string bytes = good;
        if (c.byte < 0) bytes.resize(c.at);
        else bytes[c.at] = char(c.byte);
        BufferSwapIStream in(bytes.data(), bytes.data() + bytes.size());
        DBVarMap read;
        StreamInVarMap(in, *mUser, read);
        ASSERT_EQ(read.size(), 1u) << c.what;
        EXPECT_EQ(TextOf(read.GetVariableValue(U("$a"))), "first") << c.what;
    }
}

}  // namespace
}  // namespace Quarn
