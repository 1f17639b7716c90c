#include "HBAM/Remote/RCConnectionList.h"

#include <vector>

#include "HBAM/Remote/RCConnection.h"
#include "Platform/Files/FileSystem.h"

namespace Quarn {

namespace {

// Holds a sharing lock for reading or writing for a scope.
class Held {
public:
    Held(SharingLock& lock, bool write) : mLock(lock), mWrite(write) {
        if (mWrite)
            mLock.WriterGrab();
        else
            mLock.ReaderGrab();
    }
    ~Held() {
        if (mWrite)
            mLock.WriterRelease();
        else
            mLock.ReaderRelease();
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

private:
    SharingLock& mLock;
    bool mWrite;
};

bool IsKnownHost(const unistring& host) { return !host.empty() && !(host.size() == 1 && host[0] == u'*'); }

}  // namespace

uint32_t RCConnectionList::AddIncoming(const CRC& token, const unistring& peerHost,
                                       std::unique_ptr<InternalConnectData> peer) {
    if (!IsKnownHost(peerHost) || peer == nullptr) return 0;
    auto connection = std::make_unique<RCConnection>(0, token);
    if (!connection->Attach(std::move(peer))) return 0;
    Held hold(mLock, true);
    if (mConnections.size() >= kMaxIncoming) return 0;
    // Ids are drawn until one is new; with the list bounded far below 2^32 this ends
    // after a draw or two.
    uint32_t id = 0;
    for (int attempt = 0; attempt < 64 && id == 0; ++attempt) {
        if (!Platform::Files::RandomBytes(&id, sizeof id)) return 0;
        if (mConnections.count(id) != 0) id = 0;
    }
    if (id == 0) return 0;
    connection->mId = id;
    mConnections[id] = Entry{connection.release(), peerHost};
    return id;
}

RCConnection* RCConnectionList::GetAndIncrementIfConnected(uint32_t id, const unistring& host) const {
    if (id == 0 || !IsKnownHost(host)) return nullptr;
    Held hold(mLock, false);
    auto found = mConnections.find(id);
    if (found == mConnections.end() || found->second.mPeerHost != host) return nullptr;
    RCConnection* connection = found->second.mConnection;
    if (connection == nullptr || !connection->IsConnected()) return nullptr;
    connection->IncrementReferenceCount();
    return connection;
}

void RCConnectionList::Release(RCConnection& connection) {
    // The id is read while the reference still keeps the connection alive. Once the count
    // is down, another thread may end and delete the connection at any moment: only the
    // list, under its lock, looks at it again.
    const uint32_t id = connection.mId;
    if (connection.DecrementReferenceCount() == 0) RemoveIfDone(id, &connection);
}

void RCConnectionList::EndConnection(RCConnection& connection) {
    const uint32_t id = connection.mId;
    connection.MarkDown();
    RemoveIfDone(id, &connection);
}

void RCConnectionList::RemoveIfDone(uint32_t id, const RCConnection* which) {
    RCConnection* removed = nullptr;
    {
        // Found by id first: which may already be gone, removed by another thread; while
        // it is listed it is alive. A down connection gains no new holder, so a count of
        // 0 seen here stays 0.
        Held hold(mLock, true);
        auto found = mConnections.find(id);
        if (found != mConnections.end() && found->second.mConnection == which &&
            !which->IsConnected() && which->GetReferenceCount() == 0) {
            removed = found->second.mConnection;
            mConnections.erase(found);
        }
    }
    delete removed;
}

void RCConnectionList::RemoveAll() {
    std::vector<RCConnection*> removed;
    {
        Held hold(mLock, true);
        for (auto& [id, entry] : mConnections) removed.push_back(entry.mConnection);
        mConnections.clear();
    }
    // Deleted outside the lock: a connection's end may wait on its peer.
    for (RCConnection* connection : removed) delete connection;
}

size_t RCConnectionList::GetCount() const {
    Held hold(mLock, false);
    return mConnections.size();
}

}  // namespace Quarn
