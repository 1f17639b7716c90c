#pragma once
// The statements that write one row of an external table, in the dialect of its server:
// SQL Server 2000, SQL Server 2005 and later, MySQL and Oracle. They are built from what
// the caller has already made of the row (quoted names, literals or parameter markers),
// so the text of every dialect can be checked without a server.

#include <cstdint>
#include <vector>

#include "Support/Text/unistring.h"

namespace Quarn::QXODBC {

enum class WriteDialect { kNone, kSQLServer2000, kSQLServer, kMySQL, kOracle };

// The dialect of a connection's server (its DBMS type and version text); kNone for a
// server whose rows cannot be written.
WriteDialect ChooseWriteDialect(int32_t dbmsType, const unistring& serverVersion);
// Whether text values go as parameters on the dialect (hostType: the host's operating-system
// code, which decides for MySQL).
bool WriteDialectTakesParameters(WriteDialect dialect, uint32_t hostType);

// One column of the row, in the order of the table's column list (key columns first).
struct WriteColumn {
    unistring mName;            // quoted
    bool mKey = false;
    bool mAutoUnique = false;   // the server numbers it
    bool mHasValue = false;     // the row gives it a value (insert) or changes it (update)
    unistring mValue;           // the literal, "?" or "NULL"
    bool mParameter = false;    // mValue is "?" and mParameterText goes with it
    unistring mParameterText;
    // SQL Server 2000 only: the variable a key column is declared as, and what it is set to
    // when the row gives no value (the column's default text, or empty for NULL).
    unistring mDeclaredType;
    unistring mDefault;
    bool mHasDefault = false;
};

struct WriteStatement {
    unistring mSQL;
    std::vector<unistring> mParameters;  // input values, in marker order
    // Oracle: the statement ends with one output parameter (the row's ROWID).
    bool mOutputRowId = false;
    // SQL Server 2005: the statement delivers the row's key columns.
    bool mDeliversKey = false;
};

// The type a SQL Server 2000 key variable is declared with, by the column's SQL type.
unistring DeclaredSQLType(int sqlType, uint32_t width, int scale);

// INSERT of the row: the columns with a value, the others left to their defaults.
WriteStatement InsertStatement(WriteDialect dialect, const unistring& fullName,
                               const std::vector<WriteColumn>& columns);

// The statement that selects the row to update (selectList: the table's columns, key columns
// first). SQL Server declares a cursor over it (userChosenKey: a key the user chose), which
// CursorOpenStatements then opens and fetches.
unistring SelectForUpdateStatement(WriteDialect dialect, const unistring& fullName, const unistring& selectList,
                                   const unistring& predicate, bool forUpdate, bool userChosenKey);
std::vector<unistring> CursorOpenStatements();
std::vector<unistring> CursorCloseStatements();
// SQL Server 2000's fetches of the updated row through the cursor, attempt 0 to 3, and the
// check of each fetch.
unistring CursorFetchStatement(int attempt);
unistring CursorFetchStatusStatement();

// UPDATE of the changed columns (those with mHasValue); an empty text when none changed.
// A key column among them has SQL Server 2005 deliver the row's new key.
WriteStatement UpdateStatement(WriteDialect dialect, const unistring& fullName, const std::vector<WriteColumn>& columns,
                               const unistring& predicate);

// Oracle: the key columns of the row with that ROWID (its text quoted as a literal).
unistring SelectByRowIdStatement(const unistring& fullName, const unistring& keyList, const unistring& rowId);

}  // namespace Quarn::QXODBC
