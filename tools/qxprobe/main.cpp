// The support library's self-check: exercises what the engine's foundation provides and
// prints what it finds, so that a build can be tried on a new machine.

#include <cerrno>
#include <cstdio>

#include "Support/Numbers/Coordinate.h"
#include "Support/Numbers/Tick.h"
#include "Support/Numbers/Types.h"
#include "Support/Runtime/Errors.h"

using namespace Quarn;

int main() {
    uint32_t start = GetPosixTickCount();
    std::printf("qxprobe: engine support self-check\n");

    Error full = ConvertUnixError(ENOSPC, 4096);
    ErrorDetail detail;
    bool attached = detail.Retrieve(full);
    std::printf("  disk-full error: code %d, detail attached %s (errno %d, detail %llu)\n", int(full),
                attached ? "yes" : "no", detail.mOrdinal, static_cast<unsigned long long>(detail.mDetails));

    CoordRect r(CoordPoint(0, 0), CoordSize(100, 50));
    CoordRect turned = r.GetRotatedBounds(90);
    std::printf("  100x50 turned 90 degrees: (%g, %g, %g, %g)\n", turned.Left().mValue, turned.Top().mValue,
                turned.Width().mValue, turned.Height().mValue);
    std::printf("  type code of PDF files: \"%s\"\n", QuadChar::kType_PDF.AsString().c_str());
    std::printf("  elapsed: %u ms\n", Tick::Diff(Tick{GetPosixTickCount()}, Tick{start}).mTicks);
    return attached && int(full) == 809 ? 0 : 1;
}
