/*
 * Renders a layout's chart object to a PNG, then draws it, stores it as container data, or writes
 * the chart's model out as XML. Every path builds a new model from defaults overlaid with the
 * settings stored in the layout, so nothing of the model is kept between calls. Init supplies the
 * view and frame, and SetChartContextInfo the window, record and object; without a window no
 * picture is made. The rendered bytes belong to the render job, so DrawStatic and GetContent
 * finish with them before they release it.
 */
#include "Mobile/QXClient-iPhone/Classes/Input/ChartELO.h"

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "Charting/Data/ChartDataDefinition.h"
#include "Charting/Utils/DBCalcWrapper.h"
#include "Charting/Model/ChartContext.h"
#include "Charting/Model/ChartFormatDefinition.h"
#include "Charting/Model/ChartModel.h"
#include "Charting/Model/ChartModelBuilder.h"
#include "Charting/Model/ColorListModel.h"
#include "Charting/Model/GradientColorModel.h"
#include "Charting/Render/ChartBitmapDefinition.h"
#include "DBEngine/Sets/DBResultSet.h"
#include "DBEngine/Values/DBBinaryData.h"
#include "DBEngine/Values/DBData.h"
#include "Mobile/QXClient-iPhone/Classes/App/MainThread.h"
#include "Mobile/QXClient-iPhone/Classes/Input/WebViewController.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXUserModel/DataEntry/DataEntryModel.h"
#include "QXUserModel/Windows/QXWindowModel.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Text/Text.h"
#include "XMLAbstractionLayer/QX_XML.h"

namespace Quarn {

using namespace QXChart;

// Copied into a style when the style is made, so a change shows in models loaded afterwards.
uint16_t ChartModelInitializer::sDefaultFont = 0;

namespace {

constexpr uint32_t kDarkGrey = 0x333333FF;
constexpr uint32_t kWhite = 0xFFFFFFFF;

// The base of all default styles, which differ only in size and face.
CharacterStyle DefaultStyle(int size, uint16_t face) {
    CharacterStyle style;
    style.mFont = ChartModelInitializer::sDefaultFont;
    style.mSize = size;
    style.mFace = face;
    style.mColor.mPixel = kDarkGrey;
    style.mMask.mBits = 0x3FB7;
    return style;
}

// Overwrites entries that exist and appends those that do not: a list of one colour has it set to
// white and a second white added. Entries after the second are left as they are.
void SetTwoWhites(IColorListModel* list) {
    if (!list) return;
    CharacterStyle::Color white;
    white.mPixel = kWhite;
    for (int i = 0; i < 2; ++i) {
        if (list->Size() > i) list->Set(white, i);
        else list->Append(white);
    }
}

// Halves away from zero.
int Round(float v) { return int(std::lround(v)); }

// The model of the chart object with its defaults and its stored settings; null when
// there is no layout to read it from.
std::unique_ptr<IChartModel> LoadModel(const QXWindowModel* window, short index) {
    ChartModelBuilder builder;
    std::unique_ptr<IChartModel> model(builder.CreateChart());
    if (!model) return nullptr;
    // Defaults go in before Load so that stored settings win; the other way round they would be
    // overwritten. Without a window the model comes back with the defaults alone.
    ChartModelInitializer::InitializeChart(model.get());
    if (window) {
        LayoutObjectListIter objects = window->GetLayout().GetObjectList(false);
        (void)model->Load(objects, index);
    }
    return model;
}

}  // namespace

// ---- defaults ----

CharacterStyle ChartModelInitializer::GetDefaultChartTitleCharStyle() { return DefaultStyle(19, 0x0100); }
CharacterStyle ChartModelInitializer::GetDefaultXAxisTitleCharStyle() { return DefaultStyle(15, 0x0100); }
CharacterStyle ChartModelInitializer::GetDefaultYAxisTitleCharStyle() { return DefaultStyle(15, 0x0100); }
CharacterStyle ChartModelInitializer::GetDefaultXAxisLabelCharStyle() { return DefaultStyle(12, 0); }
CharacterStyle ChartModelInitializer::GetDefaultYAxisLabelCharStyle() { return DefaultStyle(12, 0); }
CharacterStyle ChartModelInitializer::GetDefaultLegendCharStyle() { return DefaultStyle(11, 0); }
CharacterStyle ChartModelInitializer::GetDefaultXSeriesTitleCharStyle() { return DefaultStyle(11, 0); }
CharacterStyle ChartModelInitializer::GetDefaultYSeriesTitleCharStyle() { return DefaultStyle(11, 0); }

// The parts are independent of each other, and each helper accepts null, so a model that lacks a
// part still gets the rest of its defaults.
void ChartModelInitializer::InitializeChart(IChartModel* chart) {
    if (!chart) return;
    InitializeSeriesSource(chart->GetSeriesSource());
    InitializeVisual(chart->GetVisual());
    InitializeLegend(chart->GetLegend());
    InitializeXAxis(chart->GetXAxis());
    InitializeYAxis(chart->GetYAxis());
    InitializeChartTitle(chart->GetChartTitle());
    InitializeXSeries(chart->GetXSeries());
    InitializeYSeriesList(chart->GetYSeriesList());
}

void ChartModelInitializer::InitializeSeriesSource(ISeriesSourceModel* source) {
    if (source) source->SetSeriesSource(kSeriesSource_CurrentRecordSet);
}

void ChartModelInitializer::InitializeVisual(IVisualModel* visual) {
    if (!visual) return;
    visual->SetChartType(kChartType_Bar);
    visual->SetChartStyle(kChartStyle_1);
    visual->SetChartAppearance(kChartAppearance_3D);
    visual->SetColorScheme(ColorScheme(3));
    // The gradient's type, direction and colours are filled in although the style is a solid fill,
    // so they hold known values too.
    if (IGradientColorModel* background = visual->GetBackgroundColor()) {
        background->SetColorStyle(kColorStyle_SolidFill);
        background->SetGradientType(kGradientType_Linear);
        background->SetLinearGradientProperty(kLinear_BottomLeftTopRight);
        SetTwoWhites(background->GetColorList());
    }
}

void ChartModelInitializer::InitializeLegend(ILegendModel* legend) {
    if (!legend) return;
    legend->SetLegendStyle(kLegendStyle_Normal);
    legend->SetBorderStyle(kBorderStyle_None);
    CharacterStyle::Color grey;
    grey.mPixel = kDarkGrey;
    legend->SetBorderColor(grey);
    legend->SetLegendCharStyle(GetDefaultLegendCharStyle());
    if (IGradientColorModel* background = legend->GetBackgroundColor()) {
        // The legend has no fill of its own by default, yet its gradient settings get the same
        // values as the chart's background.
        background->SetColorStyle(kColorStyle_Transparent);
        background->SetGradientType(kGradientType_Linear);
        background->SetLinearGradientProperty(kLinear_BottomLeftTopRight);
        SetTwoWhites(background->GetColorList());
    }
}

namespace {

// What both axes have in common; the title and its calculation are each optional. The axis starts
// with an empty title and without a fixed minimum and maximum.
void InitializeAxis(IAxisModel* axis, const CharacterStyle& title, const CharacterStyle& label) {
    if (!axis) return;
    if (ITitleModel* t = axis->GetTitle()) {
        if (ICalcModel* calc = t->GetCalc()) calc->SetText(unistring());
        t->SetCharStyle(title);
    }
    axis->SetLabelStyle(label);
    axis->SetLabelAngle(FixPt(0, 16));
    axis->SetIncludeMinMax(false);
}

}  // namespace

void ChartModelInitializer::InitializeXAxis(IAxisModel* axis) {
    InitializeAxis(axis, GetDefaultXAxisTitleCharStyle(), GetDefaultXAxisLabelCharStyle());
}

void ChartModelInitializer::InitializeYAxis(IAxisModel* axis) {
    InitializeAxis(axis, GetDefaultYAxisTitleCharStyle(), GetDefaultYAxisLabelCharStyle());
    // InitializeAxis accepts null by itself, but the range below needs an axis.
    if (!axis) return;
    // The range 0 to 100 is only stored here, as InitializeAxis has turned the use of minimum and
    // maximum off.
    axis->SetMin(FixPt(0, 16));
    axis->SetMax(FixPt(100, 16));
}

void ChartModelInitializer::InitializeChartTitle(ITitleModel* title) {
    if (!title) return;
    if (ICalcModel* calc = title->GetCalc()) calc->SetText(unistring());
    title->SetCharStyle(GetDefaultChartTitleCharStyle());
}

namespace {

// With titleCalc false only the title's style is set and its calculation is left untouched. The X
// series is set up that way, while a Y series has its title text emptied as well.
void InitializeSeries(ISeriesModel* series, const CharacterStyle& style, bool titleCalc) {
    if (!series) return;
    if (ICalcModel* calc = series->GetCalc()) calc->SetText(unistring());
    if (ITitleModel* title = series->GetTitle()) {
        if (titleCalc)
            if (ICalcModel* calc = title->GetCalc()) calc->SetText(unistring());
        title->SetCharStyle(style);
    }
}

}  // namespace

void ChartModelInitializer::InitializeXSeries(ISeriesModel* series) {
    InitializeSeries(series, GetDefaultXSeriesTitleCharStyle(), false);
}

void ChartModelInitializer::InitializeYSeries(ISeriesModel* series) {
    InitializeSeries(series, GetDefaultYSeriesTitleCharStyle(), true);
}

void ChartModelInitializer::InitializeYSeriesList(ISeriesListModel* list) {
    if (!list) return;
    // Reaches just the series already in the list; one added later needs its own call to
    // InitializeYSeries.
    for (int i = 0; i < list->Size(); ++i) InitializeYSeries(list->Get(i));
}

// ---- the instance ----

void ChartELO::Init(const QuadChar& type, unsigned short, const ELO_Param& param, void*&) {
    if (!param.view) {
        // Without a view the call fails with result 5 and leaves type, view and frame as they
        // were.
        mInitResult = 5;
        return;
    }
    mObjType = type;
    mSuperView = param.view;
    mFrame = param.frame;
    mInitResult = 0;
}

// The level itself is not used; only force has an effect, a redraw.
void ChartELO::SetNeedSourceLevel(ELO_NeedSourceLevel, bool force) {
    if (force) Invalidate();
}

void ChartELO::SetChartContextInfo(const QXWindowModel& window, const HBSerialKey<9>& record, short objectIndex) {
    // The window is kept by address and must stay alive while this object may render. The call
    // does not redraw by itself.
    mWindow = &window;
    mRecord = record;
    mObjectIndex = objectIndex;
}

// The data pointer tells the outcome. Null means that no job was started or that it has been ended
// here, so the caller must not release it. Otherwise the bytes stay valid until the handle goes to
// ReleaseChartImageData.
ChartRenderJobHandle ChartELO::AcquireChartImageData(void*& data, unsigned long& size, bool forceEmpty) const {
    ChartRenderJobHandle handle;
    data = nullptr;
    size = 0;
    IChartHighLevelRenderer* renderer = IChartHighLevelRenderer::GetDefaultRenderer();
    if (!renderer || !mWindow) return handle;
    std::unique_ptr<IChartModel> model = LoadModel(mWindow, mObjectIndex);
    if (!model) return handle;
    DBResultSetPtr found;
    (void)mWindow->GetDataEntryModel().GetResultSet(found);
    LayoutObjectListIter objects = mWindow->GetLayout().GetObjectList(false);
    ChartContext context(mWindow, mRecord, found, objects, mObjectIndex);
    ChartDataDefinition dataDefinition;
    ChartFormatDefinition formatDefinition;
    // The same model and context give two definitions: one of the data to plot, one of how the
    // chart looks.
    model->GetDefinition(context, dataDefinition);
    model->GetDefinition(context, formatDefinition);
    ChartBitmapDefinition bitmap;
    bitmap.setFormat(ChartBitmapDefinition::kPNG);
    // Size and scale are passed separately, the size in whole units of the frame: a width of 200.5
    // becomes 201.
    bitmap.setWidth(Round(mFrame.Width().mValue));
    bitmap.setHeight(Round(mFrame.Height().mValue));
    bitmap.setScaleFactor(mScaleFactor);
    // A table of an external source that is not connected gives no rows: the chart is
    // drawn empty rather than waiting on the source.
    if (forceEmpty || DataSetReferencesAnUnconnectedExternalTable(dataDefinition, true))
        dataDefinition.SetForceEmptySet(true);
    // Zero is success. When the job does not begin there is nothing to end, and data is still
    // null.
    if (renderer->BeginChartRenderJob(handle, &dataDefinition, &formatDefinition, &bitmap) != 0) return handle;
    float progress = 0;
    // Anything short of a complete chart counts as failure, and the job is ended here because the
    // caller sees null data and will not do it.
    if (renderer->ContinueChartRenderJob(handle, 0, progress, true) != ChartHighLevelRenderer::kComplete) {
        renderer->EndChartRenderJob(handle);
        return handle;
    }
    // The outputs are cleared again on failure, since callers go by them and not by the handle.
    if (renderer->GetRenderedData(handle, data, size) != 0) {
        data = nullptr;
        size = 0;
        renderer->EndChartRenderJob(handle);
    }
    return handle;
}

void ChartELO::ReleaseChartImageData(ChartRenderJobHandle handle) const {
    if (IChartHighLevelRenderer* renderer = IChartHighLevelRenderer::GetDefaultRenderer())
        renderer->EndChartRenderJob(handle);
}

// The last parameter is ignored: the whole chart is drawn into frame each time.
void ChartELO::DrawStatic(void* context, const CoordRect& frame, const CoordRect&) {
    auto* cr = static_cast<cairo_t*>(context);
    if (!cr) return;
    void* data = nullptr;
    unsigned long size = 0;
    ChartRenderJobHandle job = AcquireChartImageData(data, size, mForceEmptyData);
    if (!data || size == 0) return;
    // Decoded from the job's own bytes, which stay the job's until it is released.
    struct Reader {
        const unsigned char* bytes;
        size_t size, at;
    } reader{static_cast<const unsigned char*>(data), size_t(size), 0};
    cairo_surface_t* image = cairo_image_surface_create_from_png_stream(
        +[](void* closure, unsigned char* out, unsigned int length) -> cairo_status_t {
            auto* r = static_cast<Reader*>(closure);
            // Written as a subtraction because at never exceeds size, so it cannot wrap. With 100
            // bytes and 90 read, a request for 16 finds 10 and fails, and a cut-off PNG ends as an
            // error surface instead of a read past the end.
            if (r->size - r->at < length) return CAIRO_STATUS_READ_ERROR;
            std::memcpy(out, r->bytes + r->at, length);
            r->at += length;
            return CAIRO_STATUS_SUCCESS;
        },
        &reader);
    // The surface now has its own pixels, so the job can go before anything is drawn.
    ReleaseChartImageData(job);
    if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS) {
        const int w = cairo_image_surface_get_width(image), h = cairo_image_surface_get_height(image);
        cairo_save(cr);
        // Moved before scaling, so that the frame's offset is not scaled along with the picture.
        cairo_translate(cr, frame.Left().mValue, frame.Top().mValue);
        // Fits the picture to the frame whatever its pixel size: 600 pixels across a frame 300
        // wide are scaled by 0.5.
        if (w > 0 && h > 0) cairo_scale(cr, frame.Width().mValue / w, frame.Height().mValue / h);
        cairo_set_source_surface(cr, image, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
        cairo_paint(cr);
        cairo_restore(cr);
    }
    // Also needed after a failed decode, as cairo returns an error surface and not null.
    cairo_surface_destroy(image);
}

// Stores the picture as a PNG stream, a JPEG stream when one could be made, and a size stream.
// Unlike DrawStatic it does not pass on mForceEmptyData, though a chart on an unconnected external
// table still comes out empty.
void ChartELO::GetContent(DBData& out) const {
    void* data = nullptr;
    unsigned long size = 0;
    ChartRenderJobHandle job = AcquireChartImageData(data, size, false);
    if (!data || size == 0) return;
    // The JPEG copy at full quality, when the picture decodes.
    std::string jpeg;
    {
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
        if (loader) {
            const bool read = gdk_pixbuf_loader_write(loader, static_cast<const guchar*>(data), size, nullptr);
            // Closing finishes the decoding and is done even when the write failed; the picture is
            // asked for only when both succeeded.
            const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
            // The loader owns the picture, so the JPEG has to be saved before the loader is
            // released.
            GdkPixbuf* pixbuf = read && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
            gchar* buffer = nullptr;
            gsize length = 0;
            if (pixbuf && gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &length, "jpeg", nullptr, "quality", "100", nullptr))
                jpeg.assign(buffer, length);
            // The buffer is still null when nothing was saved, which g_free accepts.
            g_free(buffer);
            g_object_unref(loader);
        }
    }
    // Emptied only once there is a picture, so a failed render leaves the caller's value as it
    // was.
    out.Clear();
    DBBinaryData* container = out.GetBinaryData(true);
    if (container) {
        container->Add(QuadChar::kType_PNG, size, data);
        if (!jpeg.empty()) container->Add(QuadChar::kType_JPEG, jpeg.size(), jpeg.data());
        // The size in pixels as two 16-bit numbers, high byte first. A frame of 320 by 240 at
        // scale 2 gives 640 and 480, stored as 02 80 01 E0 (hex). Of a larger number only the low
        // 16 bits are kept.
        const int w = Round(mFrame.Width().mValue * mScaleFactor), h = Round(mFrame.Height().mValue * mScaleFactor);
        const unsigned char bytes[4] = {static_cast<unsigned char>((w >> 8) & 0xFF), static_cast<unsigned char>(w & 0xFF),
                                        static_cast<unsigned char>((h >> 8) & 0xFF), static_cast<unsigned char>(h & 0xFF)};
        container->Add(QuadChar::kType_SIZE, 4, bytes);
    }
    // Comes last because the PNG stream above is added straight from the job's bytes.
    ReleaseChartImageData(job);
}

// The root element is added before the model is looked at, so without a window the text still
// holds a Chart element, with nothing from the model in it.
void ChartELO::GetSource(DBData& out) const {
    RefCountedObjPtr<QX_XML_Results> tree(new QX_XML_Results);
    QX_XML_Result* root = tree->AppendChild(unistring(L"Chart"), unistring(), nullptr, nullptr, true);
    std::unique_ptr<IChartModel> model = LoadModel(mWindow, mObjectIndex);
    if (model && mWindow) {
        LayoutObjectListIter objects = mWindow->GetLayout().GetObjectList(false);
        (void)model->SaveAsXML(tree, root, objects);
    }
    Text text;
    QX_XML xml;
    (void)xml.WriteBuffer(tree, text);
    (void)out.SetAsText(text, Locale(Locale::kSystem), kDBText);
}

void ChartELO::Invalidate() {
    auto* view = static_cast<WebViewHost*>(mSuperView);
    if (!view) return;
    // Taken by value before the hop to the main thread, so the redraw covers the frame as it was
    // at the call.
    const WebRect rect{mFrame.Left().mValue, mFrame.Top().mValue, mFrame.Width().mValue, mFrame.Height().mValue};
    PerformOnMainThread([view, rect] { view->RedrawRect(rect); }, true);
}

}  // namespace Quarn
