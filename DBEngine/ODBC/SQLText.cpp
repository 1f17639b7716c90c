#include "DBEngine/ODBC/SQLText.h"

#include <mutex>
#include <set>
#include <string>

#include "DBEngine/ODBC/QXODBC.h"
#include "Support/Locale/Locale.h"
#include "Support/Numbers/DateTime.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextBuffer.h"

namespace Quarn::QXODBC {

namespace {

// The reserved words of SQL-92 and of each server: a name reserved on any of them is quoted
// on every server.
constexpr const char* kSQL92Keywords =
    "ABSOLUTE,ACTION,ADA,ADD,ALL,ALLOCATE,ALTER,AND,ANY,ARE,AS,ASC,ASSERTION,AT,"
    "AUTHORIZATION,AVG,BEGIN,BETWEEN,BIT,BIT_LENGTH,BOTH,BY,CASCADE,CASCADED,CASE,CAST,"
    "CATALOG,CHAR,CHAR_LENGTH,CHARACTER,CHARACTER_LENGTH,CHECK,CLOSE,COALESCE,COLLATE,"
    "COLLATION,COLUMN,COMMIT,CONNECT,CONNECTION,CONSTRAINT,CONSTRAINTS,CONTINUE,CONVERT,"
    "CORRESPONDING,COUNT,CREATE,CROSS,CURRENT,CURRENT_DATE,CURRENT_TIME,CURRENT_TIMESTAMP,"
    "CURRENT_USER,CURSOR,DATE,DAY,DEALLOCATE,DEC,DECIMAL,DECLARE,DEFAULT,DEFERRABLE,DEFERRED,"
    "DELETE,DESC,DESCRIBE,DESCRIPTOR,DIAGNOSTICS,DISCONNECT,DISTINCT,DOMAIN,DOUBLE,DROP,ELSE,"
    "END,END-EXEC,ESCAPE,EXCEPT,EXCEPTION,EXEC,EXECUTE,EXISTS,EXTERNAL,EXTRACT,FALSE,FETCH,"
    "FIRST,FLOAT,FOR,FOREIGN,FORTRAN,FOUND,FROM,FULL,GET,GLOBAL,GO,GOTO,GRANT,GROUP,HAVING,"
    "HOUR,IDENTITY,IMMEDIATE,IN,INCLUDE,INDEX,INDICATOR,INITIALLY,INNER,INPUT,INSENSITIVE,"
    "INSERT,INT,INTEGER,INTERSECT,INTERVAL,INTO,IS,ISOLATION,JOIN,KEY,LANGUAGE,LAST,LEADING,"
    "LEFT,LEVEL,LIKE,LOCAL,LOWER,MATCH,MAX,MIN,MINUTE,MODULE,MONTH,NAMES,NATIONAL,NATURAL,"
    "NCHAR,NEXT,NO,NONE,NOT,NULL,NULLIF,NUMERIC,OCTET_LENGTH,OF,ON,ONLY,OPEN,OPTION,OR,ORDER,"
    "OUTER,OUTPUT,OVERLAPS,PAD,PARTIAL,PASCAL,PLI,POSITION,PRECISION,PREPARE,PRESERVE,"
    "PRIMARY,PRIOR,PRIVILEGES,PROCEDURE,PUBLIC,READ,REAL,REFERENCES,RELATIVE,RESTRICT,REVOKE,"
    "RIGHT,ROLLBACK,ROWS,SCHEMA,SCROLL,SECOND,SECTION,SELECT,SESSION,SESSION_USER,SET,SIZE,"
    "SMALLINT,SOME,SPACE,SQL,SQLCA,SQLCODE,SQLERROR,SQLSTATE,SQLWARNING,SUBSTRING,SUM,"
    "SYSTEM_USER,TABLE,TEMPORARY,THEN,TIME,TIMESTAMP,TIMEZONE_HOUR,TIMEZONE_MINUTE,TO,"
    "TRAILING,TRANSACTION,TRANSLATE,TRANSLATION,TRIM,TRUE,UNION,UNIQUE,UNKNOWN,UPDATE,UPPER,"
    "USAGE,USER,USING,VALUE,VALUES,VARCHAR,VARYING,VIEW,WHEN,WHENEVER,WHERE,WITH,WORK,WRITE,"
    "YEAR,ZONE";
constexpr const char* kMySQLKeywords =
    "ANALYZE,ASENSITIVE,BEFORE,BIGINT,BINARY,BLOB,CALL,CHANGE,CONDITION,DATABASE,DATABASES,"
    "DAY_HOUR,DAY_MICROSECOND,DAY_MINUTE,DAY_SECOND,DELAYED,DETERMINISTIC,DISTINCTROW,DIV,"
    "DUAL,EACH,ELSEIF,ENCLOSED,ESCAPED,EXIT,EXPLAIN,FLOAT4,FLOAT8,FORCE,FULLTEXT,"
    "HIGH_PRIORITY,HOUR_MICROSECOND,HOUR_MINUTE,HOUR_SECOND,IF,IGNORE,INFILE,INOUT,INT1,INT2,"
    "INT3,INT4,INT8,ITERATE,KEYS,KILL,LEAVE,LIMIT,LINES,LOAD,LOCALTIME,LOCALTIMESTAMP,LOCK,"
    "LONG,LONGBLOB,LONGTEXT,LOOP,LOW_PRIORITY,MEDIUMBLOB,MEDIUMINT,MEDIUMTEXT,MIDDLEINT,"
    "MINUTE_MICROSECOND,MINUTE_SECOND,MOD,MODIFIES,NO_WRITE_TO_BINLOG,OPTIMIZE,OPTIONALLY,"
    "OUT,OUTFILE,PURGE,RAID0,READS,REGEXP,RELEASE,RENAME,REPEAT,REPLACE,REQUIRE,RETURN,RLIKE,"
    "SCHEMA,SCHEMAS,SECOND_MICROSECOND,SENSITIVE,SEPARATOR,SHOW,SONAME,SPATIAL,SPECIFIC,"
    "SQLEXCEPTION,SQL_BIG_RESULT,SQL_CALC_FOUND_ROWS,SQL_SMALL_RESULT,SSL,STARTING,"
    "STRAIGHT_JOIN,TERMINATED,TINYBLOB,TINYINT,TINYTEXT,TRIGGER,UNDO,UNLOCK,UNSIGNED,USE,"
    "UTC_DATE,UTC_TIME,UTC_TIMESTAMP,VARBINARY,VARCHARACTER,WHILE,X509,XOR,YEAR_MONTH,"
    "ZEROFILL,LABEL,UPGRADE";
constexpr const char* kSQLServerKeywords =
    "BREAK,BROWSE,BULK,CHECKPOINT,CLUSTERED,COMMITTED,COMPUTE,CONFIRM,CONTROLROW,DATABASE,"
    "DBCC,DISK,DISTRIBUTED,DUMMY,DUMP,ERRLVL,ERROREXIT,EXIT,FILE,FILLFACTOR,FLOPPY,HOLDLOCK,"
    "IDENTITY_INSERT,IDENTITYCOL,IF,KILL,LINENO,LOAD,MIRROREXIT,NONCLUSTERED,OFF,OFFSETS,"
    "ONCE,OVER,PERCENT,PERM,PERMANENT,PLAN,PRINT,PROC,PROCESSEXIT,RAISERROR,READ,READTEXT,"
    "RECONFIGURE,REPEATABLE,RETURN,ROWCOUNT,RULE,SAVE,SERIALIZABLE,SETUSER,SHUTDOWN,"
    "STATISTICS,TAPE,TEMP,TEXTSIZE,TOP,TRAN,TRIGGER,TRUNCATE,TSEQUEL,UNCOMMITTED,UPDATETEXT,"
    "USE,WAITFOR,WHILE,WRITETEXT";
constexpr const char* kOracleKeywords =
    "ACCESS,AUDIT,BLOB,BFILE,CLOB,NCLOB,CLUSTER,COMMENT,COMPRESS,EXCLUSIVE,FILE,IDENTIFIED,"
    "INCREMENT,INITIAL,LOCK,LONG,MAXEXTENTS,MINUS,MODE,MODIFY,NOAUDIT,NOCOMPRESS,NOWAIT,"
    "NUMBER,OFFLINE,ONLINE,PCTFREE,RAW,RENAME,RESOURCE,ROW,ROWID,ROWLABEL,ROWNUM,SHARE,START,"
    "SUCCESSFUL,SYNONYM,SYSDATE,TRIGGER,UID,VALIDATE,VARCHAR2";

struct CaseInsensitive {
    bool operator()(const unistring& a, const unistring& b) const { return a.CaseInsensitiveCompare(b, 0) < 0; }
};
using KeywordSet = std::set<unistring, CaseInsensitive>;

void AddKeywords(KeywordSet& set, const char* list) {
    unistring word;
    for (const char* at = list;; ++at) {
        if (*at == ',' || *at == '\0') {
            set.insert(word);
            word.clear();
            if (*at == '\0') return;
        } else {
            word.push_back((unsigned char)*at);
        }
    }
}

const KeywordSet& Keywords() {
    static const KeywordSet* const set = [] {
        auto* made = new KeywordSet;
        for (const char* list : {kSQL92Keywords, kMySQLKeywords, kSQLServerKeywords, kOracleKeywords})
            AddKeywords(*made, list);
        return made;
    }();
    return *set;
}

bool IsLetter(unsigned short unit) { return (unit >= 'A' && unit <= 'Z') || (unit >= 'a' && unit <= 'z'); }
bool IsDigit(unsigned short unit) { return unit >= '0' && unit <= '9'; }

unistring Ascii(const char* text) {
    unistring out;
    out.AppendAscii(text);
    return out;
}

bool StartsWith(const unistring& text, const char* prefix) {
    size_t i = 0;
    for (; prefix[i]; ++i)
        if (i >= text.size() || text[i] != (unsigned char)prefix[i]) return false;
    return true;
}

void AppendNumber(unistring& out, long long value, int width) {
    std::string digits = std::to_string(value < 0 ? -value : value);
    if (digits.size() < size_t(width)) digits.insert(0, size_t(width) - digits.size(), '0');
    if (value < 0) out.push_back('-');
    out.AppendAscii(digits.c_str());
}

void AppendDate(const DateTime& date, unistring& out) {
    AppendNumber(out, date.GetComponentValue(DateTime::kYear), 4);
    out.push_back('-');
    AppendNumber(out, date.GetComponentValue(DateTime::kMonth), 2);
    out.push_back('-');
    AppendNumber(out, date.GetComponentValue(DateTime::kDay), 2);
}

void AppendTime(const DateTime& time, unistring& out) {
    AppendNumber(out, time.GetHour(), 2);
    out.push_back(':');
    AppendNumber(out, time.GetMinute(), 2);
    out.push_back(':');
    AppendNumber(out, time.GetSec(), 2);
    if (const int micro = time.GetUSec(); micro > 0) {
        std::string fraction = std::to_string(1000000 + micro).substr(1);
        while (fraction.back() == '0') fraction.pop_back();
        out.push_back('.');
        out.AppendAscii(fraction.c_str());
    }
}

// YYYY-MM-DD from at to the end.
bool IsSqlDate(const unistring& text, size_t at) {
    if (text.size() != at + 10) return false;
    for (size_t i = 0; i < 10; ++i)
        if ((i == 4 || i == 7) ? text[at + i] != '-' : !IsDigit(text[at + i])) return false;
    return true;
}

// [-]H[H[H]]:MM:SS[.fraction] from at to the end (a server's time may be negative or
// past 24 hours).
bool IsSqlTime(const unistring& text, size_t at) {
    size_t i = at;
    if (i < text.size() && text[i] == '-') ++i;
    size_t hours = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i) ++hours;
    if (hours < 1 || hours > 3) return false;
    for (int part = 0; part < 2; ++part) {
        if (i + 3 > text.size() || text[i] != ':' || !IsDigit(text[i + 1]) || !IsDigit(text[i + 2])) return false;
        i += 3;
    }
    if (i < text.size() && text[i] == '.') {
        size_t digits = 0;
        for (++i; i < text.size() && IsDigit(text[i]); ++i) ++digits;
        if (digits == 0) return false;
    }
    return i == text.size();
}

}  // namespace

bool IsSQLKeyword(const unistring& name) { return Keywords().count(name) != 0; }

size_t CountSQLKeywords() { return Keywords().size(); }

SQLText::SQLText(int32_t dbmsType, unsigned short quote, const unistring& version)
    : mDBMSType(dbmsType), mQuote(quote), mVersion(version), mAlwaysQuote(dbmsType == ODBCConnection::kOracle) {}

bool SQLText::IsMySQL() const { return mDBMSType == ODBCConnection::kMySQL; }

unistring SQLText::QuoteName(const unistring& name) const {
    if (name.empty()) return name;
    bool needed = mAlwaysQuote || IsSQLKeyword(name) || !(IsLetter(name[0]) || name[0] == '_');
    for (size_t i = 1; !needed && i < name.size(); ++i)
        needed = !(IsLetter(name[i]) || IsDigit(name[i]) || name[i] == '_');
    if (!needed || mQuote == 0) return name;
    unistring out;
    out.reserve(name.size() + 2);
    out.push_back(mQuote);
    for (unsigned short unit : name) {
        out.push_back(unit);
        if (unit == mQuote) out.push_back(unit);
    }
    out.push_back(mQuote);
    return out;
}

unistring SQLText::QuoteField(const unistring& name, bool asText, const unistring* qualifier) const {
    unistring q;
    if (qualifier) {
        q = *qualifier;
        q.push_back('.');
    }
    q += QuoteName(name);
    if (!asText) return q;
    switch (mDBMSType) {
    case ODBCConnection::kSQLServer: return Ascii("cast(") + q + Ascii(" as nvarchar(max))");
    case ODBCConnection::kOracle: return Ascii("TO_NCHAR(") + q + Ascii(")");
    case ODBCConnection::kMySQL: return q;
    default: return unistring();
    }
}

void SQLText::AppendQuoted(const unistring& text, unistring& out) const {
    const bool mysql = IsMySQL();
    out.push_back('\'');
    for (unsigned short unit : text) {
        if (mysql && unit == 0) {
            // The driver ends the statement at a NUL: MySQL's escape stands for it.
            out.push_back('\\');
            out.push_back('0');
            continue;
        }
        out.push_back(unit);
        if (unit == '\'' || (mysql && unit == '\\')) out.push_back(unit);
    }
    out.push_back('\'');
}

void SQLText::QuoteSQLStringLiteral(const unistring& text, uint32_t flags, unistring& out) const {
    out.reserve(out.size() + text.size() + 3);
    if ((flags & kUnicodeColumn) && !IsMySQL()) out.push_back('N');
    AppendQuoted(text, out);
}

bool SQLText::DateLiteralsAsCasts() const {
    return mDBMSType == ODBCConnection::kSQLServer && StartsWith(mVersion, "10");
}

void SQLText::AppendTimeStampLiteral(const unistring& stamp, uint32_t flags, unistring& out) const {
    // Never Oracle's to_timestamp form: the connection carries no host system code, and
    // the escape form reads the same on every server.
    out.reserve(out.size() + stamp.size() + 24);
    if (flags & kDateTime2Column) {
        out.AppendAscii("cast(");
        AppendQuoted(stamp, out);
        out.AppendAscii(" as datetime2)");
    } else {
        out.AppendAscii("{ts ");
        AppendQuoted(stamp, out);
        out.push_back('}');
    }
}

void SQLText::AppendTimeLiteral(const unistring& time, uint32_t flags, unistring& out) const {
    if (flags & kTimeInTimestamp) return AppendTimeStampLiteral(Ascii("1900-01-01 ") + time, flags, out);
    out.reserve(out.size() + time.size() + 16);
    if (DateLiteralsAsCasts()) {
        out.AppendAscii("cast(");
        AppendQuoted(time, out);
        out.AppendAscii(" as time)");
    } else {
        out.AppendAscii("{t ");
        AppendQuoted(time, out);
        out.push_back('}');
    }
}

void SQLText::AppendDateLiteral(const unistring& date, uint32_t flags, unistring& out) const {
    if (flags & kDateInTimestamp) return AppendTimeStampLiteral(date + Ascii(" 00:00:00"), flags, out);
    out.reserve(out.size() + date.size() + 16);
    if (DateLiteralsAsCasts()) {
        out.AppendAscii("cast(");
        AppendQuoted(date, out);
        out.AppendAscii(" as date)");
    } else {
        out.AppendAscii("{d ");
        AppendQuoted(date, out);
        out.push_back('}');
    }
}

bool SQLText::SqlNumber(const unistring& text, unistring& out) {
    // [sign] digits [. digits] [e [sign] digits], at least one digit before the exponent.
    size_t i = 0, digits = 0;
    unistring number;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        if (text[i] == '-') number.push_back('-');
        ++i;
    }
    for (; i < text.size() && IsDigit(text[i]); ++i, ++digits) number.push_back(text[i]);
    if (i < text.size() && text[i] == '.') {
        number.push_back('.');
        for (++i; i < text.size() && IsDigit(text[i]); ++i, ++digits) number.push_back(text[i]);
    }
    if (digits == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        number.push_back('E');
        ++i;
        if (i < text.size() && (text[i] == '-' || text[i] == '+')) number.push_back(text[i++]);
        size_t exponent = 0;
        for (; i < text.size() && IsDigit(text[i]); ++i, ++exponent) number.push_back(text[i]);
        if (exponent == 0) return false;
    }
    if (i != text.size()) return false;
    out = std::move(number);
    return true;
}

namespace {

// Reads digits at pos; false for none. count: how many were read.
bool SqlDigits(const unistring& text, size_t& pos, long long& value, size_t maxDigits, size_t* count = nullptr) {
    size_t n = 0;
    value = 0;
    while (pos < text.size() && IsDigit(text[pos]) && n < maxDigits) {
        value = value * 10 + (text[pos] - '0');
        ++pos;
        ++n;
    }
    if (count) *count = n;
    return n > 0;
}

bool SqlTimePart(const unistring& text, size_t pos, DateTime& out) {
    bool negative = false;
    if (pos < text.size() && text[pos] == '-') {
        negative = true;
        ++pos;
    }
    long long hour = 0, minute = 0, second = 0, micro = 0;
    if (!SqlDigits(text, pos, hour, 9) || pos >= text.size() || text[pos++] != ':') return false;
    if (!SqlDigits(text, pos, minute, 2) || minute > 59 || pos >= text.size() || text[pos++] != ':') return false;
    if (!SqlDigits(text, pos, second, 2) || second > 59) return false;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        size_t digits = 0;
        long long fraction = 0;
        if (!SqlDigits(text, pos, fraction, 9, &digits)) return false;
        for (; digits < 6; ++digits) fraction *= 10;
        for (; digits > 6; --digits) fraction /= 10;
        micro = fraction;
        while (pos < text.size() && IsDigit(text[pos])) ++pos;
    }
    if (pos != text.size()) return false;
    if (negative) hour = -hour, minute = -minute, second = -second, micro = -micro;
    out.SetTime(hour, long(minute), long(second), long(micro), true);
    return true;
}

}  // namespace

bool SQLText::ParseSqlDateTime(const unistring& text, DBDataType type, DateTime& out) {
    out.Reset();
    size_t pos = 0;
    long long year = 0, month = 0, day = 0;
    const bool hasDate = text.size() >= 10 && text[4] == '-' && SqlDigits(text, pos, year, 4) && pos == 4 &&
                         (++pos, SqlDigits(text, pos, month, 2)) && pos < text.size() && text[pos] == '-' &&
                         (++pos, SqlDigits(text, pos, day, 2));
    if (!hasDate) pos = 0;
    if (type == kDBTime) {
        // A time, or the time of a timestamp.
        if (hasDate) {
            if (pos >= text.size() || (text[pos] != ' ' && text[pos] != 'T')) return false;
            ++pos;
        }
        return SqlTimePart(text, pos, out);
    }
    if (!hasDate || year < 1 || year > 4000 || month < 1 || month > 12 || day < 1 || day > Calendar::DaysInMonth(year, int(month)))
        return false;
    out.SetDate(short(month), short(day), short(year), true);
    if (type == kDBDate) return true;
    if (pos == text.size()) {
        out.SetTime(0, 0, 0, 0, true);
        return true;
    }
    if (text[pos] != ' ' && text[pos] != 'T') return false;
    return SqlTimePart(text, pos + 1, out);
}

bool SQLText::SqlDateTimeToText(const unistring& text, DBDataType type, const Locale& locale, unistring& out) {
    DateTime value;
    if (!ParseSqlDateTime(text, type, value)) return false;
    value.GetText(out, locale);
    return !out.empty();
}

DBError SQLText::AppendKeyValue(const unistring& value, int sqlType, uint32_t flags, unistring& out) const {
    switch (sqlType) {
    case 1: case 12: case -1: case -8: case -9: case -10:  // character types
        QuoteSQLStringLiteral(value, flags, out);
        return 0;
    // A key read back from the source in another form than its type's: a damaged or
    // hostile source, whose text a lenient server would read as some other row's.
    case 9: case 91:
        if (!IsSqlDate(value, 0)) return kRecordMissing;
        AppendDateLiteral(value, flags, out);
        return 0;
    case 10: case 92:
        if (!IsSqlTime(value, 0)) return kRecordMissing;
        AppendTimeLiteral(value, flags, out);
        return 0;
    case 11: case 93:
        if (value.size() < 11 || !IsSqlDate(value.substr(0, 10), 0) || value[10] != ' ' || !IsSqlTime(value, 11))
            return kRecordMissing;
        AppendTimeStampLiteral(value, flags, out);
        return 0;
    case 2: case 3: case 4: case 5: case 6: case 7: case 8: case -5: case -6: {  // numbers
        unistring number;
        // A key read back from the source that is not a number: a damaged or hostile source,
        // never pasted into the statement.
        if (!SqlNumber(value, number)) return kRecordMissing;
        out += number;
        return 0;
    }
    default:
        // No literal form (GUID, binary, bit, others): a string the server converts.
        QuoteSQLStringLiteral(value, flags, out);
        return 0;
    }
}

unistring SQLText::WrapSqlConstant(const unistring& value, DBDataType type, uint32_t flags) const {
    unistring out;
    switch (type) {
    case kDBText: QuoteSQLStringLiteral(value, flags, out); return out;
    case kDBDate: AppendDateLiteral(value, flags, out); return out;
    case kDBTime: AppendTimeLiteral(value, flags, out); return out;
    case kDBTimeStamp: AppendTimeStampLiteral(value, flags, out); return out;
    case kDBNumber:
    case kDBNumber7:
        if (!SqlNumber(value, out)) out = Ascii("NULL");
        return out;
    default: QuoteSQLStringLiteral(value, flags, out); return out;
    }
}

void SQLText::GetAsSqlString(const DBData& value, unistring& out) {
    out.clear();
    switch (value.GetDataType()) {
    case kDBNumber:
    case kDBNumber7: {
        const FixPt& number = value.GetAsNumber();
        if (number.IsEmpty() || number.IsNaN()) return;
        unistring text;
        number.GetText(text, Locale(Locale::kUnicodeRaw));
        // Only a plain number goes out; anything else is no value.
        if (!SqlNumber(text, out)) out.clear();
        return;
    }
    case kDBDate: {
        const DateTime& date = value.GetAsDate();
        if (!date.IsEmpty() && date.IsValidDate()) AppendDate(date, out);
        return;
    }
    case kDBTime: {
        const DateTime& time = value.GetAsTime();
        if (!time.IsEmpty() && time.IsValidTime()) AppendTime(time, out);
        return;
    }
    case kDBTimeStamp: {
        const DateTime& stamp = value.GetAsTimeStamp();
        if (stamp.IsEmpty() || !stamp.IsValidTimeStamp()) return;
        AppendDate(stamp, out);
        out.push_back(' ');
        AppendTime(stamp, out);
        return;
    }
    default: {
        const Text& text = value.GetAsText();
        text.GetTextBuffer().Get(out, 0, text.GetLength());
        return;
    }
    }
}

unistring SQLText::GetSqlConstant(const DBData& value, uint32_t flags, bool raw) const {
    if (value.IsEmpty()) return unistring();
    unistring text;
    GetAsSqlString(value, text);
    const DBDataType type = value.GetDataType();
    // A number or date with no SQL form is no value, never an empty literal.
    if (text.empty() && type != kDBText) return raw ? unistring() : Ascii("NULL");
    return raw ? text : WrapSqlConstant(text, type, flags);
}

unistring SQLText::BuildLengthFunction(const unistring& column, const unistring& suffix) const {
    unistring out = Ascii(mDBMSType == ODBCConnection::kOracle || IsMySQL()    ? "LENGTH("
                          : mDBMSType == ODBCConnection::kSQLServer ? "DATALENGTH("
                                                                    : "length(");
    out += QuoteName(column);
    out.push_back(')');
    out += suffix;
    return out;
}

unistring DBAliasMaker::MakeAlias(const std::vector<unistring>& inUse) {
    static constexpr char kPrefix[] = "qx0000";
    for (;;) {
        const std::string digits = std::to_string(mNext);
        const size_t keep = digits.size() >= 4 ? 2 : 6 - digits.size();
        unistring alias;
        for (size_t i = 0; i < keep; ++i) alias.push_back((unsigned char)kPrefix[i]);
        alias.AppendAscii(digits.c_str());
        ++mNext;
        bool used = false;
        for (const unistring& name : inUse) used = used || name == alias;
        if (!used) return alias;
    }
}

}  // namespace Quarn::QXODBC
