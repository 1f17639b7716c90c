#include "DBEngine/ValueLists/DBValueListIterPtr.h"

#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "DBEngine/ValueLists/DBRecordValueListIter.h"
#include "DBEngine/ValueLists/DBValueList.h"
#include "DBEngine/ValueLists/DBValueListCatalog.h"
#include "Support/Locale/Locale.h"
#include "Support/Text/unistring.h"

namespace Quarn {

namespace {

// What a field list answers while its iterators are not part of the engine.
constexpr int kUnavailable = 3;

DBValueListIter* Plain(const DBValueList& list, const DBCursor& cursor, DBDataType type, const Locale& locale,
                       int error) {
    auto* iter = new DBValueListIter(list.GetFileUser(), cursor, unistring(), type, locale, list.GetKey());
    iter->SetError(error);
    return iter;
}

// Whether the records of the list's first field come from an external SQL source.
bool IsExternal(const DBValueList& list) {
    const DBTableProxy* proxy = list.GetFileUser().GetTableProxy(list.GetPrimaryFieldSpec().GetTableKey());
    return proxy && proxy->GetForeignDataSource();
}

// The iterator of a field list that no temporary table serves.
DBValueListIter* FieldIter(const DBValueList& list, const DBCursor& cursor, DBDataType type, const Locale& locale,
                           bool) {
    return Plain(list, cursor, type, locale, kUnavailable);
}

DBValueListIter* Choose(const DBValueList& list, const DBCursor& cursor, const HBSerialKey<5>& table, DBDataType type,
                        const Locale& locale, bool allValues, bool useListSort, bool& started) {
    started = false;
    if (!list.Exists()) return Plain(list, cursor, type, locale, DBValueList::kValueListMissing);
    if (list.GetValueListCatalog().GetValueListAccess(list.GetKey()) == 1)
        return Plain(list, cursor, type, locale, DBValueList::kAccessDenied);
    const DBValueList::Definition& definition = list.GetValueListDef();
    const uint8_t kind = definition.mValueListType;
    const bool sorted = kind != DBValueList::kExternalList && useListSort && !definition.mSortSpec.mVector.empty();
    const bool external =
        IsExternal(list) && (allValues || !(definition.mOptionSet & DBValueList::kRelatedOnly));
    if (sorted || external) {
        Locale sortLocale = locale;
        if (!definition.mSortSpec.mVector.empty()) {
            const Locale::Type language = definition.mSortSpec.mVector.back().mLocaleType;
            if (language != Locale::Type(0)) sortLocale = Locale(language);
        }
        return new DBRecordValueListIter(list, cursor, table, type, locale, sortLocale, allValues);
    }
    switch (kind) {
        case DBValueList::kCustomValues:
            return new DBRecordValueListIter(list, cursor, table, type, locale, locale, false);
        case DBValueList::kFieldValues:
            return FieldIter(list, cursor, type, locale, allValues);
        case DBValueList::kExternalList: {
            const DBFileUser* user = nullptr;
            HBSerialKey<7> key;
            const Error error = DBValueList::ResolveExternalValueList(list, user, key);
            if (error != 0 || !user) return Plain(list, cursor, type, locale, error != 0 ? int(error.Code()) : 100);
            const DBValueList target(*user, key);
            if (!allValues && target.GetType() == DBValueList::kFieldValues &&
                (target.GetOptions() & DBValueList::kRelatedOnly) && target.GetStartTable() == KUnknown)
                return Plain(list, cursor, type, locale, DBValueListIterPtr::kRelationshipMissing);
            DBValueListIterPtr nested;
            nested.Setup(target, cursor, table, type, locale, false, true);
            DBValueListIter* iter = nested.Get();
            iter->AddReference();
            nested = nullptr;
            started = true;
            return iter;
        }
        default:
            return Plain(list, cursor, type, locale, DBValueListIterPtr::kInternalError);
    }
}

}  // namespace

DBValueListIterPtr::DBValueListIterPtr(const DBValueList& list, const DBCursor& cursor, const HBSerialKey<5>& table,
                                       DBDataType type, const Locale& locale, bool allValues, bool useListSort) {
    Setup(list, cursor, table, type, locale, allValues, useListSort);
}

DBError DBValueListIterPtr::Setup(const DBValueList& list, const DBCursor& cursor, const HBSerialKey<5>& table,
                                  DBDataType type, const Locale& locale, bool allValues, bool useListSort) {
    bool started = false;
    DBValueListIter* iter = Choose(list, cursor, table, type, locale, allValues, useListSort, started);
    if (iter->GetError() == 0) iter->GetBegin(cursor, true);
    RefCountedObjPtr<DBValueListIter>::operator=(iter);
    // The nested choice handed its iterator over with a reference of its own.
    if (started) iter->RemoveReference();
    return iter->GetError().Code();
}

}  // namespace Quarn
