// Printing in the real program: the control socket lays out the shown window's pages and
// draws page 1 from the main thread while the engine thread composes and draws, as a
// print operation's begin-print and draw-page do; the picture matches the kept one. A
// close of the window asked while the main thread waits on the engine thread waits for
// the print job to end, and then closes the window.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdlib>
#include <string>

#include "Mobile/QXClient-iPhone/Classes/App/tests/ClientProgram.h"
#include "Platform/UI/Snapshot.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Layouts/QXLayoutCatalog.h"
#include "QXLayout/Objects/LayoutObject.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXUserModel/tests/UserModelFixture.h"

namespace Quarn::ClientTest {
namespace {

// A file of records with alice's automatic login, its layout given coloured parts and a
// box in the body, made by this process's engine.
struct Files : UserModelTest::UserModelFiles {
    void TestBody() override {}
    void Start() { SetUp(); }
    void Stop() { TearDown(); }
    void MakePrintable(const std::string& name) {
        UserModelTest::FileSpec spec;
        spec.autoLogin = true;
        for (uint64_t id = 1; id <= 30; ++id) spec.records.push_back(id);
        const UserModelTest::MadeFile made = Make(name, spec);
        QXFileUser* user = Open(name);
        ASSERT_NE(user, nullptr);
        {
            QXLayoutCatalog layouts(*user);
            QXLayout layout(layouts, made.layouts[0]);
            ASSERT_EQ(int(layout.Open(true)), 0);
            LayoutPartList& parts = *layout.GetPartList().GetList();
            for (short i = parts.GetPartCount() - 1; i >= 0; --i) parts.RemovePart(i);
            const struct {
                LayoutPart::PartType type;
                int height;
                uint32_t fill;
            } kinds[] = {{LayoutPart::kHeader, 40, 0x806040}, {LayoutPart::kBody, 60, 0xF0E0D0},
                         {LayoutPart::kFooter, 30, 0x406080}};
            for (const auto& k : kinds) {
                LayoutPart part(k.type, Coord(float(k.height)));
                part.mDef.mFill = FillStyle{kPatternSolid, 0, k.fill};
                ASSERT_TRUE(parts.AddPart(part));
            }
            parts.RecalcOffsets();
            LayoutObjectListIter objects = layout.GetObjectList(true);
            LayoutObject box(LayoutObject::kRectangle);
            box.mBoundsRect = CoordRect(CoordPoint(20.0f, 50.0f), CoordSize(300.0f, 40.0f));
            DrawStyle style;
            style.linePat = kPatternSolid, style.lineWidth = 2, style.lineColor = 0x000000;
            style.fillPat = kPatternSolid, style.fillColor = 0xFFFFFF;
            box.SetDrawStyle(style);
            const short index = objects.GetList()->Add(box, nullptr);
            ASSERT_GE(index, 0);
            parts.GetPart(1)->mPartObjects.mIndexes.push_back(index);
            ASSERT_EQ(int(layout.Commit(true, nullptr)), 0);
        }
        RefCountedObjPtr<DBFileUser> closing(user);
        mSession->CloseFileUser(closing);
    }
    using UserModelFiles::FullName;
    using UserModelFiles::mFolder;
};

class QXPrintProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display: run the shell tests through tools/shell-test-env";
        mFiles.Start();
        mRoot = mFiles.mFolder + "/program";
        mFiles.MakePrintable("Print.qx7");
    }
    void TearDown() override {
        if (!mRoot.empty()) mFiles.Stop();
    }
    // The program with the file's window shown.
    void Open(ClientProgram& program) {
        ASSERT_TRUE(program.Start());
        ASSERT_TRUE(program.WaitForLog("home presented"));
        ASSERT_EQ(program.Ask("wait-idle"), "idle");
        ASSERT_EQ(program.Ask("open " + mFiles.FullName("Print.qx7")), "ok");
        ASSERT_TRUE(program.WaitForLog("window selected")) << program.Ask("log");
        ASSERT_EQ(program.Ask("wait-idle"), "idle");
    }
    static std::string Golden(const std::string& name) {
        const char* source = std::getenv("QX_SOURCE_DIR");
        return std::string(source ? source : ".") + "/Mobile/QXClient-iPhone/Classes/Printing/tests/golden/" + name;
    }
    Files mFiles;
    std::string mRoot;
};

TEST_F(QXPrintProgramTest, PageOneDrawnFromTheMainThreadMatchesTheKeptPicture) {
    ClientProgram program(mRoot);
    Open(program);
    const std::string picture = mFiles.FullName("page-1.png");
    // Letter paper inset by 12 points: 768 points a page, header and footer 70, bodies 60.
    EXPECT_EQ(program.Ask("print " + picture), "pages 3");
    cairo_surface_t* image = cairo_image_surface_create_from_png(picture.c_str());
    ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(Platform::UI::CompareWithGolden(image, Golden("program-page-1.png")), "");
    cairo_surface_destroy(image);
    // The window is still shown, and printing again lays out afresh.
    EXPECT_NE(program.Ask("window"), "none\n");
    EXPECT_EQ(program.Ask("print " + picture), "pages 3");
    EXPECT_EQ(program.Stop(), 0);
}

TEST_F(QXPrintProgramTest, AWindowClosedWhilePagesAreComposedClosesAfterThePrintJob) {
    ClientProgram program(mRoot);
    Open(program);
    const std::string picture = mFiles.FullName("closing.png");
    EXPECT_EQ(program.Ask("print " + picture + " close"), "pages 3");
    ASSERT_TRUE(program.WaitForLog("window closed")) << program.Ask("log");
    const std::string log = program.Ask("log");
    const size_t asked = log.find("window close asked"), deferred = log.find("window close deferred"),
                 closed = log.find("window closed");
    ASSERT_NE(asked, std::string::npos) << log;
    ASSERT_NE(deferred, std::string::npos) << log;
    EXPECT_LT(asked, deferred);
    EXPECT_LT(deferred, closed);
    // The page was drawn whole before the window went.
    cairo_surface_t* image = cairo_image_surface_create_from_png(picture.c_str());
    ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(Platform::UI::CompareWithGolden(image, Golden("program-page-1.png")), "");
    cairo_surface_destroy(image);
    EXPECT_EQ(program.Stop(), 0);
}

}  // namespace
}  // namespace Quarn::ClientTest
