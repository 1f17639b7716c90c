/*
 * Provides the base that the import translators build on, and the factory that picks one by file
 * type. A source is read strictly forward, by record, field and repetition, and the base keeps the
 * counters that tell where the reading stands. GetData uses them to find a column in that stream,
 * unless CacheRecord has stored the current record under keys, after which columns can be fetched
 * in any order. GetNextRecord resets the counters and drops the cache, so it has to come before
 * the fields of each record.
 */
#include "QXImportExport/Translators/QXImportTranslator.h"

#include "DBEngine/Fields/DBFieldSpec.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Positions/HBPosition.h"
#include "QXImportExport/DBase/QXImportDBase.h"
#include "QXImportExport/ODBC/QXImportODBC.h"
#include "QXImportExport/ImportExcel/QXImportExcel.h"
#include "QXImportExport/ImportExcel2007/QXImportExcel2007.h"
#include "QXImportExport/QXTable/QXImportQXTable.h"
#include "QXImportExport/Text/QXImportText.h"
#include "QXImportExport/XML/QXImportXML.h"
#include "Support/Files/File.h"
#include "Support/Locale/International.h"
#include "Support/Locale/Locale.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Runtime/Task.h"
#include "Support/Text/UnicodeSupport.h"

namespace Quarn {

namespace {

constexpr int32_t kJapaneseCountry = 31;

// The key of a cached value: the column as a serial key, the repetition appended.
HBKey<16> CacheKey(long column, short repetition) {
    // CacheRecord stores and GetData looks up through this one function, so both agree on the key.
    // The repetition is appended even when it is 1.
    HBKey<16> key;
    key.mKeyString[0] = 0;
    key.SetSerialKeyValue(uint64_t(column));
    DBFieldSpec::AppendRepetition(key, repetition);
    return key;
}

}  // namespace

QXImportTranslator::QXImportTranslator(QXTranslationProfile* profile) : mProfile(profile) {
    Locale system(Locale::kSystem);
    // Country code 31 preselects set 6, the MacJapanese entry in the table of SetCharacterSet.
    // Without locale data the member defaults stay.
    if (International* international = system.GetInternational();
        international && int32_t(international->GetCountryCode()) == kJapaneseCountry) {
        mCharacterSet = 6;
        mEncoding = 6;
    }
}

QXImportTranslator::~QXImportTranslator() = default;

QXSession* QXImportTranslator::GetSession() const { return mService ? mService->mSession : nullptr; }

// Without a profile the first row counts as names.
bool QXImportTranslator::FirstRowIsData() const { return mProfile && mProfile->GetFirstRowIsData(); }

void QXImportTranslator::SetFirstRowIsData(bool firstRowIsData) {
    if (mProfile) mProfile->SetFirstRowIsData(firstRowIsData);
}

void QXImportTranslator::SetCharacterSet(TCharacterSet set) {
    // The position in the table is the set number, so entries must not be reordered. Sets 3 and 4
    // share one encoding, and only mCharacterSet still tells them apart. A number outside the
    // table, such as -1 or 9, is stored as it is but gets the system encoding.
    static constexpr int32_t kEncodings[] = {Unicode::kEncoding_WindowsLatin1, Unicode::kEncoding_DOSLatin1,
                                             Unicode::kEncoding_MacRoman,      kEncodingUTF16,
                                             kEncodingUTF16,                   Unicode::kEncoding_UTF8,
                                             Unicode::kEncoding_MacJapanese,   Unicode::kEncoding_GB18030,
                                             Unicode::kEncoding_MacChineseTrad};
    mCharacterSet = set;
    mEncoding = set >= 0 && set < TCharacterSet(std::size(kEncodings)) ? kEncodings[set] : Unicode::kEncoding_System;
}

bool QXImportTranslator::SpecifyFirstRowIsData() {
    if (mFailed) return false;
    if (mAskFirstRow && mService) {
        unistring name;
        GetDataSourceName(name);
        // The service receives the current setting and may change it; the profile is updated only
        // if the service agrees. A refusal is recorded as error 1.
        bool firstRowIsData = FirstRowIsData();
        if (!mService->SpecifyFirstRowIsData(name, firstRowIsData)) {
            SetFailed(1);
            return false;
        }
        SetFirstRowIsData(firstRowIsData);
    }
    return true;
}

bool QXImportTranslator::EditOptions(std::vector<UniversalPath>&, const DBFileUser&) {
    return SpecifyFirstRowIsData();
}

bool QXImportTranslator::RestartFile(bool) {
    // Here -1 means that the number of records is not known.
    mRecordCount = -1;
    mColumnCount = 0;
    mRecordsRead = 0;
    mColumnNames.clear();
    mColumnTypes.clear();
    return true;
}

// Names, types and counts survive, so the data can be read again without another look at the
// header.
void QXImportTranslator::RestartData() { mRecordsRead = 0; }

bool QXImportTranslator::GetNextRecord() {
    ++mRecordsRead;
    // The index -1 stands before the first column, and repetition 0 means that no field has been
    // read yet. Clearing the position sends GetData back to the stream instead of the previous
    // record's cache. The base has no data, hence false.
    mFieldIndex = -1;
    mRepetition = 0;
    mCachePosition = nullptr;
    return false;
}

bool QXImportTranslator::GetNextField(DBData*) {
    ++mFieldIndex;
    // The field itself is repetition 1; GetNextRepetition counts on from there.
    mRepetition = 1;
    return false;
}

bool QXImportTranslator::GetNextRepetition(DBData*) {
    ++mRepetition;
    return false;
}

void QXImportTranslator::AdvanceTo(long column) {
    // Stops one short of the column, so that the next GetNextField delivers it: from index -1,
    // column 2 takes two rounds, for columns 0 and 1. Repetitions are drained to reach the next
    // field. A column already passed cannot be reached again, and a record may end early, so
    // callers compare mFieldIndex + 1 with the column afterwards.
    while (mFieldIndex + 1 < column) {
        if (!GetNextField(nullptr)) return;
        while (GetNextRepetition(nullptr)) {
        }
    }
}

bool QXImportTranslator::GetData(DBData& data, long column, short repetition) {
    if (mCachePosition) {
        if (!mCacheFileUser) return false;
        HBKey<16> key = CacheKey(column, repetition);
        if (mCachePosition->Get(key) == 0) return false;
        return data.Load(*mCacheFileUser, *mCachePosition, key, data.GetDataType(), 0xFFFF, HBSerialKey<5>(0)) == 0;
    }
    // Without a cache, columns have to be asked for in ascending order and once each, because
    // reading a field moves the stream past it.
    AdvanceTo(column);
    bool result = false;
    if (mFieldIndex + 1 == column) {
        // Passes over what is left of the previous column's repetitions; at repetition 0 there is
        // no previous column.
        while (mRepetition > 0 && GetNextRepetition(nullptr)) {
        }
        result = GetNextField(&data);
    }
    while (result && mRepetition < repetition) result = GetNextRepetition(&data);
    return result;
}

void QXImportTranslator::CacheRecord(const DBFileUser& fileUser, HBPosition& position, DBData& data,
                                     const std::vector<long>& columns) {
    // The columns must be in ascending order: one that lies behind the stream, or past the end of
    // the record, ends the loop and leaves the remaining ones uncached.
    for (long column : columns) {
        if (GetColumnDataType(static_cast<unsigned long>(column)) == kDBContainer) continue;
        AdvanceTo(column);
        if (mFieldIndex + 1 != column || !GetNextField(&data)) break;
        for (short repetition = 1;; ++repetition) {
            HBKey<16> key = CacheKey(column, repetition);
            if (data.IsEmpty()) {
                NullBlobProxy empty;
                position.Put(key, empty);
            } else {
                data.Save(fileUser, position, key, data.GetDataType(), HBSerialKey<5>(0));
            }
            if (!GetNextRepetition(&data)) break;
        }
    }
    // Only the addresses are kept, so both objects must live until GetNextRecord drops the
    // position.
    mCacheFileUser = &fileUser;
    mCachePosition = &position;
}

DBDataType QXImportTranslator::GetColumnDataType(unsigned long column) const {
    // Columns without a recorded type count as text.
    return column < mColumnTypes.size() ? mColumnTypes[column] : kDBText;
}

int16_t QXImportTranslator::GetRepetitionCount(unsigned long) const { return 1; }

void QXImportTranslator::GetDataSourceName(unistring&) const {}

void QXImportTranslator::GetDataSourceBaseName(unistring& name) const {
    // The name comes from the derived class; the base leaves the argument alone, so the caller's
    // own text is then reduced to its base name.
    GetDataSourceName(name);
    UniversalPath path;
    path.mName = name;
    name = path.GetBasename();
}

DBError QXImportTranslator::OpenFile(UniversalPath& path) {
    File file(path, File::kDataFork);
    file.Open(File::kReadPermission);
    // Taken before Close, so the result is that of the open. The file is opened only as a test and
    // does not stay open.
    DBError error = file.mLastError;
    if (file.IsOpen()) file.Close();
    return error;
}

bool QXImportTranslator::OpenTranslator(UniversalPath&) { return true; }

bool QXImportTranslatorService::SpecifyFirstRowIsData(const unistring&, bool&) { return true; }

// The translator keeps a pointer to the profile, which therefore has to outlive it. FTNone gives
// the plain base, which delivers no records, while an unlisted type gives null, so callers must
// check the result.
std::unique_ptr<QXImportTranslator> QXImportTranslatorService::Construct(QXTranslationProfile& profile) {
    using D = QXTranslationData;
    const QuadChar type = profile.GetFileType();
    if (type == D::FTQXDsr) return std::make_unique<QXImportQXTable>(&profile);
    if (type == D::FTTabSep) return std::make_unique<QXImportTAB>(&profile);
    if (type == D::FTCommaSep) return std::make_unique<QXImportCOMMA>(&profile);
    if (type == D::FTMerge) return std::make_unique<QXImportMERGE>(&profile);
    if (type == D::FTDBase) return std::make_unique<QXImportDBase>(&profile);
    if (type == D::FTXML) return std::make_unique<QXImportXML>(&profile);
    if (type == D::FTODBC) return std::make_unique<QXImportODBC>(&profile);
    if (type == D::FTExcel2003) return std::make_unique<QXImportExcel>(&profile);
    if (type == D::FTExcel2007) return std::make_unique<QXImportExcel2007>(&profile);
    if (type == D::FTNone) return std::make_unique<QXImportTranslator>(&profile);
    return nullptr;
}

}  // namespace Quarn
