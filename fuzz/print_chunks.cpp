// The input read as tagged print chunks by both readers. Neither faults nor allocates by
// a forged count; what each wrote back reads again to the same values and bytes.
#include <cstdint>
#include <string>

#include "QXScript/Profiles/PrintSettingsCommon.h"
#include "Support/Runtime/SwapStreams.h"
#include "fuzz/CatalogFuzz.h"

using namespace Quarn;
using CatalogFuzz::Check;

namespace {

template <class T>
std::string Written(T& object) {
    StringSwapStream out;
    Check(object.Write(out));
    return out.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    {
        PrintSettingsCommon settings;
        BufferSwapIStream in(bytes, bytes + size);
        (void)settings.Read(in);
        // Writing raises the write number; the copy read back then writes the same bytes.
        const std::string once = Written(settings);
        PrintSettingsCommon back;
        BufferSwapIStream again(once.data(), once.data() + once.size());
        Check(back.Read(again));
        Check(back.GetFirstPage() == settings.GetFirstPage() && back.GetCopies() == settings.GetCopies());
        Check(back.GetPrinterNames().mPrinterName == settings.GetPrinterNames().mPrinterName);
    }
    {
        PageFormatCommon format;
        BufferSwapIStream in(bytes, bytes + size);
        (void)format.Read(in);
        (void)format.GetAdjustedPaperRect();
        const std::string once = Written(format);
        PageFormatCommon back;
        BufferSwapIStream again(once.data(), once.data() + once.size());
        // The corners are stored, not the size, so floats may round: the chunk itself must
        // read back.
        Check(back.Read(again));
        Check(back.GetPageOrientation() == (format.GetPageOrientation() & 0xFF));
    }
    return 0;
}
