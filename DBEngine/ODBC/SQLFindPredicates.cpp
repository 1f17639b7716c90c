/*
 * Turns one finder (a key match, range, fragment, pattern or time pattern) on one column into SQL
 * condition text in the dialect of the connected server. BuildFinderPredicate dispatches on the
 * finder's kind, the other builders assemble the text, and mText supplies quoting, constants and
 * the server type. Three results travel together: the returned text, which is empty when there is
 * nothing to ask of the server; leftovers, which collects finders whose SQL is absent or merely
 * narrows, so that the rows have to be tested again on this side; and noMatch, set when no row can
 * qualify. A caller has to read noMatch before the text, because both "no row" and "no condition"
 * come back as empty text.
 */
#include "DBEngine/ODBC/SQLFindPredicates.h"

#include <string>

#include "DBEngine/Find/DBFinder.h"
#include "DBEngine/Find/DBTimeRegex.h"
#include "DBEngine/ODBC/QXODBC.h"
#include "DBEngine/ODBC/SQLTableInfo.h"
#include "DBEngine/Sets/DBDateTimeKey.h"
#include "DBEngine/Sets/DBMetaTree.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Text/TextBuffer.h"

namespace Quarn::QXODBC {

namespace {

unistring FindAscii(const char* text) {
    unistring out;
    out.AppendAscii(text);
    return out;
}

// A null buffer and one of length zero both give empty text, so a caller that must tell a missing
// bound from an empty one has to test the pointer first, as the range and match builders do.
unistring FindText(const TextBuffer* text) {
    unistring out;
    if (!text) return out;
    const unsigned long length = text->GetLength();
    if (length) out.assign(text->GetPointer(0, length), length);
    return out;
}

// Width counts digits only, and the sign goes in front after padding: 7 at width 2 gives "07", -7
// gives "-07". Width 0 pads nothing.
void FindNumber(unistring& out, long long value, int width) {
    std::string digits = std::to_string(value < 0 ? -value : value);
    while (int(digits.size()) < width) digits.insert(digits.begin(), '0');
    if (value < 0) out.push_back('-');
    out.AppendAscii(digits.c_str());
}

// The table is indexed by the comparison's numeric value, so its order has to stay in step with
// the enumeration. A value outside 0 to 5 gives empty text instead of reading past the table.
const char* Operator(DBSQLDataSource::Comparison comparison) {
    static const char* const kOperators[] = {"=", "<>", ">", ">=", "<", "<="};
    return comparison >= 0 && comparison <= 5 ? kOperators[comparison] : "";
}

bool IsNumberType(DBDataType type) { return type == kDBNumber || type == kDBNumber7; }
bool IsDateTimeType(DBDataType type) { return type == kDBDate || type == kDBTime || type == kDBTimeStamp; }

// Refuses a key of length 32 or more before it is assigned to the date key, and a key that does
// not decode to an exact moment. The caller then leaves the finder to the test on this side.
bool DecodeKey(const HBAbstractKey& key, DateTime& value) {
    if (key.Length() >= 32) return false;
    DBDateTimeKey dateKey;
    dateKey = key;
    return dateKey.Get(value) == DateTime::kExact;
}

// Whether a SQL Server column can hold the value (its date part checked against the
// column's kind).
bool WithinSQLServerLimits(const DateTime& value, uint32_t flags) {
    // A date style of 0 means that the value has no date part, so there is nothing to hold against
    // the limits.
    if (value.mDateStyle == 0) return true;
    // Packs the date into one number so that tuples compare in time order: 15 March 2024 becomes
    // 20240315, and hour, minute, second and microsecond break ties.
    const auto key = [](const DateTime& v) {
        return std::tuple((long long)v.mYear * 10000 + v.mMonth * 100 + v.mDay, (long long)v.mHour, v.mMinute, v.mSec,
                          v.mMicroSec);
    };
    // Flag 0x20 picks the smalldatetime bounds, otherwise those of datetime apply.
    const bool small = (flags & 0x20) != 0;
    const DateTime& least = small ? DBSQLDataSource::mSQLServerSmallDatetimeMin : DBSQLDataSource::mSQLServerDatetimeMin;
    const DateTime& greatest =
        small ? DBSQLDataSource::mSQLServerSmallDatetimeMax : DBSQLDataSource::mSQLServerDatetimeMax;
    // Both bounds belong to the allowed span. The test is written with "less than" alone, negated
    // on each side.
    return !(key(value) < key(least)) && !(key(greatest) < key(value));
}

}  // namespace

// The type decides which parts appear: a date gives "2024-03-05", a time "13:05:09", and a time
// stamp both with a space between. The parts are zero-padded and in a fixed order, independent of
// mLocale.
unistring SQLFindBuilder::DateTimeText(const DateTime& value, DBDataType type) {
    unistring out;
    if (type != kDBTime) {
        FindNumber(out, value.mYear, 4);
        out.push_back('-');
        FindNumber(out, value.mMonth, 2);
        out.push_back('-');
        FindNumber(out, value.mDay, 2);
        if (type == kDBDate) return out;
        out.push_back(' ');
    }
    FindNumber(out, value.mHour, 2);
    out.push_back(':');
    FindNumber(out, value.mMinute, 2);
    out.push_back(':');
    FindNumber(out, value.mSec, 2);
    if (value.mMicroSec > 0) {
        // Adding 1000000 and dropping the first digit keeps the leading zeros: 2500 microseconds
        // become "1002500", then "002500", and without the trailing zeros "0025", so the text ends
        // in ".0025". The trimming loop relies on a nonzero digit being there, which the test for
        // more than 0 ensures for values below 1000000.
        std::string fraction = std::to_string(1000000 + value.mMicroSec).substr(1);
        while (fraction.back() == '0') fraction.pop_back();
        out.push_back('.');
        out.AppendAscii(fraction.c_str());
    }
    return out;
}

// Reads the text by the rules of mLocale and writes it again in the raw locale before making SQL
// of it, so that the statement does not carry the user's number format. Empty, unparsable and NaN
// input gives false, and out must not be used then.
bool SQLFindBuilder::NumberText(const unistring& text, unistring& out) const {
    FixPt number;
    if (number.Set(text, mLocale) != FixPt::kParseValid || number.IsEmpty() || number.IsNaN()) return false;
    unistring raw;
    number.GetText(raw, Locale(Locale::kUnicodeRaw));
    return SQLText::SqlNumber(raw, out);
}

// Flag 0x1 marks a column that QuoteField has to present as text. The same flag makes other
// builders avoid a plain comparison, by testing the length or by using LIKE.
unistring SQLFindBuilder::FieldOperand(const SQLFindColumn& column) const {
    return mText.QuoteField(column.mName, (column.mFlags & 0x1) != 0);
}

unistring SQLFindBuilder::DateTimeLiteral(const SQLFindColumn& column, const DateTime& value) const {
    return mText.WrapSqlConstant(DateTimeText(value, column.mType), column.mType, column.mFlags);
}

unistring SQLFindBuilder::BuildComparisonPredicate(const SQLFindColumn& column, Comparison comparison,
                                                   const unistring& value) const {
    unistring out = FieldOperand(column);
    out.AppendAscii(Operator(comparison));
    out += mText.WrapSqlConstant(value, column.mType, column.mFlags);
    return out;
}

// An empty text counts as null here, so a text column needs two tests: "(c IS NULL OR c='')", or
// negated "(c IS NOT NULL AND c<>'')". The outer parentheses keep the OR together when the result
// is joined to other conditions with AND.
unistring SQLFindBuilder::BuildIsNullPredicate(const SQLFindColumn& column, bool negate) const {
    unistring test = Column(column);
    test.AppendAscii(negate ? " IS NOT NULL" : " IS NULL");
    // Oracle keeps no empty text: it stores one as NULL.
    if (mText.GetDBMSType() == ODBCConnection::kOracle || column.mType != kDBText) return test;
    unistring out = FindAscii("(");
    out += test;
    out.AppendAscii(negate ? " AND " : " OR ");
    // A column with flag 0x1 is tested by its length, "=0" or ">0", and not compared with an empty
    // constant.
    if (column.mFlags & 0x1) {
        out += mText.BuildLengthFunction(column.mName, FindAscii(negate ? ">0" : "=0"));
    } else {
        out += BuildComparisonPredicate(column, negate ? DBSQLDataSource::kNotEqual : DBSQLDataSource::kEqual,
                                        unistring());
    }
    out.push_back(')');
    return out;
}

// The pattern goes between the quotes unchanged, so it has to arrive already prepared. The callers
// here run their text through QuoteLikeLiteral or BuildSQLLikePattern first; a new caller must do
// the same.
unistring SQLFindBuilder::BuildLikePredicate(const SQLFindColumn& column, const unistring& pattern) const {
    unistring out = Column(column);
    out.AppendAscii(" LIKE ");
    // The N prefix makes the literal a national character (Unicode) one; it is left off for MySQL.
    if ((column.mFlags & 0x4) && !mText.IsMySQL()) out.push_back('N');
    out.push_back('\'');
    out += pattern;
    out.push_back('\'');
    // A slash acts as the escape character only if the statement declares it, so one found
    // anywhere in the text so far adds the clause. The break is essential: the append changes the
    // very string the loop is walking, and the clause may appear only once.
    for (const unsigned short unit : out) {
        if (unit == '/') {
            out.AppendAscii(" ESCAPE '/'");
            break;
        }
    }
    return out;
}

// A containment test in the server's own terms. Oracle's INSTR looks for the text literally, so
// wildcards need no escaping there; SQL Server and MySQL get LIKE '%text%' with the text escaped.
// Other servers get empty text, which costs the caller only the narrowing, since it has already
// put the finder among the leftovers.
unistring SQLFindBuilder::BuildFullTextSearchPredicate(const SQLFindColumn& column, const unistring& text) const {
    const int32_t dbms = mText.GetDBMSType();
    if (dbms == ODBCConnection::kOracle) {
        unistring out = FindAscii("INSTR(");
        out += Column(column);
        out.push_back(',');
        out += mText.WrapSqlConstant(text, kDBText, column.mFlags);
        out.AppendAscii(")>0");
        return out;
    }
    if (dbms != ODBCConnection::kSQLServer && !mText.IsMySQL()) return unistring();
    unistring escaped = text;
    DBSQLDataSource::QuoteLikeLiteral(dbms, escaped);
    return BuildLikePredicate(column, FindAscii("%") + escaped + FindAscii("%"));
}

// Builds the lower and upper bound separately and joins what there is, so a range open on one side
// gives a single comparison. How a bound is obtained depends on the column: texts and numbers come
// from the external find info, dates and times from the finder's keys.
unistring SQLFindBuilder::BuildRangePredicate(const SQLFindColumn& column, const DBFinder& finder,
                                              Leftovers& leftovers, bool& noMatch) const {
    noMatch = false;
    const DBExternalFindInfo* info = finder.mExternalInfo.get();
    const bool startIncluded = (finder.mFlags & DBFinder::kIncludeBegin) != 0;
    const bool endIncluded = (finder.mFlags & DBFinder::kIncludeEnd) != 0;
    // Writes AND only between two non-empty parts, so either bound may be missing without leaving
    // a dangling operator.
    const auto joined = [](unistring a, const unistring& b) {
        if (!a.empty() && !b.empty()) a.AppendAscii(" AND ");
        a += b;
        return a;
    };
    const int32_t dbms = mText.GetDBMSType();
    if (column.mType == kDBText) {
        // Without the texts of the range SQL cannot say it; it is tested here.
        if (!info || (!info->GetRangeStart() && !info->GetRangeEnd())) {
            leftovers.push_back(&finder);
            return unistring();
        }
        const unistring start = FindText(info->GetRangeStart());
        switch (info->GetKind()) {
        case DBExternalFindInfo::kExact:
            return info->GetRangeStart() ? BuildComparisonPredicate(column, DBSQLDataSource::kEqual, start)
                                         : unistring();
        case DBExternalFindInfo::kRange: {
            unistring low, high;
            // A missing bound leaves its side open. With start "a" included and end "c" excluded
            // the result is c>='a' AND c<'c' for a column c.
            if (info->GetRangeStart())
                low = BuildComparisonPredicate(
                    column, startIncluded ? DBSQLDataSource::kGreaterOrEqual : DBSQLDataSource::kGreater, start);
            if (info->GetRangeEnd())
                high = BuildComparisonPredicate(column,
                                                endIncluded ? DBSQLDataSource::kLessOrEqual : DBSQLDataSource::kLess,
                                                FindText(info->GetRangeEnd()));
            return joined(low, high);
        }
        case DBExternalFindInfo::kBeginsWith:
            // The engine's value keys start past what it does not index (quotation marks,
            // spaces, punctuation): a value it finds may hold the text anywhere. The server
            // tests containment; the test here decides.
        case DBExternalFindInfo::kWordBeginsWith: {
            // The finder is handed back in every case, because containment finds more than "begins
            // with" does: LIKE '%art%' also returns "smart". A prefilter finder, or one without a
            // start text, gets no SQL at all.
            leftovers.push_back(&finder);
            if ((finder.mFlags & DBFinder::kPrefilter) || !info->GetRangeStart()) return unistring();
            unistring escaped = start;
            DBSQLDataSource::QuoteLikeLiteral(dbms, escaped);
            return BuildLikePredicate(column, FindAscii("%") + escaped + FindAscii("%"));
        }
        default: leftovers.push_back(&finder); return unistring();
        }
    }
    if (IsNumberType(column.mType)) {
        if (!info || (!info->GetRangeStart() && !info->GetRangeEnd())) {
            leftovers.push_back(&finder);
            return unistring();
        }
        unistring low, high, number;
        // Both bounds may fail to parse, so the failure is noted here and the finder is handed
        // back once, after both have been tried.
        bool handBack = false;
        // A begin key of KNullEntry means no lower bound, just as an end key of KInvalidEntry
        // means no upper one. The key decides whether the side is bounded; the text supplies the
        // number, since the SQL is built from text.
        if (finder.mBeginKey != DBMetaTree::KNullEntry && info->GetRangeStart()) {
            if (NumberText(FindText(info->GetRangeStart()), number))
                low = BuildComparisonPredicate(
                    column, startIncluded ? DBSQLDataSource::kGreaterOrEqual : DBSQLDataSource::kGreater, number);
            else
                handBack = true;
        }
        if (finder.mEndKey != DBMetaTree::KInvalidEntry && info->GetRangeEnd()) {
            if (NumberText(FindText(info->GetRangeEnd()), number))
                high = BuildComparisonPredicate(
                    column, endIncluded ? DBSQLDataSource::kLessOrEqual : DBSQLDataSource::kLess, number);
            else
                handBack = true;
        }
        // A bound that is no number is left to the test here; the other still narrows.
        if (handBack) leftovers.push_back(&finder);
        return joined(low, high);
    }
    if (IsDateTimeType(column.mType)) {
        const bool version10 = mVersion10;
        DateTime begin, end;
        bool hasBegin = false, hasEnd = false, beginOpen = false, endOpen = false;
        Comparison beginComparison = DBSQLDataSource::kGreater;
        Comparison endComparison = endIncluded ? DBSQLDataSource::kLessOrEqual : DBSQLDataSource::kLess;
        if (finder.mBeginKey != DBMetaTree::KNullEntry) {
            hasBegin = true;
            // False from the setup means that no value can satisfy this bound. The upper bound is
            // then not worked out, and the range ends as noMatch.
            if (!DBSQLDataSource::SetupBeginDateTime(finder, column.mType, column.mFlags, dbms, version10, begin,
                                                     beginOpen, beginComparison))
                noMatch = true;
        }
        if (finder.mEndKey != DBMetaTree::KInvalidEntry && !noMatch) {
            hasEnd = true;
            // The upper bound is set up with knowledge of the lower one, so the begin side has to
            // be finished first. Null stands for a range without a lower bound.
            if (!DBSQLDataSource::SetupEndDateTime(finder, column.mType, column.mFlags, dbms, version10,
                                                   hasBegin ? &begin : nullptr, end, endOpen, endComparison))
                noMatch = true;
        }
        if (noMatch) return unistring();
        // Like the key used for the server limits, but a value without a date counts as date 0, so
        // that two times of day compare by the clock alone.
        const auto moment = [](const DateTime& v) {
            return std::tuple(v.mDateStyle ? (long long)v.mYear * 10000 + v.mMonth * 100 + v.mDay : 0LL,
                              (long long)v.mHour, v.mMinute, v.mSec, v.mMicroSec);
        };
        // An end before the begin is an empty range, answered without asking the server. Equal
        // bounds pass on, because with both ends included they still hold one moment.
        if (hasBegin && hasEnd && moment(end) < moment(begin)) {
            noMatch = true;
            return unistring();
        }
        // A bound may be present and yet open, meaning that it excludes nothing; it then adds no
        // comparison.
        const bool useBegin = hasBegin && !beginOpen;
        const bool useEnd = hasEnd && !endOpen;
        // Every value is in range: only the empty ones are not.
        if (!useBegin && !useEnd) {
            unistring out = FieldOperand(column);
            out.AppendAscii(" is not null ");
            return out;
        }
        unistring low, high;
        if (useBegin) {
            low = FieldOperand(column);
            low.AppendAscii(Operator(beginComparison));
            low += DateTimeLiteral(column, begin);
        }
        if (useEnd) {
            high = FieldOperand(column);
            high.AppendAscii(Operator(endComparison));
            high += DateTimeLiteral(column, end);
        }
        return joined(low, high);
    }
    leftovers.push_back(&finder);
    return unistring();
}

// Gives only the part after the operand: "= 5" for 5 and 5, "BETWEEN 5 AND 9" for 5 and 9. Both
// ends are included, and a must not exceed b, since BETWEEN matches nothing when its bounds are
// reversed.
unistring SQLFindBuilder::BuildBetweenTest(long a, long b) {
    unistring out;
    if (a == b) {
        out.AppendAscii("= ");
        FindNumber(out, b, 0);
        return out;
    }
    out.AppendAscii("BETWEEN ");
    FindNumber(out, a, 0);
    out.AppendAscii(" AND ");
    FindNumber(out, b, 0);
    return out;
}

// The result opens a parenthesis that the caller has to close after its comparison, for example
// "(EXTRACT(HOUR FROM c)". A component that is not in the table gives empty text.
unistring SQLFindBuilder::ComponentOperand(int component, const SQLFindColumn& column) const {
    const unistring col = Column(column);
    unistring out = FindAscii("(");
    const int32_t dbms = mText.GetDBMSType();
    static const struct {
        int component;
        const char *sqlServer, *extract, *oracle;
    } kForms[] = {
        {DateTime::kYear, "yy", "YEAR", "yyyy"},       {DateTime::kMonth, "mm", "MONTH", "mm"},
        {DateTime::kDay, "dd", "DAY", "dd"},           {DateTime::kHour, "hh", "HOUR", "HH24"},
        {DateTime::kMinute, "mi", "MINUTE", "MI"},     {DateTime::kSecond, "ss", "SECOND", "SS"},
        {DateTime::kMicroSecond, "ms", "MICROSECOND", "FF6"},
    };
    for (const auto& form : kForms) {
        if (form.component != component) continue;
        if (dbms == ODBCConnection::kSQLServer) {
            out.AppendAscii("DATEPART(");
            out.AppendAscii(form.sqlServer);
            out.push_back(',');
            out += col;
            out.push_back(')');
            // DATEPART counts milliseconds here while the pattern counts microseconds, so 250 has
            // to become 250000 before the two are compared. The Oracle and EXTRACT forms already
            // give microseconds.
            if (component == DateTime::kMicroSecond) out.AppendAscii(" * 1000");
        } else if (dbms == ODBCConnection::kOracle) {
            // TO_CHAR yields text such as "09", and the comparison that follows uses a bare
            // number; Oracle converts the text to a number for it.
            out.AppendAscii("TO_CHAR(");
            out += col;
            out.AppendAscii(",'");
            out.AppendAscii(form.oracle);
            out.AppendAscii("')");
        } else {
            out.AppendAscii("EXTRACT(");
            out.AppendAscii(form.extract);
            out.AppendAscii(" FROM ");
            out += col;
            out.push_back(')');
        }
        return out;
    }
    return unistring();
}

// Tests one component against the pattern's minimum and maximum. Hours 9 to 17 give "(EXTRACT(HOUR
// FROM c) BETWEEN 9 AND 17)", and a single value gives "= 9". Empty text means that this component
// sets no condition, and the caller skips it.
unistring SQLFindBuilder::BuildDateTimeComponentPredicate(const SQLFindColumn& column, int component,
                                                          const DBTimePattern& pattern) const {
    const DateTime::DateComponent which = DateTime::DateComponent(component);
    const long low = pattern.mMin.GetComponentValue(which);
    const long high = pattern.mMax.GetComponentValue(which);
    const unistring operand = ComponentOperand(component, column);
    if (operand.empty()) return operand;
    const auto compare = [&](const char* op, long value) {
        unistring out = operand;
        out.push_back(' ');
        out.AppendAscii(op);
        out.push_back(' ');
        FindNumber(out, value, 0);
        // Closes the parenthesis opened by ComponentOperand; the last return does the same.
        out.push_back(')');
        return out;
    };
    // A range open on one side needs a one-sided comparison, because the missing limit is no
    // usable number for BETWEEN. The "any" test applies only to components that are not ranges.
    if (pattern.Range(component)) {
        if (pattern.NoMin(component)) return compare("<=", high);
        if (pattern.NoMax(component)) return compare(">=", low);
    } else if (pattern.Any(component)) {
        return unistring();
    }
    unistring out = operand;
    out.push_back(' ');
    out += BuildBetweenTest(low, high);
    out.push_back(')');
    return out;
}

unistring SQLFindBuilder::BuildDateTimePredicate(const SQLFindColumn& column, const DBFinder& finder,
                                                 Leftovers& leftovers) const {
    const DBTimeRegex* regex = finder.mTimeRegex.get();
    if (!regex) {
        leftovers.push_back(&finder);
        return unistring();
    }
    if (!regex->mIsWeekday) {
        unistring out;
        // Other opcodes get no SQL; their finder goes to the leftovers with empty text.
        if (regex->mOpcode == DBTimeRegex::kEqual) {
            std::vector<int> components;
            // A time column has no date parts to extract and a date column no time parts, so each
            // is asked only for what it holds. A pattern for March 2024 with any day thus gives a
            // year test and a month test joined by AND.
            if (column.mType != kDBTime) components = {DateTime::kYear, DateTime::kMonth, DateTime::kDay};
            if (column.mType != kDBDate)
                for (int c : {int(DateTime::kHour), int(DateTime::kMinute), int(DateTime::kSecond)})
                    components.push_back(c);
            for (const int component : components) {
                const unistring part = BuildDateTimeComponentPredicate(column, component, regex->mPattern);
                if (part.empty()) continue;
                if (!out.empty()) out.AppendAscii(" AND ");
                out += part;
            }
        }
        // The components are tested one by one: the exact match is decided here.
        leftovers.push_back(&finder);
        return out;
    }
    if (!mDayOfWeek) {
        leftovers.push_back(&finder);
        return unistring();
    }
    const int32_t dbms = mText.GetDBMSType();
    // The function call is left without its closing parenthesis, which the loop below adds each
    // time it writes the call.
    unistring function;
    if (dbms == ODBCConnection::kOracle) {
        function = FindAscii("TO_CHAR(") + Column(column) + FindAscii(",'d'");
    } else if (dbms == ODBCConnection::kSQLServer) {
        function = FindAscii("DATEPART(dw,") + Column(column);
    } else {
        function = FindAscii("DAYOFWEEK(") + Column(column);
    }
    unistring out;
    int runs = 0;
    // An entry of 0 in the jump table marks a wanted day, and neighbouring days share one test.
    // Days 2, 3, 4 and 7 wanted on SQL Server give "(DATEPART(dw,c) BETWEEN 2 AND 4) OR
    // (DATEPART(dw,c) = 7)".
    for (int day = 1; day <= 7;) {
        if (regex->mJumpTable[day - 1] != 0) {
            ++day;
            continue;
        }
        // Days count from 1 and table entries from 0, so entry "last" belongs to the day after
        // "last". The run grows while that next day is wanted too, and stops at 7.
        int last = day;
        while (last < 7 && regex->mJumpTable[last] == 0) ++last;
        if (runs++) out.AppendAscii(" OR ");
        out.push_back('(');
        out += function;
        out.AppendAscii(") ");
        out += BuildBetweenTest(day, last);
        out.push_back(')');
        day = last + 1;
    }
    // Several runs are wrapped as a whole, since AND binds tighter than OR and would otherwise
    // split them once this is joined to other conditions.
    if (runs > 1) out = FindAscii("(") + out + FindAscii(")");
    return out;
}

// Selects rows for which another row of the same table has an equal value in the column: "exists
// (select * from T b where a.c=b.c and not(a.id=b.id))". The caller's outer query must give its
// table the alias left in outerAlias. Rows with a null in the column are not reported, because
// NULL = NULL is not true in SQL.
unistring SQLFindBuilder::BuildDuplicatesPredicate(const unistring& fullName, const std::vector<FieldInfo>& keyFields,
                                                   const SQLFindColumn& column, DBAliasMaker& aliases,
                                                   unistring& outerAlias) const {
    const std::vector<unistring> inUse = {fullName, column.mName};
    // An alias that is already set is kept, so that several such conditions can refer to the same
    // outer table; the inner alias is made anew on each call.
    if (outerAlias.empty()) outerAlias = aliases.MakeAlias(inUse);
    const unistring inner = aliases.MakeAlias(inUse);
    const bool asText = (column.mFlags & 0x1) != 0;
    unistring out = FindAscii("exists (select * from ");
    out += fullName;
    out.push_back(' ');
    out += inner;
    out.AppendAscii(" where ");
    out += mText.QuoteField(column.mName, asText, &outerAlias);
    out.push_back('=');
    out += mText.QuoteField(column.mName, asText, &inner);
    // Without this part each row with a value would match itself. The whole key is compared inside
    // one "not", so with a key of two fields a row that differs in either one is another row. At
    // least one key field is needed for the parentheses to hold a condition.
    out.AppendAscii(" and not(");
    for (size_t i = 0; i < keyFields.size(); ++i) {
        // In ODBC these are the long text types, SQL_LONGVARCHAR (-1) and SQL_WLONGVARCHAR (-10);
        // they are quoted as text like a column with flag 0x1.
        const bool keyAsText = keyFields[i].mSQLType == -1 || keyFields[i].mSQLType == -10;
        if (i) out.AppendAscii(" and ");
        out += mText.QuoteField(keyFields[i].mName, keyAsText, &outerAlias);
        out.push_back('=');
        out += mText.QuoteField(keyFields[i].mName, keyAsText, &inner);
    }
    out.AppendAscii("))");
    return out;
}

unistring SQLFindBuilder::BuildFinderPredicate(const SQLFindColumn& column, const DBFinder& finder,
                                               Leftovers& leftovers, bool& noMatch) const {
    noMatch = false;
    const DBDataType type = column.mType;
    const DBExternalFindInfo* info = finder.mExternalInfo.get();
    const TextBuffer* start = info ? info->GetRangeStart() : nullptr;
    const int32_t dbms = mText.GetDBMSType();
    switch (finder.mKind) {
    case DBFinder::kKeyMatch:
    case DBFinder::kKeyNotMatch: {
        const bool match = finder.mKind == DBFinder::kKeyMatch;
        // The null key stands for an empty field, so a match becomes the null test and a mismatch
        // its negation.
        if (finder.mBeginKey == DBMetaTree::KNullEntry) return BuildIsNullPredicate(column, !match);
        if (finder.mBeginKey == DBMetaTree::KInvalidEntry) {
            // No value has an invalid key: nothing matches it, everything mismatches it.
            if (match) noMatch = true;
            return unistring();
        }
        const Comparison comparison = match ? DBSQLDataSource::kEqual : DBSQLDataSource::kNotEqual;
        if (type == kDBText) {
            // A text match is only narrowed by the server's containment test and is decided on
            // this side, hence the leftover. A mismatch may not be narrowed that way, since
            // dropping values that merely contain the text would lose rows; it compares the whole
            // value.
            if (match) {
                leftovers.push_back(&finder);
                if (finder.mOperands.empty() || !finder.mOperands[0]) return unistring();
                return BuildFullTextSearchPredicate(column, FindText(finder.mOperands[0].get()));
            }
            if (!start) {
                leftovers.push_back(&finder);
                return unistring();
            }
            return BuildComparisonPredicate(column, comparison, FindText(start));
        }
        if (IsNumberType(type)) {
            unistring number;
            // The number is taken from the find info's text, not from the key. Without a text that
            // parses, the finder is tested here.
            if (!start || !NumberText(FindText(start), number)) {
                leftovers.push_back(&finder);
                return unistring();
            }
            return BuildComparisonPredicate(column, comparison, number);
        }
        if (IsDateTimeType(type)) {
            DateTime value;
            if (!DecodeKey(finder.mBeginKey, value)) {
                leftovers.push_back(&finder);
                return unistring();
            }
            if (type == kDBTime) value.mDateStyle = 0;
            // A constant outside the column's limits could not be converted by SQL Server and
            // would fail the statement, so the answer is worked out here: no stored value equals
            // it, and each non-null value differs from it. IS NOT NULL selects the rows that "<>"
            // would.
            if (dbms == ODBCConnection::kSQLServer && type != kDBTime && !WithinSQLServerLimits(value, column.mFlags)) {
                if (match) {
                    noMatch = true;
                    return unistring();
                }
                return BuildIsNullPredicate(column, true);
            }
            unistring out = FieldOperand(column);
            out.AppendAscii(Operator(comparison));
            out += DateTimeLiteral(column, value);
            return out;
        }
        leftovers.push_back(&finder);
        return unistring();
    }
    case DBFinder::kKeyRange: return BuildRangePredicate(column, finder, leftovers, noMatch);
    case DBFinder::kKeyFragment: {
        // A prefilter fragment adds neither SQL nor a leftover, so it has no effect on the result
        // here.
        if (finder.mFlags & DBFinder::kPrefilter) return unistring();
        if (type != kDBText || !start) {
            leftovers.push_back(&finder);
            return unistring();
        }
        unistring escaped = FindText(start);
        DBSQLDataSource::QuoteLikeLiteral(dbms, escaped);
        return BuildLikePredicate(column, FindAscii("%") + escaped + FindAscii("%"));
    }
    case DBFinder::kPatternMatch: {
        // A single literal that must cover the whole field is an equality test, which the server
        // can decide alone, so nothing is handed back. A column with flag 0x1 gets LIKE without
        // wildcards in its place.
        if (finder.mScope == DBFinder::kFieldScope && finder.mRegexTypes.size() == 1 &&
            finder.mRegexTypes[0] == kRegexLiteral && !finder.mOperands.empty() && finder.mOperands[0]) {
            const unistring literal = FindText(finder.mOperands[0].get());
            if (column.mFlags & 0x1) {
                unistring escaped = literal;
                DBSQLDataSource::QuoteLikeLiteral(dbms, escaped);
                return BuildLikePredicate(column, escaped);
            }
            return BuildComparisonPredicate(column, DBSQLDataSource::kEqual, literal);
        }
        leftovers.push_back(&finder);
        unistring pattern;
        // Short of the whole field the pattern may begin at any word or line of the value.
        if (finder.mScope != DBFinder::kFieldScope && (finder.mRegexTypes.empty() || finder.mRegexTypes[0] != kRegexAnyChars))
            pattern.push_back('%');
        DBSQLDataSource::BuildSQLLikePattern(finder, dbms, pattern);
        // The percent sign put in front above may meet one that the pattern itself starts with;
        // "%%abc" is shortened to "%abc", which matches the same values.
        if (pattern.size() >= 2 && pattern[0] == '%' && pattern[1] == '%') pattern.erase(0, 1);
        return BuildLikePredicate(column, pattern);
    }
    case DBFinder::kTimePattern: return BuildDateTimePredicate(column, finder, leftovers);
    default: leftovers.push_back(&finder); return unistring();
    }
}

}  // namespace Quarn::QXODBC
