// Portals, tab controls, groups and buttons of any records drawn on a 300 x 300 surface:
// on screen, as the live portal view, in both passes of printing, and as touch masks.
// Row heights of 0 or NaN, huge row counts, brackets that do not balance and rectangles of
// any floats must end in bounded time with cairo reporting success.
//
// Input: records of 24 bytes: the kind (mod 20), a flag byte (bit 0 slides up, bit 1
// radio buttons, bit 2 a button group, bit 3 rounded text, bits 4-7 the pen width less 1),
// the rectangle as four little-endian floats (left, top, width, height), two 16-bit values
// (portal rows and first row, or tab left edge and width, or front panel and tab height),
// the fill pattern and the portal or tab flags. At most 24 records.
#include <cairo.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Values/DBData.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/DrawContext.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Layouts/QXLayoutCatalog.h"
#include "QXLayout/Objects/LayoutObject.h"
#include "fuzz/UserModelFuzz.h"

using namespace Quarn;

namespace {

class SeeingUser : public QXFileUser {
public:
    using QXFileUser::QXFileUser;
    bool HasGlobalAccess() const override { return true; }
    DBPrivilegesRef GetPrivileges() const override { return nullptr; }
};

struct Drawing {
    UserModelFuzz::Setting setting{"portal_tab_records.qx7"};
    RefCountedObjPtr<SeeingUser> user{new SeeingUser(setting.session, &setting.database, nullptr)};
    QXWindowModel* window = nullptr;

    Drawing() {
        HBSerialKey<7> key{std::in_place, 0};
        {
            QXLayout layout(user->GetLayoutCatalog(), KNull);
            CatalogFuzz::Check(layout.Create(nullptr) == 0);
            CatalogFuzz::Check(layout.GetPartList().GetList()->AddPart(LayoutPart(LayoutPart::kBody, Coord(300))));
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

float FloatAt(const uint8_t* p) {
    float f;
    std::memcpy(&f, p, sizeof f);
    return f;
}

int16_t Int16At(const uint8_t* p) { return int16_t(uint16_t(p[0] | p[1] << 8)); }

void DrawInto(Drawing& drawing, long params, const std::function<void(DrawContext&)>& draw) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 300, 300);
    cairo_t* cr = cairo_create(surface);
    {
        DBRecordCursor cursor;
        DrawContext context(params, *drawing.window, cursor, cr, CoordRect(0, 0, 300, 300));
        draw(context);
    }
    CatalogFuzz::Check(cairo_status(cr) == CAIRO_STATUS_SUCCESS);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Drawing* drawing = new Drawing;  // lives for the process
    QXLayout& layout = drawing->window->GetLayout();
    LayoutObjectList& objects = *layout.GetObjectList(false).GetList();
    LayoutPart& body = *layout.GetPartList().GetList()->GetPart(0);
    CatalogFuzz::Check(objects.Reserve(0));
    body.mPartObjects.mIndexes.clear();
    constexpr size_t kRecord = 24;
    for (size_t n = 0; size >= kRecord && n < 24; ++n, data += kRecord, size -= kRecord) {
        LayoutObject object(uint8_t(data[0] % 20));
        const uint8_t bits = data[1];
        object.mBoundsRect = CoordRect(CoordPoint(FloatAt(data + 2), FloatAt(data + 6)),
                                       CoordSize(FloatAt(data + 10), FloatAt(data + 14)));
        if (bits & 0x1) object.flags |= LayoutObject::kSlideUp | 0x40;
        const int16_t a = Int16At(data + 18), b = Int16At(data + 20);
        DrawStyle style;
        style.linePat = kPatternSolid;
        style.lineWidth = int8_t((bits >> 4) - 1);
        style.lineColor = 0x404040;
        style.fillPat = int8_t(data[22] % 4);
        style.fillEffect = int8_t(data[22] >> 4);
        style.fillColor = 0xC0D0E0;
        object.SetDrawStyle(style);
        switch (object.objType) {
            case LayoutObject::kPortal:
                object.SetNumOfRows(a);
                object.SetInitialRow(b);
                if (data[23] & 0x1) object.SetPortalFlag(LayoutObject::kPortalScrollBar, true);
                if (data[23] & 0x2) object.SetPortalFlag(LayoutObject::PortalFlagValues(0x2), true);
                break;
            case LayoutObject::kTabPanel:
                object.SetTabLeftEdge(a);
                object.SetTabWidth(b);
                break;
            case LayoutObject::kTabControl:
                object.SetCurVisPanelIndex(a);
                object.SetTabHeight(b);
                object.SetTabStyle(int16_t(data[23] & 1));
                if (data[23] & 0x2) object.flags |= LayoutObject::kAnchorRight;
                break;
            case LayoutObject::kGroup:
            case LayoutObject::kGroupEnd:
                object.SetNumOfObjs(a);
                if (bits & 0x4) object.SetButtonMark(1);
                break;
            case LayoutObject::kText:
                if (bits & 0x8) object.SetTextFlags(0x10);
                break;
            case LayoutObject::kField:
                if (bits & 0x2) object.SetDisplayType(4);
                break;
            default:
                break;
        }
        const short index = objects.Add(object, nullptr);
        if (index >= 0) body.mPartObjects.mIndexes.push_back(index);
    }
    QXWindowModel& window = *drawing->window;
    const long screen = DrawContextBase::GetInitialDrawParams(window);
    DrawInto(*drawing, screen, [](DrawContext& context) { context.DrawFormView(); });
    DrawInto(*drawing, screen | kDrawFindMode, [](DrawContext& context) { context.DrawFormView(); });
    for (short i = 0; i < objects.GetCount(); ++i)
        if (objects.GetObjPtr(i)->objType == LayoutObject::kPortal)
            DrawInto(*drawing, screen, [i](DrawContext& context) { context.DrawPortalView(i); });
    DrawInto(*drawing, kDrawPrinting | kDrawRememberShrinkage, [](DrawContext& context) {
        const CoordRect page(0, 0, 300, 300);
        (void)context.DrawPart(0, 0, 0, page, 1);
        context.mDrawParams = kDrawPrinting | kDrawApplySliding;
        (void)context.DrawPart(0, 0, 0, page, 1);
    });
    LayoutObjectListIter iter = layout.GetObjectList(false);
    for (short i = 0; i < objects.GetCount(); ++i) {
        CatalogFuzz::Check(iter.SetIndex(i));
        cairo_surface_t* mask = DrawContext::GetButtonImageMask(objects.GetObjPtr(i)->GetRect(), iter,
                                                                CoordPoint(0, 0), 2.0f);
        CatalogFuzz::Check(cairo_surface_status(mask) == CAIRO_STATUS_SUCCESS);
        cairo_surface_destroy(mask);
    }
    DBData::ClearCachedTempBuffers();
    return 0;
}
