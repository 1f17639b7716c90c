/*
 * Decides, record by record, whether a field's value can be handed over as raw entry bytes, must
 * be loaded, or is left to the cursor. The constructor settles once whether cursor and field
 * qualify; each reading call then checks the file, field and set first and the current record
 * second. Read places the record and looks through the shared cache, while the variants that take
 * given bytes make the checks and pass those bytes on. The in-run calls keep the first part's
 * answer until NewRun, so a reader used for another pass needs that call in between.
 */
#include "DBEngine/Sets/DBStoredValueReader.h"

#include <typeinfo>

#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sets/DBIndexSet.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Positions/HBEntryCache.h"

namespace Quarn {

DBStoredValueReader::DBStoredValueReader(const DBCursor& cursor, const DBFieldSpec& spec, const DBField& field,
                                         HBEntryCache& cache, bool indexCursor)
    : mCursor(cursor), mSpec(spec), mField(field), mType(field.GetDataType()), mCache(cache) {
    const DBField::FieldDefinition& definition = field.GetFieldDefinition();
    const auto fieldType = DBField::FieldType(definition.mFieldType);
    const bool stored = (definition.mOptions & (DBField::kGlobal | DBField::kUnstored)) == 0;
    const bool keyed = mType == kDBText || mType == kDBNumber || mType == kDBDate || mType == kDBTime ||
                       mType == kDBTimeStamp;
    // Only the record cursor's own reading is mirrored here: a kind of cursor of its own
    // may read its records another way.
    const bool recordReads =
        typeid(cursor) == typeid(DBRecordCursor) || (indexCursor && typeid(cursor) == typeid(DBIndexCursor));
    // When this is false, CheckShared gives null and every read answers kUseCursor before mKey is
    // looked at, so the key may stay unset.
    mDirect = recordReads && stored && keyed && fieldType != DBField::kSummary &&
              cursor.GetTableProxy() && cursor.IsSameTableAlias(spec, field);
    if (mDirect) spec.GetFieldRepetitionKey(mKey);
}

DBStoredValueReader::Result DBStoredValueReader::Check(DBData& data, DBError& error, const DBFileUser*& fileUser) {
    const DBFileUser* user = CheckShared();
    return user ? CheckRecord(*user, data, error, fileUser) : kUseCursor;
}

const DBFileUser* DBStoredValueReader::CheckShared() const {
    if (!mDirect) return nullptr;
    // GetData's checks, in its order; wherever it would answer an error the cursor answers.
    const DBTableProxy* proxy = mCursor.GetTableProxy();
    if (!proxy) return nullptr;
    const DBFileUser& user = proxy->GetFileUser();
    if (!user.IsAvailable()) return nullptr;
    const DBField::FieldDefinition& definition = mField.GetFieldDefinition();
    // Under full access a field's level is never 1 and every record may be read, as
    // GetData takes it: neither is asked then.
    const bool fullAccess = user.HasGlobalAccess();
    // The definition is tested again although the constructor did so: mType was taken then, and
    // bytes stored under another type would be decoded wrongly.
    if (DBDataType(definition.mDataType) != mType || (definition.mOptions & (DBField::kGlobal | DBField::kUnstored)) ||
        definition.mFieldType == DBField::kSummary || definition.mFieldType == DBField::kTypeNotSet ||
        (!fullAccess && mField.GetAccessLevel() == 1))
        return nullptr;
    if (!mCursor.GetRowSet() || mCursor.GetRowSet()->GetError() != 0) return nullptr;
    return &user;
}

DBStoredValueReader::Result DBStoredValueReader::CheckRecord(const DBFileUser& user, DBData& data, DBError& error,
                                                             const DBFileUser*& fileUser) {
    return CheckRecord(user, user.HasGlobalAccess(), data, error, fileUser);
}

// A typed value is answered before the record's access is looked at, so the order of the two tests
// matters. fileUser is set only together with kBytes; the other results leave it as it was.
DBStoredValueReader::Result DBStoredValueReader::CheckRecord(const DBFileUser& user, bool fullAccess, DBData& data,
                                                             DBError& error, const DBFileUser*& fileUser) {
    // The value being typed on screen comes from the file user.
    if (const DBError typed = user.OnDataRequest(mCursor, mField, mSpec.GetRepetition(), data);
        typed != DBFileUser::kNotHandled) {
        // An error still counts as the answer: data becomes an empty value of the field's type and
        // the caller gets kLoaded, not a request to ask the cursor.
        if (typed != 0) data.Clear(mType);
        error = typed;
        return kLoaded;
    }
    if (!fullAccess && !mCursor.IsReadable()) return kUseCursor;
    fileUser = &user;
    return kBytes;
}

DBStoredValueReader::Result DBStoredValueReader::ReadGivenInRun(DBData& data, DBError& error,
                                                                const unsigned char*& bytes, uint32_t& size,
                                                                const DBFileUser*& fileUser,
                                                                const unsigned char* given, uint32_t givenSize) {
    // Without given bytes the record goes through Read, which makes all checks afresh and neither
    // uses nor sets the run's remembered ones.
    if (!given) return Read(data, error, bytes, size, fileUser);
    const Result checked = CheckInRun(data, error, fileUser);
    if (checked != kBytes) return checked;
    // No copy is made: the caller's buffer must last as long as the bytes are used.
    bytes = given;
    size = givenSize;
    return kBytes;
}

DBStoredValueReader::Result DBStoredValueReader::CheckInRun(DBData& data, DBError& error,
                                                            const DBFileUser*& fileUser) {
    // A null user is remembered too, so a refused run stays with the cursor to its end. For 1000
    // records with given bytes, CheckShared runs once and CheckRecord at most 1000 times.
    if (!mRunChecked) {
        mRunUser = CheckShared();
        mRunFullAccess = mRunUser && mRunUser->HasGlobalAccess();
        mRunChecked = true;
    }
    if (!mRunUser) return kUseCursor;
    return CheckRecord(*mRunUser, mRunFullAccess, data, error, fileUser);
}

// Unlike the in-run form, this repeats the shared checks for each record, so a change of access or
// of the set between two calls is noticed.
DBStoredValueReader::Result DBStoredValueReader::ReadGiven(DBData& data, DBError& error, const unsigned char*& bytes,
                                                           uint32_t& size, const DBFileUser*& fileUser,
                                                           const unsigned char* given, uint32_t givenSize) {
    if (!given) return Read(data, error, bytes, size, fileUser);
    const Result checked = Check(data, error, fileUser);
    if (checked != kBytes) return checked;
    bytes = given;
    size = givenSize;
    return kBytes;
}

DBStoredValueReader::Result DBStoredValueReader::Read(DBData& data, DBError& error, const unsigned char*& bytes,
                                                      uint32_t& size, const DBFileUser*& fileUser) {
    const DBFileUser* user = nullptr;
    // The checks come before the record is placed, so a typed value is answered without touching
    // the stored record. Past this line user and the table proxy are not null.
    if (const Result checked = Check(data, error, user); checked != kBytes) return checked;
    const DBTableProxy* proxy = mCursor.GetTableProxy();
    if (mCursor.SetupRowPos(true, false) != 0) return kUseCursor;
    HBPosition* record = mCursor.GetRowPos();
    if (!record || !record->IsValid(true)) return kUseCursor;
    if (mCache.View(*record, mKey, bytes, size) == HBPosition::kValue) {
        fileUser = user;
        return kBytes;
    }
    // No entry, a big or styled value, or a hosted record: loaded as the cursor loads it.
    error = data.Load(*user, *record, mKey, mType, 0, proxy->GetTableKey(), &mCache);
    // This is the result even when the load failed; the caller must look at error before using
    // data.
    return kLoaded;
}

}  // namespace Quarn
