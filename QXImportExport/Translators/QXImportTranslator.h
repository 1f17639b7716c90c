#pragma once
// The contract through which the import manager reads every source: records of columns of
// values with repetitions, column names and types, and progress. The base reads nothing
// and is the translator of the type "    "; QXImportTranslatorService makes the
// translator of a profile's file type and asks the user whether a first row holds data.

#include <cstdint>
#include <memory>
#include <vector>

#include "DBEngine/Values/DBData.h"
#include "DBEngine/Values/DBError.h"
#include "QXScript/Profiles/QXTranslationProfile.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class DBFileUser;
class HBPosition;
class QXSession;
class QXImportTranslatorService;
class Task;

// The character sets of text sources (see QXImportTranslator::SetCharacterSet).
using TCharacterSet = int32_t;

class QXImportTranslator {
public:
    // The encoding number of UTF-16 sources, which the text translators decode themselves;
    // it is never handed to the converter (whose encoding of that number is another).
    static constexpr int kEncodingUTF16 = 39;

    explicit QXImportTranslator(QXTranslationProfile* profile);
    QXImportTranslator(const QXImportTranslator&) = delete;
    QXImportTranslator& operator=(const QXImportTranslator&) = delete;
    virtual ~QXImportTranslator();

    QXSession* GetSession() const;
    bool FirstRowIsData() const;
    void SetFirstRowIsData(bool firstRowIsData);
    // Chooses the character set and the encoding that decodes it.
    void SetCharacterSet(TCharacterSet set);
    // Asks the service whether the first row holds data; false (error 1) when the user
    // cancels or the translator has failed.
    bool SpecifyFirstRowIsData();

    virtual void CloseTranslator() {}
    virtual bool EditOptions(std::vector<UniversalPath>& paths, const DBFileUser& fileUser);
    virtual QuadChar GetFileType() const { return QXTranslationData::FTNone; }
    virtual bool RestartFile(bool loadNames);
    virtual void RestartData();
    virtual bool GetNextRecord();
    virtual bool GetNextField(DBData* data);
    virtual bool GetNextRepetition(DBData* data);
    // Reads the listed columns of the current record once into the position, so that
    // GetData answers them in any order until the next record.
    virtual void CacheRecord(const DBFileUser& fileUser, HBPosition& position, DBData& data,
                             const std::vector<long>& columns);
    virtual bool GetData(DBData& data, long column, short repetition);
    virtual DBDataType GetColumnDataType(unsigned long column) const;
    virtual int16_t GetRepetitionCount(unsigned long column) const;
    virtual void GetDataSourceName(unistring& name) const;
    virtual void GetDataSourceBaseName(unistring& name) const;
    virtual int32_t GetProgressType() const { return 1; }
    virtual int64_t GetProgressStart() const { return 0; }
    virtual int64_t GetProgressCurrent() const { return mRecordsRead; }
    virtual int64_t GetProgressEnd() const { return mRecordCount; }
    virtual DBError OpenFile(UniversalPath& path);
    virtual bool OpenTranslator(UniversalPath& path);

    // Records an error: every reader answers false from then on.
    void SetFailed(const DBError& error) {
        mLastError = error;
        mFailed = true;
    }

    bool mAtEnd = false;
    int64_t mRecordCount = -1;
    int32_t mColumnCount = 0;
    QXTranslationProfile* mProfile;
    const UniversalPath* mBasePath = nullptr;
    std::vector<unistring> mColumnNames;
    std::vector<DBDataType> mColumnTypes;
    TCharacterSet mCharacterSet = 2;
    int32_t mEncoding = 4;
    QXImportTranslatorService* mService = nullptr;
    bool mAskFirstRow = true;
    bool mDeferQuery = false;
    DBError mLastError;
    bool mFailed = false;
    bool mSetup = false;
    bool mOptionsRequested = false;
    const DBFileUser* mCacheFileUser = nullptr;
    HBPosition* mCachePosition = nullptr;
    int64_t mRecordsRead = 0;
    int32_t mFieldIndex = -1;
    int16_t mRepetition = 0;
    std::unique_ptr<Task> mPreImportTask;

private:
    // Moves forward to just before the column (all repetitions of those passed skipped).
    void AdvanceTo(long column);
};

class QXImportTranslatorService {
public:
    explicit QXImportTranslatorService(QXSession* session = nullptr) : mSession(session) {}
    virtual ~QXImportTranslatorService() = default;

    // Asks the user whether the first row of the source holds data; false when cancelled.
    // The base answers true and leaves the flag unchanged.
    virtual bool SpecifyFirstRowIsData(const unistring& sourceName, bool& firstRowIsData);
    // The translator of the profile's file type, or null for a type without one.
    virtual std::unique_ptr<QXImportTranslator> Construct(QXTranslationProfile& profile);

    QXSession* mSession;
};

}  // namespace Quarn
