/*
 * Opens a zipped-XML workbook for import, settles which worksheet or named range supplies the
 * records, then hands out rows and fields from the cursor that choice yields. OpenTranslator
 * drives the first half: the parser reads the package, DoSelection turns the saved or asked choice
 * into a Selection, and StoreSelection installs its range parser and writes the choice back to the
 * profile. RestartFile follows, rewinding the parser and filling counts, names and types;
 * GetNextRecord then moves by a row and GetNextField reads within it. Failures travel as a false
 * result with a code in mLastError, and exceptions thrown while selecting or restarting become
 * such codes.
 */
#include "QXImportExport/ImportExcel2007/QXImportExcel2007.h"

#include <new>

#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "HBAM/File/HBFile.h"
#include "QXScript/Profiles/QXExcelProfile.h"
#include "QXScript/Scripts/ScriptStep.h"
#include "QXUserModel/Scripts/EngineScriptRuntime.h"
#include "QXUserModel/Windows/QXSession.h"
#include "Support/Files/TempFile.h"
#include "Support/Runtime/Task.h"

namespace Quarn {

namespace {

constexpr int kCancelled = 1;
constexpr int kOutOfMemory = 2;
constexpr int kNoWorksheet = 715;
constexpr int kEmptySource = 2009;
constexpr int kUnreadable = 2048;
constexpr int kRestartFailed = 20404;
constexpr int32_t kStepNoDialog = 0x80;
// Set in a stored code, this bit marks a named range while the low bits count from 1: 0x1001 is
// the first named range, 1 the first worksheet.
constexpr uint16_t kNamedRange = 0x1000;

unistring Ascii(const char* text) {
    unistring out;
    out.ConvertFromStdString(text, 1);
    return out;
}

// Compares unit by unit, so a saved name that differs just in case counts as lost.
bool SameName(const unistring& a, const unistring& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// Ends a begun task on every way out of the opening.
class TaskScope {
public:
    explicit TaskScope(Task* task) : fTask(task) {}
    TaskScope(const TaskScope&) = delete;
    TaskScope& operator=(const TaskScope&) = delete;
    ~TaskScope() { End(); }
    // A second Begin in a row does nothing, but Begin after End starts the task anew;
    // OpenTranslator uses this to pause the task in the middle.
    void Begin(const unistring* title) {
        if (fTask && !fBegun) {
            fTask->Begin(title);
            fBegun = true;
        }
    }
    void End() {
        if (fBegun) fTask->End();
        fBegun = false;
    }

private:
    Task* fTask;
    bool fBegun = false;
};

}  // namespace

bool QXImportExcel2007::PreImportCallback::Continue() {
    if (!mTask) return true;
    // The stop is remembered: once the task has refused, it is not asked again, and HasCanceled
    // still reports the stop after a reader has given up.
    if (mCanceled) return false;
    if (!mTask->Continue(mTask->GetCurrentValue())) {
        mCanceled = true;
        return false;
    }
    return true;
}

QXImportExcel2007::QXImportExcel2007(QXTranslationProfile* profile)
    : QXImportTranslator(profile), mParser(std::make_unique<Excel2007FileParser>(*profile)) {}

QXImportExcel2007::~QXImportExcel2007() = default;

// The next OpenTranslator builds a new monitor, with its stop flag clear, from the mPreImportTask
// of that time.
void QXImportExcel2007::CloseTranslator() { mActivityMonitor.reset(); }

// Hands ok back so that a caller can set the code and return in one statement; success clears the
// code to 0.
bool QXImportExcel2007::setLastErrorOnError(bool ok, Error error) {
    mLastError = ok ? Error(0) : error;
    return ok;
}

// A request for the options outranks mSetup. A runtime of another class is treated like a missing
// session, so asking is allowed.
bool QXImportExcel2007::MayAsk() const {
    if (mOptionsRequested) return true;
    if (mSetup) return false;
    // Without a session there is no script step: its flag counts as clear.
    QXSession* session = GetSession();
    if (!session) return true;
    auto* runtime = dynamic_cast<EngineScriptRuntime*>(&session->GetScriptRuntime());
    return !runtime || !runtime->GetCurrentStepCopy().HasFlag(kStepNoDialog);
}

QXImportExcel2007::Selection GetOldSelection(const QXExcel2007Profile* profile, const Excel2007FileParser& parser) {
    using Selection = QXImportExcel2007::Selection;
    // The name decides whether a choice exists; while it is empty, the stored index is ignored.
    const unistring& saved = profile->GetWorksheetName();
    if (saved.empty()) return Selection{0, 4, 0};
    const uint16_t stored = static_cast<uint16_t>(profile->GetWorksheetIndex());
    const bool named = (stored & kNamedRange) != 0;
    // A stored 0 becomes -1, which fails the range check below and leaves the search to the name.
    const int16_t i = static_cast<int16_t>(static_cast<int16_t>(stored & ~kNamedRange) - 1);
    std::vector<unistring> list;
    if (named)
        for (const ExcelNameRecord& record : parser.mNameRecords) list.push_back(record.mName);
    else
        list = parser.GetWorksheetRecords();
    if (list.empty()) return Selection{0, 3, 0};
    // The stored position is tried first, so among equal names the saved one wins; otherwise the
    // first match is taken. With worksheets A and B, the name B and a stored 1, position 0 holds
    // A, the search finds position 1 and the code becomes 2.
    long found = -1;
    if (i >= 0 && static_cast<size_t>(i) < list.size() && SameName(list[static_cast<size_t>(i)], saved))
        found = i;
    for (size_t p = 0; found < 0 && p < list.size(); ++p)
        if (SameName(list[p], saved)) found = static_cast<long>(p);
    if (found < 0) return Selection{-1, 3, -1};
    const int16_t code = static_cast<int16_t>(found + 1);
    if (named) return Selection{static_cast<int16_t>(found), 1, static_cast<int16_t>(code | kNamedRange)};
    return Selection{static_cast<int16_t>(found), 0, code};
}

// Failure is told by mLastError, not by the returned kind, so mLastError must be 0 on entry;
// OpenTranslator makes sure of that.
QXImportExcel2007::Selection QXImportExcel2007::DoSelection(const QXExcel2007Profile* profile) {
    const Selection saved = GetOldSelection(profile, *mParser);
    const size_t sheets = mParser->GetWorksheetRecords().size();
    const size_t names = mParser->mNameRecords.size();
    if (sheets == 0) {
        mLastError = kNoWorksheet;
        return saved;
    }
    if (MayAsk()) {
        // A single source leaves nothing to ask, and a saved name is passed over here even if it
        // was lost.
        if (sheets + names <= 1) return Selection{0, 0, 0};
        if (mSelectionAsked) {
            // Asked once already: no saved choice takes the first worksheet, a lost one fails.
            if (saved.kind == 4) return Selection{0, 0, 0};
            if (saved.kind == 3) mLastError = kNoWorksheet;
            return saved;
        }
        // A lost choice passes false; with none saved the hook gets true and the proposal 0.
        const short r = SpecifyWorksheet(saved.code, saved.kind != 3);
        // Set before the answer is examined, so a declined question is not repeated either.
        mSelectionAsked = true;
        if (r <= 0) return Selection{-1, 2, r};
        const bool named = (static_cast<uint16_t>(r) & kNamedRange) != 0;
        // 0x1001 gives index 0 among the named ranges; 9 gives index 8, which two worksheets do
        // not reach; 0x1000 alone gives -1.
        const int index = (static_cast<uint16_t>(r) & ~kNamedRange) - 1;
        const size_t count = named ? names : sheets;
        if (index < 0 || static_cast<size_t>(index) >= count) {
            mLastError = kNoWorksheet;
            return Selection{-1, 3, -1};
        }
        return Selection{static_cast<int16_t>(index), named ? 1 : 0, r};
    }
    if (saved.kind == 3) {
        mLastError = kNoWorksheet;
        return saved;
    }
    if (saved.kind == 4) return Selection{0, 0, 0};
    return saved;
}

bool QXImportExcel2007::StoreSelection(QXExcel2007Profile* profile, const Selection& selection) {
    if (selection.kind == 2) {
        mLastError = kCancelled;
        return false;
    }
    if (selection.kind == 0) {
        // Selecting comes first: if it throws, neither mFileInfo nor the profile has been changed
        // here.
        mParser->SetRangeParser(mParser->mExcelParser->SelectSheet(selection.index));
        mParser->mFileInfo.mSelectedIndex = static_cast<uint32_t>(selection.index);
        mParser->mFileInfo.mNamedRange = false;
        const std::vector<unistring> sheets = mParser->GetWorksheetRecords();
        profile->SetWorksheetName(sheets[static_cast<size_t>(selection.index)]);
        profile->SetWorksheetIndex(static_cast<uint16_t>(selection.code));
        return true;
    }
    if (selection.kind == 1) {
        mParser->SetRangeParser(mParser->mExcelParser->SelectNamedRange(selection.index));
        mParser->mFileInfo.mSelectedIndex = static_cast<uint32_t>(selection.index);
        mParser->mFileInfo.mNamedRange = true;
        profile->SetWorksheetName(mParser->mNameRecords.at(static_cast<size_t>(selection.index)).mName);
        profile->SetWorksheetIndex(static_cast<uint16_t>(selection.code));
        return true;
    }
    // DoSelection pairs a lost choice with an error, so OpenTranslator returns before calling with
    // that kind; this answers a direct call.
    mLastError = kNoWorksheet;
    return false;
}

bool QXImportExcel2007::OpenTranslator(UniversalPath& path) {
    std::string utf8;
    path.mName.ConvertToStdString(utf8, 1);
    unistring name;
    name.ConvertFromStdString(utf8, 1);
    if (!mActivityMonitor) mActivityMonitor = std::make_unique<PreImportCallback>(mPreImportTask.get());
    PreImportCallback& monitor = *mActivityMonitor;
    TaskScope task(monitor.mTask);
    task.Begin(&name);
    mLastError = mParser->OpenExcelFile(path, &monitor);
    if (int(mLastError) != 0) return false;
    if (monitor.HasCanceled()) return setLastErrorOnError(false, kCancelled);
    // The choice is kept in a workbook profile; a caller's plain profile cannot hold it.
    auto* profile = dynamic_cast<QXExcel2007Profile*>(mProfile);
    if (!profile) return setLastErrorOnError(false, kUnreadable);
    profile->SetFileName(name);
    // Ended here because DoSelection may put a question to the user; the task begins again for the
    // loading that StoreSelection does.
    task.End();
    try {
        const Selection selection = DoSelection(profile);
        if (int(mLastError) != 0) return false;
        task.Begin(&name);
        if (!StoreSelection(profile, selection)) return false;
        mRecordCount = static_cast<int64_t>(mParser->mRangeParser->GetNumberOfRows());
        // The monitor is consulted after both counts, so a stop is reported as such and not as an
        // empty source.
        if (monitor.HasCanceled()) return setLastErrorOnError(false, kCancelled);
        mColumnCount = static_cast<int32_t>(mParser->mRangeParser->GetNumberOfFields());
        if (monitor.HasCanceled()) return setLastErrorOnError(false, kCancelled);
    } catch (const std::bad_alloc&) {
        return setLastErrorOnError(false, monitor.HasCanceled() ? kCancelled : kOutOfMemory);
    } catch (...) {
        // A worksheet loaded on selection fails as the opening would have.
        return setLastErrorOnError(false, monitor.HasCanceled() ? kCancelled : kUnreadable);
    }
    if (mRecordCount != 0 && mColumnCount != 0) return setLastErrorOnError(true, 0);
    return setLastErrorOnError(false, kEmptySource);
}

// With nothing saved the proposal is 0, which declines: where asking is allowed and there are
// several sources, the opening ends as cancelled unless a derived class answers.
short QXImportExcel2007::SpecifyWorksheet(short proposed, bool) { return proposed; }

bool QXImportExcel2007::EditOptions(std::vector<UniversalPath>& paths, const DBFileUser& fileUser) {
    UniversalPath base = kSupport_EmptyUniversalPath;
    if (DBFile* file = fileUser.GetDatabaseFile(); file && file->GetStorageFile())
        base = file->GetStorageFile()->GetUniversalPath();
    UniversalPath found;
    if (FindFile(paths, base, found, false, nullptr, nullptr, nullptr, nullptr)) {
        if (!OpenTranslator(found)) return false;
    } else {
        if (auto* profile = dynamic_cast<QXExcel2007Profile*>(mProfile)) {
            // Clearing index and name makes a later opening start as if nothing had been saved.
            profile->SetWorksheetIndex(0);
            profile->SetWorksheetName(unistring());
            profile->SetFileName(paths.empty() ? unistring() : paths.front().GetUserEntryFormat());
        }
    }
    return QXImportTranslator::EditOptions(paths, fileUser);
}

bool QXImportExcel2007::RestartFile(bool loadNames) {
    // The base is named explicitly: this class's RestartData calls RestartFile, so an unqualified
    // call would recurse without end.
    QXImportTranslator::RestartData();
    try {
        if (!mParser->Restart()) return setLastErrorOnError(false, kRestartFailed);
        mRecordCount = static_cast<int64_t>(mParser->mRangeParser->GetNumberOfRows());
        mColumnCount = static_cast<int32_t>(mParser->mRangeParser->GetNumberOfFields());
        // The parser counts the header as a row: three rows with a header give two records.
        if (!FirstRowIsData()) --mRecordCount;
        if (loadNames) {
            if (!FirstRowIsData())
                mColumnNames = mParser->GetColumnNames();
            else
                mColumnNames.clear();
        }
        mColumnTypes = mParser->GetColumnTypes();
        return true;
    } catch (const std::bad_alloc&) {
        return setLastErrorOnError(false, kOutOfMemory);
    } catch (...) {
        return setLastErrorOnError(false, kRestartFailed);
    }
}

void QXImportExcel2007::RestartData() {
    RestartFile(false);
    QXImportTranslator::RestartData();
}

bool QXImportExcel2007::GetNextRecord() {
    ooxml::RangeParser* cursor = mParser->mRangeParser.get();
    if (!cursor) return false;
    // Before the first record the header row is consumed, so reading starts below it. A throw is
    // swallowed, and the read further down decides the result.
    if (!FirstRowIsData() && mRecordsRead == 0) {
        try {
            if (cursor->HasMoreRows()) cursor->GetNextRow();
        } catch (...) {
        }
    }
    QXImportTranslator::GetNextRecord();
    try {
        if (!cursor->HasMoreRows()) return false;
        cursor->GetNextRow();
        return true;
    } catch (...) {
        return false;
    }
}

bool QXImportExcel2007::GetNextField(DBData* value) {
    // The base gets null because the value comes from the parser, whose false ends the record.
    QXImportTranslator::GetNextField(nullptr);
    return mParser->GetNextField(value);
}

void QXImportExcel2007::GetDataSourceName(unistring& name) const {
    name.clear();
    if (!mParser) return;
    const std::vector<unistring> sheets = mParser->GetWorksheetRecords();
    // One worksheet shows the file name alone, even when a named range was chosen; several give a
    // form like "[two.xlsx] B".
    if (sheets.size() < 2) {
        name = mParser->mFileInfo.mFileName;
        return;
    }
    unistring chosen;
    if (!mParser->mFileInfo.mNamedRange)
        mParser->GetWorksheetName(chosen);
    else if (mParser->mFileInfo.mSelectedIndex < mParser->mNameRecords.size())
        chosen = mParser->mNameRecords[mParser->mFileInfo.mSelectedIndex].mName;
    name = Ascii("[");
    name += mParser->mFileInfo.mFileName;
    name += Ascii("] ");
    name += chosen;
}

void QXImportExcel2007::GetDataSourceBaseName(unistring& name) const {
    if (mParser && mParser->GetWorksheetRecords().size() > 1)
        GetDataSourceName(name);
    else
        QXImportTranslator::GetDataSourceBaseName(name);
}

}  // namespace Quarn
