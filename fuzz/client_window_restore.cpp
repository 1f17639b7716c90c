// The input as the shell window's own fields of a saved session: the top record's key
// and the kept scroll offset and view size. A record is taken only whole and sound (a key
// of at most 9 bytes, four finite non-negative floats); anything else leaves the window's
// values as they were. What was taken, written again the way the window writes it, reads
// back to the same values.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "HBAM/Keys/HBKey.h"
#include "Mobile/QXClient-iPhone/Classes/Windows/ClientWindow.h"
#include "Support/Numbers/Coordinate.h"
#include "Support/Runtime/SwapStreams.h"

using namespace Quarn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    SwapIStream stream(in);
    HBSerialKey<9> top{std::in_place, 0};
    const HBSerialKey<9> before = top;
    const CoordRect untouched(CoordPoint(7.0f, 7.0f), CoordSize(7.0f, 7.0f));
    CoordRect view = untouched;
    if (!ClientWindow::RestoreScrollState(stream, top, view)) {
        if (!(view == untouched) || top.Compare(before) != 0) std::abort();
        return 0;
    }
    const float values[] = {view.mTopLeft.mX.mValue, view.mTopLeft.mY.mValue, view.Width().mValue,
                            view.Height().mValue};
    for (float value : values)
        if (!std::isfinite(value) || value < 0) std::abort();
    if (top.Length() > 9) std::abort();
    std::ostringstream out;
    SwapOStream writer(out);
    writer.PutBytes(top.Bytes(), top.Length() + 1);
    for (float value : values) writer.PutSwapped(value);
    std::istringstream again(out.str());
    SwapIStream reader(again);
    HBSerialKey<9> top2{std::in_place, 0};
    CoordRect view2;
    if (!ClientWindow::RestoreScrollState(reader, top2, view2) || !(view2 == view) || top2.Compare(top) != 0)
        std::abort();
    return 0;
}
