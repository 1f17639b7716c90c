/*
 * Imports records from an XML document that comes from a file, an address or a calculation's
 * result. OpenTranslator settles the source, then DoInitFilter runs a first pass that may download
 * the document and a validation pass that checks it; the field and row counts gathered on the way
 * are read later by TranslateHeader. After RestartFile has read the field definitions,
 * GetNextRecord and GetNextField drive the parser step by step. Errors travel through the profile
 * to HandleXMLError, which marks the translator as failed, and XMLCleanup releases the parser and
 * the temporary files.
 */
#include "QXImportExport/XML/QXImportXML.h"

#include "DBEngine/Sessions/DBFileError.h"
#include "QXScript/Profiles/QXXMLProfiles.h"
#include "QXUserModel/Scripts/ScriptRuntimeBase.h"
#include "QXUserModel/Windows/QXSession.h"
#include "Support/Files/Directory.h"
#include "Support/Files/File.h"
#include "Support/Locale/Locale.h"
#include "Support/Text/Text.h"
#include "Support/Text/Unicode.h"
#include "Support/Text/UnicodeSupport.h"
#include "XMLAbstractionLayer/QX_XML.h"

namespace Quarn {

namespace {

constexpr int kNoMemory = 2;
constexpr int kNotProvided = 4;
constexpr int kBadLocation = 717;
constexpr int kParseFailed = 718;
constexpr int kStylesheetCopyFailed = 719;
constexpr int kCannotOpen = 802;
constexpr int32_t kStepWithoutDialog = 0x80;

unistring Ascii(const char* text) {
    unistring out;
    out.AppendAscii(text);
    return out;
}

unistring Lower(const unistring& text) {
    unistring out;
    Unicode::FoldCase(out, text, Unicode::kLowerCase, 0);
    return out;
}

// Counts occurrences that do not overlap. The needle must not be empty, because the search moves
// on by its length.
size_t Occurrences(const unistring& text, const unistring& needle) {
    size_t count = 0;
    for (size_t at = text.find(needle); at != unistring::npos; at = text.find(needle, at + needle.size())) ++count;
    return count;
}

bool IsAsciiLetter(unsigned short unit) { return (unit >= 'A' && unit <= 'Z') || (unit >= 'a' && unit <= 'z'); }

}  // namespace

bool IsHttpRequesst(const unistring& location) {
    const unistring lower = Lower(location);
    return lower.size() >= 7 && lower.compare(0, 7, Ascii("http://")) == 0;
}

// Reserves an empty file for the output (kind 1), the document (2) or the stylesheet (any other)
// and returns its path. The private folder is made at the first call and kept in the state, so
// later calls share it.
void GetTempFolder(unistring& out, int kind, XMLParseState& state) {
    const char* suffix = kind == 1 ? ".outtemp" : kind == 2 ? ".xml" : ".xsl";
    if (state.tempFolder.mPath.empty()) {
        // A folder named after a fresh temporary file, which holds the name while it is made;
        // files in it are no other instance's to sweep (a download's partial file included).
        File holder(Ascii(".dir"));
        if (holder.mLastError == 0) {
            unistring name = holder.GetUniversalPath().mName;
            if (const size_t dot = name.find(static_cast<unsigned short>('.')); dot != unistring::npos) name.erase(dot);
            Directory folder(holder.GetUniversalPath());
            const UniversalPath temporary = folder.GetUniversalPath();
            folder.SetToChild(Ascii("import-") + name);
            // XMLCleanup deletes this folder with all it holds, so it is recorded only if it
            // really differs from the common temporary directory and could be created.
            if (!(folder.GetUniversalPath() == temporary) && folder.Create() == 0)
                state.tempFolder = folder.GetUniversalPath();
        }
    }
    if (!state.tempFolder.mPath.empty()) {
        // One fixed name is enough in a private folder: source.xml, source.xsl and source.outtemp
        // do not collide.
        state.tempPath = Directory(state.tempFolder).MakeUniversalPath(Ascii("source") + Ascii(suffix));
        File file(state.tempPath, File::kDataFork);
        file.Create(File::kDefaultQuadChar, File::kDefaultQuadChar);
        file.Close();
    } else {
        // Without a private folder the file goes straight into the temporary directory under a
        // name of its own.
        File file(Ascii(suffix));
        file.mFileKind = 0;  // kept: the import deletes it by its path
        state.tempPath = file.GetUniversalPath();
    }
    out = state.tempPath.GetCommandLineFormat();
}

// Empty paths and paths that cannot be converted are passed over, so callers may hand in names
// that were never set.
void DeleteTempFile(const unistring& path) {
    if (path.empty()) return;
    UniversalPath universal;
    if (!universal.SetCommandLineFormat(path)) return;
    File file(universal, File::kDataFork);
    file.Delete();
}

// The document's field definitions name the columns, so there is no question about the first row.
QXImportXML::QXImportXML(QXTranslationProfile* profile) : QXImportTranslator(profile) { mAskFirstRow = false; }

QXImportXML::~QXImportXML() { mSourceFile.reset(); }

bool QXImportXML::StepRuns() const {
    QXSession* session = GetSession();
    return session && session->GetScriptRuntime().GetCurrentStepID() != 0;
}

// Only a file source can be gone; for the other kinds the answer is false without a look at the
// disk.
bool QXImportXML::SourceFileGone() const {
    if (!mXMLProfile || mXMLProfile->GetXMLIndex() != kSourceFile) return false;
    UniversalPath path;
    mXMLProfile->GetXMLFileSpec(path);
    return !File::Exists(path);
}

// Sets mXMLProfile just as OpenTranslator does, so either may be called first. A profile of
// another kind has no options here and is no error.
bool QXImportXML::EditOptions(std::vector<UniversalPath>& paths, const DBFileUser& fileUser) {
    mXMLProfile = dynamic_cast<QXXMLImportProfile*>(mProfile);
    if (!mXMLProfile) return true;
    UniversalPath base;
    DBError error;
    SpecifyDesignTimeXML(mXMLProfile, paths, fileUser, base, error);
    return true;
}

void QXImportXML::GetDataSourceName(unistring& name) const {
    name.clear();
    if (mXMLProfile) mXMLProfile->GetDisplayName(name, 0);
}

// Calculated sources are solved first, then the user is asked if need be, and only then is the
// document read. The path is both input and output: it comes back as the chosen file, or with a
// display name for other sources.
bool QXImportXML::OpenTranslator(UniversalPath& path) {
    mXMLProfile = dynamic_cast<QXXMLImportProfile*>(mProfile);
    if (!mXMLProfile) return false;
    mXMLProfile->SetXMLFileSpec(path);
    DBError error;
    bool restoreXML = false, restoreXSL = false;
    QXSession* session = GetSession();
    if (mXMLProfile->mCalcsLoaded) {
        // Source 0 is the document and 1 the stylesheet; the same number selects the calculation
        // to solve.
        for (int source = 0; source < 2; ++source) {
            const uint8_t kind = source == 0 ? mXMLProfile->GetXMLIndex() : mXMLProfile->GetXSLIndex();
            if (kind != kSourceCalculation) continue;
            // A calculation can be solved only while a script step runs. Otherwise the query is
            // deferred, and the call ends below with true and nothing opened.
            if (!StepRuns()) {
                mDeferQuery = true;
                continue;
            }
            DBData value;
            session->GetScriptRuntime().SolveCalculation(value, uint16_t(source), 1, false, nullptr, nullptr);
            unistring text;
            const Text& whole = value.GetAsText();
            whole.GetTextBuffer().Get(text, 0, whole.GetLength());
            // The result takes the place of a typed address, so the rest of the opening knows only
            // files and addresses. The flag remembers to turn the index back afterwards.
            if (source == 0) {
                mXMLProfile->SetXMLHttpString(text);
                mXMLProfile->SetXMLIndex(kSourceHttp);
                restoreXML = true;
            } else {
                mXMLProfile->SetXSLHttpString(text);
                mXMLProfile->SetXSLIndex(kSourceHttp);
                restoreXSL = true;
            }
        }
    }
    if (mDeferQuery) return true;
    const bool withoutDialog =
        session && (session->GetScriptRuntime().GetCurrentStepFlags() & kStepWithoutDialog) != 0;
    // The dialog is left out only when a step says so and no options were requested; without a
    // session it is shown.
    if (mOptionsRequested || !withoutDialog) {
        if (!SpecifyExecutionTimeXML(mXMLProfile, error) || error != 0) {
            // A refusal without an error of its own becomes error 1, the number for a cancelled
            // action.
            if (error == 0) error = DBError(1);
            SetFailed(error);
            return false;
        }
    }
    // The dialog may have changed the file, so the path is taken from the profile again.
    mXMLProfile->GetXMLFileSpec(path);
    DoInitFilter(error, path);
    // Done whether or not the filter succeeded, so that the profile says "calculation" again and a
    // later run solves it afresh.
    if (restoreXML) mXMLProfile->SetXMLIndex(kSourceCalculation);
    if (restoreXSL) mXMLProfile->SetXSLIndex(kSourceCalculation);
    if (error == 0) {
        // An index that has just been turned back reads kSourceCalculation here, hence the test
        // for both kinds.
        const uint8_t kind = mXMLProfile->GetXMLIndex();
        if (kind == kSourceHttp || kind == kSourceCalculation) mXMLProfile->GetDisplayName(path.mName, 1);
        return true;
    }
    HandleXMLError(error);
    return false;
}

// Checks the location, starts the parser and runs its passes; the first result other than 0 skips
// the remaining steps and ends in the clean-up.
void QXImportXML::DoInitFilter(DBError& error, UniversalPath& path) {
    unistring xmlLocation;
    SetupXMLURI(path, xmlLocation, error);
    if (mXMLProfile->GetXMLIndex() == kSourceHttp) {
        DBError checked = SanityCheck(xmlLocation);
        // An address that fails the check gets a second chance as a plain file name beside the
        // base path. Errors found by SetupXMLURI still take precedence.
        if (int(checked) == kBadLocation) checked = PostFixLocation(xmlLocation);
        if (checked != 0 || error != 0) {
            if (error == 0) error = checked;
            return;
        }
    }
    DBError result = error;
    if (result == 0) {
        // Noted in mXMLServiceStarted at once, as XMLClose shuts the service down only when that
        // flag is set.
        ZVDXMLParser::Initialize();
        mXMLServiceStarted = true;
        if (!mReader) mReader = std::make_unique<ZVDXMLParser>(mParseState);
        mParseState.xmlIsHttp = IsHttpRequesst(xmlLocation);
        if (mParseState.xmlIsHttp) GetTempFolder(mReader->mDownloadedXMLPath, 2, mParseState);
        result = mReader->FirstPass(xmlLocation, false);
        if (result == 0 && mParseState.xmlIsHttp) {
            // From here on the downloaded copy is the document, so the validation pass reads the
            // local file and does not fetch it again.
            xmlLocation = mReader->mDownloadedXMLPath;
            mParseState.xmlIsHttp = false;
        }
    }
    // Either the document or the profile can bring in a stylesheet. If only the document does,
    // xslLocation stays empty and the result is kBadLocation.
    if (result == 0 && (mReader->mHandler->mSawStylesheet || mXMLProfile->GetXSLIndex() != kSourceNone)) {
        unistring xslLocation;
        if (mXMLProfile->GetXSLIndex() != kSourceNone) SetupXSLURI(xslLocation, result);
        if (result == 0 && xslLocation.empty()) result = kBadLocation;
        if (result == 0) {
            mParseState.xslIsHttp = IsHttpRequesst(xslLocation);
            if (mParseState.xslIsHttp) GetTempFolder(mReader->mDownloadedXSLPath, 3, mParseState);
            result = mReader->FirstPass(xslLocation, true);
            if (result == 0 && mParseState.xslIsHttp) mParseState.xslIsHttp = false;
        }
        if (result == 0) {
            // The transformation is not offered: its output file is reserved and the
            // import ends with 4; the clean-up below deletes the reserved file.
            unistring output;
            GetTempFolder(output, 1, mParseState);
            DeleteTempFile(output);
            result = kNotProvided;
        }
    }
    // Reached with 0 only for documents without a stylesheet, because the branch above always
    // leaves an error.
    if (result == 0) result = mReader->ValidationPass(xmlLocation, false);
    // A value that was too long fails the import even if the pass itself reported success.
    if (result == 0 && mReader->mHandler->mValueTooLong) result = kNoMemory;
    if (result != 0) {
        error = result;
        // HandleXMLError takes the text, line and column from the profile, under these same
        // numbers 1 and 2.
        mXMLProfile->SetError(mParseState.errorText);
        mXMLProfile->SetSecondaryError(1, mParseState.errorLine);
        mXMLProfile->SetSecondaryError(2, mParseState.errorColumn);
        XMLCleanup();
    }
}

// For a file it also opens the source, which stays open in mSourceFile until XMLClose. Other index
// values leave the location untouched and report no error.
void QXImportXML::SetupXMLURI(UniversalPath& path, unistring& location, DBError& error) {
    error = 0;
    switch (mXMLProfile->GetXMLIndex()) {
    case kSourceFile: {
        if (!path.IsValid()) {
            error = kBadLocation;
            return;
        }
        mSourceFile = std::make_unique<File>(path, File::kDataFork);
        if (!mSourceFile->Open(File::kReadNoLockPermission)) {
            // The error carries the file's own error and the parts of its path along with the
            // general number.
            DBError failed(kCannotOpen);
            failed.Set(DBFileError(kCannotOpen, mSourceFile->mLastError, path.mType, path.mPath, path.mName,
                                   unistring()));
            error = failed;
            mSourceFile.reset();
            // Error type 1 belongs to the document; SetupXSLURI uses 2 for the stylesheet.
            mXMLProfile->SetErrorType(1);
            return;
        }
        // The path's own bytes: a decomposed name would name another file here.
        location = path.GetCommandLineFormat();
        break;
    }
    case kSourceHttp:
        location = mXMLProfile->GetXMLHttpString();
        // An address is refused when it is empty or longer than kMaxAddressUnits; exactly that
        // length is still accepted.
        if (location.empty() || location.size() > kMaxAddressUnits) error = kBadLocation;
        break;
    default: break;
    }
}

// Unlike the document, a stylesheet file is only located here and not opened. The first path of
// the list is taken.
void QXImportXML::SetupXSLURI(unistring& location, DBError& error) {
    error = 0;
    switch (mXMLProfile->GetXSLIndex()) {
    case kSourceFile: {
        UniversalPathList list;
        mXMLProfile->GetXSLUniversalPathList(list);
        if (list.empty()) {
            error = kBadLocation;
            mXMLProfile->SetErrorType(2);
            return;
        }
        UniversalPath found = list.front();
        UniversalPath base;
        if (mBasePath) base = *mBasePath;
        // A relative path is completed from the base path; if there is none, it is passed on as it
        // stands.
        if (!found.IsAbsolute() && !base.mPath.empty()) found.SetAbsoluteFrom(base);
        location = found.GetCommandLineFormat();
        break;
    }
    case kSourceHttp:
        location = mXMLProfile->GetXSLHttpString();
        if (location.empty() || location.size() > kMaxAddressUnits) error = kBadLocation;
        break;
    default: break;
    }
}

DBError QXImportXML::SanityCheck(const unistring& location) const {
    for (const char* scheme : {"http", "https", "ftp", "file"}) {
        if (location.CaseInsensitiveCompare(Ascii(scheme), 0) > 0)
            return Occurrences(location, Ascii("://")) == 1 ? DBError(0) : DBError(kBadLocation);
    }
    // The tests below read the first two characters, so shorter locations have to leave here.
    if (location.size() < 2) return kBadLocation;
    if (IsAsciiLetter(location[0]) && location[1] == ':') return 0;
    if (location[0] == '/') {
        // The slash must be followed by a letter or a decimal digit: /data/a.xml passes this test,
        // while //a and /.a do not.
        const unsigned char category = Unicode::GetCategory(location[1]);
        if (category == Unicode::kNumberDecimalDigit ||
            (category >= Unicode::kLetterUppercase && category <= Unicode::kLetterOther))
            return 0;
    }
    return kBadLocation;
}

// Turns a bare file name into a full path in the base path's folder. It needs a base path, no
// slash and exactly one dot: people.xml is completed, people.old.xml is refused.
DBError QXImportXML::PostFixLocation(unistring& location) const {
    if (location.empty()) return kBadLocation;
    if (location.find(static_cast<unsigned short>('/')) == unistring::npos && Occurrences(location, Ascii(".")) == 1 &&
        mBasePath) {
        UniversalPath path(*mBasePath);
        path.mName = location;
        location = path.GetCommandLineFormat();
        return 0;
    }
    return kBadLocation;
}

// The paths are copied out first, because XMLClose destroys the reader that owns them. The files
// are deleted only after it, when reader and source file have been let go.
void QXImportXML::XMLCleanup() {
    unistring output, xmlCopy, xslCopy;
    if (mReader) {
        if (mReader->mTransformed) output = mReader->mSourcePath;
        xmlCopy = mReader->mDownloadedXMLPath;
        xslCopy = mReader->mDownloadedXSLPath;
    }
    XMLClose();
    DeleteTempFile(output);
    DeleteTempFile(xmlCopy);
    DeleteTempFile(xslCopy);
    if (!mParseState.tempFolder.mPath.empty()) {
        Directory(mParseState.tempFolder).DeleteAll();
        // Clearing the path makes a second clean-up harmless and lets the next GetTempFolder
        // create a new folder.
        mParseState.tempFolder = UniversalPath();
    }
}

// May be called repeatedly: the flag and the reset pointers turn a second call into nothing. The
// reader goes before the XML support is shut down and deleted; that support is a static member and
// thus common to all readers.
void QXImportXML::XMLClose() {
    mReader.reset();
    if (mXMLServiceStarted) {
        if (ZVDXMLParser::mXMLSupport) ZVDXMLParser::mXMLSupport->Shutdown();
        delete ZVDXMLParser::mXMLSupport;
        ZVDXMLParser::mXMLSupport = nullptr;
        mXMLServiceStarted = false;
    }
    mSourceFile.reset();
}

void QXImportXML::HandleXMLError(DBError& error) {
    QXSession* session = GetSession();
    // If there is no profile, the reference keeps the temporary empty string alive until the
    // method ends.
    const unistring& text = mXMLProfile ? mXMLProfile->GetError() : unistring();
    unistring cut;
    if (int(error) == kParseFailed) {
        // The message is cut to 140 graphemes here and to 170 for the stylesheet error, which has
        // no line and column to show.
        Unicode::TruncateGraphemes(cut, text, 140, Unicode::kTruncateWithEllipsis);
        int32_t line = 0, column = 0;
        if (mXMLProfile) {
            mXMLProfile->GetSecondaryError(1, line);
            mXMLProfile->GetSecondaryError(2, column);
        }
        unistring lineText, columnText;
        lineText.NumToString(long(line));
        columnText.NumToString(long(column));
        if (session) session->ErrorParamText(cut, lineText, columnText, unistring());
    } else if (int(error) == kStylesheetCopyFailed) {
        Unicode::TruncateGraphemes(cut, text, 170, Unicode::kTruncateWithEllipsis);
        if (session) session->ErrorParamText(cut, unistring(), unistring(), unistring());
    }
    // Every error ends here, also those without message parameters, and stops further reading.
    SetFailed(error);
}

// ---- reading ----

bool QXImportXML::TranslateHeader() {
    QXSaxHandler* handler = mReader ? mReader->mHandler.get() : nullptr;
    if (!handler || handler->mFieldCount <= 0) {
        mColumnCount = handler ? handler->mFieldCount : 0;
        mRecordCount = 0;
        SetFailed(kBadLocation);
        return false;
    }
    mColumnCount = handler->mFieldCount;
    mRecordCount = handler->mRowCount;
    if (SourceFileGone()) return false;
    return ReadFieldInfo();
}

// Appends one name and type per column; the caller must have set mColumnCount. It answers false
// when there was no column to add.
bool QXImportXML::ReadFieldInfo() {
    QXSaxHandler& handler = *mReader->mHandler;
    unistring name;
    DBDataType type = kDBText;
    bool added = false;
    for (int32_t k = 1; k <= mColumnCount; ++k) {
        // After a reset the parser stands at the document's start and has to be brought to the
        // field definitions once.
        if (mReader->mFieldPassRestart) {
            mReader->StartFieldDef();
            mReader->mFieldPassRestart = false;
        }
        if (handler.mFieldsSeen <= handler.mFieldCount) {
            handler.GetNextFieldDef(name, type);
            // Except after the last field, the parser runs on until the next definition starts.
            // The flag is then cleared, or the following wait would end at once.
            if (handler.mFieldsSeen != handler.mFieldCount) {
                while (!handler.mFieldStarted && mReader->mParser && mReader->mParser->ParseNext()) {
                }
                handler.mFieldStarted = false;
            }
        }
        mColumnNames.push_back(name);
        mColumnTypes.push_back(type);
        added = true;
    }
    return added;
}

// Only a full restart rewinds the parser and reads the header again; without a reader that fails.
bool QXImportXML::RestartFile(bool full) {
    bool result = QXImportTranslator::RestartFile(full);
    if (result && full) {
        if (!mReader) {
            result = false;
        } else {
            mReader->Reset();
            result = TranslateHeader();
        }
    }
    // The base version is named on purpose: the override below would reset the reader, which has
    // just moved past the field definitions to where the records follow.
    QXImportTranslator::RestartData();
    return result;
}

void QXImportXML::RestartData() {
    QXImportTranslator::RestartData();
    if (mReader) mReader->Reset();
}

bool QXImportXML::GetNextRecord() {
    if (!mReader || mFailed) return false;
    // The file's presence is checked before the first record only, not for each one.
    if (mRecordsRead == 0 && SourceFileGone()) return false;
    if (mRecordsRead < mRecordCount && mReader->StartRecordData()) {
        // The answer of the base is not used, since the parser has already found the record.
        QXImportTranslator::GetNextRecord();
        return true;
    }
    // Tells a row broken off by an oversized value from the ordinary end of the data, which
    // records no error.
    if (mReader->mHandler && mReader->mHandler->mValueTooLong) SetFailed(kNoMemory);
    return false;
}

bool QXImportXML::GetNextField(DBData* data) {
    // Cleared before any test, so a caller never sees the previous value after a false answer.
    if (data) data->Clear(data->GetDataType());
    if (!mReader || !mReader->mHandler || mFailed) return false;
    QXSaxHandler& handler = *mReader->mHandler;
    // mFieldIndex is the last column read, starting at -1. With 3 columns and index 2, 2 + 1 >= 3
    // ends the record.
    if (mFieldIndex + 1 >= mColumnCount || handler.mRowEnded) return false;
    unistring text;
    // A column without data is still a column: it is answered with true and an empty text.
    if (!mReader->ReadNextRecordData()) {
        handler.mColEnded = false;
    } else if (handler.mRowCount >= handler.mRowsSeen) {
        // The parser is driven to the end of the column so that the next call starts at the
        // following one. mColEnded has to be cleared afterwards, or the next loop would not run.
        handler.mSkipRestOfColumn = true;
        while (!handler.mColEnded && mReader->mParser && mReader->mParser->ParseNext()) {
        }
        handler.mColEnded = false;
        handler.mSkipRestOfColumn = false;
        text = handler.mValue;
    }
    if (handler.mValueTooLong) {
        SetFailed(kNoMemory);
        return false;
    }
    // Has to precede the type lookup: before the first field mFieldIndex is still -1, which is no
    // column.
    QXImportTranslator::GetNextField(data);
    const DBDataType type = GetColumnDataType(static_cast<unsigned long>(mFieldIndex));
    // Only the types from kDBText to kDBTimeStamp are converted from text, by the system locale;
    // for others the data stays cleared.
    if (data && type >= kDBText && type <= kDBTimeStamp) data->SetAsText(text, Locale(Locale::kSystem), type);
    return true;
}

}  // namespace Quarn
