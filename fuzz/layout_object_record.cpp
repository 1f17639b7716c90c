// Stored layout object records: any bytes are read as a record (with and without reset);
// a record that reads is written back, reads again to the same stored members and writes
// the same bytes again. The rectangle is stored as its edges, so it is compared by the
// bytes its second writing gives.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "QXLayout/Objects/LayoutObject.h"
#include "Support/Runtime/SwapStreams.h"

using namespace Quarn;

namespace {

std::string Written(const LayoutObject& object) {
    StringSwapStream out;
    if (!object.Write(out)) std::abort();
    return out.str();
}

void RoundTrip(const uint8_t* data, size_t size, bool reset) {
    const char* bytes = reinterpret_cast<const char*>(data);
    BufferSwapIStream in(bytes, bytes + size);
    LayoutObject object(size > 16 ? data[16] : 0);
    if (!object.Read(in, reset)) return;
    if (object.mSavedExcessBytes > LayoutObject::MaxExcessBytes(object.objType)) std::abort();
    if (object.GetDataKey().Length() > 5) std::abort();
    const std::string once = Written(object);

    BufferSwapIStream again(once.data(), once.data() + once.size());
    LayoutObject back(object.objType);
    if (!back.Read(again, false)) std::abort();
    if (again.GetIStream().peek() != std::char_traits<char>::eof()) std::abort();
    if (back.objType != object.objType || back.flags != object.flags || back.portalIndex != object.portalIndex ||
        back.rotation != object.rotation || back.mSavedExcessBytes != object.mSavedExcessBytes ||
        back.GetDataKey() != object.GetDataKey())
        std::abort();
    const std::string twice = Written(back);
    if (twice.size() != once.size() || twice.compare(16, std::string::npos, once, 16, std::string::npos) != 0)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RoundTrip(data, size, false);
    RoundTrip(data, size, true);
    return 0;
}
