// The record views of the real program under Xvfb: a list of a thousand records drawn in
// tiles by the engine thread, scrolled by the mouse wheel and zoomed, compared with kept
// pictures; the tiles' cells, generations and pictures read through the control socket.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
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
#include "QXLayout/Layouts/TableLayout.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXLayout/Objects/TLayoutObjectAttrs.h"
#include "QXScript/Scripts/ScriptStep.h"
#include "QXUserModel/tests/UserModelFixture.h"
#include "Support/Runtime/SwapStreams.h"

namespace Quarn::ClientTest {
namespace {

struct ListFiles : UserModelTest::UserModelFiles {
    void TestBody() override {}
    void Start() { SetUp(); }
    void Stop() { TearDown(); }
    using UserModelFiles::FullName;
    using UserModelFiles::mFolder;

    // The shapes of the fixture's first layout.
    enum Shape {
        kList,            // a list: a body 30 points high holding the text field
        kListWithButton,  // the same with a button (Delete Record, no dialog) right of the field
        kTableView,       // a table of the text field with column headers that sort
    };
    // Where the table's column header band lies, in layout points of the header part.
    struct TableGeometry {
        float headerHeight = 0, bandTop = 0, columnLeft = 0, columnRight = 0;
        short column = -1;
    };

    // A file of n records whose first layout has the shape given. The list's records read
    // "Record 1" ...; the table's "Name n" down to "Name 1" (two digits), so that a sort by
    // the column reverses them.
    TableGeometry MakeList(const std::string& name, int n, Shape shape = kList) {
        using namespace UserModelTest;
        TableGeometry geometry;
        FileSpec spec;
        spec.autoLogin = true;
        spec.layoutFlags = {shape == kTableView ? uint32_t(QXLayout::kTableIsDefault | QXLayout::kTableColumnHeaders |
                                                       kColumnsSort)
                                            : uint32_t(QXLayout::kListIsDefault)};
        for (uint64_t id = 1; id <= uint64_t(n); ++id) spec.records.push_back(id);
        const MadeFile made = Make(name, spec);
        TestSession writer(Login());
        RefCountedObjPtr<DBFileUser> out;
        EXPECT_EQ(int(writer.OpenFileUser(out, PathOf(name), nullptr, DBAuthenticationInfo(), 0)), 0);
        auto* file = dynamic_cast<QXFileUser*>(out.Get());
        if (!file) {
            ADD_FAILURE() << "no file user";
            return geometry;
        }
        {
            DBTransaction transaction;
            DBField field(*file, kTable, kTextField);
            for (int i = 0; i < n; ++i) {
                DBRecordCursor cursor(*file, kTable, HBSerialKey<9>(uint64_t(i + 1)));
                DBData value;
                char text[32];
                if (shape == kTableView) std::snprintf(text, sizeof text, "Name %02d", n - i);
                else std::snprintf(text, sizeof text, "Record %d", i + 1);
                EXPECT_EQ(int(value.SetAsText(std::string(text), file->GetLocale(), kDBText)), 0);
                EXPECT_EQ(int(cursor.PutData(transaction, value, DBFieldSpec(kTable, kTextField, 1), field, nullptr,
                                             true)),
                          0);
            }
            EXPECT_EQ(int(transaction.Commit(nullptr, false, false)), 0);
        }
        QXLayout layout(file->GetLayoutCatalog(), made.layouts[0]);
        EXPECT_EQ(int(layout.Open()), 0);
        EXPECT_TRUE(layout.GetPartList().GetList()->AddPart(LayoutPart(LayoutPart::kBody, Coord(30))));
        LayoutObjectListIter list = layout.GetObjectList(true);
        LayoutObject object(LayoutObject::kField);
        object.mBoundsRect = CoordRect(Coord(10), Coord(5), Coord(210), Coord(25));
        object.SetFieldSpec(DBFieldSpec(made.occurrences[0], kTextField, 1));
        object.SetNumOfReps(1);
        const short field = list.GetList()->Add(object, nullptr);
        EXPECT_GE(field, 0);
        if (shape == kTableView && field >= 0) {
            // The table's rows and header band are as high as the field's font, which a
            // layout's editor keeps with the field's attributes.
            TLayoutObjectAttrs attrs;
            attrs.Init(file->GetLocale(), 0, 12);
            attrs.textFormat.mSize = 12;
            attrs.fontHeight = 15;
            EXPECT_TRUE(list.GetList()->GetObjPtr(field)->SetExtendedAttrs(*list.GetList(), attrs));
        }
        if (shape == kListWithButton) {
            // A rectangle grouped as a button whose step deletes the record without asking.
            const CoordRect face(Coord(230), Coord(5), Coord(300), Coord(25));
            auto add = [&](uint8_t kind) {
                LayoutObject part(kind);
                part.mBoundsRect = face;
                return list.GetList()->Add(part, nullptr);
            };
            const short open = add(LayoutObject::kGroupEnd);
            add(LayoutObject::kRoundRect);
            const short button = add(LayoutObject::kGroup);
            ScriptStep step;
            step.SetStepID(kDeleteRecordStep);
            step.SetFlag(ScriptStep::kNoDialog, true);
            StringSwapStream stored;
            EXPECT_TRUE(step.Write(stored));
            unsigned char record[LayoutObject::kButtonStepSize] = {};
            stored.GetIStream().read(reinterpret_cast<char*>(record), sizeof record);
            list.GetList()->GetObjPtr(button)->SetButtonStep(record);
            list.GetList()->RebuildGroup(open, false, false);
            EXPECT_TRUE(list.GetList()->GetObjPtr(button)->IsButton());
        }
        EXPECT_EQ(int(layout.Commit(true, nullptr)), 0);
        if (shape == kTableView) {
            // The table layout made from the form, as the window shows it in table view.
            EXPECT_TRUE(TableLayoutBuilder::Rebuild(layout, nullptr));
            QXLayout table(file->GetLayoutCatalog(), made.layouts[0]);
            table.SetLoadTableLayout(true);
            EXPECT_TRUE(table.HasTableLayout());
            const LayoutPartListIter parts = table.GetPartList();
            const short header = parts.GetList() ? parts.FindPart(LayoutPart::kHeader) : -1;
            const short body = parts.GetList() ? parts.FindPart(LayoutPart::kBody) : -1;
            EXPECT_GE(header, 0);
            EXPECT_GE(body, 0);
            if (header >= 0 && body >= 0) {
                geometry.headerHeight = float(parts[header].mDef.mSize);
                geometry.bandTop = geometry.headerHeight - table.GetLayoutDef().mTableHeaderSize.mValue;
                const LayoutObjectListIter objects = table.GetObjectList(true);
                for (short index : parts[body].mPartObjects.mIndexes) {
                    const LayoutObject& column = *objects.GetList()->GetObjPtr(index);
                    if (column.objType != LayoutObject::kField) continue;
                    geometry.column = index;
                    geometry.columnLeft = column.GetRect().Left().mValue;
                    geometry.columnRight = column.GetRect().Right().mValue;
                    break;
                }
            }
            EXPECT_GE(geometry.column, 0);
            EXPECT_LT(geometry.bandTop, geometry.headerHeight);
        }
        return geometry;
    }

    // The ids of the file's records, and the text of one, read in a session of its own.
    std::vector<uint64_t> RecordIDs(const std::string& name) {
        using namespace UserModelTest;
        std::vector<uint64_t> ids;
        TestSession reader(Login());
        RefCountedObjPtr<DBFileUser> out;
        if (reader.OpenFileUser(out, PathOf(name), nullptr, DBAuthenticationInfo(), 0) != 0 || !out) return ids;
        {
            DBTableProxy* proxy = out->GetTableProxy(kTable);
            RefCountedObjPtr<DBRowSet> all;
            if (proxy && proxy->GetMasterRecordSet(all) == 0 && all) {
                DBRecordCursor cursor;
                cursor.SetRowSet(DBRowSetPtr(all.Get()));
                for (bool on = cursor.Reset(); on; on = cursor.GetNext()) ids.push_back(cursor.GetRowKey().GetSerialKeyValue());
            }
        }
        out = nullptr;
        (void)reader.CloseAllFileUsers();
        return ids;
    }
    using UserModelFiles::ReadInFreshSession;

    static constexpr uint32_t kColumnsSort = 0x800000;
    static constexpr short kDeleteRecordStep = 9;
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
    void OpenList(ClientProgram& program, int records, ListFiles::Shape shape = ListFiles::kList) {
        mGeometry = mFiles.MakeList("List.qx7", records, shape);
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
    ListFiles::TableGeometry mGeometry;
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

TEST_F(RecordDataViewProgramTest, AButtonTappedRunsItsStepOnItsRecordAndASlideOffItRunsNothing) {
    ClientProgram program(mRoot);
    OpenList(program, 30, ListFiles::kListWithButton);
    ASSERT_FALSE(HasFatalFailure());
    const std::string window = program.Window();
    // Pressed on the third record's button, slid onto the fourth's and lifted: nothing.
    {
        const auto [x, y] = At(program, 265, 75);
        RunCommand({"xdotool", "mousemove", "--window", window, x, y, "mousedown", "1"});
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        for (int step = 1; step <= 3; ++step) {
            const auto [mx, my] = At(program, 265, 75 + step * 10);
            RunCommand({"xdotool", "mousemove", "--window", window, mx, my});
        }
        RunCommand({"xdotool", "mouseup", "1"});
        Quiet(program);
        EXPECT_EQ(program.Ask("records"), "row=1 count=30");
    }
    // Tapped: the button's record becomes current and its step deletes it.
    const auto [x, y] = At(program, 265, 75);
    RunCommand({"xdotool", "mousemove", "--window", window, x, y, "click", "1"});
    EXPECT_EQ(WaitFor(program, "records", "row=3 count=29"), "row=3 count=29") << program.Ask("log");
    ASSERT_TRUE(program.WaitForLog("step run")) << program.Ask("log");
    EXPECT_EQ(program.Stop(), 0);
    // In the file: the third record is gone, its neighbours stay as they were.
    const std::vector<uint64_t> ids = mFiles.RecordIDs("List.qx7");
    EXPECT_EQ(ids.size(), 29u);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 3u), 0);
    EXPECT_EQ(mFiles.ReadInFreshSession("List.qx7", 2), "Record 2");
    EXPECT_EQ(mFiles.ReadInFreshSession("List.qx7", 4), "Record 4");
}

TEST_F(RecordDataViewProgramTest, AColumnHeaderTapSortsByItsColumnAndATapNearItsEdgeDoesNothing) {
    ClientProgram program(mRoot);
    OpenList(program, 30, ListFiles::kTableView);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(program.Ask("records top-key"), "top record 1");
    // The header view is the record view above the body.
    double header[4] = {0, 1e9, 0, 0};
    {
        std::istringstream dump(program.Ask("dump-tree"));
        for (std::string line; std::getline(dump, line);) {
            double f[4];
            const size_t at = line.find("QxTiledView (");
            if (at == std::string::npos ||
                std::sscanf(line.c_str() + at, "QxTiledView (%lf,%lf,%lf,%lf)", &f[0], &f[1], &f[2], &f[3]) != 4)
                continue;
            if (f[1] < header[1]) std::copy(f, f + 4, header);
        }
    }
    ASSERT_NE(header[1], 1e9) << program.Ask("dump-tree");
    ASSERT_GE(header[3], mGeometry.headerHeight - 1) << mGeometry.bandTop << " " << mGeometry.headerHeight;
    const std::string window = program.Window();
    const int y = int(header[1] + (mGeometry.bandTop + mGeometry.headerHeight) / 2);
    auto tapAt = [&](float layoutX) {
        RunCommand({"xdotool", "mousemove", "--window", window, std::to_string(int(header[0] + layoutX + 4)),
                    std::to_string(y), "click", "1"});
        Quiet(program);
    };
    // Within 6 points of the column's right edge: the divider, which sorts nothing.
    tapAt(mGeometry.columnRight - 3);
    EXPECT_EQ(program.Ask("records top-key"), "top record 1");
    // On the header: the records sorted by the column, "Name 01" (the 30th) first.
    tapAt((mGeometry.columnLeft + mGeometry.columnRight) / 2);
    EXPECT_EQ(WaitFor(program, "records top-key", "top record 30"), "top record 30")
        << program.Ask("log");
    EXPECT_EQ(program.Ask("records"), "row=30 count=30");
    EXPECT_EQ(program.Stop(), 0);
}

TEST_F(RecordDataViewProgramTest, ATapBelowTheLastRecordReportsNoRecordAndAnEmptySpotLeavesTheField) {
    ClientProgram program(mRoot);
    OpenList(program, 3);
    ASSERT_FALSE(HasFatalFailure());
    const std::string window = program.Window();
    auto tap = [&](double x, double y) {
        const auto [sx, sy] = At(program, x, y);
        RunCommand({"xdotool", "mousemove", "--window", window, sx, sy, "click", "1"});
    };
    auto expectNoRecordAlert = [&] {
        std::string alerts;
        for (int i = 0; i < 100 && (alerts = program.Value("alerts")) != "1"; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_EQ(alerts, "1") << program.Ask("log");
        Settle(program);
        ASSERT_TRUE(program.ClickOn("Button \"OK\"")) << program.Ask("dump-tree");
        Settle(program);
        EXPECT_EQ(program.Value("alerts"), "0");
    };
    // Below the third and last record, nothing focused: the alert, no record selected.
    tap(50, 130);
    expectNoRecordAlert();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(program.Ask("records"), "row=1 count=3");
    EXPECT_EQ(program.Ask("focus"), "none");
    // With the last record current and its field entered: the alert again, the focus kept.
    tap(50, 75);
    ASSERT_EQ(WaitFor(program, "focus", "object=0 row=3"), "object=0 row=3");
    tap(50, 130);
    expectNoRecordAlert();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(program.Ask("focus"), "object=0 row=3");
    // An empty spot of the current record leaves the field.
    tap(290, 75);
    EXPECT_EQ(WaitFor(program, "focus", "none"), "none");
    EXPECT_EQ(program.Ask("records"), "row=3 count=3");
    EXPECT_EQ(program.Stop(), 0);
}

TEST_F(RecordDataViewProgramTest, ASecondFingerCancelsTheTapUnderTheFirst) {
    ClientProgram program(mRoot);
    OpenList(program, 30);
    ASSERT_FALSE(HasFatalFailure());
    const std::string window = program.Window();
    const std::string scroll = program.PathOf("ScrolledWindow (");
    ASSERT_FALSE(scroll.empty()) << program.Ask("dump-tree");
    // A finger rests on the third record's field, its target taken; a second comes down (a
    // pinch begins and ends without moving) and the first is lifted: no tap.
    const auto [x, y] = At(program, 50, 75);
    RunCommand({"xdotool", "mousemove", "--window", window, x, y, "mousedown", "1"});
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ASSERT_EQ(program.Ask("gesture " + scroll + " GtkGestureZoom begin 0"), "ok");
    ASSERT_EQ(program.Ask("gesture " + scroll + " GtkGestureZoom end 0"), "ok");
    RunCommand({"xdotool", "mouseup", "1"});
    Quiet(program);
    EXPECT_EQ(program.Ask("focus"), "none");
    EXPECT_EQ(program.Ask("records"), "row=1 count=30");
    // The next tap is a tap again.
    RunCommand({"xdotool", "mousemove", "--window", window, x, y, "click", "1"});
    EXPECT_EQ(WaitFor(program, "focus", "object=0 row=3"), "object=0 row=3");
    EXPECT_EQ(program.Stop(), 0);
}

}  // namespace
}  // namespace Quarn::ClientTest
