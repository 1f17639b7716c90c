#include "HBAM/Remote/RCConnectionList.h"

#include <atomic>
#include <vector>

#include "HBAM/Network/RCNetAddress.h"
#include "HBAM/Remote/RCLog.h"
#include "Platform/Files/FileSystem.h"
#include "Support/Numbers/Tick.h"

namespace Quarn {

namespace {

bool IsKnownHost(const unistring& host) { return !host.empty() && !(host.size() == 1 && host[0] == u'*'); }

// Every list of the process by serial, so that an idle message or the keep-alive finds
// a list only while it exists. The mutex is held while a list is used through the
// registry: a list being destroyed waits for that use to end.
struct Registry {
    Mutex mMutex;
    std::map<uint64_t, RCConnectionList*> mLists;
    std::atomic<uint64_t> mNextSerial{1};
};

Registry& Lists() {
    // Never destroyed: idle messages may be handled while the process exits.
    static Registry* const registry = new Registry;
    return *registry;
}


}  // namespace

RCConnectionList::RCConnectionList() : mSerial(Lists().mNextSerial++) {
    MutexHolder hold(Lists().mMutex);
    Lists().mLists[mSerial] = this;
}

RCConnectionList::~RCConnectionList() {
    {
        MutexHolder hold(Lists().mMutex);
        Lists().mLists.erase(mSerial);
    }
    RemoveAll();
}

uint32_t RCConnectionList::AddIncoming(std::unique_ptr<RCConnection> connection, const unistring& peerHost,
                                       uint64_t link) {
    if (!IsKnownHost(peerHost) || connection == nullptr || !connection->IsConnected()) return 0;
    RCConnection* filed = nullptr;
    std::unique_ptr<RCConnection> evicted;
    uint32_t id = 0;
    {
        SharingLockHolder hold(mLock, true);
        size_t incoming = 0, fromPeer = 0;
        for (const auto& [listed, entry] : mConnections) {
            if (entry.mConnection->mOutgoing) continue;
            ++incoming;
            if (entry.mPeerHost.CaseInsensitiveEqual(peerHost)) ++fromPeer;
        }
        const bool hostFull = incoming >= kMaxIncoming;
        if (hostFull || fromPeer >= GetMaxIncomingPerPeer()) {
            // Room is made from the connections nobody logged in on: from anyone's when
            // the host's list is full, else from the peer's own.
            auto victim = mConnections.end();
            uint32_t quietest = 0;
            const uint32_t now = GetPosixTickCount();
            for (auto it = mConnections.begin(); it != mConnections.end(); ++it) {
                RCConnection* candidate = it->second.mConnection;
                if (candidate == nullptr || candidate->mOutgoing || candidate->mLoggedIn.load()) continue;
                if (!hostFull && !it->second.mPeerHost.CaseInsensitiveEqual(peerHost)) continue;
                // Holders take their references under the read lock: a count of 0 seen
                // under the write lock stays 0.
                if (candidate->GetReferenceCount() != 0) continue;
                const uint32_t quiet = now - candidate->GetLastActivity();
                if (victim == mConnections.end() || quiet > quietest) {
                    victim = it;
                    quietest = quiet;
                }
            }
            if (victim == mConnections.end()) {
                RemoteLog(kLogHBAMRemote, "RCConn *refusing* connection, " + std::string(hostFull ? "host" : "peer") +
                                              " has too many, from: " + peerHost.ConvertToPlatformString());
                return 0;
            }
            RemoteLog(kLogHBAMRemote, "RCConn ending connection id " + std::to_string(victim->first) +
                                          ", never logged in, to make room for one from: " +
                                          peerHost.ConvertToPlatformString());
            evicted.reset(victim->second.mConnection);
            mConnections.erase(victim);
        }
        // Ids are drawn until one is new; with the list bounded far below 2^32 this ends
        // after a draw or two.
        for (int attempt = 0; attempt < 64 && id == 0; ++attempt) {
            if (!Platform::Files::RandomBytes(&id, sizeof id)) return 0;
            if (mConnections.count(id) != 0) id = 0;
        }
        if (id == 0) return 0;
        connection->mId = id;
        connection->mOutgoing = false;
        connection->mListSerial = mSerial;
        // A guest whose link waits for a reconnection is given up after the silence that
        // drops any other guest, so that the keep-alive setting bounds both.
        connection->mReconnectWaitMilliseconds = GetTickleAfter() + GetIncomingGrace();
        connection->JoinIdQuota(PeerIdQuota(peerHost));
        filed = connection.release();
        mConnections[id] = Entry{filed, peerHost, link};
        // A guest that connects and never uses the connection loses it once idle. Armed
        // under the lock, before any other thread can take and release it.
        filed->ArmIdleTimer();
    }
    // Ended outside the lock, without a call to its peer, which need not answer.
    if (evicted) evicted->InternalDisconnect(false);
    return id;
}

bool RCConnectionList::Add(RCConnection* connection, const unistring& peerHost) {
    if (connection == nullptr || connection->mId == 0) return false;
    SharingLockHolder hold(mLock, true);
    // Two hosts may issue the same id: the second connection is refused rather than
    // hiding the first, which its holders still use.
    if (mConnections.count(connection->mId) != 0) return false;
    connection->mListSerial = mSerial;
    mConnections[connection->mId] = Entry{connection, peerHost};
    return true;
}

bool RCConnectionList::Remove(uint32_t id, int32_t generation) {
    if (id == 0) return false;
    RCConnection* removed = nullptr;
    {
        SharingLockHolder hold(mLock, true);
        auto found = mConnections.find(id);
        if (found != mConnections.end() && found->second.mConnection != nullptr) {
            RemoteLog(kLogHBAMRemote, "RCConn TryToTerminate, id " + std::to_string(id));
            RCConnection* connection = found->second.mConnection;
            // A holder takes its reference under the read lock or while it holds
            // another one, so a count of 0 seen under the write lock stays 0.
            if (connection->IsIdleAt(generation)) {
                removed = connection;
                mConnections.erase(found);
            }
        }
    }
    // Deleted outside the lock: its end tells the peer, which may take a while.
    delete removed;
    return removed != nullptr;
}

bool RCConnectionList::RemoveIdle(uint64_t listSerial, uint32_t id, int32_t generation) {
    MutexHolder hold(Lists().mMutex);
    auto found = Lists().mLists.find(listSerial);
    return found != Lists().mLists.end() && found->second->Remove(id, generation);
}

void RCConnectionList::RemoveAll() {
    std::vector<RCConnection*> removed;
    {
        // The keep-alive works on a connection of the list outside the list's lock, with
        // a reference that does not stop this removal: it runs under the registry's
        // mutex, which is taken here so that no keep-alive step is under way.
        MutexHolder registry(Lists().mMutex);
        SharingLockHolder hold(mLock, true);
        for (auto& [id, entry] : mConnections) removed.push_back(entry.mConnection);
        mConnections.clear();
    }
    // Deleted outside the lock: a connection's end may wait on its peer.
    for (RCConnection* connection : removed) delete connection;
}

RCConnection* RCConnectionList::GrabAndHold(uint32_t id) const {
    mLock.ReaderGrab();
    auto found = mConnections.find(id);
    return found == mConnections.end() ? nullptr : found->second.mConnection;
}

RCConnection* RCConnectionList::GetAndIncrementIfConnected(uint32_t id) const {
    SharingLockHolder hold(mLock, false);
    auto found = mConnections.find(id);
    if (found == mConnections.end()) return nullptr;
    RCConnection* connection = found->second.mConnection;
    if (connection == nullptr || !connection->IsConnected()) return nullptr;
    connection->IncrementReferenceCount();
    return connection;
}

std::shared_ptr<RCIdQuota> RCConnectionList::PeerIdQuota(const unistring& peerHost) {
    unistring key = peerHost;
    key.Lowercase(0);
    std::weak_ptr<RCIdQuota>& slot = mPeerIdQuotas[key];
    std::shared_ptr<RCIdQuota> quota = slot.lock();
    if (!quota) {
        // Peers whose connections have all gone leave expired entries: dropped as new
        // ones come.
        for (auto it = mPeerIdQuotas.begin(); it != mPeerIdQuotas.end();)
            it = it->second.expired() && it->first != key ? mPeerIdQuotas.erase(it) : std::next(it);
        quota = std::make_shared<RCIdQuota>(mMaxLocalIdsPerPeer.load(std::memory_order_relaxed));
        slot = quota;
    }
    return quota;
}

RCConnection* RCConnectionList::GetAndIncrementIfConnected(uint32_t id, const unistring& host, uint64_t link) const {
    if (id == 0 || !IsKnownHost(host)) return nullptr;
    SharingLockHolder hold(mLock, false);
    auto found = mConnections.find(id);
    if (found == mConnections.end() || !found->second.mPeerHost.CaseInsensitiveEqual(host)) return nullptr;
    RCConnection* connection = found->second.mConnection;
    if (connection == nullptr || !connection->IsConnected()) return nullptr;
    // An id is of use only on the link that made it: another link from the same host may
    // be another program.
    if (!connection->mOutgoing && found->second.mLink != link) return nullptr;
    connection->IncrementReferenceCount();
    return connection;
}

RCConnection* RCConnectionList::FindOutgoing(const RCNetAddress& resolved) const {
    SharingLockHolder hold(mLock, false);
    for (const auto& [id, entry] : mConnections) {
        RCConnection* connection = entry.mConnection;
        if (connection == nullptr || !connection->mOutgoing || !connection->IsConnected()) continue;
        if (connection->mResolvedAddress.GetPort() != resolved.GetPort() ||
            !connection->mResolvedAddress.GetAddressString().CaseInsensitiveEqual(resolved.GetAddressString()))
            continue;
        connection->IncrementReferenceCount();
        return connection;
    }
    return nullptr;
}

void RCConnectionList::DisconnectAll() const {
    SharingLockHolder hold(mLock, false);
    for (const auto& [id, entry] : mConnections)
        if (entry.mConnection != nullptr) entry.mConnection->InternalDisconnect(true);
}

void RCConnectionList::SetKeepAlive(uint32_t tickleAfterMilliseconds) {
    mTickleAfterMilliseconds.store(tickleAfterMilliseconds, std::memory_order_relaxed);
    mIncomingGraceMilliseconds.store(
        uint32_t(uint64_t(tickleAfterMilliseconds) * kIncomingGraceMilliseconds / kTickleAfterMilliseconds),
        std::memory_order_relaxed);
}

RCConnection* RCConnectionList::TickleAConnection() const { return TickleAConnection(GetPosixTickCount()); }

RCConnection* RCConnectionList::TickleAConnection(uint32_t now) const {
    RCConnection* candidate = nullptr;
    uint32_t best = GetTickleAfter();
    const uint32_t grace = GetIncomingGrace();
    {
        SharingLockHolder hold(mLock, false);
        for (const auto& [id, entry] : mConnections) {
            RCConnection* connection = entry.mConnection;
            if (connection == nullptr || !connection->IsConnected() || connection->mAwaitingReconnect.load() != 0)
                continue;
            const uint32_t idle = now - connection->GetLastActivity();
            if (idle <= kQuietMilliseconds) continue;
            // A connection that just pushed its back channel, or tried to, waits for the
            // next step.
            if (connection->PushBackChannelMsgs() != RCConnection::kNothingPushed) continue;
            if (idle > kNeverTickleAfterMilliseconds) continue;
            const uint64_t threshold = connection->mOutgoing ? best : uint64_t(best) + grace;
            if (idle <= threshold) continue;
            connection->IncrementReferenceCount();
            if (!connection->IsConnected()) {
                connection->DecrementReferenceCount();
                continue;
            }
            if (candidate != nullptr) candidate->DecrementReferenceCount();
            candidate = connection;
            best = idle;
        }
    }
    if (candidate != nullptr) {
        candidate->HandleTimeout(GetTickleAnswer());
        candidate->DecrementReferenceCount();
    }
    return candidate;
}

void RCConnectionList::TickleAll() {
    MutexHolder hold(Lists().mMutex);
    for (const auto& [serial, list] : Lists().mLists) list->TickleAConnection();
}

void RCConnectionList::GetTotalStatistics(StatsItem<RCConnection::kStatCount>& item, bool reset) const {
    for (uint64_t& counter : item.mCounters) counter = 0;
    SharingLockHolder hold(mLock, false);
    for (const auto& [id, entry] : mConnections) {
        if (entry.mConnection == nullptr) continue;
        StatsItem<RCConnection::kStatCount> one;
        if (!entry.mConnection->GetAndResetStatsInfo(one, reset)) continue;
        for (unsigned i = 0; i < RCConnection::kStatCount; ++i) item.mCounters[i] += one.mCounters[i];
    }
}

size_t RCConnectionList::GetCount() const {
    SharingLockHolder hold(mLock, false);
    return mConnections.size();
}

}  // namespace Quarn
