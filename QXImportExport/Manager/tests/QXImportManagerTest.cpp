#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "QXImportExport/Manager/tests/ImportManagerFixture.h"

namespace Quarn::ImportManagerTest {
namespace {

using Table = std::vector<std::vector<std::string>>;
using Ids = std::vector<uint64_t>;

class ImportManager : public ImportFiles {};

// Source rows "n<i>", "c<i>", "<i>".
Table Numbered(int count, int from = 1) {
    Table rows;
    for (int i = from; i < from + count; ++i)
        rows.push_back({"n" + std::to_string(i), "c" + std::to_string(i), std::to_string(i)});
    return rows;
}

void MapNameCityAmount(QXImportOptions& options) {
    SetMap(options, {{kName, Kind::kImport}, {kCity, Kind::kImport}, {kAmount, Kind::kImport}});
}

TEST_F(ImportManager, AddsEveryRowOfACommaFile) {
    MakeTarget(2);
    Put(*mTarget, 1, kName, "old");
    auto manager = Manager(WriteCSV("rows.csv", {{"Ann", "Oslo", "7"}, {"Bo, Jr.", "\"Rome\"", "7.50"}}), D::FTCommaSep);
    manager->mMapping = MapNameCityAmount;
    EXPECT_EQ(int(manager->PerformImport(D::FTNone)), 0);
    EXPECT_EQ(manager->GetRecordsImported(), 2);
    EXPECT_EQ(Rows(*mTarget, {kName, kCity, kAmount}),
              (Table{{"1", "old", "", ""}, {"2", "", "", ""}, {"3", "Ann", "Oslo", "7"}, {"4", "Bo, Jr.", "\"Rome\"", "7.50"}}));
    // The found set shows the added records; the summary is given.
    EXPECT_EQ(FoundIds(), (Ids{3, 4}));
    EXPECT_EQ(manager->mSummaries, (std::vector<std::vector<long long>>{{2, 0, 0}}));
}

// A stop at the n-th progress call keeps the batches of 25 committed before it.
TEST_F(ImportManager, ACancelKeepsTheBatchesCommittedBeforeIt) {
    struct Case {
        int rows, stopAt;
        bool dialog;
        long long kept;
        int result;
    };
    const Case cases[] = {
        {24, 0, false, 24, 0}, {25, 0, false, 25, 0}, {60, 0, false, 60, 0},  // 1, 2 and 3 commits
        {100, 60, false, 50, 1}, {100, 26, false, 25, 1}, {100, 25, false, 0, 1},
        {100, 60, true, 50, 0},  // reported, summary shown, 0
    };
    int n = 0;
    for (const Case& c : cases) {
        mTargetName = "T" + std::to_string(++n) + ".qx7";
        SCOPED_TRACE(testing::Message() << c.rows << " rows, stop at " << c.stopAt << (c.dialog ? " with dialog" : ""));
        MakeTarget(1);
        StoreOptions(0, 0, {{kName, Kind::kImport}, {kCity, Kind::kImport}, {kAmount, Kind::kImport}});
        if (!c.dialog) RunAsStep(QXImportManager::kStepNoDialog);
        auto manager = Manager(WriteCSV("rows.csv", Numbered(c.rows)), D::FTCommaSep);
        manager->mHandler.mStopAt = c.stopAt;
        const size_t errorsBefore = mSession->mErrors.size();
        EXPECT_EQ(int(manager->PerformImport(D::FTNone)), c.result);
        EXPECT_EQ(manager->GetRecordsImported(), c.kept);
        // What a fresh look at the file holds: the record made with the file and the kept ones.
        const Table rows = Rows(*mTarget, {kName});
        ASSERT_EQ(rows.size(), size_t(1 + c.kept));
        if (c.kept > 0) {
            EXPECT_EQ(rows.back()[1], "n" + std::to_string(c.kept));
        }
        EXPECT_EQ(manager->mSummaries.size(), c.dialog ? 1u : 0u);
        if (c.dialog) {
            EXPECT_EQ(mSession->mErrors.back(), 1);
        }
        if (!c.dialog) {
            EXPECT_EQ(mSession->mErrors.size(), errorsBefore);
        }
        manager.reset();
        static_cast<ImportRuntime&>(mSession->GetScriptRuntime()).SetCurrentStep(ScriptStep());
    }
}

}  // namespace
}  // namespace Quarn::ImportManagerTest
