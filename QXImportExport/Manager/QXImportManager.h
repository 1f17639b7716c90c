#pragma once
// One import of records into the table of one window: the source named by the running
// Import Records step or supplied by a user interface, its options and profile, the
// translator that reads it, the access checks, the field mapping, and the writing itself
// in one of the add, replace and update modes (or into a new table), committed in batches
// of 25 records and counted. The virtual operations are where a user interface plugs in;
// the base versions answer without asking anyone.

#include <cstdint>
#include <memory>
#include <vector>

#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Values/DBData.h"
#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "QXScript/Profiles/QXImportOptions.h"
#include "QXScript/Profiles/QXTranslationProfile.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Runtime/RefCountedObj.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class DBAbstractRidList;
class DBCatalogItemList;
class DBField;
class DBFind;
class DBFinder;
class DBRecordCursor;
class DBResultSet;
class DBRowSet;
class DBTransaction;
class HBTempPosition;
class QXImportTranslator;
class QXImportTranslatorService;
class QXWindowModel;
class ScriptStep;
class Task;

// A table, field or occurrence key from a key word such as KUnknown.
inline HBSerialKey<5> Key5(const HBAbstractKey& key) {
    HBSerialKey<5> out{std::in_place, 0};
    out = key;
    return out;
}

// Where a user interface that chose to link the source rather than import it keeps it.
struct QXImportLinkToInfo {
    UniversalPath mPath;
    unistring mText1;
    unistring mText2;
    HBSerialKey<5> mKey = Key5(KUnknown);
    bool mLinkToFile = false;  // the chosen file goes to DoLinkToImport
    bool mFlag2 = false;
};

class QXImportManager {
public:
    // Error codes of the import itself.
    enum : int {
        kCancelled = 1,
        kSourceNotAllowed = 4,
        kFileNotFound = 100,
        kTableMissing = 106,
        kNothingMapped = 409,
        kNoTranslator = 700,
        kNoModifyAccess = 723,
        kNoCreateAccess = 724,
        kMoreSourceRecords = 726,
        kMoreFoundRecords = 727,
        kSomethingSkipped = 729,
        kSourceIsTarget = 733,
        kNoColumns = 2009,
        kNoMatchField = 2020,
        kCharacterSetFailed = 17,
    };
    // Confirmations asked before the import.
    enum : int { kConfirmNoAccessFields = 3354, kConfirmContainerIntoText = 3355 };
    // Step flag bits read from the running step.
    enum : int32_t { kStepStoresSource = 0x20, kStepNoDialog = 0x80, kStepOwnOrder = 0x02000000 };
    // The batch size: the transaction is committed once it holds more rows than this less one.
    static constexpr uint64_t kBatchRows = 25;
    // Whether the import's cursor lets go of its record before each commit (on; a test
    // turns it off to compare).
    static void LetGoOfRecordAtCommit(bool letGo);

    // A source column compared in update mode, with its criterion.
    struct Finder {
        long mColumn;
        DBFinder* mFinder;
    };

    explicit QXImportManager(QXWindowModel& window);
    QXImportManager(const QXImportManager&) = delete;
    QXImportManager& operator=(const QXImportManager&) = delete;
    virtual ~QXImportManager();

    // Runs one whole import; FTNone lets the manager find the source and its type.
    DBError PerformImport(QuadChar fileType);

    // ---- the seams of a user interface ----
    virtual bool SpecifyMapping() { return true; }
    virtual void GenerateDefaultMapping();
    virtual DBError ImportAsNewTable(HBSerialKey<5>& tableKey);
    virtual QXImportTranslatorService* CreateImportTranslatorService();
    virtual DBError SpecifyImportFile(UniversalPath& path, QuadChar& fileType, bool& chosen,
                                      QXImportLinkToInfo* linkInfo);
    virtual DBError DoLinkToImport() { return -1; }
    virtual Task* CreateTask() const;
    virtual Task* CreatePreImportTask() const;
    virtual void DoSummary(const unistring& tableName, long long imported, long long skipped,
                           long long fieldsSkipped);

    // ---- what a user interface and the tests read ----
    QXImportOptions& GetOptions() { return mOptions; }
    QXImportTranslator* GetTranslator() const { return mTranslator.get(); }
    QXTranslationProfile* GetProfile() const { return mProfile.get(); }
    QXWindowModel& GetWindow() const { return mWindow; }
    long long GetRecordsImported() const { return mRecordsImported; }
    long long GetRecordsSkipped() const { return mRecordsSkipped; }
    long long GetFieldsSkipped() const { return mFieldsSkipped; }
    const std::vector<long>& GetImportColumns() const { return mImportColumns; }

protected:
    // ---- the sequence ----
    DBError DetermineSourceFile(UniversalPath& path, QuadChar& fileType, bool& chosen);
    DBError GetImportFile(UniversalPath& path, QuadChar& fileType, bool& chosen);
    DBError FindImportFile(UniversalPath& path, QuadChar const& fileType, const DBCatalogItemList* list,
                           const ScriptStep& step, bool resolve);
    DBError LoadOptions(QuadChar const& fileType, const DBCatalogItemList* list, const ScriptStep& step);
    DBError TargetTableAccessOk(const HBSerialKey<5>& tableKey);
    DBError SetupImportOptions(UniversalPath& path, QuadChar& fileType, bool chosen);
    DBError SetupImport(UniversalPath& path, bool setupFlag, bool optionsRequested);
    DBError VerifyImportOptions(const UniversalPath& path, QuadChar const& fileType, const HBSerialKey<5>& tableKey);
    DBError DoImportOperation(bool summary);
    bool SetupTargetFields(const HBSerialKey<5>& tableKey);
    DBError ReorderByNameMatching();

    // ---- the modes ----
    DBError ImportAddRecords(DBResultSet& foundSet);
    DBError ImportReplaceRecords(DBResultSet& foundSet);
    DBError ImportUpdateMatchingRecords(DBResultSet& foundSet);
    // The temporary node a source record is cached in, emptied.
    HBTempPosition& EmptyCacheRecord();
    // matches := what the find finds in the whole table that the starting set holds (401,
    // matches empty, when that is nothing).
    static DBError FindAmongStart(const DBFind& find, const DBAbstractRidList& start, DBAbstractRidList& matches);
    DBError AddOneRecord();
    DBError ImportOneRecord();
    DBError ImportRecordData();
    DBError ImportRecordDataSplit(int16_t repetition);
    // After each record: a failed translator or a cancel ends the import; a full batch is
    // committed.
    DBError ContinueImport();
    // Commits what the transaction holds, counting what was saved and what was not.
    void CommitBatch();

    // ---- the running step ----
    const ScriptStep& CurrentStep() const;
    const DBCatalogItemList* CurrentList() const;
    bool StepHas(int32_t bits) const;
    bool StepRuns() const;

    QXWindowModel& mWindow;
    std::unique_ptr<QXImportTranslatorService> mTranslatorService;
    std::unique_ptr<QXImportTranslator> mTranslator;
    std::unique_ptr<QXTranslationProfile> mProfile;
    QXImportOptions mOptions;
    std::unique_ptr<QXImportLinkToInfo> mLinkToInfo;
    std::vector<std::unique_ptr<DBField>> mTargetFields;
    DBFieldSpec mFieldSpec;
    std::vector<long> mImportColumns;
    std::vector<Finder> mMatchEntries;
    std::vector<long> mCacheColumns;
    std::unique_ptr<DBTransaction> mTransaction;
    std::unique_ptr<DBRecordCursor> mCursor;
    std::unique_ptr<Task> mTask;
    // The keys of the fields written, whose dependencies wait for each record's end.
    std::unique_ptr<HBTempPosition> mWrittenFields;
    // The current source record as the translator cached it (update and split modes).
    std::unique_ptr<HBTempPosition> mCacheRecord;
    UniversalPath mBasePath;
    DBData mDataBuffer;
    int16_t mMaxRepetitions = 1;
    long long mRecordsImported = 0;
    long long mRecordsSkipped = 0;
    long long mFieldsSkipped = 0;
};

}  // namespace Quarn
