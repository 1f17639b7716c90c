// Recovery of the user model's catalogs and client status data on real fixture files.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DBEngine/Calc/DBCalcScan.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Schema/DBLibrary.h"
#include "DBEngine/Schema/DBSchema.h"
#include "DBEngine/Schema/DBTableCatalog.h"
#include "DBEngine/Sessions/DBRecoverInfo.h"
#include "DBEngine/Values/DBBinaryData.h"
#include "Support/Runtime/ByteBuffer.h"
#include "QXScript/Menus/QXCustomMenu.h"
#include "QXScript/Menus/QXCustomMenuSet.h"
#include "QXUserModel/tests/UserModelFixture.h"
#include "DBEngine/Sessions/DBResource.h"
#include "Support/Runtime/Task.h"

namespace Quarn::UserModelTest {
namespace {

// Lets a number of steps go on, then stops.
class StopAfter : public TaskHandler {
public:
    explicit StopAfter(int steps) : mLeft(steps) {}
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
    ASSERT_TRUE(file->DBFileUser::Recover(engineTask, engine));
    const size_t engineLines = Ids(engine).size();
    const struct {
        uint32_t options;
        size_t notAsked;
    } cases[] = {{0, 4}, {0x20, 3}, {0x80, 3}, {0x800, 2}, {0x20 | 0x80 | 0x800, 0}};
    for (const auto& c : cases) {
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
        for (const HBAbstractKey* key : {static_cast<const HBAbstractKey*>(&KPageFormat),
                                         static_cast<const HBAbstractKey*>(&KPrintSettings),
                                         static_cast<const HBAbstractKey*>(&KProfile)})
            ASSERT_TRUE(root.Put(MakePath({&KStatus, key}), "x", 1));
        for (uint64_t node : {1065089ull, 1065090ull, 2113663ull})
        {
            const HBSerialKey<5> table(node);
            ASSERT_TRUE(root.Put(MakePath({&table, &KImportOrder}), "order", 5));
        }
        root.Disassociate();
        ASSERT_TRUE(storage.Close());
    }
    QXFileUser* file = Open("One.qx7");
    ASSERT_NE(file, nullptr);
    HBPosition root;
    ASSERT_TRUE(root.SetAnchorToRoot(file->GetDatabaseFile()->GetStorageFile()));
    for (uint64_t id : {1, 2, 3})
        ASSERT_EQ(root.Get(RecordPath(id)), HBPosition::kNode) << id;

    RecoverInfo keep;
    Task task(0, 0, 0, 100);
    ASSERT_TRUE(file->Recover(task, keep));
    EXPECT_EQ(root.Get(MakePath({&KStatus, &KPageFormat})), HBPosition::kValue) << "kept without the option";

    RecoverInfo info;
    info.mOptions = 0x20 | 0x80 | 0x800 | 0x1000;
    ASSERT_TRUE(file->Recover(task, info));
    std::vector<unsigned long long> removed;
    for (unsigned long long id : Ids(info))
        if (id != 61) removed.push_back(id);
    EXPECT_EQ(removed, (std::vector<unsigned long long>{71, 72, 73, 74, 75, 76, 77, 78}));
    for (const HBAbstractKey* key : {static_cast<const HBAbstractKey*>(&KPageFormat),
                                     static_cast<const HBAbstractKey*>(&KPrintSettings),
                                     static_cast<const HBAbstractKey*>(&KProfile)})
        EXPECT_EQ(root.Get(MakePath({&KStatus, key})), HBPosition::kNoEntry);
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
        whole = Ids(info).size();
    }
    std::vector<size_t> logged;
    for (int steps = 0; steps < 40; ++steps) {
        StopAfter stop(steps);
        Task task(0, 1, 0, 0, &stop);
        task.Begin();
        RecoverInfo info;
        const bool finished = file->Recover(task, info);
        task.End();
        logged.push_back(Ids(info).size());
        if (finished) break;
    }
    ASSERT_GE(logged.size(), 2u);
    EXPECT_EQ(logged.front(), 0u) << "stopped before the user model's steps";
    EXPECT_EQ(logged.back(), whole);
    for (size_t i = 1; i < logged.size(); ++i) EXPECT_LE(logged[i - 1], logged[i]);
}

// A picture of the file's own library that no layout references goes, in the layouts'
// recovery with container counting, into a record of a new table named so that it does
// not take the name of a table the file has; the library no longer holds it.
TEST_F(QXFileUserRecoverTest, AContainerNoLayoutReferencesMovesIntoANewTable) {
    UniversalPath strings;
    strings.SetCommandLineFormat(U(QX_STRS_FILE));
    ASSERT_TRUE(DBResource::OpenResource(strings));
    struct Texts {
        ~Texts() {
            DBResource::CloseResource();
            DBCalcScan::UnSetup();
        }
    } texts;
    Make("One.qx7");
    QXFileUser* file = Open("One.qx7");
    ASSERT_NE(file, nullptr);
    DBLibrary::InstallContainerLibrary();
    HBSerialKey<5> own{std::in_place, 0};
    own = KUnknown;
    DBBinaryData picture;
    ASSERT_EQ(int(picture.Add(QuadChar("JPEG"), 7, "picture")), 0);
    ASSERT_EQ(int(picture.Save(*file, own)), 0);
    HBSerialKey<7> member{std::in_place, 0};
    member = picture.GetLibraryKey();
    ASSERT_FALSE(member.IsEmpty());
    const unistring taken = DBResource::GetResourceString(129, 41, 1);
    {
        DBSchema schema(*file);
        ASSERT_EQ(int(schema.Open()), 0);
        ASSERT_EQ(int(schema.GetTableCatalog().Open()), 0);
        DBTable table(schema.GetTableCatalog(), KNull);
        ASSERT_EQ(int(table.Create(nullptr)), 0);
        ASSERT_EQ(int(table.SetName(taken)), 0);
        ASSERT_EQ(int(table.Commit(true, nullptr)), 0);
        ASSERT_EQ(int(schema.Commit(nullptr)), 0);
    }

    RecoverInfo info;
    info.mOptions = 0x20 | 0x4;
    Task task(0, 0, 0, 100);
    ASSERT_TRUE(file->Recover(task, info));
    EXPECT_EQ(info.mLibraryRecoverer, nullptr);
    ASSERT_FALSE(info.mStrandedTableKey.IsEmpty());
    ASSERT_FALSE(info.mStrandedObjectFieldKey.IsEmpty());
    ASSERT_FALSE(info.mStrandedSourceFieldKey.IsEmpty());
    const DBTable made(*file, info.mStrandedTableKey);
    const std::string name = Std(made.GetName());
    EXPECT_NE(name, Std(taken));
    EXPECT_EQ(name.rfind(Std(taken), 0), 0u) << name;
    bool logged = false;
    for (const DBLogger::Line& line : info.mLog.GetLines()) logged |= line.group == 151 && line.id == 113;
    EXPECT_TRUE(logged);

    const DBFieldSpec spec(info.mStrandedTableKey, info.mStrandedObjectFieldKey, 1);
    const DBRecordCursor cursor(*file, info.mStrandedTableKey, HBSerialKey<9>(1));
    DBData value;
    ASSERT_EQ(int(cursor.GetData(value, spec, DBField(*file, spec), 0xffff, 0xffff)), 0);
    const DBBinaryData* moved = value.GetBinaryData();
    ASSERT_NE(moved, nullptr);
    ASSERT_EQ(moved->CountStreams(), 1u);
    EXPECT_EQ(moved->GetType(0).AsString(), "JPEG");
    ByteBuffer* buffer = nullptr;
    ASSERT_EQ(int(moved->GetData(0, buffer)), 0);
    ASSERT_NE(buffer, nullptr);
    std::string bytes(buffer->GetLength(), '\0');
    ASSERT_EQ(int(buffer->Get(bytes.data(), 0, uint32_t(bytes.size()))), 0);
    EXPECT_EQ(bytes, "picture");
    DBLibrary library(*file, own);
    EXPECT_EQ(DBLibraryMember(library, member).GetReferenceCount(), 0);
}

}  // namespace
}  // namespace Quarn::UserModelTest
