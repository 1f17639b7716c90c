// The record views of the real program under Xvfb: a list of a thousand records drawn in
// tiles by the engine thread, scrolled by the mouse wheel and zoomed, compared with kept
// pictures; the tiles' cells, generations and pictures read through the control socket.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "Mobile/QXClient-iPhone/Classes/App/tests/ClientProgram.h"
#include "Platform/UI/Snapshot.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXUserModel/tests/UserModelFixture.h"

namespace Quarn::ClientTest {
namespace {

struct ListFiles : UserModelTest::UserModelFiles {
    void TestBody() override {}
    void Start() { SetUp(); }
    void Stop() { TearDown(); }
    using UserModelFiles::FullName;
    using UserModelFiles::mFolder;

    // A file of n records "Record 1" ... whose first layout shows them as a list: a body 30
    // points high holding the text field.
    void MakeList(const std::string& name, int n) {
        using namespace UserModelTest;
        FileSpec spec;
        spec.autoLogin = true;
        spec.layoutFlags = {uint32_t(QXLayout::kListIsDefault)};
        for (uint64_t id = 1; id <= uint64_t(n); ++id) spec.records.push_back(id);
        const MadeFile made = Make(name, spec);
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
                ASSERT_EQ(int(value.SetAsText("Record " + std::to_string(i + 1), file->GetLocale(), kDBText)), 0);
                ASSERT_EQ(int(cursor.PutData(transaction, value, DBFieldSpec(kTable, kTextField, 1), field, nullptr,
                                             true)),
                          0);
            }
            ASSERT_EQ(int(transaction.Commit(nullptr, false, false)), 0);
        }
        QXLayout layout(file->GetLayoutCatalog(), made.layouts[0]);
        ASSERT_EQ(int(layout.Open()), 0);
        ASSERT_TRUE(layout.GetPartList().GetList()->AddPart(LayoutPart(LayoutPart::kBody, Coord(30))));
        LayoutObjectListIter list = layout.GetObjectList(true);
        LayoutObject object(LayoutObject::kField);
        object.mBoundsRect = CoordRect(Coord(10), Coord(5), Coord(210), Coord(25));
        object.SetFieldSpec(DBFieldSpec(made.occurrences[0], kTextField, 1));
        object.SetNumOfReps(1);
        ASSERT_EQ(list.GetList()->Add(object, nullptr), 0);
        ASSERT_EQ(int(layout.Commit(true, nullptr)), 0);
    }
};

struct Tile {
    double x = 0, y = 0, width = 0, height = 0, scale = 0;
    int current = 0;
    bool waiting = false, drawn = false;
};

struct Tiles {
    double scale = 0;
    std::vector<Tile> tiles;
    int queued = -1;
    bool AllDrawn() const {
        if (tiles.empty() || queued != 0) return false;
        for (const Tile& t : tiles)
            if (t.waiting || !t.drawn || t.scale != scale) return false;
        return true;
    }
};

Tiles ReadTiles(const ClientProgram& program, const std::string& view = "body") {
    Tiles out;
    std::istringstream in(program.Ask("tiles " + view));
    for (std::string word; in >> word;) {
        if (word == "scale") in >> out.scale;
        else if (word == "queued") in >> out.queued;
        else if (word == "tile") {
            Tile t;
            in >> t.x >> t.y >> t.width >> t.height >> t.scale >> t.current >> t.waiting >> t.drawn;
            out.tiles.push_back(t);
        }
    }
    return out;
}

class TiledRecordViewProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display: run the shell tests through tools/shell-test-env";
        mFiles.Start();
        mRoot = mFiles.mFolder + "/program";
        const char* scale = std::getenv("GDK_SCALE");
        mScale = scale && std::string(scale) == "2" ? 2 : 1;
    }
    void TearDown() override {
        if (!mRoot.empty()) mFiles.Stop();
    }
    void OpenList(ClientProgram& program, int records) {
        mFiles.MakeList("List.qx7", records);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(program.Start());
        ASSERT_TRUE(program.WaitForLog("home presented"));
        ASSERT_EQ(program.Ask("open " + mFiles.FullName("List.qx7")), "ok");
        ASSERT_TRUE(program.WaitForLog("window selected")) << program.Ask("log");
        Settle(program);
    }
    static void Settle(const ClientProgram& program) {
        for (int i = 0; i < 3; ++i) ASSERT_EQ(program.Ask("wait-idle"), "idle");
    }
    // Waits until every tile of the body has its picture at the view's scale (the idle
    // clean-up has then dropped the old scale's).
    static Tiles WaitForDrawn(const ClientProgram& program) {
        Tiles now;
        for (int i = 0; i < 200; ++i) {
            Settle(program);
            now = ReadTiles(program);
            if (now.AllDrawn()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return now;
    }
    static std::string GoldenFolder() {
        const char* source = std::getenv("QX_SOURCE_DIR");
        return std::string(source ? source : ".") + "/Mobile/QXClient-iPhone/Classes/Drawing/tests/golden/";
    }
    // The window's picture against the kept one of this scale.
    void ExpectPicture(const ClientProgram& program, const std::string& name) {
        const std::string file = name + "_s" + std::to_string(mScale) + ".png";
        const std::string png = mFiles.mFolder + "/" + file;
        ASSERT_EQ(program.Ask("snapshot " + png), "ok");
        if (const char* keep = std::getenv("QX_KEEP_PICTURES"))
            std::filesystem::copy_file(png, std::string(keep) + "/" + file,
                                       std::filesystem::copy_options::overwrite_existing);
        cairo_surface_t* image = cairo_image_surface_create_from_png(png.c_str());
        EXPECT_EQ(Platform::UI::CompareWithGolden(image, GoldenFolder() + file), "") << file;
        cairo_surface_destroy(image);
    }
    ListFiles mFiles;
    std::string mRoot;
    int mScale = 1;
};

TEST_F(TiledRecordViewProgramTest, AThousandRecordListIsDrawnInTilesScrolledAndZoomed) {
    ClientProgram program(mRoot);
    OpenList(program, 1000);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(program.Ask("records"), "row=1 count=1000");
    // 320 points wide, the body below the title bar: one 512-point cell from the gutter's
    // -4 covers what shows; its bitmap is at the screen's density.
    Tiles tiles = WaitForDrawn(program);
    ASSERT_TRUE(tiles.AllDrawn()) << program.Ask("tiles body");
    EXPECT_EQ(tiles.scale, 1);
    ASSERT_EQ(tiles.tiles.size(), 1u) << program.Ask("tiles body");
    EXPECT_EQ(tiles.tiles[0].x, -4);
    EXPECT_EQ(tiles.tiles[0].y, 0);
    EXPECT_EQ(tiles.tiles[0].width, 512);
    ExpectPicture(program, "list_top");

    // The wheel scrolls the body past the first cell: the cells below are made and drawn,
    // and the first goes once it is out of reach.
    const std::string window = program.Window();
    RunCommand({"xdotool", "mousemove", "--window", window, "160", "240"});
    for (int i = 0; i < 12; ++i) RunCommand({"xdotool", "click", "5"});
    tiles = WaitForDrawn(program);
    ASSERT_TRUE(tiles.AllDrawn()) << program.Ask("tiles body");
    double top = 1e9;
    for (const Tile& t : tiles.tiles) top = std::min(top, t.y);
    EXPECT_GE(top, 0);
    bool below = false;
    for (const Tile& t : tiles.tiles) below = below || t.y >= 512;
    EXPECT_TRUE(below) << program.Ask("tiles body");
    ExpectPicture(program, "list_scrolled");

    // Zoomed in: tiles of the larger render scale, 512 / s points a side (256 at 2, 342 at
    // 1.5); the old ones leave once the new are drawn.
    ASSERT_EQ(program.Ask("zoom-rect 0 0 160 240 0 0.25"), "ok");
    tiles = WaitForDrawn(program);
    ASSERT_TRUE(tiles.AllDrawn()) << program.Ask("tiles body");
    EXPECT_GT(tiles.scale, 1);
    for (const Tile& t : tiles.tiles) EXPECT_EQ(t.width, std::ceil(512 / tiles.scale));
    ExpectPicture(program, "list_zoomed");

    // A memory warning keeps only the tiles that show.
    EXPECT_EQ(program.Ask("memory-warning"), "ok");
    Settle(program);
    const Tiles kept = ReadTiles(program);
    EXPECT_LE(kept.tiles.size(), tiles.tiles.size());
    EXPECT_FALSE(kept.tiles.empty());
    EXPECT_EQ(program.Stop(), 0);
}

TEST_F(TiledRecordViewProgramTest, ARecordChangeRedrawsTheShownTileWithANewGeneration) {
    ClientProgram program(mRoot);
    OpenList(program, 30);
    ASSERT_FALSE(HasFatalFailure());
    Tiles tiles = WaitForDrawn(program);
    ASSERT_TRUE(tiles.AllDrawn()) << program.Ask("tiles body");
    ASSERT_EQ(tiles.tiles.size(), 1u);
    const int generation = tiles.tiles[0].current;
    // The next record: the gutter moves to the second row, the tile is drawn again.
    ASSERT_EQ(program.Ask("command 49249"), "ok");
    for (int i = 0; i < 100 && program.Ask("records") != "row=2 count=30"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(program.Ask("records"), "row=2 count=30");
    tiles = WaitForDrawn(program);
    ASSERT_TRUE(tiles.AllDrawn()) << program.Ask("tiles body");
    ASSERT_EQ(tiles.tiles.size(), 1u);
    EXPECT_GT(tiles.tiles[0].current, generation);
    ExpectPicture(program, "list_second_record");
    EXPECT_EQ(program.Stop(), 0);
}

// Taps on the records of the real program, by xdotool on the body's widget: the focus and
// record read on the engine thread, the zooms from the calls the view controller recorded.
class RecordDataViewProgramTest : public TiledRecordViewProgramTest {
protected:
    // The window's point of a layout point of the body (the list starts 4 points left of the
    // layout, where the gutter lies), at zoom 1.
    std::pair<std::string, std::string> At(const ClientProgram& program, double x, double y) {
        double frame[4] = {0, 0, 0, 0};
        // The body is the one record view a list without header or footer shows.
        EXPECT_TRUE(program.FrameOf("QxTiledView", frame)) << program.Ask("dump-tree");
        return {std::to_string(int(frame[0] + x + 4)), std::to_string(int(frame[1] + y))};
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
    static int ZoomCalls(const ClientProgram& program) {
        std::istringstream in(program.Ask("window"));
        int n = 0;
        for (std::string line; std::getline(in, line);) n += line.rfind("call zoomToRect", 0) == 0;
        return n;
    }
    // Lets any pending half of a tap run out (0.3 s after the last release) and the ticks apply it.
    static void Quiet(const ClientProgram& program) {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        Settle(program);
    }
};

TEST_F(RecordDataViewProgramTest, ATapEntersTheFieldOfTheRecordUnderIt) {
    ClientProgram program(mRoot);
    OpenList(program, 30);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(program.Ask("focus"), "none");
    const std::string window = program.Window();
    const auto [x, y] = At(program, 50, 75);  // the field of the third record
    RunCommand({"xdotool", "mousemove", "--window", window, x, y, "click", "1"});
    EXPECT_EQ(WaitFor(program, "focus", "object=0 row=3"), "object=0 row=3");
    EXPECT_EQ(program.Ask("records"), "row=3 count=30");
    EXPECT_EQ(program.Stop(), 0);
}

TEST_F(RecordDataViewProgramTest, APressLiftedOnAnotherRecordDoesNothing) {
    ClientProgram program(mRoot);
    OpenList(program, 30);
    ASSERT_FALSE(HasFatalFailure());
    const std::string window = program.Window();
    const auto [x, y] = At(program, 50, 75);
    RunCommand({"xdotool", "mousemove", "--window", window, x, y, "mousedown", "1"});
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the target is taken
    for (int step = 1; step <= 6; ++step) {
        const auto [mx, my] = At(program, 50, 75 + step * 10);
        RunCommand({"xdotool", "mousemove", "--window", window, mx, my});
    }
    RunCommand({"xdotool", "mouseup", "1"});
    Quiet(program);
    EXPECT_EQ(program.Ask("focus"), "none");
    EXPECT_EQ(program.Ask("records"), "row=1 count=30");
    EXPECT_EQ(program.Stop(), 0);
}

TEST_F(RecordDataViewProgramTest, ADoubleTapZoomsOnceAndATripleTapNoFurther) {
    ClientProgram program(mRoot);
    OpenList(program, 30);
    ASSERT_FALSE(HasFatalFailure());
    (void)ZoomCalls(program);
    const std::string window = program.Window();
    const auto [x, y] = At(program, 50, 75);
    RunCommand({"xdotool", "mousemove", "--window", window, x, y, "click", "--repeat", "2", "--delay", "80", "1"});
    Quiet(program);
    EXPECT_EQ(ZoomCalls(program), 1);
    EXPECT_EQ(program.Ask("focus"), "none");  // no single tap went through
    EXPECT_EQ(program.Ask("records"), "row=1 count=30");
    const auto [x2, y2] = At(program, 50, 45);
    RunCommand({"xdotool", "mousemove", "--window", window, x2, y2, "click", "--repeat", "3", "--delay", "80", "1"});
    Quiet(program);
    EXPECT_EQ(ZoomCalls(program), 1);  // the second tap's; the third does nothing
    EXPECT_EQ(program.Ask("focus"), "none");
    EXPECT_EQ(program.Stop(), 0);
}

TEST_F(RecordDataViewProgramTest, EditCommandsFollowTheWindowsEnablingOnceTheFieldIsEntered) {
    ClientProgram program(mRoot);
    OpenList(program, 30);
    ASSERT_FALSE(HasFatalFailure());
    // No field entered: the window enables none of them.
    EXPECT_EQ(program.Ask("edit-commands"), "none");
    const std::string window = program.Window();
    const auto [x, y] = At(program, 50, 75);
    RunCommand({"xdotool", "mousemove", "--window", window, x, y, "click", "1"});
    ASSERT_EQ(WaitFor(program, "focus", "object=0 row=3"), "object=0 row=3");
    // In the field, nothing selected: paste (the clipboard brought up to date first), but
    // nothing to cut, copy or delete.
    EXPECT_EQ(WaitFor(program, "edit-commands", "paste"), "paste");
    EXPECT_EQ(program.Stop(), 0);
}

}  // namespace
}  // namespace Quarn::ClientTest
