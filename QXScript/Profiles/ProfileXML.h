#pragma once
// What the profiles' XML readers share: attributes and child texts of a node, calculation
// texts checked against the file (renamed through a remap when one is given, commented out
// when they do not parse), and the clean-up of CDATA markers and line ends.

#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"
#include "Support/Runtime/RefCountedObj.h"
#include "Support/Text/unistring.h"
#include "XMLEngine/XMLCalcData.h"

namespace Quarn {

class DBCatalogItemList;
class DBTableAliasCatalog;
class DBTableFieldNameRemap;
class QX_XML_Results;
struct QX_XML_Result;
class ScriptStep;

// The attribute's value when it is present and not empty (or allowEmpty); else false and
// out unchanged.
bool XMLGetNodeAttribute(const RefCountedObjPtr<QX_XML_Results>& tree, const QX_XML_Result* node, const char* name,
                         unistring& out, bool allowEmpty);
// The value of the node's first child element of that name; false when there is none.
bool GetTextData(const RefCountedObjPtr<QX_XML_Results>& tree, const QX_XML_Result* node, const char* name,
                 unistring& out);
// The calculation text of the child element of that name: the text of its "Calculation"
// child (which the style-sheet element must have), else its own. The text is checked as
// XMLGetCalcData does with the step's occurrence, commented out when it does not parse;
// without items and step it is only cleaned up. False when the element is missing.
bool GetCalcData(const RefCountedObjPtr<QX_XML_Results>& tree, const QX_XML_Result* node, const char* name,
                 unistring& out, const DBCatalogItemList* items, const ScriptStep* step);
// Yes/no attribute values: true only for exactly "True".
bool XMLIsTrue(const unistring& text);

}  // namespace Quarn
