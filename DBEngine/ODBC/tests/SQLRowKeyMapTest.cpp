#include "DBEngine/ODBC/SQLRowKeyMap.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DBEngine/ODBC/tests/QueryRows.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/File/tests/HBTestSupport.h"
#include "HBAM/Tree/HPageLayer.h"

namespace Quarn::QXODBC {
namespace {

using ODBCTest::FromUTF8;

KeyValues Row(const char* a, const char* b) {
    KeyValues key(2);
    key.SetData({FromUTF8(a ? a : ""), FromUTF8(b ? b : "")}, {a == nullptr, b == nullptr});
    return key;
}

uint64_t Id(const HBSerialKey<9>& rid) { return rid.GetSerialKeyValue(); }

class RowKeyMap : public HBTest::EngineTest {
protected:
    void SetUp() override {
        HBTest::EngineTest::SetUp();
        HPageLayer::Install();
        mFile = std::make_unique<HBFile>(PathOf("rows.qx7"));
        ASSERT_TRUE(mFile->CreateOpen(nullptr));
        mMap = std::make_unique<SQLRowKeyMap>(mFile.get(), 2);
    }
    void TearDown() override {
        SQLRowKeyMap::SetDigestSeam(nullptr);
        mMap.reset();
        if (mFile) mFile->Close();
        mFile.reset();
        HBTest::EngineTest::TearDown();
    }
    // The id of a row, and whether it was known and brand new.
    uint64_t Take(const KeyValues& key, bool* known = nullptr, bool* brandNew = nullptr) {
        HBSerialKey<9> rid;
        bool wasKnown = false;
        const bool made = mMap->GetRowId(key, rid, false, &wasKnown);
        if (known) *known = wasKnown;
        if (brandNew) *brandNew = made;
        return Id(rid);
    }
    bool Holds(uint64_t id, const KeyValues& key) {
        KeyValues read(2);
        return mMap->GetRowKeyValues(HBSerialKey<9>(id), read) == 0 && read.SameValues(key);
    }
    std::unique_ptr<HBFile> mFile;
    std::unique_ptr<SQLRowKeyMap> mMap;
};

TEST_F(RowKeyMap, KnownRowsKeepTheirIdsAndNewOnesCountUp) {
    bool known = true, brandNew = false;
    const uint64_t a = Take(Row("a", "1"), &known, &brandNew);
    EXPECT_FALSE(known);
    EXPECT_TRUE(brandNew);
    const uint64_t b = Take(Row("b", nullptr));
    const uint64_t empty = Take(Row("b", ""));
    EXPECT_LT(a, b);
    EXPECT_LT(b, empty);  // a null and an empty column are different rows
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Take(Row("a", "1"), &known, &brandNew), a);
        EXPECT_TRUE(known);
        EXPECT_FALSE(brandNew);
    }
    EXPECT_TRUE(mMap->GetFreeList().IsClear());
    EXPECT_TRUE(Holds(a, Row("a", "1")));
    KeyValues none(2);
    EXPECT_EQ(int(mMap->GetRowKeyValues(HBSerialKey<9>(empty + 5), none)), 101);
}

TEST_F(RowKeyMap, AnIdTakenBackIsHandedOutAgain) {
    const uint64_t a = Take(Row("a", "1"));
    bool brandNew = false;
    const uint64_t b = Take(Row("b", "1"), nullptr, &brandNew);
    mMap->UnGetRowId(HBSerialKey<9>(b), brandNew);
    EXPECT_TRUE(mMap->GetDeletedList().IsClear());
    // A brand-new id comes next again, for other key values.
    EXPECT_EQ(Take(Row("c", "1"), nullptr, &brandNew), b);
    // A reused one goes back to the free list, which is walked from its start again.
    mMap->DeleteKeyValues(HBSerialKey<9>(a));
    EXPECT_TRUE(mMap->GetDeletedList().IsSet(HBSerialKey<9>(a)));
    (void)mMap->GetFreeList().Add(HBSerialKey<9>(a));
    const uint64_t reused = Take(Row("d", "1"), nullptr, &brandNew);
    EXPECT_EQ(reused, a);
    EXPECT_FALSE(brandNew);
    EXPECT_FALSE(mMap->GetDeletedList().IsSet(HBSerialKey<9>(a)));
    mMap->UnGetRowId(HBSerialKey<9>(reused), false);
    EXPECT_TRUE(mMap->GetFreeList().IsSet(HBSerialKey<9>(a)));
    EXPECT_EQ(Take(Row("e", "1")), a);
}

TEST_F(RowKeyMap, NewIdsSkipIdsStillInUse) {
    const uint64_t a = Take(Row("a", "1"));
    const uint64_t b = Take(Row("b", "1"));
    // b's values move to a later id: the counter passes over it.
    mMap->UpdateKeyValues(HBSerialKey<9>(b + 1), HBSerialKey<9>(b));
    EXPECT_TRUE(Holds(b + 1, Row("b", "1")));
    EXPECT_FALSE(Holds(b, Row("b", "1")));
    EXPECT_EQ(Take(Row("b", "1")), b + 1);
    EXPECT_EQ(Id(mMap->GetNextRowKey()), b + 2);
    (void)a;
}

TEST_F(RowKeyMap, ReplacedAndMovedKeyValuesAreFoundUnderTheirNewDigest) {
    const uint64_t a = Take(Row("a", "1"));
    const uint64_t b = Take(Row("b", "1"));
    mMap->ReplaceKeyValues(HBSerialKey<9>(a), Row("a", "1"));  // the same: nothing
    EXPECT_EQ(Take(Row("a", "1")), a);
    mMap->ReplaceKeyValues(HBSerialKey<9>(a), Row("a", "2"));
    EXPECT_EQ(Take(Row("a", "2")), a);
    bool known = true;
    EXPECT_NE(Take(Row("a", "1"), &known), a);
    EXPECT_FALSE(known);
    // Moving onto an id with key values: the old ones are no longer found there.
    mMap->UpdateKeyValues(HBSerialKey<9>(a), HBSerialKey<9>(b));
    EXPECT_EQ(Take(Row("b", "1")), a);
    EXPECT_NE(Take(Row("a", "2")), a);
}

TEST_F(RowKeyMap, DeletingForgetsTheRowsAndListsTheirIds) {
    const uint64_t a = Take(Row("a", "1")), b = Take(Row("b", "1")), c = Take(Row("c", "1"));
    DBRidList gone;
    (void)gone.Add(HBSerialKey<9>(a));
    (void)gone.Add(HBSerialKey<9>(c));
    (void)gone.Add(HBSerialKey<9>(c + 10));  // an id without key values is still listed
    mMap->DeleteKeyValues(gone);
    for (uint64_t id : {a, c, c + 10}) EXPECT_TRUE(mMap->GetDeletedList().IsSet(HBSerialKey<9>(id)));
    EXPECT_FALSE(mMap->GetDeletedList().IsSet(HBSerialKey<9>(b)));
    EXPECT_EQ(Take(Row("b", "1")), b);
    bool known = true;
    Take(Row("a", "1"), &known);
    EXPECT_FALSE(known);
    mMap->ResetPKMapping();
    EXPECT_TRUE(mMap->GetDeletedList().IsClear());
    EXPECT_EQ(Take(Row("b", "1"), &known), a);  // ids start again
    EXPECT_FALSE(known);
}

// With every digest alike, rows are told apart by their stored key values.
TEST_F(RowKeyMap, RowsWhoseDigestsCollideKeepIdsOfTheirOwn) {
    SQLRowKeyMap::SetDigestSeam([](KeyValues::Digest& digest) { digest.fill(7); });
    const std::vector<KeyValues> rows{Row("a", "1"), Row("b", "1"), Row("c", nullptr), Row("d", "")};
    std::vector<uint64_t> ids;
    for (const KeyValues& row : rows) ids.push_back(Take(row));
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(Take(rows[i]), ids[i]) << i;
        for (size_t j = 0; j < i; ++j) EXPECT_NE(ids[i], ids[j]);
    }
    // A key change of one leaves the others found.
    mMap->ReplaceKeyValues(HBSerialKey<9>(ids[1]), Row("b", "2"));
    EXPECT_EQ(Take(Row("b", "2")), ids[1]);
    for (size_t i : {0u, 2u, 3u}) EXPECT_EQ(Take(rows[i]), ids[i]) << i;
    // A row taken out of the middle of the digest's entries keeps the rest found.
    mMap->DeleteKeyValues(HBSerialKey<9>(ids[0]));
    for (size_t i : {2u, 3u}) EXPECT_EQ(Take(rows[i]), ids[i]) << i;
    EXPECT_EQ(Take(Row("b", "2")), ids[1]);
    bool known = true;
    Take(rows[0], &known);
    EXPECT_FALSE(known);
}

}  // namespace
}  // namespace Quarn::QXODBC
