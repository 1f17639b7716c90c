/*
 * Reaches databases through the unixODBC driver manager: it lists data sources, turns a file data
 * source into a connection string, opens connections and runs statements on them. A connection
 * keeps its source, login and commit mode, so a lost link can be opened again without the caller.
 * A query sends its statements and catalog calls through Run, which reconnects through the owning
 * connection and repeats the call when the link was lost. Each run starts on a new statement
 * handle and describes its columns, after which NextRow fetches a row and the column getters read
 * from that stored row. FinishResults passes over the remaining result sets, refreshes the output
 * parameters and keeps the error for later calls.
 */
#include "DBEngine/ODBC/UnixODBC/UnixODBCConnection.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "Support/Locale/Locale.h"
#include "Support/Runtime/ErrorString.h"
#include "Support/Runtime/Task.h"
#include "Support/Text/UnicodeSupport.h"

namespace Quarn::QXODBC {

namespace {

// Answered by LoopConnect when the user stops a wait; it replaces the connection error that led to
// the wait.
constexpr int kCancelled = 1;
constexpr int kConnectFailed = 1404;
// Answered by RunOnce when the owning connection has no open handle to allocate a statement from.
constexpr int kNoStatement = 1407;
constexpr int kStatementFailed = 1409;

// The wide ODBC calls take a writable pointer, so the text is copied. The closing zero means that
// even an empty text yields a valid pointer to one unit.
std::vector<SQLWCHAR> Wide(const unistring& text) {
    std::vector<SQLWCHAR> units(text.begin(), text.end());
    units.push_back(0);
    return units;
}

// The units a driver put into a buffer of capacity units for a reported byte length:
// never more than the buffer holds, whatever the driver claims.
size_t UnitsIn(SQLLEN reported, size_t capacity) {
    // With a capacity of 256 units, 20 reported bytes give 10 units and 512 bytes give 255, the
    // last unit being the terminator's. Negative reports such as SQL_NO_TOTAL also give 255, so a
    // caller has to handle SQL_NULL_DATA before asking.
    if (reported < 0 || size_t(reported) / sizeof(SQLWCHAR) >= capacity) return capacity - 1;
    return size_t(reported) / sizeof(SQLWCHAR);
}

// An ODBC connection-string attribute. A value that could end the attribute or add one of
// its own (a separator, a brace, an equals sign, surrounding blanks) goes in braces with a
// closing brace doubled; other values go plain, as not every driver reads braces.
void AppendAttribute(unistring& text, const char* key, const unistring& value) {
    // The empty test comes first because front and back are undefined on an empty text.
    bool plain = value.empty() || (value.front() != ' ' && value.back() != ' ');
    for (unsigned short unit : value)
        if (unit == ';' || unit == '{' || unit == '}' || unit == '=') plain = false;
    text.AppendAscii(key);
    text.AppendAscii(plain ? "=" : "={");
    // The value a}b under the key PWD comes out as PWD={a}}b}; while the value ab comes out as
    // PWD=ab; with no braces. The key is written unchanged, so the caller must see that it holds
    // no separator.
    for (unsigned short unit : value) {
        text.push_back(unit);
        if (!plain && unit == '}') text.push_back(unit);
    }
    text.AppendAscii(plain ? ";" : "};");
}

// SQLGetInfoW counts its buffer and its answer in bytes, hence sizeof here and UnitsIn below. A
// failed call gives an empty text, and the search for a zero cuts the text short if the driver
// reported more than it wrote.
unistring InfoText(SQLHDBC dbc, SQLUSMALLINT kind) {
    SQLWCHAR buffer[256] = {};
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetInfoW(dbc, kind, buffer, sizeof buffer, &length))) return {};
    const size_t units = UnitsIn(length, std::size(buffer));
    return unistring(reinterpret_cast<const unsigned short*>(buffer), std::find(buffer, buffer + units, 0) - buffer);
}

}  // namespace

// Sources are appended to the list without clearing it. An error part way ends the listing just as
// its natural end does, and the entries found so far stay.
void UnixODBCNative::ListDataSources(DSNList& list, bool) {
    SQLHENV env = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) return;
    // The version has to be declared before the environment is used for anything else; without it
    // the driver manager answers later calls with a sequence error.
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLWCHAR name[SQL_MAX_DSN_LENGTH + 1], description[1024];
    SQLSMALLINT nameLength = 0, descriptionLength = 0;
    for (SQLUSMALLINT direction = SQL_FETCH_FIRST;; direction = SQL_FETCH_NEXT) {
        // The buffer sizes are given in characters here, unlike the bytes SQLGetInfoW takes in
        // InfoText.
        const SQLRETURN rc = SQLDataSourcesW(env, direction, name, SQLSMALLINT(std::size(name)), &nameLength, description,
                                             SQLSMALLINT(std::size(description)), &descriptionLength);
        if (!SQL_SUCCEEDED(rc)) break;
        // Lengths in characters, bounded by the buffers whatever the manager claims.
        auto text = [](const SQLWCHAR* units, SQLSMALLINT length, size_t capacity) {
            const size_t count = std::min<size_t>(length < 0 ? 0 : size_t(length), capacity - 1);
            return unistring(reinterpret_cast<const unsigned short*>(units), std::find(units, units + count, 0) - units);
        };
        list.push_back({text(name, nameLength, std::size(name)),
                        text(description, descriptionLength, std::size(description))});
    }
    SQLFreeHandle(SQL_HANDLE_ENV, env);
}

std::unique_ptr<ODBCConnection> UnixODBCNative::NewConnection() { return std::make_unique<UnixODBCConnection>(); }

namespace {

// The key of a line of an ini file, lower case and without blanks, and its value without
// surrounding blanks; false for a line without "=".
bool IniEntry(const std::string& line, std::string& key, std::string& value) {
    // The first equals sign splits the line, so a value may hold more of them: "Server Name = a=b
    // " gives the key servername and the value a=b.
    const size_t equals = line.find('=');
    if (equals == std::string::npos) return false;
    key.clear();
    for (char c : line.substr(0, equals))
        if (c != ' ' && c != '\t' && c != '\r') key.push_back(char(std::tolower(static_cast<unsigned char>(c))));
    const size_t first = line.find_first_not_of(" \t", equals + 1);
    // The value's start skips blanks and tabs but not a carriage return, while its end skips all
    // three. For "key= " followed by a carriage return, first lands on the return and last on the
    // equals sign, so last < first and the value is empty.
    const size_t last = line.find_last_not_of(" \t\r");
    value = first == std::string::npos || last < first ? std::string() : line.substr(first, last - first + 1);
    return true;
}

unistring FromUTF8(const std::string& bytes) {
    unistring text;
    text.ConvertFromCString(bytes.c_str(), Unicode::kEncoding_UTF8);
    return text;
}

std::string Lower(std::string text) {
    // The cast matters: tolower is undefined for a negative char, which is what bytes above 127
    // are where char is signed.
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

// True needs a file that opened and was read to its end without either key. Sections are not
// looked at, so a password key under any heading counts, and IniEntry has already removed case and
// blanks from the key.
bool UnixODBCNative::HoldsNoPassword(const std::string& file) {
    std::ifstream in(file);
    if (!in) return false;
    std::string line, key, value;
    while (std::getline(in, line))
        if (IniEntry(line, key, value) && (key == "pwd" || key == "password")) return false;
    // getline stops in the same way at the end of the file and on a read error; bad tells them
    // apart, so a file read in part is not taken for one without a password.
    return !in.bad();
}

// Takes an absolute path to an existing directory whose name holds none of the characters that
// have a meaning in a connection string. On refusal the folder set before stays in force.
bool UnixODBCNative::SetFileDSNFolder(const std::string& folder) {
    std::error_code error;
    // The overload with an error code reports a missing or unreadable path as false instead of
    // throwing.
    if (folder.empty() || folder[0] != '/' || folder.find_first_of(";{}=") != std::string::npos ||
        !std::filesystem::is_directory(folder, error))
        return false;
    mFileDSNFolder = folder;
    return true;
}

// Walks the driver manager's list and compares whole names without regard to case. If no
// environment can be allocated the answer is false, which makes FileDataSource refuse the file.
bool UnixODBCNative::IsRegisteredDriver(const std::string& name) const {
    SQLHENV env = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) return false;
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLCHAR driver[512], attributes[2048];
    SQLSMALLINT driverLength = 0, attributesLength = 0;
    bool found = false;
    // The found test in the loop header stops the walk at the first match, and both the end of the
    // list and an error leave through the break. Either way the environment is freed below.
    for (SQLUSMALLINT direction = SQL_FETCH_FIRST; !found; direction = SQL_FETCH_NEXT) {
        if (!SQL_SUCCEEDED(SQLDrivers(env, direction, driver, SQLSMALLINT(sizeof driver), &driverLength, attributes,
                                      SQLSMALLINT(sizeof attributes), &attributesLength)))
            break;
        const size_t length = std::min<size_t>(driverLength < 0 ? 0 : size_t(driverLength), sizeof driver - 1);
        const char* text = reinterpret_cast<const char*>(driver);
        found = Lower(std::string(text, std::find(text, text + length, '\0'))) == Lower(name);
    }
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return found;
}

// Builds a connection string from a file in the configured folder. The caller's connection text is
// written after every check has passed, so it is unchanged when the answer is false.
bool UnixODBCNative::FileDataSource(const unistring& name, unistring& connection) {
    constexpr size_t kLongestName = 255;
    // Refusing a leading dot rules out "." and "..". Together with the character test below, which
    // admits no slash, the joined path names an entry directly in the folder.
    if (mFileDSNFolder.empty() || name.empty() || name.size() > kLongestName || name[0] == '.') return false;
    std::string plain;
    for (unsigned short unit : name) {
        const bool allowed = (unit >= 'a' && unit <= 'z') || (unit >= 'A' && unit <= 'Z') ||
                             (unit >= '0' && unit <= '9') || unit == '.' || unit == '_' || unit == '-';
        if (!allowed) return false;
        // The allowed characters are all ASCII, so narrowing the unit to a char loses nothing.
        plain.push_back(char(unit));
    }
    const std::string path = mFileDSNFolder + "/" + plain;
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error) || !HoldsNoPassword(path)) return false;
    // The file's attributes become the connection text, as the driver manager of this
    // system reads no file data source itself; a key it could not carry refuses the file.
    std::ifstream in(path);
    std::string line, key, value, driver, section;
    unistring text;
    while (std::getline(in, line)) {
        const size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == ';' || line[first] == '#') continue;
        if (line[first] == '[') {
            // For "[ODBC]" first is 0 and the bracket is at 5, so four characters from position 1
            // are taken, giving odbc. Without a closing bracket the rest of the line becomes the
            // name.
            section = Lower(line.substr(first + 1, line.find(']', first) - first - 1));
            continue;
        }
        // Entries before the first heading or under another heading are passed over, as are lines
        // without an equals sign; none of these refuses the file.
        if (section != "odbc" || !IniEntry(line, key, value)) continue;
        // AppendAttribute quotes values but not keys, so a separator or brace in a key would
        // change the structure of the string. An equals sign cannot occur, as IniEntry splits at
        // the first one.
        if (key.empty() || key.find_first_of(";{}") != std::string::npos) return false;
        // The driver is held back so that it can be checked and put first. If the file names
        // several, the last one counts.
        if (key == "driver") {
            driver = value;
            // The braces are taken off because the registered name is compared without them and
            // AppendAttribute adds its own where needed: {My Driver} becomes My Driver.
            if (driver.size() >= 2 && driver.front() == '{' && driver.back() == '}')
                driver = driver.substr(1, driver.size() - 2);
            continue;
        }
        // IniEntry made the key lower case; the connection string carries it in upper case.
        std::string upper = key;
        for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
        AppendAttribute(text, upper.c_str(), FromUTF8(value));
    }
    if (in.bad() || driver.empty() || !IsRegisteredDriver(driver)) return false;
    connection.clear();
    // A file with driver=Foo and server=db1 in its odbc section ends up as DRIVER=Foo;SERVER=db1;
    // whatever the order of the two lines.
    AppendAttribute(connection, "DRIVER", FromUTF8(driver));
    connection += text;
    return true;
}

// The environment belongs to the object, not to a single connection: Drop leaves it alone, so
// Reconnect can allocate a new connection handle from it. Without an environment TryConnect fails
// at once.
UnixODBCConnection::UnixODBCConnection() {
    SQLHENV env = SQL_NULL_HENV;
    if (SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) {
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        mEnv = env;
    }
}

UnixODBCConnection::~UnixODBCConnection() {
    // The connection handle goes first, since an environment cannot be freed while connections
    // allocated from it remain.
    Drop();
    if (mEnv) SQLFreeHandle(SQL_HANDLE_ENV, mEnv);
}

// Reads the first diagnostic record of a handle. It must run before the handle is freed or used
// for another ODBC call, as either discards the record. A missing handle or record gives a general
// code chosen by the handle type, so a failure does not turn into success.
DBError UnixODBCConnection::Diagnostic(short handleType, void* handle) const {
    // A state is five characters, plus one for the terminator.
    SQLWCHAR state[6] = {}, message[1024] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (!handle || !SQL_SUCCEEDED(SQLGetDiagRecW(handleType, handle, 1, state, &native, message,
                                                 SQLSMALLINT(std::size(message)), &length)))
        return handleType == SQL_HANDLE_DBC ? kConnectFailed : kStatementFailed;
    // A length in characters here; bounded by the buffer all the same.
    const size_t units = std::min<size_t>(length < 0 ? 0 : size_t(length), std::size(message) - 1);
    const unistring text(reinterpret_cast<const unsigned short*>(message),
                         std::find(message, message + units, 0) - message);
    const unistring code(reinterpret_cast<const unsigned short*>(state), std::find(state, state + 5, 0) - state);
    return ProcessExtendedError(code, text, native);
}

// Keeps the source, login and modes in members before trying, because LoopConnect and later
// Reconnect work from these and not from arguments. A connection already open is dropped first,
// even if the new attempt then fails.
DBError UnixODBCConnection::Connect(const DBFileUser*, const unistring& source, const Authentication& login,
                                    bool fileDSN, bool autoCommit) {
    Drop();
    mSource = source;
    mLogin.SetToUserNamePassword(login.mAccount, login.mPassword);
    mFileDSN = fileDSN;
    mAutoCommit = autoCommit;
    const DBError error = LoopConnect();
    // The session's settings are the server's own when they cannot be made.
    if (error == 0) (void)SetupConnection();
    return error;
}

// Runs after each successful connect, as session settings end with the session. A failed Oracle
// statement is returned, and Reconnect passes it on though Connect ignores it; the MySQL and SQL
// Server statements are tried without regard to their outcome.
DBError UnixODBCConnection::SetupConnection() {
    // A new ODBC connection starts in autocommit, so the remembered mode has to be applied again.
    SetAutoCommitMode(mAutoCommit ? 1 : 0);
    // Cleared first, as this object may have learned true from an earlier session or another
    // server.
    mUTF8Results = false;
    // Run on a bare statement: a statement of UnixODBCQuery would connect again on a lost
    // link, and that connection would set itself up in turn.
    auto run = [this](const char* sql) -> DBError {
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        if (!mDbc || !SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, mDbc, &stmt))) return kStatementFailed;
        unistring text;
        text.AppendAscii(sql);
        std::vector<SQLWCHAR> units = Wide(text);
        const SQLRETURN rc = SQLExecDirectW(stmt, units.data(), SQLINTEGER(text.size()));
        // The diagnostic is read before the statement is freed, and a statement that merely found
        // no data counts as done.
        const DBError error = SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA ? DBError() : Diagnostic(SQL_HANDLE_STMT, stmt);
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        return error;
    };
    // A stand-in is not the server its type names: that server's settings mean nothing to it.
    if (mStandIn) return 0;
    switch (mDBMSType) {
    case kOracle: return run("ALTER SESSION SET NLS_TIMESTAMP_FORMAT = 'YYYY-MM-DD HH24:MI:SS.FF6'");
    case kMySQL:
        (void)run("SET SQL_MODE='STRICT_ALL_TABLES'");
        mUTF8Results = ResultsInUTF8();
        break;
    case kSQLServer:
        (void)run("SET ARITHABORT, CONCAT_NULL_YIELDS_NULL ON;");
        (void)run("SET NUMERIC_ROUNDABORT OFF;");
        break;
    default: break;
    }
    return 0;
}

namespace {

std::mutex sWaitsMutex;
// Hands out a reference to shared data, so the caller must hold sWaitsMutex for as long as it uses
// the result.
UnixODBCConnection::Waits& WaitTable() {
    using namespace std::chrono_literals;
    // By default four further attempts follow the first one, after waits of 5, 10, 20 and 40
    // seconds, 75 seconds in all besides the attempts themselves.
    static UnixODBCConnection::Waits waits{5s, 10s, 20s, 40s};
    return waits;
}

// The stand-in types by data source name (guarded by sWaitsMutex).
std::vector<std::pair<unistring, int32_t>>& StandIns() {
    static std::vector<std::pair<unistring, int32_t>> standIns;
    return standIns;
}

// Zero stands for no entry, which is why SetStandInType treats a type of zero as a removal.
int32_t StandInType(const unistring& source) {
    std::lock_guard<std::mutex> hold(sWaitsMutex);
    for (const auto& [name, type] : StandIns())
        if (name == source) return type;
    return 0;
}

}  // namespace

// Returns a copy taken under the lock, so LoopConnect can go through its waits for over a minute
// without holding the mutex or seeing a change made meanwhile.
UnixODBCConnection::Waits UnixODBCConnection::GetConnectWaits() {
    std::lock_guard<std::mutex> hold(sWaitsMutex);
    return WaitTable();
}

void UnixODBCConnection::SetConnectWaits(UnixODBCConnection::Waits waits) {
    std::lock_guard<std::mutex> hold(sWaitsMutex);
    WaitTable() = std::move(waits);
}

void UnixODBCConnection::SetStandInType(const unistring& source, int32_t type) {
    std::lock_guard<std::mutex> hold(sWaitsMutex);
    auto& standIns = StandIns();
    // Removing before adding keeps at most one entry for a name. A connection that is already open
    // keeps its type until TryConnect runs again.
    standIns.erase(std::remove_if(standIns.begin(), standIns.end(), [&](const auto& e) { return e.first == source; }),
                   standIns.end());
    if (type != 0) standIns.emplace_back(source, type);
}

// Tries at once, then once more after each wait for as long as the error is kConnectionLost;
// success or another error ends the loop. The session is not set up here, which is left to the
// caller.
DBError UnixODBCConnection::LoopConnect() {
    using Clock = std::chrono::steady_clock;
    constexpr long kConnectTask = 137;
    Task task(kConnectTask, 1, 0, 0);
    task.Begin();
    DBError error = TryConnect();
    // Where the policy does not allow waiting the list is empty, so the first attempt is the only
    // one.
    const Waits waits = mWaitPolicy.mMayWait ? GetConnectWaits() : Waits();
    for (const std::chrono::milliseconds wait : waits) {
        if (error != ODBCConnection::kConnectionLost) break;
        const Clock::time_point until = Clock::now() + wait;
        bool stopped = false;
        // The user may stop the wait at any moment, a wait of nothing too; no further
        // attempt then.
        bool unwanted = false;
        for (;;) {
            stopped = !task.Continue(task.GetCurrentValue());
            // Whoever the connection is for went away: the last answer stands.
            unwanted = !stopped && mWaitPolicy.mGoOn && !mWaitPolicy.mGoOn();
            const Clock::time_point now = Clock::now();
            if (stopped || unwanted || now >= until) break;
            // Sleeping in slices of at most 100 ms keeps the checks above frequent: a wait of 250
            // ms sleeps about 100, 100 and 50 ms and asks before each slice.
            std::this_thread::sleep_for(std::min<Clock::duration>(until - now, std::chrono::milliseconds(100)));
        }
        if (stopped) {
            error = kCancelled;
            break;
        }
        if (unwanted) break;
        error = TryConnect();
    }
    task.End();
    return error;
}

// Mode 1 turns autocommit on, other values turn it off. Without a connection the mode is just
// remembered, and SetupConnection applies it after the next connect.
void UnixODBCConnection::SetAutoCommitMode(int32_t mode) {
    mAutoCommit = mode == 1;
    if (mDbc)
        SQLSetConnectAttr(mDbc, SQL_ATTR_AUTOCOMMIT,
                          reinterpret_cast<SQLPOINTER>(mode == 1 ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0);
}

// Kind 0 commits and other kinds roll back. The transaction belongs to the connection, so this
// ends the work of every statement on it.
DBError UnixODBCConnection::Commit(int16_t kind) {
    if (!mDbc) return kConnectFailed;
    if (!SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, mDbc, kind == 0 ? SQL_COMMIT : SQL_ROLLBACK)))
        return Diagnostic(SQL_HANDLE_DBC, mDbc);
    return 0;
}

// Makes a single attempt with no waits, using the source and login kept by Connect. An error from
// the setup is returned although the new connection is then open.
DBError UnixODBCConnection::Reconnect() {
    Drop();
    const DBError error = TryConnect();
    return error == 0 ? SetupConnection() : error;
}

// Expects no connection to be open, since it overwrites mDbc. Connect and Reconnect drop the old
// one first, and a failed attempt drops its own handle, so LoopConnect can simply call again.
DBError UnixODBCConnection::TryConnect() {
    if (!mEnv) return 1401;
    SQLHDBC dbc = SQL_NULL_HDBC;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, mEnv, &dbc))) return kConnectFailed;
    // Stored before connecting so that Drop can release the handle when the attempt fails.
    mDbc = dbc;
    const unistring& account = mLogin.GetUserName();
    const unistring& password = mLogin.GetPassword();
    SQLRETURN rc;
    // An equals sign marks a connection string: DSN=sales goes to SQLDriverConnectW, while plain
    // sales is a data source name for SQLConnectW.
    if (mFileDSN || mSource.find(static_cast<unsigned short>('=')) != unistring::npos) {
        unistring text = mSource;
        if (!text.empty() && text.back() != ';') text.AppendAscii(";");
        // Without an account neither attribute is added, not even a password that was given, and
        // the source's own login settings apply.
        if (!account.empty()) {
            AppendAttribute(text, "UID", account);
            AppendAttribute(text, "PWD", password);
        }
        std::vector<SQLWCHAR> units = Wide(text);
        // No window is passed and prompting is off, so incomplete details make the call fail
        // instead of opening a dialog.
        rc = SQLDriverConnectW(dbc, nullptr, units.data(), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
        // Overwrites the units that carried the password before the vector gives its memory back;
        // the other branch does the same with pwd.
        std::fill(units.begin(), units.end(), 0);
    } else {
        // Lengths in characters: the driver manager's conversion of a length of SQL_NTS
        // reads past the text.
        std::vector<SQLWCHAR> dsn = Wide(mSource), uid = Wide(account), pwd = Wide(password);
        // ODBC takes these lengths as 16-bit signed numbers. A text of 40000 units would wrap to a
        // negative length, so it is capped at 32767.
        auto length = [](const unistring& text) { return SQLSMALLINT(std::min<size_t>(text.size(), SHRT_MAX)); };
        rc = SQLConnectW(dbc, dsn.data(), length(mSource), account.empty() ? nullptr : uid.data(), length(account),
                         account.empty() ? nullptr : pwd.data(), length(password));
        std::fill(pwd.begin(), pwd.end(), 0);
    }
    if (!SQL_SUCCEEDED(rc)) {
        // Read before Drop, which frees the handle that holds the explanation.
        DBError error = Diagnostic(SQL_HANDLE_DBC, dbc);
        // A refusal the driver did not explain is still a failed connect.
        Drop();
        return error;
    }
    mDBMSType = DetectDBMSType(InfoText(dbc, SQL_DBMS_NAME));
    // Only a data source named by its name stands in: a connection string names none.
    const int32_t standIn = mFileDSN ? 0 : StandInType(mSource);
    mStandIn = standIn != 0;
    if (mStandIn) mDBMSType = standIn;
    mServerVersion = InfoText(dbc, SQL_DBMS_VER);
    const unistring quote = InfoText(dbc, SQL_IDENTIFIER_QUOTE_CHAR);
    // ODBC drivers answer a blank when identifiers cannot be quoted, and that is stored as 0, as
    // is an empty answer. Oracle gets the double quote whatever its driver says.
    mQuoteCharacter = mDBMSType == kOracle ? '"' : (quote.empty() || quote[0] == ' ' ? 0 : quote[0]);
    // Day-of-week conditions may go to the source as SQL.
    SQLUINTEGER functions = 0;
    mCapabilities[0] = SQL_SUCCEEDED(SQLGetInfoW(dbc, SQL_TIMEDATE_FUNCTIONS, &functions, sizeof functions, nullptr)) &&
                       (functions & SQL_FN_TD_DAYOFWEEK) != 0;
    return 0;
}

// Disconnecting must come first, as a handle that is still connected cannot be freed. Clearing the
// member makes a second call do nothing.
void UnixODBCConnection::Drop() {
    if (mDbc) {
        SQLDisconnect(mDbc);
        SQLFreeHandle(SQL_HANDLE_DBC, mDbc);
        mDbc = nullptr;
    }
}

DBError UnixODBCConnection::Disconnect(bool, bool) {
    Drop();
    return 0;
}

// The query keeps a reference to this connection, so the connection must outlive it.
std::unique_ptr<ODBCQuery> UnixODBCConnection::NewQuery(bool batched) {
    return std::make_unique<UnixODBCQuery>(*this, batched);
}

// The new object has its own environment and is not connected; source and login are not carried
// over.
std::unique_ptr<ODBCConnection> UnixODBCConnection::NewConnection() const {
    return std::make_unique<UnixODBCConnection>();
}

UnixODBCQuery::UnixODBCQuery(UnixODBCConnection& connection, bool batched)
    : ODBCQuery(connection, batched), mOwner(connection) {}

UnixODBCQuery::~UnixODBCQuery() { Free(); }

// Returns the query to the state before a run but leaves column descriptions, counts and output
// parameters, so these can still be read afterwards.
void UnixODBCQuery::Free() {
    if (mStmt) {
        // The driver holds pointers into the parameter buffers from SQLBindParameter, so the
        // statement is freed before the buffers are cleared.
        SQLFreeHandle(SQL_HANDLE_STMT, mStmt);
        mStmt = nullptr;
    }
    mRow.clear();
    mNulls.clear();
    mParameterBuffers.clear();
    mParameterLengths.clear();
    mInputCount = 0;
    mFinished = false;
    mFinishError = DBError(0);
}

// The text is widened inside the call because Run may make it again on a new statement. A limit of
// -1 means no limit, and 0 lets NextRow return no rows.
DBError UnixODBCQuery::ExecuteDirect(const unistring& sql, long rowLimit) {
    return Run(rowLimit, [&](void* stmt) {
        std::vector<SQLWCHAR> units = Wide(sql);
        return SQLExecDirectW(stmt, units.data(), SQLINTEGER(std::min<size_t>(sql.size(), INT_MAX)));
    });
}

// Values are matched to the markers by position, and markers beyond them become outputs: with
// three markers and two values, the third is an output. Values beyond the number of markers are
// ignored. An empty value is sent as an empty text, not as NULL.
DBError UnixODBCQuery::PrepareAndExecute(const unistring& sql, const std::vector<unistring>& values) {
    // The casts between the two 16-bit text types and the long lengths handed to the driver as
    // SQLLEN are valid only where these sizes agree; elsewhere the build stops here.
    static_assert(sizeof(SQLWCHAR) == sizeof(unsigned short) && sizeof(SQLLEN) == sizeof(long));
    constexpr size_t kOutputUnits = 4001;
    const DBError error = Run(-1, [&](void* stmt) {
        std::vector<SQLWCHAR> units = Wide(sql);
        SQLRETURN rc = SQLPrepareW(stmt, units.data(), SQLINTEGER(std::min<size_t>(sql.size(), INT_MAX)));
        if (!SQL_SUCCEEDED(rc)) return rc;
        SQLSMALLINT markers = 0;
        // If the driver cannot count the markers, none is bound and the statement is executed as
        // it stands.
        if (!SQL_SUCCEEDED(SQLNumParams(stmt, &markers)) || markers < 0) markers = 0;
        // Both lists get their full size before the first binding. The driver keeps the addresses
        // until execution, so growing a list later would leave it with stale pointers.
        mParameterBuffers.assign(size_t(markers), {});
        mParameterLengths.assign(size_t(markers), 0);
        for (SQLSMALLINT i = 0; i < markers; ++i) {
            const size_t at = size_t(i);
            const bool input = at < values.size();
            std::vector<unsigned short>& buffer = mParameterBuffers[at];
            if (input) {
                buffer.assign(values[at].data(), values[at].data() + values[at].size());
                buffer.push_back(0);
                mParameterLengths[at] = SQLLEN((buffer.size() - 1) * sizeof(SQLWCHAR));
            } else {
                // Output as UTF-8 bytes: MariaDB's driver writes narrow text even into a wide
                // buffer.
                buffer.assign(kOutputUnits * 2, 0);
                // Preset to NULL, so an output the driver does not fill in is read as having no
                // value.
                mParameterLengths[at] = SQL_NULL_DATA;
            }
            // An empty input still declares a size of 1, since a size of 0 may be refused as
            // invalid.
            const SQLULEN size = input ? std::max<size_t>(buffer.size() - 1, 1) : kOutputUnits - 1;
            // ODBC numbers parameters from 1, the lists from 0.
            rc = SQLBindParameter(stmt, SQLUSMALLINT(i + 1), input ? SQL_PARAM_INPUT : SQL_PARAM_OUTPUT,
                                  input ? SQL_C_WCHAR : SQL_C_CHAR, SQL_WVARCHAR, size, 0, buffer.data(),
                                  SQLLEN(buffer.size() * sizeof(SQLWCHAR)), &mParameterLengths[at]);
            if (!SQL_SUCCEEDED(rc)) return rc;
        }
        return SQLExecute(stmt);
    });
    // Set after Run, because RunOnce calls Free, which resets it to 0. ReadParameters needs it to
    // tell inputs from outputs.
    mInputCount = values.size();
    // Some drivers give the output values straight after execution: read them now, and
    // again when the result sets are run through.
    if (error == 0) ReadParameters();
    return error;
}

// Rebuilds the whole list from the bound buffers, so it may be called repeatedly. Inputs get an
// entry too, though without a value, which keeps positions in the list equal to marker positions.
void UnixODBCQuery::ReadParameters() {
    mParameters.clear();
    for (size_t at = 0; at < mParameterBuffers.size(); ++at) {
        BatchColumn parameter;
        parameter.mSQLType = SQL_WVARCHAR;
        parameter.mFlags = BatchColumn::kParameter | BatchColumn::kNullable;
        const long length = mParameterLengths[at];
        if (at >= mInputCount && length != SQL_NULL_DATA) {
            const auto* bytes = reinterpret_cast<const char*>(mParameterBuffers[at].data());
            // One byte is kept back for the terminator, and a longer length reported for a value
            // that was cut is held to this bound.
            const size_t capacity = mParameterBuffers[at].size() * sizeof(SQLWCHAR) - 1;
            const size_t count = length < 0 ? 0 : std::min<size_t>(size_t(length), capacity);
            const std::string text(bytes, std::find(bytes, bytes + count, '\0'));
            parameter.mValue.ConvertFromCString(text.c_str(), Unicode::kEncoding_UTF8);
            parameter.mHasValue = true;
        }
        mParameters.push_back(std::move(parameter));
    }
}

// Ends the reading of rows: once mFinished is set, NextRow returns false. The outcome is kept, so
// later calls return the same error without touching the driver again.
DBError UnixODBCQuery::FinishResults() {
    if (!mStmt) return 0;
    if (mFinished) return mFinishError;
    mFinished = true;
    // Each call passes over what is left of the current result set; SQL_NO_DATA ends them.
    SQLRETURN rc = SQL_SUCCESS;
    while (SQL_SUCCEEDED(rc = SQLMoreResults(mStmt))) {
    }
    DBError error = rc == SQL_NO_DATA ? DBError(0) : mOwner.Diagnostic(SQL_HANDLE_STMT, mStmt);
    // Drivers may deliver output values only after the last result set, so they are read once more
    // here.
    if (!mParameterBuffers.empty()) ReadParameters();
    // The rows of the first result set are gone.
    mRow.clear();
    mNulls.clear();
    mFinishError = error;
    return error;
}

// Asks the MySQL session which character set it sends results in. A failure at any step answers
// false. It uses its own bare statement for the same reason SetupConnection does.
bool UnixODBCConnection::ResultsInUTF8() const {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    if (!mDbc || !SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, mDbc, &stmt))) return false;
    unistring text;
    text.AppendAscii("SELECT @@character_set_results");
    std::vector<SQLWCHAR> units = Wide(text);
    char name[64] = {};
    SQLLEN got = 0;
    const bool read = SQL_SUCCEEDED(SQLExecDirectW(stmt, units.data(), SQLINTEGER(text.size()))) &&
                      SQL_SUCCEEDED(SQLFetch(stmt)) &&
                      SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_CHAR, name, sizeof name, &got)) && got > 0;
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    name[sizeof name - 1] = 0;
    return read && (std::string(name) == "utf8mb4" || std::string(name) == "utf8" || std::string(name) == "utf8mb3");
}

namespace {

// Strict UTF-8 into UTF-16, every NUL kept: false for bytes that are not UTF-8 (a stray
// continuation, a cut or overlong sequence, a surrogate, past U+10FFFF).
bool DecodeUTF8(const std::string& bytes, unistring& out) {
    out.clear();
    // UTF-16 needs no more units than UTF-8 needs bytes, so this reservation is enough.
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        const unsigned char lead = (unsigned char)bytes[i];
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        }
        size_t more = 0;
        uint32_t code = 0, least = 0;
        // The lead byte tells how many bytes follow and the smallest code that needs that length.
        // For E2 82 AC, two follow and code starts at 2, becomes 0x82 and then 0x20AC, which is
        // above the least of 0x800.
        if ((lead & 0xE0) == 0xC0) more = 1, code = lead & 0x1F, least = 0x80;
        else if ((lead & 0xF0) == 0xE0) more = 2, code = lead & 0x0F, least = 0x800;
        else if ((lead & 0xF8) == 0xF0) more = 3, code = lead & 0x07, least = 0x10000;
        else return false;
        // i + more is the index of the sequence's last byte, so the check keeps the loop below
        // from reading past the end.
        if (i + more >= bytes.size()) return false;
        for (size_t k = 1; k <= more; ++k) {
            const unsigned char next = (unsigned char)bytes[i + k];
            if ((next & 0xC0) != 0x80) return false;
            code = code << 6 | (next & 0x3F);
        }
        // The least value catches overlong forms: C0 80 decodes to 0, which is below 0x80.
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        if (code >= 0x10000) {
            // Codes past 0xFFFF become a surrogate pair: 0x1F600 less 0x10000 is 0xF600, whose
            // upper ten bits give 0xD83D and lower ten bits 0xDE00.
            code -= 0x10000;
            out.push_back((unsigned short)(0xD800 | code >> 10));
            out.push_back((unsigned short)(0xDC00 | (code & 0x3FF)));
        } else {
            out.push_back((unsigned short)code);
        }
        i += more + 1;
    }
    return true;
}

bool IsCharacterType(int16_t type) {
    return type == SQL_CHAR || type == SQL_VARCHAR || type == SQL_LONGVARCHAR || type == SQL_WCHAR ||
           type == SQL_WVARCHAR || type == SQL_WLONGVARCHAR;
}

// A catalog argument: none for an empty text.
struct Argument {
    explicit Argument(const unistring& text) : mUnits(Wide(text)), mGiven(!text.empty()) {}
    // A null pointer leaves the catalog, schema or name open, where an empty string would ask for
    // objects that have none. The pointer is valid while the Argument lives, so the arguments are
    // made inside the lambda that passes them on.
    SQLWCHAR* Data() { return mGiven ? mUnits.data() : nullptr; }
    // In characters, as the driver manager's conversion of SQL_NTS reads past the text.
    SQLSMALLINT Length() const { return SQLSMALLINT(std::min<size_t>(mUnits.size() - 1, SHRT_MAX)); }
    std::vector<SQLWCHAR> mUnits;
    bool mGiven;
};

}  // namespace

// Like the catalog calls that follow, it goes through Run, so it reconnects as a statement does
// and leaves its answer as rows for NextRow.
DBError UnixODBCQuery::Tables(const unistring& catalog, const unistring& schema, const unistring& table,
                              const unistring& tableType) {
    // All tables of the given types on SQL Server, which reads an absent pattern otherwise.
    unistring pattern = table;
    if (mOwner.GetDBMSType() == ODBCConnection::kSQLServer && table.empty() && !tableType.empty())
        pattern.AppendAscii("%");
    return Run(-1, [&](void* stmt) {
        Argument a(catalog), b(schema), c(pattern), d(tableType);
        return SQLTablesW(stmt, a.Data(), a.Length(), b.Data(), b.Length(), c.Data(), c.Length(), d.Data(), d.Length());
    });
}

DBError UnixODBCQuery::Columns(const unistring& catalog, const unistring& schema, const unistring& table,
                               const unistring& column) {
    return Run(-1, [&](void* stmt) {
        Argument a(catalog), b(schema), c(table), d(column);
        return SQLColumnsW(stmt, a.Data(), a.Length(), b.Data(), b.Length(), c.Data(), c.Length(), d.Data(), d.Length());
    });
}

DBError UnixODBCQuery::PrimaryKeys(const unistring& catalog, const unistring& schema, const unistring& table) {
    return Run(-1, [&](void* stmt) {
        Argument a(catalog), b(schema), c(table);
        return SQLPrimaryKeysW(stmt, a.Data(), a.Length(), b.Data(), b.Length(), c.Data(), c.Length());
    });
}

// The identifier type, scope and nullability reach the driver unchanged, so callers pass the ODBC
// constants.
DBError UnixODBCQuery::SpecialColumns(int16_t identifierType, const unistring& catalog, const unistring& schema,
                                      const unistring& table, uint16_t scope, uint16_t nullable) {
    return Run(-1, [&](void* stmt) {
        Argument a(catalog), b(schema), c(table);
        return SQLSpecialColumnsW(stmt, SQLUSMALLINT(identifierType), a.Data(), a.Length(), b.Data(), b.Length(),
                                  c.Data(), c.Length(), scope, nullable);
    });
}

DBError UnixODBCQuery::Statistics(const unistring& catalog, const unistring& schema, const unistring& table,
                                  uint16_t unique, uint16_t reserved) {
    return Run(-1, [&](void* stmt) {
        Argument a(catalog), b(schema), c(table);
        return SQLStatisticsW(stmt, a.Data(), a.Length(), b.Data(), b.Length(), c.Data(), c.Length(), unique,
                              reserved);
    });
}

// The call can be made up to three times, each on a new statement, so it must build its buffers
// afresh and not rely on an earlier try. RunOnce has already freed its statement when Reconnect
// drops the connection. A failed reconnection uses up an attempt.
DBError UnixODBCQuery::Run(long rowLimit, const NativeCall& call) {
    mRowLimit = rowLimit;
    DBError error = RunOnce(call);
    // At most two reconnections; the call is made again after a successful one.
    for (int attempt = 0; attempt < 2 && error == ODBCConnection::kConnectionLost; ++attempt) {
        error = mOwner.Reconnect();
        if (error == 0) error = RunOnce(call);
    }
    return error;
}

// Clears what the last run left, makes the call on a new statement and describes the result
// columns. Counts of -1 mean not known; a column count of 0 means the statement succeeded without
// a result set.
DBError UnixODBCQuery::RunOnce(const NativeCall& call) {
    Free();
    mColumnCount = -1;
    mRowCount = -1;
    mRowsRead = 0;
    mColumns.clear();
    mParameters.clear();
    if (!mOwner.GetNativeHandle()) return kNoStatement;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, mOwner.GetNativeHandle(), &stmt)))
        return mOwner.Diagnostic(SQL_HANDLE_DBC, mOwner.GetNativeHandle());
    // Kept before the call is made, so that Free releases the statement if the call fails.
    mStmt = stmt;
    // The driver told of the limit: one that reads a whole result ahead would otherwise
    // bring every row of a long table for a page of them. A driver without it is still
    // held to the limit by NextRow.
    if (mRowLimit > 0)
        (void)SQLSetStmtAttr(stmt, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(mRowLimit)), 0);
    const SQLRETURN rc = call(stmt);
    // SQL_NO_DATA is a success here: an update or delete that matched no row may answer it.
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
        // The diagnostic must be read before Free destroys the statement.
        DBError error = mOwner.Diagnostic(SQL_HANDLE_STMT, stmt);
        Free();
        return error;
    }
    SQLSMALLINT columns = 0;
    SQLNumResultCols(stmt, &columns);
    mColumnCount = std::max<SQLSMALLINT>(columns, 0);
    SQLLEN rows = -1;
    SQLRowCount(stmt, &rows);
    // With a result set the count is reported as not known, since drivers need not know the number
    // of rows before they are fetched.
    mRowCount = mColumnCount > 0 ? -1 : rows;
    for (SQLUSMALLINT i = 1; i <= SQLUSMALLINT(mColumnCount); ++i) {
        SQLWCHAR name[256] = {};
        SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        // A column that cannot be described still gets an entry, with an empty name, so that
        // mColumns stays in step with the column numbers.
        if (!SQL_SUCCEEDED(SQLDescribeColW(stmt, i, name, SQLSMALLINT(std::size(name)), &nameLength, &type, &size,
                                           &digits, &nullable)))
            nameLength = 0;
        const size_t length = std::min<size_t>(nameLength < 0 ? 0 : size_t(nameLength), std::size(name) - 1);
        BatchColumn column;
        column.mName.assign(reinterpret_cast<const unsigned short*>(name), std::find(name, name + length, 0) - name);
        column.mSQLType = type;
        column.mWidth = uint32_t(std::min<SQLULEN>(size, UINT32_MAX));
        column.mScale = digits;
        column.mFlags = nullable == SQL_NULLABLE ? uint32_t(BatchColumn::kNullable) : 0u;
        mColumns.push_back(std::move(column));
    }
    return 0;
}

// Replaces the stored row with the next one. False can mean the end, the limit or a failure; after
// a failed fetch, FinishResults returns the error.
bool UnixODBCQuery::NextRow() {
    mRow.clear();
    mNulls.clear();
    if (!mStmt || mColumnCount <= 0 || mFinished) return false;
    // Only -1 means no limit; other negative limits count as 0. The test comes before the fetch,
    // so a limit of 10 stops the eleventh call without asking the driver.
    if (mRowLimit != -1 && mRowsRead >= std::max(mRowLimit, 0L)) return false;
    if (const SQLRETURN rc = SQLFetch(mStmt); !SQL_SUCCEEDED(rc)) {
        // A fetch that fails, like a later result set that fails, fails the statement:
        // FinishResults answers it from then on.
        const DBError fetch = rc == SQL_NO_DATA ? DBError(0) : mOwner.Diagnostic(SQL_HANDLE_STMT, mStmt);
        (void)FinishResults();
        // Set after FinishResults, which stores an outcome of its own; the failed fetch takes
        // precedence over it.
        if (fetch != 0) mFinishError = fetch;
        return false;
    }
    ++mRowsRead;
    // Each column read once, in order, as some drivers allow no other.
    for (SQLUSMALLINT column = 1; column <= SQLUSMALLINT(mColumnCount); ++column) {
        // Starts empty for each column. An empty text leaves null false, so it stays distinct from
        // NULL although both store an empty value.
        unistring value;
        bool null = false;
        const int16_t type = mColumns[column - 1].mSQLType;
        if (type == SQL_BINARY || type == SQL_VARBINARY || type == SQL_LONGVARBINARY || type == SQL_BIT) {
            // Bytes as upper-case hexadecimal and a bit as 0 or 1, whatever text a driver
            // would make of them.
            null = !ReadBytes(column, type == SQL_BIT, value);
            mRow.push_back(std::move(value));
            mNulls.push_back(null);
            continue;
        }
        if (mOwner.ReadsUTF8Results() && IsCharacterType(type)) {
            // The driver's own conversion to UTF-16 stops at a NUL: the bytes are read as
            // they come and decoded here; bytes that are not UTF-8 end the rows.
            std::string bytes;
            if (!ReadCharacters(column, bytes, null) || (!null && !DecodeUTF8(bytes, value))) {
                mRow.clear();
                mNulls.clear();
                return false;
            }
            mRow.push_back(std::move(value));
            mNulls.push_back(null);
            continue;
        }
        SQLWCHAR buffer[4096];
        // Long values arrive in pieces, each call continuing where the last one stopped. For 5000
        // units the first call reports 10000 bytes and fills 4095 units, and the second brings the
        // other 905 and ends the loop.
        for (;;) {
            SQLLEN got = 0;
            const SQLRETURN rc = SQLGetData(mStmt, column, SQL_C_WCHAR, buffer, sizeof buffer, &got);
            if (rc == SQL_NO_DATA) break;
            if (!SQL_SUCCEEDED(rc)) {
                null = value.empty();
                break;
            }
            if (got == SQL_NULL_DATA) {
                null = true;
                break;
            }
            value.append(reinterpret_cast<const unsigned short*>(buffer), UnitsIn(got, std::size(buffer)));
            // More follows only when the driver filled the buffer.
            if (rc != SQL_SUCCESS_WITH_INFO || (got != SQL_NO_TOTAL && UnitsIn(got, std::size(buffer)) < std::size(buffer) - 1))
                break;
        }
        mRow.push_back(std::move(value));
        mNulls.push_back(null);
    }
    return true;
}

// Collects the raw bytes of a column, NULs included, since the length comes from the driver and
// not from a search for the terminator. False means a failed read; NULL is a successful read with
// null set.
bool UnixODBCQuery::ReadCharacters(unsigned short column, std::string& bytes, bool& null) {
    bytes.clear();
    null = false;
    char buffer[4096];
    for (;;) {
        SQLLEN got = 0;
        const SQLRETURN rc = SQLGetData(mStmt, column, SQL_C_CHAR, buffer, sizeof buffer, &got);
        if (rc == SQL_NO_DATA) return true;
        if (!SQL_SUCCEEDED(rc)) return false;
        if (got == SQL_NULL_DATA) {
            null = true;
            return true;
        }
        // A filled buffer holds its size less the terminating NUL the driver adds.
        const bool filled = got == SQL_NO_TOTAL || got < 0 || size_t(got) >= sizeof buffer;
        bytes.append(buffer, filled ? sizeof buffer - 1 : size_t(got));
        if (rc != SQL_SUCCESS_WITH_INFO || !filled) return true;
    }
}

// Appends to value and tells whether there is one. A zero-length binary value returns true with an
// empty text, unlike NULL, which returns false.
bool UnixODBCQuery::ReadBytes(unsigned short column, bool bit, unistring& value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    if (bit) {
        unsigned char flag = 0;
        SQLLEN got = 0;
        const SQLRETURN rc = SQLGetData(mStmt, column, SQL_C_BIT, &flag, sizeof flag, &got);
        if (!SQL_SUCCEEDED(rc) || got == SQL_NULL_DATA) return false;
        value.push_back(flag ? '1' : '0');
        return true;
    }
    unsigned char buffer[8192];
    for (;;) {
        SQLLEN got = 0;
        const SQLRETURN rc = SQLGetData(mStmt, column, SQL_C_BINARY, buffer, sizeof buffer, &got);
        if (rc == SQL_NO_DATA) return true;
        if (!SQL_SUCCEEDED(rc) || got == SQL_NULL_DATA) return false;
        // Binary data has no terminator, so a full buffer counts whole: 10000 bytes come as 8192
        // and then 1808.
        const size_t bytes = got < 0 || size_t(got) > sizeof buffer ? sizeof buffer : size_t(got);
        for (size_t i = 0; i < bytes; ++i) {
            // The high half of the byte goes first, so 0xAF becomes AF and each byte takes two
            // characters.
            value.push_back(kHex[buffer[i] >> 4]);
            value.push_back(kHex[buffer[i] & 15]);
        }
        // More follows only when the driver filled the buffer.
        if (rc != SQL_SUCCESS_WITH_INFO || bytes < sizeof buffer) return true;
    }
}

// Columns count from 0 here, though ODBC counts them from 1. Before the first row and after the
// last mRow is empty, so every index is refused; false therefore covers both NULL and a column
// that is not there.
bool UnixODBCQuery::GetColumnText(int16_t column, unistring& value) const {
    value.clear();
    if (column < 0 || size_t(column) >= mRow.size()) return false;
    value = mRow[size_t(column)];
    return !mNulls[size_t(column)];
}

void UnixODBCQuery::GetColumnData(int16_t column, unistring& value) const { GetColumnText(column, value); }

DBData UnixODBCQuery::GetColumnDBData(int16_t column) const {
    unistring text;
    GetColumnText(column, text);
    DBData data;
    // A NULL arrives here as an empty text, as GetColumnText's answer is not looked at. The text
    // is read as a number under the system locale.
    data.SetAsText(text, Locale(Locale::kSystem), kDBNumber);
    return data;
}

unistring UnixODBCQuery::GetColumnUnistringData(int16_t column, bool* null) const {
    unistring value;
    const bool present = GetColumnText(column, value);
    // The flag is optional; a caller that passes no pointer cannot tell NULL from an empty text.
    if (null) *null = !present;
    return value;
}

DBError UnixODBCQuery::ColumnInfoOnly(const unistring& catalog, const unistring& schema, const unistring& table) {
    // Lets go of the statement and row of an earlier run before the base class does the lookup.
    Free();
    mRowsRead = 0;
    return ODBCQuery::ColumnInfoOnly(catalog, schema, table);
}

// Frees the statement and the current row, while column descriptions and output parameters stay
// readable.
void UnixODBCQuery::Release() {
    Free();
    mReleased = true;
}

}  // namespace Quarn::QXODBC
