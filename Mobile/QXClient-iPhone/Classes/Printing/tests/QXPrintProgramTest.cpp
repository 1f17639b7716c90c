// Printing in the real program: the control socket lays out the shown window's pages and
// draws page 1 from the main thread while the engine thread composes and draws, as a
// print operation's begin-print and draw-page do; the picture matches the kept one. A
// close of the window asked while the main thread waits on the engine thread waits for
// the print job to end, and then closes the window.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdlib>
#include <string>

#include "Mobile/QXClient-iPhone/Classes/Printing/tests/PrintProgramFiles.h"
#include "Platform/UI/Snapshot.h"

namespace Quarn::ClientTest {
namespace {

class QXPrintProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display: run the shell tests through tools/shell-test-env";
        mFiles.Start();
        mRoot = mFiles.mFolder + "/program";
        mFiles.MakePrintable("Print.qx7", 30);
    }
    void TearDown() override {
        if (!mRoot.empty()) mFiles.Stop();
    }
    // The program with the file's window shown.
    void Open(ClientProgram& program) { StartOnFile(program, mFiles.FullName("Print.qx7")); }
    static std::string Golden(const std::string& name) {
        const char* source = std::getenv("QX_SOURCE_DIR");
        return std::string(source ? source : ".") + "/Mobile/QXClient-iPhone/Classes/Printing/tests/golden/" + name;
    }
    PrintProgramFiles mFiles;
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
