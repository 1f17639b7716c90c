/*
 * Reads the records of one table occurrence through a database file's own field catalog and record
 * cursor. OpenTranslator finds or opens the file, and RestartFile settles the occurrence, builds
 * mFields and mCursor, and must succeed before cells can be read. From then on GetNextRecord moves
 * the cursor, while the field and repetition calls fetch single cells through GetCellData, which
 * relies on the table key RestartFile left in mCellSpec. mFileWasOpen decides who owns the open
 * file: CloseTranslator closes it only if OpenTranslator did not find it open.
 */
#include "QXImportExport/QXTable/QXImportQXTable.h"

#include "QXImportExport/Manager/QXImportManager.h"

#include "DBEngine/Catalogs/DBCatalogIterator.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "DBEngine/Sessions/DBFileError.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "QXScript/Profiles/QXExcelProfile.h"
#include "QXUserModel/Windows/QXFileUser.h"
#include "QXUserModel/Windows/QXSession.h"
#include "QXUserModel/Windows/QXWindowModel.h"

namespace Quarn {

namespace {

// Access bit that OpenTranslator demands of the file user; without it the import ends in
// kNoExportAccess.
constexpr unsigned short kExportOption = 0x200;

}  // namespace

QXImportQXTable::QXImportQXTable(QXTranslationProfile* profile) : QXImportTranslator(profile) {
    // A database file has no question whether its first row holds data.
    mAskFirstRow = false;
}

// CloseTranslator keeps mFileUser when the session had the file open before, so the last reference
// is dropped separately here.
QXImportQXTable::~QXImportQXTable() {
    CloseTranslator();
    mFileUser = RefCountedObjPtr<DBFileUser>();
}

QXDatabaseProfile* QXImportQXTable::DatabaseProfile() const { return dynamic_cast<QXDatabaseProfile*>(mProfile); }

// A file the session already has open is shared rather than opened again. The access test applies
// to both cases, so an open file can still be refused.
bool QXImportQXTable::OpenTranslator(UniversalPath& path) {
    mPath = path;
    QXSession* session = GetSession();
    DBError error = 0;
    if (!session) {
        error = 100;
    } else {
        const std::vector<UniversalPath> paths{path};
        RefCountedObjPtr<DBFileUser> found;
        mFileWasOpen = session->FindFileUser(found, paths, nullptr, nullptr) && found && found->IsOpen();
        if (mFileWasOpen) {
            mFileUser = found;
        } else {
            error = session->OpenFileUser(mFileUser, path, nullptr, DBAuthenticationInfo::sEmptyInfo, 0);
            if (error != 0) {
                mFileUser = RefCountedObjPtr<DBFileUser>();
                // Hands the session the file name for the error's text.
                session->ErrorParamText(path.mName, unistring(), unistring(), unistring());
            }
        }
        if (error == 0 && (!mFileUser || !mFileUser->HasAccess(kExportOption))) error = kNoExportAccess;
    }
    // The bare damage code is replaced by one that carries the file's type, path and name, so that
    // the report can say which file is damaged.
    if (int(error) == kFileDamaged) {
        DBError detailed(kFileDamaged);
        detailed.Set(DBFileError(kFileDamaged, Error(0), path.mType, path.mPath, path.mName, unistring()));
        error = detailed;
    }
    if (error != 0) {
        SetFailed(error);
        return false;
    }
    return true;
}

// Returns false if there is no file, no occurrence catalog or no acceptable occurrence. An
// occurrence without any row set still succeeds, with mRecordCount at 0.
bool QXImportQXTable::RestartFile(bool loadNames) {
    QXImportTranslator::RestartFile(loadNames);
    QXImportTranslator::RestartData();
    mRecordCount = 0;
    if (!mFileUser) return false;
    DBTableAliasCatalog* occurrences = mFileUser->GetTableAliasCatalog();
    if (!occurrences) return false;

    // The occurrence: the profile's when it still exists, else the first, preferring the
    // first whose table lies in the source file itself.
    QXDatabaseProfile* profile = DatabaseProfile();
    HBSerialKey<5> key = Key5(KUnknown);
    if (profile) key = profile->GetTableKey();
    const bool none = key == KUnknown;
    // The first occurrence is a fallback only when the profile names none. If the profile names
    // one that no longer exists, just an occurrence whose table is local to the file can replace
    // it; otherwise chosen stays KUnknown and the restart fails.
    if (none || !occurrences->MemberExists(key)) {
        HBSerialKey<5> chosen = Key5(KUnknown);
        std::unique_ptr<DBCatalog::DBMemberIterator> it(occurrences->MakeIterator(DBCatalog::kKeyOrder));
        bool first = true;
        while (it && it->Next()) {
            HBSerialKey<5> candidate{std::in_place, 0};
            candidate = it->GetCurrentKey();
            if (first && none) chosen = candidate;
            first = false;
            DBTableAlias occurrence(*occurrences, candidate);
            HBSerialKey<5> file{std::in_place, 0}, table{std::in_place, 0};
            // A local table ends the search at once and overrides the first occurrence noted
            // above.
            if (occurrence.GetDefinition(file, table) && file == KLocalToFile) {
                chosen = candidate;
                break;
            }
        }
        if (chosen == KUnknown) return false;
        key = chosen;
    }
    // The choice is written back to the profile, so a later restart finds the same key and skips
    // the search.
    if (profile) profile->SetTableKey(key);
    mCellSpec.SetTableKey(key);

    mFields.clear();
    RefCountedObjPtr<DBFieldCatalog> fields = mFileUser->GetFieldCatalog(key);
    if (fields) {
        std::unique_ptr<DBCatalog::DBMemberIterator> it(fields->MakeIterator(DBCatalog::kKeyOrder));
        while (it && it->Next()) {
            auto field = std::make_unique<DBField>(*fields, it->GetCurrentKey());
            // Names are collected on request only, but types and fields always, in the same key
            // order, so one column index serves both mColumnTypes and mFields.
            if (loadNames) mColumnNames.push_back(field->GetName());
            mColumnTypes.push_back(field->GetDataType());
            mFields.push_back(std::move(field));
        }
    }

    // Ends the iteration of a cursor left from an earlier restart before a new one takes its
    // place.
    DropCursor();
    mCursor = std::make_unique<DBRecordCursor>();
    RefCountedObjPtr<DBRowSet> set;
    auto* qxFile = dynamic_cast<QXFileUser*>(mFileUser.Get());
    if (QXWindowModel* window = qxFile ? qxFile->GetDefaultWindow() : nullptr) set = window->GetResultSet(key, nullptr);
    if (!set) {
        DBRecordSetPtr all;
        if (all.Reset(*mFileUser, key) == 0) set = all;
    }
    if (set) mCursor->SetRowSet(set);
    // The cursor stands before the first record, so the first GetNext in GetNextRecord delivers
    // record one rather than skipping it.
    mCursor->Set(DBRow::MakeKey(KBegin));
    mCursor->BeginIteration();
    mRecordCount = set ? set->GetRowCount() : 0;
    mColumnCount = int32_t(mFields.size());
    RestartData();
    return true;
}

// Goes back to the start without rebuilding fields or cursor. A field index of -1 means that no
// field of the record has been taken yet.
void QXImportQXTable::RestartData() {
    if (mCursor) mCursor->Set(DBRow::MakeKey(KBegin));
    mFieldIndex = -1;
    mRepetition = 0;
}

bool QXImportQXTable::GetNextRecord() {
    if (mFailed || !mCursor || !mCursor->GetNext()) return false;
    QXImportTranslator::GetNextRecord();
    return true;
}

// Callers discard the error, since the emptied value already stands for an unreadable cell.
// Clearing keeps the data type the caller had set.
DBError QXImportQXTable::GetCellData(DBData& data, long column, short repetition) {
    data.Clear(data.GetDataType());
    if (!mCursor || column < 0 || size_t(column) >= mFields.size()) return 102;
    const DBField& field = *mFields[size_t(column)];
    mCellSpec.SetFieldKey(field.GetKey());
    mCellSpec.SetRepetition(repetition);
    return mCursor->GetData(data, mCellSpec, field, 0xFFFF, 0xFFFF);
}

// Tests the column about to be delivered: with 3 columns, calls at index -1, 0 and 1 pass and the
// call at 2 returns false.
bool QXImportQXTable::GetNextField(DBData* data) {
    if (mFailed || mFieldIndex + 1 >= mColumnCount) return false;
    QXImportTranslator::GetNextField(data);
    if (data) (void)GetCellData(*data, mFieldIndex, mRepetition);
    return true;
}

// Needs a current field, so it fails before the first GetNextField. With 3 repetitions, it passes
// while mRepetition is below 3.
bool QXImportQXTable::GetNextRepetition(DBData* data) {
    if (mFailed || mFieldIndex < 0 || mFieldIndex >= mColumnCount ||
        mRepetition >= GetRepetitionCount(static_cast<unsigned long>(mFieldIndex)))
        return false;
    QXImportTranslator::GetNextRepetition(data);
    if (data) (void)GetCellData(*data, mFieldIndex, mRepetition);
    return true;
}

// Random access within the current record: columns count from 0, repetitions from 1. It leaves
// mFieldIndex and mRepetition alone, so it does not disturb a running field loop.
bool QXImportQXTable::GetData(DBData& data, long column, short repetition) {
    if (mFailed || column < 0 || column >= mColumnCount || repetition < 1 ||
        repetition > GetRepetitionCount(static_cast<unsigned long>(column)))
        return false;
    (void)GetCellData(data, column, repetition);
    return true;
}

DBDataType QXImportQXTable::GetColumnDataType(unsigned long column) const {
    return column < mFields.size() ? mFields[column]->GetDataType() : DBDataType(0);
}

// The number the field is defined with, not how many hold a value. The 0 for an unknown column
// makes the repetition tests of the callers fail.
int16_t QXImportQXTable::GetRepetitionCount(unsigned long column) const {
    return column < mFields.size() ? int16_t(mFields[column]->GetMaxRepetitions()) : 0;
}

void QXImportQXTable::GetDataSourceName(unistring& name) const { name = mFileUser ? mPath.mName : unistring(); }

void QXImportQXTable::DropCursor() {
    if (!mCursor) return;
    mCursor->EndIteration();
    mCursor.reset();
}

// The cursor and fields go first because they work on the file that may be closed next. A second
// call finds nothing left to close.
void QXImportQXTable::CloseTranslator() {
    DropCursor();
    mFields.clear();
    if (!mFileWasOpen && mFileUser && mFileUser->IsOpen()) {
        if (QXSession* session = GetSession()) (void)session->CloseFileUser(mFileUser);
    }
    if (!mFileWasOpen) mFileUser = RefCountedObjPtr<DBFileUser>();
}

}  // namespace Quarn
