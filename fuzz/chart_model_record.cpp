// Arbitrary bytes as a chart object's external properties: a new chart reads them, and
// what it then writes must read back into a new chart that writes the same bytes.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "Charting/Model/ChartModelBuilder.h"
#include "Charting/Utils/DBCalcWrapper.h"
#include "DBEngine/Calc/DBCalcFormula.h"
#include "Support/Runtime/SwapStreams.h"

using namespace QXChart;
using namespace Quarn;

namespace {

std::string Written(const IModel& model) {
    StringSwapStream stream;
    model.Write(static_cast<SwapOStream&>(stream));
    return stream.str();
}

void ReadFrom(IModel& model, const char* begin, size_t size) {
    BufferSwapIStream stream(begin, begin + size);
    model.Read(static_cast<SwapIStream&>(stream));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ChartModelBuilder builder;
    std::unique_ptr<IChartModel> first(builder.CreateChart());
    ReadFrom(*first, reinterpret_cast<const char*>(data), size);
    const std::string written = Written(*first);
    std::unique_ptr<IChartModel> second(builder.CreateChart());
    ReadFrom(*second, written.data(), written.size());
    if (Written(*second) != written) std::abort();
    return 0;
}
