// Arbitrary bytes as the stored record of each chart part (title, colour list, gradient,
// series source, series, series list): reading must not crash, and what a model read
// from them writes must read back into a model that writes the same bytes.
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Charting/Model/GradientColorModel.h"
#include "Charting/Model/SeriesListModel.h"
#include "Charting/Model/SeriesSourceModel.h"
#include "Charting/Model/TitleModel.h"
#include "Charting/Utils/DBCalcWrapper.h"
#include "DBEngine/Calc/DBCalcFormula.h"
#include "HBAM/Keys/HBKeyWords.h"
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

ICalcModel* Calc() { return new CalcModel(unistring(), nullptr, nullptr, kDBText, nullptr, Locale(Locale::Type(0))); }

const std::vector<std::function<IModel*()>>& Makers() {
    static const std::vector<std::function<IModel*()>> makers = {
        [] { return new TitleModel(Calc(), DefaultTitleStyle(), 0); },
        [] { return new ColorListModel(); },
        [] {
            return new GradientColorModel(new ColorListModel(), kColorStyle_SolidFill, kGradientType_Linear,
                                          kLinear_BottomLeftTopRight, kRadial_BottomLeft);
        },
        [] {
            HBSerialKey<5> table;
            table = KUnknown;
            return new SeriesSourceModel(new DBSortSpec(), table, kSeriesSource_CurrentRecordSet, 0);
        },
        [] { return new SeriesModel(new TitleModel(Calc(), DefaultTitleStyle(), 0), Calc(), 0); },
        [] { return new SeriesListModel(nullptr, Locale(Locale::Type(0))); },
    };
    return makers;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    for (const auto& make : Makers()) {
        std::unique_ptr<IModel> first(make());
        ReadFrom(*first, bytes, size);
        const std::string written = Written(*first);
        std::unique_ptr<IModel> second(make());
        ReadFrom(*second, written.data(), written.size());
        if (Written(*second) != written) std::abort();
    }
    return 0;
}
