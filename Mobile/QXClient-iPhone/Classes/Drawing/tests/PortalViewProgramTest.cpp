// The focused portal's own scrolling rows in the real program under Xvfb: a portal's field
// tapped by xdotool, the portal view over its rows read through the control socket, the
// knob dragged to the bottom, the portal left and another entered; pictures against kept
// ones.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Mobile/QXClient-iPhone/Classes/App/tests/ClientProgram.h"
#include "Platform/UI/Snapshot.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXLayout/Objects/TLayoutObjectAttrs.h"
#include "QXUserModel/tests/PortalFixture.h"

namespace Quarn::ClientTest {
namespace {

constexpr uint32_t kInk = 0x000000, kRowFill = 0xFFFFFF, kAltFill = 0xF0F0F0;

struct PortalProgramFiles : UserModelTest::PortalFiles {
    void TestBody() override {}
    void Start() { SetUp(); }
    void Stop() { TearDown(); }
    using UserModelFiles::FullName;
    using UserModelFiles::mFolder;

    // Parent 1 ("a") has 20 related records "Row 1" … "Row 20", parent 2 ("b") two. The
    // layout's two scrolling portals show five rows of 20 points each with the children's
    // value field: the first at (2, 40) with a 1-point border, the second at (2, 200)
    // with a 3-point border; both rows frames are 300 points wide (the scroll bar's 12
    // points beside them).
    void Make(const std::string& name) {
        using namespace UserModelTest;
        PortalSpec spec;
        spec.autoLogin = true;
        spec.canCreate = false;
        spec.parents = {{1, "a"}, {2, "b"}};
        for (uint64_t i = 1; i <= 20; ++i) spec.children[100 + i] = {"a", "Row " + std::to_string(i)};
        spec.children[201] = {"b", "Other 1"};
        spec.children[202] = {"b", "Other 2"};
        const MadePortalFile made = MakePortalFile(name, spec);
        TestSession writer(Login());
        RefCountedObjPtr<DBFileUser> out;
        ASSERT_EQ(int(writer.OpenFileUser(out, PathOf(name), nullptr, DBAuthenticationInfo(), 0)), 0);
        auto* file = dynamic_cast<QXFileUser*>(out.Get());
        ASSERT_NE(file, nullptr);
        QXLayout layout(file->GetLayoutCatalog(), made.file.layouts[0]);
        ASSERT_EQ(int(layout.Open()), 0);
        ASSERT_TRUE(layout.GetPartList().GetList()->AddPart(LayoutPart(LayoutPart::kBody, Coord(360))));
        LayoutObjectListIter list = layout.GetObjectList(true);
        LayoutObjectList& objects = *list.GetList();
        auto style = [](int8_t width, uint32_t fill) {
            DrawStyle s;
            s.linePat = kPatternSolid, s.lineWidth = width, s.lineColor = kInk;
            s.fillPat = kPatternSolid, s.fillEffect = 0, s.fillColor = fill;
            return s;
        };
        // Five rows of 19 + 1 (border 1: 101 high) or 17 + 3 (border 3: 103 high).
        const struct {
            float top;
            int8_t border;
        } portals[] = {{40, 1}, {200, 3}};
        for (const auto& p : portals) {
            LayoutObject portal(LayoutObject::kPortal);
            portal.mBoundsRect =
                CoordRect(CoordPoint(2, p.top), CoordSize(312 + 2 * float(p.border), p.border == 1 ? 101 : 103));
            EXPECT_TRUE(portal.SetPortalTableKey(made.child));
            portal.SetNumOfRows(5);
            portal.SetInitialRow(1);
            portal.SetPortalFlag(LayoutObject::kPortalScrollBar, true);
            portal.SetPortalFlag(LayoutObject::PortalFlagValues(0x2), true);
            // The first keeps its scroll position when its record is left (a record left
            // resets the others' to the top).
            if (p.border == 1) portal.SetPortalFlag(LayoutObject::PortalFlagValues(0x10), true);
            portal.SetDrawStyle(style(p.border, kRowFill));
            FillStyle alternate;
            alternate.fillPat = kPatternSolid;
            alternate.fillColor = kAltFill;
            portal.SetAltFillStyle(alternate);
            ASSERT_GE(objects.Add(portal, nullptr), 0);
            LayoutObject value(LayoutObject::kField);
            value.mBoundsRect = CoordRect(CoordPoint(12, p.top + float(p.border) + 2), CoordSize(150, 14));
            value.SetFieldSpec(DBFieldSpec(made.child, kValueField, 1));
            value.SetNumOfReps(1);
            DrawStyle none;
            none.linePat = kPatternNone, none.fillPat = kPatternNone;
            value.SetDrawStyle(none);
            const short field = objects.Add(value, nullptr);
            ASSERT_GE(field, 0);
            TLayoutObjectAttrs attrs;
            attrs.Init(file->GetLocale(), 0, 10);
            attrs.textFormat.mSize = 12;
            EXPECT_TRUE(objects.GetObjPtr(field)->SetExtendedAttrs(objects, attrs));
        }
        ASSERT_EQ(int(layout.Commit(true, nullptr)), 0);
    }

    // The value field of a related record, read by a session of the test's own.
    std::string ReadValue(const std::string& name, uint64_t id) {
        using namespace UserModelTest;
        TestSession reader(Login());
        RefCountedObjPtr<DBFileUser> out;
        if (reader.OpenFileUser(out, PathOf(name), nullptr, DBAuthenticationInfo(), 0) != 0 || !out) return "<not opened>";
        std::string text = "<none>";
        {
            DBTableProxy* proxy = out->GetTableProxy(kChildTable);
            RefCountedObjPtr<DBRowSet> all;
            if (proxy && proxy->GetMasterRecordSet(all) == 0 && all && all->HasRow(HBSerialKey<9>(id))) {
                DBRecordCursor cursor;
                cursor.SetRowSet(DBRowSetPtr(all.Get()));
                cursor.Set(HBSerialKey<9>(id));
                RefCountedObjPtr<DBFieldCatalog> fields = out->GetFieldCatalog(kChildTable);
                DBField field(*fields, kValueField);
                DBData value;
                text = "<error>";
                if (cursor.GetData(value, DBFieldSpec(kChildTable, kValueField, 1), field, 0, 0) == 0) {
                    text.clear();
                    const Text& chars = value.GetAsText();
                    for (unsigned long i = 0; i < chars.GetLength(); ++i) {
                        const unsigned short c = chars.GetTextBuffer().GetChar(i);
                        text.push_back(c < 128 ? char(c) : '?');
                    }
                }
            }
        }
        out = nullptr;
        (void)reader.CloseAllFileUsers();
        return text;
    }
};

// What the control socket tells of the portal view, by key.
std::map<std::string, std::string> ReadPortal(const ClientProgram& program) {
    std::map<std::string, std::string> out;
    std::istringstream in(program.Ask("portal"));
    for (std::string line; std::getline(in, line);) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

// Whether a widget of the kind lies inside the second scroll view of the window's tree
// dump (the window's own is the first): its line comes after that view's, before the
// next line indented no deeper than it.
bool InPortalScrollView(const std::string& tree, const std::string& kind) {
    std::istringstream in(tree);
    int seen = 0;
    size_t depth = std::string::npos;
    for (std::string line; std::getline(in, line);) {
        const size_t indent = line.find_first_not_of(' ');
        if (indent == std::string::npos) continue;
        if (depth != std::string::npos) {
            if (indent <= depth) return false;
            if (line.compare(indent, kind.size(), kind) == 0) return true;
        } else if (line.compare(indent, 14, "ScrolledWindow") == 0 && ++seen == 2) {
            depth = indent;
        }
    }
    return false;
}

std::vector<double> Numbers(const std::string& text) {
    std::istringstream in(text);
    std::vector<double> out;
    for (double v; in >> v;) out.push_back(v);
    return out;
}

class PortalViewProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display: run the shell tests through tools/shell-test-env";
        mFiles.Start();
        mRoot = mFiles.mFolder + "/program";
        const char* scale = std::getenv("GDK_SCALE");
        mScale = scale && std::string(scale) == "2" ? 2 : 1;
    }
    // The screen's pixel under a point of the window (xdotool counts pixels).
    std::string Px(double v) const { return std::to_string(int(v * mScale)); }
    void TearDown() override {
        if (!mRoot.empty()) mFiles.Stop();
    }
    static void Settle(const ClientProgram& program) {
        for (int i = 0; i < 3; ++i) ASSERT_EQ(program.Ask("wait-idle"), "idle");
    }
    static std::string WaitForAnswer(const ClientProgram& program, const std::string& question,
                                     const std::string& expected) {
        std::string now;
        for (int i = 0; i < 100; ++i) {
            now = program.Ask(question);
            if (now == expected) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return now;
    }
    void Open(ClientProgram& program) {
        mFiles.Make("Portals.qx7");
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(program.Start());
        ASSERT_TRUE(program.WaitForLog("home presented"));
        ASSERT_EQ(program.Ask("open " + mFiles.FullName("Portals.qx7")), "ok");
        ASSERT_TRUE(program.WaitForLog("window selected")) << program.Ask("log");
        Settle(program);
        // The body is the one tiled view until a portal takes the focus.
        ASSERT_TRUE(program.FrameOf("QxTiledView", mBody)) << program.Ask("dump-tree");
    }
    // Clicks the window's point of a layout point of the body (a form: no gutter).
    void Tap(const ClientProgram& program, double x, double y) {
        RunCommand({"xdotool", "mousemove", "--window", program.Window(), Px(mBody[0] + x), Px(mBody[1] + y), "click",
                    "1"});
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        Settle(program);
    }
    // Waits until the portal view shows the portal of that index.
    static std::map<std::string, std::string> WaitForPortal(const ClientProgram& program, int index) {
        std::map<std::string, std::string> now;
        for (int i = 0; i < 100; ++i) {
            now = ReadPortal(program);
            if (now["index"] == std::to_string(index) && (index < 0 || now["scrollview"] != "none")) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            Settle(program);
        }
        return now;
    }
    static std::string GoldenFolder() {
        const char* source = std::getenv("QX_SOURCE_DIR");
        return std::string(source ? source : ".") + "/Mobile/QXClient-iPhone/Classes/Drawing/tests/golden/";
    }
    void ExpectPicture(const ClientProgram& program, const std::string& name) {
        const char* scale = std::getenv("GDK_SCALE");
        const std::string file = name + (scale && std::string(scale) == "2" ? "@2x" : "") + ".png";
        const std::string png = mFiles.mFolder + "/" + file;
        ASSERT_EQ(program.Ask("snapshot " + png), "ok");
        if (const char* keep = std::getenv("QX_KEEP_PICTURES"))
            std::filesystem::copy_file(png, std::string(keep) + "/" + file,
                                       std::filesystem::copy_options::overwrite_existing);
        cairo_surface_t* image = cairo_image_surface_create_from_png(png.c_str());
        EXPECT_EQ(Platform::UI::CompareWithGolden(image, GoldenFolder() + file), "") << file;
        cairo_surface_destroy(image);
    }
    // Waits until every tile of the program's views has its picture.
    static void WaitForTiles(const ClientProgram& program) {
        for (int i = 0; i < 100; ++i) {
            Settle(program);
            const std::string tiles = program.Ask("tiles body");
            if (tiles.find(" 1 0\n") == std::string::npos && tiles.find("queued 0") != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        Settle(program);
    }
    PortalProgramFiles mFiles;
    std::string mRoot;
    double mBody[4] = {0, 0, 0, 0};
    int mScale = 1;
};

// The first portal (object 0) takes the focus with a tap on its first row beside the field:
// the rows of its
// 20 related records scroll over its rows frame, 300 by 20 × 20 − 1 points; the knob dragged
// to the bottom scrolls them to the end, which the focused object remembers; leaving the
// portal draws it in the record at that position.
TEST_F(PortalViewProgramTest, TheKnobDraggedToTheBottomScrollsTheRowsAndLeavingKeepsThePosition) {
    ClientProgram program(mRoot);
    Open(program);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(ReadPortal(program)["index"], "-1");
    Tap(program, 250, 49);
    auto portal = WaitForPortal(program, 0);
    ASSERT_EQ(portal["index"], "0") << program.Ask("portal") << program.Ask("focus");
    EXPECT_EQ(portal["content"], "300 399");
    // Over the rows: inside the 1-point border, five rows of 20 less the last separator.
    const std::vector<double> scroll = Numbers(portal["scrollview"]);
    ASSERT_EQ(scroll.size(), 4u);
    EXPECT_NEAR(scroll[0], mBody[0] + 3, 1);
    EXPECT_NEAR(scroll[1], mBody[1] + 41, 1);
    EXPECT_NEAR(scroll[2], 300, 1);
    EXPECT_NEAR(scroll[3], 99, 1);
    // 400 of rows less the 99 shown less the border: 300 to scroll.
    EXPECT_EQ(portal["max"], "300");
    EXPECT_EQ(portal["value"], "0");
    EXPECT_EQ(portal["offset"], "0");
    WaitForTiles(program);
    ExpectPicture(program, "portal_view_top");

    // A touch on the thin bar makes it large; its knob is then dragged far below the bar
    // and held still before the lift.
    const std::string window = program.Window();
    const std::vector<double> small = Numbers(portal["knob"]);
    ASSERT_EQ(small.size(), 4u) << program.Ask("portal");
    RunCommand({"xdotool", "mousemove", "--window", window, Px(small[0] + small[2] / 2), Px(small[1] + small[3] / 2),
                "click", "1"});
    Settle(program);
    portal = ReadPortal(program);
    EXPECT_EQ(portal["large"], "1");
    EXPECT_EQ(portal["value"], "0") << "a touch alone scrolls nothing";
    const std::vector<double> knob = Numbers(portal["knob"]);
    ASSERT_EQ(knob.size(), 4u) << program.Ask("portal");
    EXPECT_GT(knob[2], small[2]) << "the large knob is wider";
    const double kx = knob[0] + knob[2] / 2, ky = knob[1] + knob[3] / 2;
    RunCommand({"xdotool", "mousemove", "--window", window, Px(kx), Px(ky), "mousedown", "1"});
    for (int step = 1; step <= 8; ++step)
        RunCommand({"xdotool", "mousemove", "--window", window, Px(kx), Px(ky + step * 20)});
    RunCommand({"xdotool", "sleep", "0.1", "mouseup", "1", "mousemove", "1010", "760"});
    Settle(program);
    portal = ReadPortal(program);
    EXPECT_EQ(portal["value"], "300") << program.Ask("portal");
    EXPECT_EQ(portal["offset"], "300");
    EXPECT_EQ(portal["large"], "1") << "touched: large for three seconds";
    std::string remembered;
    remembered = WaitForAnswer(program, "portal-offset", "portal=0 row=1 offset=300");
    EXPECT_EQ(remembered, "portal=0 row=1 offset=300");
    // Three seconds after the lift the bar is small again.
    std::this_thread::sleep_for(std::chrono::milliseconds(3300));
    Settle(program);
    EXPECT_EQ(ReadPortal(program)["large"], "0");
    WaitForTiles(program);
    ExpectPicture(program, "portal_view_bottom");
    // A tap on the scrolled rows, beside the third one's field, selects the portal's row 18.
    Tap(program, 250, 90);
    EXPECT_EQ(WaitForAnswer(program, "portal-offset", "portal=0 row=18 offset=300"), "portal=0 row=18 offset=300");

    // Leaving by a tap between the portals: the scroll view and the bar go; the record view
    // draws rows 16 to 20.
    Tap(program, 160, 175);
    portal = WaitForPortal(program, -1);
    EXPECT_EQ(portal["index"], "-1");
    EXPECT_EQ(portal["scrollview"], "none");
    EXPECT_EQ(portal.count("bar") ? portal["bar"] : "none", "none");
    EXPECT_EQ(program.Ask("portal-offset"), "portal=-1 row=0 offset=0");
    WaitForTiles(program);
    ExpectPicture(program, "portal_left_scrolled");
    EXPECT_EQ(program.Stop(), 0);
}

// The editor over a field of a scrolled row lies among the portal's rows: a tap on the
// field of a row the wheel brought up shows it over that row, typing reaches the field,
// the wheel scrolls it with the rows, and the related record keeps the text.
TEST_F(PortalViewProgramTest, TheEditorInAScrolledRowScrollsWithItAndItsTextIsSaved) {
    ClientProgram program(mRoot);
    Open(program);
    ASSERT_FALSE(HasFatalFailure());
    Tap(program, 250, 49);
    auto portal = WaitForPortal(program, 0);
    ASSERT_EQ(portal["index"], "0") << program.Ask("portal");
    const std::string window = program.Window();
    // The wheel over the rows, beside the fields.
    const auto wheel = [&](int clicks) {
        RunCommand({"xdotool", "mousemove", "--window", window, Px(mBody[0] + 250), Px(mBody[1] + 60)});
        for (int i = 0; i < clicks; ++i) {
            RunCommand({"xdotool", "click", "5"});
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        Settle(program);
        return std::stod(ReadPortal(program)["offset"]);
    };
    const double scrolled = wheel(3);
    ASSERT_GT(scrolled, 20) << program.Ask("portal");
    ASSERT_LT(scrolled, 200) << program.Ask("portal");
    // The third row from the one at the top lies wholly in the 99-point rows frame.
    const int row = int(scrolled / 20) + 3;
    const double rowTop = 41 + 20.0 * (row - 1) - scrolled;
    Tap(program, 50, rowTop + 9);
    std::string editor;
    for (int i = 0; i < 200 && (editor = program.Ask("editor")) == "hidden"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(editor, "editor=Row " + std::to_string(row)) << program.Ask("focus");
    Settle(program);
    const auto frame = [&] { return Numbers(program.Ask("editor-frame")); };
    std::vector<double> at = frame();
    ASSERT_EQ(at.size(), 4u) << program.Ask("editor-frame");
    // Over the field, 2 points into its row; as wide as it. The rows' frame is where the
    // window shows it now: where the panel leaves little room (at scale 2) the record view
    // scrolls to keep the editor in sight.
    const std::vector<double> rows = Numbers(ReadPortal(program)["scrollview"]);
    ASSERT_EQ(rows.size(), 4u) << program.Ask("portal");
    EXPECT_NEAR(at[0], mBody[0] + 12, 1);
    EXPECT_NEAR(at[1], rows[1] + rowTop - 41 + 2, 1) << "offset " << scrolled << " row " << row;
    EXPECT_NEAR(at[2], 150, 1);
    // The editor is among the rows the portal's scroll view scrolls, not over the record view.
    EXPECT_TRUE(InPortalScrollView(program.Ask("dump-tree"), "QxFieldEditor")) << program.Ask("dump-tree");
    if (const char* keep = std::getenv("QX_KEEP_PICTURES")) {
        ASSERT_EQ(program.Ask("snapshot " + std::string(keep) + "/portal_editor.png"), "ok");
    }
    RunCommand({"xdotool", "windowfocus", "--sync", window});
    RunCommand({"xdotool", "key", "End"});
    Settle(program);
    RunCommand({"xdotool", "type", "--delay", "30", "x"});
    Settle(program);
    EXPECT_EQ(WaitForAnswer(program, "editor", "editor=Row " + std::to_string(row) + "x"),
              "editor=Row " + std::to_string(row) + "x");
    // One more click of the wheel: the editor moves up with its row, by what the rows moved.
    const double further = wheel(1);
    ASSERT_GT(further, scrolled) << program.Ask("portal");
    std::vector<double> moved;
    for (int i = 0; i < 50; ++i) {
        moved = frame();
        if (moved.size() == 4 && std::abs(moved[1] - (at[1] - (further - scrolled))) < 1.5) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(moved.size(), 4u) << program.Ask("editor-frame");
    EXPECT_NEAR(moved[1], at[1] - (further - scrolled), 1.5);
    EXPECT_NEAR(moved[0], at[0], 0.5);
    EXPECT_EQ(program.Ask("editor"), "editor=Row " + std::to_string(row) + "x") << "scrolling changes no text";
    if (const char* keep = std::getenv("QX_KEEP_PICTURES")) {
        ASSERT_EQ(program.Ask("snapshot " + std::string(keep) + "/portal_editor_scrolled.png"), "ok");
    }
    // Leaving the portal by a tap above it takes the editor with it.
    Tap(program, 160, rows[1] - 20 - mBody[1]);
    EXPECT_EQ(WaitForAnswer(program, "editor", "hidden"), "hidden");
    EXPECT_EQ(WaitForPortal(program, -1)["index"], "-1");
    EXPECT_EQ(program.Stop(), 0);
    EXPECT_EQ(mFiles.ReadValue("Portals.qx7", 100 + uint64_t(row)), "Row " + std::to_string(row) + "x");
    EXPECT_EQ(mFiles.ReadValue("Portals.qx7", 100 + uint64_t(row) + 1), "Row " + std::to_string(row + 1));
}

// From one portal to the other in the same record: the scroll view is replaced by one over
// the second portal's rows (a 3-point border: 300 by 20 × 20 − 3), the first is drawn again.
TEST_F(PortalViewProgramTest, MovingToAnotherPortalReplacesTheScrollView) {
    ClientProgram program(mRoot);
    Open(program);
    ASSERT_FALSE(HasFatalFailure());
    Tap(program, 250, 49);
    auto portal = WaitForPortal(program, 0);
    ASSERT_EQ(portal["index"], "0") << program.Ask("portal");
    Tap(program, 250, 213);
    portal = WaitForPortal(program, 2);
    ASSERT_EQ(portal["index"], "2") << program.Ask("portal") << program.Ask("focus");
    EXPECT_EQ(portal["content"], "300 397");
    EXPECT_EQ(portal["max"], "300") << "400 less 97 less 3";
    const std::vector<double> scroll = Numbers(portal["scrollview"]);
    ASSERT_EQ(scroll.size(), 4u);
    EXPECT_NEAR(scroll[1], mBody[1] + 203, 1);
    EXPECT_NEAR(scroll[3], 97, 1);
    // The window's scroll view and one portal's.
    const std::string tree = program.Ask("dump-tree");
    size_t views = 0;
    for (size_t at = tree.find("ScrolledWindow"); at != std::string::npos; at = tree.find("ScrolledWindow", at + 1))
        ++views;
    EXPECT_EQ(views, 2u) << tree;
    EXPECT_EQ(program.Stop(), 0);
}

// A zoom takes the scroll view and the bar with the record view: the rows frame at the
// zoom on screen, the same content in points.
TEST_F(PortalViewProgramTest, AZoomCarriesTheScrollViewWithTheRecordView) {
    ClientProgram program(mRoot);
    Open(program);
    ASSERT_FALSE(HasFatalFailure());
    Tap(program, 250, 49);
    auto portal = WaitForPortal(program, 0);
    ASSERT_EQ(portal["index"], "0") << program.Ask("portal");
    ASSERT_EQ(program.Ask("zoom-rect 0 0 160 240 0 0.25"), "ok");
    double zoom = 1;
    std::vector<double> scroll;
    for (int i = 0; i < 100 && zoom == 1; ++i) {
        Settle(program);
        std::istringstream in(program.Ask("window"));
        for (std::string line; std::getline(in, line);)
            if (line.rfind("zoom=", 0) == 0) zoom = std::stod(line.substr(5));
        if (zoom == 1) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_GT(zoom, 1.2);
    Settle(program);
    portal = ReadPortal(program);
    scroll = Numbers(portal["scrollview"]);
    ASSERT_EQ(scroll.size(), 4u) << program.Ask("portal");
    EXPECT_NEAR(scroll[2], 300 * zoom, 2) << program.Ask("portal");
    EXPECT_NEAR(scroll[3], 99 * zoom, 2);
    EXPECT_EQ(portal["content"], "300 399");
    const std::vector<double> bar = Numbers(portal["bar"]);
    ASSERT_EQ(bar.size(), 4u);
    EXPECT_NEAR(bar[0], scroll[0] + scroll[2], 4) << "the bar at the rows' right edge";
    // Its images are made again at the zoom's render scale by the next tick.
    std::string scale;
    for (int i = 0; i < 100; ++i) {
        scale = ReadPortal(program)["barscale"];
        if (scale != "1") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_LT(std::stod(scale), 1.0) << program.Ask("portal");
    EXPECT_EQ(program.Stop(), 0);
}

// Two related records in a portal whose frame holds five: the content is as high as the
// frame and there is nothing to scroll (no knob).
TEST_F(PortalViewProgramTest, AFewRowsFillTheFrameWithNothingToScroll) {
    ClientProgram program(mRoot);
    Open(program);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(program.Ask("command 49249"), "ok");  // the next record: parent "b"
    for (int i = 0; i < 100 && program.Ask("records") != "row=2 count=2"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(program.Ask("records"), "row=2 count=2");
    Settle(program);
    Tap(program, 250, 49);
    auto portal = WaitForPortal(program, 0);
    ASSERT_EQ(portal["index"], "0") << program.Ask("portal");
    EXPECT_EQ(portal["content"], "300 99");
    EXPECT_EQ(portal["max"], "0");
    EXPECT_EQ(portal["knob"], "none");
    EXPECT_EQ(program.Stop(), 0);
}

}  // namespace
}  // namespace Quarn::ClientTest
