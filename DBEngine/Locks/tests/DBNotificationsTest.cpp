#include "DBEngine/Locks/DBNotifications.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Locks/DBNotifyPkg.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Remote/RCConnection.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Runtime/CRC.h"
#include "Support/Text/unistring.h"

using namespace Quarn;

namespace {

const HBSerialKey<5> kBaseTable(129);
const HBSerialKey<5> kOccurrence(1065088);

HBKey<255> Path(std::initializer_list<const HBAbstractKey*> parts) {
    HBKey<255> path;
    path = KNull;
    for (const HBAbstractKey* part : parts) path.Append(*part);
    return path;
}

std::unique_ptr<DBMesg> KeyNotice(uint32_t id, const HBAbstractKey& path, uint32_t session, uint32_t fileId = 0) {
    auto m = std::make_unique<DBMesg>(DBMesg::CapacityFor(id));
    m->SetMesgId(id);
    m->Push(fileId);
    m->Push(path);
    m->mDestination.Set(session, nullptr);
    return m;
}

std::unique_ptr<DBMesg> TextNotice(uint32_t id, uint32_t session) {
    auto m = std::make_unique<DBMesg>(DBMesg::CapacityFor(id));
    m->SetMesgId(id);
    m->Push(uint32_t(0));
    unistring text, name;
    text.push_back('?');
    name.push_back('b');
    name.push_back('o');
    m->Push(text);
    m->Push(name);
    m->Push(uint32_t(3));
    m->mDestination.Set(session, nullptr);
    m->mReplyAddress.Set(8, nullptr);
    return m;
}

struct RecordingUser : DBFileUser {
    using DBFileUser::DBFileUser;
    void OnCloseRequest(const unsigned long& id, const DBNotifyPkg& package, const DBMesgAddr& reply) override {
        mCloses.push_back({id, package.mValue, reply.GetSessionID(), reply.GetConnection()});
    }
    struct Close {
        unsigned long id;
        uint32_t value;
        uint32_t replySession;
        RCConnection* replyConnection;
    };
    std::vector<Close> mCloses;
};

struct RecordingSink : DBRecordChangeSink {
    void AddRecordChange(DBFileUser& fileUser, const HBAbstractKey& keyPath, uint32_t mesgId) override {
        HBKey<255> path;
        path = keyPath;
        mChanges.push_back({&fileUser, path, mesgId});
    }
    struct Change {
        DBFileUser* fileUser;
        HBKey<255> path;
        uint32_t id;
    };
    std::vector<Change> mChanges;
};

struct RecordingThread : DBMesgForwarder {
    void ForwardMesg(DBMesg* message) override { mForwarded.emplace_back(message); }
    std::vector<std::unique_ptr<DBMesg>> mForwarded;
};

// A session with one open file (file id 0: no database file) and its notification service.
struct Listener {
    explicit Listener(uint32_t id) : mSession(id), mService(mSession) {
        mUser = new RecordingUser(Locale(Locale::kEnglish), &mSession, nullptr);
        mSession.AddFileUser(*mUser);
        mService.SetRecordSink(&mSink);
    }
    ~Listener() {
        mSession.RemoveFileUser(*mUser);
        mUser = nullptr;
    }
    DBSession mSession;
    DBNotifications mService;
    RefCountedObjPtr<RecordingUser> mUser;  // listed in the session while the listener lives
    RecordingSink mSink;
};

}  // namespace

TEST(DBNotifications, ChoosesTheQueueByKindAndPath) {
    ASSERT_TRUE(DBTableAlias::IsBaseTable(kBaseTable));
    ASSERT_TRUE(DBTableAlias::IsTableAlias(kOccurrence));
    const HBKey<3> other(std::in_place, 2, 1, 0x30);
    struct Case {
        uint32_t id;
        HBKey<255> path;
        uint16_t queue;
    };
    const Case cases[] = {
        {kDBAttnRecord | kDBAttnModify, Path({&kBaseTable}), 0},
        {kDBAttnCatalogReset, Path({}), 1},
        {kDBAttnIndexChange, Path({&kBaseTable, &other}), 1},
        {0, Path({&KStatus, &KDefaults}), 1},
        {4, Path({&other}), 1},
        {113, Path({&other}), 1},
        {kDBAttnMessage, Path({}), 4},
        {17, Path({}), 4},
        {111, Path({}), 4},
        {kDBAttnDisconnectWait, Path({}), 4},
        {kDBAttnCloseFile | kDBAttnHostFileId, Path({}), 4},
        {kDBAttnCatalogChange, Path({&KCatalog, &other}), 1},
        {kDBAttnCatalogChange | kDBAttnModify, Path({&KPrivileges, &other}), 1},
        {kDBAttnCatalogChange, Path({&KFileReferences}), 1},
        {kDBAttnCatalogChange, Path({&kBaseTable, &KCatalog, &other}), 1},
        {kDBAttnCatalogChange, Path({&kBaseTable, &KItems}), 2},
        {kDBAttnCatalogChange, Path({&kBaseTable}), 2},
        {kDBAttnCatalogChange, Path({&kOccurrence, &KCatalog}), 2},
        {kDBAttnCatalogChange, Path({&KStatus}), 2},
        {kDBAttnCatalogChange, Path({}), 2},
    };
    for (const Case& c : cases) {
        std::unique_ptr<DBMesg> m = DBMesg::IsTextNotice(c.id) ? TextNotice(c.id, 1) : KeyNotice(c.id, c.path, 1);
        EXPECT_EQ(c.queue, DBNotifications::ChooseQueue(*m)) << c.id << " " << c.path;
    }
}

// A message reaches the queue of its own session only; record changes go to the sink
// with their kinds, through the service thread when there is one.
TEST(DBNotifications, DeliversToTheAddressedSession) {
    Listener a(301), b(302);
    DBNotifications::SendMesg(*KeyNotice(kDBAttnCatalogChange, Path({&KCatalog}), 302));
    EXPECT_TRUE(a.mService.GetQueue(1).IsEmpty());
    EXPECT_FALSE(b.mService.GetQueue(1).IsEmpty());
    DBNotifications::SendMesg(*KeyNotice(kDBAttnCatalogChange, Path({&KCatalog}), 999));  // nobody

    const HBSerialKey<9> record(77);
    DBNotifications::SendMesg(*KeyNotice(kDBAttnRecord | kDBAttnAdd, Path({&kBaseTable, &KItems, &record}), 301));
    DBNotifications::SendMesg(*KeyNotice(kDBAttnRecord | kDBAttnModify, Path({&kBaseTable}), 301));
    DBNotifications::SendMesg(*KeyNotice(kDBAttnRecord, Path({&kBaseTable}), 301, 5));  // no such file
    ASSERT_EQ(2u, a.mSink.mChanges.size());
    EXPECT_EQ(a.mUser.Get(), a.mSink.mChanges[0].fileUser);
    EXPECT_EQ(Path({&kBaseTable, &KItems, &record}), a.mSink.mChanges[0].path);
    EXPECT_EQ(uint32_t(kDBAttnRecord | kDBAttnAdd), a.mSink.mChanges[0].id);
    EXPECT_EQ(Path({&kBaseTable}), a.mSink.mChanges[1].path);
    EXPECT_EQ(uint32_t(kDBAttnRecord | kDBAttnModify), a.mSink.mChanges[1].id);
    EXPECT_TRUE(b.mSink.mChanges.empty());
    EXPECT_TRUE(a.mService.GetQueue(1).IsEmpty());

    // With a service thread the sender only hands over a copy; the thread files it.
    RecordingThread thread;
    DBNotifications::SetServiceThread(&thread);
    std::unique_ptr<DBMesg> sent = KeyNotice(kDBAttnRecord | kDBAttnDelete, Path({&kBaseTable}), 302);
    DBNotifications::SendMesg(*sent);
    DBNotifications::SetServiceThread(nullptr);
    ASSERT_EQ(1u, thread.mForwarded.size());
    EXPECT_NE(sent.get(), thread.mForwarded[0].get());
    EXPECT_TRUE(b.mSink.mChanges.empty());
    DBNotifications::LocalSendMesg(*thread.mForwarded[0]);
    ASSERT_EQ(1u, b.mSink.mChanges.size());
    EXPECT_EQ(uint32_t(kDBAttnRecord | kDBAttnDelete), b.mSink.mChanges[0].id);

    // A host's file id that names no file of the session reaches nobody.
    DBNotifications::LocalSendMesg(*KeyNotice(kDBAttnCatalogReset | kDBAttnHostFileId, Path({}), 301, 0));
    EXPECT_TRUE(a.mService.GetQueue(1).IsEmpty());
}

// A conflict notice carries the file id of the lock manager that holds the lock: a hosted
// file's id on its host. It reaches the session's file of that host under the session's
// own id, never a local file whose own id happens to be the same number; without a
// connection the id is a local file's own.
TEST(DBNotifications, AHostsFileIdReachesOnlyTheFileItNames) {
    DBSession session(601);
    DBNotifications service(session);
    RCConnection connection(48, CRC{});
    connection.IncrementReferenceCount();
    UniversalPath localPath, hostedPath;
    localPath.mName = unistring(L"local.qx7");
    hostedPath.mName = unistring(L"hosted.qx7");
    hostedPath.mType = UniversalPath::kType_QXNet;
    HBFile localStorage(localPath), hostedStorage(hostedPath);
    hostedStorage.SetConnection(&connection);
    // The host knows the hosted file by the number that is the local file's own id.
    hostedStorage.mRemoteMainFileId = uint32_t(localStorage.mSerialNumber);
    ASSERT_NE(localStorage.mSerialNumber, hostedStorage.mSerialNumber);
    {
        DBFile localFile(&localStorage), hostedFile(&hostedStorage);
        RefCountedObjPtr<RecordingUser> local(new RecordingUser(Locale(Locale::kEnglish), &session, &localFile));
        RefCountedObjPtr<RecordingUser> hosted(new RecordingUser(Locale(Locale::kEnglish), &session, &hostedFile));
        session.AddFileUser(*local);
        session.AddFileUser(*hosted);
        auto notice = [&](RCConnection* from) {
            std::unique_ptr<DBMesg> m = TextNotice(kDBAttnMessage | kDBAttnHostFileId, 601);
            m->SetFileId(uint32_t(localStorage.mSerialNumber));
            m->mReplyAddress.Set(8, from);
            DBNotifications::LocalSendMesg(*m);
            service.ProcessNotifications(DBNotifications::kQueue4, true);
        };
        notice(&connection);
        EXPECT_TRUE(local->mCloses.empty());
        ASSERT_EQ(1u, hosted->mCloses.size());
        EXPECT_EQ(unsigned(kDBAttnMessage), hosted->mCloses[0].id);
        notice(nullptr);
        EXPECT_EQ(1u, hosted->mCloses.size());
        ASSERT_EQ(1u, local->mCloses.size());
        EXPECT_EQ(unsigned(kDBAttnMessage), local->mCloses[0].id);
        // Another host's connection names neither.
        RCConnection other(49, CRC{});
        other.IncrementReferenceCount();
        notice(&other);
        EXPECT_EQ(1u, hosted->mCloses.size());
        EXPECT_EQ(1u, local->mCloses.size());
        session.RemoveFileUser(*local);
        session.RemoveFileUser(*hosted);
        local->mCloses.clear();
        hosted->mCloses.clear();
    }
    hostedStorage.SetConnection(nullptr);
    EXPECT_EQ(1u, connection.GetReferenceCount());
}

// A message from a host's back channel lands in its session's queue with the connection
// it came on as its reply address; one the receiving buffer cannot hold, or whose bytes
// do not add up, is dropped.
TEST(DBNotifications, FilesBackChannelMessagesWithTheirConnection) {
    BackChannelCallback previous = RCConnection::sBackChannelCallback.load();
    DBNotifications::Startup();
    EXPECT_EQ(&DBNotifications::ProcessBackChannel, RCConnection::sBackChannelCallback.load());
    RCConnection::sBackChannelCallback.store(previous);

    Listener a(401);
    RCConnection connection(46, CRC{});
    connection.IncrementReferenceCount();
    {
        std::unique_ptr<DBMesg> m = TextNotice(kDBAttnCloseFile, 401);
        m->Marshall();
        std::vector<unsigned char> image(m->GetBuffer(), m->GetBuffer() + m->GetUsedLength());
        DBNotifications::ProcessBackChannel(&connection, 0, image.data(), uint16_t(image.size()));
        image[13] = 9;  // item count
        DBNotifications::ProcessBackChannel(&connection, 0, image.data(), uint16_t(image.size()));
        std::vector<unsigned char> big(DBNotifications::kBackChannelCapacity + 1);
        DBNotifications::ProcessBackChannel(&connection, 0, big.data(), uint16_t(big.size()));
        EXPECT_FALSE(a.mService.GetQueue(4).IsEmpty());

        // Another holder of the queue's lock defers its processing when nobody waits.
        a.mService.GetQueueLock(4).ReaderGrab();
        a.mService.ProcessNotifications(4, false);
        a.mService.GetQueueLock(4).ReaderRelease();
        EXPECT_TRUE(a.mUser->mCloses.empty());
        a.mService.ProcessNotifications(1 | 2 | 4, false);
        ASSERT_EQ(1u, a.mUser->mCloses.size());
        EXPECT_EQ(unsigned(kDBAttnCloseFile), a.mUser->mCloses[0].id);
        EXPECT_EQ(3u, a.mUser->mCloses[0].value);
        EXPECT_EQ(8u, a.mUser->mCloses[0].replySession);
        EXPECT_EQ(&connection, a.mUser->mCloses[0].replyConnection);
        EXPECT_TRUE(a.mService.GetQueue(4).IsEmpty());
    }
    EXPECT_EQ(1u, connection.GetReferenceCount());
}

// A message for a session across a connection that is not up goes nowhere.
TEST(DBNotifications, DropsMessagesForAConnectionThatIsDown) {
    Listener a(501);
    RCConnection connection(47, CRC{});
    connection.IncrementReferenceCount();
    std::unique_ptr<DBMesg> m = KeyNotice(kDBAttnCatalogReset, Path({}), 501);
    m->mDestination.SetConnection(&connection);
    DBNotifications::SendMesg(*m);
    DBNotifications::LocalSendMesg(*m);
    EXPECT_TRUE(a.mService.GetQueue(1).IsEmpty());
    m.reset();
    EXPECT_EQ(1u, connection.GetReferenceCount());
}

// Replacing the service thread waits for senders handing it a message, so the old thread
// can be deleted at once: under AddressSanitizer a sender touching a deleted thread fails.
TEST(DBNotifications, ReplacedServiceThreadIsNoLongerUsedOnceReplaced) {
    std::atomic<bool> stop{false};
    std::thread sender([&stop] {
        while (!stop.load()) DBNotifications::SendMesg(*KeyNotice(kDBAttnRecord | kDBAttnAdd, Path({&kBaseTable}), 9));
    });
    // A thread slow to take a message, so that senders are often inside it when it goes.
    struct SlowThread : RecordingThread {
        void ForwardMesg(DBMesg* message) override {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            RecordingThread::ForwardMesg(message);
        }
    };
    for (int round = 0; round < 200; ++round) {
        auto thread = std::make_unique<SlowThread>();
        DBNotifications::SetServiceThread(thread.get());
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        DBNotifications::SetServiceThread(nullptr);
        thread.reset();
    }
    stop.store(true);
    sender.join();
}
