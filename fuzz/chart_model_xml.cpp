// Arbitrary bytes as a node tree for a chart's LoadFromXML: the bytes, read in small
// steps, build elements, values and attributes under a "Chart" element (names taken from
// the chart vocabulary so that the loaders are reached); loading must not crash, and the
// chart then writes a whole record and a whole XML form.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Charting/Model/ChartModelBuilder.h"
#include "Charting/Utils/DBCalcWrapper.h"
#include "DBEngine/Calc/DBCalcFormula.h"
#include "Charting/Model/ChartXMLTags.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/unistring.h"
#include "XMLAbstractionLayer/QX_XML.h"

using namespace QXChart;
using namespace Quarn;

namespace {

const std::vector<const unistring*>& Names() {
    static const std::vector<const unistring*> names = {
        &sQXXML_ChartTitleTag(), &sQXXML_ChartSeriesSourceTag(), &sQXXML_ChartSeriesListTag(),
        &sQXXML_ChartXSeriesListTag(), &sQXXML_ChartYSeriesListTag(), &sQXXML_ChartSeriesTag(),
        &sQXXML_ChartVisualTag(), &sQXXML_ChartLegendTag(), &sQXXML_ChartAxisListTag(), &sQXXML_ChartXAxisListTag(),
        &sQXXML_ChartYAxisListTag(), &sQXXML_ChartAxisTag(), &sQXXML_ChartSeriesValueTag(),
        &sQXXML_ChartTitleTextTag(), &sQXXML_ChartTitleCharacterStyleTag(), &sQXXML_ChartLabelTag(),
        &sQXXML_ChartLabelAngleTag(), &sQXXML_ChartConstrainAxisTag(), &sQXXML_ChartMinTag(), &sQXXML_ChartMaxTag(),
        &sQXXML_ChartBorderTag(), &sQXXML_ChartBorderStyleTag(), &sQXXML_ChartColorListColorTag(),
        &sQXXML_ChartBackgroundTag(), &sQXXML_ChartGradientStyleTag(), &sQXXML_ChartGradientTypeTag(),
        &sQXXML_ChartGradientPropertyTag(), &sQXXML_ChartColorListTag(), &sQXXML_ChartVisualTypeTag(),
        &sQXXML_ChartVisualAppearanceTag(), &sQXXML_ChartVisualSchemeTag(), &sQXXML_ChartSeriesSourceTableTag(),
        &sQXXML_ChartSeriesSourceSortListTag(), &sQXXML_ChartSeriesSourceShowRecordGroupDataWhenSortedTag(),
        &sQXXML_ChartSeriesSourceAttrTag(), &sQXXML_ChartLegendStyleAttr(), &sQXXML_ChartConstrainAxisEnableAttr(),
    };
    return names;
}

const std::vector<const unistring*>& Values() {
    static const std::vector<const unistring*> values = {
        &sQXXML_ChartTrue(), &sColorStyle_Gradient(), &sGradientType_Radial(), &sChartType_Line(),
        &sChartStyle_Shaded(), &sChartAppearance_3D(), &sLegendStyle_Normal(), &sBorderStyle_Rounded(),
        &sSeriesSource_RelatedRecordSet(), &sQXXML_ChartGradientLinearUpDown(),
    };
    return values;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RefCountedObjPtr<QX_XML_Results> tree(new QX_XML_Results);
    QX_XML_Result* chart = tree->AppendChild(sQXXML_ChartTag(), unistring(), nullptr, nullptr, true);
    std::vector<QX_XML_Result*> open = {chart};
    for (size_t i = 0; i + 1 < size && open.size() < 64; i += 2) {
        const uint8_t op = data[i], arg = data[i + 1];
        const unistring& name = *Names()[arg % Names().size()];
        unistring value;
        if (op & 0x10) {
            value = *Values()[arg % Values().size()];
        } else if (op & 0x20) {
            // A short free text: "#" colours, numbers, anything.
            for (size_t k = i + 2; k < size && k < i + 2 + (op & 7); ++k) value += static_cast<unsigned short>(data[k]);
        }
        switch (op >> 6) {
            case 0: open.push_back(tree->AppendChild(name, value, open.back(), nullptr, false)); break;
            case 1: tree->AppendChild(name, value, open.back(), nullptr, false); break;
            case 2: tree->SetAttribute(name, value, open.back()); break;
            default:
                if (open.size() > 1) open.pop_back();
                break;
        }
    }
    const ChartModelBuilder builder;
    std::unique_ptr<IChartModel> model(builder.CreateChart());
    const LayoutObjectListIter noObjects;
    if (!model->LoadFromXML(tree, chart, noObjects)) std::abort();
    StringSwapStream record;
    model->Write(static_cast<SwapOStream&>(record));
    if (!record.good()) std::abort();
    RefCountedObjPtr<QX_XML_Results> out(new QX_XML_Results);
    QX_XML_Result* again = out->AppendChild(sQXXML_ChartTag(), unistring(), nullptr, nullptr, true);
    if (!model->SaveAsXML(out, again, noObjects)) std::abort();
    return 0;
}
