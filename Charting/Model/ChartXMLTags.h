#pragma once
// The texts of the chart XML vocabulary used by the title, colour, gradient, series source
// and series models: element and attribute names and enumeration texts. Each is made on
// first use, so none is needed before the program's own start-up has run. Texts are
// compared exactly, case included.

namespace Quarn {
class unistring;
}

namespace QXChart {

// Titles and series.
const Quarn::unistring& sQXXML_ChartTitleTag();                 // "Title"
const Quarn::unistring& sQXXML_ChartTitleCharacterStyleTag();   // "CharacterStyle"
const Quarn::unistring& sQXXML_ChartTitleTextTag();             // "Text"
const Quarn::unistring& sQXXML_ChartSeriesTag();                // "Series"
const Quarn::unistring& sQXXML_ChartSeriesValueTag();           // "Value"

// Colour lists and gradients.
const Quarn::unistring& sQXXML_ChartGradientStyleTag();         // "Style"
const Quarn::unistring& sQXXML_ChartGradientTypeTag();          // "GradientType"
const Quarn::unistring& sQXXML_ChartGradientPropertyTag();      // "GradientProperty"
const Quarn::unistring& sQXXML_ChartColorListTag();             // "ColorList"
const Quarn::unistring& sQXXML_ChartColorListColorTag();        // "Color"
const Quarn::unistring& sColorStyle_SolidFill();
const Quarn::unistring& sColorStyle_Gradient();
const Quarn::unistring& sColorStyle_Transparent();
const Quarn::unistring& sGradientType_Linear();
const Quarn::unistring& sGradientType_Radial();
const Quarn::unistring& sQXXML_ChartGradientLinearTopLeftBottomRight();
const Quarn::unistring& sQXXML_ChartGradientLinearBottomLeftTopRight();
const Quarn::unistring& sQXXML_ChartGradientLinearUpDown();
const Quarn::unistring& sQXXML_ChartGradientLinearLeftRight();
const Quarn::unistring& sQXXML_ChartGradientRadialBottomLeft();
const Quarn::unistring& sQXXML_ChartGradientRadialBottomRight();
const Quarn::unistring& sQXXML_ChartGradientRadialUpperLeft();
const Quarn::unistring& sQXXML_ChartGradientRadialUpperRight();

// The series source.
const Quarn::unistring& sQXXML_ChartSeriesSourceAttrTag();      // "source"
const Quarn::unistring& sQXXML_ChartSeriesSourceTableTag();     // "SourceTable"
const Quarn::unistring& sQXXML_ChartSeriesSourceSortListTag();  // "SortList"
const Quarn::unistring& sQXXML_ChartSeriesSourceShowRecordGroupDataWhenSortedTag();
const Quarn::unistring& sQXXML_ChartSeriesSourceShowRecordGroupDataWhenSortedTrue();
const Quarn::unistring& sQXXML_ChartSeriesSourceShowRecordGroupDataWhenSortedFalse();
const Quarn::unistring& sSeriesSource_Unknown();
const Quarn::unistring& sSeriesSource_Delimited();
const Quarn::unistring& sSeriesSource_CurrentRecordSet();
const Quarn::unistring& sSeriesSource_RelatedRecordSet();

}  // namespace QXChart
