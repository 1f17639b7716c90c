#include "QXImportExport/Manager/QXImportManager.h"

#include <atomic>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileError.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sets/DBResultSet.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "DBEngine/Schema/DBAccess.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Positions/HBPosition.h"
#include "QXImportExport/QXTable/QXImportQXTable.h"
#include "QXImportExport/Translators/QXImportTranslator.h"
#include "QXImportExport/Translators/QXTranslationManager.h"
#include "QXScript/Scripts/ScriptStep.h"
#include "QXUserModel/DataEntry/DataEntryModel.h"
#include "QXUserModel/Scripts/EngineScriptRuntime.h"
#include "QXUserModel/Windows/QXFileUser.h"
#include "QXUserModel/Windows/QXSession.h"
#include "QXUserModel/Windows/QXWindowModel.h"
#include "Support/Files/Directory.h"
#include "Support/Files/TempFile.h"
#include "Support/Runtime/Task.h"

namespace Quarn {

namespace {

using D = QXTranslationData;

// The application type under which every source type may be imported; the client's is 5.
constexpr HBEngine::AppType kServerApplication = 3;

HBEngine::AppType ApplicationType() { return HBEngine::sEngine ? HBEngine::sEngine->mApplicationType : 100; }

const ScriptStep& NoStep() {
    static const ScriptStep none;
    return none;
}

std::atomic<bool> sLetGoAtCommit{true};

}  // namespace

QXImportManager::QXImportManager(QXWindowModel& window)
    : mWindow(window), mOptions(window.GetFileUser()), mFieldSpec(Key5(KUnknown), Key5(KUnknown), 1) {}

QXImportManager::~QXImportManager() {
    mCursor.reset();
    mTransaction.reset();
    mTargetFields.clear();
    mTranslator.reset();
    mProfile.reset();
    mTranslatorService.reset();
    mLinkToInfo.reset();
}

// ---- the running step ----

const ScriptStep& QXImportManager::CurrentStep() const {
    auto* runtime = dynamic_cast<EngineScriptRuntime*>(&mWindow.GetSession().GetScriptRuntime());
    return runtime ? runtime->GetCurrentStepCopy() : NoStep();
}

const DBCatalogItemList* QXImportManager::CurrentList() const {
    auto* runtime = dynamic_cast<EngineScriptRuntime*>(&mWindow.GetSession().GetScriptRuntime());
    return runtime && StepRuns() ? runtime->GetCurrentListPtr() : nullptr;
}

bool QXImportManager::StepRuns() const { return CurrentStep().GetStepID() != 0; }

bool QXImportManager::StepHas(int32_t bits) const { return StepRuns() && CurrentStep().HasFlag(bits); }

// ---- the sequence ----

DBError QXImportManager::PerformImport(QuadChar fileType) {
    DBError result = 0;
    UniversalPath path;
    bool chosen = false;
    if (fileType == D::FTNone) result = DetermineSourceFile(path, fileType, chosen);
    if (fileType == D::FTHTML) fileType = D::FTTabSep;
    if (result != 0) return result;
    const ScriptStep& step = CurrentStep();
    result = LoadOptions(fileType, CurrentList(), step);
    if (result != 0) return result;
    if (chosen && mProfile && !StepRuns() && mLinkToInfo && mLinkToInfo->mLinkToFile) {
        mLinkToInfo->mPath = path;
        return DoLinkToImport();
    }
    const HBSerialKey<5> table = mOptions.GetTableKey();
    if ((result = TargetTableAccessOk(table)) != 0) return result;
    if ((result = SetupImportOptions(path, fileType, chosen)) != 0) return result;
    // The options and the profile are kept before any record is read, so that they hold
    // even when the import then fails or is cancelled.
    const auto keep = [&] {
        mTranslator->RestartData();
        (void)mOptions.Save();
        (void)mProfile->Save(mWindow.GetFileUser(), mOptions.GetTableKey(), KImportOrder);
    };
    result = VerifyImportOptions(path, fileType, mOptions.GetTableKey());
    if (result != 0) {
        // A source that is the target stops here, its choices kept all the same.
        if (int(result) == kSourceIsTarget) keep();
        return result;
    }
    keep();
    result = DoImportOperation(true);
    mTranslator->CloseTranslator();
    return result;
}

DBError QXImportManager::DetermineSourceFile(UniversalPath& path, QuadChar& fileType, bool& chosen) {
    const DBCatalogItemList* list = CurrentList();
    if (StepHas(kStepStoresSource) && list) {
        fileType = CurrentStep().GetProfileType(*list);
    } else {
        fileType = QXTranslationProfile::GetFileType(mWindow.GetFileUser(), mWindow.GetTableOccurrence(), KImportOrder);
        if (fileType == D::FTODBC || fileType == D::FTXML || fileType == D::FTBatchFile ||
            fileType == D::FTImageCapture || fileType == D::FTLorva)
            fileType = D::FTNone;
    }
    if (ApplicationType() == kServerApplication) {
        if (fileType == D::FTBatchFile || fileType == D::FTImageCapture || fileType == D::FTLorva)
            return kNoTranslator;
    } else if (fileType != D::FTQXDsr) {
        return kSourceNotAllowed;
    }
    auto* runtime = dynamic_cast<EngineScriptRuntime*>(&mWindow.GetSession().GetScriptRuntime());
    const bool scriptRunning = runtime && runtime->IsScriptRunning();
    if (mWindow.GetFileUser().HasGlobalAccess() && !StepRuns() && !scriptRunning)
        mLinkToInfo = std::make_unique<QXImportLinkToInfo>();
    return GetImportFile(path, fileType, chosen);
}

DBError QXImportManager::GetImportFile(UniversalPath& path, QuadChar& fileType, bool& chosen) {
    chosen = false;
    ScriptRuntimeBase& runtime = mWindow.GetSession().GetScriptRuntime();
    const DBCatalogItemList* list = CurrentList();
    if (StepHas(kStepStoresSource) && list) {
        const DBError found = FindImportFile(path, fileType, list, CurrentStep(), true);
        if (found == 0) {
            if (fileType == D::FTAllAvailable) QXTranslationManager::GuessFileType(path, fileType, false);
            return 0;
        }
        if (runtime.GetErrorCapture()) return found;
        mWindow.GetSession().HandleError(found);
    }
    const DBError result = SpecifyImportFile(path, fileType, chosen, mLinkToInfo.get());
    runtime.SetLastError(result);
    return result;
}

DBError QXImportManager::FindImportFile(UniversalPath& path, QuadChar const& fileType, const DBCatalogItemList* list,
                                        const ScriptStep& step, bool resolve) {
    if (!list) return kFileNotFound;
    // SQL and Lorva sources name no file.
    if (fileType == D::FTODBC || fileType == D::FTLorva) return 0;
    std::vector<UniversalPath> paths;
    step.GetUniversalPathList(*list, paths, 0, resolve);
    QXSession& session = mWindow.GetSession();
    UniversalPath base;
    FindFileTest test = &EngineScriptRuntime::NetFileExist;
    if (ApplicationType() == kServerApplication) {
        base = session.GetTempSessionDirectory().GetUniversalPath();
        test = &EngineScriptRuntime::FileIsServerReadable;
    } else if (auto* runtime = dynamic_cast<EngineScriptRuntime*>(&session.GetScriptRuntime())) {
        if (QXFileUser* running = runtime->GetFileUser())
            if (DBFile* file = running->GetDatabaseFile(); file && file->GetStorageFile())
                base = file->GetStorageFile()->GetUniversalPath();
    }
    unistring extension;
    if (fileType == D::FTQXDsr) {
        extension = HBEngine::sEngine ? HBEngine::sEngine->mFileExtension : unistring();
        if (!extension.empty() && extension[0] == '.') extension.erase(0, 1);
    }
    if (FindFile(paths, base, path, false, nullptr, extension.empty() ? nullptr : &extension, test, &session)) return 0;
    DBError missing(kFileNotFound);
    if (!paths.empty()) {
        const UniversalPath& last = paths.back();
        missing.Set(DBFileError(kFileNotFound, Error(0), last.mType, last.mPath, last.mName, unistring()));
    }
    return missing;
}

DBError QXImportManager::LoadOptions(QuadChar const& fileType, const DBCatalogItemList* list, const ScriptStep& step) {
    if (StepHas(kStepOwnOrder) && list) {
        step.GetImportSpec(*list, mOptions);
    } else {
        mOptions.SetTable(mWindow.GetTableOccurrence(), true);
        DBRowSet* found = mWindow.GetResultSet();
        if (!found || found->GetRowCount() == 0) mOptions.SetImportAction(0);
    }
    mProfile.reset();
    if (StepHas(kStepStoresSource) && list && step.GetProfileType(*list) == fileType) mProfile = step.GetProfile(*list);
    if (!mProfile)
        mProfile = QXTranslationProfile::Create(mWindow.GetFileUser(), mOptions.GetTableKey(), KImportOrder, fileType);
    return mProfile ? DBError(0) : DBError(kNoTranslator);
}

DBError QXImportManager::TargetTableAccessOk(const HBSerialKey<5>& tableKey) {
    const DBFileUser& fileUser = mWindow.GetFileUser();
    if (tableKey == QXImportOptions::KNewTable) return fileUser.HasGlobalAccess() ? 0 : kNoModifyAccess;
    const DBTableProxy* proxy = fileUser.GetTableProxy(tableKey);
    if (!proxy) return kTableMissing;
    RefCountedObjPtr<DBAccess> access = proxy->GetTableAccess();
    const int create = access ? access->GetRowAccessLevel(DBAccess::kCreate) : 0;
    const int edit = access ? access->GetRowAccessLevel(DBAccess::kEdit) : 0;
    if (proxy->IsReadOnly() || (create != 1 && edit == 0)) return kNoModifyAccess;
    return 0;
}

DBError QXImportManager::SetupImportOptions(UniversalPath& path, QuadChar& fileType, bool chosen) {
    const DBCatalogItemList* list = CurrentList();
    const bool optionsRequested = (StepRuns() && chosen) ||
                                  (StepHas(kStepStoresSource) && list && CurrentStep().GetProfileType(*list) != fileType);
    DBError result = SetupImport(path, false, optionsRequested);
    if (mTranslator) mTranslator->mOptionsRequested = false;
    if (result != 0) return result;
    mWindow.GetSession().GetScriptRuntime().SetLastError(0);
    mOptions.SetColumnCount(uint64_t(std::max<int32_t>(mTranslator->mColumnCount, 0)));
    if (!StepHas(kStepNoDialog) && !SpecifyMapping()) {
        mTranslator->SetFailed(kCancelled);
        return kCancelled;
    }
    return 0;
}

DBError QXImportManager::SetupImport(UniversalPath& path, bool setupFlag, bool optionsRequested) {
    if (!mTranslatorService) mTranslatorService.reset(CreateImportTranslatorService());
    if (mProfile && mTranslatorService) {
        mTranslator = mTranslatorService->Construct(*mProfile);
        if (mTranslator) mTranslator->mService = mTranslatorService.get();
    }
    if (!mTranslator) return kNoTranslator;
    mTranslator->mSetup = setupFlag;
    mTranslator->mOptionsRequested = optionsRequested;
    mTranslator->mPreImportTask.reset(CreatePreImportTask());
    mTranslator->mBasePath = nullptr;
    if (DBFile* file = mWindow.GetFileUser().GetDatabaseFile(); file && file->GetStorageFile()) {
        mBasePath = file->GetStorageFile()->GetUniversalPath();
        mTranslator->mBasePath = &mBasePath;
    }
    DBError err = 0;
    if (!mTranslator->OpenTranslator(path)) {
        err = mTranslator->mLastError;
    } else {
        mTranslator->SetCharacterSet(mOptions.GetCharacterSet());
        if (!mTranslator->RestartFile(true)) err = mTranslator->mLastError;
        // A source that does not decode in the chosen character set is tried in the others.
        const int32_t failed = mOptions.GetCharacterSet();
        for (int32_t candidate : {2, 0, 6, 7, 8, 1}) {
            if (int(err) != kCharacterSetFailed) break;
            if (candidate == failed) continue;
            mTranslator->mLastError = 0;
            mTranslator->mFailed = false;
            mTranslator->SetCharacterSet(candidate);
            (void)mTranslator->RestartFile(true);
            err = mTranslator->mLastError;
            if (err == 0) mOptions.SetCharacterSet(candidate);
        }
    }
    if (err == 0 && mTranslator->mColumnCount == 0) {
        bool exempt = mTranslator->GetFileType() == D::FTNone || mTranslator->mDeferQuery;
        if (!exempt && mTranslator->GetFileType() == D::FTQXDsr) {
            auto* table = dynamic_cast<QXImportQXTable*>(mTranslator.get());
            const DBFileUser* source = table ? table->GetSourceFileUser() : nullptr;
            DBTableAliasCatalog* occurrences = source ? source->GetTableAliasCatalog() : nullptr;
            exempt = occurrences && occurrences->GetMemberCount(false) > 1;
        }
        if (!exempt) mTranslator->SetFailed(kNoColumns);
    }
    return mTranslator->mLastError;
}

DBError QXImportManager::VerifyImportOptions(const UniversalPath&, QuadChar const&, const HBSerialKey<5>& tableKey) {
    if (tableKey == QXImportOptions::KNewTable) return 0;
    const DBFileUser& fileUser = mWindow.GetFileUser();
    DBTableAliasCatalog* occurrences = fileUser.GetTableAliasCatalog();
    if (!occurrences || !occurrences->MemberExists(tableKey)) return kTableMissing;
    DBError result = 0;
    if (mOptions.GetFlags() & QXImportOptions::kMatchNames) result = ReorderByNameMatching();
    if (mTranslator->GetFileType() == D::FTQXDsr) {
        auto* table = dynamic_cast<QXImportQXTable*>(mTranslator.get());
        const DBFileUser* source = table ? table->GetSourceFileUser() : nullptr;
        const DBTableProxy* sourceProxy = source ? source->GetTableProxy(table->GetSourceTableKey()) : nullptr;
        if (sourceProxy && sourceProxy == fileUser.GetTableProxy(tableKey)) return kSourceIsTarget;
    }
    return result;
}

DBError QXImportManager::DoImportOperation(bool summary) {
    HBSerialKey<5> key = mOptions.GetTableKey();
    unistring tableName;
    QXFileUser& fileUser = mWindow.GetFileUser();
    if (key == QXImportOptions::KNewTable) {
        if (DBError made = ImportAsNewTable(key); made != 0) return made;
        if (DBTableAliasCatalog* occurrences = fileUser.GetTableAliasCatalog())
            tableName = DBTableAlias(*occurrences, key).GetName();
    }
    RefCountedObjPtr<DBRowSet> set = mWindow.GetResultSet(key, nullptr);
    auto* foundSet = dynamic_cast<DBResultSet*>(set.Get());
    if (!foundSet) return DBRowSet::kSetUnavailable;
    mTranslator->RestartData();
    mTransaction = std::make_unique<DBTransaction>(true);
    mCursor = std::make_unique<DBRecordCursor>();
    mCursor->SetRowSet(set);
    mCursor->Set(DBRow::MakeKey(KBegin));

    DBError result = 0;
    if (SetupTargetFields(key)) {
        mRecordsImported = mRecordsSkipped = mFieldsSkipped = 0;
        mTask.reset(CreateTask());
        unistring source;
        mTranslator->GetDataSourceName(source);
        mTask->Begin(&source);
        switch (mOptions.GetImportAction()) {
        case 1: result = ImportReplaceRecords(*foundSet); break;
        case 2: result = ImportUpdateMatchingRecords(*foundSet); break;
        case 0: {
            const DBTableProxy* proxy = foundSet->GetTableProxy();
            RefCountedObjPtr<DBAccess> access = proxy ? proxy->GetTableAccess() : RefCountedObjPtr<DBAccess>();
            if (!access || access->GetRowAccessLevel(DBAccess::kCreate) == 0) {
                result = kNoCreateAccess;
            } else {
                foundSet->ExcludeAll();
                result = ImportAddRecords(*foundSet);
            }
            break;
        }
        default: break;
        }
        if (result == 0) CommitBatch();
        if (!mTask->Continue(mTask->mCurrent.load())) result = kCancelled;
        mTask->End();
        mTask.reset();
        mWindow.GetDataEntryModel().SetupFoundSet(false);
        if (summary && !StepHas(kStepNoDialog)) {
            const int code = int(result);
            if (code != 205 && code != kNoMatchField && code != kNoCreateAccess) {
                mWindow.GetSession().HandleError(result);
                result = 0;
                DoSummary(tableName, mRecordsImported, mRecordsSkipped, mFieldsSkipped);
            }
        }
        if (result == 0 && (mRecordsSkipped > 0 || mFieldsSkipped > 0)) result = kSomethingSkipped;
    }
    mCursor.reset();
    mCacheRecord.reset();
    mWrittenFields.reset();
    mTransaction.reset();
    return result;
}

void QXImportManager::LetGoOfRecordAtCommit(bool letGo) { sLetGoAtCommit.store(letGo, std::memory_order_relaxed); }

void QXImportManager::CommitBatch() {
    const int64_t held = int64_t(mTransaction->GetRowCount());
    // The cursor's place rests in the copy of the batch's last record, which would keep
    // the copies from going in one deletion; it finds its record again when next asked.
    if (mCursor && sLetGoAtCommit.load(std::memory_order_relaxed)) mCursor->Flush();
    const DBError error = mTransaction->Commit(nullptr, false, true);
    // A commit that failed saved none of its rows: they count as skipped, so that the
    // import does not report success for them.
    const int64_t unsaved = error != 0 ? held : std::min<int64_t>(held, mTransaction->GetDroppedRows());
    mRecordsImported += held - unsaved;
    mRecordsSkipped += unsaved;
    if (error != 0) mTransaction->Abort();
}

DBError QXImportManager::ContinueImport() {
    if (mTranslator->mFailed) return mTranslator->mLastError;
    if (!mTask->Continue(mTranslator->GetProgressCurrent())) {
        mTranslator->SetFailed(kCancelled);
        mTransaction->Abort();
        return kCancelled;
    }
    if (mTransaction->GetRowCount() >= kBatchRows) CommitBatch();
    return 0;
}

// ---- the seams ----

void QXImportManager::GenerateDefaultMapping() {
    mOptions.SetTable(mWindow.GetTableOccurrence(), true);
    mOptions.SetFlag(QXImportOptions::kSplitAdd | QXImportOptions::kDeferDependencies, false);
    mOptions.SetTable(QXImportOptions::KNewTable, false);
}

DBError QXImportManager::ImportAsNewTable(HBSerialKey<5>& tableKey) {
    tableKey = KUnknown;
    return kTableMissing;
}

QXImportTranslatorService* QXImportManager::CreateImportTranslatorService() {
    return new QXImportTranslatorService(&mWindow.GetSession());
}

DBError QXImportManager::SpecifyImportFile(UniversalPath&, QuadChar&, bool& chosen, QXImportLinkToInfo*) {
    chosen = false;
    return kFileNotFound;
}

Task* QXImportManager::CreateTask() const {
    return new Task(0, 1, mTranslator->GetProgressStart(), mTranslator->GetProgressEnd(), kThreadTaskHandler);
}

Task* QXImportManager::CreatePreImportTask() const { return new Task(0, 1, 0, 0, kThreadTaskHandler); }

void QXImportManager::DoSummary(const unistring&, long long, long long, long long) {}

}  // namespace Quarn
