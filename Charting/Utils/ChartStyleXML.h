#pragma once
// The XML form of a character style in chart XML: its font, size, face and colour as
// children of an element.

#include "Support/Runtime/RefCountedObj.h"

namespace Quarn {
class CharacterStyle;
class LayoutObjectListIter;
class QX_XML_Results;
struct QX_XML_Result;
class unistring;
}  // namespace Quarn

namespace QXChart {

// The chart vocabulary's texts of a style, made on first use.
const Quarn::unistring& sQXXML_ChartFontFamilyTag();
const Quarn::unistring& sQXXML_ChartFontFaceTag();
const Quarn::unistring& sQXXML_ChartFontSizeTag();
const Quarn::unistring& sQXXML_ChartColorTag();

// Appends "Font-family", "Font-size", "Face" and "Color" ("#RRGGBB") under the element; the
// font is named through the font table of the file the object list belongs to.
void SaveCharacterStyleAsXML(Quarn::RefCountedObjPtr<Quarn::QX_XML_Results>& tree, Quarn::QX_XML_Result* element,
                             const Quarn::CharacterStyle& style, const Quarn::LayoutObjectListIter& objects);

// Updates the style from the element's children of those names, setting the mask bits of
// what they give; what the element does not mention keeps its value. A size of 0 clears
// the size bit and keeps the size.
void LoadCharacterStyleFromXML(Quarn::RefCountedObjPtr<Quarn::QX_XML_Results>& tree,
                               const Quarn::QX_XML_Result* element, Quarn::CharacterStyle& style,
                               const Quarn::LayoutObjectListIter& objects);

}  // namespace QXChart
