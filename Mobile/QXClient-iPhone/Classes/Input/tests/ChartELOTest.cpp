// The shell's chart instance on a real file: its picture from the process's chart renderer,
// as container data (PNG, JPEG and the size stream) and drawn into a context; its source
// as the model's chart XML; the defaults every chart starts from.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cstring>
#include <string>

#include "Charting/Fonts/FcFontServices.h"
#include "Charting/Model/ChartModel.h"
#include "Charting/Model/ChartModelBuilder.h"
#include "Charting/Model/tests/ChartFileFixture.h"
#include "DBEngine/Values/DBBinaryData.h"
#include "DBEngine/Values/DBData.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/DrawContext.h"
#include "Mobile/QXClient-iPhone/Classes/Input/ChartELO.h"
#include "QXUserModel/DataEntry/DataEntryModel.h"
#include "QXUserModel/Drawing/DrawParams.h"
#include "Platform/UI/Snapshot.h"
#include "Support/Runtime/ByteBuffer.h"

namespace Quarn::ChartTest {
namespace {

std::string StreamOf(const DBBinaryData& container, QuadChar type) {
    ByteBuffer* buffer = nullptr;
    if (container.GetIndex(type) < 0 || container.GetData(type, buffer) != 0 || !buffer) return {};
    std::string bytes(buffer->GetLength(), '\0');
    if (!bytes.empty() && buffer->Get(bytes.data(), 0, uint32_t(bytes.size())) != 0) return {};
    return bytes;
}

cairo_surface_t* DecodePng(const std::string& png) {
    struct Reader {
        const std::string* bytes;
        size_t at;
    } reader{&png, 0};
    return cairo_image_surface_create_from_png_stream(
        +[](void* closure, unsigned char* data, unsigned int length) -> cairo_status_t {
            auto* r = static_cast<Reader*>(closure);
            if (r->bytes->size() - r->at < length) return CAIRO_STATUS_READ_ERROR;
            std::memcpy(data, r->bytes->data() + r->at, length);
            r->at += length;
            return CAIRO_STATUS_SUCCESS;
        },
        &reader);
}

class ChartELOTest : public ChartFile {
protected:
    void SetUp() override {
        ChartFile::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        QXChart::InstallChartFontServices();
        Chart().SetTypeID(QuadChar::kObjType_Chart);
        Reopen();
        ASSERT_FALSE(HasFatalFailure());
        mWindow = OpenWindow(*mFile);
        ASSERT_NE(mWindow, nullptr);
    }
    void TearDown() override {
        mWindow = nullptr;
        ChartFile::TearDown();
    }
    // An instance as the window's factory makes it, placed and given its record.
    void Place(ChartELO& chart, const CoordRect& frame, float scale) {
        ELO_Param param;
        int view = 0;
        param.view = &view;  // any view: the tests draw no screen
        param.frame = frame;
        void* out = nullptr;
        chart.Init(QuadChar::kObjType_Chart, 0, param, out);
        chart.SetNeedSourceLevel(1, false);
        param.view = nullptr;
        chart.Move(frame, frame);
        chart.SetScaleFactor(scale);
        chart.SetChartContextInfo(*mWindow, HBSerialKey<9>(1), mChart);
    }
    TestWindow* mWindow = nullptr;
};

// Before Init the type is 0; the attributes answer 0, not the base's "not supported";
// without a view Init makes nothing.
TEST_F(ChartELOTest, AnInstanceBeforeInitIsTypeZeroAndWithoutAViewIsNotMade) {
    ChartELO chart;
    EXPECT_EQ(chart.GetObjID(), QuadChar());
    DBData name, value;
    EXPECT_EQ(int(chart.GetAttribute(name, value)), 0);
    EXPECT_EQ(int(chart.SetAttribute(name, value)), 0);
    ELO_Param param;
    void* out = nullptr;
    chart.Init(QuadChar::kObjType_Chart, 0, param, out);
    EXPECT_EQ(chart.InitResult(), 5);
    EXPECT_EQ(chart.GetObjID(), QuadChar());
}

// The content holds the renderer's PNG, its JPEG copy and the size in pixels, rounded after
// multiplying: 200.4 x 99.6 at 2 is 401 x 199, the bytes 01 91 00 C7.
TEST_F(ChartELOTest, TheContentHoldsPngJpegAndThePixelSize) {
    ChartELO chart;
    Place(chart, CoordRect(CoordPoint(Coord(10), Coord(10)), CoordSize(Coord(200.4f), Coord(99.6f))), 2.0f);
    DBData content;
    chart.GetContent(content);
    const DBBinaryData* container = content.GetBinaryData();
    ASSERT_NE(container, nullptr);
    const std::string size = StreamOf(*container, QuadChar::kType_SIZE);
    EXPECT_EQ(size, std::string("\x01\x91\x00\xC7", 4));
    const std::string png = StreamOf(*container, QuadChar::kType_PNG);
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    const std::string jpeg = StreamOf(*container, QuadChar::kType_JPEG);
    ASSERT_GT(jpeg.size(), 3u);
    EXPECT_EQ(jpeg.substr(0, 3), std::string("\xFF\xD8\xFF", 3));
    // The picture is the frame rounded, at the scale.
    cairo_surface_t* image = DecodePng(png);
    ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(image), 400);
    EXPECT_EQ(cairo_image_surface_get_height(image), 200);
    cairo_surface_destroy(image);
}

// Drawn into a context, the chart is the renderer's picture painted into the frame.
TEST_F(ChartELOTest, DrawingPaintsTheRenderersPictureIntoTheFrame) {
    ChartELO chart;
    const CoordRect frame(CoordPoint(Coord(20), Coord(30)), CoordSize(Coord(200), Coord(150)));
    Place(chart, frame, 1.0f);
    void* data = nullptr;
    unsigned long length = 0;
    QXChart::ChartRenderJobHandle job = chart.AcquireChartImageData(data, length, false);
    ASSERT_NE(data, nullptr);
    const std::string png(static_cast<const char*>(data), length);
    chart.ReleaseChartImageData(job);
    cairo_surface_t* alone = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 260, 220);
    {
        cairo_t* cr = cairo_create(alone);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        cairo_surface_t* picture = DecodePng(png);
        cairo_set_source_surface(cr, picture, 20, 30);
        cairo_paint(cr);
        cairo_surface_destroy(picture);
        cairo_destroy(cr);
    }
    cairo_surface_t* drawn = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 260, 220);
    {
        cairo_t* cr = cairo_create(drawn);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        chart.DrawStatic(cr, frame, frame);
        cairo_destroy(cr);
    }
    const std::string golden = std::string(::testing::TempDir()) + "/chart-alone.png";
    ASSERT_EQ(cairo_surface_write_to_png(alone, golden.c_str()), CAIRO_STATUS_SUCCESS);
    const char* update = std::getenv("QX_UPDATE_GOLDEN");
    if (update) unsetenv("QX_UPDATE_GOLDEN");
    EXPECT_EQ(Platform::UI::CompareWithGolden(drawn, golden), "");
    if (update) setenv("QX_UPDATE_GOLDEN", update, 1);
    // Not a blank frame: the chart drew something.
    cairo_surface_flush(drawn);
    bool inked = false;
    const unsigned char* pixels = cairo_image_surface_get_data(drawn);
    for (int y = 30; y < 180 && !inked; ++y)
        for (int x = 20; x < 220; ++x)
            if ((reinterpret_cast<const uint32_t*>(pixels + y * cairo_image_surface_get_stride(drawn))[x] & 0xFFFFFF) != 0xFFFFFF) {
                inked = true;
                break;
            }
    EXPECT_TRUE(inked);
    cairo_surface_destroy(alone);
    cairo_surface_destroy(drawn);
}

// A chart drawn for a find request shows the found set's record at the request's row
// offset: the request itself holds no data to chart.
TEST_F(ChartELOTest, InFindModeTheChartShowsTheFoundRecordAtTheRequestsOffset) {
    ASSERT_EQ(int(mWindow->GetRowSet()->GetRowCount()), 2);
    mWindow->SetCurrentRow(HBSerialKey<9>(1));
    ASSERT_EQ(int(mWindow->GetDataEntryModel().OmitRecords(false, 1)), 0);  // the found set is record 2 alone
    ASSERT_EQ(int(mWindow->GetRowSet()->GetRowCount()), 1);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 10, 10);
    cairo_t* cr = cairo_create(surface);
    const CoordRect area(0, 0, 10, 10);
    {
        DrawContext browse(0, *mWindow, *mWindow->GetCursor(), cr, area);
        EXPECT_EQ(browse.ChartRecordKey().GetSerialKeyValue(), 2u);
    }
    ASSERT_EQ(int(mWindow->SetUserMode(QXWindowModel::kFindMode, false, false)), 0);
    const DBCursor& request = *mWindow->GetCursor();
    ASSERT_NE(request.GetRowKey().GetSerialKeyValue(), 2u) << "the request's own id would hide the fault";
    {
        DrawContext find(0, *mWindow, request, cr, area);
        EXPECT_EQ(find.ChartRecordKey().GetSerialKeyValue(), 2u);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

// The source is the chart XML of the object's model, defaults and all.
TEST_F(ChartELOTest, TheSourceIsTheModelsChartXml) {
    ChartELO chart;
    Place(chart, CoordRect(CoordPoint(Coord(10), Coord(10)), CoordSize(Coord(200), Coord(150))), 1.0f);
    DBData source;
    chart.GetSource(source);
    const std::string text = XMLTest::Utf8(
        [&] {
            unistring units;
            (void)source.GetAsText().GetTextBuffer().Get(units, 0, source.GetAsText().GetLength());
            return units;
        }());
    // The same model written by itself.
    QXChart::ChartModelBuilder builder;
    std::unique_ptr<QXChart::IChartModel> model(builder.CreateChart());
    ChartModelInitializer::InitializeChart(model.get());
    LayoutObjectListIter objects = mWindow->GetLayout().GetObjectList(false);
    (void)model->Load(objects, mChart);
    Tree tree(new QX_XML_Results);
    QX_XML_Result* root = tree->AppendChild(XMLTest::U("Chart"), unistring(), nullptr, nullptr, true);
    ASSERT_TRUE(model->SaveAsXML(tree, root, objects));
    QX_XML xml;
    unistring expected;
    xml.WriteBuffer(*tree, expected);
    EXPECT_EQ(text, XMLTest::Utf8(expected));
    EXPECT_NE(text.find("<Chart"), std::string::npos) << text;
}

// Every character style of the defaults: the default font, dark grey, mask 0x3FB7.
TEST_F(ChartELOTest, TheDefaultStylesDifferOnlyInSizeAndFace) {
    struct Case {
        CharacterStyle (*style)();
        int size;
        uint16_t face;
    };
    for (const Case c : {Case{ChartModelInitializer::GetDefaultChartTitleCharStyle, 19, 0x100},
                         Case{ChartModelInitializer::GetDefaultXAxisTitleCharStyle, 15, 0x100},
                         Case{ChartModelInitializer::GetDefaultYAxisTitleCharStyle, 15, 0x100},
                         Case{ChartModelInitializer::GetDefaultXAxisLabelCharStyle, 12, 0},
                         Case{ChartModelInitializer::GetDefaultYAxisLabelCharStyle, 12, 0},
                         Case{ChartModelInitializer::GetDefaultLegendCharStyle, 11, 0},
                         Case{ChartModelInitializer::GetDefaultXSeriesTitleCharStyle, 11, 0},
                         Case{ChartModelInitializer::GetDefaultYSeriesTitleCharStyle, 11, 0}}) {
        const CharacterStyle s = c.style();
        EXPECT_EQ(int(s.mSize), c.size);
        EXPECT_EQ(s.mFace, c.face);
        EXPECT_EQ(s.mColor.mPixel, 0x333333FFu);
        EXPECT_EQ(s.mMask.mBits, 0x3FB7);
        EXPECT_EQ(int(s.mFont), 0);
    }
}

// A bar chart of the record's related values: printed for a blank record it is drawn with
// no data, printed for the record it shows the values; on screen the blank flag is not
// taken (only printing has blank records).
class ChartOfRelatedValuesTest : public ChartELOTest {
protected:
    void SetUp() override {
        ChartFile::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        QXChart::InstallChartFontServices();
        Chart().SetTypeID(QuadChar::kObjType_Chart);
        std::unique_ptr<QXChart::ChartModel> chart(static_cast<QXChart::ChartModel*>(QXChart::ChartModelBuilder().CreateChart()));
        ChartModelInitializer::InitializeChart(chart.get());
        chart->GetXSeries()->GetCalc()->SetText(U("Child::Key"));
        chart->GetYSeriesList()->Get(0)->GetCalc()->SetText(U("Child::Value"));
        chart->GetVisual()->SetChartType(QXChart::kChartType_Bar);
        chart->GetSeriesSource()->SetSeriesSource(QXChart::kSeriesSource_RelatedRecordSet);
        chart->GetSeriesSource()->SetRelatedTable(mMade.child);
        ASSERT_TRUE(chart->Save(mList, mChart));
        Reopen();
        ASSERT_FALSE(HasFatalFailure());
        mWindow = OpenWindow(*mFile);
        ASSERT_NE(mWindow, nullptr);
        mWindow->SetCurrentRow(HBSerialKey<9>(1));
        // The record's instance, as the window's factory makes it for a record view (a test
        // window has no view to make one for).
        auto* instance = new ChartELO;
        Place(*instance, Chart().GetUnrotatedBounds(), 1.0f);
        mWindow->GetELOManager().SetInstance(1, mChart, instance);
    }
    // The layout's chart drawn by a drawing context with the parameters, at 1:1 on white.
    cairo_surface_t* Drawn(long params) {
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 240, 180);
        cairo_t* cr = cairo_create(surface);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        {
            DrawContext context(params, *mWindow, *mWindow->GetCursor(), cr, CoordRect(0, 0, 240, 180));
            context.DrawLayoutObject(mChart, CoordPoint(Coord(0), Coord(0)));
        }
        cairo_destroy(cr);
        cairo_surface_flush(surface);
        return surface;
    }
    ChartELO* Instance() {
        return dynamic_cast<ChartELO*>(mWindow->GetELOManager().GetInstance(1, mChart));
    }
    // Pixels that differ inside the chart's frame, short of its border.
    static int Differing(cairo_surface_t* a, cairo_surface_t* b) {
        int n = 0;
        for (int y = 14; y < 156; ++y)
            for (int x = 14; x < 206; ++x) {
                const auto* ra = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(a) + y * cairo_image_surface_get_stride(a));
                const auto* rb = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(b) + y * cairo_image_surface_get_stride(b));
                if (ra[x] != rb[x]) ++n;
            }
        return n;
    }
};

TEST_F(ChartOfRelatedValuesTest, APrintedBlankRecordDrawsTheChartEmpty) {
    cairo_surface_t* record = Drawn(kDrawPrinting);
    ASSERT_NE(Instance(), nullptr);
    EXPECT_FALSE(Instance()->mForceEmptyData);
    cairo_surface_t* blank = Drawn(kDrawPrinting | kDrawNoRecordData);
    EXPECT_TRUE(Instance()->mForceEmptyData);
    cairo_surface_t* screen = Drawn(kDrawNoRecordData);
    EXPECT_FALSE(Instance()->mForceEmptyData);
    // The blank print differs from the record's, and is the renderer's empty chart.
    EXPECT_GT(Differing(record, blank), 100);
    {
        ChartELO empty;
        CoordRect inside = Chart().GetUnrotatedBounds();
        Chart().InsetBoundsByBorder(inside);
        Place(empty, inside, 4.0f);
        empty.mForceEmptyData = true;
        cairo_surface_t* alone = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 240, 180);
        cairo_t* cr = cairo_create(alone);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        empty.DrawStatic(cr, inside, inside);
        cairo_destroy(cr);
        cairo_surface_flush(alone);
        EXPECT_EQ(Differing(alone, blank), 0);
        cairo_surface_destroy(alone);
    }
    for (cairo_surface_t* s : {record, blank, screen}) cairo_surface_destroy(s);
}

}  // namespace
}  // namespace Quarn::ChartTest
