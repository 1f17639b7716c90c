#include "DBEngine/Sessions/NetHostSession.h"

#include <memory>
#include <mutex>

#include "DBEngine/Sessions/DBFileUser.h"

namespace Quarn {

namespace {

std::mutex sProcessMutex;
std::unique_ptr<NetHostSession> sProcessSession;  // guarded by sProcessMutex

}  // namespace

NetHostSession::NetHostSession() : DBSession(kHostSessionID) {}

NetHostSession::~NetHostSession() = default;

NetHostSession* NetHostSession::Get(bool make) {
    std::lock_guard<std::mutex> hold(sProcessMutex);
    if (!sProcessSession && make) sProcessSession = std::make_unique<NetHostSession>();
    return sProcessSession.get();
}

void NetHostSession::Discard() {
    std::unique_ptr<NetHostSession> gone;
    {
        std::lock_guard<std::mutex> hold(sProcessMutex);
        gone = std::move(sProcessSession);
    }
}

void NetHostSession::AddHostFile(uint32_t fileId, DBFileUser* fileUser) {
    MutexHolder hold(mMutex);
    if (fileUser)
        mFiles[fileId] = fileUser;
    else
        mFiles.erase(fileId);
}

void NetHostSession::RemoveHostFile(uint32_t fileId) {
    RefCountedObjPtr<DBFileUser> gone;  // released after the mutex
    MutexHolder hold(mMutex);
    auto it = mFiles.find(fileId);
    if (it != mFiles.end()) {
        gone = it->second;
        mFiles.erase(it);
    }
    for (auto login = mLogins.begin(); login != mLogins.end();)
        login = std::get<2>(*login) == fileId ? mLogins.erase(login) : std::next(login);
}

RefCountedObjPtr<DBFileUser> NetHostSession::GetHostFileUser(uint32_t fileId) const {
    MutexHolder hold(mMutex);
    auto it = mFiles.find(fileId);
    return it == mFiles.end() ? RefCountedObjPtr<DBFileUser>() : it->second;
}

bool NetHostSession::LogIn(uint32_t connection, uint32_t session, uint32_t fileId) {
    MutexHolder hold(mMutex);
    if (mFiles.count(fileId) == 0) return false;
    mLogins.emplace(connection, session, fileId);
    return true;
}

void NetHostSession::LogOut(uint32_t connection, uint32_t session, uint32_t fileId) {
    MutexHolder hold(mMutex);
    mLogins.erase({connection, session, fileId});
}

void NetHostSession::DropConnection(uint32_t connection) {
    MutexHolder hold(mMutex);
    for (auto login = mLogins.begin(); login != mLogins.end();)
        login = std::get<0>(*login) == connection ? mLogins.erase(login) : std::next(login);
}

bool NetHostSession::IsLoggedIn(uint32_t connection, uint32_t session, uint32_t fileId) const {
    MutexHolder hold(mMutex);
    return mLogins.count({connection, session, fileId}) != 0 && mFiles.count(fileId) != 0;
}

}  // namespace Quarn
