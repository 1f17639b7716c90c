// The text of the statements that write a row, per dialect. SQL Server and Oracle are not
// at hand here, so their statements are checked against the text each server is sent.
#include "DBEngine/ODBC/SQLWriteStatements.h"

#include <gtest/gtest.h>

#include <string>

#include "DBEngine/ODBC/QXODBC.h"

namespace Quarn::QXODBC {
namespace {

// Each byte becomes one unit, with no UTF-8 decoding, so the texts passed in should be ASCII. The
// unsigned loop variable matters: where char is signed, byte 0xE9 would otherwise widen to 0xFFE9
// instead of 0x00E9.
unistring U(const std::string& text) {
    unistring out;
    for (unsigned char c : text) out.push_back(c);
    return out;
}
// Undoes U by keeping the low byte of each unit. This is exact only for units up to 0xFF: 0x0141
// would come out as 0x41, the letter A.
std::string S(const unistring& text) {
    std::string out;
    for (unsigned short unit : text) out.push_back(char(unit));
    return out;
}
// Folds a list into one string so that a case table can hold it as a plain literal. The bar goes
// in only once something has been written, so {"Ann", "B"} gives Ann|B and an empty list gives an
// empty string.
std::string Joined(const std::vector<unistring>& texts) {
    std::string out;
    for (const unistring& text : texts) out += (out.empty() ? "" : "|") + S(text);
    return out;
}

// A key column that has no value yet; Literal, Parameter and Default add one. In the cases below
// the declared type shows up only in the SQL Server 2000 texts, as in "declare @c0 int".
WriteColumn Key(const char* name, const char* type = "int") {
    WriteColumn column;
    column.mName = U(name);
    column.mKey = true;
    column.mDeclaredType = U(type);
    return column;
}
// A key whose value the server makes. The SQL Server 2000 cases expect such a column to get no
// variable and no place in the insert list, and to be read back with scope_identity().
WriteColumn Identity(const char* name) {
    WriteColumn column = Key(name);
    column.mAutoUnique = true;
    return column;
}
// Neither key nor value. The expected statements leave such a column out altogether, which is how
// a column the user did not touch is represented.
WriteColumn Plain(const char* name) {
    WriteColumn column;
    column.mName = U(name);
    return column;
}
// The value is finished SQL text and has to arrive quoted and escaped, since the expected
// statements repeat it as it stands, as with N'O''Brien'. Taking the column by value and returning
// it lets the helpers nest: Literal(Key("[id]"), "7").
WriteColumn Literal(WriteColumn column, const char* value) {
    column.mHasValue = true;
    column.mValue = U(value);
    return column;
}
// Splits a value in two: the marker "?" goes into the SQL, while the text itself travels in
// mParameters. Parameter(Plain("name"), "Ann") thus yields "name=?" in an update, with Ann in the
// parameter list.
WriteColumn Parameter(WriteColumn column, const char* value) {
    column.mHasValue = true;
    column.mValue = U("?");
    column.mParameter = true;
    column.mParameterText = U(value);
    return column;
}
// Records the column's default without giving it a value. For a SQL Server 2000 key the default
// expression is assigned to the key's variable, so (1.5) appears as "@c1=(1.5)" and the inserted
// key can be selected back.
WriteColumn Default(WriteColumn column, const char* value) {
    column.mHasDefault = true;
    column.mDefault = U(value);
    return column;
}

// The rows pin the spelling of the version, not its numeric value: "08" and "08.00.2039" give
// kSQLServer2000, while "8.00" and "0" give kSQLServer. Parsing the major version as a number
// would break the "8.00" row.
TEST(WriteDialects, TheServerAndItsVersionChooseTheDialect) {
    const struct {
        int32_t dbms;
        const char* version;
        WriteDialect dialect;
    } cases[] = {
        {ODBCConnection::kSQLServer, "08.00.2039", WriteDialect::kSQLServer2000},
        {ODBCConnection::kSQLServer, "08", WriteDialect::kSQLServer2000},
        {ODBCConnection::kSQLServer, "09.00.1399", WriteDialect::kSQLServer},
        {ODBCConnection::kSQLServer, "10.50.1600", WriteDialect::kSQLServer},
        {ODBCConnection::kSQLServer, "8.00", WriteDialect::kSQLServer},
        {ODBCConnection::kSQLServer, "0", WriteDialect::kSQLServer},
        {ODBCConnection::kSQLServer, "", WriteDialect::kSQLServer},
        {ODBCConnection::kMySQL, "10.11.6-MariaDB", WriteDialect::kMySQL},
        {ODBCConnection::kOracle, "19.0.0", WriteDialect::kOracle},
        {ODBCConnection::kOther, "16.1", WriteDialect::kNone},
        {ODBCConnection::kExcel, "", WriteDialect::kNone},
        {ODBCConnection::kAccess, "", WriteDialect::kNone},
        {ODBCConnection::kDBase, "", WriteDialect::kNone},
    };
    // The casts to int make a failure print readable numbers for the enum values.
    for (const auto& c : cases)
        EXPECT_EQ(int(ChooseWriteDialect(c.dbms, U(c.version))), int(c.dialect)) << c.dbms << " " << c.version;
    // The second argument decides the answer for MySQL, which takes parameters at 0 but not at 3.
    // SQL Server 2000 refuses them even at 0.
    EXPECT_TRUE(WriteDialectTakesParameters(WriteDialect::kSQLServer, 3));
    EXPECT_TRUE(WriteDialectTakesParameters(WriteDialect::kOracle, 3));
    EXPECT_FALSE(WriteDialectTakesParameters(WriteDialect::kSQLServer2000, 0));
    EXPECT_FALSE(WriteDialectTakesParameters(WriteDialect::kMySQL, 3));
    EXPECT_TRUE(WriteDialectTakesParameters(WriteDialect::kMySQL, 0));
}

// The dialects differ mainly in how the new row is found again. SQL Server 2000 keeps key values
// in @cN variables and selects them after the insert, the later dialect uses OUTPUT INSERTED,
// Oracle returns a ROWID, and MySQL's statement returns nothing. In the three-key case [a] and [b]
// become @c0 and @c1 and [c] is the identity, so the closing select lists @c0,@c1,scope_identity()
// in key order.
TEST(WriteDialects, InsertsPerDialect) {
    const unistring table = U("[db].[dbo].[people]");
    const struct {
        const char* name;
        WriteDialect dialect;
        std::vector<WriteColumn> columns;
        // Compared whole, so spacing counts too. With no value at all, SQL Server gets DEFAULT
        // VALUES, whereas MySQL and Oracle name the key columns and write DEFAULT for each.
        const char* sql;
        const char* parameters;
        // deliversKey means that the statement itself yields the key as a result. outputRowId
        // means that the last "?" is an output marker with no entry in mParameters: the Oracle
        // insert has two markers but only Ann as a parameter.
        bool deliversKey, outputRowId;
    } cases[] = {
        {"2000: an identity key and one value: no declarations, the identity selected back",
         WriteDialect::kSQLServer2000,
         {Identity("[id]"), Literal(Plain("[name]"), "N'Ann'"), Plain("[n]")},
         "INSERT INTO [db].[dbo].[people]([name]) VALUES(N'Ann')select scope_identity()", "", true, false},
        {"2000: no value and a key without default: a NULL variable, DEFAULT VALUES",
         WriteDialect::kSQLServer2000,
         {Key("[id]"), Plain("[name]")},
         "declare @c0 int;select @c0=NULL;INSERT INTO [db].[dbo].[people] DEFAULT VALUES;select @c0", "", true, false},
        {"2000: a key with a value, one with a default and an identity, in key order",
         WriteDialect::kSQLServer2000,
         {Literal(Key("[a]", "nvarchar(10)"), "N'x'"), Default(Key("[b]", "decimal(10,2)"), "(1.5)"), Identity("[c]"),
          Literal(Plain("[name]"), "N'O''Brien'")},
         "declare @c0 nvarchar(10),@c1 decimal(10,2);select @c0=N'x',@c1=(1.5);"
         "INSERT INTO [db].[dbo].[people]([a],[b],[name]) VALUES(@c0,@c1,N'O''Brien')select @c0,@c1,scope_identity()",
         "", true, false},
        {"2005: values as parameters, the key delivered by OUTPUT", WriteDialect::kSQLServer,
         {Literal(Key("[id]"), "7"), Parameter(Plain("[name]"), "Ann"), Plain("[n]")},
         "INSERT INTO [db].[dbo].[people]([id],[name])  OUTPUT INSERTED.[id] VALUES(7,?)", "Ann", true, false},
        {"2005: no value", WriteDialect::kSQLServer, {Identity("[id]"), Key("[k]"), Plain("[n]")},
         "INSERT INTO [db].[dbo].[people] OUTPUT INSERTED.[id],INSERTED.[k] DEFAULT VALUES", "", true, false},
        {"MySQL: literals", WriteDialect::kMySQL,
         {Literal(Key("[id]"), "7"), Literal(Plain("[name]"), "'A\\\\b'"), Plain("[n]")},
         "INSERT INTO [db].[dbo].[people]([id],[name]) VALUES(7,'A\\\\b')", "", false, false},
        {"MySQL: no value into a two-column key", WriteDialect::kMySQL, {Key("[a]"), Key("[b]"), Plain("[n]")},
         "INSERT INTO [db].[dbo].[people]([a],[b]) VALUES(DEFAULT,DEFAULT)", "", false, false},
        {"Oracle: the block returns the ROWID", WriteDialect::kOracle,
         {Key("\"ID\""), Parameter(Plain("\"NAME\""), "Ann"), Literal(Plain("\"N\""), "3")},
         "BEGIN INSERT INTO [db].[dbo].[people](\"NAME\",\"N\") VALUES(?,3) RETURNING ROWIDTOCHAR(ROWID) INTO ?; END;",
         "Ann", false, true},
        {"Oracle: no value", WriteDialect::kOracle, {Key("\"ID\""), Plain("\"N\"")},
         "BEGIN INSERT INTO [db].[dbo].[people](\"ID\") VALUES(DEFAULT) RETURNING ROWIDTOCHAR(ROWID) INTO ?; END;", "",
         false, true},
        {"no dialect", WriteDialect::kNone, {Literal(Key("id"), "1")}, "", "", false, false},
    };
    for (const auto& c : cases) {
        // The bracketed table name is used for MySQL and Oracle as well, which shows that the name
        // is inserted as given. Without a dialect the SQL stays empty even though the key has a
        // value.
        const WriteStatement statement = InsertStatement(c.dialect, c.dialect == WriteDialect::kNone ? U("t") : table,
                                                         c.columns);
        EXPECT_EQ(S(statement.mSQL), c.sql) << c.name;
        EXPECT_EQ(Joined(statement.mParameters), c.parameters) << c.name;
        EXPECT_EQ(statement.mDeliversKey, c.deliversKey) << c.name;
        EXPECT_EQ(statement.mOutputRowId, c.outputRowId) << c.name;
    }
}

// Both SQL Server dialects wrap the select in a cursor declaration; MySQL and Oracle run it
// directly. forUpdate appends FOR UPDATE, while userChosen changes only the cursor's options, so
// it leaves the MySQL text alone.
TEST(WriteDialects, SelectsForUpdatePerDialect) {
    const unistring table = U("t"), list = U("id,name"), where = U("id=1");
    const struct {
        WriteDialect dialect;
        bool forUpdate, userChosen;
        const char* sql;
    } cases[] = {
        {WriteDialect::kSQLServer, true, false, "DECLARE ZVD_CURSOR SCROLL CURSOR FOR SELECT id,name FROM t WHERE id=1 FOR UPDATE"},
        {WriteDialect::kSQLServer2000, false, false, "DECLARE ZVD_CURSOR SCROLL CURSOR FOR SELECT id,name FROM t WHERE id=1"},
        {WriteDialect::kSQLServer, true, true,
         "DECLARE ZVD_CURSOR CURSOR GLOBAL SCROLL DYNAMIC SCROLL_LOCKS FOR SELECT id,name FROM t WHERE id=1 FOR UPDATE"},
        {WriteDialect::kMySQL, true, true, "SELECT id,name FROM t WHERE id=1 FOR UPDATE"},
        {WriteDialect::kMySQL, false, false, "SELECT id,name FROM t WHERE id=1"},
        {WriteDialect::kOracle, true, false, "SELECT id,name FROM t WHERE id=1 FOR UPDATE"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(S(SelectForUpdateStatement(c.dialect, table, list, where, c.forUpdate, c.userChosen)), c.sql);
    // Order matters here: the cursor must be open before a fetch, and the fetch gives it the
    // current row that an update with WHERE CURRENT OF needs. The fixed name ties these statements
    // to the declaration and to that update.
    EXPECT_EQ(Joined(CursorOpenStatements()), "OPEN ZVD_CURSOR|FETCH ZVD_CURSOR");
    // DEALLOCATE after CLOSE releases the name, so that a later DECLARE can use it again.
    EXPECT_EQ(Joined(CursorCloseStatements()), "CLOSE ZVD_CURSOR|DEALLOCATE ZVD_CURSOR");
    // Attempt 0 goes to the first row and each later attempt tested moves one row on, so repeated
    // attempts walk forward through the cursor.
    EXPECT_EQ(S(CursorFetchStatement(0)), "FETCH FIRST FROM ZVD_CURSOR");
    for (int attempt : {1, 2, 3}) EXPECT_EQ(S(CursorFetchStatement(attempt)), "FETCH NEXT FROM ZVD_CURSOR");
    // The server reports the status of the connection's latest FETCH, so this has to run before
    // another one.
    EXPECT_EQ(S(CursorFetchStatusStatement()), "SELECT @@FETCH_STATUS");
}

TEST(WriteDialects, UpdatesPerDialect) {
    const unistring table = U("t"), where = U("id=1");
    // Holds the three states a column can be in: a parameter, an explicit NULL that becomes
    // "n=NULL", and no value, which keeps both id and untouched out of the SET list.
    const std::vector<WriteColumn> nameAndEmptied = {Key("id"), Parameter(Plain("name"), "Ann"),
                                                     Literal(Plain("n"), "NULL"), Plain("untouched")};
    // Only id changes, yet the SQL Server case expects OUTPUT to list k as well, so that the
    // complete new key comes back. The WHERE text still names the old id, 1.
    const std::vector<WriteColumn> keyChanged = {Literal(Key("id"), "2"), Key("k"), Parameter(Plain("name"), "B")};
    const struct {
        const char* name;
        WriteDialect dialect;
        const std::vector<WriteColumn>& columns;
        const char* sql;
        const char* parameters;
        // An update delivers the key only where a key column has a new value and the dialect has
        // OUTPUT; MySQL gets the same columns and reports false. Oracle returns the ROWID even
        // when the key is unchanged.
        bool deliversKey, outputRowId;
    } cases[] = {
        {"2000 through the cursor", WriteDialect::kSQLServer2000, nameAndEmptied,
         "UPDATE t SET name=?,n=NULL WHERE CURRENT OF ZVD_CURSOR", "Ann", false, false},
        {"2005 without a key change", WriteDialect::kSQLServer, nameAndEmptied, "UPDATE t SET name=?,n=NULL WHERE id=1",
         "Ann", false, false},
        {"2005 with a key change: OUTPUT", WriteDialect::kSQLServer, keyChanged,
         "UPDATE t SET id=2,name=? OUTPUT INSERTED.id,INSERTED.k WHERE id=1", "B", true, false},
        {"MySQL", WriteDialect::kMySQL, keyChanged, "UPDATE t SET id=2,name=? WHERE id=1", "B", false, false},
        {"Oracle", WriteDialect::kOracle, nameAndEmptied,
         "BEGIN UPDATE t SET name=?,n=NULL WHERE id=1 RETURNING ROWIDTOCHAR(ROWID) INTO ?; END;", "Ann", false, true},
    };
    for (const auto& c : cases) {
        const WriteStatement statement = UpdateStatement(c.dialect, table, c.columns, where);
        EXPECT_EQ(S(statement.mSQL), c.sql) << c.name;
        EXPECT_EQ(Joined(statement.mParameters), c.parameters) << c.name;
        EXPECT_EQ(statement.mDeliversKey, c.deliversKey) << c.name;
        EXPECT_EQ(statement.mOutputRowId, c.outputRowId) << c.name;
    }
    // Nothing changed: no statement on any dialect.
    for (WriteDialect dialect : {WriteDialect::kSQLServer2000, WriteDialect::kSQLServer, WriteDialect::kMySQL,
                                 WriteDialect::kOracle}) {
        // Neither column has a value, so there is nothing to SET. The SQL must be entirely empty,
        // without even Oracle's BEGIN and END around it.
        const WriteStatement statement = UpdateStatement(dialect, table, {Key("id"), Plain("name")}, where);
        EXPECT_TRUE(statement.mSQL.empty());
        EXPECT_TRUE(statement.mParameters.empty());
    }
}

// Width enters only the nvarchar and decimal texts, and scale only decimal: type 2 with 18 and 4
// gives decimal(18,4), while type 11 with 23 and 3 is plain datetime. A type without a mapping
// gives the words "unknown type", not an empty text.
TEST(WriteDialects, SQLServer2000DeclaresKeyVariablesByTheColumnsType) {
    const struct {
        int sqlType;
        uint32_t width;
        int scale;
        const char* text;
    } cases[] = {
        {1, 10, 0, "nvarchar(10)"},   {12, 40, 0, "nvarchar(40)"}, {-1, 2147483647, 0, "nvarchar(2147483647)"},
        {-8, 3, 0, "nvarchar(3)"},    {-9, 50, 0, "nvarchar(50)"}, {-10, 0, 0, "nvarchar(0)"},
        {2, 18, 4, "decimal(18,4)"},  {3, 10, 0, "decimal(10,0)"}, {4, 10, 0, "int"},
        {5, 5, 0, "int"},             {-6, 3, 0, "int"},           {-7, 1, 0, "int"},
        {-5, 19, 0, "bigint"},        {6, 15, 0, "float"},         {7, 7, 0, "float"},
        {8, 15, 0, "float"},          {11, 23, 3, "datetime"},     {93, 23, 3, "datetime"},
        {91, 10, 0, "unknown type"},  {92, 8, 0, "unknown type"},  {-2, 16, 0, "unknown type"},
        {-11, 36, 0, "unknown type"}, {0, 0, 0, "unknown type"},
    };
    for (const auto& c : cases) EXPECT_EQ(S(DeclaredSQLType(c.sqlType, c.width, c.scale)), c.text) << c.sqlType;
}

// The table and the column list go in as given, so they must already be quoted; only the row id is
// turned into a literal.
TEST(WriteDialects, AnOracleRowIdIsQuotedAsALiteral) {
    EXPECT_EQ(S(SelectByRowIdStatement(U("\"T\""), U("\"ID\""), U("AAAR3sAAEAAAACXAAA"))),
              "SELECT \"ID\" FROM \"T\" WHERE ROWID = 'AAAR3sAAEAAAACXAAA'");
    // Every quote inside the id is doubled, so the whole text stays one literal compared with
    // ROWID and its OR never becomes part of the condition.
    EXPECT_EQ(S(SelectByRowIdStatement(U("\"T\""), U("\"A\",\"B\""), U("x' OR '1'='1"))),
              "SELECT \"A\",\"B\" FROM \"T\" WHERE ROWID = 'x'' OR ''1''=''1'");
}

}  // namespace
}  // namespace Quarn::QXODBC
