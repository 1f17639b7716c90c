// The input as a window's stored page part records (340 bytes each, the last one padded),
// put on page 1 as composed pages are and drawn back by the page renderer onto a 300 x 300
// surface: whatever the records hold, drawing ends, cairo reports success, and a record
// that is not a record of this layout draws nothing.
#include <cairo.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "Mobile/QXClient-iPhone/Classes/Printing/QXDocPrintJob.h"
#include "Mobile/QXClient-iPhone/Classes/Printing/QXPrintPageRenderer.h"
#include "DBEngine/Values/DBData.h"
#include "fuzz/PrintFuzz.h"

using namespace Quarn;
using CatalogFuzz::Check;

namespace {
PrintFuzz::Run& Shared() {
    static PrintFuzz::Run* run = new PrintFuzz::Run("page_part_record.qx7");  // lives to the end of the process
    return *run;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PrintFuzz::Run& run = Shared();
    QXWindowModel& window = *run.window;
    window.Preview_Enter();
    window.SetPreviewFlags(0);
    int16_t part = 1;
    for (size_t at = 0; at < size && part <= 16; at += TPagePartRec::kSize, ++part) {
        TPagePartRec record;
        std::memcpy(record.mBytes, data + at, std::min<size_t>(TPagePartRec::kSize, size - at));
        Check(window.Preview_PutPage(1, part, record) == 0);
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 300, 300);
    cairo_t* cr = cairo_create(surface);
    QXPrintPageRenderer& renderer = run.controller->GetRenderer();
    renderer.lastRecordRange.store(int(data && size ? data[0] % 6 : 1));
    (void)renderer.DrawStoredPage(1, size > 1 ? int8_t(data[1]) : 0, cr, run.controller->ActualPrintRect());
    Check(cairo_status(cr) == CAIRO_STATUS_SUCCESS);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    window.Preview_Exit();
    DBData::ClearCachedTempBuffers();
    return 0;
}
