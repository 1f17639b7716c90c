/*
 * Decides whether a field or text object takes part in quick find, and switches that on or off. A
 * field object qualifies through its own reference, a text object through its merge fields, and
 * both go through the same field test against the layout's table occurrence. The on/off choice is
 * an opt-out bit in the object's flags. Qualification is worked out anew on each call, so an
 * object with the bit clear still answers no while its field is not allowed.
 */
#include <memory>

#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "QXLayout/Objects/LayoutObject.h"
#include "QXLayout/Objects/LayoutObjectList.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Formatting/TextSymbolSupport.h"
#include "Support/Text/Text.h"

namespace Quarn {

namespace {

constexpr int kContainerType = 6;

}  // namespace

bool LayoutObject::IsFieldAllowedForQuickFind(const QXLayout& layout, const DBFieldSpec& spec) {
    const DBFileUser& user = layout.GetCatalog().GetFileUser();
    DBField field(user, spec);
    // A reference to no field finds nothing.
    if (!field.Exists()) return false;
    if (int(field.GetDataType()) == kContainerType || field.GetFieldType() == DBField::kSummary || field.IsGlobal())
        return false;
    // A field of the layout's own table occurrence passes at once; for another occurrence
    // GetNextRelation must find a relation from the layout's. Only its answer counts, the relation
    // key is dropped.
    const HBSerialKey<5> table = layout.GetTableAliasKey();
    if (spec.GetTableKey().Compare(table) == 0) return true;
    const DBTableAliasCatalog* occurrences = user.GetTableAliasCatalog();
    if (!occurrences) return false;
    HBKey<HBAbstractKey::kMaxLength> relation;
    return occurrences->GetNextRelation(table, spec.GetTableKey(), relation);
}

bool LayoutObject::IsAllowedForQuickFind(const LayoutObjectListIter& list) const {
    const LayoutObjectList* objects = list.GetList();
    const QXLayout* layout = objects ? objects->OwningLayout() : nullptr;
    if (!layout) return false;
    if (objType == kField) return IsFieldAllowedForQuickFind(*layout, GetFieldSpec());
    if (objType != kText || !(GetTextFlags() & kTextMergeFields)) return false;
    DBData value;
    if (LoadData(list, value) != 0) return false;
    Text* text = value.operator->();
    if (!text) return false;
    QXTextSymbolScanner scanner(*text);
    // One allowed merge field is enough; unreadable ones are passed over.
    while (scanner.GetNextSymbolType(QXTextSymbolScanner::kTokenizedMergeField)) {
        DBFieldSpec spec;  // table and field KUnknown, repetition 1, until read
        if (scanner.GetTokenizedMergeFieldSpec(spec) && IsFieldAllowedForQuickFind(*layout, spec)) return true;
    }
    return false;
}

void LayoutObject::EnableQuickFind(const LayoutObjectListIter& list, bool on) {
    if (!IsAllowedForQuickFind(list)) return;
    if (objType == kField) {
        const uint16_t flags = GetFieldFlags();
        SetFieldFlags(on ? uint16_t(flags & ~kFieldNoQuickFind) : uint16_t(flags | kFieldNoQuickFind));
    } else {
        // Only text objects get here, since the test above admits no other kind besides fields.
        const uint16_t flags = GetTextFlags();
        SetTextFlags(on ? uint16_t(flags & ~kTextNoQuickFind) : uint16_t(flags | kTextNoQuickFind));
    }
}

bool LayoutObject::IsEnabledForQuickFind(const LayoutObjectListIter& list) const {
    if (objType == kField) return !(GetFieldFlags() & kFieldNoQuickFind) && IsAllowedForQuickFind(list);
    // Testing the bit first spares an opted-out text object the loading of its data.
    if (objType == kText) return !(GetTextFlags() & kTextNoQuickFind) && IsAllowedForQuickFind(list);
    return false;
}

}  // namespace Quarn
