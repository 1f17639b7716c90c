// Recovery of the user model's catalogs and client status data on real fixture files.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DBEngine/Sessions/DBRecoverInfo.h"
#include "QXScript/QXCustomMenu.h"
#include "QXScript/QXCustomMenuSet.h"
#include "QXUserModel/tests/UserModelFixture.h"
#include "Support/Runtime/Task.h"

namespace Quarn::UserModelTest {
namespace {

// Lets a number of steps go on, then stops.
class StopAfter : public TaskHandler {
public:
    explicit StopAfter(int steps) : mLeft(steps) {}
    // With 2 steps the answers are true, true, false, and it stays false from then on.
    bool Continue(Task&) override { return mLeft-- > 0; }

private:
    int mLeft;
};

class QXFileUserRecoverTest : public UserModelFiles {
protected:
    static KeyPath RecordPath(uint64_t id) {
        const HBSerialKey<9> rid(id);
        return MakePath({&kTable, &KItems, &rid});
    }
    // Keeps, in log order, only the ids these tests look at: 61 for a catalog not asked for and 71
    // to 78 for removed client status. Other log lines do not disturb the counts.
    static std::vector<unsigned long long> Ids(const RecoverInfo& info) {
        std::vector<unsigned long long> ids;
        for (const DBLogger::Line& line : info.mLog.GetLines())
            if (line.group == RecoverInfo::kLogTextGroup && (line.id == 61 || (line.id >= 71 && line.id <= 78)))
                ids.push_back(line.id);
        return ids;
    }
};

TEST_F(QXFileUserRecoverTest, EachCatalogNotAskedForIsLogged) {
    Make("One.qx7");
    QXFileUser* file = Open("One.qx7");
    ASSERT_NE(file, nullptr);
    // The engine's own recovery logs the catalogs it was not asked for first.
    RecoverInfo engine;
    Task engineTask(0, 0, 0, 100);
    // The qualified call runs the engine's recovery alone, which gives the number of lines to
    // expect before the user model adds its own.
    ASSERT_TRUE(file->DBFileUser::Recover(engineTask, engine));
    const size_t engineLines = Ids(engine).size();
    const struct {
        uint32_t options;
        size_t notAsked;
    } cases[] = {{0, 4}, {0x20, 3}, {0x80, 3}, {0x800, 2}, {0x20 | 0x80 | 0x800, 0}};
    for (const auto& c : cases) {
        // A new RecoverInfo for each case keeps the lines of earlier runs out of the count.
        RecoverInfo info;
        info.mOptions = c.options;
        Task task(0, 0, 0, 100);
        EXPECT_TRUE(file->Recover(task, info)) << c.options;
        EXPECT_EQ(Ids(info).size(), engineLines + c.notAsked) << c.options;
    }
}

TEST_F(QXFileUserRecoverTest, RemovingClientStatusKeepsEveryRecord) {
    FileSpec spec;
    spec.records = {1, 2, 3};
    Make("One.qx7", spec);
    {
        HBFile storage(PathOf("One.qx7"));
        ASSERT_TRUE(storage.Open(File::kReadWritePermission));
        HBPosition root;
        ASSERT_TRUE(root.SetAnchorToRoot(&storage));
        // The casts give the braced list a single element type, which the range for needs to
        // deduce it.
        for (const HBAbstractKey* key : {static_cast<const HBAbstractKey*>(&KPageFormat),
                                         static_cast<const HBAbstractKey*>(&KPrintSettings),
                                         static_cast<const HBAbstractKey*>(&KProfile)})
            ASSERT_TRUE(root.Put(MakePath({&KStatus, key}), "x", 1));
        for (uint64_t node : {1065089ull, 1065090ull, 2113663ull})
        {
            const HBSerialKey<5> table(node);
            ASSERT_TRUE(root.Put(MakePath({&table, &KImportOrder}), "order", 5));
        }
        // The position is released before the storage it is anchored in closes, and the storage
        // closes before the session opens the same file.
        root.Disassociate();
        ASSERT_TRUE(storage.Close());
    }
    QXFileUser* file = Open("One.qx7");
    ASSERT_NE(file, nullptr);
    HBPosition root;
    // This position stays anchored in the open database's storage through both recoveries, so the
    // checks below see what each run left there.
    ASSERT_TRUE(root.SetAnchorToRoot(file->GetDatabaseFile()->GetStorageFile()));
    // Shows that the records exist beforehand; otherwise finding them afterwards would say nothing
    // about recovery.
    for (uint64_t id : {1, 2, 3})
        ASSERT_EQ(root.Get(RecordPath(id)), HBPosition::kNode) << id;

    RecoverInfo keep;
    Task task(0, 0, 0, 100);
    ASSERT_TRUE(file->Recover(task, keep));
    EXPECT_EQ(root.Get(MakePath({&KStatus, &KPageFormat})), HBPosition::kValue) << "kept without the option";

    RecoverInfo info;
    // The first three bits ask for all the user model's catalogs, so any 61 still logged comes
    // from the engine's recovery and is dropped below.
    info.mOptions = 0x20 | 0x80 | 0x800 | 0x1000;
    ASSERT_TRUE(file->Recover(task, info));
    std::vector<unsigned long long> removed;
    for (unsigned long long id : Ids(info))
        if (id != 61) removed.push_back(id);
    // Comparing whole vectors also checks the order, and that each id is logged exactly once.
    EXPECT_EQ(removed, (std::vector<unsigned long long>{71, 72, 73, 74, 75, 76, 77, 78}));
    for (const HBAbstractKey* key : {static_cast<const HBAbstractKey*>(&KPageFormat),
                                     static_cast<const HBAbstractKey*>(&KPrintSettings),
                                     static_cast<const HBAbstractKey*>(&KProfile)})
        EXPECT_EQ(root.Get(MakePath({&KStatus, key})), HBPosition::kNoEntry);
    // The whole table node must be gone, not just the import order stored under it.
    for (uint64_t node : {1065089ull, 1065090ull, 2113663ull})
        EXPECT_EQ(root.Get(HBSerialKey<5>(node)), HBPosition::kNoEntry) << node;
    for (uint64_t id : {1, 2, 3})
        EXPECT_EQ(root.Get(RecordPath(id)), HBPosition::kNode) << id;
    root.Disassociate();
}

TEST_F(QXFileUserRecoverTest, AStopEndsRecoveryAtTheNextStep) {
    Make("One.qx7");
    QXFileUser* file = Open("One.qx7");
    ASSERT_NE(file, nullptr);
    // Unstopped, every step runs: count the steps the whole recovery asks.
    size_t whole = 0;
    {
        RecoverInfo info;
        Task task(0, 0, 0, 100);
        ASSERT_TRUE(file->Recover(task, info));
        // This counts matching log lines, not steps, since a step may log none of them.
        whole = Ids(info).size();
    }
    std::vector<size_t> logged;
    // Each run allows one more step than the last, until one finishes. If recovery ever needs 40
    // or more steps, no run here finishes and this limit must grow.
    for (int steps = 0; steps < 40; ++steps) {
        StopAfter stop(steps);
        Task task(0, 1, 0, 0, &stop);
        task.Begin();
        RecoverInfo info;
        const bool finished = file->Recover(task, info);
        task.End();
        // Recorded before the break, so the last entry belongs to the run that finished.
        logged.push_back(Ids(info).size());
        if (finished) break;
    }
    // Two entries mean that at least the run with no steps was stopped.
    ASSERT_GE(logged.size(), 2u);
    EXPECT_EQ(logged.front(), 0u) << "stopped before the user model's steps";
    EXPECT_EQ(logged.back(), whole);
    // More steps may never log less: 0, 0, 1, 3 passes, but 3 followed by 2 fails.
    for (size_t i = 1; i < logged.size(); ++i) EXPECT_LE(logged[i - 1], logged[i]);
}

}  // namespace
}  // namespace Quarn::UserModelTest
