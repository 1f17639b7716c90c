#pragma once
// Every connection of one network stack by connection id, and the only owner that
// deletes connections: it removes a connection its idle timer finds unreferenced, and all
// of them when networking stops. It also runs the keep-alive: once a second the storage
// engine's flush thread asks every list to tickle at most one connection that has been
// quiet too long (on a host: to drop a silent guest), pushing waiting back-channel
// messages to idle peers on the way. A guest tickles its host beside a call in flight
// too: the host hears from a guest waiting on a long call, however long, and still drops
// one that died meanwhile; and a host that stopped answering ends the call within the
// keep-alive's period and answer time rather than at the call's far bound.
//
// An incoming connection is filed under an id the list draws at random, so that a peer
// cannot guess another peer's id. Every connection is bound to the host of its peer, and
// an incoming one also to the TLS link it was made on: a call from any other host or
// link finds nothing under its id. One peer may hold only a share of the incoming
// connections and of the local ids, so that it cannot lock the others out.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

#include "HBAM/Remote/RCConnection.h"
#include "Support/Runtime/Mutex.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class RCNetAddress;

class RCConnectionList {
public:
    // Incoming connections listed at once at most; a peer that opens more is refused
    // until some have gone.
    static constexpr size_t kMaxIncoming = 4096;
    // By default, the incoming connections of one peer host listed at once, and the local
    // ids they may hold together.
    // A peer's address may stand for many guests, so its bounds are a backstop well above
    // a login's. When the list or a peer's share is full, a connection on which nobody
    // logged in, quiet the longest and unheld, makes room for the new one.
    static constexpr size_t kMaxIncomingPerPeer = 256;
    static constexpr size_t kMaxLocalIdsPerPeer = 262144;
    void SetMaxIncomingPerPeer(size_t count) { mMaxIncomingPerPeer.store(count, std::memory_order_relaxed); }
    size_t GetMaxIncomingPerPeer() const { return mMaxIncomingPerPeer.load(std::memory_order_relaxed); }
    // Applies to peers that hold no connection yet.
    void SetMaxLocalIdsPerPeer(size_t count) { mMaxLocalIdsPerPeer.store(count, std::memory_order_relaxed); }
    // Keep-alive: connections quiet for this long or less are left alone; a quiet one's
    // back channel is pushed; a connection qualifies for a Tickle after kTickleAfter, an
    // incoming one kIncomingGrace later; one quiet for more than a day is never tickled.
    static constexpr uint32_t kQuietMilliseconds = 249;
    static constexpr uint32_t kTickleAfterMilliseconds = 60000;
    static constexpr uint32_t kIncomingGraceMilliseconds = 65000;
    static constexpr uint32_t kNeverTickleAfterMilliseconds = 86400000;
    // A dead guest is dropped after the same silence whether its link waits for a
    // reconnection or not.
    static_assert(kTickleAfterMilliseconds + kIncomingGraceMilliseconds == RCConnection::kReconnectWaitMilliseconds);

    // Sets the keep-alive's period in place of kTickleAfter, with the incoming grace kept
    // in the defaults' proportion to it, so that a guest with the same setting always
    // tickles before its host gives up on it. Incoming connections filed afterwards wait
    // for their guest to reconnect as long as that silence lasts. Tests shorten it so
    // that none waits out the real minute.
    void SetKeepAlive(uint32_t tickleAfterMilliseconds);
    uint32_t GetTickleAfter() const { return mTickleAfterMilliseconds.load(std::memory_order_relaxed); }
    uint32_t GetIncomingGrace() const { return mIncomingGraceMilliseconds.load(std::memory_order_relaxed); }
    // How long the keep-alive waits for the peer's answer to a Tickle before it takes
    // the connection down (and with it any call waiting on that peer).
    void SetTickleAnswer(uint32_t milliseconds) { mTickleAnswerMilliseconds.store(milliseconds, std::memory_order_relaxed); }
    uint32_t GetTickleAnswer() const { return mTickleAnswerMilliseconds.load(std::memory_order_relaxed); }

    RCConnectionList();
    RCConnectionList(const RCConnectionList&) = delete;
    RCConnectionList& operator=(const RCConnectionList&) = delete;
    // Removes and deletes every connection.
    ~RCConnectionList();

    // Files a new incoming connection, up, under a random non-zero id that no listed
    // connection has, its reconnection wait set from the keep-alive, bound to the peer's
    // host text and to the link it came on (the number the broker's request hook gave it),
    // counting its local ids against the peer's, with its idle timer armed; the id, or 0
    // (the connection deleted) when the host is unknown ("*" or empty), the list or the
    // peer's share of it is full of connections that are logged in or held, the connection
    // is not up or no random bytes could be had.
    uint32_t AddIncoming(std::unique_ptr<RCConnection> connection, const unistring& peerHost, uint64_t link = 0);
    // Files a connection bound to a host under the id the host issued, bound to the
    // host's address text. False, nothing filed, when the id is listed already (the
    // caller still owns the connection) or the connection is null.
    bool Add(RCConnection* connection, const unistring& peerHost);

    // Removes and deletes the connection with the id when it is still unreferenced in
    // the idle generation; whether it did.
    bool Remove(uint32_t id, int32_t generation);
    // The same, on the list with the serial when it still exists.
    static bool RemoveIdle(uint64_t listSerial, uint32_t id, int32_t generation);
    // Removes and deletes every connection, held or not.
    void RemoveAll();

    // The connection with the id, or null, with the list held for reading either way:
    // it cannot be removed until the caller calls ReaderRelease.
    RCConnection* GrabAndHold(uint32_t id) const;
    void ReaderRelease() const { mLock.ReaderRelease(); }
    // The up connection with the id, with one reference taken for the caller; null (no
    // reference taken) otherwise.
    RCConnection* GetAndIncrementIfConnected(uint32_t id) const;
    // The same for a call from a peer: also null when the id was issued to another host
    // or, for an incoming connection, on another link.
    RCConnection* GetAndIncrementIfConnected(uint32_t id, const unistring& host, uint64_t link = 0) const;
    // The first up connection this process bound to the resolved address (host text
    // without regard to case, and port), with one reference taken; null when none.
    RCConnection* FindOutgoing(const RCNetAddress& resolved) const;
    // Ends every connection, telling each peer.
    void DisconnectAll() const;

    // The keep-alive step at the tick now (milliseconds): the connection it tickled, or
    // null. The pointer carries no reference and is for information only.
    RCConnection* TickleAConnection(uint32_t now) const;
    RCConnection* TickleAConnection() const;
    // The keep-alive step of every list of the process.
    static void TickleAll();

    // The seven counters of every connection added up into item (its id kept), each
    // connection's zeroed when reset is set.
    void GetTotalStatistics(StatsItem<RCConnection::kStatCount>& item, bool reset) const;

    size_t GetCount() const;
    uint64_t GetSerial() const { return mSerial; }

private:
    // The local-id quota of the peer host, made when it holds none; the caller holds
    // the list for writing.
    std::shared_ptr<RCIdQuota> PeerIdQuota(const unistring& peerHost);

    struct Entry {
        RCConnection* mConnection = nullptr;
        unistring mPeerHost;  // the host the id was issued to, or the host bound to
        uint64_t mLink = 0;   // incoming: the link the id was issued on
    };

    mutable SharingLock mLock;
    std::map<uint32_t, Entry> mConnections;
    // The local-id quota of each peer host (folded to lower case) while it holds
    // connections; guarded by mLock.
    std::map<unistring, std::weak_ptr<RCIdQuota>> mPeerIdQuotas;
    std::atomic<size_t> mMaxIncomingPerPeer{kMaxIncomingPerPeer};
    std::atomic<size_t> mMaxLocalIdsPerPeer{kMaxLocalIdsPerPeer};
    std::atomic<uint32_t> mTickleAfterMilliseconds{kTickleAfterMilliseconds};
    std::atomic<uint32_t> mIncomingGraceMilliseconds{kIncomingGraceMilliseconds};
    std::atomic<uint32_t> mTickleAnswerMilliseconds{RCConnection::kPeerCallTimeoutMilliseconds};
    // Names the list to the idle messages, which may outlive it.
    const uint64_t mSerial;
};

}  // namespace Quarn
