// Random objects through the sliding bookkeeping of one part: each 24-byte record gives an
// object's rectangle and room as raw floats (NaN and infinities included), its flags, kind,
// index and repetition; the first four bytes give the part's bottom, and the low bit of the
// first whether the part is fixed. Registering, computing and applying must stay bounded and
// free of undefined behaviour.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "QXLayout/Objects/LayoutObject.h"
#include "QXUserModel/Drawing/SlideMgr.h"

using namespace Quarn;

namespace {

float FloatAt(const uint8_t* p) {
    float f;
    std::memcpy(&f, p, sizeof f);
    return f;
}

constexpr size_t kRecordSize = 24;
constexpr size_t kMaxObjects = 512;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const float partBottom = FloatAt(data);
    const bool fixedPart = data[0] & 1;
    data += 4;
    size -= 4;
    SlideMgr mgr;
    const CoordPoint origin(3, 7);
    const size_t count = size / kRecordSize < kMaxObjects ? size / kRecordSize : kMaxObjects;
    auto make = [&](const uint8_t* p, LayoutObject& object, CoordRect& rect) {
        // Whole-unit edges most of the time, raw floats when the kind byte's top bit is set.
        const bool raw = p[20] & 0x80;
        const float left = raw ? FloatAt(p) : float(int16_t(p[0] | p[1] << 8));
        const float top = raw ? FloatAt(p + 4) : float(int16_t(p[4] | p[5] << 8));
        const float width = raw ? FloatAt(p + 8) : float(p[8]);
        const float height = raw ? FloatAt(p + 12) : float(p[12]);
        rect = CoordRect(CoordPoint(left, top), CoordSize(width, height));
        object.mBoundsRect = rect;
        object.flags = uint32_t(p[16]) | (uint32_t(p[17] & 0x80) << 8);
        object.volatileFlags = p[17] & 1;
        if (object.objType == LayoutObject::kField) {
            object.SetNumOfReps(int16_t(int8_t(p[18])));
            object.rotation = int16_t((p[19] & 3) * 900);
        }
    };
    static const unsigned char kKinds[] = {LayoutObject::kField, LayoutObject::kText, LayoutObject::kPortal,
                                           LayoutObject::kTabPanel, LayoutObject::kRectangle};
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = data + i * kRecordSize;
        LayoutObject object(kKinds[(p[20] & 0x7F) % sizeof kKinds]);
        CoordRect rect;
        make(p, object, rect);
        const short index = short(p[21] % 64);
        const short repetition = short(p[22] % 4);
        mgr.mContainerDepth = (p[23] & 0x10) ? 1 : 0;
        if (p[23] & 0x20) {
            mgr.RememberShrinkageOrApplySliding(rect, p[23] & 1, 25, object, index, origin, kDrawRememberShrinkage);
        } else {
            mgr.ShrinkUpdate(rect, repetition, Coord(float(p[18])), Coord(FloatAt(p + 12) * 0.5f), short(p[19]),
                             p[23] & 2, object, index, origin);
        }
    }
    mgr.mContainerDepth = 0;
    mgr.CalcSlideDeltas(partBottom, fixedPart);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = data + i * kRecordSize;
        LayoutObject object(kKinds[(p[20] & 0x7F) % sizeof kKinds]);
        CoordRect rect;
        make(p, object, rect);
        const short index = short(p[21] % 64);
        mgr.mContainerDepth = (p[23] & 0x40) ? 1 : 0;
        if (p[23] & 0x80) {
            CoordPoint shrunk;
            CoordRect frame = rect;
            mgr.ApplyShrinkage(frame, Coord(float(p[18])), Coord(float(p[19])), shrunk, p[23] & 4, object, index,
                               origin);
        } else {
            mgr.RememberShrinkageOrApplySliding(rect, false, 25, object, index, origin, kDrawApplySliding);
        }
    }
    return 0;
}
