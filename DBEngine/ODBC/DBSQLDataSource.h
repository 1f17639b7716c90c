#pragma once
// What every SQL source shares between the facade and its kind of connection: turning the
// criteria of a find into the pieces of an SQL condition that selects the same records.
#include <cstdint>

#include "DBEngine/Tables/DBForeignDataSource.h"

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
};

}  // namespace Quarn
