/*
 * Builds, as plain text, the SQL that inserts, locks, updates and re-reads one row of an external
 * table. A caller picks a dialect first and passes it to the insert, select and update builders,
 * which join the names and values given to them without quoting them again. The resulting
 * statement carries its input parameters in marker order and two flags that tell how the key comes
 * back: as a result row or as an output ROWID to look up. On SQL Server the select declares a
 * cursor of a fixed name that the open, fetch, positioned update and close texts all share, so
 * they must run in that order on one connection.
 */
#include "DBEngine/ODBC/SQLWriteStatements.h"

#include <string>

#include "DBEngine/ODBC/QXODBC.h"

namespace Quarn::QXODBC {

namespace {

unistring Ascii(const char* text) {
    unistring out;
    // The step through unsigned char keeps a byte above 0x7F from being sign-extended: 0xE9
    // becomes 0x00E9, not 0xFFE9.
    for (; *text; ++text) out.push_back(static_cast<unsigned short>(static_cast<unsigned char>(*text)));
    return out;
}
unistring Number(long long n) { return Ascii(std::to_string(n).c_str()); }

// "," between the entries.
void Append(unistring& list, const unistring& entry) {
    // An empty list counts as having no entries, so an empty first entry gets no comma after it.
    // Names and values stay paired only if no entry is empty.
    if (!list.empty()) list += Ascii(",");
    list += entry;
}

// With the prefix "INSERTED." and keys a and b this gives "INSERTED.a,INSERTED.b". It is empty
// when no column is a key, so the OUTPUT clauses rely on at least one.
unistring KeyList(const std::vector<WriteColumn>& columns, const char* prefix) {
    unistring keys;
    for (const WriteColumn& column : columns)
        if (column.mKey) Append(keys, Ascii(prefix) + column.mName);
    return keys;
}

// Yields one DEFAULT for each key column, so the count matches the names KeyList gives for the
// same columns.
unistring Defaults(const std::vector<WriteColumn>& columns) {
    unistring defaults;
    for (const WriteColumn& column : columns)
        if (column.mKey) Append(defaults, Ascii("DEFAULT"));
    return defaults;
}

// Adds the value and its parameter text in one step, which keeps mParameters in the order of the
// "?" markers.
void TakeValue(const WriteColumn& column, unistring& values, WriteStatement& statement) {
    Append(values, column.mValue);
    if (column.mParameter) statement.mParameters.push_back(column.mParameterText);
}

// SQL Server 2000 has no OUTPUT clause: each key column is held in a variable (the server's
// identity for a numbering one), the row inserted with the variables and the key selected
// back from them.
WriteStatement InsertSQLServer2000(const unistring& fullName, const std::vector<WriteColumn>& columns) {
    // For t with a numbered key id and a key code of type nvarchar(5) set to 'A', the batch is:
    // declare @c0 nvarchar(5);select @c0='A';INSERT INTO t(code) VALUES(@c0)select
    // scope_identity(),@c0
    WriteStatement statement;
    unistring declarations, assignments, names, values, selectBack;
    bool supplied = false;
    int counter = 0;
    for (const WriteColumn& column : columns) {
        if (!column.mKey) continue;
        unistring expression;
        if (column.mAutoUnique) {
            // A numbering key gets no variable and stays out of the column list. The expression is
            // evaluated in the final select, after the INSERT has produced the number.
            expression = Ascii("scope_identity()");
        } else {
            expression = Ascii("@c") + Number(counter++);
            Append(declarations, expression + Ascii(" ") + column.mDeclaredType);
            unistring value;
            if (column.mHasValue) {
                value = column.mValue;
                supplied = true;
            } else if (column.mHasDefault) {
                // Holding the default in the variable means the column list form inserts and
                // selects back the same value, even for a default that differs at each evaluation.
                value = column.mDefault;
            } else {
                value = Ascii("NULL");
            }
            Append(assignments, expression + Ascii("=") + value);
            Append(names, column.mName);
            Append(values, expression);
        }
        // Runs for both kinds of key, so the key comes back in column order.
        Append(selectBack, expression);
    }
    for (const WriteColumn& column : columns) {
        if (column.mKey || !column.mHasValue) continue;
        Append(names, column.mName);
        // The value goes in as it stands and no parameter is recorded, in line with
        // WriteDialectTakesParameters refusing this dialect.
        Append(values, column.mValue);
        supplied = true;
    }
    if (!declarations.empty())
        statement.mSQL = Ascii("declare ") + declarations + Ascii(";select ") + assignments + Ascii(";");
    statement.mSQL += Ascii("INSERT INTO ") + fullName;
    if (supplied) statement.mSQL += Ascii("(") + names + Ascii(") VALUES(") + values + Ascii(")");
    else statement.mSQL += Ascii(" DEFAULT VALUES;");
    statement.mSQL += Ascii("select ") + selectBack;
    statement.mDeliversKey = true;
    return statement;
}

}  // namespace

WriteDialect ChooseWriteDialect(int32_t dbmsType, const unistring& serverVersion) {
    switch (dbmsType) {
        // The size test guards the two index reads. An empty or one-character version therefore
        // counts as the later server, as does "15.00".
        case ODBCConnection::kSQLServer:
            // Version 8 of the server is SQL Server 2000: "08.00.2039", but not "8.00".
            if (serverVersion.size() >= 2 && serverVersion[0] == '0' && serverVersion[1] == '8')
                return WriteDialect::kSQLServer2000;
            return WriteDialect::kSQLServer;
        case ODBCConnection::kMySQL: return WriteDialect::kMySQL;
        case ODBCConnection::kOracle: return WriteDialect::kOracle;
        default: return WriteDialect::kNone;
    }
}

bool WriteDialectTakesParameters(WriteDialect dialect, uint32_t hostType) {
    switch (dialect) {
        case WriteDialect::kSQLServer:
        case WriteDialect::kOracle: return true;
        // The MySQL driver of a host on another system takes no wide-text parameters.
        case WriteDialect::kMySQL: return hostType == 0;
        default: return false;
    }
}

// The width matters only to the nvarchar and decimal forms, the scale only to decimal: type 3 with
// width 10 and scale 2 gives "decimal(10,2)".
unistring DeclaredSQLType(int sqlType, uint32_t width, int scale) {
    switch (sqlType) {
        case 1: case 12: case -1: case -8: case -9: case -10:
            return Ascii("nvarchar(") + Number(width) + Ascii(")");
        case 2: case 3: return Ascii("decimal(") + Number(width) + Ascii(",") + Number(scale) + Ascii(")");
        case 4: case 5: case -6: case -7: return Ascii("int");
        case -5: return Ascii("bigint");
        case 6: case 7: case 8: return Ascii("float");
        case 11: case 93: return Ascii("datetime");
        // The server refuses the batch, and the insert reports its error.
        default: return Ascii("unknown type");
    }
}

// On MySQL neither key flag is set, so the caller has to learn the new key by other means. For
// kNone the statement is empty.
WriteStatement InsertStatement(WriteDialect dialect, const unistring& fullName,
                               const std::vector<WriteColumn>& columns) {
    if (dialect == WriteDialect::kSQLServer2000) return InsertSQLServer2000(fullName, columns);
    WriteStatement statement;
    unistring names, values;
    for (const WriteColumn& column : columns) {
        if (!column.mHasValue) continue;
        Append(names, column.mName);
        TakeValue(column, values, statement);
    }
    const bool supplied = !names.empty();
    unistring& sql = statement.mSQL;
    switch (dialect) {
        case WriteDialect::kSQLServer:
            sql = Ascii("INSERT INTO ") + fullName;
            if (supplied) sql += Ascii("(") + names + Ascii(") ");
            // T-SQL wants OUTPUT between the column list and VALUES or DEFAULT VALUES, hence the
            // assembly in three pieces.
            sql += Ascii(" OUTPUT ") + KeyList(columns, "INSERTED.");
            sql += supplied ? Ascii(" VALUES(") + values + Ascii(")") : Ascii(" DEFAULT VALUES");
            statement.mDeliversKey = true;
            break;
        case WriteDialect::kMySQL:
        case WriteDialect::kOracle:
            sql = Ascii(dialect == WriteDialect::kOracle ? "BEGIN INSERT INTO " : "INSERT INTO ") + fullName;
            // Both branches leave the VALUES parenthesis open for the shared line after them to
            // close. With no value supplied, the key columns are named and set to DEFAULT.
            if (supplied) sql += Ascii("(") + names + Ascii(") VALUES(") + values;
            else sql += Ascii("(") + KeyList(columns, "") + Ascii(") VALUES(") + Defaults(columns);
            sql += Ascii(")");
            if (dialect == WriteDialect::kOracle) {
                // The output marker follows every input marker, so it is bound after all of
                // mParameters.
                sql += Ascii(" RETURNING ROWIDTOCHAR(ROWID) INTO ?; END;");
                statement.mOutputRowId = true;
            }
            break;
        default: return WriteStatement();
    }
    return statement;
}

unistring SelectForUpdateStatement(WriteDialect dialect, const unistring& fullName, const unistring& selectList,
                                   const unistring& predicate, bool forUpdate, bool userChosenKey) {
    unistring sql;
    if (dialect == WriteDialect::kSQLServer || dialect == WriteDialect::kSQLServer2000)
        sql = Ascii(userChosenKey ? "DECLARE ZVD_CURSOR CURSOR GLOBAL SCROLL DYNAMIC SCROLL_LOCKS FOR SELECT "
                                  : "DECLARE ZVD_CURSOR SCROLL CURSOR FOR SELECT ");
    else
        sql = Ascii("SELECT ");
    // The select list and predicate are inserted unchanged. Markers in the predicate would have no
    // entry in any parameter list built here.
    sql += selectList + Ascii(" FROM ") + fullName + Ascii(" WHERE ") + predicate;
    if (forUpdate) sql += Ascii(" FOR UPDATE");
    return sql;
}

// The FETCH puts the cursor on the row; WHERE CURRENT OF fails without a current row.
std::vector<unistring> CursorOpenStatements() { return {Ascii("OPEN ZVD_CURSOR"), Ascii("FETCH ZVD_CURSOR")}; }
// CLOSE alone keeps the name taken; DEALLOCATE frees it for the next DECLARE.
std::vector<unistring> CursorCloseStatements() { return {Ascii("CLOSE ZVD_CURSOR"), Ascii("DEALLOCATE ZVD_CURSOR")}; }
unistring CursorFetchStatement(int attempt) {
    return Ascii(attempt == 0 ? "FETCH FIRST FROM ZVD_CURSOR" : "FETCH NEXT FROM ZVD_CURSOR");
}
// The server keeps the status of the connection's latest fetch, so this must run before another
// one. 0 means a row was fetched.
unistring CursorFetchStatusStatement() { return Ascii("SELECT @@FETCH_STATUS"); }

WriteStatement UpdateStatement(WriteDialect dialect, const unistring& fullName, const std::vector<WriteColumn>& columns,
                               const unistring& predicate) {
    WriteStatement statement;
    unistring sets;
    bool keyChanged = false;
    for (const WriteColumn& column : columns) {
        if (!column.mHasValue) continue;
        // Stays true once a changed key column is seen, whatever columns follow.
        keyChanged = keyChanged || column.mKey;
        Append(sets, column.mName + Ascii("=") + column.mValue);
        if (column.mParameter) statement.mParameters.push_back(column.mParameterText);
    }
    // Without this an unchanged row would give an UPDATE with an empty SET list. Callers can test
    // for the empty text.
    if (sets.empty()) return WriteStatement();
    unistring& sql = statement.mSQL;
    switch (dialect) {
        case WriteDialect::kSQLServer2000:
            // The predicate is not used here: the cursor's position picks the row, so the cursor
            // must be open and fetched first.
            sql = Ascii("UPDATE ") + fullName + Ascii(" SET ") + sets + Ascii(" WHERE CURRENT OF ZVD_CURSOR");
            break;
        case WriteDialect::kSQLServer:
            sql = Ascii("UPDATE ") + fullName + Ascii(" SET ") + sets;
            // OUTPUT is added only for a changed key, since otherwise the key the caller already
            // has still holds. It must stand between SET and WHERE.
            if (keyChanged) {
                sql += Ascii(" OUTPUT ") + KeyList(columns, "INSERTED.");
                statement.mDeliversKey = true;
            }
            sql += Ascii(" WHERE ") + predicate;
            break;
        case WriteDialect::kMySQL:
            sql = Ascii("UPDATE ") + fullName + Ascii(" SET ") + sets + Ascii(" WHERE ") + predicate;
            break;
        case WriteDialect::kOracle:
            // RETURNING into a single marker takes one row, so a predicate that matches several
            // makes the block fail.
            sql = Ascii("BEGIN UPDATE ") + fullName + Ascii(" SET ") + sets + Ascii(" WHERE ") + predicate +
                  Ascii(" RETURNING ROWIDTOCHAR(ROWID) INTO ?; END;");
            statement.mOutputRowId = true;
            break;
        default: return WriteStatement();
    }
    return statement;
}

// Turns the ROWID returned by an Oracle insert or update into the row's key values. Quotes in it
// are doubled, so A'B is written 'A''B'.
unistring SelectByRowIdStatement(const unistring& fullName, const unistring& keyList, const unistring& rowId) {
    unistring quoted;
    for (unsigned short unit : rowId) {
        quoted.push_back(unit);
        if (unit == '\'') quoted.push_back(unit);
    }
    return Ascii("SELECT ") + keyList + Ascii(" FROM ") + fullName + Ascii(" WHERE ROWID = '") + quoted + Ascii("'");
}

}  // namespace Quarn::QXODBC
