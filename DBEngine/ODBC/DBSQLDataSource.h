#pragma once
// What every SQL source shares between the facade and its kind of connection: turning the
// criteria of a find into the pieces of an SQL condition that selects the same records.
#include <cstdint>

#include "DBEngine/Tables/DBForeignDataSource.h"
#include "DBEngine/Values/DBData.h"
#include "Support/Numbers/DateTime.h"

namespace Quarn {

class DBFinder;

class DBSQLDataSource : public DBForeignDataSource {
public:
    // The operator of a comparison.
    enum Comparison : int32_t { kEqual = 0, kNotEqual = 1, kGreater = 2, kGreaterOrEqual = 3, kLess = 4, kLessOrEqual = 5 };

    DBSQLDataSource(DataSourceType type, const DBFileUser* fileUser, const HBSerialKey<5>& key, const unistring& name)
        : DBForeignDataSource(type, fileUser, key, name) {}

    // Makes a text the body of a LIKE string literal that matches it exactly, "/" being the
    // escape character the condition declares: "%", "_" and "/" escaped, "[" too on SQL
    // Server; on MySQL a backslash escaped for the pattern and doubled for the literal, and
    // a NUL written \0; every "'" doubled.
    static void QuoteLikeLiteral(int32_t dbmsType, unistring& text);
    // Appends the LIKE pattern of the finder's pattern elements: literals quoted, "%" for
    // a run of stars, "_" for each one-character element, and a final "%".
    static void BuildSQLLikePattern(const DBFinder& finder, int32_t dbmsType, unistring& pattern);

    // The date-time ranges SQL Server's two date-time types hold.
    static const DateTime mSQLServerSmallDatetimeMin;
    static const DateTime mSQLServerSmallDatetimeMax;
    static const DateTime mSQLServerDatetimeMin;
    static const DateTime mSQLServerDatetimeMax;

    // The start of the finder's date, time or timestamp range as the bound of an SQL
    // comparison on a column of that type and column flags: its value, whether it needs no
    // condition at all (every value the column holds satisfies it) and the operator, moved
    // where the server would round the literal. False when no value of the column can
    // satisfy it. version10: the server's version text begins with "10".
    static bool SetupBeginDateTime(const DBFinder& finder, DBDataType type, uint32_t columnFlags, int32_t dbmsType,
                                   bool version10, DateTime& value, bool& unbounded, Comparison& comparison);
    // The same for the end of the range; begin: the start already set up, or null. A whole
    // month given as its first and thirty-first day ends before the next month's first.
    static bool SetupEndDateTime(const DBFinder& finder, DBDataType type, uint32_t columnFlags, int32_t dbmsType,
                                 bool version10, const DateTime* begin, DateTime& value, bool& unbounded,
                                 Comparison& comparison);
};

}  // namespace Quarn
