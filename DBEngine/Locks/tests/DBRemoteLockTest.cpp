// Locks of hosted files: the wire forms of the remote lock calls typed from their tables,
// the host's refusals of forged calls that change nothing, and two guests sharing one file
// on a host in this process, with parked requests finished by Lock Finished.

#include "DBEngine/Locks/DBRemoteLock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Catalogs/tests/CatalogTestSupport.h"
#include "DBEngine/Fields/tests/HostedCallTest.h"
#include "DBEngine/Locks/DBLockContinueThread.h"
#include "DBEngine/Locks/DBLockError.h"
#include "DBEngine/Locks/DBLockMgr.h"
#include "DBEngine/Locks/DBNotifyPkg.h"
#include "DBEngine/Locks/DBNotifications.h"
#include "DBEngine/Locks/DBRemoteWait.h"
#include "DBEngine/Locks/tests/RunningLockMgr.h"
#include "DBEngine/Sessions/tests/HostedFileFixture.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Remote/RCBackChannel.h"
#include "HBAM/Remote/RCConnection.h"

namespace Quarn::FieldTest {
namespace {

using namespace WireBytes;
using Path = HBKey<31>;

constexpr uint32_t kSessionB = 0x05060708;
constexpr uint32_t kTransaction = 0x0A0B0C0D;
const HBSerialKey<5> kTableKey{std::in_place, 3, 2, 0x80, 0x01};
const Bytes kTableWire = {0x02, 0x80, 0x01, 0x03};  // its bytes, then the count

Path Record(uint8_t id) {
    Path path{std::in_place, 0};
    path.Concat(kTableKey, KItems, HBSerialKey<9>(id));
    return path;
}
Path Table() {
    Path path{std::in_place, 0};
    path = kTableKey;
    return path;
}
Bytes KeyWire(const HBAbstractKey& key) {
    Bytes out(key.Bytes() + 1, key.Bytes() + 1 + key.Length());
    out.push_back(uint8_t(key.Length()));
    return out;
}
Bytes Header(int16_t code, uint32_t session) { return Cat({Be16(uint16_t(code)), Be32(session)}); }

// A session by id with its notification service.
struct NotifiedSession : DBSession {
    explicit NotifiedSession(uint32_t id) : DBSession(id) { MakeNotifications(); }
};

// A guest on this process's host: the host's file as a hosted file over a connection whose
// peer performs each request on one of the host's incoming connections, and whose host
// end hands Lock Finished back to the guest's registry.
struct Guest {
    std::unique_ptr<RCConnection> mConnection;
    RCTestPeer mPeer;
    std::unique_ptr<DBSession> mSession;
    std::unique_ptr<HBFile> mHosted;
    std::unique_ptr<DBFile> mFile;
    std::unique_ptr<DBFileUser> mUser;
};

class DBRemoteLockTest : public HostedCallTest<NetHostInternalFileUser, HBFile, CatalogTest::CatalogFile> {
protected:
    void SetUp() override {
        mRunning = std::make_unique<LockTest::RunningLockMgr>();
        HostedCallTest::SetUp();
        RegisterRemoteLockCalls(mHostMap);
        RegisterRemoteLockCalls(mGuestMap);
        mSerial = this->mFile->GetStorageFile()->mSerialNumber;
        // One-way calls of the fixture's guest (A) are recorded and performed like the others.
        mPeer.mOnNotify = [this](uint32_t, const uint8_t* request, uint32_t length, Bytes&) {
            mRequest.assign(request, request + length);
            mRequestCapacity = 0;
            if (!mCanned) OneWay(*mCalled, mRequest);
            return PeerOutcome{};
        };
        // The host's end of each guest's connection hands calls back to that guest.
        mGuestEnd.mOnPerform = [this](uint32_t id, uint32_t capacity, Bytes& transaction, Bytes&) {
            RCConnection& to = id == mHost->mId ? *mGuest : *mB.mConnection;
            {
                std::lock_guard<std::mutex> hold(mFinishedMutex);
                mFinished.push_back(transaction);
            }
            transaction = Perform(mGuestMap, to, transaction, capacity);
            return PeerOutcome{};
        };

        // Guest B: another session, logged in over the host's other connection.
        mRecordB = AddLogin(*mHostUser, *mOtherHost, kSessionB);
        ASSERT_TRUE(mRecordB);
        mB.mConnection = std::make_unique<RCConnection>(10, CRC{});
        mB.mConnection->mOutgoing = true;
        mB.mPeer.mOnPerform = [this](uint32_t, uint32_t capacity, Bytes& transaction, Bytes&) {
            transaction = Perform(mHostMap, *mOtherHost, transaction, capacity);
            return PeerOutcome{};
        };
        mB.mPeer.mOnNotify = [this](uint32_t, const uint8_t* request, uint32_t length, Bytes&) {
            OneWay(*mOtherHost, Bytes(request, request + length));
            return PeerOutcome{};
        };
        ASSERT_TRUE(mB.mConnection->Attach(std::make_unique<RCTestPeerRef>(mB.mPeer)));
        mB.mSession = std::make_unique<NotifiedSession>(kSessionB);
        UniversalPath path = this->PathOf("hostedB");
        path.mType = UniversalPath::kType_QXNet;
        mB.mHosted = std::make_unique<HBFile>(path);
        mB.mHosted->mIsOpen = true;
        mB.mHosted->SetConnection(mB.mConnection.get());
        mB.mHosted->mRemoteMainFileId = mForeignId;
        mB.mFile = std::make_unique<DBFile>(mB.mHosted.get());
        mB.mUser = std::make_unique<DBFileUser>(Locale(Locale::kEnglish), mB.mSession.get(), mB.mFile.get());
    }
    void TearDown() override {
        RCSendingPool::Process().WaitUntilIdle();
        mB.mUser.reset();
        mB.mFile.reset();
        if (mB.mHosted) {
            mB.mHosted->SetConnection(nullptr);
            mB.mHosted->mIsOpen = false;
        }
        mB.mHosted.reset();
        mB.mSession.reset();  // its queued messages hold the connection
        mRecordB = nullptr;
        HostedCallTest::TearDown();
        mB.mConnection.reset();
        mRunning.reset();
    }

    static Bytes Perform(const RCTransactionMap& map, RCConnection& on, const Bytes& request, uint32_t capacity) {
        Bytes buffer = request;
        buffer.resize(std::max<size_t>(capacity, request.size()));
        const auto result = map.DispatchTransaction(on, capacity, buffer.data(), uint32_t(request.size()), false);
        buffer.resize(result.mReplyLength);
        return buffer;
    }
    void OneWay(RCConnection& on, Bytes request) {
        const uint32_t length = uint32_t(request.size());
        mHostMap.DispatchTransaction(on, length, request.data(), length, true);
    }

    DBLockMgr& Manager() { return mRunning->Get(); }
    // Messages waiting on a connection's back channel (taken off it).
    static size_t BackChannelCount(RCConnection& connection) {
        const Bytes block = connection.PackBackChannel();
        size_t count = 0;
        EXPECT_EQ(0, int(RCBackChannel::CheckBlock(block.data(), block.size(), count)));
        return count;
    }
    DBLockUser HolderA(uint32_t transaction = kTransaction) { return DBLockUser(kGuestSession, transaction, mHost.get()); }
    DBLockUser HolderB(uint32_t transaction = kTransaction) {
        return DBLockUser(kSessionB, transaction, mOtherHost.get());
    }

    // The locks granted on the host at the path's own node, oldest first.
    std::vector<DBLockMgr::LockView> GrantedAt(const Path& path) {
        for (const DBLockMgr::InfoView& view : Manager().Inspect())
            if (view.mFileId == mSerial && view.mPath == Bytes(path.Bytes(), path.Bytes() + path.Length() + 1))
                return view.mGranted;
        return {};
    }
    size_t CountWaiting() {
        size_t n = 0;
        for (const DBLockMgr::InfoView& view : Manager().Inspect()) n += view.mWaiting.size();
        return n;
    }
    // Waits (without a bound on correctness, only against a hang) until n requests are parked.
    bool WaitParked(size_t n) {
        for (int i = 0; i < 4000; ++i) {
            if (Manager().GetContinueThread().CountParked() == n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // A guest's lock asked for on a thread of its own, since a parked one blocks.
    struct Pending {
        std::thread mThread;
        DBError mResult;
        std::unique_ptr<DBLock> mLock;
    };
    static std::unique_ptr<Pending> LockLater(DBFileUser& user, DBLockType type, const Path& path, unsigned long wait) {
        auto pending = std::make_unique<Pending>();
        Pending* p = pending.get();
        p->mThread = std::thread([p, &user, type, path, wait] {
            p->mResult = DBLockManager::Get().Lock(type, user, path, wait, nullptr, p->mLock);
        });
        return pending;
    }
    static DBError Lock(DBFileUser& user, DBLockType type, const Path& path, std::unique_ptr<DBLock>& lock,
                        unsigned long wait = 0, HBAbstractKey* count = nullptr) {
        return DBLockManager::Get().Lock(type, user, path, wait, count, lock);
    }

    std::unique_ptr<LockTest::RunningLockMgr> mRunning;
    RCTransactionMap mGuestMap;
    Guest mB;
    RefCountedObjPtr<NetGuestFile> mRecordB;
    int32_t mSerial = 0;
    std::mutex mFinishedMutex;
    std::vector<Bytes> mFinished;  // Lock Finished requests the host sent, from its sending threads
    // Waits (only against a hang) until n Lock Finished requests have arrived: the continuation
    // thread unparks a request before it queues the reply, so an idle sending pool is not enough.
    std::vector<Bytes> WaitFinished(size_t n) {
        for (int i = 0; i < 4000; ++i) {
            {
                std::lock_guard<std::mutex> hold(mFinishedMutex);
                if (mFinished.size() >= n) return mFinished;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::lock_guard<std::mutex> hold(mFinishedMutex);
        return mFinished;
    }
};

TEST_F(DBRemoteLockTest, RegistersTheEightCallsByName) {
    const std::pair<int16_t, const char*> calls[] = {
        {260, "Lock"},          {261, "Upgrade"},        {262, "Unlock"},        {263, "Request Notification"},
        {-264, "Notify"},       {265, "Kill All Locks"}, {266, "Lock Finished"}, {-267, "NotifyOfConflict"},
    };
    for (const auto& [code, name] : calls) EXPECT_EQ(mHostMap.GetTransactionName(code), name) << code;
}

// The requests a guest sends, typed from the payload table, with the capacities of the
// table; a Lock of a key of n bytes without a key wanted is 34 + n bytes.
TEST_F(DBRemoteLockTest, GuestRequestsHaveTheirWireForm) {
    const Bytes code0 = Be16(0);
    mCanned = &code0;
    const Path table = Table();
    const uint32_t file = mFileId;
    const DBRemoteTarget target{kGuestSession, kTransaction, file, &table};

    EXPECT_EQ(0, int(DBRemoteLock::DoLockCall(*mGuest, 9, target, 5, nullptr, 77)));
    const uint32_t token = mRequest.size() >= 10 ? uint32_t(mRequest[6]) << 24 | mRequest[7] << 16 | mRequest[8] << 8 | mRequest[9] : 0;
    EXPECT_NE(0u, token);
    EXPECT_EQ(mRequest, Cat({Header(260, kGuestSession), Be32(token), Be32(5), {0x00}, kTableWire, Be32(0), Be32(file),
                             Be32(kTransaction), Be32(kGuestSession), Be16(9)}));
    EXPECT_EQ(mRequest.size(), 34u + 3u);
    EXPECT_EQ(mRequestCapacity, 2085u);

    // With a key wanted: the local id goes along, and the reply's key comes back.
    const Bytes withCount = Cat({{0x01, 0x07, 0x02}, Be16(0)});
    mCanned = &withCount;
    HBKey<10> count{std::in_place, 0};
    EXPECT_EQ(0, int(DBRemoteLock::DoLockCall(*mGuest, 9, target, 0xFFFFFFFF, &count, 77)));
    EXPECT_EQ(Bytes(mRequest.begin() + 10, mRequest.begin() + 19), Cat({Be32(0xFFFFFFFF), {0x01}, kTableWire}));
    EXPECT_EQ(Bytes(mRequest.begin() + 19, mRequest.begin() + 23), Be32(77));
    EXPECT_EQ(Bytes(count.Bytes(), count.Bytes() + 3), Bytes({0x02, 0x01, 0x07}));

    // A conflict: the names and the own-session flag below the code.
    const Bytes conflict = Cat({{0x01}, Str("Pat (pat)"), Be16(8003)});
    mCanned = &conflict;
    const DBError refused = DBRemoteLock::DoLockCall(*mGuest, 10, target, 0, nullptr, 0);
    EXPECT_EQ(8003, int(refused));
    DBLockError info;
    ASSERT_TRUE(info.Retrieve(refused));
    EXPECT_EQ("Pat (pat)", CatalogTest::Std(info.mHolderName));
    EXPECT_TRUE(info.mSameSession);
    EXPECT_EQ(10, info.mLockType);
    EXPECT_EQ(kTransaction, info.mTransaction);

    mCanned = &code0;
    EXPECT_EQ(0, int(DBRemoteUpgrade::DoUpgrade(*mGuest, 6, 10, target, 3)));
    EXPECT_EQ(Bytes(mRequest.begin() + 10, mRequest.end()),
              Cat({Be32(3), kTableWire, Be32(file), Be32(kTransaction), Be32(kGuestSession), Be16(10), Be16(6)}));
    EXPECT_EQ(Bytes(mRequest.begin(), mRequest.begin() + 6), Header(261, kGuestSession));
    EXPECT_EQ(mRequestCapacity, 66u);

    EXPECT_EQ(0, int(DBRemoteUnlock::DoUnlockCall(*mGuest, 9, target, 0x201, kGuestSession)));
    EXPECT_EQ(mRequest, Cat({Header(262, kGuestSession), Be32(kGuestSession), Be32(0x201), kTableWire, Be32(file),
                             Be32(kTransaction), Be32(kGuestSession), Be16(9)}));
    EXPECT_EQ(mRequestCapacity, 66u);

    EXPECT_EQ(0, int(DBRemoteRequestNotification::DoRequestNotification(*mGuest, target, 42, kGuestSession, 0x301)));
    EXPECT_EQ(mRequest, Cat({Header(263, kGuestSession), Be32(0x301), Be32(kGuestSession), kTableWire, Be32(file),
                             Be32(42), Be32(kGuestSession)}));
    EXPECT_EQ(mRequestCapacity, 62u);

    EXPECT_EQ(0, int(DBRemoteKillAllLocks::DoKillAllCall(*mGuest, target, true)));
    EXPECT_EQ(mRequest,
              Cat({Header(265, kGuestSession), Be32(file), Be32(kTransaction), Be32(kGuestSession), {0x01}}));
    EXPECT_EQ(mRequestCapacity, 19u);

    DBNotifyPkg package;
    package.mSenderName = CatalogTest::Text("Ann");
    package.mMessage = CatalogTest::Text("Hi");
    package.mValue = 7;
    EXPECT_EQ(0, int(DBRemoteNotify::DoNotifyCall(*mGuest, kGuestSession, file, table, 0x201, kGuestSession, package)));
    RCSendingPool::Process().WaitUntilIdle();  // one-way: sent from a sending thread
    EXPECT_EQ(mRequest, Cat({Header(-264, kGuestSession), kTableWire, Be32(file), Be32(kGuestSession), Be32(7),
                             Str("Ann"), Str("Hi"), Be32(0x201)}));

    EXPECT_EQ(0, int(DBRemoteNotifyConflict::DoNotifyConflictCall(*mGuest, 9, target, 16, package)));
    RCSendingPool::Process().WaitUntilIdle();
    EXPECT_EQ(mRequest, Cat({Header(-267, kGuestSession), kTableWire, Be32(file), Be32(kTransaction),
                             Be32(kGuestSession), Be16(9), Str("Ann"), Str("Hi"), Be32(16)}));

    // Unreadable replies are not taken for results.
    const Bytes bad[] = {{}, {0x1F}, Cat({Str("x"), Be16(8003)})};
    for (const Bytes& reply : bad) {
        mCanned = &reply;
        EXPECT_EQ(RCTransaction::kBadBuffer, int(DBRemoteLock::DoLockCall(*mGuest, 9, target, 0, nullptr, 0)))
            << reply.size();
    }
    EXPECT_EQ(0u, Manager().GetRemoteWaits().Count());
}

// The host's replies to typed requests, and the refusals that take nothing.
TEST_F(DBRemoteLockTest, TheHostAnswersTypedLockRequests) {
    const Path record = Record(1);
    const Bytes recordWire = KeyWire(record);
    auto lock = [&](uint16_t type, uint32_t session, uint32_t file, const Bytes& path, uint8_t keyWanted = 0,
                    uint32_t timeout = 0) {
        return Cat({Header(260, kGuestSession), Be32(0x11223344), Be32(timeout), {keyWanted}, path, Be32(0),
                    Be32(file), Be32(kTransaction), Be32(session), Be16(type)});
    };
    const Bytes tooLong = [] {
        Bytes path(32, 0);
        path[0] = 31;  // one sub-key of 31 bytes: 32 bytes of path
        path.push_back(32);
        return path;
    }();
    struct Case {
        const char* what;
        Bytes request;
        Bytes reply;
        size_t granted;  // locks at the record afterwards
    };
    const Case cases[] = {
        {"granted", lock(9, kGuestSession, mFileId, recordWire), Be16(0), 1},
        {"granted again to the same holder", lock(9, kGuestSession, mFileId, recordWire), Be16(0), 1},
        {"with the count: none stored", lock(6, kGuestSession, mFileId, recordWire, 1), Cat({{0x00}, Be16(0)}), 2},
        {"another connection's session", lock(9, kSessionB, mFileId, recordWire), Cat({{0x00}, Str(""), Be16(18)}), 2},
        {"an id given to another connection", lock(9, kGuestSession, mForeignId, recordWire),
         Cat({{0x00}, Str(""), Be16(18)}), 2},
        {"the intention kind all watchers share", lock(1, kGuestSession, mFileId, recordWire),
         Cat({{0x00}, Str(""), Be16(8002)}), 2},
        {"a kind outside the tables", lock(13, kGuestSession, mFileId, recordWire),
         Cat({{0x00}, Str(""), Be16(8002)}), 2},
        {"a path over 31 bytes", lock(9, kGuestSession, mFileId, tooLong), Cat({{0x00}, Str(""), Be16(14)}), 2},
        {"a cut request", Cat({Header(260, kGuestSession), Be32(1)}), Cat({{0x00}, Str(""), Be16(14)}), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Dispatch(c.request, DBRemoteLock::kCapacity), c.reply);
        EXPECT_EQ(c.granted, GrantedAt(record).size());
    }
    for (const DBLockMgr::LockView& held : GrantedAt(record)) {
        EXPECT_EQ(kGuestSession, held.mSession);
        EXPECT_EQ(mHost.get(), held.mConnection);
    }

    // B over its own connection, against A's shared lock of another record: refused at once
    // at time-out 0 with the flag clear, else parked.
    const Path shared = Record(9);
    const Bytes sharedWire = KeyWire(shared);
    ASSERT_EQ(Dispatch(lock(6, kGuestSession, mFileId, sharedWire), DBRemoteLock::kCapacity), Be16(0));
    mCalled = mOtherHost.get();
    const Bytes refused = Dispatch(Cat({Header(260, kSessionB), Be32(1), Be32(0), {0x00}, sharedWire, Be32(0),
                                        Be32(mForeignId), Be32(kTransaction), Be32(kSessionB), Be16(10)}),
                                   DBRemoteLock::kCapacity);
    ASSERT_GE(refused.size(), 7u);
    EXPECT_EQ(Bytes(refused.end() - 2, refused.end()), Be16(8003));
    EXPECT_EQ(refused[0], 0x00);
    // Parked: 8001 alone.
    EXPECT_EQ(Dispatch(Cat({Header(260, kSessionB), Be32(2), Be32(0xFFFFFFFF), {0x00}, sharedWire, Be32(0),
                            Be32(mForeignId), Be32(kTransaction), Be32(kSessionB), Be16(10)}),
                       DBRemoteLock::kCapacity),
              Be16(8001));
    EXPECT_TRUE(WaitParked(1));
    // A's locks go: the parked request is granted and Lock Finished goes to B's connection
    // with its token.
    Manager().LocalKillAllLocks(HolderA(), mSerial, true);
    EXPECT_TRUE(WaitParked(0));
    const std::vector<Bytes> finished = WaitFinished(1);
    ASSERT_EQ(1u, finished.size());
    EXPECT_EQ(finished[0], Cat({Header(266, kSessionB), Be16(0), Be32(2)}));
    EXPECT_TRUE(GrantedAt(record).empty());
    const auto granted = GrantedAt(shared);
    ASSERT_EQ(1u, granted.size());
    EXPECT_EQ(kSessionB, granted[0].mSession);
}

// Calls a guest could forge to drop or spy on another's locks are refused or ignored, and
// change nothing.
TEST_F(DBRemoteLockTest, ForgedCallsChangeNothing) {
    const Path record = Record(1);
    std::unique_ptr<DBLock> held;
    ASSERT_EQ(0, int(Lock(*mGuestUser, 9, record, held)));
    ASSERT_EQ(1u, GrantedAt(record).size());
    const size_t before = Manager().CountIndexedLocks();

    // From B's connection, naming A's session: every call acts for nobody.
    mCalled = mOtherHost.get();
    const Bytes recordWire = KeyWire(record);
    const Bytes forged[] = {
        Cat({Header(262, kGuestSession), Be32(kGuestSession), Be32(0), recordWire, Be32(mForeignId),
             Be32(kTransaction), Be32(kGuestSession), Be16(9)}),
        Cat({Header(265, kGuestSession), Be32(0), Be32(kTransaction), Be32(kGuestSession), {0x01}}),
        Cat({Header(265, kSessionB), Be32(0), Be32(kTransaction), Be32(kGuestSession), {0x01}}),
    };
    for (const Bytes& request : forged) Dispatch(request, 66);
    EXPECT_EQ(1u, GrantedAt(record).size());

    // A's own connection: a release of kind 1 (shared by every watcher) or of a kind
    // outside the tables is refused.
    mCalled = mHost.get();
    for (uint16_t kind : {uint16_t(1), uint16_t(100), uint16_t(13)})
        Dispatch(Cat({Header(262, kGuestSession), Be32(kGuestSession), Be32(0), recordWire, Be32(mFileId),
                      Be32(kTransaction), Be32(kGuestSession), Be16(kind)}),
                 66);
    EXPECT_EQ(1u, GrantedAt(record).size());
    EXPECT_EQ(before, Manager().CountIndexedLocks());

    // A Lock Finished whose token matches no wait is ignored, as is one on another
    // connection than its request's.
    DBRemoteWait wait;
    wait.mConnection = mGuest.get();
    Manager().GetRemoteWaits().Add(wait);
    EXPECT_TRUE(Perform(mGuestMap, *mGuest, Cat({Header(266, 0), Be16(0), Be32(wait.mToken + 1)}), 175).empty());
    EXPECT_TRUE(Perform(mGuestMap, *mB.mConnection, Cat({Header(266, 0), Be16(0), Be32(wait.mToken)}), 175).empty());
    EXPECT_FALSE(wait.mDone);
    Perform(mGuestMap, *mGuest, Cat({Header(266, 0), {0x00}, Str("Al"), Be16(8003), Be32(wait.mToken)}), 175);
    EXPECT_TRUE(wait.mDone);
    EXPECT_EQ(8003, wait.mResult);
    EXPECT_EQ("Al", CatalogTest::Std(wait.mNames));
    Manager().GetRemoteWaits().Remove(wait);

    // Notify carries key notices only: an attention kind (96, disconnect) reaches no one;
    // NotifyOfConflict only 16 and 32.
    std::unique_ptr<DBLock> watch;
    ASSERT_EQ(0, int(Manager().RequestNotification(watch, DBLockUser(*mB.mUser, 0), Table(), *mB.mSession->GetNotifications(), 0xFFFFFFFF)));
    BackChannelCount(*mOtherHost);
    DBNotifyPkg package;
    for (uint32_t id : {uint32_t(kDBAttnDisconnect), uint32_t(kDBAttnCloseFile), uint32_t(kDBAttnMessage)})
        Dispatch(Cat({Header(-264, kGuestSession), KeyWire(Table()), Be32(mFileId), Be32(kGuestSession), Be32(0),
                      Str(""), Str(""), Be32(id)}),
                 0);
    EXPECT_EQ(0u, BackChannelCount(*mOtherHost));
    Dispatch(Cat({Header(-267, kGuestSession), recordWire, Be32(mFileId), Be32(1), Be32(kGuestSession), Be16(10),
                  Str(""), Str(""), Be32(96)}),
             0);
    EXPECT_EQ(0u, BackChannelCount(*mHost));
    EXPECT_EQ(0, int(DBLockManager::Get().Unlock(*held, 0)));
    EXPECT_EQ(0u, GrantedAt(record).size());
}

// B is refused at once at time-out 0, naming the conflict; parked without a time-out it is
// granted once A gives the lock back.
TEST_F(DBRemoteLockTest, AParkedRequestIsGrantedByLockFinished) {
    const Path record = Record(2);
    std::unique_ptr<DBLock> a;
    ASSERT_EQ(0, int(Lock(*mGuestUser, 10, record, a)));

    std::unique_ptr<DBLock> b;
    const DBError refused = Lock(*mB.mUser, 10, record, b);
    EXPECT_EQ(8003, int(refused));
    DBLockError info;
    ASSERT_TRUE(info.Retrieve(refused));
    EXPECT_FALSE(info.mHolderName.empty());
    EXPECT_FALSE(info.mSameSession);
    EXPECT_EQ(kSessionB, info.mSession);
    EXPECT_FALSE(b);

    auto pending = LockLater(*mB.mUser, 10, record, DBLockManager::kWaitForever);
    ASSERT_TRUE(WaitParked(1));
    EXPECT_EQ(1u, Manager().GetRemoteWaits().Count());
    EXPECT_EQ(0, int(DBLockManager::Get().Unlock(*a, 0)));
    pending->mThread.join();
    EXPECT_EQ(0, int(pending->mResult));
    ASSERT_TRUE(pending->mLock);
    const auto granted = GrantedAt(record);
    ASSERT_EQ(1u, granted.size());
    EXPECT_EQ(kSessionB, granted[0].mSession);
    EXPECT_EQ(10, granted[0].mKind);
    EXPECT_EQ(0u, Manager().GetRemoteWaits().Count());
    EXPECT_EQ(0, int(DBLockManager::Get().Unlock(*pending->mLock, 0)));
    EXPECT_TRUE(GrantedAt(record).empty());
}

// A bounded guest lock is released by the host's continuation thread once held past the
// bound; one given back first leaves no bound behind.
TEST_F(DBRemoteLockTest, ABoundedGuestLockIsReleasedOncePastItsBound) {
    const uint32_t bound = DBLockContinueThread::sGuestLockMilliseconds;
    DBLockContinueThread::sGuestLockMilliseconds = 50;
    DBLockContinueThread& thread = Manager().GetContinueThread();
    const Path table = Table();
    RefCountedObjPtr<DBLockPathObj> target = DBLockPathObj::Make(mSerial, table, 0);
    ASSERT_TRUE(target);
    ASSERT_EQ(0, int(Manager().LocalLock(6, 0, HolderA(), *target, nullptr, 0)));
    thread.Bound(*mHost, kGuestSession, kTransaction, target, 6);
    for (int i = 0; i < 4000 && !GrantedAt(table).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(GrantedAt(table).empty());
    EXPECT_EQ(0u, thread.CountBound());

    DBLockContinueThread::sGuestLockMilliseconds = 3600 * 1000;
    ASSERT_EQ(0, int(Manager().LocalLock(6, 0, HolderA(), *target, nullptr, 0)));
    thread.Bound(*mHost, kGuestSession, kTransaction, target, 6);
    EXPECT_EQ(1u, thread.CountBound());
    ASSERT_EQ(0, int(Manager().LocalUnlock(HolderA(), *target, 6, nullptr)));
    thread.Unbound(*mHost, kGuestSession, kTransaction, *target, 6);
    EXPECT_EQ(0u, thread.CountBound());
    DBLockContinueThread::sGuestLockMilliseconds = bound;
}

// A bounded lock that had to wait behind another holder's is bounded from its grant, as
// one granted at once: no guest outlasts the bound by queueing first.
TEST_F(DBRemoteLockTest, ABoundedGuestLockGrantedAfterWaitingIsReleasedOncePastItsBound) {
    const uint32_t bound = DBLockContinueThread::sGuestLockMilliseconds;
    DBLockContinueThread::sGuestLockMilliseconds = 50;
    DBLockContinueThread& thread = Manager().GetContinueThread();
    const Path table = Table();
    RefCountedObjPtr<DBLockPathObj> target = DBLockPathObj::Make(mSerial, table, 0);
    ASSERT_TRUE(target);
    ASSERT_EQ(0, int(Manager().LocalLock(10, 0, HolderB(), *target, nullptr, 0)));
    std::unique_ptr<DBLockContinueThread::Reservation> reservation = thread.Reserve();
    std::unique_ptr<DBLockContinuation> continuation;
    const uint32_t id = reservation->GetId();
    ASSERT_EQ(int(DBLockMgr::kQueued), int(Manager().LocalLockNonBlocking(6, 0, HolderA(), *target, nullptr,
                                                                          DBLockManager::kWaitForever, id, thread,
                                                                          continuation)));
    thread.Park(std::move(reservation), std::move(continuation), *mHost, kGuestSession, target->mFileId, 1, false,
                target, kTransaction, 6);
    EXPECT_EQ(0u, thread.CountBound());  // nothing granted yet
    ASSERT_EQ(0, int(Manager().LocalUnlock(HolderB(), *target, 10, nullptr)));
    ASSERT_TRUE(WaitParked(0));
    for (int i = 0; i < 4000 && (thread.CountBound() != 0 || !GrantedAt(table).empty()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(GrantedAt(table).empty());
    EXPECT_EQ(0u, thread.CountBound());
    DBLockContinueThread::sGuestLockMilliseconds = bound;
}

TEST_F(DBRemoteLockTest, AParkedRequestTimesOut) {
    const Path record = Record(3);
    std::unique_ptr<DBLock> a;
    ASSERT_EQ(0, int(Lock(*mGuestUser, 10, record, a)));
    auto pending = LockLater(*mB.mUser, 10, record, 1);
    pending->mThread.join();
    EXPECT_EQ(8003, int(pending->mResult));
    DBLockError info;
    ASSERT_TRUE(info.Retrieve(pending->mResult));
    EXPECT_FALSE(info.mHolderName.empty());
    EXPECT_EQ(0u, CountWaiting());
    const auto granted = GrantedAt(record);
    ASSERT_EQ(1u, granted.size());
    EXPECT_EQ(kGuestSession, granted[0].mSession);
}

// An upgrade that waits keeps its old kind until granted, then gives it back.
TEST_F(DBRemoteLockTest, AParkedUpgradeReleasesTheOldKindOnceGranted) {
    const Path record = Record(4);
    std::unique_ptr<DBLock> a, b;
    ASSERT_EQ(0, int(Lock(*mGuestUser, 6, record, a)));
    ASSERT_EQ(0, int(Lock(*mB.mUser, 6, record, b)));
    DBError upgraded;
    std::thread upgrade([&] { upgraded = DBLockManager::Get().Upgrade(*b, 10, DBLockManager::kWaitForever); });
    ASSERT_TRUE(WaitParked(1));
    EXPECT_EQ(2u, GrantedAt(record).size());
    EXPECT_EQ(0, int(DBLockManager::Get().Unlock(*a, 0)));
    upgrade.join();
    EXPECT_EQ(0, int(upgraded));
    EXPECT_EQ(10, b->mType);
    const auto granted = GrantedAt(record);
    ASSERT_EQ(1u, granted.size());
    EXPECT_EQ(kSessionB, granted[0].mSession);
    EXPECT_EQ(10, granted[0].mKind);
}

// A leaving (its locks killed) grants B's parked request; B leaving finishes its own parked
// request (cancelled) before its locks go.
TEST_F(DBRemoteLockTest, KillingAGrantsAndLeavingCancelsParkedRequests) {
    const Path record = Record(5);
    std::unique_ptr<DBLock> a;
    ASSERT_EQ(0, int(Lock(*mGuestUser, 10, record, a)));
    auto pending = LockLater(*mB.mUser, 10, record, DBLockManager::kWaitForever);
    ASSERT_TRUE(WaitParked(1));
    Manager().KillAllLocks(*mGuestUser);
    pending->mThread.join();
    EXPECT_EQ(0, int(pending->mResult));

    // Now A waits behind B, and B logs out of the file.
    auto second = LockLater(*mGuestUser, 10, record, DBLockManager::kWaitForever);
    ASSERT_TRUE(WaitParked(1));
    std::unique_ptr<DBLock> other;
    auto third = LockLater(*mB.mUser, 10, Record(6), DBLockManager::kWaitForever);
    third->mThread.join();
    ASSERT_EQ(0, int(third->mResult));
    mRecordB->Logout();
    second->mThread.join();
    EXPECT_EQ(0, int(second->mResult));
    const auto granted = GrantedAt(record);
    ASSERT_EQ(1u, granted.size());
    EXPECT_EQ(kGuestSession, granted[0].mSession);
    EXPECT_TRUE(GrantedAt(Record(6)).empty());
}

TEST_F(DBRemoteLockTest, AGuestsOwnLogoutEndsItsParkedRequestCancelled) {
    const Path record = Record(7);
    std::unique_ptr<DBLock> a;
    ASSERT_EQ(0, int(Lock(*mGuestUser, 10, record, a)));
    auto pending = LockLater(*mB.mUser, 10, record, DBLockManager::kWaitForever);
    ASSERT_TRUE(WaitParked(1));
    mRecordB->Logout();
    pending->mThread.join();
    EXPECT_EQ(8002, int(pending->mResult));
    EXPECT_EQ(0u, CountWaiting());
    EXPECT_EQ(1u, GrantedAt(record).size());
}

// The manager stops while B's request, granted at the table, waits parked at the record:
// B is answered with 8002 and holds nothing, and the stop returns.
TEST_F(DBRemoteLockTest, AStopAnswersAParkedRequestWith8002) {
    const Path record = Record(9);
    std::unique_ptr<DBLock> a;
    ASSERT_EQ(0, int(Lock(*mGuestUser, 10, record, a)));
    auto pending = LockLater(*mB.mUser, 10, record, DBLockManager::kWaitForever);
    ASSERT_TRUE(WaitParked(1));
    std::thread stop([&] { Manager().Stop(); });
    pending->mThread.join();
    stop.join();
    EXPECT_EQ(8002, int(pending->mResult));
    EXPECT_FALSE(pending->mLock);
    EXPECT_EQ(0u, Manager().GetContinueThread().CountParked());
    EXPECT_EQ(0u, Manager().GetRemoteWaits().Count());
    for (const DBLockMgr::InfoView& view : Manager().Inspect())
        for (const auto* list : {&view.mGranted, &view.mWaiting})
            for (const DBLockMgr::LockView& lock : *list) EXPECT_NE(kSessionB, lock.mSession);
    // Nothing goes to the host any more.
    std::unique_ptr<DBLock> later;
    EXPECT_EQ(8002, int(Lock(*mB.mUser, 10, Record(10), later)));
}

// The host gone: the guest's wait ends with 20603 at the next collection.
TEST_F(DBRemoteLockTest, AWaitWhoseConnectionWentDownEndsWith20603) {
    const Path record = Record(8);
    std::unique_ptr<DBLock> a;
    ASSERT_EQ(0, int(Lock(*mGuestUser, 10, record, a)));
    auto pending = LockLater(*mB.mUser, 10, record, DBLockManager::kWaitForever);
    ASSERT_TRUE(WaitParked(1));
    for (int i = 0; i < 4000 && Manager().GetRemoteWaits().Count() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    mB.mConnection->InternalDisconnect(false);
    Manager().GarbageCollect();
    pending->mThread.join();
    EXPECT_EQ(20603, int(pending->mResult));
    EXPECT_EQ(0u, Manager().GetRemoteWaits().Count());
}

// B's watcher on the table receives A's notices over B's back channel into its session's
// queue, and A is not told of its own. (B's file user watches the whole file as well.)
TEST_F(DBRemoteLockTest, AWatcherReceivesAnothersNoticesOverTheBackChannel) {
    // The notices reach the sessions as an engine's start arranges, for this test only: a
    // callback left behind would file later tests' notices into their sessions.
    struct Delivering {
        BackChannelCallback mPrevious = RCConnection::sBackChannelCallback.load();
        Delivering() { DBNotifications::Startup(); }
        ~Delivering() { RCConnection::sBackChannelCallback.store(mPrevious); }
    } delivering;
    const DBNotifyPkg package;
    auto notify = [&] {
        EXPECT_EQ(0, int(Manager().Notify(*mGuestUser, Table(), kDBAttnIndexChange, nullptr, package)));
        RCSendingPool::Process().WaitUntilIdle();  // one-way: performed on a sending thread
        EXPECT_EQ(0u, BackChannelCount(*mHost));
    };
    notify();
    const size_t before = BackChannelCount(*mOtherHost);

    std::unique_ptr<DBLock> watch;
    ASSERT_EQ(0, int(Manager().RequestNotification(watch, DBLockUser(*mB.mUser, 0), Table(),
                                                   *mB.mSession->GetNotifications(), 0xFFFFFFFF)));
    ASSERT_TRUE(watch);
    notify();
    const Bytes block = mOtherHost->PackBackChannel();
    size_t count = 0;
    ASSERT_EQ(0, int(RCBackChannel::CheckBlock(block.data(), block.size(), count)));
    EXPECT_EQ(before + 1, count);
    DBMesgList& queue = mB.mSession->GetNotifications()->GetQueue(DBNotifications::kQueue1);
    EXPECT_TRUE(queue.IsEmpty());
    EXPECT_EQ(0, int(mB.mConnection->ProcessBackChannel(block)));
    EXPECT_FALSE(queue.IsEmpty());

    // Once given back, B's table watcher hears nothing more.
    EXPECT_EQ(0, int(DBLockManager::Get().Unlock(*watch, 0)));
    notify();
    EXPECT_EQ(before, BackChannelCount(*mOtherHost));
}

// The messages waiting on a connection's back channel (taken off it), as received.
std::vector<std::unique_ptr<DBMesg>> TakeBackChannel(RCConnection& connection) {
    static std::vector<std::unique_ptr<DBMesg>>* taken = nullptr;
    std::vector<std::unique_ptr<DBMesg>> out;
    taken = &out;
    const Bytes block = connection.PackBackChannel();
    EXPECT_EQ(0, int(RCBackChannel::ProcessBackChannel(
                     block.data(), block.size(), &connection,
                     +[](RCConnection*, long, const unsigned char* data, unsigned short length) {
                         auto message = std::make_unique<DBMesg>(DBMesg::kTextNoticeCapacity);
                         EXPECT_TRUE(message->Load(data, length) && message->UnMarshall());
                         taken->push_back(std::move(message));
                         return 0;
                     })));
    taken = nullptr;
    return out;
}

// A guest's message to the holder of a record through the host reaches the guest that holds
// it, naming the file by the id the host gave that guest (the only id it knows the file by),
// and nobody else; once the holder has left the file it reaches nobody.
TEST_F(DBRemoteLockTest, AConflictMessageNamesTheFileAsTheHoldingGuestKnowsIt) {
    mRecord->SetRootId(mFileId);  // as the guest's login records it
    mRecordB->SetRootId(mForeignId);
    const Path record = Record(3);
    std::unique_ptr<DBLock> held;
    ASSERT_EQ(0, int(Lock(*mGuestUser, 9, record, held)));
    std::unique_ptr<DBLock> refused;
    const DBError conflict = Lock(*mB.mUser, 9, record, refused);
    ASSERT_EQ(8003, int(conflict));
    DBLockError info;
    ASSERT_TRUE(info.Retrieve(conflict));
    (void)TakeBackChannel(*mHost);
    (void)TakeBackChannel(*mOtherHost);

    DBNotifyPkg package;
    package.mSenderName = unistring(L"Bea");
    package.mMessage = unistring(L"please");
    EXPECT_EQ(0, int(Manager().NotifyOfConflict(*mB.mUser, info, kDBAttnMessage, package)));
    RCSendingPool::Process().WaitUntilIdle();  // one-way: performed on a sending thread
    const std::vector<std::unique_ptr<DBMesg>> toA = TakeBackChannel(*mHost);
    ASSERT_EQ(1u, toA.size());
    EXPECT_EQ(uint32_t(kDBAttnMessage | kDBAttnHostFileId), toA[0]->GetMesgId());
    uint32_t fileId = 0;
    EXPECT_TRUE(toA[0]->GetFileId(fileId));
    EXPECT_EQ(mFileId, fileId);
    EXPECT_NE(uint32_t(mSerial), fileId);
    unistring text, sender;
    uint32_t value = 1;
    toA[0]->Reset();  // the last item first: the value, the sender, the message
    toA[0]->Pop(value);
    toA[0]->Pop(sender);
    toA[0]->Pop(text);
    EXPECT_EQ(0u, value);
    EXPECT_EQ("Bea", CatalogTest::Std(sender));
    EXPECT_EQ("please", CatalogTest::Std(text));
    EXPECT_TRUE(TakeBackChannel(*mOtherHost).empty());

    // A has left the file (its record is gone): the message reaches nobody.
    if (NetHostSession* host = NetHostSession::Get(false)) host->RemoveGuestFile(*mRecord);
    EXPECT_EQ(0, int(Manager().NotifyOfConflict(*mB.mUser, info, kDBAttnMessage, package)));
    RCSendingPool::Process().WaitUntilIdle();
    EXPECT_TRUE(TakeBackChannel(*mHost).empty());
    EXPECT_TRUE(TakeBackChannel(*mOtherHost).empty());
    Manager().LocalKillAllLocks(HolderA(), 0, true);
}

// Records a guest locks together are the host's locks, each granted there to the guest's
// session over its connection as one at a time would be, up to the one another guest holds;
// nothing is kept in this process under the guest's own id of the file.
TEST_F(DBRemoteLockTest, RecordsAGuestLocksTogetherAreLockedOnTheHost) {
    Path items{std::in_place, 0};
    items.Concat(kTableKey, KItems);
    const std::vector<HBSerialKey<9>> rids = {HBSerialKey<9>(1), HBSerialKey<9>(2), HBSerialKey<9>(3),
                                              HBSerialKey<9>(4)};
    std::unique_ptr<DBLock> theirs;
    ASSERT_EQ(0, int(Lock(*mB.mUser, DBLockManager::kSharedEdit, Record(3), theirs)));
    const auto elsewhere = [&] {
        size_t n = 0;
        for (const DBLockMgr::InfoView& view : Manager().Inspect()) n += view.mFileId != mSerial;
        return n;
    };
    const size_t before = elsewhere();
    size_t locked = 99;
    const DBError error = DBLockManager::Get().LockEach(DBLockManager::kSharedEdit,
                                                        DBLockUser(*mGuestUser, kTransaction), items, rids.data(),
                                                        rids.size(), 0, locked);
    EXPECT_EQ(int(DBLockManager::kConflict), int(error));
    EXPECT_EQ(2u, locked);
    for (uint8_t id : {uint8_t(1), uint8_t(2)}) {
        SCOPED_TRACE(int(id));
        const auto granted = GrantedAt(Record(id));
        ASSERT_EQ(1u, granted.size());
        EXPECT_EQ(kGuestSession, granted[0].mSession);
        EXPECT_EQ(mHost.get(), granted[0].mConnection);
        std::unique_ptr<DBLock> refused;
        EXPECT_EQ(int(DBLockManager::kConflict), int(Lock(*mB.mUser, DBLockManager::kSharedEdit, Record(id), refused)));
    }
    EXPECT_TRUE(GrantedAt(Record(4)).empty());
    // Nothing under any other id of the file.
    EXPECT_EQ(before, elsewhere());
    // Named by the guest's holder, one record after the other, each is upgraded and given
    // back on the host.
    for (uint8_t id : {uint8_t(1), uint8_t(2)}) {
        SCOPED_TRACE(int(id));
        DBLock named(*mGuestUser, Record(id), DBLockManager::kSharedEdit, DBLockUser(*mGuestUser, kTransaction));
        ASSERT_EQ(0, int(DBLockManager::Get().Upgrade(named, DBLockManager::kExclusiveEdit, 0)));
        const auto upgraded = GrantedAt(Record(id));
        ASSERT_EQ(1u, upgraded.size());
        EXPECT_EQ(DBLockManager::kExclusiveEdit, upgraded[0].mKind);
        EXPECT_EQ(0, int(DBLockManager::Get().Unlock(named, 0)));
        EXPECT_TRUE(GrantedAt(Record(id)).empty());
    }
    EXPECT_EQ(before, elsewhere());
    Manager().LocalKillAllLocks(HolderA(), mSerial, true);
    Manager().LocalKillAllLocks(HolderB(), mSerial, true);
}

}  // namespace
}  // namespace Quarn::FieldTest

// Two guest processes sharing one file of a real host process on loopback, each driven by
// lock commands on its standard input (tools/qxdbguest).
namespace Quarn::HostedTest {
namespace {

class HostedLockTest : public HostedFileFixture {
protected:
    static void Send(TestHost::HostProcess& guest, const std::string& command) {
        const std::string line = command + "\n";
        ASSERT_EQ(::write(guest.input, line.data(), line.size()), ssize_t(line.size()));
    }
    static std::string Answer(TestHost::HostProcess& guest, int milliseconds = 60000) {
        std::string line;
        return guest.ReadLine(line, milliseconds) ? line : "<no answer>";
    }
    static std::string Ask(TestHost::HostProcess& guest, const std::string& command) {
        Send(guest, command);
        return Answer(guest);
    }
    static bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }
    // Lets a request that must wait reach the host before the test goes on; the outcome
    // does not depend on it, only which road the grant takes.
    static void Settle() { ::usleep(300000); }
};

TEST_F(HostedLockTest, TwoGuestProcessesShareAHostedFilesLocks) {
    const uint16_t port = StartHost();
    auto a = StartGuest(port, "Contacts");
    auto b = StartGuest(port, "Contacts");
    ASSERT_EQ(a->firstLine, "open");
    ASSERT_EQ(b->firstLine, "open");

    // Refused at once at time-out 0, with the holders in the way named.
    EXPECT_EQ(Ask(*a, "lock 10 0 1"), "lock 0");
    const std::string refused = Ask(*b, "lock 10 0 1");
    EXPECT_TRUE(StartsWith(refused, "lock 8003 ")) << refused;

    // Parked on the host, granted by Lock Finished once A gives the lock back.
    Send(*b, "lock 10 forever 1");
    Settle();
    EXPECT_EQ(Ask(*a, "unlock 1"), "unlock 0");
    EXPECT_EQ(Answer(*b), "lock 0");
    EXPECT_EQ(Ask(*b, "unlock 1"), "unlock 0");

    // Timed out on the host.
    EXPECT_EQ(Ask(*a, "lock 10 0 2"), "lock 0");
    EXPECT_TRUE(StartsWith(Ask(*b, "lock 10 1 2"), "lock 8003 "));

    // An upgrade that waits, granted once the other shared lock goes.
    EXPECT_EQ(Ask(*a, "lock 6 0 3"), "lock 0");
    EXPECT_EQ(Ask(*b, "lock 6 0 3"), "lock 0");
    Send(*b, "upgrade 10 forever 3");
    Settle();
    EXPECT_EQ(Ask(*a, "unlock 3"), "unlock 0");
    EXPECT_EQ(Answer(*b), "upgrade 0");
    // B holds 10 alone now: A is refused.
    EXPECT_TRUE(StartsWith(Ask(*a, "lock 6 0 3"), "lock 8003 "));

    // B's watchers hear A's change over the back channel: the table's, and the one its
    // session keeps on the whole file since its login.
    EXPECT_EQ(Ask(*b, "watch"), "watch 0");
    EXPECT_EQ(Ask(*a, "notify"), "notify 0");
    std::string notices;
    for (int round = 0; round < 100 && (notices = Ask(*b, "notices")) != "notices 2"; ++round) ::usleep(100000);
    EXPECT_EQ(notices, "notices 2");

    // A leaves: its locks go and B's parked request is granted.
    Send(*b, "lock 10 forever 2");
    Settle();
    a->Stop();
    EXPECT_EQ(Answer(*b), "lock 0");
}

// The host names the guest in the way by the session name it reported and the account it
// logged in with, whether it refuses at once or after a wait.
TEST_F(HostedLockTest, AConflictNamesTheGuestHoldingTheLock) {
    const uint16_t port = StartHost();
    auto a = StartGuest(port, "Contacts", {"--session", "Pat at desk 4"});
    auto b = StartGuest(port, "Contacts", {"--session", "Sam"});
    ASSERT_EQ(a->firstLine, "open");
    ASSERT_EQ(b->firstLine, "open");

    EXPECT_EQ(Ask(*a, "lock 10 0 1"), "lock 0");
    EXPECT_EQ(Ask(*b, "lock 10 0 1"), "lock 8003 Pat at desk 4 (alice)");
    EXPECT_EQ(Ask(*b, "lock 10 1 1"), "lock 8003 Pat at desk 4 (alice)");
    EXPECT_EQ(Ask(*a, "unlock 1"), "unlock 0");

    EXPECT_EQ(Ask(*b, "lock 6 0 2"), "lock 0");
    EXPECT_EQ(Ask(*a, "lock 10 0 2"), "lock 8003 Sam (alice)");
}

TEST_F(HostedLockTest, AGuestWaitingOnAHostThatDiesEndsWith20603) {
    const uint16_t port = StartHost();
    auto a = StartGuest(port, "Contacts");
    auto b = StartGuest(port, "Contacts", kShortKeepAlive);
    ASSERT_EQ(a->firstLine, "open");
    ASSERT_EQ(b->firstLine, "open");
    EXPECT_EQ(Ask(*a, "lock 10 0 1"), "lock 0");
    Send(*b, "lock 10 forever 1");
    Settle();
    // B's keep-alive finds the host gone after a keep-alive period of quiet.
    mHosts[0]->Kill();
    EXPECT_EQ(Answer(*b, 180000), "lock 20603");
}

}  // namespace
}  // namespace Quarn::HostedTest
