// Layout objects of any kind, flags, rotation, style and rectangle (NaN, infinite and huge
// ones among them) drawn on a 256 x 256 surface through the drawing context, on screen
// and in both printing passes: no fault, and cairo reports success after every draw. With
// the scale byte's top bit, a styled text first (any units, paragraph settings and runs, as
// a stored text may hold them) drawn with any flags into any rectangle and measured.
#include <cairo.h>

#include <cstring>
#include <vector>

#include "DBEngine/Values/DBData.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/DrawContext.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/LayoutStyledText.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Layouts/QXLayoutCatalog.h"
#include "QXLayout/Objects/LayoutObject.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Values/DBData.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextStyle.h"
#include "fuzz/UserModelFuzz.h"

using namespace Quarn;

namespace {

// Every layout's content may be seen: the drawing, not the access check, is under test.
class SeeingUser : public QXFileUser {
public:
    using QXFileUser::QXFileUser;
    bool HasGlobalAccess() const override { return true; }
    DBPrivilegesRef GetPrivileges() const override { return nullptr; }
};

struct Drawing {
    UserModelFuzz::Setting setting{"draw_layout_objects.qx7"};
    RefCountedObjPtr<SeeingUser> user{new SeeingUser(setting.session, &setting.database, nullptr)};
    QXWindowModel* window = nullptr;

    Drawing() {
        HBSerialKey<7> key{std::in_place, 0};
        {
            QXLayout layout(user->GetLayoutCatalog(), KNull);
            CatalogFuzz::Check(layout.Create(nullptr) == 0);
            LayoutPartList& parts = *layout.GetPartList().GetList();
            CatalogFuzz::Check(parts.AddPart(LayoutPart(LayoutPart::kHeader, Coord(60))));
            CatalogFuzz::Check(parts.AddPart(LayoutPart(LayoutPart::kBody, Coord(150))));
            CatalogFuzz::Check(parts.AddPart(LayoutPart(LayoutPart::kFooter, Coord(40))));
            CatalogFuzz::Check(layout.Commit(true, nullptr) == 0);
            key = layout.GetKey();
        }
        window = setting.session.CreateWindowObject(*user, key, nullptr, nullptr);
        CatalogFuzz::Check(window != nullptr);
        window->SetActiveObject(window->CreateActiveObject());
        window->SetInitialized();
        setting.session.AddWindow(*window);
    }
};

template <typename T>
T Take(const uint8_t*& data, size_t& size) {
    T value{};
    const size_t n = std::min(size, sizeof value);
    if (n > 0) std::memcpy(&value, data, n);
    data += n;
    size -= n;
    return value;
}

// A styled text from the input, drawn and measured: cairo must stay sound.
void DrawStyledText(const uint8_t*& data, size_t& size) {
    std::vector<unsigned short> units(Take<uint8_t>(data, size) % 96);
    for (unsigned short& u : units) {
        const uint8_t kind = Take<uint8_t>(data, size);
        // Mostly letters of a few scripts and breaks, sometimes any unit at all.
        static const unsigned short bases[] = {'a', 0x05D0, 0x0627, 0x4E00, 0x0300, '\t', '\r', ' '};
        u = kind < 0xE0 ? static_cast<unsigned short>(bases[kind % 8] + (kind >> 3) % 8) : Take<uint16_t>(data, size);
    }
    Text text(unistring(units.data(), units.size()));
    ParagraphStyle para;
    para.mDirection = Take<int8_t>(data, size);
    para.mJustification = Take<int8_t>(data, size);
    para.mLeftMargin = Take<float>(data, size);
    para.mIndent = Take<float>(data, size);
    para.mRightMargin = Take<float>(data, size);
    para.mSpaceLeading = Take<float>(data, size);
    para.mSpaceLeadingUnits = Take<int8_t>(data, size) % 5;
    para.mSpaceBefore = Take<float>(data, size);
    para.mSpaceBeforeUnits = Take<int8_t>(data, size) % 5;
    para.mSpaceAfter = Take<float>(data, size);
    para.mSpaceAfterUnits = Take<int8_t>(data, size) % 5;
    for (int i = Take<uint8_t>(data, size) % 5; i > 0; --i) {
        ParagraphStyle::TabInfo tab;
        tab.mPosition = Take<float>(data, size);
        tab.mKind = Take<int8_t>(data, size);
        para.mTabs.push_back(tab);
    }
    para.mMask.mBits = ParagraphStyle::kMaskComplete;
    for (int run = 0; run < 3; ++run) {
        CharacterStyle style;
        style.mSize = Take<int16_t>(data, size);
        style.mFace = Take<uint16_t>(data, size);
        style.mColor.mPixel = Take<uint32_t>(data, size);
        style.mMask.mBits = CharacterStyle::kMaskComplete;
        const size_t from = units.empty() ? 0 : Take<uint8_t>(data, size) % units.size();
        text.SetStyle(style, 2, from, Take<uint8_t>(data, size));
    }
    DBData value;
    if (value.SetAsText(text, value.GetLocale(), kDBText).mErrorCode) return;
    value->SetDefaultStyle(para);
    const uint32_t flags = Take<uint8_t>(data, size) & 0xF;
    float r[4];
    for (float& f : r) f = Take<float>(data, size);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 256, 256);
    cairo_t* cr = cairo_create(surface);
    Coord width;
    DrawTextImplementation(cr, CoordRect(r[0], r[1], r[2], r[3]), value, flags, (flags & 0x1) ? &width : nullptr);
    CatalogFuzz::Check(cairo_status(cr) == CAIRO_STATUS_SUCCESS);
    (void)MeasureTextImplementation(cr, value, r[2] - r[0]);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Drawing* drawing = new Drawing;  // lives for the process
    QXWindowModel& window = *drawing->window;
    LayoutObjectList& objects = *window.GetLayout().GetObjectList(false).GetList();
    LayoutPartList& parts = *window.GetLayout().GetPartList().GetList();
    while (objects.GetCount() > 0) objects.Delete(short(objects.GetCount() - 1));
    for (short p = 0; p < parts.GetPartCount(); ++p) parts.GetPart(p)->mPartObjects.mIndexes.clear();
    const uint8_t scale = Take<uint8_t>(data, size);
    if (scale & 0x80) DrawStyledText(data, size);
    window.SetScaleFactor(1.0f + float(scale % 4) * 0.5f);
    for (int i = 0; i < 64 && size > 0; ++i) {
        LayoutObject object(Take<uint8_t>(data, size) % 24);
        object.flags = Take<uint32_t>(data, size);
        object.volatileFlags = Take<uint16_t>(data, size);
        object.rotation = Take<int16_t>(data, size);
        unsigned char style[DrawStyle::kHeldSize];
        for (unsigned char& b : style) b = Take<uint8_t>(data, size);
        DrawStyle drawStyle;
        drawStyle.FromHeld(style);
        object.SetDrawStyle(drawStyle);
        float r[8];
        for (float& f : r) f = Take<float>(data, size);
        object.mBoundsRect = CoordRect(r[0], r[1], r[2], r[3]);
        object.mDisplayRect = CoordRect(r[4], r[5], r[6], r[7]);
        const short index = objects.Add(object, nullptr);
        if (index < 0) break;
        parts.GetPart(short(index % parts.GetPartCount()))->mPartObjects.mIndexes.push_back(index);
    }
    DBRecordCursor cursor;
    for (long params : {0L, long(kDrawPrinting | kDrawRememberShrinkage), long(kDrawPrinting | kDrawApplySliding)}) {
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 256, 256);
        cairo_t* cr = cairo_create(surface);
        {
            DrawContext context(params, window, cursor, cr, CoordRect(0, 0, 256, 256));
            if (params == 0) {
                context.DrawFormView();
                context.DrawPage(1);
            } else {
                for (short p = 0; p < parts.GetPartCount(); ++p)
                    (void)context.DrawPart(p, 0, Coord(float(p * 60)), CoordRect(0, 0, 256, 256), 1);
            }
        }
        CatalogFuzz::Check(cairo_status(cr) == CAIRO_STATUS_SUCCESS);
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    // The renderers' scratch values go back to the shared pool; the pool is emptied here,
    // as the process owns it, so that only values never given back count as leaks.
    DBData::ClearCachedTempBuffers();
    return 0;
}
