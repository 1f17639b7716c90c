#include "DBEngine/Catalogs/DBCatalog.h"

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Sessions/DBResource.h"
#include "Support/Text/unistring.h"

namespace Quarn {

namespace {

// A base table's key is a serial key whose first byte lies in 0x80..0xCF; occurrences
// take 0xD0..0xDF and temporary tables 0xE0..0xEF.
bool IsBaseTableKey(const HBAbstractKey& subKey) {
    if (!subKey.IsValidSerialKey()) return false;
    const unsigned char first = subKey.Bytes()[2];
    return first >= 0x80 && first <= 0xCF;
}

bool StartsWithBaseTable(const HBAbstractKey& path) {
    HBKey<HBAbstractKey::kMaxLength> first;
    path.Extract(first, 1);
    return IsBaseTableKey(first);
}

}  // namespace

DBCatalog::Kind DBCatalog::GetCatalogKind(const HBAbstractKey& path) {
    struct Fixed {
        const HBAbstractKey& path;
        Kind kind;
    };
    static const Fixed kFixed[] = {
        {KLayoutDefs, kLayouts},
        {KScriptDefs, kScripts},
        {KValueLists, kValueLists},
        {KFontList, kFonts},
        {KTableCatalog, kTables},
        {KTableAliasCatalog, kTableOccurrences},
        {KRelationCatalog, kRelationships},
        {KLibrary, kLibrary},
        {KFileReferences, kFileReferences},
        {KCustomMenuSets, kCustomMenuSets},
        {KCustomMenus, kCustomMenus},
        {KUserAccounts, kAccounts},
        {KPrivileges, kPrivilegeSets},
        {KPrivilegeExtensions, kExtendedPrivileges},
        {KAuthFiles, kAuthorisedFiles},
        {KGlobalFunctions, kCustomFunctions},
    };
    if (path.IsEmpty()) return kNoKind;
    for (const Fixed& fixed : kFixed)
        if (path == fixed.path) return fixed.kind;
    // Below a base table: its field catalog and its own library.
    if (StartsWithBaseTable(path)) {
        HBKey<HBAbstractKey::kMaxLength> last;
        path.ExtractLast(last);
        if (last == KCatalog) return kFields;
        if (last == KLibrary) return kLibrary;
    }
    return kNoKind;
}

unistring DBCatalog::GetCatalogName(const HBAbstractKey& path, bool memberKind) {
    if (path.IsEmpty()) return unistring(L"<0>");
    if (const Kind kind = GetCatalogKind(path); kind != kNoKind)
        return DBResource::GetResourceString(memberKind ? kMemberKindNameGroup : kCatalogNameGroup, kind, 1);
    // No catalog: name the path by its bytes, below a table by its last step only.
    unistring text;
    if (StartsWithBaseTable(path)) {
        HBKey<HBAbstractKey::kMaxLength> last;
        path.ExtractLast(last);
        last.InternalKeyToText(text);
    } else {
        path.InternalKeyToText(text);
    }
    return text;
}

}  // namespace Quarn
