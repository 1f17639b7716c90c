// Imports of large sources through the translators beside their bare readers: a result
// document of 100,000 rows of 8 columns read through the XML translator (open, header,
// every value) beside one SAX2 parse of the file by the XML library with an empty
// handler; 1,000,000 rows of a query read through the SQL translator over the SQLite ODBC
// driver beside a plain SQLFetch loop reading every column over the same driver.
#include <benchmark/benchmark.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <xercesc/framework/LocalFileInputSource.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLString.hpp>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "DBEngine/ODBC/UnixODBC/UnixODBCConnection.h"
#include "DBEngine/Values/DBData.h"
#include "QXImportExport/ODBC/QXImportODBC.h"
#include "QXImportExport/XML/QXImportXML.h"
#include "QXScript/Profiles/QXODBCConnProfile.h"
#include "QXScript/Profiles/QXXMLProfiles.h"
#include "Support/Files/UniversalPath.h"

using namespace Quarn;

namespace {

constexpr int kXMLRows = 100000;
constexpr int kXMLColumns = 8;
constexpr int kSQLRows = 1000000;

const std::string& Folder() {
    // Each process gets one new directory, made on first use, and it holds the XML file, the
    // database and the ODBC settings alike. If mkdtemp fails, /tmp itself is used.
    static const std::string folder = [] {
        char pattern[] = "/tmp/qxxmlbench.XXXXXX";
        const char* made = mkdtemp(pattern);
        return std::string(made ? made : "/tmp");
    }();
    return folder;
}

const std::string& Document() {
    // Both XML benchmarks call this before their loops, so writing the file falls outside the
    // timing and both read the same bytes.
    static const std::string path = [] {
        const std::string file = Folder() + "/rows.xml";
        std::ofstream out(file, std::ios::binary);
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<RESULT><METADATA>";
        // The declared types alternate, TEXT for even columns and NUMBER for odd ones. The rows
        // below use the same test on c, and the two must stay in step.
        for (int c = 0; c < kXMLColumns; ++c)
            out << "<FIELD NAME=\"c" << c << "\" TYPE=\"" << (c % 2 ? "NUMBER" : "TEXT") << "\"/>";
        out << "</METADATA><RESULTSET FOUND=\"" << kXMLRows << "\">\n";
        for (int r = 0; r < kXMLRows; ++r) {
            out << "<ROW>";
            for (int c = 0; c < kXMLColumns; ++c) {
                out << "<COL><DATA>";
                // Row 2 holds 17 in column 3 and "value 2 & 0" in column 0. The escaped ampersand
                // makes the parser resolve an entity in half of the values.
                if (c % 2) out << r * 7 + c;
                else out << "value " << r << " &amp; " << c;
                out << "</DATA></COL>";
            }
            out << "</ROW>\n";
        }
        out << "</RESULTSET></RESULT>\n";
        return file;
    }();
    return path;
}

void XMLTranslator(benchmark::State& state) {
    UniversalPath source;
    unistring text;
    text.AppendAscii(Document().c_str());
    source.SetCommandLineFormat(text);
    for (auto _ : state) {
        QXXMLImportProfile profile;
        profile.SetXMLIndex(kSourceFile);
        QXImportXML translator(&profile);
        // OpenTranslator is given a new copy each time, so each pass starts from the same path
        // whatever happens to the argument.
        UniversalPath path = source;
        if (!translator.OpenTranslator(path) || !translator.RestartFile(true)) state.SkipWithError("not opened");
        translator.RestartData();
        DBData value;
        long values = 0;
        while (translator.GetNextRecord())
            while (translator.GetNextField(&value)) ++values;
        translator.CloseTranslator();
        // 100,000 rows of 8 columns must give 800,000 values.
        if (values != long(kXMLRows) * kXMLColumns) state.SkipWithError("values missing");
        benchmark::DoNotOptimize(values);
    }
    state.SetItemsProcessed(state.iterations() * kXMLRows);
}
BENCHMARK(XMLTranslator)->Unit(benchmark::kMillisecond);

void XercesSAX2Parse(benchmark::State& state) {
    namespace X = xercesc;
    // Xerces counts Initialize calls and expects one Terminate for each, so this pair leaves the
    // library running if something else in the process has initialized it.
    X::XMLPlatformUtils::Initialize();
    {
        // The inner block destroys the reader and the handler before Terminate runs. Xerces
        // objects must not outlive the library's shutdown.
        std::unique_ptr<X::SAX2XMLReader> reader(X::XMLReaderFactory::createXMLReader());
        X::DefaultHandler handler;
        reader->setContentHandler(&handler);
        reader->setErrorHandler(&handler);
        XMLCh* path = X::XMLString::transcode(Document().c_str());
        for (auto _ : state) {
            // The source is made anew on each pass, while the reader and its buffers are reused.
            X::LocalFileInputSource input(path);
            reader->parse(input);
        }
        X::XMLString::release(&path);
    }
    X::XMLPlatformUtils::Terminate();
    state.SetItemsProcessed(state.iterations() * kXMLRows);
}
BENCHMARK(XercesSAX2Parse)->Unit(benchmark::kMillisecond);

// An SQLite table of 1M rows of four columns, and a data source naming it.
void PrepareSource() {
    // The static initializer runs once per process, so the second SQL benchmark finds the table
    // and the environment already in place.
    static const bool ready = [] {
        const std::string db = Folder() + "/rows.db";
        sqlite3* handle = nullptr;
        sqlite3_open(db.c_str(), &handle);
        sqlite3_exec(handle, "CREATE TABLE t (id INTEGER, amount REAL, name TEXT, city TEXT)", nullptr, nullptr, nullptr);
        // One transaction covers all the inserts. Without it SQLite would commit each of the
        // million rows separately, which is far slower.
        sqlite3_exec(handle, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(handle, "INSERT INTO t VALUES (?, ?, ?, ?)", -1, &insert, nullptr);
        for (int r = 0; r < kSQLRows; ++r) {
            // City names repeat after 977 rows while names are unique: row 1000 has "name 1000"
            // and "city 23".
            const std::string name = "name " + std::to_string(r), city = "city " + std::to_string(r % 977);
            sqlite3_bind_int(insert, 1, r);
            sqlite3_bind_double(insert, 2, r * 0.25);
            // SQLITE_TRANSIENT makes SQLite take its own copy of the text, since the strings last
            // for one turn of the loop. Parameter numbers start at 1.
            sqlite3_bind_text(insert, 3, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 4, city.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(insert);
            // A statement has to be reset before new values can be bound to it; the next turn then
            // replaces all four.
            sqlite3_reset(insert);
        }
        // The statement has to be finalized first, because sqlite3_close refuses to close a
        // connection that still has one open.
        sqlite3_finalize(insert);
        sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(handle);
        // The section name here is what the Driver line of odbc.ini refers to, and [qxbench] there
        // is the name both benchmarks connect to. Both streams close at the end of their
        // statements, so the files are complete before ODBC reads them.
        std::ofstream(Folder() + "/odbcinst.ini") << "[SQLite3]\nDriver=libsqlite3odbc.so\n";
        std::ofstream(Folder() + "/odbc.ini") << "[qxbench]\nDriver=SQLite3\nDatabase=" << db << "\n";
        // The driver manager looks for odbcinst.ini in this directory and for the data sources in
        // the file named by ODBCINI. Both must be set before the first ODBC call, so each SQL
        // benchmark begins with PrepareSource. The 1 replaces a value already set.
        setenv("ODBCSYSINI", Folder().c_str(), 1);
        setenv("ODBCINI", (Folder() + "/odbc.ini").c_str(), 1);
        return true;
    }();
    (void)ready;
}

// Both SQL benchmarks run this text. Their checks and the fetch loop use a literal 4 for its
// columns, so a change to the list has to be made there too.
const char* const kQuery = "SELECT id, amount, name, city FROM t";

void SQLTranslator(benchmark::State& state) {
    PrepareSource();
    for (auto _ : state) {
        QXODBCConnProfile profile;
        unistring dsn, query;
        dsn.AppendAscii("qxbench");
        query.AppendAscii(kQuery);
        profile.SetDsn(dsn);
        profile.SetQuery(query);
        profile.SetFlag(QXImportODBC::kRunWithoutStep, true);
        // Each pass gets a new connection object, so the translator's opening and closing are
        // measured with the rows.
        QXImportODBC translator(&profile, std::make_unique<QXODBC::UnixODBCConnection>());
        // The path stays empty, as the source is given by the data source name and the query in
        // the profile.
        UniversalPath path;
        if (!translator.OpenTranslator(path) || !translator.RestartFile(true)) state.SkipWithError("not opened");
        DBData value;
        long values = 0;
        while (translator.GetNextRecord())
            while (translator.GetNextField(&value)) ++values;
        translator.CloseTranslator();
        if (values != long(kSQLRows) * 4) state.SkipWithError("values missing");
        benchmark::DoNotOptimize(values);
    }
    state.SetItemsProcessed(state.iterations() * kSQLRows);
}
BENCHMARK(SQLTranslator)->Unit(benchmark::kMillisecond);

void SQLFetchLoop(benchmark::State& state) {
    PrepareSource();
    SQLHENV env = SQL_NULL_HENV;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    // The ODBC version has to be set on the environment before a connection handle is allocated
    // from it. The attribute is an integer passed in the pointer argument itself.
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    // The connection is made once, ahead of the loop, so the timing below covers the statement and
    // its rows. SQL_DRIVER_NOPROMPT makes the driver work from the string alone, without asking
    // the user for details.
    SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>("DSN=qxbench;")), SQL_NTS, nullptr,
                     0, nullptr, SQL_DRIVER_NOPROMPT);
    for (auto _ : state) {
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
        SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(kQuery)), SQL_NTS);
        SQLWCHAR buffer[256];
        long values = 0;
        // SQLFetch returns SQL_NO_DATA after the last row, which does not count as success, so the
        // end of the result and an error both end the loop.
        while (SQL_SUCCEEDED(SQLFetch(stmt))) {
            for (SQLUSMALLINT c = 1; c <= 4; ++c) {
                SQLLEN got = 0;
                // All columns are read as wide text, numbers included, so the driver converts
                // them. The length is given in bytes, hence sizeof and not 256; the longest value,
                // "name 999999", is 11 characters.
                SQLGetData(stmt, c, SQL_C_WCHAR, buffer, sizeof buffer, &got);
                ++values;
            }
        }
        // Freeing the statement also closes its cursor, so the next pass runs the query from the
        // start.
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        if (values != long(kSQLRows) * 4) state.SkipWithError("values missing");
        benchmark::DoNotOptimize(values);
    }
    // The order matters: a connection must be disconnected before its handle is freed, and the
    // environment can be freed only after its connections.
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    state.SetItemsProcessed(state.iterations() * kSQLRows);
}
BENCHMARK(SQLFetchLoop)->Unit(benchmark::kMillisecond);

}  // namespace
