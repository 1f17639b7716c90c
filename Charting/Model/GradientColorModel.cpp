/*
 * Carries a fill's four settings and its colour list between memory, a binary stream and XML, and
 * copies or clones them. The stream form holds all four values in a fixed order whatever the
 * style, while the XML form writes type and direction for a gradient only. Lookup functions turn
 * stored numbers into XML texts, and loading searches the direction texts the other way round. The
 * colour list is held by an owning raw pointer and handles its own part of each operation.
 */
#include "Charting/Model/GradientColorModel.h"

#include "Charting/Model/ChartXMLTags.h"
#include "Charting/Model/CloneAs.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/unistring.h"
#include "XMLAbstractionLayer/QX_XML.h"

namespace QXChart {

using namespace Quarn;

namespace {

// Gives nullptr for a number outside the enum, which can occur because Read stores any 32-bit
// value; SaveAsXML tests for that before dereferencing.
const unistring* StyleText(int32_t style) {
    switch (style) {
        case kColorStyle_SolidFill: return &sColorStyle_SolidFill();
        case kColorStyle_Gradient: return &sColorStyle_Gradient();
        case kColorStyle_Transparent: return &sColorStyle_Transparent();
        default: return nullptr;
    }
}

// LoadFromXML dereferences the result for 1 to 3 without a test, so those cases must go on
// returning a text.
const unistring* LinearText(int32_t property) {
    switch (property) {
        case kLinear_TopLeftBottomRight: return &sQXXML_ChartGradientLinearTopLeftBottomRight();
        case kLinear_BottomLeftTopRight: return &sQXXML_ChartGradientLinearBottomLeftTopRight();
        case kLinear_UpDown: return &sQXXML_ChartGradientLinearUpDown();
        case kLinear_LeftRight: return &sQXXML_ChartGradientLinearLeftRight();
        default: return nullptr;
    }
}

// The same number means another direction than in LinearText: 1 is bottom right here, but bottom
// left to top right there. The gradient type decides which of the two functions applies.
const unistring* RadialText(int32_t property) {
    switch (property) {
        case kRadial_BottomLeft: return &sQXXML_ChartGradientRadialBottomLeft();
        case kRadial_BottomRight: return &sQXXML_ChartGradientRadialBottomRight();
        case kRadial_UpperLeft: return &sQXXML_ChartGradientRadialUpperLeft();
        case kRadial_UpperRight: return &sQXXML_ChartGradientRadialUpperRight();
        default: return nullptr;
    }
}

}  // namespace

// The values are taken unchecked. Read, Write, Copy and both XML methods test for a null list
// before using it.
GradientColorModel::GradientColorModel(IColorListModel* colors, ColorStyle style, GradientType type,
                                       LinearGradientProperty linear, RadialGradientProperty radial)
    : mColorList(colors), mColorStyle(style), mGradientType(type), mLinear(linear), mRadial(radial) {}

GradientColorModel::~GradientColorModel() { delete mColorList; }

// Works through the interface, so a NullGradientColorModel is a valid source too and gives solid,
// linear and zero directions. Null or another kind of model fails the cast and changes nothing.
void GradientColorModel::Copy(const IModel* other) {
    const IGradientColorModel* gradient = dynamic_cast<const IGradientColorModel*>(other);
    if (!gradient || gradient == this) return;
    SetColorStyle(gradient->GetColorStyle());
    SetGradientType(gradient->GetGradientType());
    SetLinearGradientProperty(gradient->GetLinearGradientProperty());
    SetRadialGradientProperty(gradient->GetRadialGradientProperty());
    // The values go into the list already held, so the pointer and its ownership stay as they
    // were.
    if (mColorList) mColorList->Copy(gradient->GetColorList());
}

// The clone needs a list of its own because each destructor deletes the list it holds; a shared
// one would be deleted twice.
IModel* GradientColorModel::Clone() const {
    return new GradientColorModel(CloneAs<IColorListModel>(mColorList), mColorStyle, mGradientType, mLinear, mRadial);
}

// The order must match Write, since nothing in the stream names the values. No range is checked: a
// stored 0xFFFFFFFF becomes -1, is kept, and later gets nullptr from the text lookups.
void GradientColorModel::Read(SwapIStream& stream) {
    uint32_t word = 0;
    stream.GetSwapped(word);
    SetColorStyle(ColorStyle(int32_t(word)));
    stream.GetSwapped(word);
    SetGradientType(GradientType(int32_t(word)));
    stream.GetSwapped(word);
    SetLinearGradientProperty(LinearGradientProperty(int32_t(word)));
    stream.GetSwapped(word);
    SetRadialGradientProperty(RadialGradientProperty(int32_t(word)));
    if (mColorList) mColorList->Read(stream);
}

// Both directions go out even for a solid or transparent fill, so they survive a round trip here
// but not one through XML.
void GradientColorModel::Write(SwapOStream& stream) const {
    stream.PutSwapped(int32_t(mColorStyle));
    stream.PutSwapped(int32_t(mGradientType));
    stream.PutSwapped(int32_t(mLinear));
    stream.PutSwapped(int32_t(mRadial));
    if (mColorList) {
        mColorList->Write(stream);
    } else {
        stream.PutSwapped(int32_t(0));  // keeps the record whole: an empty list
    }
}

// A value whose element is absent stays as it is, and unknown elements are passed over. The result
// is true even without a tree or node, so it does not tell whether anything was loaded.
bool GradientColorModel::LoadFromXML(RefCountedObjPtr<QX_XML_Results>& tree, QX_XML_Result* node,
                                     const LayoutObjectListIter& objects) {
    if (!tree || !node) return true;
    // A direction is read with the type met so far in this element.
    GradientType type = kGradientType_Linear;
    for (QX_XML_Result* child = tree->GetFirstChild(node); child; child = tree->GetNextPeer(child)) {
        const unistring& value = child->mValue;
        if (child->mName == sQXXML_ChartGradientStyleTag()) {
            // An unrecognised text gives a solid fill; the former style is not kept.
            SetColorStyle(value == sColorStyle_Gradient()      ? kColorStyle_Gradient
                          : value == sColorStyle_Transparent() ? kColorStyle_Transparent
                                                               : kColorStyle_SolidFill);
        } else if (child->mName == sQXXML_ChartGradientTypeTag()) {
            // An unknown text leaves the local type alone, so if it comes first, linear is stored
            // even when the model was radial before.
            if (value == sGradientType_Linear()) type = kGradientType_Linear;
            else if (value == sGradientType_Radial()) type = kGradientType_Radial;
            SetGradientType(type);
        } else if (child->mName == sQXXML_ChartGradientPropertyTag()) {
            // The type element has to precede the direction, as SaveAsXML writes them. The other
            // way round, a radial direction would be looked up among the linear texts and stored
            // in mLinear, leaving mRadial untouched.
            if (type == kGradientType_Linear) {
                LinearGradientProperty property = kLinear_TopLeftBottomRight;
                // Starts at 1 because 0 is already the fallback: the text for 2 gives
                // kLinear_UpDown, and a text that matches nothing gives
                // kLinear_TopLeftBottomRight.
                for (int32_t p = 1; p <= 3; ++p)
                    if (value == *LinearText(p)) property = LinearGradientProperty(p);
                SetLinearGradientProperty(property);
            } else {
                RadialGradientProperty property = kRadial_BottomLeft;
                // A further direction would need both a case in RadialText and a higher bound
                // here.
                for (int32_t p = 1; p <= 3; ++p)
                    if (value == *RadialText(p)) property = RadialGradientProperty(p);
                SetRadialGradientProperty(property);
            }
        } else if (child->mName == sQXXML_ChartColorListTag()) {
            if (mColorList) mColorList->LoadFromXML(tree, child, objects);
        }
    }
    return true;
}

bool GradientColorModel::SaveAsXML(RefCountedObjPtr<QX_XML_Results>& tree, QX_XML_Result* node,
                                   const LayoutObjectListIter& objects) const {
    if (!tree || !node) return true;
    const unistring* style = StyleText(mColorStyle);
    // This string is reused for the elements below, so a gradient of type 5 writes the gradient
    // style's text three times: as style, as type and as direction.
    unistring text = style ? *style : unistring();
    tree->AppendChild(sQXXML_ChartGradientStyleTag(), text, node, nullptr, false);
    if (mColorStyle == kColorStyle_Gradient) {
        // A type or direction without a text of its own writes the text before it.
        if (mGradientType == kGradientType_Linear) text = sGradientType_Linear();
        else if (mGradientType == kGradientType_Radial) text = sGradientType_Radial();
        tree->AppendChild(sQXXML_ChartGradientTypeTag(), text, node, nullptr, false);
        // Only the direction that belongs to the type is written. A linear fill with mLinear 9
        // gets nullptr here, so the type's text is repeated as its direction.
        const unistring* direction = mGradientType == kGradientType_Linear   ? LinearText(mLinear)
                                     : mGradientType == kGradientType_Radial ? RadialText(mRadial)
                                                                             : nullptr;
        if (direction) text = *direction;
        tree->AppendChild(sQXXML_ChartGradientPropertyTag(), text, node, nullptr, false);
    }
    // Added for every style and even without a list, in which case the element stays empty.
    QX_XML_Result* colors = tree->AppendChild(sQXXML_ChartColorListTag(), unistring(), node, nullptr, false);
    if (mColorList) mColorList->SaveAsXML(tree, colors, objects);
    return true;
}

// The null form owns its list as well, so the list is cloned here too.
IModel* NullGradientColorModel::Clone() const { return new NullGradientColorModel(CloneAs<IColorListModel>(mColorList)); }

}  // namespace QXChart
