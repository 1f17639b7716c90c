// Request sets: made and found again by serial, the keep flag, counting requests and not
// records, ClearSet restarting ids, the saved form, and Copy between sets.

#include <gtest/gtest.h>

#include <string>

#include "DBEngine/Find/DBRequestSet.h"
#include "DBEngine/Sessions/tests/TreeDump.h"
#include "DBEngine/Sets/tests/SetTestSupport.h"

namespace Quarn::SetTest {
namespace {

using TransferTest::Dump;

const HBKey<1> kNewSerial{std::in_place, 0};

class RequestSets : public SetFile {
protected:
    void SetUp() override {
        SetFile::SetUp();
        // Records of the table, which a request set must never count.
        for (uint64_t id = 1; id <= 10; ++id) mProxy->mMaster->Add(Rid(id));
    }

    DBRequestSetPtr NewSet() {
        DBRequestSetPtr set;
        EXPECT_EQ(0, int(set.Reset(*mUser, Table(), kNewSerial)));
        return set;
    }

    // A request as a request cursor makes one: a fresh id from the counter below
    // KRequests, its node with one criterion (and the omit marker), the id in the list.
    static int Entry(const DBRequestSet& set, const HBAbstractKey& key) {
        HBPosition at(set.GetPosition());
        return at.Get(key);
    }

    static uint64_t AddRequest(DBRequestSet& set, const std::string& criterion, bool omit) {
        HBPosition requests;
        EXPECT_TRUE(requests.SetAnchor(set.GetPosition(), KRequests) || requests.IsValid());
        HBSerialKey<9> id;
        EXPECT_TRUE(id.GenerateSerialKey(requests));
        HBPosition node;
        EXPECT_TRUE(node.PutAnchor(requests, id));
        EXPECT_TRUE(node.Put(HBSerialKey<5>(uint64_t(1)), criterion.data(), uint32_t(criterion.size())));
        if (omit) {
            EXPECT_TRUE(node.Put(KBegin, nullptr, 0));
        }
        EXPECT_EQ(0, int(set.GetEditableRowIdList()->Add(id)));
        return id.GetSerialKeyValue();
    }
};

TEST_F(RequestSets, ResetMakesNewSetsAndFindsLiveOnesBySerial) {
    DBRequestSetPtr first = NewSet();
    DBRequestSetPtr second = NewSet();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first.Get(), second.Get());
    EXPECT_NE(first->GetSetSerial().GetSerialKeyValue(), second->GetSetSerial().GetSerialKeyValue());

    DBRequestSetPtr again;
    EXPECT_EQ(0, int(again.Reset(*mUser, Table(), first->GetSetSerial())));
    EXPECT_EQ(first.Get(), again.Get());
    // The set key is the occurrence, KList and the serial.
    HBKey<64> key = ListSetKey(first->GetSetSerial());
    EXPECT_EQ(0, key.Compare(first->GetSetKey()));
}

TEST_F(RequestSets, CountsRequestsNotRecords) {
    DBRequestSetPtr set = NewSet();
    EXPECT_EQ(0, set->GetRowCount());
    const uint64_t a = AddRequest(*set, "smith", false);
    const uint64_t b = AddRequest(*set, "jones", true);
    EXPECT_EQ(1u, a);
    EXPECT_EQ(2u, b);
    EXPECT_EQ(2, set->GetRowCount());
    EXPECT_TRUE(set->HasRow(Rid(2)));
    EXPECT_FALSE(set->HasRow(Rid(7)));
}

TEST_F(RequestSets, OnlyKeptSetsOutliveTheirObjects) {
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "kept" : "not kept");
        HBSerialKey<5> serial;
        {
            DBRequestSetPtr set = NewSet();
            serial = set->GetSetSerial();
            AddRequest(*set, "smith", false);
            AddRequest(*set, "jones", true);
            set->SetKeepStored(keep);
        }
        HBPosition root = TempRoot();
        EXPECT_EQ(keep, root.Get(ListSetKey(serial)) != HBPosition::kNoEntry);
        DBRequestSetPtr again;
        EXPECT_EQ(0, int(again.Reset(*mUser, Table(), serial)));
        EXPECT_EQ(keep ? 2 : 0, again->GetRowCount());
        again->SetKeepStored(false);
    }
}

TEST_F(RequestSets, ClearSetRemovesRequestsAndRestartsIds) {
    DBRequestSetPtr set = NewSet();
    // On an empty set nothing below KRequests is touched (its counter stays).
    AddRequest(*set, "x", false);
    set->GetEditableRowIdList()->Clear();
    set->ClearSet();
    EXPECT_NE(HBPosition::kNoEntry, Entry(*set, KRequests));

    set->GetEditableRowIdList()->Add(Rid(1));
    AddRequest(*set, "y", true);
    HBPosition joins;
    EXPECT_TRUE(joins.SetAnchor(set->GetPosition(), KJoinResults));
    set->ClearSet();
    EXPECT_EQ(0, set->GetRowCount());
    EXPECT_EQ(HBPosition::kNoEntry, Entry(*set, KRequests));
    EXPECT_EQ(HBPosition::kNoEntry, Entry(*set, KJoinResults));
    EXPECT_EQ(1u, AddRequest(*set, "z", false));
}

TEST_F(RequestSets, SavedFormLoadsBackByteEqualAndCopies) {
    DBRequestSetPtr set = NewSet();
    AddRequest(*set, "smith", false);
    AddRequest(*set, ">=12", true);
    AddRequest(*set, "", false);

    // A script step's place: its key below some node, holding an older save.
    HBPosition root = TempRoot();
    HBPosition step;
    ASSERT_TRUE(step.PutAnchor(root, HBSerialKey<5>(uint64_t(900))));
    const HBSerialKey<5> stepKey(uint64_t(3));
    HBKey<32> stale{std::in_place, 0};
    stale.Concat(stepKey, HBSerialKey<5>(uint64_t(77)));
    ASSERT_TRUE(step.Put(stale, "old", 3));
    set->SaveSet(step, stepKey);

    const auto saved = Dump(step, stepKey);
    HBKey<32> items{std::in_place, 0}, requests{std::in_place, 0};
    items.Concat(stepKey, KItems);
    requests.Concat(stepKey, KRequests);
    EXPECT_EQ(Dump(set->GetPosition(), KItems), Dump(step, items));
    EXPECT_EQ(Dump(set->GetPosition(), KRequests), Dump(step, requests));
    // Only the two children: the older save is gone.
    EXPECT_EQ(saved.size(), Dump(step, items).size() + Dump(step, requests).size() + 2);
    EXPECT_EQ(0u, saved.count(TransferTest::Bytes(HBSerialKey<5>(uint64_t(77)))));

    DBRequestSetPtr loaded = NewSet();
    loaded->LoadSet(step, stepKey, false);
    EXPECT_EQ(3, loaded->GetRowCount());
    EXPECT_EQ(Dump(set->GetPosition(), KRequests), Dump(loaded->GetPosition(), KRequests));
    EXPECT_EQ(Ids(set->GetRowIdList()), Ids(loaded->GetRowIdList()));

    DBRequestSetPtr copy = NewSet();
    AddRequest(*copy, "replaced", false);
    copy->Copy(set);
    EXPECT_EQ(Ids(set->GetRowIdList()), Ids(copy->GetRowIdList()));
    EXPECT_EQ(Dump(set->GetPosition(), KRequests), Dump(copy->GetPosition(), KRequests));
    // The copy's id counter came along: the next request follows the copied ones.
    EXPECT_EQ(4u, AddRequest(*copy, "next", false));
}

}  // namespace
}  // namespace Quarn::SetTest
