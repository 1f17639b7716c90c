#include "HBAM/Remote/RCTransactionMap.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "HBAM/Remote/RCConnection.h"
#include "HBAM/Remote/RCLog.h"
#include "HBAM/Remote/RCTransaction.h"
#include "HBAM/Remote/RemoteTaskHandler.h"
#include "Support/Runtime/Debug.h"
#include "Support/Runtime/Thread.h"

namespace Quarn {

namespace {

constexpr unsigned kRemoteCalls = kLogRemoteCalls;

// Numbers the logged calls of the process, so that a call's begin and end lines pair up.
std::atomic<uint32_t> sCallCounter{0};

void LogLine(const std::string& text) {
    DebugStreamMsg* message = new DebugStreamMsg;
    message->mStream << gDebugger.MessagePrefix().ConvertToPlatformString() << text << '\n';
    gDebugger.Out(message);
}

uint32_t ReadBigEndian(const uint8_t* bytes, unsigned width) {
    uint32_t value = 0;
    for (unsigned i = 0; i < width; ++i) value = (value << 8) | bytes[i];
    return value;
}

// The connection whose call the thread performs; null outside calls.
thread_local RCConnection* tCurrentConnection = nullptr;

// Puts the calling thread's task handler back when the call ends, so that nothing of one
// peer's call stays on a broker thread that serves the next one.
class TaskHandlerRestorer {
public:
    explicit TaskHandlerRestorer(Thread& thread) : mThread(thread), mSaved(thread.mTaskHandler) {}
    TaskHandlerRestorer(const TaskHandlerRestorer&) = delete;
    TaskHandlerRestorer& operator=(const TaskHandlerRestorer&) = delete;
    ~TaskHandlerRestorer() { mThread.mTaskHandler = mSaved; }

private:
    Thread& mThread;
    TaskHandler* mSaved;
};

}  // namespace

RCConnection* RCTransactionMap::CurrentConnection() { return tCurrentConnection; }

RCTransactionMap::PerformingCall::PerformingCall(RCConnection& connection, uint32_t sessionId)
    : mSavedConnection(tCurrentConnection) {
    Thread& thread = *Thread::CurrentThread();
    for (int i = 0; i < 3; ++i) mSaved[i] = thread.mContext[i + 1].load();
    thread.mContext[kRemoteSessionWord] = static_cast<int32_t>(sessionId);
    thread.mContext[kRemoteContextWord] = 0;
    thread.mContext[kRemoteConnectionWord] = static_cast<int32_t>(connection.mId);
    tCurrentConnection = &connection;
}

RCTransactionMap::PerformingCall::~PerformingCall() {
    Thread& thread = *Thread::CurrentThread();
    for (int i = 0; i < 3; ++i) thread.mContext[i + 1] = mSaved[i];
    tCurrentConnection = mSavedConnection;
}

Error RCTransactionMap::RegisterTransactionClass(int16_t opCode, CreationFunction create, const char* name) {
    if (create == nullptr || opCode == kBackChannelPush) return kBadRequest;
    Entry entry{create, name ? std::string(name) : std::string()};
    std::unique_lock lock(mLock);
    mEntries[opCode] = std::move(entry);
    return 0;
}

RCTransactionMap::CreationFunction RCTransactionMap::GetCreationFunction(int16_t opCode) const {
    std::shared_lock lock(mLock);
    auto found = mEntries.find(opCode);
    return found == mEntries.end() ? nullptr : found->second.mCreate;
}

std::string RCTransactionMap::GetTransactionName(int16_t opCode) const {
    std::shared_lock lock(mLock);
    auto found = mEntries.find(opCode);
    return found == mEntries.end() ? std::string() : found->second.mName;
}

RCTransaction* RCTransactionMap::CreateTransaction(int16_t opCode, RCConnection& connection, uint32_t capacity,
                                                   void* buffer, uint32_t length) const {
    CreationFunction create = GetCreationFunction(opCode);
    if (create == nullptr) return nullptr;
    std::unique_ptr<RCTransaction> transaction;
    try {
        transaction.reset(create(connection, capacity, buffer, length));
    } catch (...) {
        return nullptr;
    }
    // A transaction that is not on this very buffer would leave its reply elsewhere, and
    // one that refused the lengths cannot take its arguments.
    if (!transaction || transaction->GetBuffer() != buffer || transaction->OwnsBuffer() ||
        transaction->GetCapacity() != capacity || transaction->GetLength() != length ||
        transaction->GetBufferError() != 0)
        return nullptr;
    return transaction.release();
}

RCTransactionMap::DispatchResult RCTransactionMap::DispatchTransaction(RCConnection& connection, uint32_t capacity,
                                                                       void* buffer, uint32_t length,
                                                                       bool oneWay) const {
    DispatchResult result;
    // The header must be whole and the request must lie within the buffer, which a peer's
    // capacity may not make larger than any transaction accepts.
    if (buffer == nullptr || length < RCTransaction::kHeaderLength || length > capacity ||
        !RCTransaction::IsAcceptableCapacity(capacity)) {
        result.mError = kBadRequest;
        return result;
    }
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    const int16_t opCode = static_cast<int16_t>(ReadBigEndian(bytes, 2));
    const uint32_t sessionId = ReadBigEndian(bytes + 2, 4);
    // A negative code is a one-way message: its performer writes no reply, so a peer that
    // waits for one would read whatever the buffer holds as results.
    if (opCode < 0 && !oneWay) {
        result.mError = kBadRequest;
        return result;
    }
    CreationFunction create = GetCreationFunction(opCode);
    if (create == nullptr) {
        result.mError = kUnknownOperation;
        return result;
    }

    Thread& thread = *Thread::CurrentThread();
    PerformingCall context(connection, sessionId);
    TaskHandlerRestorer handlerRestorer(thread);

    std::unique_ptr<RCTransaction> transaction(CreateTransaction(opCode, connection, capacity, buffer, length));
    if (!transaction) {
        result.mError = kNotCreated;
        return result;
    }
    transaction->mSessionID = sessionId;

    const bool logged = gDebugger.IsPrintable(kRemoteCalls);
    uint32_t callNumber = 0;
    if (logged) {
        callNumber = ++sCallCounter;
        LogLine("BeginRC " + std::to_string(callNumber) + ", " + GetTransactionName(opCode) + ", op " +
                std::to_string(opCode) + ", for " + connection.PeerNameForLog() + ", conn " +
                std::to_string(connection.mId) + ", sess " +
                std::to_string(sessionId) + ", inLen " + std::to_string(length));
    }
    // The call's time, and the time its thread slept or waited for input or output, go
    // to the connection's statistics.
    const bool tracked = connection.mStatsEnabled || logged;
    connection.AddStat(RCConnection::kBytesReceived, length);
    const int64_t sleptBefore = thread.mWaitStats.mTotalMicroseconds;
    const int64_t waitedBefore = thread.mFileStats.mTotalMicroseconds;
    if (tracked) connection.AddTransaction(transaction.get());

    // A long call made for a peer stops when the peer's connection goes down.
    RemoteTaskHandler handler(connection);
    thread.mTaskHandler = &handler;
    bool threw = false;
    ++connection.mIncomingInProgress;
    try {
        transaction->Perform();
    } catch (...) {
        threw = true;
    }
    --connection.mIncomingInProgress;
    thread.mTaskHandler = nullptr;  // the context puts the former handler back

    const uint32_t used = transaction->GetLength();
    result.mPerformed = true;
    if (threw) {
        // What the call left in the buffer may be half a reply: the peer gets none.
        result.mError = kPerformFailed;
    } else if (used > capacity) {
        result.mError = kBadRequest;
    } else if (!oneWay) {
        result.mReplyLength = used;
    }

    if (tracked) {
        const int64_t slept = thread.mWaitStats.mTotalMicroseconds - sleptBefore;
        const int64_t waited = thread.mFileStats.mTotalMicroseconds - waitedBefore;
        connection.mSleptMicros += static_cast<int32_t>(slept);
        connection.mWaitIOMicros += static_cast<int32_t>(waited);
        const uint64_t elapsed = connection.RemoveTransaction(transaction.get());
        connection.AddStat(RCConnection::kBytesSent, result.mReplyLength);
        connection.AddStat(RCConnection::kExchanges, 1);
        if (logged)
            LogLine("EndRC.. " + std::to_string(callNumber) + ", outLen " + std::to_string(result.mReplyLength) +
                    ", elapsed " + std::to_string(elapsed) + ", slept " + std::to_string(slept) + ", waitIO " +
                    std::to_string(waited));
    }
    return result;
}

}  // namespace Quarn
