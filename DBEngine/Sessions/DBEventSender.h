#pragma once
// Reports of who opened, closed, logged into or was refused a database file, posted as
// engine events to the listener of the storage engine's event queue. Without a listener
// nothing is built: the queue is looked at first.
//
// What the fields of an EngineEventMsg carry here:
//   mValue             the guest's connection id (guest events)
//   mSecondValue       the session's id, or the guest's id
//   mFileSerialNumber  the database file's serial number
//   mValues            the caller's three values (refusals)
//   mText              the account name (the guest account by its engine text)
//   mTexts             the session's name, the extended-privilege keyword of the login,
//                      the privilege set's stored name
//   mFileName, mPath*  the name part of the file's path, and the path

#include <memory>

#include "HBAM/Cache/EngineEventMsg.h"
#include "Support/Runtime/RefCountedObj.h"

namespace Quarn {

class DBAuthenticationInfo;
class DBFileUser;
class NetGuestFile;
class UniversalPath;

class DBEventSender {
public:
    // Engine text (group, id) that names the guest account in events.
    static constexpr unsigned long kGuestNameGroup = 129;
    static constexpr unsigned long kGuestNameId = 102;

    // The slots of EngineEventMsg::mTexts.
    enum : int { kSessionNameText = 0, kPrivilegeExtensionText = 1, kPrivilegeSetNameText = 2 };

    // A message of the code for the account: the guest account's stored name is replaced
    // by its engine text.
    static std::unique_ptr<EngineEventMsg> NewEngineEventMsg(long code, const unistring& userName);

    // An event of a file user's login: the login's account and keyword, the file user's
    // file, session and privilege set.
    static void Send(long code, const DBAuthenticationInfo& login, const DBFileUser& fileUser);
    // As above, with the privilege set's name given.
    static void Send(long code, const DBAuthenticationInfo& login, const DBFileUser& fileUser,
                     const unistring& privilegeSetName);
    // A refused login to the file at path: no ids, the caller's three values.
    static void Send(long code, const DBAuthenticationInfo& login, const unistring& sessionName,
                     const UniversalPath& path, unsigned long first, unsigned long second, unsigned long third);
    // An event of a guest's record on a host, under the given session name or the
    // record's own; nothing for a null record.
    static void Send(long code, const unistring& sessionName, const RefCountedObjPtr<NetGuestFile>& record);
    static void Send(long code, const RefCountedObjPtr<NetGuestFile>& record);
};

}  // namespace Quarn
