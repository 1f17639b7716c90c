/*
 * Builds engine events about logins and opened files and posts them to the storage engine's event
 * queue. Each Send that builds a message fetches the queue first and returns when there is none,
 * then fills a message from the login, the file user or the guest's record and releases it to the
 * queue. NewEngineEventMsg settles the account name for them all, and NewFileUserMsg does the part
 * common to the two file-user forms, which differ only in where the privilege set's name comes
 * from.
 */
#include "DBEngine/Sessions/DBEventSender.h"

#include "DBEngine/Schema/DBUserAccount.h"
#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBResource.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sessions/NetGuestFile.h"
#include "DBEngine/Sessions/NetHostInternalFileUser.h"
#include "DBEngine/Schema/DBPrivileges.h"
#include "HBAM/Remote/RCConnection.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "Support/Files/UniversalPath.h"

namespace Quarn {

namespace {

// The listener's queue; null when none listens.
MsgQ* GetEventQueue() { return HBEngine::sEngine ? HBEngine::sEngine->mEventQueue.load() : nullptr; }

void SetPath(EngineEventMsg& message, const UniversalPath& path) {
    message.mFileName = path.mName;
    message.mPathType = path.mType;
    message.mPathDirectory = path.mPath;
    message.mPathName = path.mName;
}

// The file-user event without its privilege set's name.
std::unique_ptr<EngineEventMsg> NewFileUserMsg(long code, const DBAuthenticationInfo& login,
                                               const DBFileUser& fileUser) {
    // Starts from the account name alone; file and session are added only when the file user has
    // them, so a field the listener finds unset means that part was missing.
    std::unique_ptr<EngineEventMsg> message = DBEventSender::NewEngineEventMsg(code, login.GetUserName());
    // Callers name a file user with a file; one without gives an event without a file.
    if (const HBFile* storage = fileUser.GetDatabaseStorage()) {
        message->mFileSerialNumber = storage->mSerialNumber;
        SetPath(*message, storage->GetUniversalPath());
    }
    if (const DBSession* session = fileUser.GetSession()) {
        message->mSecondValue = session->GetID();
        message->mTexts[DBEventSender::kSessionNameText] = session->GetSessionName();
    }
    message->mTexts[DBEventSender::kPrivilegeExtensionText] = login.GetPrivilegeExtension();
    return message;
}

}  // namespace

// Only an exact match with the stored guest name is replaced by the engine text; another account's
// name goes into the event as it stands.
std::unique_ptr<EngineEventMsg> DBEventSender::NewEngineEventMsg(long code, const unistring& userName) {
    if (userName == DBUserAccount::sGuestAccountName)
        return std::make_unique<EngineEventMsg>(code, DBResource::GetResourceString(kGuestNameGroup, kGuestNameId, 1));
    return std::make_unique<EngineEventMsg>(code, userName);
}

void DBEventSender::Send(long code, const DBAuthenticationInfo& login, const DBFileUser& fileUser) {
    // The pointer is read once, so that the test and the post below use the same queue even if the
    // engine's listener changes in between.
    MsgQ* queue = GetEventQueue();
    if (!queue) return;
    std::unique_ptr<EngineEventMsg> message = NewFileUserMsg(code, login, fileUser);
    message->mTexts[kPrivilegeSetNameText] = fileUser.GetPrivilegeSetNameNonLocalized();
    // Ownership goes to the queue here; the message must be complete before this and not touched
    // after.
    queue->PostMsg(message.release());
}

void DBEventSender::Send(long code, const DBAuthenticationInfo& login, const DBFileUser& fileUser,
                         const unistring& privilegeSetName) {
    MsgQ* queue = GetEventQueue();
    if (!queue) return;
    std::unique_ptr<EngineEventMsg> message = NewFileUserMsg(code, login, fileUser);
    // The given name is used without asking the file user for its own, so it may differ from the
    // set the file user holds now.
    message->mTexts[kPrivilegeSetNameText] = privilegeSetName;
    queue->PostMsg(message.release());
}

void DBEventSender::Send(long code, const DBAuthenticationInfo& login, const unistring& sessionName,
                         const UniversalPath& path, unsigned long first, unsigned long second, unsigned long third) {
    MsgQ* queue = GetEventQueue();
    if (!queue) return;
    std::unique_ptr<EngineEventMsg> message = NewEngineEventMsg(code, login.GetUserName());
    message->mTexts[kSessionNameText] = sessionName;
    message->mTexts[kPrivilegeExtensionText] = login.GetPrivilegeExtension();
    // Keeps the low 32 bits: where unsigned long has 64, 0x100000002 arrives as 2.
    message->mValues[0] = static_cast<uint32_t>(first);
    message->mValues[1] = static_cast<uint32_t>(second);
    message->mValues[2] = static_cast<uint32_t>(third);
    SetPath(*message, path);
    queue->PostMsg(message.release());
}

void DBEventSender::Send(long code, const unistring& sessionName, const RefCountedObjPtr<NetGuestFile>& record) {
    MsgQ* queue = GetEventQueue();
    // The record is tested before anything is read from it, as the login, the connection and the
    // file user all come through it.
    if (!queue || !record) return;
    std::unique_ptr<EngineEventMsg> message = NewEngineEventMsg(code, record->GetLogin().GetUserName());
    // A record without a connection still gives an event; its mValue just stays as the message was
    // made.
    if (const RCConnection* connection = record->GetConnection()) message->mValue = connection->mId;
    message->mSecondValue = record->GetGuestId();
    if (const HBFile* storage = record->GetHostFileUser().GetDatabaseStorage()) {
        message->mFileSerialNumber = storage->mSerialNumber;
        SetPath(*message, storage->GetUniversalPath());
    }
    message->mTexts[kSessionNameText] = sessionName;
    message->mTexts[kPrivilegeExtensionText] = record->GetLogin().GetPrivilegeExtension();
    // The record's privileges need not be a DBPrivilegeSet; for any other kind the cast gives null
    // and the name's slot is left unfilled.
    if (const auto* set = dynamic_cast<const DBPrivilegeSet*>(record->GetPrivileges()))
        message->mTexts[kPrivilegeSetNameText] = set->GetNameNonLocalized();
    queue->PostMsg(message.release());
}

void DBEventSender::Send(long code, const RefCountedObjPtr<NetGuestFile>& record) {
    // Tested here as well as in the call below, because the session name is read from the record
    // before that call is made.
    if (record) Send(code, record->GetSessionName(), record);
}

}  // namespace Quarn
