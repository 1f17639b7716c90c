#include "QXScript/Profiles/ProfileXML.h"

#include <cstring>

#include "DBEngine/Calc/DBBindingEnv.h"
#include "DBEngine/Calc/DBCalc.h"
#include "DBEngine/Calc/DBCalcParse.h"
#include "DBEngine/Catalogs/DBCatalogItemList.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "QXScript/Scripts/ScriptStep.h"
#include "Support/Locale/Locale.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextBuffer.h"
#include "XMLAbstractionLayer/QX_XML.h"
#include "XMLEngine/QX_XML_Translation.h"
#include "XMLEngine/XMLConstants.h"

namespace Quarn {

bool XMLIsTrue(const unistring& text) { return text == kQXXML_True; }

bool XMLGetNodeAttribute(const RefCountedObjPtr<QX_XML_Results>& tree, const QX_XML_Result* node, const char* name,
                         unistring& out, bool allowEmpty) {
    if (!tree || !node) return false;
    const QX_XML_Result* attribute = tree->FindAttribute(XMLName(name), node);
    if (!attribute || (attribute->mValue.empty() && !allowEmpty)) return false;
    out = attribute->mValue;
    return true;
}

bool GetTextData(const RefCountedObjPtr<QX_XML_Results>& tree, const QX_XML_Result* node, const char* name,
                 unistring& out) {
    if (!tree || !node) return false;
    const QX_XML_Result* child = tree->GetNextChildByName(XMLName(name), node, nullptr);
    if (!child) return false;
    out = child->mValue;
    return true;
}

bool GetCalcData(const RefCountedObjPtr<QX_XML_Results>& tree, const QX_XML_Result* node, const char* name,
                 unistring& out, const DBCatalogItemList* items, const ScriptStep* step) {
    if (!tree || !node) return false;
    const QX_XML_Result* element = tree->GetNextChildByName(XMLName(name), node, nullptr);
    if (!element) return false;
    // The writers put every calculation in a "Calculation" child; the style sheet's
    // element has always been read only through it.
    const QX_XML_Result* calculation = tree->GetNextChildByName(kQXXML_Calculation, element, nullptr);
    if (calculation) {
        element = calculation;
    } else if (std::strcmp(name, "XSLCalc") == 0) {
        return false;
    }
    out = element->mValue;
    HBSerialKey<5> table;
    table = KUnknown;
    const DBTableAliasCatalog* catalog = nullptr;
    if (items && step) {
        table = step->GetTableAliasKey(*items, 0);
        catalog = items->GetFileUser().GetTableAliasCatalog();
    }
    (void)XMLGetCalcData(out, catalog, table, catalog != nullptr, false, nullptr);
    return true;
}

}  // namespace Quarn
