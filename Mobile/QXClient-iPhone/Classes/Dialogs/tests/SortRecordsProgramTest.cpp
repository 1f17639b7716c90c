// The Sort Records dialog in the real program under Xvfb: asked for by the menu command,
// its rows clicked by xdotool, the order it applies read back from the window's records.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Schema/DBSchema.h"
#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/App/tests/ClientProgram.h"
#include "Mobile/QXClient-iPhone/Classes/Dialogs/SortOrderEditor.h"
#include "Platform/UI/Snapshot.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXUserModel/tests/UserModelFixture.h"

namespace Quarn::ClientTest {
namespace {

constexpr int kSortRecordsCommand = 50196;

struct SortFiles : UserModelTest::UserModelFiles {
    void TestBody() override {}
    void Start() { SetUp(); }
    void Stop() { TearDown(); }
    using UserModelFiles::FullName;
    using UserModelFiles::Login;
    using UserModelFiles::mFolder;
    using UserModelFiles::PathOf;

    // A list of n records reading "Name n" down to "Name 1" (two digits) in the text field
    // "Name", which its one layout shows beside the container field "Picture".
    void MakeList(const std::string& name, int n) {
        using namespace UserModelTest;
        mLayoutKey = HBSerialKey<7>();
        FileSpec spec;
        spec.autoLogin = true;
        spec.containerField = true;
        spec.layoutFlags = {uint32_t(QXLayout::kListIsDefault)};
        for (uint64_t id = 1; id <= uint64_t(n); ++id) spec.records.push_back(id);
        const MadeFile made = Make(name, spec);
        mLayoutKey = made.layouts[0];
        mOccurrence = made.occurrences[0];
        TestSession writer(Login());
        RefCountedObjPtr<DBFileUser> out;
        ASSERT_EQ(int(writer.OpenFileUser(out, PathOf(name), nullptr, DBAuthenticationInfo(), 0)), 0);
        auto* file = dynamic_cast<QXFileUser*>(out.Get());
        ASSERT_NE(file, nullptr);
        {
            DBTransaction transaction;
            DBField field(*file, kTable, kTextField);
            for (int i = 0; i < n; ++i) {
                DBRecordCursor cursor(*file, kTable, HBSerialKey<9>(uint64_t(i + 1)));
                DBData value;
                char text[32];
                std::snprintf(text, sizeof text, "Name %02d", n - i);
                EXPECT_EQ(int(value.SetAsText(std::string(text), file->GetLocale(), kDBText)), 0);
                EXPECT_EQ(int(cursor.PutData(transaction, value, DBFieldSpec(kTable, kTextField, 1), field, nullptr, true)), 0);
            }
            EXPECT_EQ(int(transaction.Commit(nullptr, false, false)), 0);
        }
        {
            DBSchema schema(*file);
            DBFieldCatalog* catalog = schema.GetFieldCatalog(kTable, false);
            ASSERT_NE(catalog, nullptr);
            ASSERT_EQ(int(catalog->Open()), 0);
            for (const auto& [key, fieldName] : {std::pair{&kTextField, "Name"}, std::pair{&kPictureField, "Picture"}}) {
                DBField field(*catalog, *key);
                ASSERT_EQ(int(field.Open()), 0);
                EXPECT_EQ(int(field.SetName(GetUnistringValue(fieldName))), 0);
                EXPECT_EQ(int(field.Commit(true, nullptr)), 0);
            }
            const DBError committed = schema.Commit(nullptr);
            EXPECT_TRUE(committed == 0 || committed == 3) << int(committed);
        }
        QXLayout layout(file->GetLayoutCatalog(), made.layouts[0]);
        ASSERT_EQ(int(layout.Open()), 0);
        EXPECT_TRUE(layout.GetPartList().GetList()->AddPart(LayoutPart(LayoutPart::kBody, Coord(30))));
        LayoutObjectListIter list = layout.GetObjectList(true);
        // The text field, and the container field, which cannot be sorted on.
        const HBSerialKey<5>* keys[] = {&kTextField, &kPictureField};
        for (int k = 0; k < 2; ++k) {
            LayoutObject object(LayoutObject::kField);
            object.mBoundsRect = CoordRect(Coord(10 + 220 * k), Coord(5), Coord(210 + 220 * k), Coord(25));
            object.SetFieldSpec(DBFieldSpec(made.occurrences[0], *keys[k], 1));
            object.SetNumOfReps(1);
            EXPECT_GE(list.GetList()->Add(object, nullptr), 0);
        }
        EXPECT_EQ(int(layout.Commit(true, nullptr)), 0);
    }
    HBSerialKey<7> mLayoutKey;
    HBSerialKey<5> mOccurrence;
};

// What the dialog lists, gathered from a real file: the layout's fields once each, the
// container field marked so that it cannot be sorted on.
TEST(GatherSortFieldsTest, TheLayoutsFieldsWithTheirKinds) {
    using namespace UserModelTest;
    SortFiles files;
    files.Start();
    files.MakeList("Fields.qx7", 2);
    ASSERT_FALSE(::testing::Test::HasFailure());
    {
        TestSession reader(files.Login());
        RefCountedObjPtr<DBFileUser> out;
        ASSERT_EQ(int(reader.OpenFileUser(out, files.PathOf("Fields.qx7"), nullptr, DBAuthenticationInfo(), 0)), 0);
        auto* file = dynamic_cast<QXFileUser*>(out.Get());
        ASSERT_NE(file, nullptr);
        std::vector<SortField> fields;
        {
            QXLayout layout(file->GetLayoutCatalog(), files.mLayoutKey);
            fields = GatherSortFields(layout);
        }
        ASSERT_EQ(fields.size(), 2u);
        EXPECT_EQ(fields[0].spec, DBFieldSpec(files.mOccurrence, kTextField, 1));
        EXPECT_FALSE(fields[0].container);
        EXPECT_FALSE(fields[0].summary);
        EXPECT_EQ(fields[1].spec, DBFieldSpec(files.mOccurrence, kPictureField, 1));
        EXPECT_TRUE(fields[1].container);
        SortOrderEditor editor;
        editor.setSortSpec(DBSortSpec(), fields);
        EXPECT_TRUE(editor.allowSelectionForField(fields[0].spec));
        EXPECT_FALSE(editor.allowSelectionForField(fields[1].spec));
        out = nullptr;
        (void)reader.CloseAllFileUsers();
    }
    files.Stop();
}

class SortRecordsProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display: run the shell tests through tools/shell-test-env";
        mFiles.Start();
        mRoot = mFiles.mFolder + "/program";
    }
    void TearDown() override {
        if (!mRoot.empty()) mFiles.Stop();
    }
    void Open(ClientProgram& program, int records) {
        mFiles.MakeList("List.qx7", records);
        ASSERT_FALSE(HasFailure());
        ASSERT_TRUE(program.Start());
        ASSERT_TRUE(program.WaitForLog("home presented"));
        ASSERT_EQ(program.Ask("open " + mFiles.FullName("List.qx7")), "ok");
        ASSERT_TRUE(program.WaitForLog("window selected")) << program.Ask("log");
        Settle(program);
    }
    static void Settle(const ClientProgram& program) {
        for (int i = 0; i < 3; ++i) ASSERT_EQ(program.Ask("wait-idle"), "idle");
    }
    static bool AwaitView(const ClientProgram& program, const std::string& text, bool present = true) {
        for (int i = 0; i < 200; ++i) {
            if ((program.Ask("dump-tree").find(text) != std::string::npos) == present) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    static std::string WaitFor(const ClientProgram& program, const std::string& question, const std::string& expected) {
        std::string now;
        for (int i = 0; i < 100; ++i) {
            now = program.Ask(question);
            if (now == expected) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return now;
    }
    // A click once the view has stopped moving (its frame the same twice running).
    static bool Click(const ClientProgram& program, const std::string& text) {
        double f[4] = {0, 0, 0, 0}, last[4] = {-1, -1, -1, -1};
        for (int i = 0; i < 100; ++i) {
            if (program.FrameOf(text, f) && f[2] > 0 && std::equal(f, f + 4, last)) break;
            std::copy(f, f + 4, last);
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
        }
        return f[2] > 0 && program.ClickOn(text);
    }
    // The dialog's row of the text field: the first row below the fields' header.
    bool ClickFirstField(const ClientProgram& program) {
        double header[4];
        if (!program.FrameOf("Label \"Fields\"", header)) return false;
        const std::string window = program.Window();
        RunCommand({"xdotool", "mousemove", "--window", window, std::to_string(int(header[0] + 40)),
                    std::to_string(int(header[1] + header[3] + 22)), "click", "1"});
        RunCommand({"xdotool", "mousemove", "1010", "760"});
        return true;
    }
    // The dialog's part of the view tree: the screen whose bar (the last bar of the tree)
    // is its first child, and the lines indented below it.
    static std::string DialogDump(const std::string& dump) {
        std::vector<std::string> lines;
        std::istringstream in(dump);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        size_t bar = lines.size();
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].find("CenterBox") != std::string::npos) bar = i;
        if (bar == lines.size()) return "";
        const size_t barIndent = lines[bar].find_first_not_of(' ');
        size_t root = bar;
        while (root > 0 && lines[root].find_first_not_of(' ') + 4 > barIndent) --root;
        const size_t depth = lines[root].find_first_not_of(' ');
        std::string out = lines[root] + "\n";
        for (size_t i = root + 1; i < lines.size() && lines[i].find_first_not_of(' ') > depth; ++i) out += lines[i] + "\n";
        return out;
    }
    static std::string GoldenFolder() {
        const char* source = std::getenv("QX_SOURCE_DIR");
        return std::string(source ? source : ".") + "/Mobile/QXClient-iPhone/Classes/Dialogs/tests/golden/";
    }
    // The text against the kept file; QX_UPDATE_GOLDEN=1 rewrites it.
    static std::string CompareText(const std::string& text, const std::string& path) {
        const char* update = std::getenv("QX_UPDATE_GOLDEN");
        if (update && std::string(update) == "1") {
            std::ofstream(path) << text;
            return "";
        }
        std::ifstream in(path);
        if (!in) return "missing " + path;
        std::string kept((std::istreambuf_iterator<char>(in)), {});
        return kept == text ? "" : "differs from " + path + ":\n" + text;
    }
    // The window's picture and the dialog's view tree against the kept ones.
    void ExpectPictureAndTree(const ClientProgram& program, const std::string& name) {
        const std::string picture = mRoot + "/" + name + ".png";
        ASSERT_EQ(program.Ask("snapshot " + picture), "ok");
        cairo_surface_t* image = cairo_image_surface_create_from_png(picture.c_str());
        EXPECT_EQ(Platform::UI::CompareWithGolden(image, GoldenFolder() + name + ".png"), "");
        cairo_surface_destroy(image);
        EXPECT_EQ(CompareText(DialogDump(program.Ask("dump-tree")), GoldenFolder() + name + ".txt"), "");
    }
    void OpenDialog(ClientProgram& program) {
        ASSERT_EQ(program.Ask("command " + std::to_string(kSortRecordsCommand)), "ok");
        ASSERT_TRUE(AwaitView(program, "Label \"Fields\"")) << program.Ask("dump-tree");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    SortFiles mFiles;
    std::string mRoot;
};

TEST_F(SortRecordsProgramTest, AFieldChosenInTheDialogSortsTheRecordsAndCancelChangesNothing) {
    ClientProgram program(mRoot);
    Open(program, 12);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(program.Ask("records top-key"), "top record 1");

    // Cancel after choosing the field: the records keep their order, the dialog is gone.
    OpenDialog(program);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(ClickFirstField(program));
    ASSERT_TRUE(AwaitView(program, "Label \"Ascending\"")) << program.Ask("dump-tree");
    ASSERT_TRUE(Click(program, "\"Cancel\""));
    ASSERT_TRUE(AwaitView(program, "Label \"Fields\"", false)) << program.Ask("dump-tree");
    Settle(program);
    EXPECT_EQ(program.Ask("records top-key"), "top record 1");

    // Escape is Cancel too.
    OpenDialog(program);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(ClickFirstField(program));
    ASSERT_TRUE(AwaitView(program, "Label \"Ascending\"")) << program.Ask("dump-tree");
    program.PressKey("Escape");
    ASSERT_TRUE(AwaitView(program, "Label \"Fields\"", false)) << program.Ask("dump-tree");
    Settle(program);
    EXPECT_EQ(program.Ask("records top-key"), "top record 1");

    // The field chosen, then Sort: "Name 01" (the 12th record) comes first.
    OpenDialog(program);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_FALSE(program.Ask("dump-tree").find("Label \"Ascending\"") != std::string::npos)
        << "the cancelled choice came back";
    ASSERT_TRUE(ClickFirstField(program));
    ASSERT_TRUE(AwaitView(program, "Label \"Ascending\"")) << program.Ask("dump-tree");
    ASSERT_TRUE(Click(program, "\"Sort\""));
    ASSERT_TRUE(AwaitView(program, "Label \"Fields\"", false)) << program.Ask("dump-tree");
    EXPECT_EQ(WaitFor(program, "records top-key", "top record 12"), "top record 12") << program.Ask("log");
    EXPECT_EQ(program.Stop(), 0);
}

TEST_F(SortRecordsProgramTest, UnsortAndTheEntryEditorsDirectionReachTheWindow) {
    ClientProgram program(mRoot);
    Open(program, 12);
    ASSERT_FALSE(HasFatalFailure());
    auto sortAscending = [&] {
        OpenDialog(program);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(ClickFirstField(program));
        ASSERT_TRUE(AwaitView(program, "Label \"Ascending\"")) << program.Ask("dump-tree");
        ASSERT_TRUE(Click(program, "\"Sort\""));
        ASSERT_TRUE(AwaitView(program, "Label \"Fields\"", false));
        ASSERT_EQ(WaitFor(program, "records top-key", "top record 12"), "top record 12") << program.Ask("log");
    };
    sortAscending();
    ASSERT_FALSE(HasFatalFailure());

    // The dialog opens on the window's order; Unsort gives the records back in creation order.
    OpenDialog(program);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(AwaitView(program, "Label \"Ascending\"")) << "the window's order is not shown";
    ASSERT_TRUE(Click(program, "\"Unsort\""));
    ASSERT_TRUE(AwaitView(program, "Label \"Fields\"", false));
    EXPECT_EQ(WaitFor(program, "records top-key", "top record 1"), "top record 1") << program.Ask("log");

    // The unsorted window keeps the order it was given, which Sort applies again.
    OpenDialog(program);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(AwaitView(program, "Label \"Ascending\"")) << program.Ask("dump-tree");
    ASSERT_TRUE(Click(program, "\"Sort\""));
    ASSERT_TRUE(AwaitView(program, "Label \"Fields\"", false));
    ASSERT_EQ(WaitFor(program, "records top-key", "top record 12"), "top record 12") << program.Ask("log");

    // Descending chosen in the entry's editor: "Name 12" (the first record) on top.
    OpenDialog(program);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(Click(program, "Label \"Ascending\""));  // the entry's row
    ASSERT_TRUE(AwaitView(program, "Label \"Remove from Order\"")) << program.Ask("dump-tree");
    ASSERT_TRUE(Click(program, "Label \"Descending\""));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ExpectPictureAndTree(program, "sort_entry");
    ASSERT_TRUE(Click(program, "\"Sort Records\"")) << program.Ask("dump-tree");  // the back button
    ASSERT_TRUE(AwaitView(program, "Label \"Remove from Order\"", false));
    ASSERT_TRUE(AwaitView(program, "Label \"Descending\"")) << program.Ask("dump-tree");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ExpectPictureAndTree(program, "sort_order");
    ASSERT_TRUE(Click(program, "\"Sort\""));
    ASSERT_TRUE(AwaitView(program, "Label \"Fields\"", false));
    EXPECT_EQ(WaitFor(program, "records top-key", "top record 1"), "top record 1") << program.Ask("log");
    EXPECT_EQ(program.Stop(), 0);
}

}  // namespace
}  // namespace Quarn::ClientTest
