#pragma once
// The building blocks of the SQL an external source sends: quoted names, literals for texts,
// dates, times and timestamps in the forms each kind of server accepts, length functions
// and table aliases. A value never reaches the statement as raw text: every text goes
// through the quoting of a string literal, every number and date is written again from its
// parsed value, and a value that does not parse becomes NULL (or, for a key, stops the
// statement with 101).
#include <cstdint>
#include <vector>

#include "DBEngine/Values/DBData.h"
#include "DBEngine/Values/DBError.h"
#include "Support/Text/unistring.h"

namespace Quarn {
class DateTime;
class Locale;
}

namespace Quarn::QXODBC {

// Column flags stored with each shadow field (KODBCFlags).
enum SQLColumnFlag : uint32_t {
    kLongTextColumn = 0x1,
    kUnicodeColumn = 0x4,
    kDateInTimestamp = 0x80,
    kTimeInTimestamp = 0x100,
    kDateTime2Column = 0x400,
};

// Whether a name is a reserved word of any of the servers (case-insensitive).
bool IsSQLKeyword(const unistring& name);
// The number of distinct reserved words.
size_t CountSQLKeywords();

class SQLText {
public:
    static constexpr int kRecordMissing = 101;

    // dbmsType: ODBCConnection::DBMSType; quote: the identifier quote character, 0 for none;
    // version: the server's version text. Oracle quotes every name.
    SQLText(int32_t dbmsType, unsigned short quote, const unistring& version);

    int32_t GetDBMSType() const { return mDBMSType; }
    bool IsMySQL() const;

    // The name, quoted when it is a reserved word, does not start with a letter or "_", or
    // holds anything but letters, digits and "_" (or always on Oracle); the quote character
    // inside it doubled. Unquoted without a quote character.
    unistring QuoteName(const unistring& name) const;
    // The qualifier (when given) and "." before the quoted name; asText: converted to a
    // comparable text on servers that need it (empty on a server with no conversion).
    unistring QuoteField(const unistring& name, bool asText, const unistring* qualifier = nullptr) const;

    // A string literal: N for a Unicode column (not on MySQL), the text with "'" doubled, and
    // on MySQL "\" doubled and a NUL written \0 (the driver would end the statement there).
    void QuoteSQLStringLiteral(const unistring& text, uint32_t flags, unistring& out) const;
    // Date, time and timestamp literals of a value text in the SQL forms (YYYY-MM-DD,
    // HH:MM:SS[.fraction]); the text is quoted as a string literal's is.
    void AppendDateLiteral(const unistring& date, uint32_t flags, unistring& out) const;
    void AppendTimeLiteral(const unistring& time, uint32_t flags, unistring& out) const;
    void AppendTimeStampLiteral(const unistring& stamp, uint32_t flags, unistring& out) const;
    // A key's value as the literal of its SQL type. A numeric, date, time or timestamp key
    // whose text is not in its type's SQL form gives 101 and appends nothing; types
    // without a literal form get a string.
    DBError AppendKeyValue(const unistring& value, int sqlType, uint32_t flags, unistring& out) const;
    // A value text as the literal of an engine type; a number, date, time or timestamp that
    // does not parse is NULL.
    unistring WrapSqlConstant(const unistring& value, DBDataType type, uint32_t flags) const;
    // The value's text in the SQL forms (numbers with ".", no separators; dates
    // YYYY-MM-DD; times HH:MM:SS; timestamps both), replacing out.
    static void GetAsSqlString(const DBData& value, unistring& out);
    // Empty for an empty value; else its SQL text, wrapped as a literal unless raw.
    unistring GetSqlConstant(const DBData& value, uint32_t flags, bool raw) const;
    // The server's length function over the quoted column, then the suffix.
    unistring BuildLengthFunction(const unistring& column, const unistring& suffix) const;

    // A number's text in SQL form, false when the text is not a number.
    static bool SqlNumber(const unistring& text, unistring& out);
    // A value a server sent in the SQL forms (YYYY-MM-DD, [-]H:MM:SS[.fraction], a date and
    // a time apart by a space or "T") as the value of a date, time or timestamp field: only
    // the part the type shows is kept. False for a text in no such form.
    static bool ParseSqlDateTime(const unistring& text, DBDataType type, DateTime& out);
    // The same value as text in the locale, the way a value typed there reads; false when it
    // is in no SQL form.
    static bool SqlDateTimeToText(const unistring& text, DBDataType type, const Locale& locale, unistring& out);

private:
    void AppendQuoted(const unistring& text, unistring& out) const;
    bool DateLiteralsAsCasts() const;

    int32_t mDBMSType;
    unsigned short mQuote;
    unistring mVersion;
    bool mAlwaysQuote;
};

// Table aliases for one statement: qx0001, qx0002, ..., never one of the names in use.
class DBAliasMaker {
public:
    explicit DBAliasMaker(int32_t start = 1) : mNext(start) {}
    unistring MakeAlias(const std::vector<unistring>& inUse);
    int32_t GetNext() const { return mNext; }

private:
    int32_t mNext;
};

}  // namespace Quarn::QXODBC
