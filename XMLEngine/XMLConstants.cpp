/*
 * Defines the UTF-16 texts of the XML vocabulary as constant objects with one definition for the
 * whole program. The order in which objects of different source files are initialized is not
 * fixed, so the initializer of a static object elsewhere must not read them.
 */
#include "XMLEngine/XMLConstants.h"

namespace Quarn {

const unistring kDDRUTF16XMLHeader(L"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n");
const unistring kQXXML_SnippetParent(L"qxxmlsnippet");
const unistring kQXXML_Type(L"type");
const unistring kQXXML_QXObjectList(L"QXObjectList");
const unistring kQXXML_LayoutObjectList(L"LayoutObjectList");
const unistring kQXXML_UIState(L"UIState");
const unistring kQXXML_LegacyClipboard(L"dummy");
const unistring kQXXML_True(L"True");
const unistring kQXXML_False(L"False");
const unistring kQXXML_Active(L"Active");
const unistring kQXXML_Inactive(L"Inactive");
const unistring kQXXML_BaseTable(L"BaseTable");
const unistring kQXXML_Table(L"Table");
const unistring kQXXML_Script(L"Script");
const unistring kQXXML_Step(L"Step");
const unistring kQXXML_Group(L"Group");
const unistring kQXXML_EndScriptGroup(L"--");
const unistring kQXXML_CustomFunction(L"CustomFunction");
const unistring kQXXML_Name(L"name");
const unistring kQXXML_Value(L"value");
const unistring kQXXML_State(L"state");
const unistring kQXXML_Calculation(L"Calculation");
const unistring kQXXML_Button(L"Button");
const unistring kQXXML_Field(L"Field");
const unistring kQXXML_ExportEntry(L"ExportEntry");
const unistring kQXXML_InputField(L"InputField");
const unistring kQXXML_RequestRow(L"RequestRow");
const unistring kQXXML_Sort(L"Sort");
const unistring kQXXML_FileReference(L"FileReference");
const unistring kQXXML_UniversalPathList(L"UniversalPathList");
const unistring kQXXML_Criteria(L"Criteria");
const unistring kQXXML_PlatformData(L"PlatformData");
const unistring kQXXML_Maintain(L"Maintain");
// XMLStripCDATASectionTags takes the content's start from this length: a marker found at 1 puts
// the content at 1 + 9 = 10.
const unistring kQXXML_BeginCDATA(L"<![CDATA[");
// XMLStripCDATASectionTags keeps its own copy of this text and counts it as 3 characters, so the
// two must agree.
const unistring kQXXML_EndCDATA(L"]]>");

}  // namespace Quarn
