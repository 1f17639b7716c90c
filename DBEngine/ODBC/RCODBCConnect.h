#pragma once
// Code 301 "Create ODBC Connection" and code 302 "ODBC Connection Command": a guest's
// connection to a data source of its host's, kept on the host under a remote connection
// id, and the commands on it (1 disconnect, 2 and 3 auto-commit on and off, 4 commit,
// 5 roll back).
//
// What the host takes of a guest: a data source name its driver layer lists (no
// connection string and no file DSN, so that no guest names a library for the host to
// load), and the guest's own account, which the SQL server checks: the host lends no
// credentials of its own. Only a session logged in over the calling connection is served
// (9 otherwise); an id answers only to the connection and session that opened it (5
// otherwise); a connection holds at most kMaxPerConnection ids. The password travels
// obscured under a key made of the data source name and the link's token, is kept only
// in memory and wiped with the connection.
#include <cstdint>
#include <memory>

#include "DBEngine/Values/DBError.h"
#include "HBAM/Remote/RCTransaction.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class RCODBCConnect : public RCTransaction {
public:
    static constexpr int16_t kOpCode = 301;
    static constexpr uint32_t kCapacity = 17952;
    static constexpr const char* kName = "Create ODBC Connection";
    // Hosts above this version take the single-sign-on step and the request's version.
    static constexpr uint32_t kStepVersion = 10;
    static constexpr uint32_t kRequestVersion = 5;
    static constexpr size_t kMaxPerConnection = 64;

    // What the host learned of the data source.
    struct Answer {
        uint32_t mRemoteId = 0;
        uint16_t mQuote = 0;
        bool mFlags[4] = {};
        int32_t mDBMSType = 0;
        unistring mServerVersion;
    };

    explicit RCODBCConnect(RCConnection& connection, uint32_t capacity = kCapacity, void* buffer = nullptr,
                           uint32_t length = 0)
        : RCTransaction(kOpCode, connection, capacity, buffer, length) {}
    static RCTransaction* CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                           uint32_t length);

    // The host's error (1408 with the driver's text), 1404 when the request does not fit
    // its buffer, 20603 when the exchange or its reply failed.
    DBError Call(uint32_t hostVersion, const unistring& dsn, const unistring& account, const unistring& password,
                 bool fileDSN, bool autoCommit, Answer& answer);
    void Perform() override;
};

class RCODBCCommand : public RCTransaction {
public:
    static constexpr int16_t kOpCode = 302;
    static constexpr uint32_t kCapacity = 514;
    static constexpr const char* kName = "ODBC Connection Command";
    enum Command : uint16_t { kDisconnect = 1, kAutoCommitOn = 2, kAutoCommitOff = 3, kCommit = 4, kRollback = 5 };

    explicit RCODBCCommand(RCConnection& connection, uint32_t capacity = kCapacity, void* buffer = nullptr,
                           uint32_t length = 0)
        : RCTransaction(kOpCode, connection, capacity, buffer, length) {}
    static RCTransaction* CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                           uint32_t length);

    // The host's answer: 0, 5 for an id this caller does not hold, 4 for another command;
    // 20603 when the exchange failed.
    DBError Call(uint32_t remoteId, uint16_t command);
    void Perform() override;
};

namespace QXODBC {

class ODBCConnection;

// The host's side: drops the connections whose guest's link went down (run once a
// second by the host's upkeep), and the number it holds.
void DeleteDeadHostedConnections();
size_t CountHostedConnections();
// The guests' connects waiting between attempts on this host.
size_t CountWaitingConnects();
// Drops the connections a guest (its link and session) opened, as it logs out.
void DropHostedConnections(const RCConnection* client, uint32_t session);
// The host's connection under the id when the link and session opened it, else null.
std::shared_ptr<ODBCConnection> FindHostedConnection(uint32_t id, const RCConnection* client, uint32_t session);

}  // namespace QXODBC
}  // namespace Quarn
