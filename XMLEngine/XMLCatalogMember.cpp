/*
 * Writes one XML element that refers to a field or a value list, with attributes chosen by the
 * caller's flags. A null key is ruled out before anything is appended, so a refused member leaves
 * no empty element in the tree. The form that names a table occurrence builds on the plain field
 * form and adds its attributes to the element that form returns. Small helpers turn definition
 * codes and keys into the attribute texts.
 */
#include "XMLEngine/XMLCatalogMember.h"

#include <cstdint>
#include <string>

#include "DBEngine/Schema/DBTableCatalog.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "XMLEngine/QX_XML_Translation.h"
#include "XMLEngine/XMLConstants.h"

namespace Quarn {

namespace {

unistring Decimal(long long value) {
    unistring text;
    text.AppendAscii(std::to_string(value).c_str());
    return text;
}

// A key's serial value, through a double and truncated, as ids have always been written.
unistring IdText(const HBAbstractKey& key) { return Decimal(static_cast<long long>(key.GetDoubleSerialKeyValue())); }

}  // namespace

// A kind outside 0 to 3 gives an empty text, which GetNode still passes on as the attribute's
// value.
unistring XMLField::GetTypeVal(const DBField& field) {
    switch (field.GetFieldDefinition().mFieldType) {
        case 0: return XMLName(sInvalidVal);
        case 1: return XMLName(sNormalVal);
        case 2: return XMLName(sCalculatedVal);
        case 3: return XMLName(sSummaryVal);
        default: return unistring();
    }
}

unistring XMLField::GetDataTypeVal(const DBField& field) {
    // The position in this table is the data type code, so the order must not change: code 6 gives
    // "Binary", the code IsBinary in the sort writer tests for.
    static const char* const kWords[] = {sInvalidVal, sTextVal,  sNumberVal, sDateVal,
                                         sTimeVal,    sTimeStampVal, sBinaryVal, sBooleanVal};
    // Read as a signed byte, so 0xFF becomes -1 and, like 8, falls outside the table and gives an
    // empty text.
    const int8_t type = static_cast<int8_t>(field.GetFieldDefinition().mDataType);
    return type >= 0 && type < 8 ? XMLName(kWords[type]) : unistring();
}

QX_XML_Result* XMLField::GetNode(QX_XML_Result* parent, bool showBaseTable, bool showFieldType, bool showDataType,
                                 bool showRepetition, short repetition, bool showId) {
    if (mMember.GetKey() == KNull) return nullptr;
    QX_XML_Result* element = QX_XML_Translation::AppendChild(mTree, parent, sFieldElem, unistring());
    if (!element) return nullptr;
    QX_XML_Translation::SetAttribute(mTree, element, sNameAttr, mMember.GetName(), false);
    // A shadow field is marked as one even when its supplemental option is set too; a field that
    // is neither gets no attribute.
    if (mMember.IsShadow())
        QX_XML_Translation::SetAttribute(mTree, element, sFieldShadowTypeAttr, XMLName(sFieldShadow), false);
    else if (mMember.GetFieldDefinition().mOptions & DBField::kSupplemental)
        QX_XML_Translation::SetAttribute(mTree, element, sFieldShadowTypeAttr, XMLName(sFieldSupplemental), false);
    if (showBaseTable) {
        DBTable table(mMember.GetCatalog().GetFileUser(), mMember.GetTableKey());
        QX_XML_Translation::SetAttribute(mTree, element, sBaseTableAttr, table.GetName(), false);
    }
    if (showFieldType) QX_XML_Translation::SetAttribute(mTree, element, sFieldTypeAttr, GetTypeVal(mMember), false);
    if (showDataType)
        QX_XML_Translation::SetAttribute(mTree, element, sFieldDataTypeAttr, GetDataTypeVal(mMember), false);
    // Repetition 1 is left out even when asked for: 3 writes "3", 1 writes nothing.
    if (showRepetition && repetition != 1)
        QX_XML_Translation::SetAttribute(mTree, element, sRepetitionAttr, Decimal(repetition), false);
    if (showId) QX_XML_Translation::SetAttribute(mTree, element, sIdAttr, IdText(mMember.GetKey()), false);
    return element;
}

QX_XML_Result* XMLField::GetNode(QX_XML_Result* parent, const DBTableAlias& occurrence, bool showRepetition,
                                 short repetition, bool showId, bool showOccurrenceId) {
    // The base table and both type attributes are switched off, since this form names the table by
    // its occurrence.
    QX_XML_Result* element = GetNode(parent, false, false, false, showRepetition, repetition, showId);
    if (!element) return nullptr;
    QX_XML_Translation::SetAttribute(mTree, element, sTableAliasAttr, occurrence.GetName(), false);
    // This id comes straight from the serial key value, not through the double that IdText uses
    // for field ids.
    if (showOccurrenceId)
        QX_XML_Translation::SetAttribute(mTree, element, sTableAliasIdAttr,
                                         Decimal(static_cast<long long>(occurrence.GetKey().GetSerialKeyValue())),
                                         false);
    return element;
}

QX_XML_Result* XMLValueList::GetNode(QX_XML_Result* parent, bool showId) {
    if (mMember.GetKey() == KNull) return nullptr;
    QX_XML_Result* element = QX_XML_Translation::AppendChild(mTree, parent, sValueListElem, unistring());
    if (!element) return nullptr;
    QX_XML_Translation::SetAttribute(mTree, element, sNameAttr, mMember.GetName(), false);
    if (showId) QX_XML_Translation::SetAttribute(mTree, element, sIdAttr, IdText(mMember.GetKey()), false);
    return element;
}

}  // namespace Quarn
