#pragma once
// The session under which a host performs its guests' calls: the host's own file user of
// each file it serves, by the id the guests know the file by, and which engine sessions
// each guest connection was issued and has logged in to which file. A call names its
// session and file; the host acts only for a session issued to the calling connection and
// logged in to that file, so that a peer cannot act under another guest's session or on a
// file it never opened.
//
// The process has one host session, made when it starts hosting; a process that hosts
// nothing has none.

#include <cstdint>
#include <map>
#include <set>
#include <tuple>

#include "DBEngine/Sessions/DBSession.h"
#include "Support/Runtime/Mutex.h"
#include "Support/Runtime/RefCountedObj.h"

namespace Quarn {

class DBFileUser;

class NetHostSession : public DBSession {
public:
    // The id the host session's own locks carry.
    static constexpr uint32_t kHostSessionID = 0x7FFFFFFF;

    NetHostSession();
    ~NetHostSession() override;

    // The process's host session; made when missing and make is set, else null when the
    // process hosts nothing.
    static NetHostSession* Get(bool make);
    // Stops hosting: the host session and everything it knows go.
    static void Discard();

    // The host's file user of a served file, under the id guests name it by.
    void AddHostFile(uint32_t fileId, DBFileUser* fileUser);
    // Forgets the file and every login to it.
    void RemoveHostFile(uint32_t fileId);
    // Null when the id names no served file.
    RefCountedObjPtr<DBFileUser> GetHostFileUser(uint32_t fileId) const;

    // The session was issued to the connection and its login to the file succeeded.
    // False (nothing recorded) when the file is not served.
    bool LogIn(uint32_t connection, uint32_t session, uint32_t fileId);
    void LogOut(uint32_t connection, uint32_t session, uint32_t fileId);
    // Forgets every login made on the connection (it went down).
    void DropConnection(uint32_t connection);
    bool IsLoggedIn(uint32_t connection, uint32_t session, uint32_t fileId) const;

private:
    mutable Mutex mMutex;
    std::map<uint32_t, RefCountedObjPtr<DBFileUser>> mFiles;         // guarded by mMutex
    std::set<std::tuple<uint32_t, uint32_t, uint32_t>> mLogins;       // connection, session, file
};

}  // namespace Quarn
