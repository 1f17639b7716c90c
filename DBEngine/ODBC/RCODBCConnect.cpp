#include "DBEngine/ODBC/RCODBCConnect.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "DBEngine/ODBC/ODBCNative.h"
#include "DBEngine/ODBC/QXODBC.h"
#include "DBEngine/Schema/DBPassword.h"
#include "DBEngine/Sessions/NetHostSession.h"
#include "HBAM/Remote/RCConnection.h"
#include "Support/Runtime/CRC.h"
#include "Support/Runtime/ErrorString.h"

namespace Quarn {

namespace {

constexpr int kRefused = 9;
constexpr int kNoAccount = 212;
constexpr int kConnectFailed = 1404;
constexpr int kNotHeld = 5;
constexpr int kUnknownCommand = 4;

// The key the password and account are obscured with: the data source name under the
// first bytes of the link's token, as both sides hold them.
bool MakeKey(const RCConnection& connection, const unistring& dsn, PasswordHash& key) {
    unsigned char salt[DBPassword::kSaltLength];
    static_assert(sizeof connection.mToken.mBytes >= sizeof salt);
    std::memcpy(salt, connection.mToken.mBytes, sizeof salt);
    const bool made = DBPassword::ComputePasswordHash(dsn, salt, key);
    std::memset(salt, 0, sizeof salt);
    return made;
}

void Wipe(unistring& text) {
    for (size_t i = 0; i < text.size(); ++i) text[i] = 0;
    text.clear();
}

// A guest's connection on the host: shared, so that a call running on it finishes when a
// command or the sweep drops its id.
struct Hosted {
    std::shared_ptr<QXODBC::ODBCConnection> mConnection;
    const RCConnection* mClient = nullptr;
    uint32_t mSession = 0;
};

// The host's connections by id. Never destroyed: the host's upkeep thread may look at it
// while the process ends.
struct HostedTable {
    std::mutex mMutex;
    std::map<uint32_t, Hosted> mConnections;
    uint32_t mNextId = 1;
    // The guests' links with a connect in its waits between attempts: one a link, so that
    // a guest ties up at most one host thread that way.
    std::set<const RCConnection*> mWaiting;
};

HostedTable& Table() {
    static HostedTable* const table = new HostedTable;
    return *table;
}

// Ends a connection taken out of the map, then lets its guest's link go.
void Release(Hosted& hosted) {
    hosted.mConnection.reset();
    if (hosted.mClient) hosted.mClient->DecrementReferenceCount();
    hosted.mClient = nullptr;
}

}  // namespace

namespace QXODBC {

namespace {

// Takes the connections a test picks out of the table, then ends them outside its lock.
template <class Pick>
void DropWhere(Pick pick) {
    std::vector<Hosted> dropped;
    {
        HostedTable& table = Table();
        std::lock_guard<std::mutex> hold(table.mMutex);
        for (auto it = table.mConnections.begin(); it != table.mConnections.end();) {
            if (pick(it->second)) {
                dropped.push_back(std::move(it->second));
                it = table.mConnections.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (Hosted& hosted : dropped) Release(hosted);
}

}  // namespace

void DeleteDeadHostedConnections() {
    DropWhere([](const Hosted& hosted) { return hosted.mClient && !hosted.mClient->IsConnected(); });
}

void DropHostedConnections(const RCConnection* client, uint32_t session) {
    DropWhere([&](const Hosted& hosted) { return hosted.mClient == client && hosted.mSession == session; });
}

std::shared_ptr<ODBCConnection> FindHostedConnection(uint32_t id, const RCConnection* client, uint32_t session) {
    HostedTable& table = Table();
    std::lock_guard<std::mutex> hold(table.mMutex);
    auto found = table.mConnections.find(id);
    if (found == table.mConnections.end() || found->second.mClient != client || found->second.mSession != session)
        return nullptr;
    return found->second.mConnection;
}

size_t CountHostedConnections() {
    HostedTable& table = Table();
    std::lock_guard<std::mutex> hold(table.mMutex);
    return table.mConnections.size();
}

size_t CountWaitingConnects() {
    HostedTable& table = Table();
    std::lock_guard<std::mutex> hold(table.mMutex);
    return table.mWaiting.size();
}

}  // namespace QXODBC

RCTransaction* RCODBCConnect::CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                               uint32_t length) {
    return new RCODBCConnect(connection, capacity, buffer, length);
}

DBError RCODBCConnect::Call(uint32_t hostVersion, const unistring& dsn, const unistring& account,
                            const unistring& password, bool fileDSN, bool autoCommit, Answer& answer) {
    answer = Answer();
    PasswordHash key;
    if (!MakeKey(mConnection, dsn, key)) return kConnectFailed;
    Error pushed = ResetCallPush();
    if (pushed == 0 && hostVersion > kStepVersion) pushed = Push(uint8_t(0));
    if (pushed == 0 && hostVersion > kStepVersion) pushed = Push(kRequestVersion);
    if (pushed == 0) pushed = Push(autoCommit);
    if (pushed == 0) pushed = Push(fileDSN);
    if (pushed == 0) pushed = PushEncrypt(key, password);
    if (pushed == 0) pushed = PushEncrypt(key, account);
    if (pushed == 0) pushed = Push(dsn);
    std::memset(key.mBytes, 0, sizeof key.mBytes);
    // Texts too long for the request are not sent in part.
    if (pushed != 0) return kConnectFailed;
    if (Send() != 0) return kConnectionDown;
    int16_t code = 0;
    unistring text;
    uint8_t flags[4] = {}, type = 0;
    if (Pop(code) != 0 || Pop(text) != 0 || Pop(answer.mRemoteId) != 0 || Pop(answer.mServerVersion) != 0 ||
        Pop(answer.mQuote) != 0 || Pop(flags[0]) != 0 || Pop(flags[1]) != 0 || Pop(flags[2]) != 0 ||
        Pop(flags[3]) != 0 || Pop(type) != 0) {
        answer = Answer();
        return kConnectionDown;
    }
    for (int i = 0; i < 4; ++i) answer.mFlags[i] = flags[i] != 0;
    answer.mDBMSType = type;
    if (code != 0) answer.mRemoteId = 0;
    DBError error = code;
    if (code == QXODBC::ODBCConnection::kDataSourceError) error.Set(ErrorString(code, text));
    return error;
}

void RCODBCConnect::Perform() {
    unistring dsn, account, password, errorText;
    bool fileDSN = false, autoCommit = false;
    PasswordHash key;
    DBError error;
    if (Pop(dsn) != 0 || !MakeKey(mConnection, dsn, key) || PopEncrypt(key, account) != 0 ||
        PopEncrypt(key, password) != 0 || Pop(fileDSN) != 0 || Pop(autoCommit) != 0) {
        error = kConnectFailed;
    } else if (GetLength() > kHeaderLength) {
        uint32_t version = 0;
        uint8_t step = 0;
        if (Pop(version) != 0 || (version > 3 && Pop(step) != 0)) error = kConnectFailed;
        // No single sign-on here: a guest that asks for it is refused as for an empty account.
        else if (step != 0) error = kNoAccount;
    }
    std::memset(key.mBytes, 0, sizeof key.mBytes);

    std::shared_ptr<QXODBC::ODBCConnection> connection;
    QXODBC::ODBCNative* native = QXODBC::ODBCNative::Get();
    if (error == 0 && !NetHostSession::IsCallerLoggedIn(*this)) error = kRefused;
    if (error == 0 && account.empty()) error = kNoAccount;
    if (error == 0 && !native) error = kConnectFailed;
    // A file data source only as a file the host offers by that name; a data source only
    // as the host's configuration lists it.
    unistring source = dsn;
    if (error == 0 && fileDSN && !native->FileDataSource(dsn, source)) error = kConnectFailed;
    if (error == 0 && !fileDSN) {
        QXODBC::DSNList listed;
        native->ListDataSources(listed, false);
        bool known = false;
        for (const QXODBC::DSNInfo& entry : listed) known = known || entry.mName == dsn;
        if (!known) error = kConnectFailed;
    }
    if (error == 0) {
        HostedTable& table = Table();
        std::lock_guard<std::mutex> hold(table.mMutex);
        size_t held = 0;
        for (const auto& [id, hosted] : table.mConnections) held += hosted.mClient == &mConnection;
        if (held >= kMaxPerConnection) error = kConnectFailed;
    }
    if (error == 0) {
        connection = native->NewConnection();
        QXODBC::Authentication login;
        login.mAccount = account;
        login.mPassword = password;
        bool waits = false;
        {
            HostedTable& table = Table();
            std::lock_guard<std::mutex> hold(table.mMutex);
            waits = table.mWaiting.insert(&mConnection).second;
        }
        // Another connect on this link already waits: this one gets a single attempt. The
        // waits end when the guest's link does.
        const RCConnection& link = mConnection;
        if (connection)
            connection->SetWaitPolicy({waits, [&link] { return link.IsConnected(); }});
        error = connection ? connection->Connect(nullptr, source, login, false, autoCommit) : DBError(kConnectFailed);
        if (connection) connection->SetWaitPolicy({});
        if (waits) {
            HostedTable& table = Table();
            std::lock_guard<std::mutex> hold(table.mMutex);
            table.mWaiting.erase(&mConnection);
        }
        Wipe(login.mPassword);
    }
    Wipe(password);
    if (error == DBError(QXODBC::ODBCConnection::kDataSourceError)) errorText = ErrorString(error).mString;

    ResetReplyPush();
    const QXODBC::ODBCConnection* known = error == 0 ? connection.get() : nullptr;
    (void)Push(uint8_t(known ? known->GetDBMSType() : 0));
    for (int i = 3; i >= 0; --i) (void)Push(uint8_t(known ? known->GetCapability(i) : 0));
    (void)Push(uint16_t(known ? known->GetQuoteCharacter() : 0));
    (void)Push(known ? known->GetServerVersion() : unistring());
    uint32_t id = 0;
    if (error == 0) {
        mConnection.IncrementReferenceCount();
        HostedTable& table = Table();
        std::lock_guard<std::mutex> hold(table.mMutex);
        id = table.mNextId++;
        if (table.mNextId == 0) table.mNextId = 1;
        table.mConnections[id] = Hosted{std::move(connection), &mConnection, mSessionID};
    }
    (void)Push(id);
    (void)Push(errorText);
    (void)Push(int16_t(error.Code()));
}

RCTransaction* RCODBCCommand::CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                               uint32_t length) {
    return new RCODBCCommand(connection, capacity, buffer, length);
}

DBError RCODBCCommand::Call(uint32_t remoteId, uint16_t command) {
    Error pushed = ResetCallPush();
    if (pushed == 0) pushed = Push(command);
    if (pushed == 0) pushed = Push(remoteId);
    if (pushed != 0 || Send() != 0) return kConnectionDown;
    int16_t code = 0;
    unistring text;
    if (Pop(code) != 0 || Pop(text) != 0) return kConnectionDown;
    return code;
}

void RCODBCCommand::Perform() {
    uint32_t id = 0;
    uint16_t command = 0;
    int code = kNotHeld;
    std::shared_ptr<QXODBC::ODBCConnection> connection;
    Hosted dropped;
    if (Pop(id) == 0 && Pop(command) == 0) {
        HostedTable& table = Table();
        std::lock_guard<std::mutex> hold(table.mMutex);
        auto found = table.mConnections.find(id);
        // An id answers only to the link and session that opened it.
        if (found != table.mConnections.end() && found->second.mClient == &mConnection &&
            found->second.mSession == mSessionID) {
            code = 0;
            connection = found->second.mConnection;
            if (command == RCODBCCommand::kDisconnect) {
                dropped = std::move(found->second);
                table.mConnections.erase(found);
            }
        }
    }
    if (code == 0) {
        switch (command) {
        case kDisconnect: break;
        case kAutoCommitOn: (void)connection->SetAutoCommitMode(1); break;
        case kAutoCommitOff: (void)connection->SetAutoCommitMode(0); break;
        // The transaction's outcome is the answer: a failed commit is no success.
        case kCommit: code = int(connection->Commit(0)); break;
        case kRollback: code = int(connection->Commit(1)); break;
        default: code = kUnknownCommand; break;
        }
    }
    connection.reset();
    Release(dropped);
    ResetReplyPush();
    (void)Push(unistring());
    (void)Push(int16_t(code));
}

}  // namespace Quarn
