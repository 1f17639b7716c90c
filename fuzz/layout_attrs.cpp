// Stored display attributes: the first byte picks the object kind and the second whether
// its test word asks for the number, date and time styles; the rest is read as the
// object's attributes. Attributes that read write back, read again to equal attributes and
// write the same bytes again.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "QXLayout/Objects/LayoutObject.h"
#include "QXLayout/Objects/TLayoutObjectAttrs.h"
#include "Support/Runtime/SwapStreams.h"

using namespace Quarn;

namespace {

std::string Written(const TLayoutObjectAttrs& attrs, const LayoutObject& object) {
    StringSwapStream out;
    if (!attrs.Write(object, out)) std::abort();
    return out.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    LayoutObject object(data[0] % 21);
    for (size_t i = 0; i < LayoutObject::kAreaSize; ++i) object.Area()[i] = data[1];
    const char* bytes = reinterpret_cast<const char*>(data) + 2;
    BufferSwapIStream in(bytes, bytes + size - 2);
    TLayoutObjectAttrs attrs;
    if (!attrs.Read(object, in)) return 0;
    const std::string once = Written(attrs, object);

    BufferSwapIStream again(once.data(), once.data() + once.size());
    TLayoutObjectAttrs back;
    if (!back.Read(object, again)) std::abort();
    if (again.GetIStream().peek() != std::char_traits<char>::eof()) std::abort();
    if (Written(back, object) != once) std::abort();
    // Coordinates are floats: a stored NaN equals nothing, so paragraph styles are compared
    // through their bytes above and the rest here.
    if (!(back.numFormat == attrs.numFormat) || !(back.dateFormat == attrs.dateFormat) ||
        !(back.timeFormat == attrs.timeFormat) || !(back.drawFormat == attrs.drawFormat) ||
        !(back.altLineStyle == attrs.altLineStyle) || back.fontHeight != attrs.fontHeight)
        std::abort();
    return 0;
}
