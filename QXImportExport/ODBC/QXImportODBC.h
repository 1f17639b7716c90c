#pragma once
// The import of an SQL query's rows from an external data source: the profile's data
// source, account and query, connected with up to three attempts, the rows counted with
// a rewritten COUNT statement when the source does not tell, and statements that change
// data refused when the profile asks for it.

#include <cstdint>
#include <memory>
#include <vector>

#include "DBEngine/ODBC/QXODBC.h"
#include "QXImportExport/Translators/QXImportTranslator.h"

namespace Quarn {

class QXODBCConnProfile;

// A connection and query pair handed to the hooks; owned parts are released with it.
class QXSimpleODBC {
public:
    QXSimpleODBC(QXODBC::ODBCConnection* connection, QXODBC::ODBCQuery* query, bool ownsConnection, bool ownsQuery)
        : mConnection(connection), mQuery(query), mOwnsConnection(ownsConnection), mOwnsQuery(ownsQuery) {}
    QXSimpleODBC(const QXSimpleODBC&) = delete;
    QXSimpleODBC& operator=(const QXSimpleODBC&) = delete;
    virtual ~QXSimpleODBC();

    QXODBC::ODBCConnection* mConnection;
    QXODBC::ODBCQuery* mQuery;
    uint8_t mOwnsConnection;
    uint8_t mOwnsQuery;
};

// A growable NUL-terminated UTF-16 buffer.
class ODBCXString {
public:
    // The most code units a buffer holds.
    static constexpr unsigned long kMaxCapacity = 0x80000000UL;

    ODBCXString() = default;
    ODBCXString(const ODBCXString&) = delete;
    ODBCXString& operator=(const ODBCXString&) = delete;
    ~ODBCXString() { delete[] mUnits; }

    // False when n exceeds what the buffer can grow to; the buffer is then unchanged.
    bool SetBufferSize(unsigned long n);
    // False, the buffer emptied, for a text too long to hold.
    bool Assign(const unistring& text);
    ODBCXString& operator=(const unistring& text) {
        Assign(text);
        return *this;
    }
    bool Search(const unsigned short* needle, unsigned long& found, unsigned long from, bool caseSensitive) const;

    const unsigned short* Units() const { return mUnits; }
    uint32_t GetLength() const { return mLength; }
    uint32_t GetCapacity() const { return mCapacity; }

private:
    unsigned short* mUnits = nullptr;
    uint32_t mCapacity = 0;
    uint32_t mLength = 0;
};

// Whether the statement changes data (or holds a second statement): leading white space
// and comments skipped, INSERT, UPDATE, DELETE, DROP, TRUNCATE, ALTER and MERGE refused.
bool ProhibitedSQL(const unistring& sql);
// The query with the text between its leading SELECT and its first FROM replaced by
// " COUNT (*) "; false for a query that does not start with SELECT or has no FROM.
bool MakeCountStatement(const unistring& query, unistring& count);

class QXImportODBC : public QXImportTranslator {
public:
    enum : uint16_t {
        kRunWithoutStep = 0x0008,
        kConnectOnly = 0x0010,
        kRefuseChanges = 0x0020,
    };

    explicit QXImportODBC(QXTranslationProfile* profile);
    // On a connection of the given kind (one through the host by default).
    QXImportODBC(QXTranslationProfile* profile, std::unique_ptr<QXODBC::ODBCConnection> connection);
    ~QXImportODBC() override;

    void CloseTranslator() override;
    bool EditOptions(std::vector<UniversalPath>& paths, const DBFileUser& fileUser) override;
    QuadChar GetFileType() const override { return QXTranslationData::FTODBC; }
    bool RestartFile(bool withNames) override;
    void RestartData() override;
    bool GetNextRecord() override;
    bool GetNextField(DBData* data) override;
    void GetDataSourceName(unistring& name) const override;
    bool OpenTranslator(UniversalPath& path) override;

    virtual bool TranslateHeader();
    // The hooks an interactive platform answers with dialogs; here each accepts as it is.
    virtual bool SpecifyImportSource(unistring&, QXSimpleODBC&) { return true; }
    virtual bool SpecifyPassword(const UniversalPath*, const unistring&, QXODBCConnProfile&, bool&, unistring&,
                                 unistring&) {
        return true;
    }
    virtual bool SpecifyDesignTimeQuery(const DBFileUser&, DBError&) { return true; }
    virtual bool SpecifyExecutionTimeQuery(DBError&) { return true; }
    virtual bool BuildExecutionTimeQuery(const unistring&, unistring&, QXSimpleODBC&, bool) { return true; }

    DBError GetDSNPwdwithConnection(QXODBCConnProfile& profile, UniversalPath& path, bool& ok);
    bool GetRowCount(long long& count);

    std::unique_ptr<QXODBC::ODBCConnection> mConnection;
    std::unique_ptr<QXODBC::ODBCQuery> mQuery;

private:
    QXODBCConnProfile* Profile() const;
    bool StepRuns() const;
    bool StepWithoutDialog() const;
    void ShowError(const DBError& error) const;
    void SetLastODBCError(const DBError& error) const;
    void ClearAccount();
};

}  // namespace Quarn
