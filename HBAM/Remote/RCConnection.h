#pragma once
// One link between this process and one peer of the remote protocol. Outgoing links are
// bound by this process to a host; incoming ones are made when a guest connects. A link
// carries exchanges with the peer (recovering once by reconnecting), the keep-alive,
// the back channel, statistics, the local ids a host hands its guest, and a reference
// count whose last release arms an idle timer: a link nobody takes again within the idle
// time is removed by its connection list, which alone deletes connections.
//
// The peer's remote object is reached through InternalConnectData, which the request
// broker implements; this header stays free of the broker's types.

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "HBAM/Network/RCNetAddress.h"
#include "HBAM/Remote/RCBackChannel.h"
#include "Support/Runtime/CRC.h"
#include "Support/Runtime/Errors.h"
#include "Support/Runtime/LockableList.h"
#include "Support/Runtime/MsgQ.h"
#include "Support/Runtime/Mutex.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class RCConnectionList;
class RCTransaction;
struct RCMachineInfo;
class Timer;

// How a call to the peer's remote object ended.
struct PeerOutcome {
    enum Kind : int {
        kDone = 0,     // the peer answered
        kNotRun = 1,   // the broker failed the call and says it surely did not run
        kMayHaveRun,   // the broker failed the call after it may have run
        kFailed        // something other than the broker failed
    };
    Kind mKind = kDone;
    std::string mException;  // the broker's name of the exception, for the log

    bool Done() const { return mKind == kDone; }
    bool IsBrokerException() const { return mKind == kNotRun || mKind == kMayHaveRun; }
};

// The peer's remote object as a connection holds it. The request broker derives from it.
// Each call is safe to make from several threads at once.
class InternalConnectData {
public:
    virtual ~InternalConnectData() = default;

    // A two-way exchange: transaction holds the request and, when the peer answered, its
    // reply (at most capacity bytes). backChannel receives the block the peer answered
    // with.
    virtual PeerOutcome Perform(uint32_t connectionId, uint32_t capacity, std::vector<uint8_t>& transaction,
                                std::vector<uint8_t>& backChannel) = 0;
    // A one-way message, or a back-channel block (it starts with the block's marker).
    virtual PeerOutcome Notify(uint32_t connectionId, const uint8_t* request, uint32_t length,
                               std::vector<uint8_t>& backChannel) = 0;
    // The keep-alive, bounded by the time-out; the call time-out is lifted again when it
    // answered. A time-out of 0 leaves the link's usual bound untouched, so that calls
    // under way beside it keep theirs.
    virtual PeerOutcome Tickle(uint32_t connectionId, uint32_t timeoutMilliseconds,
                               std::vector<uint8_t>& backChannel) = 0;
    // Asks the peer to take this process's remote object anew for the connection;
    // accepted is its answer.
    virtual PeerOutcome Reconnect(uint32_t connectionId, bool& accepted) = 0;
    // Tells the peer the connection ends, bounded by the time-out; failures are only
    // logged.
    virtual void Disconnect(uint32_t connectionId, uint32_t timeoutMilliseconds) = 0;
};

// A bound on the local ids that several connections hold together: those of one peer, or
// of one login. Shared by the connections it bounds.
class RCIdQuota {
public:
    explicit RCIdQuota(size_t limit) : mLimit(limit) {}
    RCIdQuota(const RCIdQuota&) = delete;
    RCIdQuota& operator=(const RCIdQuota&) = delete;
    // Counts one id when the bound allows it; whether it did.
    bool Take();
    // Counts ids held already, even beyond the bound: later ones are refused.
    void Charge(size_t count) { mUsed.fetch_add(count); }
    void Give(size_t count) { mUsed.fetch_sub(count); }
    size_t GetUsed() const { return mUsed.load(); }
    size_t GetLimit() const { return mLimit; }
    // The connections that count against the quota.
    size_t GetConnections() const { return mConnections.load(); }

    // The quota of the login named by key (the file and the account), made with the limit
    // of the moment when no connection holds it yet.
    static std::shared_ptr<RCIdQuota> ForLogin(const std::string& key);
    // The ids the connections of one login may hold together: the first bound, well
    // below the one of a peer's address, which many guests may share (behind one
    // address translator or terminal server).
    static constexpr size_t kMaxLocalIdsPerLogin = 32768;
    static std::atomic<size_t> sMaxLocalIdsPerLogin;
    // The connections one login may be logged in on at once, below a peer address's
    // bound: past it the login is refused as over the host's user limit.
    static constexpr size_t kMaxConnectionsPerLogin = 128;
    static std::atomic<size_t> sMaxConnectionsPerLogin;

private:
    friend class RCConnection;
    const size_t mLimit;
    std::atomic<size_t> mUsed{0};
    std::atomic<size_t> mConnections{0};
};

// Transfer statistics of one connection or of all: the id and the seven counters.
template <unsigned N>
struct StatsItem {
    uint32_t mId = 0;
    uint64_t mCounters[N] = {};
};

class RCConnection {
public:
    // The connection is down, or went down during the exchange.
    static constexpr int kConnectionDown = 20603;
    // This system's operating-system code, sent at Connect time.
    static int32_t GetLocalOS() { return 3; }

    // Statistics counters.
    enum Stat : unsigned {
        kBytesReceived = 0,
        kBytesSent,
        kExchanges,
        kCallsInProgress,  // sampled: calls being performed at each sampling
        kCallMicros,       // time spent performing incoming calls
        kSleptMicros,
        kWaitIOMicros,
        kStatCount
    };

    static constexpr uint32_t kDefaultIdleSeconds = 60;
    // The bound on the keep-alive's and the disconnection's calls.
    static constexpr uint32_t kPeerCallTimeoutMilliseconds = 10000;
    // How long an incoming connection waits for its guest to reconnect, from the last
    // activity, by default: the silence after which the host's keep-alive drops a guest.
    // The list sets each incoming connection's wait from its own keep-alive setting.
    static constexpr uint32_t kReconnectWaitMilliseconds = 125000;
    // A peer of this protocol version or older is not asked to reconnect.
    static constexpr int32_t kNoReconnectProtocolVersion = 1;

    // Built, not up: the creator fills the peer fields and addresses, attaches the peer's
    // object and then takes its reference or arms the idle timer.
    RCConnection(uint32_t id, const CRC& token);
    RCConnection(const RCConnection&) = delete;
    RCConnection& operator=(const RCConnection&) = delete;
    // Cancels the idle timer, takes the connection down telling the peer, and frees the
    // local ids it allocated. Only the connection list deletes connections.
    ~RCConnection();

    // Up: connected and holding the peer's object.
    bool IsConnected() const;
    // Brings a built connection up with the peer's object; false (peer dropped) when it
    // has one or is null.
    bool Attach(std::unique_ptr<InternalConnectData> peer);

    // Holders of the connection. The last release arms the idle timer; releasing at 0
    // leaves the count at 0 (and arms it again). The result is the count afterwards.
    uint32_t IncrementReferenceCount() const { return ++mRefCount; }
    uint32_t DecrementReferenceCount() const;
    uint32_t GetReferenceCount() const { return mRefCount.load(); }
    int32_t GetIdleGeneration() const { return mIdleGeneration.load(); }
    // Arms the idle timer for the current generation (a new incoming connection that
    // nobody holds yet).
    void ArmIdleTimer() const;
    // Nobody holds the connection and its idle generation is still the one given: an
    // idle timer armed then may remove it.
    bool IsIdleAt(int32_t generation) const;

    // One exchange with the peer: a one-way message (reply untouched) or a two-way call
    // whose answer replaces reply (at most capacity bytes). 20603 with nothing sent when
    // the connection is down. A failed call is repeated once, after the peer took the
    // connection back, only when it surely did not run; any other failure takes the
    // connection down, posts the connection-failed event and answers 20603.
    Error Send(const uint8_t* request, uint32_t length, uint32_t capacity, bool oneWay, std::vector<uint8_t>& reply);
    // The keep-alive exchange, the peer's answer awaited at most answerWithin
    // milliseconds. An incoming connection chosen by the keep-alive has a silent guest: it
    // is dropped. Beside a call under way the Tickle runs on a thread of its own under the
    // link's usual bound: a peer that does not answer in time takes the connection down,
    // which ends the waiting call with 20603, while the broker's own call bound is left
    // to end both calls (a time-out of the broker's would tear the link down under the
    // call beside it).
    Error HandleTimeout(uint32_t answerWithin = kPeerCallTimeoutMilliseconds);
    // Tickles made beside calls that have not ended yet (a test waits for them before it
    // stops the broker).
    static int32_t GetTicklesBesideCalls() { return sTicklesBesideCalls.load(); }
    // Attaches the guest's new object to an up incoming connection (null takes it down);
    // whether it is up afterwards.
    bool Reconnect(std::unique_ptr<InternalConnectData> peer);
    // On an incoming connection, waits until the guest has reconnected (true) or the
    // connection went down or stayed silent too long (false).
    bool WaitForReconnect();
    // Takes the connection down, telling the peer when asked; only the first call does
    // anything.
    void InternalDisconnect(bool tellPeer);
    void Disconnect() { InternalDisconnect(true); }
    // Wakes every caller waiting for an exchange on the connection.
    void NotifySemaphores() const;
    // Callers waiting for an exchange register the semaphore they wait on.
    void AddWaiter(Semaphore* semaphore) const { mWaiters.AtomicAddItem(semaphore); }
    void RemoveWaiter(Semaphore* semaphore) const { mWaiters.AtomicRemoveItem(semaphore); }

    // ---- back channel ----
    // Queues a message for the peer (the queue owns it).
    Error PostBackChannelMsg(BackChannelMsg* msg) { return mBackChannel.Post(msg); }
    // A block of the waiting messages for the answer to the peer's call.
    std::vector<uint8_t> PackBackChannel() { return mBackChannel.PackBackChannel(); }
    // Hands each message of a block from the peer to the registered callback; a block
    // that does not check out delivers nothing.
    Error ProcessBackChannel(const std::vector<uint8_t>& block);
    // Pushes the waiting messages to the peer as a one-way call when the queue is not
    // empty, no exchange runs on the connection and a sending slot is free; 8 when it
    // pushed nothing, otherwise the hand-over's result.
    Error PushBackChannelMsgs();
    static constexpr int kNothingPushed = 8;
    // Receives the back-channel messages of every connection; set once at start-up.
    static std::atomic<BackChannelCallback> sBackChannelCallback;

    // ---- calls being performed and statistics ----
    void AddTransaction(RCTransaction* transaction);
    // The call's elapsed microseconds.
    uint64_t RemoveTransaction(RCTransaction* transaction);
    // Samples the statistics into item, zeroing them when reset is set; whether there was
    // anything.
    bool GetAndResetStatsInfo(StatsItem<kStatCount>& item, bool reset);
    void AddStat(Stat which, uint64_t amount);
    // Microseconds from earlier to later (wall-clock), 0 when later is not after earlier.
    static uint64_t ElapsedMicros(const timespec& earlier, const timespec& later);

    // ---- local ids a host allocates for its guest ----
    // A new local id on the file of the given one, recorded for the guest; 1 when the
    // given id names no file, none can be had, or the guest holds mMaxLocalIds already.
    uint32_t GetLocalIdAllocation(uint32_t localId);
    // A guest may hold this many ids at once, so that one guest cannot take every slot
    // of the host's table from the others.
    static constexpr size_t kMaxLocalIds = 65536;
    size_t mMaxLocalIds = kMaxLocalIds;
    // Releases an id this connection allocated; others (and 1) are ignored.
    void FreeLocalIdAllocation(uint32_t localId);
    // Makes the ids of this connection count against a quota shared with other
    // connections (its peer's, a login's), those it holds already included; joining the
    // same quota twice counts once.
    void JoinIdQuota(std::shared_ptr<RCIdQuota> quota);
    // Whether the connection counts against the quota.
    bool InIdQuota(const std::shared_ptr<RCIdQuota>& quota) const;
    // Set once a guest logged in on the connection: until then the connection is the
    // first to go when the host's list or its peer's share of it is full.
    std::atomic<bool> mLoggedIn{false};
    // Whether the id was allocated here and names a file of the current format.
    bool IsValidSlotted(uint32_t localId);
    // What a host keeps between the exchanges of its guest's sub-tree transfers: made on
    // first use under the mutex, dropped with the connection.
    Mutex mTransfersMutex;
    std::shared_ptr<void> mTransfers;

    // The peer's clock as last fetched, in microseconds since the epoch: the local clock
    // at the fetch (0: never) and the peer's time less the local clock then. Several
    // threads may ask for the peer's time at once; the mutex keeps the pair whole.
    Mutex mPeerTimeMutex;
    int64_t mPeerTimeFetched = 0;
    int64_t mPeerClockOffset = 0;

    // Milliseconds of the last successful exchange (GetPosixTickCount).
    uint32_t GetLastActivity() const { return mLastActivity.load(); }
    void SetLastActivity(uint32_t tick) { mLastActivity.store(tick); }
    void Touch();
    int32_t GetSendsInProgress() const { return mSendsInProgress.load(); }

    // Takes the peer's fields from the machine information it sent at Connect time.
    void SetPeerInfo(const RCMachineInfo& info);
    // The peer's host name for the call log: at most 31 bytes of the system encoding, cut
    // before a character that would not fit whole.
    std::string PeerNameForLog() const;

    // Settled by the creator before the connection is listed; read-only afterwards.
    RCNetAddress mNetAddress;
    RCNetAddress mResolvedAddress;
    uint32_t mId;
    unistring mPeerHostName;
    int32_t mPeerOS = 100;
    unistring mPeerAppInfo;
    unistring mPeerAppVersion;
    int32_t mPeerAppType = 100;
    int32_t mPeerProtocolVersion = 1;
    unistring mPeerMACAddresses;
    int32_t mPeerCountry = 0;
    // Made when the link was opened; salts every obscured field carried on it.
    CRC mToken;
    bool mOutgoing = false;
    // The link runs over TLS whose peer certificate verified: only such a link carries
    // credentials.
    bool mVerifiedTLS = false;
    bool mStatsEnabled = false;
    uint32_t mIdleSeconds = kDefaultIdleSeconds;
    // The list that removes the connection once it is idle (set when listed); 0: none,
    // and no idle timer is armed.
    uint64_t mListSerial = 0;
    // How long an incoming connection waits for its guest to reconnect (set by the list
    // that files it).
    uint32_t mReconnectWaitMilliseconds = kReconnectWaitMilliseconds;

    std::atomic<int32_t> mAwaitingReconnect{0};
    std::atomic<int32_t> mIncomingInProgress{0};
    // Filled by the threads performing this connection's incoming calls.
    std::atomic<int32_t> mSleptMicros{0};
    std::atomic<int32_t> mWaitIOMicros{0};

private:
    static std::atomic<int32_t> sTicklesBesideCalls;
    // The Tickle on a thread of its own, awaited at most answerWithin milliseconds.
    PeerOutcome TickleBesideCall(std::shared_ptr<InternalConnectData> peer, uint32_t answerWithin,
                                 std::vector<uint8_t>& backChannel);
    // The peer's object for one exchange, or null when the connection is not up.
    std::shared_ptr<InternalConnectData> TakePeer();
    // Logs and ends a failed exchange.
    Error Fail(Error error, const char* what);
    std::string Describe() const;

    mutable Mutex mTransactionsMutex;
    std::set<RCTransaction*> mTransactions;
    timespec mStatsStart{};
    std::atomic<uint64_t> mStats[kStatCount] = {};

    std::atomic<int32_t> mSendsInProgress{0};
    std::atomic<uint32_t> mLastActivity{0};
    mutable LockableList<Semaphore> mWaiters;

    void ArmIdleTimerLocked() const;  // the caller holds mPeerMutex

    mutable Mutex mPeerMutex;  // guards mPeer and the arming of the idle timer
    std::shared_ptr<InternalConnectData> mPeer;
    std::atomic<bool> mConnected{false};

    RCBackChannel mBackChannel;

    mutable Mutex mLocalIdsMutex;
    std::vector<uint32_t> mLocalIds;
    std::vector<std::shared_ptr<RCIdQuota>> mIdQuotas;  // guarded by mLocalIdsMutex
    // An exhausted bound is logged once per connection, not at every refused id.
    bool mToldOfExhaustedIds = false;  // guarded by mLocalIdsMutex

    mutable std::atomic<int32_t> mIdleGeneration{1};
    mutable std::atomic<uint32_t> mRefCount{0};
    mutable std::unique_ptr<Timer> mIdleTimer;
};

// Posted by a connection's idle timer to the storage engine's flush thread, which asks
// the connection's list to remove it if it is still idle in the same generation.
class RCTerminateIdleConnection : public Msg {
public:
    static constexpr long kCode = 2;
    RCTerminateIdleConnection(uint64_t listSerial, uint32_t id, int32_t generation)
        : Msg(kCode), mListSerial(listSerial), mId(id), mGeneration(generation) {}
    bool TryToTerminate();

    uint64_t mListSerial;
    uint32_t mId;
    int32_t mGeneration;
};

}  // namespace Quarn
