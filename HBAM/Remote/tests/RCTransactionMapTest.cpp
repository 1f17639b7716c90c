/*
 * Checks how a transaction map turns a request's bytes into a performed call and its reply. A
 * request goes into one buffer, the map picks the creation function registered for its code, the
 * call built on that buffer takes its arguments from there, and the reply ends up at the start of
 * the same bytes. The small call classes note what their thread carried in gSeen, and the failing
 * creation functions count themselves in gCreations, so a test can tell how far a request got.
 * Both globals are reset before each test of the main fixture, and again per row where a table of
 * cases needs it. The last two tests read the debug log instead, one for calls performed here and
 * one for calls sent to a peer.
 */
#include "HBAM/Remote/RCTransactionMap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "HBAM/Cache/HBEngine.h"
#include "HBAM/Network/RCNetworkStack.h"
#include "HBAM/Network/tests/ORBConfigTestSupport.h"
#include "HBAM/Remote/RCConnection.h"
#include "HBAM/Remote/RCTransaction.h"
#include "HBAM/Remote/RemoteTaskHandler.h"
#include "HBAM/Remote/tests/RCTestPeer.h"
#include "Support/Runtime/CRC.h"
#include "Support/Runtime/Thread.h"

using namespace Quarn;

namespace {

using Bytes = std::vector<uint8_t>;

// What the last performed test call saw of its thread.
struct Seen {
    int calls = 0;
    uint32_t sessionID = 0;
    int32_t context[4] = {};
    TaskHandler* handler = nullptr;
    RCConnection* handlerConnection = nullptr;
    // Kept apart from handlerConnection because the two are found by different routes, one through
    // the thread's task handler and one through the map's own lookup, and both must name the same
    // connection.
    RCConnection* currentConnection = nullptr;
};
Seen gSeen;

// Has to run inside Perform: the session, connection and handler are on the thread only while the
// call is performed, and a test looking afterwards finds the former values back.
void Record(const RCTransaction& call) {
    Thread* thread = Thread::CurrentThread();
    ++gSeen.calls;
    gSeen.sessionID = call.mSessionID;
    for (int i = 0; i < 4; ++i) gSeen.context[i] = thread->mContext[i].load();
    gSeen.handler = thread->mTaskHandler;
    // A handler of another type, or none, gives null here, so handlerConnection then stays null
    // and the test comparing it fails instead of crashing.
    auto* remote = dynamic_cast<RemoteTaskHandler*>(thread->mTaskHandler);
    gSeen.handlerConnection = remote ? remote->mConnection : nullptr;
    gSeen.currentConnection = RCTransactionMap::CurrentConnection();
}

// Takes a 32-bit number and a 16-bit one and answers their sum as a 32-bit number, then
// a result byte.
class AddCall : public RCTransaction {
public:
    using RCTransaction::RCTransaction;
    // The codes written into these creation functions match the ones they are registered under,
    // except in CountingCreation, which builds an AddCall for whatever code it is registered with.
    static RCTransaction* CreationFunction(RCConnection& c, uint32_t capacity, void* buffer, uint32_t length) {
        return new AddCall(40, c, capacity, buffer, length);
    }
    void Perform() override {
        Record(*this);
        uint16_t b = 0;
        uint32_t a = 0;
        // Arguments come off in the reverse of their push order, the 16-bit one first. With
        // kAddRequest, b is 0x0010 and a is 0x01020304, giving 0x01020314. If either Pop fails the
        // result byte is 0, and the sum uses zero for what was not read.
        bool ok = Pop(b) == 0 && Pop(a) == 0;
        // Must follow the pops, because the reply is written from offset 0 over the same buffer
        // the arguments are read from.
        ResetReplyPush();
        Push(static_cast<uint32_t>(a + b));
        Push(static_cast<uint8_t>(ok ? 1 : 0));
    }
};

// Answers one byte naming which of two registrations built it.
template <uint8_t Mark>
class MarkCall : public RCTransaction {
public:
    using RCTransaction::RCTransaction;
    static RCTransaction* CreationFunction(RCConnection& c, uint32_t capacity, void* buffer, uint32_t length) {
        // Both instantiations carry code 18, so only the byte pushed by Perform tells which
        // registration was used.
        return new MarkCall(18, c, capacity, buffer, length);
    }
    void Perform() override {
        Record(*this);
        ResetReplyPush();
        Push(Mark);
    }
};

// A one-way message that nevertheless writes bytes, as a careless performer might.
class MessageCall : public RCTransaction {
public:
    using RCTransaction::RCTransaction;
    static RCTransaction* CreationFunction(RCConnection& c, uint32_t capacity, void* buffer, uint32_t length) {
        // As a 16-bit big-endian code, -264 is 0xFE 0xF8, the first two bytes of the one-way
        // requests below.
        return new MessageCall(-264, c, capacity, buffer, length);
    }
    void Perform() override {
        Record(*this);
        ResetReplyPush();
        // These four bytes must not be reported: a message's result has a reply length of 0
        // whatever its performer pushed.
        Push(static_cast<uint32_t>(0xDEADBEEF));
    }
};

// Writes half a reply, then fails.
class ThrowingCall : public RCTransaction {
public:
    using RCTransaction::RCTransaction;
    static RCTransaction* CreationFunction(RCConnection& c, uint32_t capacity, void* buffer, uint32_t length) {
        return new ThrowingCall(50, c, capacity, buffer, length);
    }
    void Perform() override {
        Record(*this);
        ResetReplyPush();
        Push(static_cast<uint8_t>(1));
        // Thrown after a byte has been pushed, so the test can show that a partial reply is
        // dropped and not returned with length 1.
        throw std::runtime_error("lost its way");
    }
};

// Claims more reply than the buffer holds.
class OverlongCall : public RCTransaction {
public:
    using RCTransaction::RCTransaction;
    static RCTransaction* CreationFunction(RCConnection& c, uint32_t capacity, void* buffer, uint32_t length) {
        return new OverlongCall(51, c, capacity, buffer, length);
    }
    void Perform() override {
        Record(*this);
        // Sets the length directly, with no bytes pushed. At the capacity of 12 used below it
        // claims 13, which the map has to reject before anyone reads past the buffer.
        mLength = mCapacity + 1;
    }
};

// Counts creation functions entered, including those that answer null or throw; AddCall's own
// function does not count itself.
int gCreations = 0;
RCTransaction* CountingCreation(RCConnection& c, uint32_t capacity, void* buffer, uint32_t length) {
    ++gCreations;
    return AddCall::CreationFunction(c, capacity, buffer, length);
}
RCTransaction* NullCreation(RCConnection&, uint32_t, void*, uint32_t) {
    ++gCreations;
    return nullptr;
}
RCTransaction* ThrowingCreation(RCConnection&, uint32_t, void*, uint32_t) {
    ++gCreations;
    // The count is raised before the throw, so a creation that fails still shows as attempted.
    throw std::bad_alloc();
}
// Builds its call on a buffer of its own instead of the request's.
RCTransaction* ElsewhereCreation(RCConnection& c, uint32_t capacity, void*, uint32_t) {
    ++gCreations;
    // A null buffer of length 0 means the call is not built on the request's bytes, so its reply
    // would not land where the caller looks for it.
    return new AddCall(60, c, capacity, nullptr, 0);
}

CRC Token() {
    CRC token;
    for (int i = 0; i < 16; ++i) token.mBytes[i] = static_cast<unsigned char>(i);
    return token;
}

class RCTransactionMapTest : public ::testing::Test {
protected:
    // Code 40 is registered for every test of this fixture; a test that needs other codes adds
    // them itself.
    void SetUp() override {
        gSeen = Seen();
        gCreations = 0;
        ASSERT_EQ(mMap.RegisterTransactionClass(40, AddCall::CreationFunction, "Add"), 0);
    }
    // Dispatches a copy of the request in a buffer of the capacity.
    RCTransactionMap::DispatchResult Dispatch(const Bytes& request, uint32_t capacity, bool oneWay = false) {
        // The buffer is as large as the longer of the two, so a request of 12 bytes with a stated
        // capacity of 8 can still be copied whole, while the map is told only 8. The 0xCC filling
        // makes a stray write visible.
        mBuffer.assign(std::max<size_t>(capacity, request.size()), 0xCC);
        std::copy(request.begin(), request.end(), mBuffer.begin());
        return mMap.DispatchTransaction(mConnection, capacity, mBuffer.data(), uint32_t(request.size()), oneWay);
    }
    // Reads the buffer of the latest Dispatch, so it must be called before the next one refills
    // it.
    Bytes Reply(const RCTransactionMap::DispatchResult& result) const {
        return Bytes(mBuffer.begin(), mBuffer.begin() + result.mReplyLength);
    }

    RCTransactionMap mMap;
    RCConnection mConnection{77, Token()};
    Bytes mBuffer;
};

// Header (code 40, session 7), then the arguments in push order.
const Bytes kAddRequest = {
    0x00, 0x28,              // operation code 40, big-endian
    0x00, 0x00, 0x00, 0x07,  // session id 7
    0x01, 0x02, 0x03, 0x04,  // 32-bit argument
    0x00, 0x10,              // 16-bit argument
};
// No header: results from offset 0 in push order.
const Bytes kAddReply = {
    0x01, 0x02, 0x03, 0x14,  // the sum, 32-bit big-endian
    0x01,                    // result byte
};

TEST_F(RCTransactionMapTest, PerformsARegisteredCallAndLeavesItsReplyInTheBuffer) {
    Thread* thread = Thread::CurrentThread();
    TaskHandler* formerHandler = thread->mTaskHandler;
    int32_t former[4];
    // Gives each context word its own value, 900 to 903, so that a word left unrestored, or
    // restored into the wrong place, is noticed.
    for (int i = 0; i < 4; ++i) thread->mContext[i] = former[i] = 900 + i;

    auto result = Dispatch(kAddRequest, 16);
    EXPECT_EQ(result.mError, 0);
    EXPECT_TRUE(result.mPerformed);
    EXPECT_EQ(Reply(result), kAddReply);

    // The call carried the header's session, the connection's id and a handler bound to it.
    EXPECT_EQ(gSeen.calls, 1);
    EXPECT_EQ(gSeen.sessionID, 7u);
    // Word 0 is not one of the three the call sets, so the performer still sees the value the
    // thread had before.
    EXPECT_EQ(gSeen.context[0], 900);
    EXPECT_EQ(gSeen.context[RCTransactionMap::kRemoteSessionWord], 7);
    EXPECT_EQ(gSeen.context[RCTransactionMap::kRemoteContextWord], 0);
    EXPECT_EQ(gSeen.context[RCTransactionMap::kRemoteConnectionWord], 77);
    EXPECT_EQ(gSeen.handlerConnection, &mConnection);
    EXPECT_EQ(gSeen.currentConnection, &mConnection);

    // The thread is handed back as it was, and the call's reference on the connection is gone.
    EXPECT_EQ(RCTransactionMap::CurrentConnection(), nullptr);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(thread->mContext[i].load(), former[i]) << i;
    EXPECT_EQ(thread->mTaskHandler, formerHandler);
    EXPECT_EQ(mConnection.GetReferenceCount(), 0u);
    // The thread outlives this test, so the marker values are cleared for whatever runs next on
    // it.
    for (int i = 0; i < 4; ++i) thread->mContext[i] = 0;
}

// A call performed inside another (a host calling itself) carries its own connection and
// session, and leaves the outer call's in place when it ends.
TEST_F(RCTransactionMapTest, APerformingCallPutsBackWhatTheThreadCarriedBefore) {
    Thread* thread = Thread::CurrentThread();
    RCConnection other{78, Token()};
    // Read rather than assumed to be zero, since the thread's words may hold something from
    // earlier.
    const int32_t before = thread->mContext[RCTransactionMap::kRemoteSessionWord].load();
    EXPECT_EQ(RCTransactionMap::CurrentConnection(), nullptr);
    {
        RCTransactionMap::PerformingCall outer(mConnection, 5);
        EXPECT_EQ(RCTransactionMap::CurrentConnection(), &mConnection);
        {
            // The scopes must nest: each object puts back what it found when it was made, so inner
            // has to end before outer. Session goes 5, 6, 5 and connection 77, 78, 77.
            RCTransactionMap::PerformingCall inner(other, 6);
            EXPECT_EQ(RCTransactionMap::CurrentConnection(), &other);
            EXPECT_EQ(thread->mContext[RCTransactionMap::kRemoteSessionWord].load(), 6);
            EXPECT_EQ(thread->mContext[RCTransactionMap::kRemoteConnectionWord].load(), 78);
        }
        EXPECT_EQ(RCTransactionMap::CurrentConnection(), &mConnection);
        EXPECT_EQ(thread->mContext[RCTransactionMap::kRemoteSessionWord].load(), 5);
        EXPECT_EQ(thread->mContext[RCTransactionMap::kRemoteConnectionWord].load(), 77);
    }
    EXPECT_EQ(RCTransactionMap::CurrentConnection(), nullptr);
    EXPECT_EQ(thread->mContext[RCTransactionMap::kRemoteSessionWord].load(), before);
}

// With statistics on, each performed call counts its request and reply bytes and one
// exchange, and leaves no call in progress behind.
TEST_F(RCTransactionMapTest, PerformedCallsFeedTheConnectionsStatistics) {
    mConnection.mStatsEnabled = true;
    // Two calls show that the counters add up: 2 x 12 = 24 request bytes, 2 x 5 = 10 reply bytes
    // and 2 exchanges.
    for (int call = 0; call < 2; ++call) ASSERT_EQ(Dispatch(kAddRequest, 16).mError, 0);
    StatsItem<RCConnection::kStatCount> item;
    ASSERT_TRUE(mConnection.GetAndResetStatsInfo(item, true));
    EXPECT_EQ(item.mId, 77u);
    EXPECT_EQ(item.mCounters[RCConnection::kBytesReceived], 2 * kAddRequest.size());
    EXPECT_EQ(item.mCounters[RCConnection::kBytesSent], 2 * kAddReply.size());
    EXPECT_EQ(item.mCounters[RCConnection::kExchanges], 2u);
    EXPECT_EQ(item.mCounters[RCConnection::kCallsInProgress], 0u);
    EXPECT_EQ(mConnection.mIncomingInProgress.load(), 0);
    // Reset: nothing is left to report.
    EXPECT_FALSE(mConnection.GetAndResetStatsInfo(item, false));
}

TEST_F(RCTransactionMapTest, TheCallsHandlerStopsTasksOnceItsConnectionIsDown) {
    // The test's connection has no peer: a long call performed for it must give up.
    RemoteTaskHandler handler(mConnection);
    Task task(3, 0, 0, 10, &handler);
    EXPECT_FALSE(handler.Continue(task));
}

TEST_F(RCTransactionMapTest, RefusesWhatItCannotPerformWithAnEmptyReply) {
    ASSERT_EQ(mMap.RegisterTransactionClass(20, NullCreation, "Null"), 0);
    ASSERT_EQ(mMap.RegisterTransactionClass(21, ThrowingCreation, "Throws"), 0);
    ASSERT_EQ(mMap.RegisterTransactionClass(22, ElsewhereCreation, "Elsewhere"), 0);
    ASSERT_EQ(mMap.RegisterTransactionClass(-264, MessageCall::CreationFunction, "Notify"), 0);
    struct Case {
        const char* what;
        Bytes request;
        uint32_t capacity;
        int error;
        // Tells at which stage a request is refused: 0 means before its creation function was
        // reached, 1 means the function ran but its result could not be used.
        int creations;  // creation functions called
        // The default lets the rows for two-way calls leave this out.
        bool oneWay = false;
    };
    // Codes are big-endian and signed: 0x03E7 is 999, 0xFFFF is -1, 0xFF00 is -256, 0xFEF8 is
    // -264, and 0x0014 to 0x0016 are the failing creations 20 to 22. A whole header is 6 bytes, 2
    // of code and 4 of session.
    const Case cases[] = {
        {"unknown code 999", {0x03, 0xE7, 0, 0, 0, 1}, 16, RCTransactionMap::kUnknownOperation, 0},
        {"back-channel code as a message", {0xFF, 0xFF, 0, 0, 0, 1}, 16, RCTransactionMap::kUnknownOperation, 0, true},
        {"unknown one-way code", {0xFF, 0x00, 0, 0, 0, 1}, 16, RCTransactionMap::kUnknownOperation, 0, true},
        {"short message", {0xFE, 0xF8, 0, 0}, 16, RCTransactionMap::kBadRequest, 0, true},
        {"empty request", {}, 16, RCTransactionMap::kBadRequest, 0},
        {"header cut after the code", {0x00, 0x28}, 16, RCTransactionMap::kBadRequest, 0},
        {"header one byte short", {0x00, 0x28, 0, 0, 0}, 16, RCTransactionMap::kBadRequest, 0},
        {"request longer than the capacity", kAddRequest, 8, RCTransactionMap::kBadRequest, 0},
        {"capacity beyond any call's", kAddRequest, RCTransaction::kMaxCapacity + 1, RCTransactionMap::kBadRequest,
         0},
        {"one-way code on a two-way call", {0xFE, 0xF8, 0, 0, 0, 1}, 16, RCTransactionMap::kBadRequest, 0},
        {"creation answers null", {0x00, 0x14, 0, 0, 0, 1}, 16, RCTransactionMap::kNotCreated, 1},
        {"creation throws", {0x00, 0x15, 0, 0, 0, 1}, 16, RCTransactionMap::kNotCreated, 1},
        {"creation on another buffer", {0x00, 0x16, 0, 0, 0, 1}, 16, RCTransactionMap::kNotCreated, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gCreations = 0;
        gSeen = Seen();
        auto result = Dispatch(c.request, c.capacity, c.oneWay);
        // Rebuilds the buffer as Dispatch first filled it; comparing it whole shows that a refused
        // request is neither answered nor altered, even beyond the stated capacity.
        Bytes untouched(mBuffer.size(), 0xCC);
        std::copy(c.request.begin(), c.request.end(), untouched.begin());
        EXPECT_EQ(result.mError, c.error);
        EXPECT_EQ(result.mReplyLength, 0u);
        EXPECT_FALSE(result.mPerformed);
        EXPECT_EQ(gSeen.calls, 0);
        EXPECT_EQ(gCreations, c.creations);
        EXPECT_EQ(mBuffer, untouched);
        // Also covers the call built on another buffer: it was created for this connection and
        // must be gone again, with its reference.
        EXPECT_EQ(mConnection.GetReferenceCount(), 0u);
    }
    // A null buffer is refused too.
    auto result = mMap.DispatchTransaction(mConnection, 16, nullptr, 6, false);
    EXPECT_EQ(result.mError, RCTransactionMap::kBadRequest);
    EXPECT_EQ(result.mReplyLength, 0u);
}

TEST_F(RCTransactionMapTest, RegisteringACodeAgainReplacesItsFunctionAndName) {
    ASSERT_EQ(mMap.RegisterTransactionClass(18, MarkCall<1>::CreationFunction, "RCGet"), 0);
    ASSERT_EQ(mMap.RegisterTransactionClass(18, MarkCall<2>::CreationFunction, "Second"), 0);
    EXPECT_EQ(mMap.GetTransactionName(18), "Second");
    EXPECT_EQ(mMap.GetCreationFunction(18), &MarkCall<2>::CreationFunction);
    auto result = Dispatch({0x00, 0x12, 0, 0, 0, 0}, 8);
    EXPECT_EQ(result.mError, 0);
    // Checks the function by what it does as well as by its pointer. The braces make a vector of
    // the one byte 2; parentheses would make two zero bytes.
    EXPECT_EQ(Reply(result), Bytes{0x02});
}

TEST_F(RCTransactionMapTest, NamesAreThoseRegisteredAndEmptyForOtherCodes) {
    ASSERT_EQ(mMap.RegisterTransactionClass(270, CountingCreation, "Host Commit"), 0);
    ASSERT_EQ(mMap.RegisterTransactionClass(271, CountingCreation, nullptr), 0);
    EXPECT_EQ(mMap.GetTransactionName(40), "Add");
    EXPECT_EQ(mMap.GetTransactionName(270), "Host Commit");
    // A null name is accepted and reads back as empty, just like that of an unknown code, so
    // IsRegistered is what tells 271 from 999.
    EXPECT_EQ(mMap.GetTransactionName(271), "");
    EXPECT_TRUE(mMap.IsRegistered(271));
    EXPECT_EQ(mMap.GetTransactionName(999), "");
    EXPECT_FALSE(mMap.IsRegistered(999));
    EXPECT_EQ(mMap.GetCreationFunction(999), nullptr);
    // Registering and looking up must not build a call.
    EXPECT_EQ(gCreations, 0);
}

TEST_F(RCTransactionMapTest, RefusesToRegisterNoFunctionOrTheBackChannelCode) {
    EXPECT_EQ(mMap.RegisterTransactionClass(40, nullptr, "None"), RCTransactionMap::kBadRequest);
    EXPECT_EQ(mMap.RegisterTransactionClass(-1, CountingCreation, "Push"), RCTransactionMap::kBadRequest);
    // The refused registration leaves the entry made in SetUp as it was, neither removed nor
    // renamed.
    EXPECT_EQ(mMap.GetTransactionName(40), "Add");
    EXPECT_FALSE(mMap.IsRegistered(-1));
}

TEST_F(RCTransactionMapTest, OneWayMessagesArePerformedWithoutAReply) {
    ASSERT_EQ(mMap.RegisterTransactionClass(-264, MessageCall::CreationFunction, "Notify"), 0);
    struct Case {
        const char* what;
        Bytes request;
    };
    const Case cases[] = {
        {"one-way code", {0xFE, 0xF8, 0x00, 0x00, 0x00, 0x05}},
        // A two-way call sent as a message is carried out; its answer has nowhere to go.
        {"two-way code", kAddRequest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gSeen = Seen();
        // The capacity is exactly the request's length, so a message needs no spare room to be
        // accepted.
        auto result = Dispatch(c.request, uint32_t(c.request.size()), true);
        EXPECT_EQ(result.mError, 0);
        EXPECT_TRUE(result.mPerformed);
        EXPECT_EQ(result.mReplyLength, 0u);
        EXPECT_EQ(gSeen.calls, 1);
    }
}

TEST_F(RCTransactionMapTest, ACallThatFailsOrOverrunsGivesAnEmptyReply) {
    ASSERT_EQ(mMap.RegisterTransactionClass(50, ThrowingCall::CreationFunction, "Throws"), 0);
    ASSERT_EQ(mMap.RegisterTransactionClass(51, OverlongCall::CreationFunction, "Overlong"), 0);
    Thread* thread = Thread::CurrentThread();
    TaskHandler* formerHandler = thread->mTaskHandler;
    struct Case {
        Bytes request;
        int error;
    };
    const Case cases[] = {
        {{0x00, 0x32, 0, 0, 0, 1}, RCTransactionMap::kPerformFailed},
        {{0x00, 0x33, 0, 0, 0, 1}, RCTransactionMap::kBadRequest},
    };
    for (const Case& c : cases) {
        // The low byte of the code, 0x32 for 50 and 0x33 for 51, is enough to tell the rows apart.
        SCOPED_TRACE(c.request[1]);
        gSeen = Seen();
        auto result = Dispatch(c.request, 12);
        EXPECT_EQ(gSeen.calls, 1);
        // True although the call failed, unlike for a refused request: Perform was entered, so its
        // side effects may have happened.
        EXPECT_TRUE(result.mPerformed);
        EXPECT_EQ(result.mError, c.error);
        EXPECT_EQ(result.mReplyLength, 0u);
        // The handler and the reference must be given back on the path of the exception too, not
        // just after a normal return.
        EXPECT_EQ(thread->mTaskHandler, formerHandler);
        EXPECT_EQ(mConnection.GetReferenceCount(), 0u);
    }
}

class RCTransactionMapLogTest : public NetworkTest::DebugLogFolder {
protected:
    RCTransactionMap mMap;
    RCConnection mConnection{12, Token()};
};

TEST_F(RCTransactionMapLogTest, RemoteCallsLogTheBeginAndEndOfEachPerformedCall) {
    // The number handed to Printable to switch on the lines for remote calls.
    constexpr unsigned kRemoteCalls = 43;
    ASSERT_EQ(mMap.RegisterTransactionClass(40, AddCall::CreationFunction, "Add"), 0);
    // The peer's name, cut to 31 bytes before the character that would not fit whole.
    mConnection.mPeerHostName =
        unistring(reinterpret_cast<const unsigned short*>(u"guest-0123456789-0123456789-abc\u20ACdef"));
    Bytes buffer = kAddRequest;
    buffer.resize(16);
    // The first dispatch runs with nothing switched on and must log nothing; the later check for a
    // single BeginRC depends on it.
    Printable({});
    mMap.DispatchTransaction(mConnection, 16, buffer.data(), uint32_t(kAddRequest.size()), false);
    Printable({kRemoteCalls});
    // The request is copied afresh because the first reply has overwritten its leading bytes. The
    // buffer is then enlarged to the 16 bytes stated as capacity, while the length passed stays
    // 12.
    buffer = kAddRequest;
    buffer.resize(16);
    mMap.DispatchTransaction(mConnection, 16, buffer.data(), uint32_t(kAddRequest.size()), false);
    std::string log = DebugLog();

    auto begin = log.find("BeginRC ");
    ASSERT_NE(begin, std::string::npos) << log;
    EXPECT_EQ(log.find("BeginRC ", begin + 1), std::string::npos) << log;
    EXPECT_NE(log.find(", Add, op 40, for guest-0123456789-0123456789-abc, conn 12, sess 7, inLen 12\n"),
              std::string::npos)
        << log;
    auto end = log.find("EndRC.. ");
    ASSERT_NE(end, std::string::npos) << log;
    EXPECT_NE(log.find(", outLen 5, elapsed ", end), std::string::npos) << log;
    // Both lines carry the same call number.
    std::string number = log.substr(begin + 8, log.find(',', begin) - begin - 8);
    // Both prefixes are 8 characters long, so the number starts 8 past each. The comma is compared
    // too, so that a call number 1 does not pass for 12.
    EXPECT_EQ(log.compare(end + 8, number.size() + 1, number + ","), 0) << log;
}

// A call sent with remote-call logging on is logged with the name the engine's network
// stack registered for its code; a call of a code it has not registered, with none.
TEST_F(RCTransactionMapLogTest, RemoteCallsLogEachCallSent) {
    // Thread support comes up before the engine and goes down after it.
    ASSERT_EQ(Thread::InitializeSupport(), 0);
    HBEngine::Startup(4096);
    // Sent calls take their name from the engine's own map, so registering in the fixture's mMap
    // would not give this one a name.
    HBEngine::sEngine->Network()->mTransactionMap.RegisterTransactionClass(40, AddCall::CreationFunction, "Add");
    RCConnection connection(12, Token());
    connection.mPeerHostName = unistring(reinterpret_cast<const unsigned short*>(u"guest"));
    // The connection owns this peer, whose unscripted Perform answers with a default outcome and
    // lets Send return 0.
    ASSERT_TRUE(connection.Attach(std::make_unique<RCTestPeer>()));
    Printable({43});
    // Code 40 has a name and 41 has none; the second is still sent and logged, with an empty name.
    for (int16_t code : {int16_t(40), int16_t(41)}) {
        struct Sent : RCTransaction {
            using RCTransaction::RCTransaction;
            // The class needs a body to be instantiated, but the call is only sent here, not
            // performed.
            void Perform() override {}
        } call(code, connection, 64, nullptr, 0);
        ASSERT_EQ(call.ResetCallPush(), 0);
        // Four bytes after the 6-byte header make the length of 10 seen in the log.
        ASSERT_EQ(call.Push(uint32_t(5)), 0);
        EXPECT_EQ(call.Send(), 0);
    }
    const std::string log = DebugLog();
    EXPECT_NE(log.find("SendRC Add, op 40, for guest, conn 12, len 10\n"), std::string::npos) << log;
    EXPECT_NE(log.find("SendRC , op 41, for guest, conn 12, len 10\n"), std::string::npos) << log;
    // The connection object lives until the end of the test, after the engine is gone, so it is
    // taken down here while the engine still exists.
    connection.InternalDisconnect(false);
    HBEngine::Shutdown();
    Thread::ShutdownSupport();
}

}  // namespace
