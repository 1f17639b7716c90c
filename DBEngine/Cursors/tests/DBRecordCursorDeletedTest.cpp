// A record cursor left on a record that a commit deleted under it, through another cursor
// of the same file user or through another session's file user on the same file: its reads
// answer as a cursor placed on the missing record answers, never with another record's
// values, and it steps on to the records that are still there.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "DBEngine/Calc/DBCalcNodes.h"
#include "DBEngine/Calc/DBCalcSolver.h"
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

// An unstored calculation over the record's number and text read through a walking cursor,
// its formula a number program with field operands, answers on every record as the same
// read with the file user's solver making no programs: records edited and deleted by the
// other session between the reads, numbers of every shape (precise, cut, empty, not a
// number), the answer given the value, locale and file of the loop's.
TEST_F(DeletedUnderCursor, UnstoredCalculationsWalkedAnswerAsTheLoopWhateverTheRecordsHold) {
    constexpr uint64_t kMixed = 12;
    FieldTest::Definition mixed;
    mixed.mType = DBField::kCalculation;
    mixed.mData = kDBNumber;
    mixed.mOptions = DBField::kUnstored | DBField::kEvaluationFlag;
    StoreField(kMixed, mixed, Key5(kTableA));
    DBData constants[7];
    auto number = [&](int i, const char* text) {
        EXPECT_EQ(0, int(constants[i].SetAsText(std::string(text), Locale(Locale::kEnglish), kDBNumber)));
        constants[i].SetAsNumber(constants[i].GetAsNumber(), kDBNumber);
        return new DBDataArg(constants[i]);
    };
    auto field = [&](uint64_t n) { return new DBFieldRefArg(DBFieldSpec(Key5(kTableA), Key5(n), 1), 0); };
    constants[6].SetAsText(std::string("t7"), Locale(Locale::kEnglish), kDBText);
    // If(n > 20000; n * 2 - 1.5; n + 0.25) + If(t = "t7"; 1; 0)
    StoreFormula(kMixed, new DBOperation(37,
                                         new DBIf(new DBOperation(73, field(kNumber), number(0, "20000")),
                                                  new DBOperation(38, new DBOperation(39, field(kNumber), number(1, "2")),
                                                                  number(2, "1.5")),
                                                  new DBOperation(37, field(kNumber), number(3, "0.25"))),
                                         new DBIf(new DBOperation(68, field(kText), new DBDataArg(constants[6])),
                                                  number(4, "1"), number(5, "0"))));
    const char* const kNumbers[] = {"1.50", "", "abc", "0.12345678901234567890123", "-0", "12abc",
                                    "999999999999999999.5", "20001", "20000", "7", "-3.25"};
    const char* const kTexts[] = {"t7", "", "T7", "t70", "r\u00e9sum\u00e9"};
    auto describe = [&](DBError error, const DBData& value) {
        const std::u16string units = ValueTest::Chars(value.GetAsText());
        return std::to_string(int(error)) + " type" + std::to_string(int(value.GetDataType())) + " " +
               std::string(units.begin(), units.end()) + " user " +
               (value.mFileUser == mUser.get() ? "file" : value.mFileUser ? "other" : "none") + " fonts " +
               (value.mFontFileUser == mUser.get() ? "file" : value.mFontFileUser ? "other" : "none") + " locale " +
               std::to_string(reinterpret_cast<uintptr_t>(value.mLocale.GetInternational()) % 65521) + "/" +
               std::to_string(value.mLocale.GetVariation()) + (value.mIsFindRequest ? " find" : "");
    };
    auto programs = [&](bool on) {
        DBCalcSolver* solver = mUser->GetCalcSolver();
        ASSERT_NE(solver, nullptr);
        solver->SetNumberPrograms(on);
        mUser->ReleaseCalcSolver(solver);
    };
    // The other session writes a record's number and text and commits.
    auto edit = [&](uint64_t id, const std::string& n, const std::string& t) {
        DBTransaction transaction;
        DBRecordCursor cursor;
        cursor.SetRowSet(DBRowSetPtr(new GrowingSet(mOther.get(), Key5(kTableA), AllIds())));
        cursor.Set(Rid(id));
        for (const auto& [key, text] : {std::pair{kNumber, n}, std::pair{kText, t}}) {
            DBField definition(*mOther, Key5(kTableA), Key5(key));
            DBData value;
            ASSERT_EQ(0, int(value.SetAsText(text, mOther->GetLocale(), definition.GetDataType())));
            ASSERT_EQ(0, int(cursor.PutData(transaction, value, DBFieldSpec(Key5(kTableA), Key5(key), 1), definition,
                                            nullptr, false)));
        }
        ASSERT_EQ(0, int(transaction.Commit(nullptr, false, false)));
    };
    std::mt19937 random(20261231);
    const DBField calculation(*mUser, Key5(kTableA), Key5(kMixed));
    const DBFieldSpec spec(Key5(kTableA), Key5(kMixed), 1);
    std::string missing;
    {
        const DBRecordCursor nowhere = On(kTableA, kLast + 100);
        DBData value;
        missing = describe(nowhere.GetData(value, spec, calculation, 0, 0), value);
    }
    EXPECT_EQ(missing.substr(0, 8), "0 type2 ");
    DBRecordCursor cursor;
    cursor.SetRowSet(DBRowSetPtr(mSets[kTableA].Get()));
    cursor.BeginIteration();
    size_t read = 0;
    std::set<uint64_t> gone;
    while (cursor.GetNext()) {
        const uint64_t id = cursor.GetRowKey().GetSerialKeyValue();
        SCOPED_TRACE("record " + std::to_string(id));
        // Now and then the other session changes this record, the next one or the one after,
        // or deletes one of them, before the read.
        const uint64_t near = id + random() % 3;
        if (near <= kLast && !gone.count(near)) {
            switch (random() % 8) {
            case 0:
            case 1:
                edit(near, kNumbers[random() % std::size(kNumbers)], kTexts[random() % std::size(kTexts)]);
                if (HasFatalFailure()) return;
                break;
            case 2:
                if (random() % 3 == 0) {
                    DeleteAndCommit(near, true);
                    if (HasFatalFailure()) return;
                    gone.insert(near);
                }
                break;
            default: break;
            }
        }
        for (int twice = 0; twice < 2; ++twice) {
            DBData byPrograms, byLoop;
            programs(true);
            const std::string answered = describe(cursor.GetData(byPrograms, spec, calculation, 0, 0), byPrograms);
            programs(false);
            EXPECT_EQ(answered, describe(cursor.GetData(byLoop, spec, calculation, 0, 0), byLoop));
            // A deleted record answers as an id no record has.
            if (gone.count(id)) {
                EXPECT_EQ(answered, missing);
            }
        }
        ++read;
    }
    programs(true);
    EXPECT_EQ(read, size_t(kLast));
    // The programs answered most reads.
    DBCalcSolver* solver = mUser->GetCalcSolver();
    ASSERT_NE(solver, nullptr);
    EXPECT_GT(solver->CountNumberProgramAnswers(), size_t(kLast));
    mUser->ReleaseCalcSolver(solver);
}

}  // namespace
}  // namespace Quarn::TransactionTest
