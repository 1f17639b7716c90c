#pragma once
// The XML elements that stand for references to catalog members: "Field" for a field
// (with its table occurrence in the form the calculation and sort forms write) and
// "ValueList" for a value list. An object binds the caller's tree and one member for one
// write; both must outlive it.

#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/ValueLists/DBValueList.h"
#include "Support/Runtime/RefCountedObj.h"
#include "Support/Text/unistring.h"
#include "XMLAbstractionLayer/QX_XML.h"

namespace Quarn {

template <class T>
class QX_XML_CatalogMember {
public:
    QX_XML_CatalogMember(RefCountedObjPtr<QX_XML_Results>& tree, const T& member) : mTree(tree), mMember(member) {}
    virtual ~QX_XML_CatalogMember() = default;

protected:
    RefCountedObjPtr<QX_XML_Results>& mTree;
    const T& mMember;
};

class XMLField : public QX_XML_CatalogMember<DBField> {
public:
    XMLField(RefCountedObjPtr<QX_XML_Results>& tree, const DBField& field) : QX_XML_CatalogMember(tree, field) {}

    // A "Field" element as the parent's last child (a top-level one for no parent); null
    // for a field whose key is KNull.
    QX_XML_Result* GetNode(QX_XML_Result* parent, bool showBaseTable, bool showFieldType, bool showDataType,
                           bool showRepetition, short repetition, bool showId);
    // The same naming the field's table occurrence.
    QX_XML_Result* GetNode(QX_XML_Result* parent, const DBTableAlias& occurrence, bool showRepetition,
                           short repetition, bool showId, bool showOccurrenceId);

    // The words of the definition's field kind and data type; empty for values without one.
    static unistring GetTypeVal(const DBField& field);
    static unistring GetDataTypeVal(const DBField& field);
};

class XMLValueList : public QX_XML_CatalogMember<DBValueList> {
public:
    XMLValueList(RefCountedObjPtr<QX_XML_Results>& tree, const DBValueList& list)
        : QX_XML_CatalogMember(tree, list) {}

    // A "ValueList" element under the parent; null for a list whose key is KNull.
    QX_XML_Result* GetNode(QX_XML_Result* parent, bool showId);
};

}  // namespace Quarn
