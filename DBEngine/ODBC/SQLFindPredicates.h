#pragma once
// The conditions a find on an external table sends to its server: one per criterion that
// SQL can say, each criterion SQL says only roughly handed back to be tested here over the
// rows the server returns. Every value reaches the text as a literal written from its parsed
// value, or through the quoting of LIKE and string literals.
#include <cstdint>
#include <vector>

#include "DBEngine/ODBC/DBSQLDataSource.h"
#include "DBEngine/ODBC/SQLText.h"
#include "DBEngine/Values/DBData.h"
#include "Support/Locale/Locale.h"
#include "Support/Text/unistring.h"

namespace Quarn {
class DBFinder;
class DBTimePattern;
}

namespace Quarn::QXODBC {

struct FieldInfo;

// A shadow field as its column: the column's name, the field's data type and the column
// flags stored with the field.
struct SQLFindColumn {
    unistring mName;
    DBDataType mType = kDBText;
    uint32_t mFlags = 0;
};

class SQLFindBuilder {
public:
    using Comparison = DBSQLDataSource::Comparison;
    using Leftovers = std::vector<const DBFinder*>;

    // locale: the one find texts were typed in; version10: the server's version text
    // begins with "10"; dayOfWeek: the server has a day-of-week function.
    SQLFindBuilder(const SQLText& text, const Locale& locale, bool version10, bool dayOfWeek)
        : mText(text), mLocale(locale), mVersion10(version10), mDayOfWeek(dayOfWeek) {}

    // The condition of a criterion on a value (kinds 0 to 3, 8 and 9), empty when it adds
    // none; the criterion goes to leftovers when the condition is rough or missing, and
    // noMatch is set when no row can satisfy it.
    unistring BuildFinderPredicate(const SQLFindColumn& column, const DBFinder& finder, Leftovers& leftovers,
                                   bool& noMatch) const;

    unistring BuildComparisonPredicate(const SQLFindColumn& column, Comparison comparison,
                                       const unistring& value) const;
    // Empty (NULL, and the empty text where the server keeps one), or not.
    unistring BuildIsNullPredicate(const SQLFindColumn& column, bool negate) const;
    // pattern: already escaped for LIKE.
    unistring BuildLikePredicate(const SQLFindColumn& column, const unistring& pattern) const;
    unistring BuildFullTextSearchPredicate(const SQLFindColumn& column, const unistring& text) const;
    unistring BuildRangePredicate(const SQLFindColumn& column, const DBFinder& finder, Leftovers& leftovers,
                                  bool& noMatch) const;
    unistring BuildDateTimePredicate(const SQLFindColumn& column, const DBFinder& finder,
                                     Leftovers& leftovers) const;
    unistring BuildDateTimeComponentPredicate(const SQLFindColumn& column, int component,
                                              const DBTimePattern& pattern) const;
    // "BETWEEN a AND b", or "= b" when they are equal.
    static unistring BuildBetweenTest(long a, long b);
    // A row whose value another row with a different key also holds. outerAlias: the
    // alias of the statement's table, made when empty.
    unistring BuildDuplicatesPredicate(const unistring& fullName, const std::vector<FieldInfo>& keyFields,
                                       const SQLFindColumn& column, DBAliasMaker& aliases,
                                       unistring& outerAlias) const;

    // A value's SQL text: a date-time in the server's form (only the date of a date, only
    // the time of a time), a find text read as a number in the find's locale; false when
    // the text is no number.
    static unistring DateTimeText(const DateTime& value, DBDataType type);
    bool NumberText(const unistring& text, unistring& out) const;

private:
    unistring Column(const SQLFindColumn& column) const { return mText.QuoteName(column.mName); }
    unistring FieldOperand(const SQLFindColumn& column) const;
    unistring DateTimeLiteral(const SQLFindColumn& column, const DateTime& value) const;
    unistring ComponentOperand(int component, const SQLFindColumn& column) const;

    const SQLText& mText;
    const Locale& mLocale;
    bool mVersion10;
    bool mDayOfWeek;
};

}  // namespace Quarn::QXODBC
