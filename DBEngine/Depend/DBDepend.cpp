#include "DBEngine/Depend/DBDepend.h"

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Runtime/BlobProxy.h"

namespace Quarn {

namespace {

// Writing source data needs the formula engine's dependency writer.
constexpr int kNotAvailable = 3;

// A stored field key as a table's field keys are: one serial sub-key of at most 5 bytes.
bool IsFieldKey(const HBAbstractKey& key) { return key.Length() <= 5 && key.IsValidSerialKey(); }

// Whether some field of the table's source data reads through the occurrence as the first
// of the two occurrences of a relational entry.
bool ReadsThrough(const DBFieldCatalog& fields, const HBAbstractKey& occurrence) {
    HBPosition source;
    if (!fields.GetDataPos(source, KDependencies, false)) return false;
    bool found = false;
    HBPosition relations;
    if (relations.GetAnchor(source, KRelations)) {
        HBKey<HBAbstractKey::kMaxLength> field;
        NullBlobProxy nothing;
        relations.GetBegin();
        while (!found && relations.GetNext(field, nothing) != HBPosition::kNoEntry) {
            HBPosition entry;
            found = entry.GetAnchor(relations, field) && entry.Get(occurrence) != HBPosition::kNoEntry;
            entry.Disassociate();
        }
    }
    relations.Disassociate();
    source.Disassociate();
    fields.Release();
    return found;
}

}  // namespace

DBError DBDepend::UpdateDependencies(const DBField&, bool) { return kNotAvailable; }

DBError DBDepend::DeleteDependencyTable(DBTableAliasCatalog& occurrences, const HBSerialKey<5>& table) {
    const bool isOccurrence = DBTableAlias::IsTableAlias(table);
    if (!isOccurrence && !DBTableAlias::IsBaseTable(table)) return 0;  // temporary tables keep none
    DBError error = occurrences.Open();
    if (error != 0) return error;
    HBPosition triggers;
    if (!occurrences.GetDataPos(triggers, KDependencies, false)) return 0;  // nothing built yet
    triggers.Delete(table);
    if (isOccurrence) {
        // A base table whose fields read through the occurrence must be built again.
        const HBSerialKey<5> base = occurrences.GetBaseTable(table);
        if (DBTableAlias::IsBaseTable(base) && triggers.Get(base) != HBPosition::kNoEntry) {
            RefCountedObjPtr<DBFieldCatalog> fields = occurrences.GetFieldCatalog(base);
            if (fields && ReadsThrough(*fields, table)) triggers.Delete(base);
        }
    }
    triggers.Disassociate();
    occurrences.Release();
    return 0;
}

bool DBDepend::HasDependency(const DBField& field, DBFieldSpec& dependent) {
    const DBFieldCatalog& fields = field.GetFieldCatalog();
    if (!IsFieldKey(field.GetKey())) return false;
    HBSerialKey<5> fieldKey{std::in_place, 0};
    fieldKey = field.GetKey();
    HBPosition source;
    if (!fields.GetDataPos(source, KDependencies, false)) return false;
    HBSerialKey<5> user{std::in_place, 0};
    const bool found =
        FindDependency(source, KDirect, fieldKey, user) || FindDependency(source, KValidation, fieldKey, user);
    source.Disassociate();
    fields.Release();
    if (found) dependent.Set(fields.GetTableKey(), user, 1);
    return found;
}

bool DBDepend::FindDependency(const HBPosition& source, const HBAbstractKey& listKey, const HBSerialKey<5>& field,
                              HBSerialKey<5>& dependent) {
    HBPosition lists;
    if (!lists.GetAnchor(source, listKey)) {
        lists.Disassociate();
        return false;
    }
    bool found = false;
    HBKey<HBAbstractKey::kMaxLength> user;
    NullBlobProxy nothing;
    lists.GetBegin();
    while (!found && lists.GetNext(user, nothing) != HBPosition::kNoEntry) {
        // Damaged entries name no field; the field's own list does not count.
        if (!IsFieldKey(user) || user == field) continue;
        HBPosition list;
        if (list.GetAnchor(lists, user) && list.Get(field) != HBPosition::kNoEntry) {
            dependent = user;
            found = true;
        }
        list.Disassociate();
    }
    lists.Disassociate();
    return found;
}

}  // namespace Quarn
