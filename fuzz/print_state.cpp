// The input as the composer's saved state of a window's print job, read back as a resumed
// composition reads it: a state refused leaves the job as it was; one accepted writes back
// to the same bytes it was read from, and composition resumed from it (a page a call, at
// most a dozen) ends every page and keeps its records inside the layout's parts.
#include <cstdint>
#include <string>

#include "Mobile/QXClient-iPhone/Classes/Printing/QXDocPrintJob.h"
#include "Support/Runtime/SwapStreams.h"
#include "DBEngine/Values/DBData.h"
#include "fuzz/PrintFuzz.h"

using namespace Quarn;
using CatalogFuzz::Check;

namespace {
PrintFuzz::Run& Shared() {
    static PrintFuzz::Run* run = new PrintFuzz::Run("print_state.qx7");  // lives to the end of the process
    return *run;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PrintFuzz::Run& run = Shared();
    QXWindowModel& window = *run.window;
    QXDocPrintJob job(window, nullptr);
    job.mPageRect = CoordRect(CoordPoint(0.0f, 0.0f), CoordSize(300.0f, 300.0f));
    if (job.Initiate() != 0) return 0;
    const uint32_t pageBefore = job.mPageNumber;
    const char* begin = reinterpret_cast<const char*>(data);
    BufferSwapIStream input(begin, begin + size);
    if (job.ReadState(input) != 0) {
        Check(job.mPageNumber == pageBefore);
        job.ExitPrintJob();
        DBData::ClearCachedTempBuffers();
        return 0;
    }
    const std::streamoff at = input.tellg();
    const size_t used = at < 0 ? size : size_t(at);
    StringSwapStream again;
    job.WriteState(again);
    Check(again.str() == std::string(begin, begin + used));
    // Resumed from the file, one page a call.
    Check(job.SetPreviewState(true) == 0);
    window.SetPreviewFlags(QXDocPrintJob::kPreviewStateSaved);
    for (int call = 0; call < 12 && !(window.GetPreviewFlags() & QXDocPrintJob::kPreviewAllDone); ++call) {
        QXDocPrintJob next(window, nullptr);
        next.mPageRect = job.mPageRect;
        next.DoPreview();
        if (next.mError != 0) break;
    }
    job.ExitPrintJob();
    DBData::ClearCachedTempBuffers();
    return 0;
}
