#include "HBAM/Remote/RCConnection.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "HBAM/Cache/EngineEventMsg.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/File/HBFileHeader.h"
#include "HBAM/Positions/HBAM.h"
#include "HBAM/Remote/RCConnectionList.h"
#include "HBAM/Remote/RCLog.h"
#include "HBAM/Remote/RCMachineInfo.h"
#include "HBAM/Remote/RCSendingThread.h"
#include "HBAM/Remote/RCTransaction.h"
#include "Support/Numbers/Tick.h"
#include "Support/Runtime/Thread.h"
#include "Support/Runtime/Timer.h"

namespace Quarn {

std::atomic<BackChannelCallback> RCConnection::sBackChannelCallback{nullptr};
std::atomic<int32_t> RCConnection::sTicklesBesideCalls{0};

namespace {

timespec WallNow() {
    timespec now{};
    std::timespec_get(&now, TIME_UTC);
    return now;
}

// A call on the peer object; anything it throws is a failed call.
template <class Call>
PeerOutcome Guarded(Call call) {
    try {
        return call();
    } catch (...) {
        return PeerOutcome{PeerOutcome::kFailed, "exception"};
    }
}

}  // namespace

RCConnection::RCConnection(uint32_t id, const CRC& token) : mId(id), mToken(token) {
    mLastActivity.store(GetPosixTickCount());
    if (HBEngine::sEngine != nullptr) mStatsEnabled = HBEngine::sEngine->mCollectStatistics.load();
    if (mStatsEnabled) mStatsStart = WallNow();
    RemoteLog(kLogHBAMRemote, "RCConn Created, id " + std::to_string(mId));
}

RCConnection::~RCConnection() {
    {
        MutexHolder hold(mPeerMutex);
        if (mIdleTimer) mIdleTimer->Cancel();
    }
    InternalDisconnect(true);
    for (uint32_t id : mLocalIds) HBAM::FreeLocalID(id);
    for (const auto& quota : mIdQuotas) {
        quota->Give(mLocalIds.size());
        quota->mConnections.fetch_sub(1);
    }
    RemoteLog(kLogHBAMRemote, "RCConn Destroyed, id " + std::to_string(mId) + Describe());
}

std::string RCConnection::Describe() const {
    return " (" + mNetAddress.GetAddressString().ConvertToPlatformString() + ":" +
           std::to_string(mNetAddress.GetPort()) + ")";
}

void RCConnection::SetPeerInfo(const RCMachineInfo& info) {
    mPeerHostName = info.mHostName;
    mPeerOS = info.mOS;
    mPeerAppInfo = info.mAppInfo;
    mPeerAppVersion = info.mAppVersion;
    mPeerAppType = info.mAppType;
    mPeerProtocolVersion = info.mProtocolVersion;
    mPeerMACAddresses = info.mMACAddresses;
    mPeerCountry = info.mCountry;
}

std::string RCConnection::PeerNameForLog() const {
    constexpr size_t kMaxBytes = 31;
    std::string name = mPeerHostName.ConvertToPlatformString();
    if (name.size() > kMaxBytes) {
        size_t end = kMaxBytes;
        // Back to the start of the character the cut falls in (UTF-8 continuation bytes
        // are 10xxxxxx).
        while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
        name.resize(end);
    }
    return name;
}

bool RCConnection::IsConnected() const { return mConnected.load(); }

bool RCConnection::Attach(std::unique_ptr<InternalConnectData> peer) {
    if (peer == nullptr) return false;
    MutexHolder hold(mPeerMutex);
    if (mPeer != nullptr || mConnected.load()) return false;
    mPeer = std::move(peer);
    mConnected.store(true);
    return true;
}

std::shared_ptr<InternalConnectData> RCConnection::TakePeer() {
    MutexHolder hold(mPeerMutex);
    if (!mConnected.load()) return nullptr;
    return mPeer;
}

// ---- references and idle removal ----

uint32_t RCConnection::DecrementReferenceCount() const {
    uint32_t count = mRefCount.load();
    for (;;) {
        if (count > 1) {
            if (mRefCount.compare_exchange_weak(count, count - 1)) return count - 1;
            continue;
        }
        // The last release drops the count and moves the idle generation on under the
        // peer mutex, which an idle removal also takes: it never sees the count at 0 with
        // a generation an earlier timer carries while this release still runs.
        MutexHolder hold(mPeerMutex);
        if (count == 0 || mRefCount.compare_exchange_strong(count, 0)) {
            ArmIdleTimerLocked();
            return 0;
        }
    }
}

bool RCConnection::IsIdleAt(int32_t generation) const {
    MutexHolder hold(mPeerMutex);
    return mRefCount.load() < 1 && mIdleGeneration.load() == generation;
}

void RCConnection::ArmIdleTimer() const {
    MutexHolder hold(mPeerMutex);
    ArmIdleTimerLocked();
}

void RCConnection::ArmIdleTimerLocked() const {
    // The generation moves on with every last release: a message armed earlier finds
    // it changed and removes nothing.
    const int32_t generation = ++mIdleGeneration;
    // Without a list or the engine's flush thread nothing removes idle connections.
    if (mListSerial == 0 || HBEngine::sEngine == nullptr) return;
    // Made anew when the engine (and so its flush thread's queue) is not the one the
    // timer was made for: a timer never posts to a queue that has gone.
    MsgQ* queue = HBEngine::sEngine->mFlushThread.mMsgQ;
    if (!mIdleTimer || mIdleTimer->mTargetQueue != queue)
        mIdleTimer = std::make_unique<Timer>(queue, RCTerminateIdleConnection::kCode);
    mIdleTimer->SetTilTriggerTime(mIdleSeconds, new RCTerminateIdleConnection(mListSerial, mId, generation));
}

bool RCTerminateIdleConnection::TryToTerminate() { return RCConnectionList::RemoveIdle(mListSerial, mId, mGeneration); }

// ---- exchanges ----

void RCConnection::AddStat(Stat which, uint64_t amount) {
    if (mStatsEnabled) mStats[which].fetch_add(amount);
}

void RCConnection::Touch() { mLastActivity.store(GetPosixTickCount()); }

Error RCConnection::Fail(Error error, const char* what) {
    InternalDisconnect(false);
    std::ostringstream line;
    line << "RCConn " << what << " failure, id " << mId << ", error " << int(error) << Describe();
    RemoteLog(kLogHBAMRemote, line.str());
    return error;
}

Error RCConnection::Send(const uint8_t* request, uint32_t length, uint32_t capacity, bool oneWay,
                         std::vector<uint8_t>& reply) {
    if (!IsConnected()) return kConnectionDown;
    ++mSendsInProgress;
    Error result;
    std::shared_ptr<InternalConnectData> peer = TakePeer();
    if (peer == nullptr) {
        result = kConnectionDown;
    } else if (!oneWay && length > capacity) {
        result = -1;
    } else {
        std::vector<uint8_t> transaction, backChannel;
        for (int attempt = 0;; ++attempt) {
            backChannel.clear();
            PeerOutcome outcome;
            if (oneWay) {
                outcome = Guarded([&] { return peer->Notify(mId, request, length, backChannel); });
            } else {
                transaction.assign(request, request + length);
                outcome = Guarded([&] { return peer->Perform(mId, capacity, transaction, backChannel); });
            }
            if (outcome.Done()) {
                AddStat(kBytesReceived, backChannel.size() + (oneWay ? 0 : transaction.size()));
                AddStat(kBytesSent, length);
                if (!oneWay) reply.swap(transaction);
                Touch();
                if (mOutgoing) AddStat(kExchanges, 1);
                ProcessBackChannel(backChannel);
                break;
            }
            if (!outcome.IsBrokerException()) {
                RemoteLog(kLogHBAMRemote, "RCConn Send() caught an exception. ");
                result = -1;
                break;
            }
            // A call is made again only when the broker says it surely did not run, so
            // that no call runs twice on the peer.
            if (attempt > 0 || mPeerProtocolVersion <= kNoReconnectProtocolVersion ||
                outcome.mKind != PeerOutcome::kNotRun) {
                EngineEventSender::Send(kEventConnectionFailed, mId);
                result = kConnectionDown;
                break;
            }
            std::ostringstream line;
            line << "RCConn Send() caught a CORBA exception, try [WaitFor]Reconnect; id " << mId << ", ex.name "
                 << outcome.mException << Describe();
            RemoteLog(kLogCORBA, line.str());
            bool reconnected = false;
            if (mOutgoing) {
                bool accepted = false;
                reconnected = Guarded([&] { return peer->Reconnect(mId, accepted); }).Done() && accepted;
            } else {
                peer.reset();
                mAwaitingReconnect.store(1);
                if (WaitForReconnect()) {
                    peer = TakePeer();
                    reconnected = peer != nullptr;
                }
            }
            if (!reconnected) {
                EngineEventSender::Send(kEventConnectionFailed, mId);
                result = kConnectionDown;
                break;
            }
        }
    }
    peer.reset();
    if (result != 0) Fail(result, "Send");
    --mSendsInProgress;
    return result;
}

PeerOutcome RCConnection::TickleBesideCall(std::shared_ptr<InternalConnectData> peer, uint32_t answerWithin,
                                           std::vector<uint8_t>& backChannel) {
    // What the Tickle's thread hands back; it may outlive this connection when the peer
    // answers only at the broker's bound, so it holds nothing of the connection's.
    struct Answer {
        std::mutex mMutex;
        std::condition_variable mDone;
        bool mAnswered = false;
        PeerOutcome mOutcome;
        std::vector<uint8_t> mBlock;
    };
    auto answer = std::make_shared<Answer>();
    ++sTicklesBesideCalls;
    try {
        std::thread([answer, peer = std::move(peer), id = mId]() mutable {
            std::vector<uint8_t> block;
            const PeerOutcome outcome = Guarded([&] { return peer->Tickle(id, 0, block); });
            peer.reset();  // the broker's reference goes before the count says the tickle ended
            {
                std::lock_guard<std::mutex> hold(answer->mMutex);
                answer->mOutcome = outcome;
                answer->mBlock.swap(block);
                answer->mAnswered = true;
            }
            answer->mDone.notify_all();
            --sTicklesBesideCalls;
        }).detach();
    } catch (...) {
        --sTicklesBesideCalls;
        return PeerOutcome{PeerOutcome::kFailed, "no thread for the tickle"};
    }
    std::unique_lock<std::mutex> hold(answer->mMutex);
    if (!answer->mDone.wait_for(hold, std::chrono::milliseconds(answerWithin), [&] { return answer->mAnswered; }))
        return PeerOutcome{PeerOutcome::kMayHaveRun, "no answer in time"};
    backChannel.swap(answer->mBlock);
    return answer->mOutcome;
}

Error RCConnection::HandleTimeout(uint32_t answerWithin) {
    if (!IsConnected()) return kConnectionDown;
    Error result;
    std::shared_ptr<InternalConnectData> peer = TakePeer();
    if (peer == nullptr) {
        result = kConnectionDown;
    } else if (!mOutgoing) {
        // The keep-alive picks an incoming connection only when its guest has been
        // silent far longer than the guest's own keep-alive allows: it is gone.
        result = kConnectionDown;
        EngineEventSender::Send(kEventKeepAliveFailed, mId);
        RemoteLog(kLogHBAMRemote, "RCConn Host dropping connection, id " + std::to_string(mId) + Describe());
    } else {
        // A call under way waits on the peer too: if the peer has stopped answering, the
        // keep-alive notices it here long before the call's own bound.
        const bool besideCall = GetSendsInProgress() > 0;
        RemoteLog(kLogHBAMRemote, std::string("RCConn Start tickle") + (besideCall ? " beside a call" : "") +
                                      ", id " + std::to_string(mId) + Describe());
        std::vector<uint8_t> backChannel;
        bool throughReconnect = false;
        const PeerOutcome tickle = besideCall ? TickleBesideCall(peer, answerWithin, backChannel)
                                              : Guarded([&] { return peer->Tickle(mId, answerWithin, backChannel); });
        if (tickle.IsBrokerException()) {
            // Beside a call no Reconnect is tried: its tighter bound would be the call's too.
            if (!besideCall && mPeerProtocolVersion > kNoReconnectProtocolVersion) {
                std::ostringstream line;
                line << "RCConn Tickle CORBA exception, try Reconnect; id " << mId << ", ex.name "
                     << tickle.mException << Describe();
                RemoteLog(kLogHBAMRemote, line.str());
                bool accepted = false;
                const PeerOutcome again = Guarded([&] { return peer->Reconnect(mId, accepted); });
                if (again.Done()) {
                    result = accepted ? Error() : Error(kConnectionDown);
                    throughReconnect = accepted;
                } else if (again.IsBrokerException()) {
                    result = kConnectionDown;
                } else {
                    RemoteLog(kLogHBAMRemote, "RCConnection::HandleTimeout() caught an exception in Reconnect.");
                    result = -1;
                }
            } else {
                result = kConnectionDown;
            }
        } else if (!tickle.Done()) {
            RemoteLog(kLogServer, "RCConnection::HandleTimeout() caught an exception in Tickle.");
            result = -1;
        }
        std::ostringstream line;
        if (result == 0)
            line << "RCConn Tickle succeeded, id " << mId;
        else if (result == kConnectionDown)
            line << "RCConn Tickle timed out, id " << mId;
        else
            line << "RCConn Tickle failed, id " << mId << ", error " << int(result);
        RemoteLog(kLogHBAMRemote, line.str() + Describe());
        if (result != 0) {
            EngineEventSender::Send(kEventKeepAliveFailed, mId);
        } else {
            if (IsConnected()) Touch();
            if (!throughReconnect) {
                AddStat(kBytesReceived, backChannel.size());
                ProcessBackChannel(backChannel);
            }
        }
    }
    peer.reset();
    if (result != 0) Fail(result, "HandleTimeout");
    return result;
}

bool RCConnection::Reconnect(std::unique_ptr<InternalConnectData> peer) {
    std::shared_ptr<InternalConnectData> old;
    bool up;
    {
        MutexHolder hold(mPeerMutex);
        if (!mConnected.load()) return false;
        if (peer != nullptr) {
            old = std::exchange(mPeer, std::shared_ptr<InternalConnectData>(std::move(peer)));
            mAwaitingReconnect.store(0);
        } else {
            mConnected.store(false);
            old = std::move(mPeer);
            mPeer = nullptr;
        }
        up = mConnected.load();
    }
    return up;
}

bool RCConnection::WaitForReconnect() {
    bool keepWaiting = true;
    for (;;) {
        if (!IsConnected()) return false;
        if (mAwaitingReconnect.load() == 0 || !keepWaiting) return mAwaitingReconnect.load() == 0;
        uint32_t last;
        {
            MutexHolder hold(mPeerMutex);
            last = mLastActivity.load();
        }
        if (GetPosixTickCount() - last > mReconnectWaitMilliseconds)
            keepWaiting = false;
        else
            Thread::Sleep(1000);
    }
}

void RCConnection::InternalDisconnect(bool tellPeer) {
    if (!mConnected.exchange(false)) return;
    std::shared_ptr<InternalConnectData> peer;
    {
        MutexHolder hold(mPeerMutex);
        peer = std::move(mPeer);
        mPeer = nullptr;
    }
    if (peer == nullptr) return;
    RemoteLog(kLogHBAMRemote, "RCConn InternalDisconnect start, id " + std::to_string(mId) + Describe());
    // Told outside the lock: the connection is already down for every other thread, and
    // the call is bounded by its time-out.
    if (tellPeer) {
        try {
            peer->Disconnect(mId, kPeerCallTimeoutMilliseconds);
        } catch (...) {
            RemoteLog(kLogHBAMRemote, "RCConnection::InternalDisconnect caught an exception in Disconnect.");
        }
    }
    RemoteLog(kLogHBAMRemote, "RCConn InternalDisconnect end, id " + std::to_string(mId));
    peer.reset();
    NotifySemaphores();
}

void RCConnection::NotifySemaphores() const {
    // The walk holds the list's lock throughout.
    for (LockableListLoop<Semaphore> loop(mWaiters); !loop.Done(); loop.Advance()) loop.Current()->V();
}

// ---- back channel ----

Error RCConnection::ProcessBackChannel(const std::vector<uint8_t>& block) {
    if (block.empty()) return 0;
    const Error checked = RCBackChannel::ProcessBackChannel(block.data(), block.size(), this, sBackChannelCallback.load());
    if (checked != 0)
        RemoteLog(kLogHBAMRemote, "RCConn dropped a malformed back-channel block, id " + std::to_string(mId) + Describe());
    return checked;
}

Error RCConnection::PushBackChannelMsgs() {
    if (!mBackChannel.HasWaiting() || mSendsInProgress.load() != 0 || !RCSendingPool::Process().HasFreeSlot())
        return kNothingPushed;
    std::vector<uint8_t> block = mBackChannel.PackBackChannel();
    if (block.size() <= RCBackChannel::kMarkerLength) return kNothingPushed;
    std::vector<uint8_t> unused;
    const uint32_t length = static_cast<uint32_t>(block.size());
    if (gDebugger.IsPrintable(kLogRemoteCalls)) {
        // The push carries no session: the line shows the first message's code, its length
        // and the first data word, each read only where the block holds it.
        auto word = [&](size_t offset, size_t width) {
            uint32_t value = 0;
            if (offset + width <= block.size())
                for (size_t i = 0; i < width; ++i) value = value << 8 | block[offset + i];
            return value;
        };
        std::ostringstream line;
        line << "SendRC kPushBackChannel, op -1, for " << PeerNameForLog() << ", conn " << mId << ", sess "
             << word(8, 4) << ", len " << length << ", msg1Code " << word(2, 4) << ", msg1Len " << word(6, 2);
        RemoteLog(kLogRemoteCalls, line.str());
    }
    // One-way: handed to a sending thread, which carries it as a Notify.
    return RCSendingPool::Process().Exchange(*this, block.data(), length, length, true, nullptr, 0, unused);
}

// ---- calls being performed and statistics ----

uint64_t RCConnection::ElapsedMicros(const timespec& earlier, const timespec& later) {
    const int64_t micros = (int64_t(later.tv_sec) - int64_t(earlier.tv_sec)) * 1000000 +
                           (int64_t(later.tv_nsec) / 1000 - int64_t(earlier.tv_nsec) / 1000);
    return micros > 0 ? uint64_t(micros) : 0;
}

void RCConnection::AddTransaction(RCTransaction* transaction) {
    MutexHolder hold(mTransactionsMutex);
    mTransactions.insert(transaction);
}

uint64_t RCConnection::RemoveTransaction(RCTransaction* transaction) {
    MutexHolder hold(mTransactionsMutex);
    mTransactions.erase(transaction);
    const timespec now = WallNow();
    const uint64_t elapsed = ElapsedMicros(transaction->GetStartTime(), now);
    // Only the part of the call since the last sampling belongs to this interval.
    AddStat(kCallMicros, std::min(elapsed, ElapsedMicros(mStatsStart, now)));
    return elapsed;
}

bool RCConnection::GetAndResetStatsInfo(StatsItem<kStatCount>& item, bool reset) {
    MutexHolder hold(mTransactionsMutex);
    const timespec now = WallNow();
    const uint64_t sinceStart = ElapsedMicros(mStatsStart, now);
    uint64_t inProgress = 0;
    for (RCTransaction* transaction : mTransactions) {
        mStats[kCallMicros].fetch_add(std::min(ElapsedMicros(transaction->GetStartTime(), now), sinceStart));
        ++inProgress;
    }
    mStatsStart = now;
    mStats[kCallsInProgress].fetch_add(inProgress);
    mStats[kSleptMicros].fetch_add(uint64_t(int64_t(mSleptMicros.exchange(0))));
    mStats[kWaitIOMicros].fetch_add(uint64_t(int64_t(mWaitIOMicros.exchange(0))));
    item.mId = mId;
    bool any = inProgress != 0;
    for (unsigned i = 0; i < kStatCount; ++i) {
        item.mCounters[i] = reset ? mStats[i].exchange(0) : mStats[i].load();
        any = any || item.mCounters[i] != 0;
    }
    return any;
}

// ---- local ids ----

std::atomic<size_t> RCIdQuota::sMaxLocalIdsPerLogin{RCIdQuota::kMaxLocalIdsPerLogin};
std::atomic<size_t> RCIdQuota::sMaxConnectionsPerLogin{RCIdQuota::kMaxConnectionsPerLogin};

bool RCIdQuota::Take() {
    size_t used = mUsed.load();
    do {
        if (used >= mLimit) return false;
    } while (!mUsed.compare_exchange_weak(used, used + 1));
    return true;
}

std::shared_ptr<RCIdQuota> RCIdQuota::ForLogin(const std::string& key) {
    // Every login's quota while a connection holds it; never destroyed, as connections
    // may end while the process exits.
    static Mutex* const mutex = new Mutex;
    static auto* const quotas = new std::map<std::string, std::weak_ptr<RCIdQuota>>;
    MutexHolder hold(*mutex);
    std::weak_ptr<RCIdQuota>& slot = (*quotas)[key];
    std::shared_ptr<RCIdQuota> quota = slot.lock();
    if (!quota) {
        // Logins that ended leave expired entries: dropped as new ones come.
        for (auto it = quotas->begin(); it != quotas->end();)
            it = it->second.expired() && it->first != key ? quotas->erase(it) : std::next(it);
        quota = std::make_shared<RCIdQuota>(sMaxLocalIdsPerLogin.load());
        slot = quota;
    }
    return quota;
}

void RCConnection::JoinIdQuota(std::shared_ptr<RCIdQuota> quota) {
    if (!quota) return;
    MutexHolder hold(mLocalIdsMutex);
    if (std::find(mIdQuotas.begin(), mIdQuotas.end(), quota) != mIdQuotas.end()) return;
    quota->Charge(mLocalIds.size());
    quota->mConnections.fetch_add(1);
    mIdQuotas.push_back(std::move(quota));
}

bool RCConnection::InIdQuota(const std::shared_ptr<RCIdQuota>& quota) const {
    MutexHolder hold(mLocalIdsMutex);
    return std::find(mIdQuotas.begin(), mIdQuotas.end(), quota) != mIdQuotas.end();
}

uint32_t RCConnection::GetLocalIdAllocation(uint32_t localId) {
    if (localId <= HBAM::kNoSlot) return HBAM::kNoSlot;
    // The file may be closing on another thread: it is looked at, and the new id bound to
    // it, only under the slot table's lock.
    int32_t serialNumber = 0;
    int32_t kind = kHBUnknown;
    if (!HBAM::GetFileIdentity(localId, serialNumber, kind)) return HBAM::kNoSlot;
    MutexHolder hold(mLocalIdsMutex);
    // Every quota the connection counts against must have room, so that a peer or a
    // login with many connections cannot take the host's whole table either.
    size_t taken = 0;
    if (mLocalIds.size() < mMaxLocalIds)
        while (taken < mIdQuotas.size() && mIdQuotas[taken]->Take()) ++taken;
    const bool allowed = mLocalIds.size() < mMaxLocalIds && taken == mIdQuotas.size();
    const uint32_t id = allowed ? HBAM::GetNewHBAMBeside(localId) : 0;
    if (id == 0) {
        for (size_t i = 0; i < taken; ++i) mIdQuotas[i]->Give(1);
        // The file closed since the check: nothing is used up.
        if (allowed && !HBAM::GetFileIdentity(localId, serialNumber, kind)) return HBAM::kNoSlot;
        if (!mToldOfExhaustedIds) {
            mToldOfExhaustedIds = true;
            std::ostringstream line;
            line << "RCConn *refusing* local ids, ";
            if (mLocalIds.size() >= mMaxLocalIds)
                line << "the connection holds its " << mMaxLocalIds;
            else if (!allowed)
                line << "a quota shared with other connections is used up (" << mIdQuotas[taken]->GetUsed() << " of "
                     << mIdQuotas[taken]->GetLimit() << ")";
            else
                line << "the host's table is full";
            line << ", id " << mId << Describe();
            RemoteLog(kLogHBAMRemote, line.str());
        }
        return HBAM::kNoSlot;
    }
    mLocalIds.push_back(id);
    return id;
}

void RCConnection::FreeLocalIdAllocation(uint32_t localId) {
    if (localId == HBAM::kNoSlot) return;
    {
        MutexHolder hold(mLocalIdsMutex);
        auto found = std::find(mLocalIds.begin(), mLocalIds.end(), localId);
        if (found == mLocalIds.end()) return;
        mLocalIds.erase(found);
        for (const auto& quota : mIdQuotas) quota->Give(1);
    }
    HBAM::FreeLocalID(localId);
}

bool RCConnection::IsValidSlotted(uint32_t localId) {
    MutexHolder hold(mLocalIdsMutex);
    if (std::find(mLocalIds.begin(), mLocalIds.end(), localId) == mLocalIds.end()) return false;
    // The file may be closing on another thread: its identity is read under the slot
    // table's lock. Once the call holds the guest's record, that record keeps the file.
    int32_t serialNumber = 0;
    int32_t kind = kHBUnknown;
    return HBAM::GetFileIdentity(localId, serialNumber, kind) && kind == kHBLocal;
}

}  // namespace Quarn
