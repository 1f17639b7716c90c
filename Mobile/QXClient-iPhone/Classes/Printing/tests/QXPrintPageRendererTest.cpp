// Stored pages drawn back by the page renderer into 72-dpi cairo image surfaces: two
// composed pages of a sorted found set with summaries, a split body and fields, against
// kept pictures (at most 0.5 % of the pixels differ, none by more than 8); the page range's
// first page drawn for index 0; stored records that do not fit the layout passed over;
// and nothing drawn without records or while no print is under way.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "DBEngine/Fields/DBFieldSpec.h"
#include "Mobile/QXClient-iPhone/Classes/Printing/QXPrintController.h"
#include "Mobile/QXClient-iPhone/Classes/Printing/QXPrintPageRenderer.h"
#include "Mobile/QXClient-iPhone/Classes/Printing/tests/PrintFixture.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/UI/Snapshot.h"
#include "QXLayout/Objects/TLayoutObjectAttrs.h"

namespace Quarn::UserModelTest {
namespace {

using PT = LayoutPart;

class PageRendererTest : public PrintFiles {
protected:
    void SetUp() override {
        PrintFiles::SetUp();
        mStore = std::make_unique<Platform::Settings::UserDefaults>(FullName("Preferences"));
        QXPrintController::SetDefaultsStore(mStore.get());
    }
    void TearDown() override {
        if (mController) mController->GetRenderer().CleanupPrintJob();
        mController.reset();
        QXPrintController::SetDefaultsStore(nullptr);
        QXPrintController::SetCurrentlyPrinting(false);
        PrintFiles::TearDown();
    }

    // A field object on the field in the part, 12-point text, framed.
    void AddField(short part, const DBFieldSpec& field, CoordRect rect) {
        LayoutObjectList& objects = *mWindow->GetLayout().GetObjectList(false).GetList();
        LayoutObject object(LayoutObject::kField);
        object.SetFieldSpec(field);
        object.SetNumOfReps(1);
        object.mBoundsRect = rect;
        const short index = objects.Add(object, nullptr);
        ASSERT_GE(index, 0);
        TLayoutObjectAttrs attrs;
        attrs.Init(mFile->GetLocale(), 0, 10);
        attrs.fieldBorders = 0xF;
        DrawStyle style;
        style.linePat = kPatternSolid, style.lineWidth = 1, style.lineColor = 0x404040;
        style.fillPat = kPatternSolid, style.fillColor = 0xF0F0F0;
        attrs.drawFormat = style;
        attrs.textFormat.mSize = 12;
        ASSERT_TRUE(objects.GetObjPtr(index)->SetExtendedAttrs(objects, attrs));
        Parts().GetPart(part)->mPartObjects.mIndexes.push_back(index);
    }
    void Fill(short part, uint32_t color) { Parts().GetPart(part)->mDef.mFill = FillStyle{kPatternSolid, 0, color}; }

    // The sorted records in groups with their summaries, a body that splits, on 300 x 330.
    void MakePages() {
        Build({{1, "Apples", "green"}, {2, "Apples", "red"}, {3, "Apples", "gold"}, {4, "Pears", "yellow"},
               {5, "Plums", "blue"}});
        SortByBoth();
        Layout({{PT::kHeader, 30}, {PT::kLeadingSubSummary, 24, 0, 0, &mA}, {PT::kBody, 90, 0x40},
                {PT::kTrailingGrandSummary, 20}, {PT::kFooter, 24}});
        Fill(0, 0x806040);
        Fill(1, 0xC0E0FF);
        Fill(3, 0xD0D0D0);
        Fill(4, 0x406080);
        AddBox(0, CoordRect(CoordPoint(10.0f, 8.0f), CoordSize(280.0f, 14.0f)));
        AddField(1, mA, CoordRect(CoordPoint(10.0f, 33.0f), CoordSize(200.0f, 18.0f)));
        AddField(2, mA, CoordRect(CoordPoint(20.0f, 60.0f), CoordSize(120.0f, 20.0f)));
        AddField(2, mB, CoordRect(CoordPoint(150.0f, 60.0f), CoordSize(120.0f, 20.0f)));
        AddBox(2, CoordRect(CoordPoint(20.0f, 100.0f), CoordSize(250.0f, 40.0f)));
        mController = QXPrintController::FindOrAlloc(*mWindow);
        mController->SetRecordRange(QXPrintController::kFoundSet);
        mController->SetPaperSize(CoordSize(300.0f, 330.0f));
        mController->SetPrintableRect(CoordRect(CoordPoint(0.0f, 0.0f), CoordSize(300.0f, 330.0f)));
    }

    // The page drawn on white, at 72 dots an inch.
    cairo_surface_t* Draw(const std::function<void(cairo_t*)>& draw) {
        cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 300, 330);
        cairo_t* cr = cairo_create(image);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        draw(cr);
        EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS);
        cairo_destroy(cr);
        cairo_surface_flush(image);
        return image;
    }
    static std::string Golden(const std::string& name) {
        const char* source = std::getenv("QX_SOURCE_DIR");
        return std::string(source ? source : ".") + "/Mobile/QXClient-iPhone/Classes/Printing/tests/golden/" + name;
    }
    static bool SameImage(cairo_surface_t* a, cairo_surface_t* b) {
        const int size = cairo_image_surface_get_stride(a) * cairo_image_surface_get_height(a);
        return std::memcmp(cairo_image_surface_get_data(a), cairo_image_surface_get_data(b), size_t(size)) == 0;
    }

    std::unique_ptr<Platform::Settings::UserDefaults> mStore;
    std::shared_ptr<QXPrintController> mController;
};

TEST_F(PageRendererTest, ComposedPagesDrawAsKept) {
    MakePages();
    QXPrintPageRenderer& renderer = mController->GetRenderer();
    // The third apple's body splits across the two pages.
    ASSERT_EQ(renderer.NumberOfPages(), 2);
    const CoordRect rect = mController->ActualPrintRect();
    for (int page = 1; page <= 2; ++page) {
        cairo_surface_t* image = Draw([&](cairo_t* cr) { EXPECT_TRUE(renderer.DrawStoredPage(page, 0, cr, rect)); });
        EXPECT_EQ(Platform::UI::CompareWithGolden(image, Golden("page-" + std::to_string(page) + ".png")), "") << page;
        cairo_surface_destroy(image);
    }
}

TEST_F(PageRendererTest, TheFirstPageOfTheRangeIsDrawnForIndexZero) {
    MakePages();
    QXPrintPageRenderer& renderer = mController->GetRenderer();
    mController->SetAllPages(false);
    mController->SetFirstPage(2);
    mController->SetLastPage(3);
    ASSERT_EQ(renderer.NumberOfPages(), 1);
    const CoordRect rect = mController->ActualPrintRect();
    cairo_surface_t* stored = Draw([&](cairo_t* cr) { renderer.DrawStoredPage(2, 0, cr, rect); });
    // Not printing: nothing is drawn.
    cairo_surface_t* blank = Draw([](cairo_t*) {});
    cairo_surface_t* idle = Draw([&](cairo_t* cr) { renderer.DrawContentForPageAtIndex(0, cr, rect); });
    EXPECT_TRUE(SameImage(idle, blank));
    QXPrintController::SetCurrentlyPrinting(true);
    cairo_surface_t* drawn = Draw([&](cairo_t* cr) { renderer.DrawContentForPageAtIndex(0, cr, rect); });
    EXPECT_TRUE(SameImage(drawn, stored));
    EXPECT_TRUE(renderer.finishedDrawingPage.load());
    for (cairo_surface_t* s : {stored, blank, idle, drawn}) cairo_surface_destroy(s);
}

TEST_F(PageRendererTest, StoredRecordsThatDoNotFitThePageArePassedOver) {
    MakePages();
    QXPrintPageRenderer& renderer = mController->GetRenderer();
    ASSERT_EQ(renderer.NumberOfPages(), 2);
    const CoordRect rect = mController->ActualPrintRect();
    cairo_surface_t* before = Draw([&](cairo_t* cr) { renderer.DrawStoredPage(1, 0, cr, rect); });
    // Records after the page's own: a part the layout lacks, a record id of 12 bytes, a
    // bin path that is no key, and one not marked as stored.
    PagePartRecord rec;
    rec.mPartIndex = 77;
    TPagePartRec bytes;
    rec.Pack(bytes);
    ASSERT_EQ(mWindow->Preview_PutPage(1, 90, bytes).mErrorCode, 0);
    rec.mPartIndex = 2;
    rec.Pack(bytes);
    bytes.mBytes[4] = 12;
    ASSERT_EQ(mWindow->Preview_PutPage(1, 91, bytes).mErrorCode, 0);
    rec.Pack(bytes);
    bytes.mBytes[24] = 200;
    bytes.mBytes[25] = 250;
    ASSERT_EQ(mWindow->Preview_PutPage(1, 92, bytes).mErrorCode, 0);
    cairo_surface_t* after = Draw([&](cairo_t* cr) { EXPECT_TRUE(renderer.DrawStoredPage(1, 0, cr, rect)); });
    EXPECT_TRUE(SameImage(before, after));
    cairo_surface_destroy(before);
    cairo_surface_destroy(after);
}

TEST_F(PageRendererTest, AFailedLayoutCountsOnePageAndDrawsNothing) {
    MakePages();
    // No room between header and footer.
    mController->SetPaperSize(CoordSize(300.0f, 70.0f));
    mController->SetPrintableRect(CoordRect(CoordPoint(0.0f, 0.0f), CoordSize(300.0f, 70.0f)));
    QXPrintPageRenderer& renderer = mController->GetRenderer();
    EXPECT_EQ(renderer.NumberOfPages(), 1);
    EXPECT_EQ(renderer.GetPageLayoutError().mErrorCode, 601);
    EXPECT_EQ(mSession->mErrors, std::vector<int>{601});
    const CoordRect rect = mController->ActualPrintRect();
    cairo_surface_t* blank = Draw([](cairo_t*) {});
    cairo_surface_t* drawn = Draw([&](cairo_t* cr) { renderer.DrawStoredPage(1, 0, cr, rect); });
    EXPECT_TRUE(SameImage(blank, drawn));
    // While a print operation draws, the error waits for the operation's end.
    mSession->mErrors.clear();
    QXPrintController::SetCurrentlyPrinting(true);
    mController->SetPrintableRect(CoordRect(CoordPoint(0.0f, 0.0f), CoordSize(300.0f, 71.0f)));
    EXPECT_EQ(renderer.NumberOfPages(), 1);
    EXPECT_TRUE(mSession->mErrors.empty());
    EXPECT_TRUE(renderer.delayPageLayoutErrorHandling.load());
    renderer.HandlePageLayoutError();
    EXPECT_EQ(mSession->mErrors, std::vector<int>{601});
    cairo_surface_destroy(blank);
    cairo_surface_destroy(drawn);
}

}  // namespace
}  // namespace Quarn::UserModelTest
