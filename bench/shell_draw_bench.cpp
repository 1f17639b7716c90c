// A form of 500 shapes (rectangles, rounded rectangles, ovals and lines with pens, fills
// and effects) drawn through the drawing context at scale 2 onto a cairo image surface.
//
// The peer is cairo drawing the same rectangles, rounded paths, ellipses and lines
// directly, each with its fill and stroke, on a surface of the same size.

#include "bench/usermodel_bench_fixture.h"

#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <vector>

#include "DBEngine/Cursors/DBRecordCursor.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/DrawContext.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/DrawingHelpers.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Layouts/QXLayoutCatalog.h"
#include "QXLayout/Objects/LayoutObject.h"
#include "QXUserModel/Windows/QXSession.h"
#include "QXUserModel/Windows/QXWindowModel.h"

using namespace Quarn;

namespace {

constexpr int kShapes = 500;
constexpr int kWidth = 800, kHeight = 1000;
constexpr double kScale = 2.0;

[[noreturn]] void Fail(const char* why) {
    std::fprintf(stderr, "shell_draw_bench: %s\n", why);
    std::abort();
}

struct Shape {
    uint8_t kind;
    CoordRect rect;
    DrawStyle style;
};

std::vector<Shape> MakeShapes() {
    const uint8_t kinds[] = {LayoutObject::kRectangle, LayoutObject::kRoundRect, LayoutObject::kOval, LayoutObject::kLine};
    std::vector<Shape> shapes;
    for (int i = 0; i < kShapes; ++i) {
        const float x = float((i * 37) % (kWidth - 60)), y = float((i * 53) % (kHeight - 40));
        DrawStyle style;
        style.linePat = kPatternSolid;
        style.lineWidth = int8_t(1 + i % 3);
        style.lineColor = uint32_t(i * 0x010305) & 0xFFFFFF;
        style.fillPat = kPatternSolid;
        style.fillEffect = 0;
        style.fillColor = uint32_t(0xFFFFFF - i * 0x020101) & 0xFFFFFF;
        shapes.push_back({kinds[i % 4], CoordRect(x, y, x + 50, y + 30), style});
    }
    return shapes;
}

struct Fixture : UMBench::Workspace {
    QXWindowModel* window = nullptr;
    std::vector<Shape> shapes = MakeShapes();

    Fixture() : Workspace("qxshelldrawbenchXXXXXX", 64 * 1024) {
        // A layout of one body part holding the shapes, committed, and a window on it.
        HBSerialKey<7> layoutKey{std::in_place, 0};
        {
            QXLayout layout(user->GetLayoutCatalog(), KNull);
            if (layout.Create(nullptr) != 0) Fail("the layout could not be made");
            LayoutPart body(LayoutPart::kBody, Coord(float(kHeight)));
            body.mDef.mFill = FillStyle{kPatternSolid, 0, kColorWhite};
            if (!layout.GetPartList().GetList()->AddPart(body)) Fail("the body part could not be added");
            LayoutObjectListIter list = layout.GetObjectList(true);
            for (const Shape& shape : shapes) {
                LayoutObject object(shape.kind);
                object.mBoundsRect = shape.rect;
                object.SetDrawStyle(shape.style);
                if (list.GetList()->Add(object, nullptr) < 0) Fail("a shape could not be added");
            }
            if (layout.Commit(true, nullptr) != 0) Fail("the layout could not be committed");
            layoutKey = layout.GetKey();
        }
        window = new QXWindowModel(*user, layoutKey, nullptr, nullptr);
        window->SetActiveObject(window->CreateActiveObject());
        session->AddWindow(*window);
        window->SetScaleFactor(float(kScale));
        LayoutPartListIter parts = window->GetLayout().GetPartList();
        if (!parts.GetList() || parts.GetList()->GetPartCount() != 1) Fail("the window's layout has no body");
        if (parts[0].mPartObjects.mIndexes.size() != size_t(kShapes)) Fail("the body does not list the shapes");
    }
};

Fixture& Shared() {
    static Fixture* fixture = new Fixture;  // lives to the end of the process
    return *fixture;
}

struct Surface {
    Surface()
        : surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(kWidth * kScale), int(kHeight * kScale))),
          cr(cairo_create(surface)) {
        cairo_scale(cr, kScale, kScale);
    }
    ~Surface() {
        if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) Fail(cairo_status_to_string(cairo_status(cr)));
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    cairo_surface_t* surface;
    cairo_t* cr;
};

void BM_FormOfShapesThroughTheDrawingContext(benchmark::State& state) {
    Fixture& f = Shared();
    Surface s;
    DBRecordCursor cursor;
    for (auto _ : state) {
        DrawContext context(DrawContextBase::GetInitialDrawParams(*f.window), *f.window, cursor, s.cr,
                            CoordRect(0, 0, kWidth, kHeight));
        context.DrawFormView();
        cairo_surface_flush(s.surface);
    }
    state.SetItemsProcessed(state.iterations() * kShapes);
}

void SetColor(cairo_t* cr, uint32_t c) {
    cairo_set_source_rgb(cr, (c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, ((c >> 16) & 0xFF) / 255.0);
}

void BM_SameShapesDirectlyInCairo(benchmark::State& state) {
    Fixture& f = Shared();
    Surface s;
    for (auto _ : state) {
        cairo_set_source_rgb(s.cr, 1, 1, 1);
        cairo_rectangle(s.cr, 0, 0, kWidth, kHeight + 0.5);
        cairo_fill(s.cr);
        for (const Shape& shape : f.shapes) {
            const double x = shape.rect.Left().mValue, y = shape.rect.Top().mValue;
            const double w = shape.rect.Width().mValue, h = shape.rect.Height().mValue, pen = shape.style.lineWidth;
            cairo_set_line_width(s.cr, pen);
            if (shape.kind == LayoutObject::kLine) {
                SetColor(s.cr, shape.style.lineColor);
                cairo_move_to(s.cr, x, y);
                cairo_line_to(s.cr, x + w, y + h);
                cairo_stroke(s.cr);
                continue;
            }
            const Platform::UI::Rect r{x + pen / 2, y + pen / 2, w - pen, h - pen};
            for (int pass = 0; pass < 2; ++pass) {
                SetColor(s.cr, pass == 0 ? shape.style.fillColor : shape.style.lineColor);
                if (shape.kind == LayoutObject::kRoundRect) {
                    DrawRoundedRect(s.cr, pass == 0, r);
                    continue;
                }
                if (shape.kind == LayoutObject::kOval) {
                    cairo_save(s.cr);
                    cairo_translate(s.cr, r.x + r.width / 2, r.y + r.height / 2);
                    cairo_scale(s.cr, r.width / 2, r.height / 2);
                    cairo_arc(s.cr, 0, 0, 1, 0, 2 * std::numbers::pi);
                    cairo_restore(s.cr);
                } else {
                    cairo_rectangle(s.cr, r.x, r.y, r.width, r.height);
                }
                if (pass == 0)
                    cairo_fill(s.cr);
                else
                    cairo_stroke(s.cr);
            }
        }
        cairo_surface_flush(s.surface);
    }
    state.SetItemsProcessed(state.iterations() * kShapes);
}

}  // namespace

BENCHMARK(BM_FormOfShapesThroughTheDrawingContext)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_SameShapesDirectlyInCairo)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
