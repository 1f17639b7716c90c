/*
 * Turns the holders recorded in a lock conflict into text a user can read. NameHolders copies the
 * lock error out of a DBError, looks up each noted holder among the host's guests or this
 * process's sessions, appends one line per holder, and stores the copy back. It runs after the
 * lock tree is released, because these lookups take the session and guest lists' locks.
 * GetConflictNameList later swaps the stored guest account name for the displayed one.
 */
#include "DBEngine/Locks/DBLockError.h"

#include <memory>

#include "DBEngine/Schema/DBUserAccount.h"
#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBResource.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sessions/NetGuestFile.h"
#include "DBEngine/Sessions/NetHostSession.h"
#include "Support/Runtime/LockableList.h"

namespace Quarn {

namespace {

// The engine texts naming the host's own session and the guest account.
constexpr unsigned long kNamesGroup = 129;
constexpr unsigned long long kAdminNameId = 103;
constexpr unsigned long long kGuestNameId = 102;

// The privilege the plain application asks for, which is not worth showing.
const unistring& PlainApplication() {
    static const unistring* text = new unistring(L"qxapp");
    return *text;
}

unistring Question() { return unistring(L"?"); }

// The account, with the extended privilege the login asked for unless it is the plain one.
unistring Detail(const unistring& account, const unistring& extension) {
    // An account "kim" with extension "abc" reads "kim [abc]"; with an empty extension or the
    // plain application's it stays "kim".
    unistring detail = account;
    if (!extension.empty() && extension != PlainApplication()) {
        detail += L" [";
        detail += extension;
        detail += static_cast<unsigned short>(']');
    }
    return detail;
}

unistring NameOr(const unistring& text, const char* fallback) {
    if (!text.empty()) return text;
    unistring name;
    // Widens byte by byte without decoding, so the fallback has to be plain ASCII.
    for (const char* c = fallback; *c; ++c) name += static_cast<unsigned short>(*c);
    return name;
}

}  // namespace

unistring DBLockError::AdminName() {
    return NameOr(DBResource::GetResourceString(kNamesGroup, kAdminNameId, 1), kAdminString);
}

unistring DBLockError::GuestName() {
    return NameOr(DBResource::GetResourceString(kNamesGroup, kGuestNameId, 1), kGuestString);
}

unistring DBLockError::GetConflictNameList() const {
    const unistring& stored = DBUserAccount::sGuestAccountName;
    // An empty search text would match at every position without moving from forward, and the loop
    // below would never end.
    if (stored.empty()) return mHolderName;
    const unistring shown = GuestName();
    unistring names;
    size_t from = 0;
    // With stored "G1" and shown "Guest", "G1 (a)" becomes "Guest (a)"; text between matches is
    // copied unchanged.
    for (size_t at; (at = mHolderName.find(stored, from)) != unistring::npos; from = at + stored.size()) {
        names += mHolderName.substr(from, at - from);
        names += shown;
    }
    names += mHolderName.substr(from);
    return names;
}

void DBLockError::AppendUser(const unistring& name, const unistring& detail) {
    if (!mHolderName.empty()) mHolderName += static_cast<unsigned short>(0x0D);
    mHolderName += name;
    mHolderName += L" (";
    mHolderName += detail;
    mHolderName += static_cast<unsigned short>(')');
}

void DBLockError::AppendUser(const Holder& holder) {
    // A guest or session that has gone since the conflict keeps these marks, so its line still
    // appears, as "? (?)".
    unistring name = Question(), detail = Question();
    if (holder.mConnection) {
        // A guest of this host: the host's record of it on the file.
        if (const std::shared_ptr<NetHostSession> host = NetHostSession::Hold())
            if (const RefCountedObjPtr<NetGuestFile> guest =
                    host->GetNetGuestInfo(holder.mConnection, holder.mSession, holder.mFileId)) {
                // A reference into the guest's record, usable while guest holds its count.
                const DBAuthenticationInfo& login = guest->GetLogin();
                name = guest->GetShortSessionName();
                detail = Detail(login.GetUserName(), login.GetPrivilegeExtension());
            }
    } else {
        // A session of this process, read while the session list keeps it alive.
        for (LockableListLoop<DBSession> loop(DBSession::sSessionList); !loop.Done(); loop.Advance()) {
            const DBSession* session = loop.Current();
            if (session->GetID() != holder.mSession) continue;
            if (holder.mSession == NetHostSession::kHostSessionID) {
                // The detail is left at "?" for the host's own session, as no account is looked
                // up.
                name = AdminName();
                break;
            }
            name = session->GetShortSessionName();
            if (const RefCountedObjPtr<DBFileUser> fileUser = session->GetFileUserRefFromID(uint32_t(holder.mFileId)))
                detail = Detail(fileUser->GetAuthenticationInfo().GetUserName(),
                                session->GetAuthenticationInfo().GetPrivilegeExtension());
            break;
        }
    }
    AppendUser(name, detail);
}

void DBLockError::NameHolders(DBError& error) {
    if (error == 0) return;
    DBLockError info;
    if (!info.Retrieve(error) || info.mHolders.empty()) return;
    for (const Holder& holder : info.mHolders) info.AppendUser(holder);
    // With the list emptied, a second call on the same error returns early instead of adding the
    // names twice.
    info.mHolders.clear();
    // Retrieve filled a copy, so the names reach the caller's error through this call.
    error.Set(info);
}

}  // namespace Quarn
