/*
 * Holds how a chart looks (type, style, appearance, colour scheme and background) and converts it
 * between stream numbers and XML texts. The helpers at the top turn a number into its text or
 * answer null for an unknown one, and LoadFromXML finds a number by comparing texts. The colour
 * list is owned, copied and cloned here, but neither the stream record nor the XML contains it.
 * Read and Write must keep the same order, since the record has no names in it.
 */
#include "Charting/Model/VisualModel.h"

#include "Charting/Model/ChartXMLTags.h"
#include "Charting/Model/CloneAs.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/unistring.h"
#include "XMLAbstractionLayer/QX_XML.h"

namespace QXChart {

using namespace Quarn;

namespace {

// The stream can deliver a number that is none of these types, so SaveAsXML tests for null.
// LoadFromXML dereferences the answer for 1 to 4, and each of those must therefore keep a text.
const unistring* TypeText(int32_t type) {
    switch (type) {
        case kChartType_Bar: return &sChartType_Bar();
        case kChartType_HorizontalBar: return &sChartType_HorizontalBar();
        case kChartType_Line: return &sChartType_Line();
        case kChartType_Area: return &sChartType_Area();
        case kChartType_Pie: return &sChartType_Pie();
        default: return nullptr;
    }
}

// The same style number means something else for each group of types. Style 1 is shaded for bars
// and areas, curve fitting for lines and semi-transparent for pies. A style other than 0 or 1 has
// no text, whatever the type.
const unistring* StyleText(int32_t type, int32_t style) {
    if (style != 0 && style != 1) return nullptr;
    switch (type) {
        case kChartType_Bar:
        case kChartType_HorizontalBar:
        case kChartType_Area: return style ? &sChartStyle_Shaded() : &sChartStyle_Solid();
        case kChartType_Line: return style ? &sChartStyle_CurveFitting() : &sChartStyle_PolyLine();
        case kChartType_Pie: return style ? &sChartStyle_SemiTransparent() : &sChartStyle_Opaque();
        default: return nullptr;
    }
}

const unistring* AppearanceText(int32_t appearance) {
    switch (appearance) {
        case kChartAppearance_Flat: return &sChartAppearance_Flat();
        case kChartAppearance_3D: return &sChartAppearance_3D();
        default: return nullptr;
    }
}

}  // namespace

VisualModel::VisualModel(IGradientColorModel* background, IColorListModel* colors, ChartType type, ChartStyle style,
                         ChartAppearance appearance, ColorScheme scheme, uint32_t flags)
    : mBackground(background),
      mColorList(colors),
      mType(type),
      mStyle(style),
      mAppearance(appearance),
      mScheme(scheme),
      mFlags(flags) {}

// The model owns both parts, so a caller must not delete them or hand the same one to two models.
VisualModel::~VisualModel() {
    delete mColorList;
    delete mBackground;
}

void VisualModel::Copy(const IModel* other) {
    const IVisualModel* visual = dynamic_cast<const IVisualModel*>(other);
    if (!visual || visual == this) return;
    // Copied in place: where this model has no background or colour list, none is created. The
    // flags are not copied, in contrast to Clone.
    if (mBackground) mBackground->Copy(visual->GetBackgroundColor());
    if (mColorList) mColorList->Copy(visual->GetColorList());
    SetChartType(visual->GetChartType());
    SetChartStyle(visual->GetChartStyle());
    SetChartAppearance(visual->GetChartAppearance());
    SetColorScheme(visual->GetColorScheme());
}

IModel* VisualModel::Clone() const {
    return new VisualModel(CloneAs<IGradientColorModel>(mBackground), CloneAs<IColorListModel>(mColorList), mType,
                           mStyle, mAppearance, mScheme, mFlags);
}

void VisualModel::Read(SwapIStream& stream) {
    uint32_t word = 0;
    stream.GetSwapped(word);
    mFlags = word;
    // The one word serves all five numbers and is not reset in between. The numbers are cast as
    // they come, without a range check, which is why the text helpers must cope with unknown
    // values.
    stream.GetSwapped(word);
    SetChartType(ChartType(int32_t(word)));
    stream.GetSwapped(word);
    SetChartStyle(ChartStyle(int32_t(word)));
    stream.GetSwapped(word);
    SetChartAppearance(ChartAppearance(int32_t(word)));
    stream.GetSwapped(word);
    SetColorScheme(ColorScheme(int32_t(word)));
    if (mBackground) {
        mBackground->Read(stream);
    } else {
        // The background's bytes follow the five numbers even when this model has no background. A
        // temporary fill consumes them, so the stream stands at the end of the record either way.
        PlainFill().Read(stream);  // passes over the record
    }
}

void VisualModel::Write(SwapOStream& stream) const {
    stream.PutSwapped(mFlags);
    stream.PutSwapped(int32_t(mType));
    stream.PutSwapped(int32_t(mStyle));
    stream.PutSwapped(int32_t(mAppearance));
    stream.PutSwapped(int32_t(mScheme));
    if (mBackground) {
        mBackground->Write(stream);
    } else {
        PlainFill().Write(stream);  // keeps the record whole
    }
}

bool VisualModel::SaveAsXML(RefCountedObjPtr<QX_XML_Results>& tree, QX_XML_Result* node,
                            const LayoutObjectListIter& objects) const {
    if (!tree || !node) return true;
    // One working text: a value without a text of its own writes the one before it again.
    unistring text;
    // With an unknown type the text is still empty here, and the type element is written empty.
    if (const unistring* t = TypeText(mType)) text = *t;
    tree->AppendChild(sQXXML_ChartVisualTypeTag(), text, node, nullptr, false);
    // For example, style 5 on a line chart has no text, so this element repeats the line type's
    // text.
    if (const unistring* t = StyleText(mType, mStyle)) text = *t;
    tree->AppendChild(sQXXML_ChartVisualStyleTag(), text, node, nullptr, false);
    if (const unistring* t = AppearanceText(mAppearance)) text = *t;
    tree->AppendChild(sQXXML_ChartVisualAppearanceTag(), text, node, nullptr, false);
    if (const unistring* t = ColorSchemeText(mScheme)) text = *t;
    tree->AppendChild(sQXXML_ChartVisualSchemeTag(), text, node, nullptr, false);
    QX_XML_Result* background = tree->AppendChild(sQXXML_ChartBackgroundTag(), unistring(), node, nullptr, false);
    if (mBackground) mBackground->SaveAsXML(tree, background, objects);
    return true;
}

bool VisualModel::LoadFromXML(RefCountedObjPtr<QX_XML_Results>& tree, QX_XML_Result* node,
                              const LayoutObjectListIter& objects) {
    if (!tree || !node) return true;
    for (QX_XML_Result* child = tree->GetFirstChild(node); child; child = tree->GetNextPeer(child)) {
        const unistring& value = child->mValue;
        if (child->mName == sQXXML_ChartVisualTypeTag()) {
            // Bar is the fallback: a text that matches none of the types 1 to 4 loads as a bar
            // chart.
            ChartType type = kChartType_Bar;
            for (int32_t t = 1; t <= 4; ++t)
                if (value == *TypeText(t)) type = ChartType(t);
            SetChartType(type);
        } else if (child->mName == sQXXML_ChartVisualStyleTag()) {
            // The style is decided from the text alone, without looking at the type, so the two
            // elements may come in either order. The three texts listed are those StyleText gives
            // for style 1; other text loads as style 0.
            const bool one = value == sChartStyle_Shaded() || value == sChartStyle_SemiTransparent() ||
                             value == sChartStyle_CurveFitting();
            SetChartStyle(one ? kChartStyle_1 : kChartStyle_0);
        } else if (child->mName == sQXXML_ChartVisualAppearanceTag()) {
            // Text other than the flat one loads as 3D, unknown text included.
            SetChartAppearance(value == sChartAppearance_Flat() ? kChartAppearance_Flat : kChartAppearance_3D);
        } else if (child->mName == sQXXML_ChartVisualSchemeTag()) {
            // A text that matches no scheme gives 0. The loop dereferences each answer, so
            // ColorSchemeText must have a text for the whole range from first to last scheme.
            int scheme = 0;
            for (int s = kFirstColorScheme; s <= kLastColorScheme; ++s)
                if (value == *ColorSchemeText(s)) scheme = s;
            SetColorScheme(ColorScheme(scheme));
        } else if (child->mName == sQXXML_ChartBackgroundTag()) {
            // The background gets its own element, not the first child, and is skipped when the
            // model has none to load into.
            if (mBackground) mBackground->LoadFromXML(tree, child, objects);
        }
    }
    return true;
}

NullVisualModel::~NullVisualModel() {
    delete mColorList;
    delete mBackground;
}

IModel* NullVisualModel::Clone() const {
    // The parts are cloned because the destructor deletes them; sharing them would delete them
    // twice.
    return new NullVisualModel(CloneAs<IGradientColorModel>(mBackground), CloneAs<IColorListModel>(mColorList));
}

}  // namespace QXChart
