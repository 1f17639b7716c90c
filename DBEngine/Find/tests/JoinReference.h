#pragma once
// SQLite's answer to a relationship's join predicates over the values of parents and
// children, written with the join's own rules where they differ from SQL: an empty source
// field matches nothing, a value the target type cannot hold matches nothing (except under
// not equal, where no record equals it), several lines are several values of which any one
// may match, not equal keeps the target records that hold no value at all, and an empty
// target value, filed under the lowest index entry, is less than every value.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "DBEngine/Schema/DBRelationJoinPred.h"

namespace Quarn::TransactionTest {

using RefIds = std::set<uint64_t>;

// ---- the model ----

// One comparison, seen from the child: child field OP parent field.
struct Comparison {
    DBJoinPred::Type op;
    uint64_t childField;
    uint64_t parentField;
};

inline const char* SqlOperator(DBJoinPred::Type op) {
    switch (op) {
    case DBJoinPred::kEqual: return "=";
    case DBJoinPred::kNotEqual: return "<>";
    case DBJoinPred::kLess: return "<";
    case DBJoinPred::kLessOrEqual: return "<=";
    case DBJoinPred::kGreater: return ">";
    default: return ">=";
    }
}

class Reference {
public:
    Reference() {
        EXPECT_EQ(SQLITE_OK, sqlite3_open(":memory:", &mDb));
        Exec("CREATE TABLE pv (id INTEGER, f INTEGER, v, valid INTEGER)");
        Exec("CREATE TABLE cv (id INTEGER, f INTEGER, v, valid INTEGER)");
        Exec("CREATE TABLE child (id INTEGER PRIMARY KEY)");
    }
    ~Reference() { sqlite3_close(mDb); }
    void Exec(const std::string& sql) {
        char* message = nullptr;
        EXPECT_EQ(SQLITE_OK, sqlite3_exec(mDb, sql.c_str(), nullptr, nullptr, &message)) << (message ? message : sql);
        sqlite3_free(message);
    }
    // One value of a record's field; text values are quoted, invalid numbers are not valid.
    void Value(const char* table, uint64_t id, uint64_t field, const std::string& value, bool number, bool valid) {
        const std::string v = !valid ? "NULL" : number ? value : "'" + value + "'";
        Exec(std::string("INSERT INTO ") + table + " VALUES (" + std::to_string(id) + "," + std::to_string(field) +
             "," + v + "," + (valid ? "1" : "0") + ")");
    }
    // The children related to a parent: every comparison on a field that is not global
    // needs a source value; equal and ordering take any valid source value; not equal
    // keeps the children that equal no valid source value.
    RefIds Related(uint64_t parent, const std::vector<Comparison>& comparisons, uint64_t globalField) {
        std::string where = "1";
        bool any = false;
        const std::string p = std::to_string(parent);
        for (const Comparison& c : comparisons) {
            if (c.childField == globalField) continue;
            any = true;
            const std::string pf = std::to_string(c.parentField), cf = std::to_string(c.childField);
            where += " AND EXISTS (SELECT 1 FROM pv WHERE pv.id=" + p + " AND pv.f=" + pf + ")";
            const std::string match = "SELECT 1 FROM pv JOIN cv ON cv.id=child.id AND cv.f=" + cf +
                                      " AND cv.valid=1 WHERE pv.id=" + p + " AND pv.f=" + pf +
                                      " AND pv.valid=1 AND cv.v ";
            if (c.op == DBJoinPred::kNotEqual) {
                where += " AND NOT EXISTS (" + match + "= pv.v)";
            } else if (c.op == DBJoinPred::kLess || c.op == DBJoinPred::kLessOrEqual) {
                // An empty value is filed under the lowest entry, where less-than ranges start.
                where += " AND (EXISTS (" + match + SqlOperator(c.op) + " pv.v) OR (NOT EXISTS (SELECT 1 FROM cv "
                         "WHERE cv.id=child.id AND cv.f=" + cf + ") AND EXISTS (SELECT 1 FROM pv WHERE pv.id=" + p +
                         " AND pv.f=" + pf + " AND pv.valid=1)))";
            } else {
                where += " AND EXISTS (" + match + SqlOperator(c.op) + " pv.v)";
            }
        }
        RefIds ids;
        if (!any) return ids;
        const std::string sql = "SELECT id FROM child WHERE " + where;
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(SQLITE_OK, sqlite3_prepare_v2(mDb, sql.c_str(), -1, &statement, nullptr)) << sql;
        while (sqlite3_step(statement) == SQLITE_ROW) ids.insert(uint64_t(sqlite3_column_int64(statement, 0)));
        sqlite3_finalize(statement);
        return ids;
    }

    // The integers of the first column of a query's rows.
    RefIds Select(const std::string& sql) {
        RefIds ids;
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(SQLITE_OK, sqlite3_prepare_v2(mDb, sql.c_str(), -1, &statement, nullptr)) << sql;
        while (sqlite3_step(statement) == SQLITE_ROW) ids.insert(uint64_t(sqlite3_column_int64(statement, 0)));
        sqlite3_finalize(statement);
        return ids;
    }
    // Every row of a query as the text of its columns joined by blanks.
    std::set<std::string> Rows(const std::string& sql) {
        std::set<std::string> rows;
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(SQLITE_OK, sqlite3_prepare_v2(mDb, sql.c_str(), -1, &statement, nullptr)) << sql;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            std::string row;
            for (int c = 0; c < sqlite3_column_count(statement); ++c)
                row += (c ? " " : "") + std::to_string(sqlite3_column_int64(statement, c));
            rows.insert(row);
        }
        sqlite3_finalize(statement);
        return rows;
    }

private:
    sqlite3* mDb = nullptr;
};

}  // namespace Quarn::TransactionTest
