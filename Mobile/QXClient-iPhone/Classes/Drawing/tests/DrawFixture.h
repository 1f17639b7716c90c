#pragma once
// A file made through the engine with one window on its layout, whose parts and shapes a
// drawing test sets up through the layout model before drawing it onto cairo surfaces.
#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <string>
#include <tuple>

#include "Mobile/QXClient-iPhone/Classes/Drawing/DrawContext.h"
#include "Platform/UI/Snapshot.h"
#include "QXUserModel/tests/UserModelFixture.h"

namespace Quarn::UserModelTest {

// An engine colour (red in the low byte) as a cairo ARGB32 pixel.
inline uint32_t PixelOf(uint32_t color) {
    return 0xFF000000u | ((color & 0xFF) << 16) | (color & 0xFF00) | ((color >> 16) & 0xFF);
}

// What draw(context) draws of the window over area, at scales 1 and 2, matches the pictures
// kept as golden/draw-kinds-NAME.png and golden/draw-kinds-NAME@2x.png.
inline void ExpectDrawingAsKept(TestWindow& window, const std::string& name, const CoordRect& area, long params,
                                const std::function<void(DrawContext&)>& draw) {
    const char* source = std::getenv("QX_SOURCE_DIR");
    const int width = int(area.Width().mValue), height = int(area.Height().mValue);
    for (double scale : {1.0, 2.0}) {
        window.SetScaleFactor(float(scale));
        cairo_surface_t* image = Platform::UI::DrawImage(width, height, scale, [&](cairo_t* cr) {
            cairo_translate(cr, -area.Left().mValue, -area.Top().mValue);
            DrawContext context(params, window, *window.GetCursor(), cr, area);
            draw(context);
            EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS) << name;
        });
        const std::string golden = std::string(source ? source : ".") +
                                   "/Mobile/QXClient-iPhone/Classes/Drawing/tests/golden/draw-kinds-" + name +
                                   (scale == 1 ? "" : "@2x") + ".png";
        EXPECT_EQ(Platform::UI::CompareWithGolden(image, golden), "") << name << " at scale " << scale;
        cairo_surface_destroy(image);
    }
}

class DrawFiles : public UserModelFiles {
protected:
    // Makes the file under that name with five records and opens a window on it.
    void MakeAndOpen(const std::string& name) {
        FileSpec spec;
        spec.records = {1, 2, 3, 4, 5};
        Make(name, spec);
        mFile = Open(name);
        ASSERT_NE(mFile, nullptr);
        mWindow = OpenWindow(*mFile);
        ASSERT_NE(mWindow, nullptr);
    }
    void TearDown() override {
        mWindow = nullptr;
        mFile = nullptr;
        UserModelFiles::TearDown();
    }

    void ExpectLooksAsKept(const std::string& name, int width, int height, long params,
                           const std::function<void(DrawContext&)>& draw) {
        ExpectDrawingAsKept(*mWindow, name, CoordRect(0, 0, float(width), float(height)), params, draw);
    }
    void ExpectFormLooksAsKept(const std::string& name, int width, int height) {
        ExpectLooksAsKept(name, width, height, DrawContextBase::GetInitialDrawParams(*mWindow),
                          [](DrawContext& context) { context.DrawFormView(); });
    }

    LayoutPartList& Parts() { return *mWindow->GetLayout().GetPartList().GetList(); }
    LayoutObjectList& Objects() { return *mWindow->GetLayout().GetObjectList(false).GetList(); }

    // Replaces the parts by the given kinds, heights and fill colours, top to bottom.
    void SetParts(std::initializer_list<std::tuple<LayoutPart::PartType, int, uint32_t>> parts) {
        LayoutPartList& list = Parts();
        for (short i = list.GetPartCount() - 1; i >= 0; --i) list.RemovePart(i);
        for (auto [type, height, color] : parts) {
            LayoutPart part(type, Coord(float(height)));
            part.mDef.mFill = FillStyle{kPatternSolid, 0, color};
            ASSERT_TRUE(list.AddPart(part));
        }
        list.RecalcOffsets();
    }
    // Adds an object of that kind to the part, as the reference list lists it.
    short AddShape(short part, uint8_t kind, CoordRect rect, DrawStyle style, int16_t rotation = 0,
                   uint32_t flags = 0) {
        LayoutObject object(kind);
        object.mBoundsRect = rect;
        object.rotation = rotation;
        object.flags |= flags;
        object.SetDrawStyle(style);
        const short index = Objects().Add(object, nullptr);
        if (index >= 0) Parts().GetPart(part)->mPartObjects.mIndexes.push_back(index);
        return index;
    }
    static DrawStyle Style(int8_t linePat, int8_t width, uint32_t line, int8_t fillPat, int8_t effect, uint32_t fill) {
        DrawStyle s;
        s.linePat = linePat, s.lineWidth = width, s.lineColor = line;
        s.fillPat = fillPat, s.fillEffect = effect, s.fillColor = fill;
        return s;
    }

    QXFileUser* mFile = nullptr;
    TestWindow* mWindow = nullptr;
};

}  // namespace Quarn::UserModelTest
