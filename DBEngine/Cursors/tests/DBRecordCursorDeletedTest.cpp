// A record cursor left on a record that a commit deleted under it, through another cursor
// of the same file user or through another session's file user on the same file: its reads
// answer as a cursor placed on the missing record answers, never with another record's
// values, and it steps on to the records that are still there.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Calc/DBCalcNodes.h"
#include "DBEngine/Calc/DBDataArg.h"
#include "DBEngine/Locks/tests/TransactionTestSupport.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Runtime/SwapStreams.h"

namespace Quarn::TransactionTest {
namespace {

class DeletedUnderCursor : public TwoTables {
protected:
    // Beside the fixture's stored text, number and note of table A: an unstored
    // calculation (the number doubled) and a stored one.
    static constexpr uint64_t kDoubled = 10, kStoredCalc = 11;
    static constexpr uint64_t kLast = 400;

    void SetUp() override {
        TwoTables::SetUp();
        FieldTest::Definition doubled;
        doubled.mType = DBField::kCalculation;
        doubled.mData = kDBNumber;
        doubled.mOptions = DBField::kUnstored | DBField::kEvaluationFlag;
        StoreField(kDoubled, doubled, Key5(kTableA));
        mTwo.SetAsNumber(FixPt(2, 16), kDBNumber);
        StoreFormula(kDoubled, new DBOperation(39, new DBFieldRefArg(DBFieldSpec(Key5(kTableA), Key5(kNumber), 1), 0),
                                               new DBDataArg(mTwo)));
        FieldTest::Definition stored;
        stored.mType = DBField::kCalculation;
        stored.mData = kDBText;
        StoreField(kStoredCalc, stored, Key5(kTableA));
        for (uint64_t id = 1; id <= kLast; ++id) Seed(kTableA, id, Values(id));
        BuildIndexes();
        // The other session: a file user of its own on the same file, with its own proxies.
        mOther = std::make_unique<TablesUser>(Locale(Locale::kEnglish), &mOtherSession, mFile.get());
        mOther->AddReference();
        for (uint64_t table : {kTableA, kTableB}) {
            mOtherProxies[table] = std::make_unique<SetTest::StoredTableProxy>(*mOther, Key5(table));
            mOther->mProxies[table] = mOtherProxies[table].get();
        }
        for (uint64_t id = 1; id <= kLast; ++id) mOtherProxies[kTableA]->mMaster->Add(Rid(id));
        mOtherSession.AddFileUser(*mOther);
        mSession.AddFileUser(*mUser);
    }
    void TearDown() override {
        mSession.RemoveFileUser(*mUser);
        mOtherSession.RemoveFileUser(*mOther);
        for (auto& [table, proxy] : mOtherProxies) proxy->ClearIndexSets();
        mOther->mProxies.clear();
        mOtherProxies.clear();
        mOther.reset();
        TwoTables::TearDown();
    }

    static std::vector<uint64_t> AllIds() {
        std::vector<uint64_t> ids;
        for (uint64_t id = 1; id <= kLast; ++id) ids.push_back(id);
        return ids;
    }
    static std::map<uint64_t, std::string> Values(uint64_t id) {
        return {{kText, "t" + std::to_string(id)},
                {kNumber, std::to_string(id * 100 + 7)},
                {kNote, "note " + std::to_string(id)},
                {kStoredCalc, "s" + std::to_string(id)}};
    }
    // What a read of the record finds while it is there.
    static std::string Expected(uint64_t id, uint64_t field) {
        if (field == kDoubled) return std::to_string((id * 100 + 7) * 2);
        return Values(id).at(field);
    }

    void StoreFormula(uint64_t n, DBCalc* tree) {
        StringSwapStream polish;
        ASSERT_EQ(int(tree->WriteAsPolish(polish)), 0);
        delete tree;
        const std::string bytes = polish.str();
        HBPosition root, node;
        ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        Path path = NodePath(Key5(kTableA), FieldKey(n));
        path.Append(KFormula);
        ASSERT_TRUE(node.SetAnchor(root, path));
        ASSERT_TRUE(node.Put(KAlias, Key5(kTableA)));
        ASSERT_TRUE(node.Put(KPolish, bytes.data(), uint32_t(bytes.size())));
        node.Disassociate();
        mUser->NotifyCatalogChange(NodePath(Key5(kTableA), FieldKey(n)), true);
    }

    // The field's text as the cursor reads it, or the error.
    std::string Read(const DBRecordCursor& cursor, uint64_t n) {
        DBField field(*mUser, Key5(kTableA), Key5(n));
        DBData value;
        const DBError error = cursor.GetData(value, DBFieldSpec(Key5(kTableA), Key5(n), 1), field, 0, 0);
        if (error != 0) return "error " + std::to_string(int(error));
        const std::u16string units = ValueTest::Chars(value.GetAsText());
        return std::string(units.begin(), units.end());
    }

    // Deletes the record and commits, through a cursor of its own in the same session or
    // through the other session.
    void DeleteAndCommit(uint64_t id, bool otherSession) {
        DBTransaction transaction;
        DBRecordCursor cursor;
        if (otherSession)
            cursor.SetRowSet(DBRowSetPtr(new GrowingSet(mOther.get(), Key5(kTableA), AllIds())));
        else
            cursor.SetRowSet(DBRowSetPtr(mSets[kTableA].Get()));
        cursor.Set(Rid(id));
        ASSERT_EQ(0, int(cursor.Delete(transaction, 1, nullptr)));
        ASSERT_EQ(0, int(transaction.Commit(nullptr, false, false)));
        std::map<uint64_t, std::string> stored;
        ASSERT_FALSE(StoredRecord(kTableA, id, stored)) << "record " << id << " is still in the file";
    }

    const std::vector<uint64_t> kFields = {kText, kNumber, kNote, kDoubled, kStoredCalc};
    DBData mTwo;
    DBSession mOtherSession{8};
    std::unique_ptr<TablesUser> mOther;
    std::map<uint64_t, std::unique_ptr<SetTest::StoredTableProxy>> mOtherProxies;
};

TEST_F(DeletedUnderCursor, ReadsAnswerAsOnAMissingRecordAndSteppingGoesOn) {
    // What a cursor placed on an id that no record has reads, field by field.
    std::map<uint64_t, std::string> missing;
    {
        const DBRecordCursor nowhere = On(kTableA, kLast + 100);
        for (uint64_t field : kFields) missing[field] = Read(nowhere, field);
    }
    EXPECT_EQ(missing[kText], "error 101");
    EXPECT_EQ(missing[kStoredCalc], "error 101");
    for (uint64_t target : {uint64_t(1), kLast / 2, kLast}) {
        for (bool otherSession : {false, true}) {
            for (bool warm : {false, true}) {
                SCOPED_TRACE("record " + std::to_string(target) + (otherSession ? ", other session" : ", same session") +
                             (warm ? ", entries read before" : ", placed only"));
                TearDown();
                SetUp();
                ASSERT_FALSE(HasFatalFailure());
                DBRecordCursor cursor = On(kTableA, target);
                // A walk's cursor stood on the record before this one.
                if (target > 1) {
                    cursor.Set(Rid(target - 1));
                    EXPECT_EQ(Read(cursor, kText), Expected(target - 1, kText));
                    ASSERT_TRUE(cursor.GetNext());
                    ASSERT_EQ(cursor.GetRowKey(), Rid(target));
                }
                if (warm) {
                    for (uint64_t field : kFields) EXPECT_EQ(Read(cursor, field), Expected(target, field));
                } else {
                    ASSERT_EQ(0, int(cursor.SetupRowPos(true, false)));
                }
                // A cursor kept on a record beside it, which stays.
                const uint64_t beside = target == kLast ? target - 1 : target + 1;
                const DBRecordCursor neighbour = On(kTableA, beside);
                EXPECT_EQ(Read(neighbour, kNote), Expected(beside, kNote));
                DeleteAndCommit(target, otherSession);
                if (HasFatalFailure()) return;
                for (uint64_t field : kFields) EXPECT_EQ(Read(neighbour, field), Expected(beside, field));
                for (uint64_t field : kFields) {
                    SCOPED_TRACE("field " + std::to_string(field));
                    const std::string read = Read(cursor, field);
                    EXPECT_EQ(read, missing[field]);
                    // Asked again, the same.
                    EXPECT_EQ(Read(cursor, field), read);
                    if (field == kDoubled) continue;
                    for (uint64_t other : {target - 1, target + 1})
                        EXPECT_NE(read, Expected(other, field)) << "record " << other;
                }
                EXPECT_NE(cursor.GetModCount(), HBSerialKey<9>(1));
                // Stepping on reads the next record, or ends after the last.
                DBRecordCursor stepping(cursor);
                if (target == kLast) {
                    EXPECT_FALSE(stepping.GetNext());
                } else {
                    ASSERT_TRUE(stepping.GetNext());
                    ASSERT_EQ(stepping.GetRowKey(), Rid(target + 1));
                    for (uint64_t field : kFields) EXPECT_EQ(Read(stepping, field), Expected(target + 1, field));
                }
                if (target > 1) {
                    DBRecordCursor back(cursor);
                    ASSERT_TRUE(back.GetPrev());
                    ASSERT_EQ(back.GetRowKey(), Rid(target - 1));
                    for (uint64_t field : kFields) EXPECT_EQ(Read(back, field), Expected(target - 1, field));
                }
                ASSERT_TRUE(cursor.GetNext() == (target != kLast));
                if (target != kLast) {
                    for (uint64_t field : kFields) EXPECT_EQ(Read(cursor, field), Expected(target + 1, field));
                }
            }
        }
    }
}

}  // namespace
}  // namespace Quarn::TransactionTest
