// Container values of any streams drawn through the picture renderer on a 200 x 150
// surface: "SIZE" of any sides, picture streams with mutated headers, "FNAM" lists of any
// bytes, "snd " streams; also the size the measuring pass asks for. No fault, cairo
// reports success, and no picture buffer beyond the memory budget (a test memory of
// 64 MiB, so a lying header is caught at once).
//
// Input: byte 0 the picture format bits, byte 1 the object's width less 20; then streams,
// each a type byte (mod 8: "SIZE", "PNGf", "GIFf", "TIFF", "BMPf", "JPEG", "FNAM",
// "snd "), a 16-bit little-endian length and its bytes.
#include <cairo.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "DBEngine/Values/DBBinaryData.h"
#include "DBEngine/Values/DBData.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/DrawContext.h"
#include "Mobile/QXClient-iPhone/Classes/Drawing/LayoutObjectRenderer.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "Platform/Image/ImageDecoder.h"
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
    UserModelFuzz::Setting setting{"container_draw.qx7"};
    RefCountedObjPtr<SeeingUser> user{new SeeingUser(setting.session, &setting.database, nullptr)};
    QXWindowModel* window = nullptr;

    Drawing() {
        HBSerialKey<7> key{std::in_place, 0};
        {
            QXLayout layout(user->GetLayoutCatalog(), KNull);
            CatalogFuzz::Check(layout.Create(nullptr) == 0);
            CatalogFuzz::Check(layout.GetPartList().GetList()->AddPart(LayoutPart(LayoutPart::kBody, Coord(150))));
            LayoutObject graphic(LayoutObject::kGraphic);
            graphic.mBoundsRect = CoordRect(0, 0, 200, 150);
            CatalogFuzz::Check(layout.GetObjectList(true).GetList()->Add(graphic, nullptr) == 0);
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

// What the budget allows with 64 MiB: (64 + 16) MiB of decoded picture.
constexpr uint64_t kBudget = uint64_t(80) << 20;

void CheckAllocation(uint64_t bytes) {
    if (bytes > kBudget) std::abort();
}

// Draws the value as the object's container and measures it.
class Probe : public LayoutImageRenderer {
public:
    using LayoutImageRenderer::LayoutImageRenderer;
    void Run(const DBData& value) {
        InitMembers();
        DrawImage(value);
        const CoordSize size = ContainerActualSize(value);
        CatalogFuzz::Check(std::isfinite(size.mWidth.mValue) && std::isfinite(size.mHeight.mValue));
        PopLineWidth();
    }

protected:
    uint16_t GetGraphicStyle() override { return mFormat; }

public:
    uint16_t mFormat = 0;
};

const QuadChar kTypes[8] = {QuadChar::kType_SIZE, QuadChar("PNGf"), QuadChar("GIFf"), QuadChar("TIFF"),
                            QuadChar("BMPf"), QuadChar::kType_JPEG, QuadChar::kType_FNAM, QuadChar("snd ")};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Drawing* drawing = new Drawing;  // lives for the process
    if (size < 2) return 0;
    LayoutObjectRenderer::SetPhysicalMemoryForTesting(64);
    Platform::Image::SetAllocationHook(CheckAllocation);
    const uint16_t format = data[0];
    const float width = 20.0f + float(data[1]);
    data += 2, size -= 2;
    DBData value;
    DBBinaryData* container = value.GetBinaryData(true);
    while (size >= 3) {
        const QuadChar type = kTypes[data[0] % 8];
        size_t length = size_t(data[1]) | size_t(data[2]) << 8;
        data += 3, size -= 3;
        length = std::min(length, size);
        // A second stream of one type is refused, as a stored container holds one.
        if (container->GetIndex(type) < 0) container->Add(type, length, data);
        data += length, size -= length;
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 200, 150);
    cairo_t* cr = cairo_create(surface);
    {
        DBRecordCursor cursor;
        DrawContext context(0, *drawing->window, cursor, cr, CoordRect(0, 0, 200, 150));
        context.LoadLayoutObject(0);
        context.mObject.mBoundsRect = CoordRect(0, 0, width, 150);
        Probe probe(cr, context);
        probe.mFormat = format;
        probe.Run(value);
    }
    CatalogFuzz::Check(cairo_status(cr) == CAIRO_STATUS_SUCCESS);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    Platform::Image::SetAllocationHook(nullptr);
    LayoutObjectRenderer::SetPhysicalMemoryForTesting(0);
    DBData::ClearCachedTempBuffers();
    return 0;
}
