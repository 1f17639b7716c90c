#pragma once
// The registry of remote transaction classes and the dispatcher of incoming calls. Both
// ends of a connection know every call by its 16-bit operation code; the registry maps a
// code to the function that builds its transaction around an incoming buffer, and to the
// name its log lines show. The network stack holds one registry, fills it as the
// subsystems that own calls start, and hands every buffer that a peer sends to
// DispatchTransaction, which builds the call, performs it and leaves the reply in the
// same buffer.
//
// A request the registry cannot perform (too short for its header, an operation code
// nobody registered, a one-way code on a two-way call, a class that cannot be built on
// it) is refused with an empty reply: it has no header and no bytes, so every caller's
// first pop fails and no caller can take it for results. The dispatcher also tells its
// own caller why.

#include <cstdint>
#include <map>
#include <shared_mutex>
#include <string>

#include "Support/Runtime/Errors.h"

namespace Quarn {

class RCConnection;
class RCTransaction;

class RCTransactionMap {
public:
    // Builds a transaction of its class on the incoming buffer (capacity bytes, length in
    // use, not owned by the transaction), or answers null.
    using CreationFunction = RCTransaction* (*)(RCConnection& connection, uint32_t capacity, void* buffer,
                                                uint32_t length);

    // Why a request was not performed, or was performed without an answer.
    static constexpr int kUnknownOperation = 3;  // no class is registered under the code
    static constexpr int kBadRequest = 14;       // no whole header, lengths that do not fit, wrong direction
    static constexpr int kNotCreated = 2;        // the class could not be built on the buffer
    static constexpr int kPerformFailed = -1;    // the call threw: its reply is not trusted

    // The back-channel push travels with this code and is recognised before dispatch; it
    // is never a registered call.
    static constexpr int16_t kBackChannelPush = -1;

    // The context words of the performing thread that carry the call: the session id of
    // the request's header (the engine's access checks read it), a second word kept at 0,
    // and the id of the connection the call came on. Word 0 stays the thread's own
    // session.
    static constexpr int kRemoteSessionWord = 1;
    static constexpr int kRemoteContextWord = 2;
    static constexpr int kRemoteConnectionWord = 3;

    // The connection of the call being performed on the calling thread, or null on a
    // thread that performs none. While it is set, the session word carries the id of the
    // guest session the call came from.
    static RCConnection* CurrentConnection();

    // Makes the calling thread carry a call from the connection under the session id
    // (context words and current connection) until it goes, then puts back what the
    // thread carried before. The dispatcher sets one up around each call it performs.
    class PerformingCall {
    public:
        PerformingCall(RCConnection& connection, uint32_t sessionId);
        PerformingCall(const PerformingCall&) = delete;
        PerformingCall& operator=(const PerformingCall&) = delete;
        ~PerformingCall();

    private:
        int32_t mSaved[3];
        RCConnection* mSavedConnection;
    };

    RCTransactionMap() = default;
    RCTransactionMap(const RCTransactionMap&) = delete;
    RCTransactionMap& operator=(const RCTransactionMap&) = delete;

    // Files the class under the code, replacing what was there, name included (a null
    // name is empty). kBadRequest, and no change, for a null function or the back-channel
    // code.
    Error RegisterTransactionClass(int16_t opCode, CreationFunction create, const char* name);
    // Null when the code is not registered.
    CreationFunction GetCreationFunction(int16_t opCode) const;
    // The registered name, for log lines; empty when the code is not registered.
    std::string GetTransactionName(int16_t opCode) const;
    bool IsRegistered(int16_t opCode) const { return GetCreationFunction(opCode) != nullptr; }
    // A new transaction of the code's class on the buffer, or null when the code is not
    // registered, its function answers null or throws, or what it built is unusable (not on
    // this buffer, or refused the lengths).
    RCTransaction* CreateTransaction(int16_t opCode, RCConnection& connection, uint32_t capacity, void* buffer,
                                     uint32_t length) const;

    struct DispatchResult {
        // Bytes of reply at the start of the buffer; never more than its capacity, and 0
        // for a one-way message or a refused request.
        uint32_t mReplyLength = 0;
        // 0 when the call was performed and its reply (if any) is to be sent.
        Error mError;
        bool mPerformed = false;
    };

    // Performs one incoming request: buffer holds length bytes of request (header, then
    // arguments) and has room for capacity bytes, into which the reply is written. A
    // two-way call (the peer's Perform) must carry a non-negative code; a one-way message
    // (the peer's Notify) is performed and its reply dropped. The calling thread carries
    // the call's context and a task handler bound to the connection while it runs; both
    // are put back afterwards.
    DispatchResult DispatchTransaction(RCConnection& connection, uint32_t capacity, void* buffer, uint32_t length,
                                       bool oneWay) const;

private:
    struct Entry {
        CreationFunction mCreate = nullptr;
        std::string mName;
    };
    // Written while the subsystems start; read by every dispatch.
    mutable std::shared_mutex mLock;
    std::map<int16_t, Entry> mEntries;
};

}  // namespace Quarn
