/*
 * Chooses the kind of iterator that reads a value list for a record, starts it and holds it by
 * reference. Setup calls Choose, which tests existence and access first, then a sort order or an
 * external source, and last the list's own kind. A list that refers to another one is resolved and
 * goes through a nested Setup, whose iterator is handed up. Failures do not give a null pointer:
 * they give a plain, empty iterator that carries the error, and Setup returns that iterator's
 * code.
 */
#include "DBEngine/ValueLists/DBValueListIterPtr.h"

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "DBEngine/ValueLists/DBCachedValueListIter.h"
#include "DBEngine/ValueLists/DBFieldValueListIter.h"
#include "DBEngine/ValueLists/DBRecordValueListIter.h"
#include "DBEngine/ValueLists/DBRelatedValueListIter.h"
#include "DBEngine/ValueLists/DBValueList.h"
#include "DBEngine/ValueLists/DBValueListCatalog.h"
#include "Support/Locale/Locale.h"
#include "Support/Text/unistring.h"

namespace Quarn {

namespace {

// The iterator comes back with no reference counted; the pointer that takes it in Setup becomes
// its owner.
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

// The first field's values in their own order: walking the value index of a local file;
// for a hosted one the host's copy, or the index walk when the host cannot make one.
DBValueListIter* FirstFieldIter(const DBValueList& list, const DBCursor& cursor, DBDataType type,
                                const Locale& locale) {
    const DBField field(list.GetFileUser(), list.GetPrimaryFieldSpec());
    const DBFile* file = field.GetFieldCatalog().GetFileUser().GetDatabaseFile();
    // A field whose file cannot be had goes the same way as a hosted one.
    if (file && !file->IsHosted()) return new DBPrimaryFieldValueListIter(list, cursor, type, locale);
    auto* cached = new DBCachedValueListIter(list, cursor, type, locale);
    // This error alone leads back to the index walk; an iterator with another error is returned as
    // it is, so that the caller gets to see that error.
    if (cached->GetError() != DBCachedValueListIter::kHostTooOld) return cached;
    delete cached;  // not yet counted
    return new DBPrimaryFieldValueListIter(list, cursor, type, locale);
}

// The iterator of a field list that no temporary table serves.
DBValueListIter* FieldIter(const DBValueList& list, const DBCursor& cursor, const HBSerialKey<5>& table,
                           DBDataType type, const Locale& locale, bool allValues) {
    // Tested before the options are read, so related-only and sort-by-second have no effect when
    // all values are wanted.
    if (allValues) {
        // Every value of the first field, whatever the record: built on the first record
        // of the field's table.
        const DBRecordCursor first(list.GetFileUser(), list.GetPrimaryFieldSpec().GetTableKey(),
                                   DBRow::MakeKey(KBegin));
        return FirstFieldIter(list, first, type, locale);
    }
    const uint16_t options = list.GetOptions();
    const bool related = options & DBValueList::kRelatedOnly, bySecond = options & DBValueList::kSortBySecond;
    // Both options together must be tested first, since either single test below would also accept
    // such a list and lose the other option.
    if (related && bySecond) return new DBSecondaryRelatedValueListIter(list, cursor, table, type, locale);
    if (related) return new DBPrimaryRelatedValueListIter(list, cursor, table, type, locale);
    if (bySecond) return new DBSecondaryFieldValueListIter(list, cursor, type, locale);
    return FirstFieldIter(list, cursor, type, locale);
}

// The order of the tests matters: existence comes before access, so a missing list is reported as
// missing and not as denied, and both come before the definition is read. On return, started tells
// whether the iterator carries an extra reference, not whether its walk has begun.
DBValueListIter* Choose(const DBValueList& list, const DBCursor& cursor, const HBSerialKey<5>& table, DBDataType type,
                        const Locale& locale, bool allValues, bool useListSort, bool& started) {
    started = false;
    if (!list.Exists()) return Plain(list, cursor, type, locale, DBValueList::kValueListMissing);
    if (list.GetValueListCatalog().GetValueListAccess(list.GetKey()) == 1)
        return Plain(list, cursor, type, locale, DBValueList::kAccessDenied);
    const DBValueList::Definition& definition = list.GetValueListDef();
    const uint8_t kind = definition.mValueListType;
    // A list that refers to another one is not sorted here; the nested Setup below asks for the
    // sort order of its target.
    const bool sorted = kind != DBValueList::kExternalList && useListSort && !definition.mSortSpec.mVector.empty();
    // A related-only list stays out of this path unless all values are wanted, and is then served
    // by the related iterators, provided it has no sort order in use.
    const bool external =
        IsExternal(list) && (allValues || !(definition.mOptionSet & DBValueList::kRelatedOnly));
    if (sorted || external) {
        // Only the sorting changes language; the values keep the caller's locale. The last sort
        // entry decides, so with two entries the first one's language is ignored, and a language
        // of 0 keeps the caller's locale.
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
            return FieldIter(list, cursor, table, type, locale, allValues);
        case DBValueList::kExternalList: {
            const DBFileUser* user = nullptr;
            HBSerialKey<7> key;
            const Error error = DBValueList::ResolveExternalValueList(list, user, key);
            // Resolving can also end without an error and without a user; the user is dereferenced
            // just below, so that case must leave here too.
            if (error != 0 || !user) return Plain(list, cursor, type, locale, error != 0 ? int(error.Code()) : 100);
            const DBValueList target(*user, key);
            // Related values need a table to start from. A target without one gets an error that
            // says so, not an empty list without a reason.
            if (!allValues && target.GetType() == DBValueList::kFieldValues &&
                (target.GetOptions() & DBValueList::kRelatedOnly) && target.GetStartTable() == KUnknown)
                return Plain(list, cursor, type, locale, DBValueListIterPtr::kRelationshipMissing);
            DBValueListIterPtr nested;
            nested.Setup(target, cursor, table, type, locale, false, true);
            DBValueListIter* iter = nested.Get();
            // The nested pointer drops its reference when it is cleared, which would destroy the
            // iterator on its way out. This extra one keeps it alive until Setup has taken its
            // own.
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

// The code Setup returns is dropped here; it can still be read from the iterator's GetError.
DBValueListIterPtr::DBValueListIterPtr(const DBValueList& list, const DBCursor& cursor, const HBSerialKey<5>& table,
                                       DBDataType type, const Locale& locale, bool allValues, bool useListSort) {
    Setup(list, cursor, table, type, locale, allValues, useListSort);
}

DBError DBValueListIterPtr::Setup(const DBValueList& list, const DBCursor& cursor, const HBSerialKey<5>& table,
                                  DBDataType type, const Locale& locale, bool allValues, bool useListSort) {
    bool started = false;
    DBValueListIter* iter = Choose(list, cursor, table, type, locale, allValues, useListSort, started);
    // An iterator that already has an error is not started, but it is still stored, so the pointer
    // holds an iterator after every Setup.
    if (iter->GetError() == 0) iter->GetBegin(cursor, true);
    RefCountedObjPtr<DBValueListIter>::operator=(iter);
    // The nested choice handed its iterator over with a reference of its own.
    if (started) iter->RemoveReference();
    // Read after the walk has begun, so an error that GetBegin sets is returned too.
    return iter->GetError().Code();
}

}  // namespace Quarn
