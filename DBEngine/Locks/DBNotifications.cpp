#include "DBEngine/Locks/DBNotifications.h"

#include <algorithm>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Remote/RCConnection.h"
#include "HBAM/Remote/RCLog.h"

namespace Quarn {

namespace {

// The services of the living sessions, found by session id. Held while a message is
// filed, so that a service is not destroyed under its filing.
struct ServiceList {
    Mutex mMutex;
    std::vector<DBNotifications*> mServices;  // guarded by mMutex
};

ServiceList& Services() {
    static ServiceList* list = new ServiceList;  // outlives every session
    return *list;
}

uint32_t KindOf(uint32_t id) { return id & 0xFF; }

bool StartsWith(const HBAbstractKey& key, const HBAbstractKey& prefix) {
    return key.Length() >= prefix.Length() &&
           std::equal(prefix.Bytes() + 1, prefix.Bytes() + 1 + prefix.Length(), key.Bytes() + 1);
}

}  // namespace

std::atomic<DBMesgForwarder*> DBNotifications::sServiceThread{nullptr};

namespace {
// Senders hold it shared while they hand a message over, so that replacing the thread
// waits for them and the old thread can be deleted safely.
std::shared_mutex& ServiceThreadLock() {
    static std::shared_mutex lock;
    return lock;
}
}  // namespace

void DBNotifications::SetServiceThread(DBMesgForwarder* thread) {
    std::unique_lock<std::shared_mutex> hold(ServiceThreadLock());
    sServiceThread.store(thread);
}

void DBNotifications::HandToServiceThread(std::unique_ptr<DBMesg> message) {
    {
        std::shared_lock<std::shared_mutex> hold(ServiceThreadLock());
        if (DBMesgForwarder* thread = sServiceThread.load()) {
            thread->ForwardMesg(message.release());
            return;
        }
    }
    LocalSendMesg(*message);
}

void DBNotifications::HandToServiceThread(std::vector<std::unique_ptr<DBMesg>>& messages) {
    if (messages.empty()) return;
    {
        std::shared_lock<std::shared_mutex> hold(ServiceThreadLock());
        if (DBMesgForwarder* thread = sServiceThread.load()) {
            thread->ForwardMesgs(messages);
            return;
        }
    }
    for (std::unique_ptr<DBMesg>& message : messages) LocalSendMesg(*message);
    messages.clear();
}

// ---- routing ----

uint16_t DBNotifications::ChooseQueue(const DBMesg& message) {
    const uint32_t kind = KindOf(message.GetMesgId());
    if (kind == kDBAttnRecord) return 0;
    if (kind >= kDBAttnMessage && kind <= kDBAttnDisconnectWait) return kQueue4;
    if (kind != kDBAttnCatalogChange) return kQueue1;
    // A catalog change stays in queue 1 when it concerns the file's own catalog,
    // privileges or file references, or a base table's catalog node.
    HBKey<255> path;
    message.GetKeyPath(path);
    HBKey<255> first, second;
    path.Extract(first, 1);
    path.Extract(second, 2);
    if (first == KCatalog || first == KFileReferences || StartsWith(path, KPrivileges)) return kQueue1;
    if (path.SubKeyCount() >= 1 && DBTableAlias::IsBaseTable(first) && second == KCatalog) return kQueue1;
    return kQueue2;
}

// ---- the service of a session ----

DBNotifications::DBNotifications(DBSession& session) : mSession(session) {
    mAddress.Set(session);
    mRecordSink.store(&session.GetRecordChangeSink());
    ServiceList& list = Services();
    MutexHolder hold(list.mMutex);
    list.mServices.push_back(this);
}

DBNotifications::~DBNotifications() {
    ServiceList& list = Services();
    MutexHolder hold(list.mMutex);
    list.mServices.erase(std::remove(list.mServices.begin(), list.mServices.end(), this), list.mServices.end());
}

DBMesgList& DBNotifications::GetQueue(uint16_t bit) {
    return bit == kQueue4 ? mQueue4 : bit == kQueue2 ? mQueue2 : mQueue1;
}

SharingLock& DBNotifications::GetQueueLock(uint16_t bit) {
    return bit == kQueue4 ? mLock4 : bit == kQueue2 ? mLock2 : mLock1;
}

void DBNotifications::Startup() { RCConnection::sBackChannelCallback.store(&DBNotifications::ProcessBackChannel); }

int DBNotifications::ProcessBackChannel(RCConnection* connection, long, const unsigned char* bytes,
                                        unsigned short length) {
    if (length > kBackChannelCapacity) {
        RemoteLog(kLogHBAMRemote, "engine message of " + std::to_string(length) + " bytes dropped: over " +
                                      std::to_string(kBackChannelCapacity));
        return 0;
    }
    auto message = std::make_unique<DBMesg>(kBackChannelCapacity);
    if (!message->Load(bytes, length) || !message->UnMarshall()) {
        RemoteLog(kLogHBAMRemote, "malformed engine message of " + std::to_string(length) + " bytes dropped");
        return 0;
    }
    message->SetReplyConnection(connection);
    HandToServiceThread(std::move(message));
    return 0;
}

void DBNotifications::SendMesg(DBMesg& message) {
    if (RCConnection* connection = message.mDestination.GetConnection()) {
        if (!connection->IsConnected()) return;
        message.Marshall();
        // The queue copies the image; a message it cannot take is dropped like one for a
        // connection that is down.
        connection->PostBackChannelMsg(new BackChannelMsg(long(message.GetMesgId()),
                                                          const_cast<unsigned char*>(message.GetBuffer()),
                                                          static_cast<unsigned short>(message.GetUsedLength()), true));
        return;
    }
    if (KindOf(message.GetMesgId()) == kDBAttnRecord) {
        // The sender does not wait for the tables: the service thread files record changes.
        HandToServiceThread(std::make_unique<DBMesg>(message));
        return;
    }
    LocalSendMesg(message);
}

void DBNotifications::SendMesgs(std::vector<std::unique_ptr<DBMesg>>& messages) {
    std::vector<std::unique_ptr<DBMesg>> changes;
    for (std::unique_ptr<DBMesg>& message : messages) {
        if (!message->mDestination.GetConnection() && KindOf(message->GetMesgId()) == kDBAttnRecord)
            changes.push_back(std::move(message));
        else
            SendMesg(*message);
    }
    messages.clear();
    HandToServiceThread(changes);
}

void DBNotifications::LocalSendMesg(DBMesg& message) {
    message.Marshall();
    if (message.mDestination.GetConnection()) return;
    ServiceList& list = Services();
    MutexHolder hold(list.mMutex);
    for (DBNotifications* service : list.mServices)
        if (service->mAddress.GetSessionID() == message.mDestination.GetSessionID()) service->InsertMesg(message);
}

void DBNotifications::InsertMesg(const DBMesg& message) {
    auto copy = std::make_unique<DBMesg>(message);
    uint32_t id = copy->GetMesgId();
    if (id & kDBAttnHostFileId) {
        // The file id is the one the holder's lock manager knows the file by: a hosted
        // file's id on its host (through the connection the message came on), a local
        // file's own. It becomes the session's id of that file. A notice for a file the
        // session does not have is dropped: kept under the foreign id it could reach
        // another file whose own id happens to be equal.
        uint32_t hostId = 0;
        if (!copy->GetFileId(hostId)) return;
        const RefCountedObjPtr<DBFileUser> fileUser =
            mSession.GetFileUserRefFromHostID(hostId, message.mReplyAddress.GetConnection());
        if (!fileUser) return;
        copy->SetFileId(DBTransaction::GetFileId(*fileUser));
        id &= ~uint32_t(kDBAttnHostFileId);
        copy->SetMesgId(id);
        copy->Marshall();
    }
    const uint16_t queue = ChooseQueue(*copy);
    if (queue != 0) {
        GetQueue(queue).AddMessage(copy.release());
        return;
    }
    uint32_t fileId = 0;
    HBKey<255> path;
    if (!copy->GetFileId(fileId) || !copy->GetKeyPath(path)) return;
    DBFileUser* fileUser = mSession.GetFileUserFromID(fileId);
    DBRecordChangeSink* sink = mRecordSink.load();
    if (fileUser && sink) sink->AddRecordChange(*fileUser, path, id);
}

void DBNotifications::ProcessNotifications(uint16_t flags, bool wait) {
    for (uint16_t bit : {kQueue1, kQueue2, kQueue4}) {
        if (!(flags & bit) || GetQueue(bit).IsEmpty()) continue;
        SharingLock& lock = GetQueueLock(bit);
        if (wait)
            lock.WriterGrab();
        else if (!lock.TryWriterGrab())
            continue;
        GetQueue(bit).ProcessMessages(DBHandleMessage, &mSession);
        lock.WriterRelease();
    }
}

// ---- handling ----

bool DBHandleMessage(DBSession* session, DBMesg* message) {
    if (!session) return true;
    message->Reset();
    uint32_t fileId = 0;
    DBFileUser* fileUser = message->GetFileId(fileId) ? session->GetFileUserFromID(fileId) : nullptr;
    if (!fileUser) return true;
    HBKey<255> path;
    message->GetKeyPath(path);
    switch (KindOf(message->GetMesgId())) {
    case kDBAttnCatalogChange:
        // Another user changed the node in the file: a cached copy of it goes. While a
        // position still stands inside that copy the message stays queued for later.
        return fileUser->NotifyCatalogChange(path, true);
    case kDBAttnCatalogReset:
        fileUser->NotifyCatalogChange(KNull, false);
        return true;
    case kDBAttnIndexChange:
        // Index sets are dropped and reloaded by the catalogs' change handling.
        fileUser->NotifyCatalogChange(path, false);
        return true;
    default:
        return true;
    }
}

}  // namespace Quarn
