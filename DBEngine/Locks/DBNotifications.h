#pragma once
// A session's notification service: it files the engine messages addressed to the
// session into three queues and processes them, and it delivers messages, inside the
// process or to a guest over a connection's back channel.
//   queue 1: catalog resets, index changes, catalog changes of the file's own catalogs
//            and of base tables' catalog nodes, and every other key notice
//   queue 2: the other catalog changes
//   queue 4: attention messages (kinds 16 to 112)
// Record changes (kind 1) are not queued: they go to the session's record-change sink,
// which folds them into the tables' collectors.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "DBEngine/Locks/DBMesg.h"
#include "Support/Runtime/Mutex.h"

namespace Quarn {

class DBFileUser;
class DBSession;
class RCConnection;

// Takes the record-change messages of a session: the file user they concern, the key
// path (table id, and for one record the record id third) and the message id.
class DBRecordChangeSink {
public:
    virtual ~DBRecordChangeSink() = default;
    virtual void AddRecordChange(DBFileUser& fileUser, const HBAbstractKey& keyPath, uint32_t mesgId) = 0;
};

// The service thread that files record changes away from the sender's thread: it owns
// each message it is given, delivers it with DBNotifications::LocalSendMesg and frees it.
class DBMesgForwarder {
public:
    virtual ~DBMesgForwarder() = default;
    virtual void ForwardMesg(DBMesg* message) = 0;
    // Takes a run of messages, delivered in their order after those forwarded before; the
    // list is left empty. A thread may take the run in one hand-over.
    virtual void ForwardMesgs(std::vector<std::unique_ptr<DBMesg>>& messages) {
        for (std::unique_ptr<DBMesg>& message : messages) ForwardMesg(message.release());
        messages.clear();
    }
};

// The handler of queued messages: true when done, false to keep the message queued.
bool DBHandleMessage(DBSession* session, DBMesg* message);

class DBNotifications {
public:
    // Queue bits of ProcessNotifications.
    enum : uint16_t { kQueue1 = 1, kQueue2 = 2, kQueue4 = 4 };
    // Which queue a filed message goes to (kind 1 goes to none: 0).
    static uint16_t ChooseQueue(const DBMesg& message);
    // A back-channel message longer than this is not an engine message of this system.
    static constexpr uint32_t kBackChannelCapacity = DBMesg::kTextNoticeCapacity;

    // The service of a session, reachable by the session's id while it lives.
    explicit DBNotifications(DBSession& session);
    DBNotifications(const DBNotifications&) = delete;
    DBNotifications& operator=(const DBNotifications&) = delete;
    // Messages still queued go with the queues.
    ~DBNotifications();

    // Installs ProcessBackChannel as the back-channel callback of all connections.
    static void Startup();
    // The back-channel callback: the code is not used (the id is inside the bytes). An
    // image over 800 bytes, or one that does not check out, is dropped and logged.
    static int ProcessBackChannel(RCConnection* connection, long code, const unsigned char* bytes,
                                  unsigned short length);

    // The service thread; none: record changes are delivered on the sender's thread. Once
    // it returns, no sender still uses the thread it replaced.
    static void SetServiceThread(DBMesgForwarder* thread);
    // The sink of this session's record changes (the session's own unless replaced); none:
    // they are dropped.
    void SetRecordSink(DBRecordChangeSink* sink) { mRecordSink.store(sink); }

    // Sends a message (kept by the caller): to a guest's back channel when its destination
    // has a connection (dropped when the connection is not established); a record change
    // through the service thread; anything else to its session at once.
    static void SendMesg(DBMesg& message);
    // Sends each message of the run as SendMesg would, in order, taking them; the record
    // changes among them go to the service thread in one hand-over. The list is left empty.
    static void SendMesgs(std::vector<std::unique_ptr<DBMesg>>& messages);
    // Delivers to the destination session of this process, if it lives.
    static void LocalSendMesg(DBMesg& message);

    // Files a copy of the message for this session.
    void InsertMesg(const DBMesg& message);
    // Processes queues 1, 2 and 4 in that order, as their bits say. A queue being
    // processed elsewhere is waited for when wait is set, otherwise skipped.
    void ProcessNotifications(uint16_t flags, bool wait);

    const DBMesgAddr& GetAddress() const { return mAddress; }
    DBSession& GetSession() const { return mSession; }
    DBMesgList& GetQueue(uint16_t bit);
    // The lock of a queue: its processor holds the writer side.
    SharingLock& GetQueueLock(uint16_t bit);

private:
    // Gives an owned message to the service thread, or delivers it here without one.
    static void HandToServiceThread(std::unique_ptr<DBMesg> message);
    static void HandToServiceThread(std::vector<std::unique_ptr<DBMesg>>& messages);

    static std::atomic<DBMesgForwarder*> sServiceThread;

    DBSession& mSession;
    DBMesgAddr mAddress;
    std::atomic<DBRecordChangeSink*> mRecordSink{nullptr};
    DBMesgList mQueue1, mQueue2, mQueue4;
    SharingLock mLock1, mLock2, mLock4;
};

}  // namespace Quarn
