/*
 * Runs an SQL query over an ODBC connection and hands out its rows field by field as text.
 * OpenTranslator connects through GetDSNPwdwithConnection, consulting the Specify hooks, then
 * executes the profile's query on mQuery, passes it to a hook or leaves it deferred. RestartFile
 * comes next, because it reads the column count on which GetNextField depends; RestartData then
 * restarts the query, and GetNextRecord and GetNextField walk the result. A recorded failure makes
 * later opening calls return at once. The account lives in the profile, which the connecting loop
 * and ClearAccount empty according to its flags.
 */
#include "QXImportExport/ODBC/QXImportODBC.h"

#include <cstring>

#include "DBEngine/Sessions/DBResource.h"
#include "QXScript/Profiles/QXODBCConnProfile.h"
#include "QXUserModel/Scripts/EngineScriptRuntime.h"
#include "QXUserModel/Windows/QXSession.h"
#include "Support/Locale/Locale.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Runtime/ErrorString.h"
#include "Support/Text/Text.h"
#include "Support/Text/Unicode.h"

namespace Quarn {

namespace {

// These codes end up in SetFailed, ShowError or SetLastODBCError. After the third failed
// connection two of them are used together: kThirdFailure is shown to the user, while kGaveUp is
// returned and stored.
constexpr int kCancelled = 1;
constexpr int kConnectFailed = 212;
constexpr int kNoColumns = 700;
constexpr int kRefused = 716;
constexpr int kCannotConnect = 802;
constexpr int kThirdFailure = 2008;
constexpr int kGaveUp = 2023;
// A bit of the current step's flags. When it is set, a failed connection is neither shown nor
// retried.
constexpr int32_t kStepWithoutDialog = 0x80;

const unsigned short kSqlStrSelect[] = {'S', 'E', 'L', 'E', 'C', 'T', 0};
const unsigned short kSqlStrFrom[] = {'F', 'R', 'O', 'M', 0};
// The blanks at both ends matter: the text is set directly between "SELECT" and "FROM", which
// would otherwise run into it.
const unsigned short kSqlStrCountStar[] = {' ', 'C', 'O', 'U', 'N', 'T', ' ', '(', '*', ')', ' ', 0};

// The words that begin a statement that changes data or the schema.
const char* const kChangingWords[] = {"INSERT", "UPDATE", "DELETE", "DROP", "TRUNCATE", "ALTER", "MERGE"};

bool IsBlank(unsigned short unit) {
    // Tab, line feed and carriage return are control characters to Unicode, not separators, so the
    // category test below would miss them. That test adds the wider blanks, such as the
    // ideographic space.
    if (unit >= 0x09 && unit <= 0x0D) return true;
    const unsigned char category = Unicode::GetCategory(unit);
    return category == Unicode::kSeparatorSpace || category == Unicode::kSeparatorLine ||
           category == Unicode::kSeparatorParagraph;
}

// Past white space and comments from at; a comment left open runs to the end.
size_t SkipBlanksAndComments(const unsigned short* s, size_t length, size_t at) {
    while (at < length) {
        if (IsBlank(s[at])) {
            ++at;
        } else if (s[at] == '-' && at + 1 < length && s[at + 1] == '-') {
            while (at < length && s[at] != 0x0A && s[at] != 0x0D) ++at;
        } else if (s[at] == '/' && at + 1 < length && s[at + 1] == '*') {
            at += 2;
            while (at < length && !(s[at] == '*' && at + 1 < length && s[at + 1] == '/')) ++at;
            at = at < length ? at + 2 : length;
        } else {
            break;
        }
    }
    return at;
}

// Whether a ";" outside quotes and comments is followed by more than white space and
// comments: a second statement.
bool HoldsSecondStatement(const unsigned short* s, size_t length) {
    size_t at = 0;
    while (at < length) {
        const unsigned short unit = s[at];
        // A semicolon inside a quoted text or name must not count, so the whole quoted run is
        // passed over here. In 'it''s; DELETE' the doubled quote does not end the text and the
        // semicolon stays inside.
        if (unit == '\'' || unit == '"' || unit == '`') {
            // A quote ends at its next twin; a doubled twin stays inside.
            for (++at; at < length; ++at) {
                if (s[at] == unit) {
                    if (at + 1 < length && s[at + 1] == unit) ++at;
                    else break;
                }
            }
            // Moves past the closing quote. For a quote left open this gives length + 1, so the
            // loop has to test with "less than" rather than for equality.
            ++at;
        } else if ((unit == '-' && at + 1 < length && s[at + 1] == '-') ||
                   (unit == '/' && at + 1 < length && s[at + 1] == '*')) {
            at = SkipBlanksAndComments(s, length, at);
        } else if (unit == ';') {
            at = SkipBlanksAndComments(s, length, at + 1);
            // A further semicolon is an empty statement, not a second one. For "SELECT 1;;" the
            // scan stops at the second semicolon, goes round again from there, reaches the end and
            // answers false.
            if (at < length && s[at] != ';') return true;
        } else {
            ++at;
        }
    }
    return false;
}

// Compares a prefix, not a whole word, so "insertion" matches INSERT. The word must be given in
// upper case, since just the text's letters a to z are raised.
bool StartsWithIgnoringCase(const unsigned short* s, size_t length, size_t at, const char* word) {
    const size_t n = std::strlen(word);
    // The subtraction is unsigned, so at must not lie beyond length; SkipBlanksAndComments
    // guarantees this.
    if (length - at < n) return false;
    for (size_t i = 0; i < n; ++i) {
        unsigned short unit = s[at + i];
        if (unit >= 'a' && unit <= 'z') unit = static_cast<unsigned short>(unit - 'a' + 'A');
        if (unit != static_cast<unsigned char>(word[i])) return false;
    }
    return true;
}

bool TokenIs(const unistring& text, size_t at, size_t length, const unsigned short* word) {
    unistring token(text, at, length), expected(word);
    return token.CaseInsensitiveEqual(expected);
}

}  // namespace

// ---- ODBCXString ----

bool ODBCXString::SetBufferSize(unsigned long n) {
    if (n == mCapacity) return true;
    if (n == 0) {
        delete[] mUnits;
        mUnits = nullptr;
        mCapacity = mLength = 0;
        return true;
    }
    // Keeps the doubling below within 32 bits: the largest n let through is 0x7FFFFFFF, for which
    // the capacity stops at 0x80000000.
    if (n >= kMaxCapacity) return false;
    // Starts from the present capacity, so a smaller n never shrinks the buffer; n = 0 alone frees
    // it. A request for 4 units gives 256, and one for 300 gives 512.
    unsigned long capacity = mCapacity > 256 ? mCapacity : 256;
    while (capacity <= n) capacity *= 2;
    if (capacity == mCapacity) return true;
    // The new block is obtained before the old one is freed, so an exception from new leaves the
    // buffer as it was.
    auto* units = new unsigned short[capacity];
    units[0] = 0;
    if (mUnits) {
        const uint32_t keep = mLength < capacity ? mLength : uint32_t(capacity - 1);
        std::memcpy(units, mUnits, keep * sizeof(unsigned short));
        units[keep] = 0;
        mLength = keep;
    }
    delete[] mUnits;
    mUnits = units;
    mCapacity = uint32_t(capacity);
    return true;
}

bool ODBCXString::Assign(const unistring& text) {
    // One unit more than the text, for the terminating zero. A text of 255 units therefore just
    // fits a buffer of 256.
    if (!SetBufferSize(text.size() + 1)) {
        SetBufferSize(0);
        return false;
    }
    std::memcpy(mUnits, text.data(), text.size() * sizeof(unsigned short));
    mUnits[text.size()] = 0;
    mLength = uint32_t(text.size());
    return true;
}

// Gives the position in code units, counted from the start of the buffer and not from the
// parameter from. When nothing matches, found keeps its former value. An unset buffer matches
// nothing, not even an empty needle.
bool ODBCXString::Search(const unsigned short* needle, unsigned long& found, unsigned long from,
                         bool caseSensitive) const {
    if (!mUnits || !needle) return false;
    // Works on copies, so folding the case leaves both the buffer and the caller's needle
    // untouched.
    unistring haystack(mUnits, mLength), wanted(needle);
    if (!caseSensitive) {
        Unicode::FoldCase(haystack, Unicode::kLowerCase, 0);
        Unicode::FoldCase(wanted, Unicode::kLowerCase, 0);
    }
    const size_t at = haystack.find(wanted, from);
    if (at == unistring::npos) return false;
    found = static_cast<unsigned long>(at);
    return true;
}

// ---- statement texts ----

bool ProhibitedSQL(const unistring& sql) {
    ODBCXString text;
    if (!text.Assign(sql)) return true;  // too long to examine: refused
    const unsigned short* s = text.Units();
    const size_t length = text.GetLength();
    if (!s) return false;
    // The changing words are looked for at this one position, the first text after blanks and
    // comments. Words further on, as in "WHERE a = 'DELETE'", do not matter.
    const size_t at = SkipBlanksAndComments(s, length, 0);
    for (const char* word : kChangingWords)
        if (StartsWithIgnoringCase(s, length, at, word)) return true;
    return HoldsSecondStatement(s, length);
}

bool MakeCountStatement(const unistring& query, unistring& count) {
    size_t length = 0;
    const size_t select = query.GetToken(0, length);
    // The whole token must equal SELECT, so "SELECTED a FROM t" gives no count.
    if (select == unistring::npos || !TokenIs(query, select, length, kSqlStrSelect)) return false;
    const size_t afterSelect = select + length;
    size_t at = afterSelect;
    for (;;) {
        const size_t token = query.GetToken(at, length);
        if (token == unistring::npos) return false;
        if (TokenIs(query, token, length, kSqlStrFrom)) {
            // Keeps whatever stands before SELECT and its spelling. For "select a from t where b =
            // 'x'" the kept part is "select", and the rest is appended from "from" on, giving
            // "select COUNT (*) from t where b = 'x'".
            count = unistring(query, 0, afterSelect);
            count += kSqlStrCountStar;
            count.append(query, token);
            return true;
        }
        at = token + length;
    }
}

// ---- the pair handed to the hooks ----

QXSimpleODBC::~QXSimpleODBC() {
    // The query goes first because it was made on the connection. Parts that are not owned are
    // left alone, so their owner must outlive this pair.
    if (mOwnsQuery && mQuery) {
        mQuery->Release();
        delete mQuery;
    }
    if (mOwnsConnection && mConnection) {
        mConnection->Disconnect(true, false);
        delete mConnection;
    }
}

// ---- the translator ----

QXImportODBC::QXImportODBC(QXTranslationProfile* profile)
    : QXImportODBC(profile, std::make_unique<QXODBC::ODBCConnection>()) {}

// Takes ownership of the connection but does not open it; that waits for OpenTranslator or
// EditOptions. The connection must not be null, as mQuery is created from it here.
QXImportODBC::QXImportODBC(QXTranslationProfile* profile, std::unique_ptr<QXODBC::ODBCConnection> connection)
    : QXImportTranslator(profile), mConnection(std::move(connection)) {
    mAskFirstRow = false;
    mQuery = mConnection->NewQuery(false);
}

QXImportODBC::~QXImportODBC() {
    // The query is released and destroyed while its connection still exists, and the connection is
    // closed after that.
    if (mQuery) mQuery->Release();
    mQuery.reset();
    if (mConnection) mConnection->Disconnect(true, false);
}

// Null when the translator was given another kind of profile, or none; the callers test for this.
QXODBCConnProfile* QXImportODBC::Profile() const { return dynamic_cast<QXODBCConnProfile*>(mProfile); }

bool QXImportODBC::StepRuns() const {
    QXSession* session = GetSession();
    return session && session->GetScriptRuntime().GetCurrentStepID() != 0;
}

bool QXImportODBC::StepWithoutDialog() const {
    QXSession* session = GetSession();
    return session && (session->GetScriptRuntime().GetCurrentStepFlags() & kStepWithoutDialog) != 0;
}

// Without a session nothing is shown, and the caller learns of the failure from the returned code
// alone.
void QXImportODBC::ShowError(const DBError& error) const {
    if (QXSession* session = GetSession()) session->HandleError(error);
}

void QXImportODBC::SetLastODBCError(const DBError& error) const {
    QXSession* session = GetSession();
    if (auto* runtime = session ? dynamic_cast<EngineScriptRuntime*>(&session->GetScriptRuntime()) : nullptr)
        runtime->SetLastODBCError(error);
}

void QXImportODBC::ClearAccount() {
    // Covers an account that was kept past connecting but is not meant to be stored. With
    // kUseStoredAccount set, the name and password stay in the profile.
    if (QXODBCConnProfile* profile = Profile();
        profile && profile->HasFlag(QXTranslationProfile::kKeepAccount) &&
        !profile->HasFlag(QXTranslationProfile::kUseStoredAccount)) {
        profile->GetUserName().clear();
        profile->GetPassword().clear();
    }
}

// The outer loop chooses the source, the inner one asks for the account and connects. On success
// ok is true and the result 0; on failure ok is false and the result is an error code.
DBError QXImportODBC::GetDSNPwdwithConnection(QXODBCConnProfile& profile, UniversalPath& path, bool& ok) {
    ok = true;
    // Declared outside both loops, so choosing another source does not grant fresh attempts.
    uint16_t attempts = 0;
    unistring dsn;
    profile.GetDsn(dsn);
    const bool fileDSN = profile.IsFileDSN();
    for (;;) {
        bool chosen = false;
        if (mOptionsRequested || (!StepWithoutDialog() && !fileDSN)) {
            // The pair owns the query made for the hook but not the connection. The query is thus
            // released at the end of this block, before any attempt to connect.
            QXSimpleODBC pair(mConnection.get(), mConnection->NewQuery(false).release(), false, true);
            if (!SpecifyImportSource(dsn, pair)) {
                ok = false;
                return kCancelled;
            }
            profile.SetDsn(dsn);
            path.mName = dsn;
            chosen = true;
        }
        for (;;) {
            bool remember = profile.HasFlag(QXTranslationProfile::kUseStoredAccount);
            unistring account, password;
            if (remember) {
                // The profile's account is used just when the flag says so. Otherwise the login
                // starts empty, even if the profile holds a name, and SpecifyPassword may fill it
                // in.
                account = profile.GetUserName();
                password = profile.GetPassword();
            }
            if (!(remember && StepWithoutDialog()) &&
                !SpecifyPassword(&path, dsn, profile, remember, account, password)) {
                // Refusing the password dialog leads back to the choice of source if there was
                // one. A file data source, or one never offered for choice, has nothing to go back
                // to and ends as cancelled.
                if (fileDSN || !chosen) {
                    ok = false;
                    return kCancelled;
                }
                break;  // choose the source again
            }
            // Stored before connecting, because the next round reads the choice back from the
            // profile after a failure.
            profile.SetFlag(QXTranslationProfile::kUseStoredAccount, remember);
            const unistring& target = fileDSN ? profile.GetConnectString() : dsn;
            QXODBC::Authentication login{account, password, unistring(), unistring(), unistring()};
            const DBError connected = mConnection->Connect(nullptr, target, login, fileDSN, true);
            if (connected == 0) {
                // With remember the working login is written to the profile. Without it the
                // profile's account is emptied, unless kKeepAccount holds it until ClearAccount
                // runs.
                if (remember) {
                    profile.GetUserName() = account;
                    profile.GetPassword() = password;
                } else if (!profile.HasFlag(QXTranslationProfile::kKeepAccount)) {
                    profile.GetUserName().clear();
                    profile.GetPassword().clear();
                }
                return 0;
            }
            if (StepWithoutDialog()) {
                ok = false;
                return kCannotConnect;
            }
            // The first two failures show kConnectFailed and go round again; the third makes
            // attempts 3 and gives up.
            if (++attempts > 2) {
                ShowError(kThirdFailure);
                SetLastODBCError(kGaveUp);
                ok = false;
                return kGaveUp;
            }
            ShowError(kConnectFailed);
        }
    }
}

bool QXImportODBC::EditOptions(std::vector<UniversalPath>&, const DBFileUser& fileUser) {
    QXODBCConnProfile* profile = Profile();
    if (mFailed || !profile) return false;
    UniversalPath scratch;
    bool ok = false;
    DBError error = GetDSNPwdwithConnection(*profile, scratch, ok);
    if (error == 0 && ok && !profile->HasFlag(kConnectOnly)) {
        // A hook that answers false without naming an error means that the user cancelled.
        if (!SpecifyDesignTimeQuery(fileUser, error) && error == 0) error = kCancelled;
    }
    if (error != 0) {
        SetFailed(error);
        CloseTranslator();
        return false;
    }
    return true;
}

// The order is fixed: work out the query, connect, let the hook see it, then check and execute. It
// returns true without having executed anything for kConnectOnly, for a deferred query and for a
// query merely handed to BuildExecutionTimeQuery.
bool QXImportODBC::OpenTranslator(UniversalPath& path) {
    QXODBCConnProfile* profile = Profile();
    if (mFailed || !profile) return false;
    QXSession* session = GetSession();
    auto* runtime = session ? dynamic_cast<EngineScriptRuntime*>(&session->GetScriptRuntime()) : nullptr;
    if (runtime) {
        // Until the source answers otherwise, the ODBC error text is the engine's default.
        DBError initial(EngineScriptRuntime::kODBCError);
        initial.Set(ErrorString(EngineScriptRuntime::kODBCError, DBResource::GetResourceString(129, 639, 1)));
        runtime->SetLastODBCError(initial);
    }
    if (profile->mQueryType == 1) {
        // The query is the step's calculation 0, computed now.
        if (StepRuns()) {
            DBData value;
            session->GetScriptRuntime().SolveCalculation(value, 0, 1, false, nullptr, nullptr);
            unistring text;
            const Text& whole = value.GetAsText();
            whole.GetTextBuffer().Get(text, 0, whole.GetLength());
            profile->SetQuery(text);
        } else {
            // No step runs, so there is no calculation to solve. Opening then ends after the
            // connection, and RestartFile answers false while this is set.
            mDeferQuery = true;
        }
    }
    bool ok = false;
    DBError error = GetDSNPwdwithConnection(*profile, path, ok);
    if (error == 0 && profile->HasFlag(kConnectOnly)) return true;
    if (error == 0 && (mOptionsRequested || (!StepWithoutDialog() && profile->mQueryType == 1))) {
        if (!SpecifyExecutionTimeQuery(error) && error == 0) error = kCancelled;
    }
    if (error == 0 && mDeferQuery) return true;
    if (error == 0) {
        if (StepRuns() || profile->HasFlag(kRunWithoutStep)) {
            const unistring& text = profile->GetRuntimeQuery();
            // Tested before anything is sent, so a refused statement does not reach the source.
            if (profile->HasFlag(kRefuseChanges) && ProhibitedSQL(text)) {
                error = kRefused;
            } else {
                error = mQuery->ExecuteDirect(text, -1);
                if (error == 0) ClearAccount();
            }
        } else {
            unistring dsn, query = profile->GetQuery();
            profile->GetDsn(dsn);
            // Owns neither part: mQuery and mConnection go on being used after the hook returns.
            QXSimpleODBC pair(mConnection.get(), mQuery.get(), false, false);
            if (BuildExecutionTimeQuery(dsn, query, pair, true)) profile->SetQuery(query);
            else error = kCancelled;
        }
    }
    if (error != 0) {
        SetFailed(error);
        SetLastODBCError(error);
        return false;
    }
    return true;
}

bool QXImportODBC::TranslateHeader() {
    mRecordCount = 0;
    // Needs an executed query. A statement without a result set, such as an UPDATE, has no columns
    // and fails here with kNoColumns.
    mColumnCount = mQuery->GetColumnCount();
    if (mColumnCount < 1) {
        SetFailed(kNoColumns);
        return false;
    }
    mRecordCount = mQuery->GetRowCount();
    // A negative count means that the source does not tell. If counting by statement fails as
    // well, the negative value stays and stands for an unknown number.
    if (mRecordCount < 0) {
        long long counted = -1;
        if (GetRowCount(counted)) mRecordCount = counted;
    }
    return true;
}

bool QXImportODBC::GetRowCount(long long& count) {
    QXODBCConnProfile* profile = Profile();
    if (!profile) return false;
    unistring statement;
    if (!MakeCountStatement(profile->GetQuery(), statement)) return false;
    QXODBC::ODBCConnection* connection = mConnection.get();
    std::unique_ptr<QXODBC::ODBCConnection> second;
    // For these servers the count runs on a connection of its own, apart from the result open in
    // mQuery. That needs a second login, so with name and password both empty there is no count.
    if (mConnection->GetDBMSType() == QXODBC::ODBCConnection::kSQLServer && mConnection->GreaterOrEqualVersion10()) {
        if (profile->GetUserName().empty() && profile->GetPassword().empty()) return false;
        second = mConnection->NewConnection();
        QXODBC::Authentication login{profile->GetUserName(), profile->GetPassword(), unistring(), unistring(),
                                     unistring()};
        second->Connect(nullptr, profile->GetConnectString(), login, false, true);
        connection = second.get();
    }
    bool counted = false;
    std::unique_ptr<QXODBC::ODBCQuery> query = connection->NewQuery(false);
    if (query->ExecuteDirect(statement, -1) == 0 && query->NextRow()) {
        count = query->GetColumnDBData(0).GetAsNumber().AsLongLong();
        counted = true;
    }
    // The query is released before the second connection it may belong to is closed.
    query->Release();
    query.reset();
    if (second) second->Disconnect(true, false);
    return counted;
}

bool QXImportODBC::RestartFile(bool withNames) {
    bool result = QXImportTranslator::RestartFile(withNames);
    if (mDeferQuery || !TranslateHeader()) {
        result = false;
    } else if (withNames) {
        for (int16_t i = 0; i < int16_t(mColumnCount); ++i) {
            mColumnNames.push_back(mQuery->GetColumnName(i));
            mColumnTypes.push_back(mQuery->GetColumnDBDataType(i));
        }
    }
    // Names the base class on purpose: the override in this class would restart the query, which
    // is left to the caller's own RestartData.
    QXImportTranslator::RestartData();
    return result;
}

void QXImportODBC::RestartData() {
    QXImportTranslator::RestartData();
    QXODBCConnProfile* profile = Profile();
    if (!profile || profile->GetQuery().empty()) return;
    const DBError error = mQuery->Restart(profile->GetRuntimeQuery());
    // A failed restart is stored and shown, but it does not mark the translator as failed.
    if (error != 0) {
        SetLastODBCError(error);
        ShowError(error);
    }
}

bool QXImportODBC::GetNextRecord() {
    // mFailed is tested first, so the query is not touched after a failure.
    if (mFailed || !mQuery->NextRow()) return false;
    QXImportTranslator::GetNextRecord();
    return true;
}

bool QXImportODBC::GetNextField(DBData* data) {
    if (data) {
        data->Clear();
        data->SetLocale(Locale(Locale::kSystem));
    }
    // Tested before the base class moves on. With 4 columns the call is refused once mFieldIndex
    // is 3. The data have been cleared by then, so the caller does not keep the previous field's
    // value.
    if (mFieldIndex + 1 >= mColumnCount) return false;
    QXImportTranslator::GetNextField(data);
    if (data) {
        // With null data the field is passed over without fetching its value. Otherwise each value
        // is delivered as text, whatever type mColumnTypes names for the column.
        unistring value;
        mQuery->GetColumnData(int16_t(mFieldIndex), value);
        data->SetAsText(value, Locale(Locale::kSystem), kDBText);
    }
    return true;
}

void QXImportODBC::GetDataSourceName(unistring& name) const {
    name.clear();
    if (QXODBCConnProfile* profile = Profile()) profile->GetDsn(name);
}

// Forgets the account where the flags ask for it; the connection itself stays open until the
// destructor.
void QXImportODBC::CloseTranslator() { ClearAccount(); }

}  // namespace Quarn
