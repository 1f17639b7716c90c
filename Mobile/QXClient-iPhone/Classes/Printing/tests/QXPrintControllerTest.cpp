// A window's print options: the defaults of a new document, the bounds of every option,
// the page range against a laid-out page count, paper and printable geometry in both
// orientations, the engine page format, the options a script step stores, and the
// documents kept in the user defaults (the newest first, twenty at most).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Mobile/QXClient-iPhone/Classes/Printing/QXPrintController.h"
#include "Mobile/QXClient-iPhone/Classes/Printing/QXPrintPageRenderer.h"
#include "Mobile/QXClient-iPhone/Classes/Printing/tests/PrintFixture.h"
#include "Platform/Settings/UserDefaults.h"
#include "QXScript/Scripts/ScriptStep.h"

namespace Quarn::UserModelTest {
namespace {

using Platform::Settings::DefaultsValue;
using PT = LayoutPart;

class PrintControllerTest : public PrintFiles {
protected:
    void SetUp() override {
        PrintFiles::SetUp();
        mStore = std::make_unique<Platform::Settings::UserDefaults>(FullName("Preferences"));
        QXPrintController::SetDefaultsStore(mStore.get());
        QXPrintController::BuildPaperSizesForCountry("US");
        Build({{1, "a", "b"}, {2, "a", "b"}, {3, "a", "b"}});
        mController = QXPrintController::FindOrAlloc(*mWindow);
    }
    void TearDown() override {
        mController.reset();
        QXPrintController::SetDefaultsStore(nullptr);
        PrintFiles::TearDown();
    }
    std::unique_ptr<Platform::Settings::UserDefaults> mStore;
    std::shared_ptr<QXPrintController> mController;
};

TEST_F(PrintControllerTest, ANewDocumentStartsWithTheDefaults) {
    QXPrintController& c = *mController;
    EXPECT_EQ(c.GetRecordRange(), 2);
    EXPECT_TRUE(c.IsPortrait());
    EXPECT_EQ(c.ScalePerCent(), 100.0);
    EXPECT_TRUE(c.AllPages());
    EXPECT_EQ(c.PageNumberingOffset(), 0);
    EXPECT_FALSE(c.Collate());
    EXPECT_EQ(c.PrinterName(), "");
    // The first paper of the country's list.
    EXPECT_EQ(PaperSizes::PaperTypeOf(c.ChosenPaperSizeDict()), 1);
    EXPECT_EQ(c.PaperSize(), CoordSize(612.0f, 792.0f));
    // One controller a window, found again while someone holds it.
    EXPECT_EQ(QXPrintController::FindOrAlloc(*mWindow), mController);
    EXPECT_EQ(QXPrintController::ForWindow(mWindow), mController);
    EXPECT_EQ(c.PrintSettingsPath(), "Parts");
}

TEST_F(PrintControllerTest, OptionsKeepToTheirBounds) {
    QXPrintController& c = *mController;
    struct Range {
        int given, stored;
    };
    for (const Range& r : {Range{0, 2}, Range{6, 2}, Range{1, 1}, Range{5, 5}, Range{-3, 2}}) {
        c.SetRecordRange(r.given);
        EXPECT_EQ(c.GetRecordRange(), r.stored) << r.given;
    }
    struct Scale {
        double given, stored;
    };
    for (const Scale& s : {Scale{10, 25}, Scale{500, 400}, Scale{150, 150}}) {
        c.SetCustomScalePerCent(s.given);
        EXPECT_EQ(c.ScalePerCent(), s.stored) << s.given;
    }
    // The menu's fit-to-width choice is kept as it is.
    c.SetScalePerCent(0);
    EXPECT_EQ(c.ScalePerCent(), 0.0);

    c.SetFirstPage(0);
    EXPECT_EQ(c.Settings().at("FirstPageNumber"), DefaultsValue(1));
    c.SetLastPage(3);
    c.SetFirstPage(7);
    EXPECT_EQ(c.Settings().at("LastPageNumber"), DefaultsValue(7));
    c.SetFirstPage(5);
    c.SetLastPage(2);
    EXPECT_EQ(c.Settings().at("FirstPageNumber"), DefaultsValue(2));

    c.SetPrinterName("Office\\032Laser._ipp._tcp.local.");
    EXPECT_EQ(c.PrinterName(), "Office\\032Laser._ipp._tcp.local.");
    EXPECT_EQ(c.PrinterDisplayName(), "Office Laser");
    c.SetPrinterName("");
    EXPECT_EQ(c.PrinterName(), "Office\\032Laser._ipp._tcp.local.");
}

TEST_F(PrintControllerTest, ThePageRangeKeepsWithinTheLaidOutPages) {
    Layout({{PT::kBody, 30, 0x2, 1}});
    QXPrintController& c = *mController;
    c.SetRecordRange(QXPrintController::kFoundSet);
    bool cancelled = false;
    EXPECT_EQ(c.LayoutPages(cancelled), 3);
    EXPECT_FALSE(cancelled);
    EXPECT_EQ(c.ActualFirstPage(), 1);
    EXPECT_EQ(c.ActualLastPage(), 3);
    c.SetLastPage(9);
    c.SetFirstPage(9);
    EXPECT_EQ(c.ActualFirstPage(), 3);
    EXPECT_EQ(c.ActualLastPage(), 3);

    // Asked twice for the same rectangle and range, the pages are laid out once; the page
    // range does not change the layout, the record range and the paper do.
    QXPrintPageRenderer& renderer = c.GetRenderer();
    const int before = renderer.LayoutCount();
    EXPECT_EQ(c.LayoutPages(cancelled), 3);
    EXPECT_EQ(renderer.LayoutCount(), before);
    c.SetFirstPage(2);
    c.LayoutPages(cancelled);
    EXPECT_EQ(renderer.LayoutCount(), before);
    // Printing pages 2 to 3: two pages.
    c.SetAllPages(false);
    EXPECT_EQ(renderer.NumberOfPages(), 2);
    c.SetRecordRange(QXPrintController::kCurrentRecord);
    EXPECT_EQ(c.LayoutPages(cancelled), 1);
    EXPECT_EQ(renderer.LayoutCount(), before + 1);
    c.SetPortrait(false);
    c.LayoutPages(cancelled);
    EXPECT_EQ(renderer.LayoutCount(), before + 2);
    c.GetRenderer().CleanupPrintJob();

    // A last page of 0 stored by hand reads as page 1.
    mController.reset();
    DefaultsValue::Dictionary stored = mStore->DictionaryForKey("PrintSettings Parts");
    stored["LastPageNumber"] = DefaultsValue(0);
    mStore->SetObject("PrintSettings Parts", DefaultsValue(stored));
    mController = QXPrintController::FindOrAlloc(*mWindow);
    mController->SetRecordRange(QXPrintController::kFoundSet);
    mController->SetPortrait(true);
    EXPECT_EQ(mController->LayoutPages(cancelled), 3);
    EXPECT_EQ(mController->ActualLastPage(), 1);
    mController->GetRenderer().CleanupPrintJob();
}

TEST_F(PrintControllerTest, ChoosingAnotherPaperLetsSizeAndAreaFollowIt) {
    QXPrintController& c = *mController;
    c.SetPaperSize(CoordSize(600.0f, 800.0f));
    c.SetPrintableRect(CoordRect(CoordPoint(5.0f, 5.0f), CoordSize(590.0f, 790.0f)));
    EXPECT_EQ(c.PaperSize(), CoordSize(600.0f, 800.0f));
    const PaperArray papers = QXPrintController::PaperSizes();
    const PaperDict* found = nullptr;
    for (const auto& v : papers)
        if (PaperSizes::PaperTypeOf(*v.Get<PaperDict>()) == 3) found = v.Get<PaperDict>();
    ASSERT_NE(found, nullptr);
    const PaperDict tabloid = *found;
    c.SetChosenPaperSizeDict(tabloid);
    EXPECT_EQ(c.PaperSize(), CoordSize(792.0f, 1224.0f));
    EXPECT_EQ(c.PrintableRect(), CoordRect(CoordPoint(12.0f, 12.0f), CoordSize(768.0f, 1200.0f)));
    // The same paper again changes nothing: the printer's own values stay.
    c.SetPaperSize(CoordSize(790.0f, 1220.0f));
    c.SetChosenPaperSizeDict(tabloid);
    EXPECT_EQ(c.PaperSize(), CoordSize(790.0f, 1220.0f));
}

TEST_F(PrintControllerTest, OrientationTurnsThePrintableArea) {
    QXPrintController& c = *mController;
    c.SetPaperSize(CoordSize(612.0f, 792.0f));
    const CoordRect area(CoordPoint(10.0f, 20.0f), CoordSize(580.0f, 750.0f));
    c.SetPrintableRect(area);
    struct Case {
        bool portrait, forPrint;
        CoordRect expected;
    };
    const Case cases[] = {
        {true, true, area},
        {true, false, area},
        {false, true, CoordRect(CoordPoint(22.0f, 10.0f), CoordSize(750.0f, 580.0f))},
        {false, false, CoordRect(CoordPoint(20.0f, 10.0f), CoordSize(750.0f, 580.0f))},
    };
    for (const Case& k : cases) {
        c.SetPortrait(k.portrait);
        c.forPrint.store(k.forPrint);
        EXPECT_EQ(c.OrientedPrintRect(), k.expected) << k.portrait << k.forPrint;
    }
    // Fit to width: a 720-point printable width over a 360-point layout is a scale of 2,
    // and the composer's page is the printable area in layout points.
    c.SetPortrait(true);
    c.SetPaperSize(CoordSize(800.0f, 1000.0f));
    c.SetPrintableRect(CoordRect(CoordPoint(40.0f, 40.0f), CoordSize(720.0f, 900.0f)));
    Parts().mLayoutWidth = Coord(360.0f);
    c.SetScalePerCent(0);
    EXPECT_EQ(c.ActualPrintScale(), 2.0);
    EXPECT_EQ(c.ActualPrintRect(), CoordRect(CoordPoint(20.0f, 20.0f), CoordSize(360.0f, 450.0f)));
    // Fixed margins of the layout replace the printer's area.
    c.SetScalePerCent(100);
    SetLayoutDef([](QXLayout::LayoutDef& def) {
        def.mFlags |= 0x40;
        def.mFixedMargins = CoordRect(CoordPoint(36.0f, 18.0f), CoordSize(36.0f, 18.0f));
    });
    EXPECT_EQ(c.OrientedPrintRect(), CoordRect(CoordPoint(36.0f, 18.0f), CoordSize(800.0f - 36 - 72, 1000.0f - 18 - 36)));
}

TEST_F(PrintControllerTest, TheEnginePageFormatTakesScaleOrientationAndPaper) {
    QXPrintController& c = *mController;
    c.SetScalePerCent(50);
    c.SetPortrait(false);
    c.SetPaperSize(CoordSize(595.0f, 842.0f));
    const PageFormatCommon& format = c.GetPageFormatCommon();
    EXPECT_EQ(format.GetScaling(), Coord(0.5f));
    EXPECT_EQ(format.GetPageOrientation(), 2);
    EXPECT_EQ(format.GetUnadjustedPaperRect(), CoordRect(CoordPoint(0.0f, 0.0f), CoordSize(595.0f, 842.0f)));
    EXPECT_TRUE(format.IsModified());
    // Through the window, as the composer asks for it.
    PageFormatCommon asked;
    QXPrintController::PageFormatForWindow(*mWindow, asked);
    EXPECT_EQ(asked.GetScaling(), Coord(0.5f));
}

TEST_F(PrintControllerTest, ScriptStepsStoreTheirOptions) {
    QXPrintController& c = *mController;
    // A Print step without stored settings: the engine's defaults and the step's range.
    ScriptStep print;
    print.SetStepID(43);
    print.SetOption(1);
    ASSERT_EQ(c.SetFromScriptStep(print, nullptr, nullptr).mErrorCode, 0);
    EXPECT_EQ(c.GetRecordRange(), 1);
    EXPECT_TRUE(c.AllPages());
    EXPECT_EQ(c.PageNumberingOffset(), 0);
    // A disabled step counts by its id's absolute value; another step changes nothing.
    print.SetStepID(-43);
    print.SetOption(9);
    c.SetFromScriptStep(print, nullptr, nullptr);
    EXPECT_EQ(c.GetRecordRange(), 2);
    ScriptStep other;
    other.SetStepID(44);
    other.SetOption(1);
    c.SetFromScriptStep(other, nullptr, nullptr);
    EXPECT_EQ(c.GetRecordRange(), 2);
    // Print Setup without stored settings: the default format's paper, inset by -origin.
    ScriptStep setup;
    setup.SetStepID(42);
    c.SetFromScriptStep(setup, nullptr, nullptr);
    EXPECT_EQ(c.ScalePerCent(), 100.0);
    EXPECT_TRUE(c.IsPortrait());
    EXPECT_EQ(PaperSizes::PaperTypeOf(c.ChosenPaperSizeDict()), 1);
    EXPECT_EQ(c.PrintableRect(), CoordRect(CoordPoint(36.0f, 36.0f), CoordSize(540.0f, 720.0f)));
}

TEST_F(PrintControllerTest, SettingsAreKeptForTwentyDocumentsNewestFirst) {
    auto& store = *mStore;
    // Twenty others saved before, the oldest last.
    DefaultsValue::Array documents;
    for (int i = 1; i <= 20; ++i) {
        const std::string key = "Doc" + std::to_string(i);
        documents.push_back(DefaultsValue(key));
        store.SetObject("PrintSettings " + key, DefaultsValue(DefaultsValue::Dictionary{{"RecordRange", 1}}));
    }
    store.SetObject("PrintSettingDocuments", DefaultsValue(documents));
    mController->SetRecordRange(4);
    mController->SaveLocalPrintSettings();
    DefaultsValue::Array saved = store.ArrayForKey("PrintSettingDocuments");
    ASSERT_EQ(saved.size(), 20u);
    EXPECT_EQ(*saved[0].Get<std::string>(), "Parts");
    EXPECT_EQ(*saved[19].Get<std::string>(), "Doc19");
    EXPECT_FALSE(store.ObjectForKey("PrintSettings Doc20"));
    EXPECT_TRUE(store.ObjectForKey("PrintSettings Doc19"));
    // Saved again: to the front, once.
    store.SetObject("PrintSettingDocuments",
                    DefaultsValue(DefaultsValue::Array{DefaultsValue("Doc1"), DefaultsValue("Parts"), DefaultsValue("Doc2")}));
    mController->SaveLocalPrintSettings();
    saved = store.ArrayForKey("PrintSettingDocuments");
    ASSERT_EQ(saved.size(), 3u);
    EXPECT_EQ(*saved[0].Get<std::string>(), "Parts");
    EXPECT_EQ(*saved[1].Get<std::string>(), "Doc1");
    // The last holder's release saves; a new controller reads them back.
    mController.reset();
    EXPECT_EQ(QXPrintController::ForWindow(mWindow), nullptr);
    auto again = QXPrintController::FindOrAlloc(*mWindow);
    EXPECT_EQ(again->GetRecordRange(), 4);
}

}  // namespace
}  // namespace Quarn::UserModelTest
