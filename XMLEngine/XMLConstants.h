#pragma once
// The XML vocabulary shared by the engine's XML forms: 8-bit element, attribute and value
// names, and the UTF-16 texts (yes/no words, CDATA markers, element names). Several of the
// UTF-16 texts name a clipboard snippet form that nothing here reads or writes; they are
// kept so the vocabulary stays whole.

#include "Support/Text/unistring.h"

namespace Quarn {

// 8-bit names.
inline constexpr char sValueListElem[] = "ValueList";
inline constexpr char sFieldElem[] = "Field";
inline constexpr char sFieldShadowTypeAttr[] = "shadowType";
inline constexpr char sFieldSupplemental[] = "Supplemental";
inline constexpr char sFieldShadow[] = "Shadow";
inline constexpr char sCalculationElem[] = "Calculation";
inline constexpr char sChunkElem[] = "Chunk";
inline constexpr char sDisplayElem[] = "DisplayCalculation";
inline constexpr char sNameAttr[] = "name";
inline constexpr char sValueAttr[] = "value";
inline constexpr char sTableAliasAttr[] = "table";
inline constexpr char sBaseTableAttr[] = "baseTable";
inline constexpr char sFieldDataTypeAttr[] = "dataType";
inline constexpr char sFieldTypeAttr[] = "fieldType";
inline constexpr char sRepetitionAttr[] = "repetition";
inline constexpr char sIdAttr[] = "id";
inline constexpr char sTypeAttr[] = "type";
inline constexpr char sTableAliasIdAttr[] = "tableId";
inline constexpr char sInvalidVal[] = "Invalid";
inline constexpr char sTextVal[] = "Text";
inline constexpr char sNumberVal[] = "Number";
inline constexpr char sDateVal[] = "Date";
inline constexpr char sTimeVal[] = "Time";
inline constexpr char sTimeStampVal[] = "TimeStamp";
inline constexpr char sBinaryVal[] = "Binary";
inline constexpr char sBooleanVal[] = "Boolean";
inline constexpr char sNormalVal[] = "Normal";
inline constexpr char sCalculatedVal[] = "Calculated";
inline constexpr char sSummaryVal[] = "Summary";
inline constexpr char sFieldRefVal[] = "FieldRef";
inline constexpr char sFunctionRefVal[] = "FunctionRef";
inline constexpr char sNoRefVal[] = "NoRef";
inline constexpr char sCustomFunctionVal[] = "CustomFunctionRef";
inline constexpr char sSortList[] = "SortList";

// UTF-16 texts.
extern const unistring kDDRUTF16XMLHeader;     // the UTF-16 XML declaration and a line feed
extern const unistring kQXXML_SnippetParent;   // "qxxmlsnippet"
extern const unistring kQXXML_Type;            // "type"
extern const unistring kQXXML_QXObjectList;    // "QXObjectList"
extern const unistring kQXXML_LayoutObjectList;
extern const unistring kQXXML_UIState;
extern const unistring kQXXML_LegacyClipboard;  // "dummy"
extern const unistring kQXXML_True;             // "True"
extern const unistring kQXXML_False;            // "False"
extern const unistring kQXXML_Active;
extern const unistring kQXXML_Inactive;
extern const unistring kQXXML_BaseTable;
extern const unistring kQXXML_Table;
extern const unistring kQXXML_Script;
extern const unistring kQXXML_Step;
extern const unistring kQXXML_Group;
extern const unistring kQXXML_EndScriptGroup;  // "--"
extern const unistring kQXXML_CustomFunction;
extern const unistring kQXXML_Name;
extern const unistring kQXXML_Value;
extern const unistring kQXXML_State;
extern const unistring kQXXML_Calculation;  // "Calculation"
extern const unistring kQXXML_Button;
extern const unistring kQXXML_Field;
extern const unistring kQXXML_ExportEntry;
extern const unistring kQXXML_InputField;
extern const unistring kQXXML_RequestRow;
extern const unistring kQXXML_Sort;  // "Sort"
extern const unistring kQXXML_FileReference;
extern const unistring kQXXML_UniversalPathList;
extern const unistring kQXXML_Criteria;
extern const unistring kQXXML_PlatformData;
extern const unistring kQXXML_Maintain;     // "Maintain"
extern const unistring kQXXML_BeginCDATA;   // "<![CDATA["
extern const unistring kQXXML_EndCDATA;     // "]]>"

}  // namespace Quarn
