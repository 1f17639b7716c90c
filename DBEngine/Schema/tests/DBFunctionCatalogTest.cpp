#include "DBEngine/Schema/DBFunctionCatalog.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Catalogs/tests/CatalogTestSupport.h"
#include "DBEngine/Catalogs/tests/OrderedCatalogSupport.h"
#include "DBEngine/Locks/tests/ScriptedLockManager.h"
#include "DBEngine/Sessions/DBRecoverInfo.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Streams/HBCharStreams.h"
#include "Support/Runtime/Task.h"

namespace Quarn {
namespace {

using CatalogTest::MakePath;
using CatalogTest::Path;
using CatalogTest::Serial;
using CatalogTest::Text;

class DBFunctionCatalogTest : public CatalogTest::CatalogFile {
protected:
    DBFunctionCatalog& Functions() { return *mUser->GetFunctionCatalog(); }
    // A committed function, its name stored as it is.
    HBSerialKey<7> Add(const char* name) {
        DBFunction function(Functions(), KNull);
        EXPECT_EQ(function.Create(nullptr), 0);
        function.SetMemberData(KName, Text(name));
        EXPECT_EQ(function.Commit(true, nullptr), 0);
        HBSerialKey<7> key;
        key = function.GetKey();
        return key;
    }
    // Stores bytes under a path below the function's node, outside the engine (none:
    // removes it).
    void Put(const HBAbstractKey& function, const HBAbstractKey& sub, const std::string* bytes) {
        HBPosition node(mStorage.get(), MakePath({&KGlobalFunctions, &KItems, &function}));
        node.Delete(sub);
        if (bytes) {
            ASSERT_TRUE(node.Put(sub, bytes->data(), uint32_t(bytes->size())));
        }
        node.Disassociate();
        mUser->NotifyCatalogChange(KNull, false);
    }
    static std::string ReadAll(HBCharIStream& body) {
        std::string bytes;
        char c;
        while (body.get(c)) bytes.push_back(c);
        return bytes;
    }

    LockTest::ScriptedLockManager mLocks;
};

TEST_F(DBFunctionCatalogTest, ArityAndAvailabilityReadTheirStoredBytes) {
    const HBSerialKey<7> key = Add("Twice");
    DBFunction function(Functions(), key);
    const struct {
        const char* what;
        const char* bytes;
        size_t length;
        uint16_t arity;
    } arities[] = {
        // A key is stored in its sub-key form: 03 02 00 03 as 02 00 03.
        {"absent", nullptr, 0, 0},           {"three", "\x02\x00\x03", 3, 3},
        {"big", "\x02\x01\x02", 3, 258},    {"one-byte key", "\x01\x05", 2, 0},
        {"longer key", "\x03\x00\x00\x03", 4, 0}, {"no key", "zz", 2, 0},
    };
    for (const auto& c : arities) {
        SCOPED_TRACE(c.what);
        const std::string bytes(c.bytes ? c.bytes : "", c.length);
        Put(key, KArity, c.bytes ? &bytes : nullptr);
        EXPECT_EQ(function.GetArity(), c.arity);
    }
    const struct {
        const char* what;
        const char* bytes;
        size_t length;
        bool available;
    } flags[] = {{"absent", nullptr, 0, true}, {"zero", "\x00", 1, false}, {"one", "\x01", 1, true},
                 {"two zeros", "\x00\x00", 2, true}, {"empty", "", 0, true}};
    for (const auto& c : flags) {
        SCOPED_TRACE(c.what);
        const std::string bytes(c.bytes ? c.bytes : "", c.length);
        Put(key, KAvailable, c.bytes ? &bytes : nullptr);
        EXPECT_EQ(function.GetIsAvailableToUser(), c.available);
    }
    // A function without a node.
    DBFunction ghost(Functions(), Serial(999));
    EXPECT_TRUE(ghost.GetIsAvailableToUser());
    EXPECT_EQ(ghost.GetArity(), 0);
    EXPECT_EQ(ghost.GetBody(), nullptr);
}

TEST_F(DBFunctionCatalogTest, TheBodyStreamIsKeptAndRewoundForEachCall) {
    const HBSerialKey<7> key = Add("Body");
    const std::string polish("\x10\x20\x30\x40\x50", 5);
    HBPosition node(mStorage.get(), MakePath({&KGlobalFunctions, &KItems, &key, &KFunction}));
    ASSERT_TRUE(node.Put(KPolish, polish.data(), uint32_t(polish.size())));
    node.Disassociate();

    DBFunction function(*mUser, key);
    HBCharIStream* first = function.GetBody();
    ASSERT_NE(first, nullptr);
    char two[2];
    ASSERT_TRUE(first->read(two, 2));
    EXPECT_EQ(std::string(two, 2), polish.substr(0, 2));
    function.ReleaseBody();
    HBCharIStream* second = function.GetBody();
    EXPECT_EQ(second, first);
    EXPECT_EQ(ReadAll(*second), polish);  // from the start again, to the end
    function.ReleaseBody();

    // After a change the stream finds the body anew.
    const std::string changed("\x77\x66", 2);
    node = HBPosition(mStorage.get(), MakePath({&KGlobalFunctions, &KItems, &key, &KFunction}));
    ASSERT_TRUE(node.Put(KPolish, changed.data(), uint32_t(changed.size())));
    node.Disassociate();
    mUser->NotifyCatalogChange(KNull, false);
    function.ClearCachedData();
    HBCharIStream* third = function.GetBody();
    ASSERT_EQ(third, first);
    EXPECT_EQ(ReadAll(*third), changed);
    function.ReleaseBody();
}

TEST_F(DBFunctionCatalogTest, NamesFollowTheMemberRulesAndTheFormulaScanner) {
    const HBSerialKey<7> key = Add("Twice");
    DBFunction function(Functions(), key);
    // The member rules come first, then the formula scanner's (the built-in names are
    // tried with the engine strings open, beside the scanner).
    const struct {
        const char* name;
        int error;
    } cases[] = {{"", 11}, {"a\x01" "b", 11}, {"Twice", 0}, {" Twice", 1300}, {"2x", 1300}, {"a::b", 1300}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(function.ValidateName(Text(c.name)), c.error);
    }
    ASSERT_EQ(function.Open(), 0);
    EXPECT_EQ(function.SetName(Text("Thrice")), 0);
    function.Abort();
    EXPECT_EQ(CatalogTest::Std(function.GetName()), "Twice");
}

TEST_F(DBFunctionCatalogTest, IteratorsFollowTheCurrentOrdering) {
    const HBSerialKey<7> b = Add("Bravo");
    const HBSerialKey<7> a = Add("Alpha");
    using Values = std::vector<uint64_t>;
    const Values keyOrder{b.GetSerialKeyValue(), a.GetSerialKeyValue()};
    const Values nameOrder{a.GetSerialKeyValue(), b.GetSerialKeyValue()};
    const struct {
        int ordering;
        bool made;
        Values walk;
        int current;
    } cases[] = {
        {5, true, keyOrder, 1},  {2, true, nameOrder, 2}, {5, true, nameOrder, 2}, {3, true, nameOrder, 2},
        {7, false, {}, 2},       {0, false, {}, 2},       {4, true, keyOrder, 4},  {1, true, keyOrder, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ordering);
        std::unique_ptr<DBCatalog::DBMemberIterator> it(Functions().MakeIterator(DBCatalog::OrderingID(c.ordering)));
        EXPECT_EQ(it != nullptr, c.made);
        if (it) {
            EXPECT_EQ(CatalogTest::Walk(*it), c.walk);
        }
        EXPECT_EQ(Functions().GetCurrentOrdering(), c.current);
    }
    std::unique_ptr<DBMemberTypedIterator<DBFunction>> typed(Functions().MakeFunctionIterator(DBCatalog::kNameOrder));
    ASSERT_TRUE(typed);
    ASSERT_TRUE(typed->Next(1));
    EXPECT_EQ(CatalogTest::Std(typed->Current()->GetName()), "Alpha");
}

TEST_F(DBFunctionCatalogTest, RecoveryCountsAFunctionWithoutAName) {
    Add("");
    RecoverInfo info;
    Task task(0, 1, 0, 0, nullptr);
    ASSERT_TRUE(Functions().Recover(task, 0, info));
    EXPECT_GE(info.mRepairedCount, 1u);
}

}  // namespace
}  // namespace Quarn
