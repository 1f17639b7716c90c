// Found-set steps run from scripts stored in a real file, with the find requests and the
// sort order the steps store themselves, and omit counts from the step's calculation.

#include <string>
#include <vector>

#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Find/DBRequestCursor.h"
#include "DBEngine/Find/DBRequestSet.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Sets/DBResultSet.h"
#include "DBEngine/Sets/DBSortSpec.h"
#include "QXUserModel/Scripts/tests/ScriptStepsFixture.h"

namespace Quarn::UserModelTest {
namespace {

constexpr short kEnterFind = 22;
constexpr short kFindAll = 23;
constexpr short kOmitMultiple = 26;
constexpr short kPerformFind = 28;
constexpr short kSort = 39;
constexpr int32_t kStored = ScriptStep::kUseSettings | ScriptStep::kHasSettings;

class FoundSetSteps : public ScriptSteps {
protected:
    // Records 1 to 6 holding the texts given.
    void BuildWith(const std::vector<std::string>& texts) {
        FileSpec spec;
        for (size_t i = 0; i < texts.size(); ++i) spec.records.push_back(i + 1);
        Build(spec);
        DBTransaction transaction;
        DBField field(*mFile, kTable, kTextField);
        for (size_t i = 0; i < texts.size(); ++i) {
            DBRecordCursor cursor(*mFile, kTable, HBSerialKey<9>(i + 1));
            DBData value;
            ASSERT_EQ(int(value.SetAsText(texts[i], mFile->GetLocale(), kDBText)), 0);
            ASSERT_EQ(int(cursor.PutData(transaction, value, DBFieldSpec(kTable, kTextField, 1), field, nullptr, true)),
                      0);
        }
        ASSERT_EQ(int(transaction.Commit(nullptr, false, false)), 0);
    }
    // The window's found set, record ids in order.
    std::vector<uint64_t> Found() {
        std::vector<uint64_t> ids;
        DBResultSetPtr found;
        if (mWindow->GetDataEntryModel().GetResultSet(found) != 0) return ids;
        std::unique_ptr<DBCursor> cursor = found->MakeCursor();
        for (bool on = cursor->Reset(); on; on = cursor->GetNext()) ids.push_back(cursor->GetRowKey().GetSerialKeyValue());
        return ids;
    }
    // A step that stores requests for the words (each a request; omit marks prefixed "-").
    StepDef WithRequests(short id, const std::vector<std::string>& words) {
        StepDef step{id, 0, kStored};
        step.store = [this, words](ScriptStepList& list, ScriptStep& stored) {
            if (stored.GetParamKey().IsEmpty()) stored.SetTextData(list, U("x"), 1);  // gives the step its key
            DBRequestSetPtr scratch;
            ASSERT_EQ(int(scratch.Reset(*mFile, mOccurrence, KNull)), 0);
            ASSERT_TRUE(scratch);
            DBRequestCursor cursor(scratch, DBRow::MakeKey(KBegin));
            DBTransaction transaction;
            DBField field(*mFile, kTable, kTextField);
            for (const std::string& word : words) {
                const bool omit = word[0] == '-';
                ASSERT_EQ(int(cursor.Create(transaction, nullptr, true)), 0);
                DBData value;
                ASSERT_EQ(int(value.SetAsText(omit ? word.substr(1) : word, mFile->GetLocale(), kDBText)), 0);
                ASSERT_EQ(int(cursor.PutData(transaction, value, TextSpec(), field, nullptr, false)), 0);
                if (omit) {
                    ASSERT_EQ(int(cursor.SetOmitState(transaction, false, true)), 0);
                }
            }
            ASSERT_EQ(int(transaction.Commit(nullptr, false, false)), 0);
            HBKey<HBAbstractKey::kMaxLength> path;
            ASSERT_TRUE(path.Concat(stored.GetParamKey(), KRequests));
            scratch->SaveSet(list.GetDataPos(), path);
        };
        return step;
    }
    StepDef WithOrder(bool descending) {
        StepDef step{kSort, 0, kStored | ScriptStep::kNoDialog};
        step.store = [this, descending](ScriptStepList& list, ScriptStep& stored) {
            if (stored.GetParamKey().IsEmpty()) stored.SetTextData(list, U("x"), 1);
            DBSortSpec order;
            DBSortSpec::Entry entry;
            entry.mSortOrder = descending ? DBSortSpec::kDescending : DBSortSpec::kAscending;
            entry.SetFieldSpec(TextSpec());
            order.mVector.push_back(entry);
            HBKey<HBAbstractKey::kMaxLength> path;
            ASSERT_TRUE(path.Concat(stored.GetParamKey(), KSortOrder));
            ASSERT_TRUE(order.Write(list.GetDataPos(), path));
        };
        return step;
    }
};

using Ids = std::vector<uint64_t>;

TEST_F(FoundSetSteps, PerformFindUsesTheRequestsTheStepStores) {
    BuildWith({"plum", "fig", "plum pie", "apple", "fig plum", "pear"});
    struct Case {
        std::vector<std::string> words;
        Ids found;
    } cases[] = {
        {{"plum"}, {1, 3, 5}},
        {{"fig", "apple"}, {2, 4, 5}},
        {{"plum", "-fig"}, {1, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words[0]);
        EXPECT_EQ(RunSteps({{kFindAll}, WithRequests(kPerformFind, c.words)}), 0);
        EXPECT_EQ(Found(), c.found);
        EXPECT_EQ(mWindow->GetUserMode(), QXWindowModel::kBrowseMode);
    }
    // Without stored requests the step finds with the window's own: the last ones loaded.
    EXPECT_EQ(RunSteps({{kFindAll}, {kPerformFind}}), 0);
    EXPECT_EQ(Found(), (Ids{1, 3}));
}

TEST_F(FoundSetSteps, EnterFindModeStartsWithTheStepsStoredRequests) {
    BuildWith({"plum", "fig", "plum pie", "apple"});
    EXPECT_EQ(RunSteps({WithRequests(kEnterFind, {"apple", "fig"})}), 0);
    EXPECT_EQ(mWindow->GetUserMode(), QXWindowModel::kFindMode);
    ASSERT_NE(mWindow->GetRequestSet(), nullptr);
    EXPECT_EQ(mWindow->GetRequestSet()->GetRowCount(), 2);
    // A plain perform find then finds with them.
    EXPECT_EQ(RunSteps({{kPerformFind}}), 0);
    EXPECT_EQ(Found(), (Ids{2, 4}));
    // Without stored requests find mode starts from one empty request.
    EXPECT_EQ(RunSteps({{kEnterFind}}), 0);
    EXPECT_EQ(mWindow->GetRequestSet()->GetRowCount(), 1);
}

TEST_F(FoundSetSteps, SortUsesTheOrderTheStepStores) {
    BuildWith({"pear", "apple", "fig", "plum"});
    EXPECT_EQ(RunSteps({WithOrder(false)}), 0);
    EXPECT_EQ(Found(), (Ids{2, 3, 1, 4}));
    EXPECT_EQ(RunSteps({WithOrder(true)}), 0);
    EXPECT_EQ(Found(), (Ids{4, 1, 3, 2}));
    // Without a stored order the step keeps the found set's own.
    EXPECT_EQ(RunSteps({{kSort, 0, ScriptStep::kNoDialog}}), 0);
    EXPECT_EQ(Found(), (Ids{4, 1, 3, 2}));
}

TEST_F(FoundSetSteps, OmitMultipleTakesItsCountFromTheStepsCalculation) {
    BuildWith({"a", "b", "c", "d", "e"});
    struct Case {
        const char* count;
        Ids left;
    } cases[] = {
        {"2", {1, 4, 5}},    // from the second record
        {"10", {1}},         // cut to the records from the current one to the end
        {"0", {1, 2, 3, 4, 5}},
        {"1.6", {1, 3, 4, 5}},  // made a whole number
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        StepDef go{16, 1};  // go to the first record, then the next
        StepDef next{16, 4};
        StepDef omit{kOmitMultiple, 0, ScriptStep::kHasCalculation | ScriptStep::kNoDialog, std::nullopt, {{0, c.count}}};
        EXPECT_EQ(RunSteps({{kFindAll}, go, next, omit}), 0);
        EXPECT_EQ(Found(), c.left);
    }
}

}  // namespace
}  // namespace Quarn::UserModelTest
