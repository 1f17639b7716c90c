#include "DBEngine/Sessions/RCLogin.h"

#include "DBEngine/Schema/DBPrivilegeExtensions.h"
#include "DBEngine/Schema/DBPrivileges.h"
#include "DBEngine/Schema/DBUserAccount.h"
#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "DBEngine/Sessions/DBEventSender.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Remote/RCConnection.h"
#include "Support/Files/UniversalPath.h"

namespace Quarn {

namespace {

constexpr int kNoSuchAccount = DBUserAccount::kNoSuchAccount;
constexpr int kPasswordExpired = DBUserAccount::kPasswordExpired;
// A hosted file's login goes to its host; until this process reaches hosts it cannot.
constexpr int kNoHostConnection = 20602;
// Engine events of logins.
constexpr long kEventFirstFileOpened = 1;
constexpr long kEventLoggedIn = 30;
constexpr long kEventLoginRefused = 31;
constexpr long kEventFileUserEnded = 32;

// Whether the login's events are reported: only for a shared file, and only for the
// logins of its users other than the one serving the file's guests and the one that turned
// sharing on.
bool ReportsEvents(const DBFileUser& fileUser) {
    if (!fileUser.IsShared() || fileUser.IsSharer()) return false;
    const DBFile* file = fileUser.GetDatabaseFile();
    return !(file && file->GetNetHostFileUser().Get() == &fileUser);
}

}  // namespace

DBError RCLogin::Login(DBFileUser& fileUser, DBAuthenticationInfo& login, HBAbstractKey& accountKey, LoginType type,
                       unsigned long guestId, const RCConnection* connection, const unistring* newPassword) {
    (void)guestId;
    const DBAuthenticationInfo::AuthTypes kind = login.GetType();
    if (kind == DBAuthenticationInfo::kAuthNone) return kNoSuchAccount;

    const DBFile* file = fileUser.GetDatabaseFile();
    if (file && file->IsHosted()) {
        // The host kind never travels; any other login is the host's to decide.
        if (kind == DBAuthenticationInfo::kAuthHost) return kNoSuchAccount;
        return kNoHostConnection;
    }

    DBError result = kNoSuchAccount;
    if (kind == DBAuthenticationInfo::kAuthHost) {
        accountKey = KIndex;
        result = 0;
    } else {
        DBUserAccountCatalog* accounts = fileUser.GetUserAccountCatalog();
        if (kind == DBAuthenticationInfo::kAuthAccount && DBUserAccountCatalog::sExternalAuthenticator) {
            result = DBUserAccountCatalog::sExternalAuthenticator(&fileUser, login, accountKey);
        } else if (accounts) {
            result = accounts->InternalAuthenticator(&fileUser, login, accountKey);
            if (newPassword && (result == 0 || result == kPasswordExpired))
                result = DoChangePassword(fileUser, accountKey, *newPassword);
        }
        if (result == 0 && !login.GetPrivilegeExtension().empty())
            result = VerifyPrivileges(fileUser, login, accountKey);
    }

    if (ReportsEvents(fileUser)) {
        if (result != 0) {
            const DBSession* session = fileUser.GetSession();
            SendRefusedMessageIfNeeded(login, session ? session->GetSessionName() : unistring(), fileUser,
                                       connection, result);
        } else {
            if (type == kLoginRelogin)
                DBEventSender::Send(kEventFileUserEnded, fileUser.GetAuthenticationInfo(), fileUser);
            else if (type == kLoginOpen && fileUser.GetSession() && fileUser.GetSession()->CountFileUsers() == 1)
                DBEventSender::Send(kEventFirstFileOpened, login, fileUser);
            unistring setName;
            if (DBUserAccountCatalog* accounts = fileUser.GetUserAccountCatalog()) {
                DBUserAccount account(*accounts, accountKey);
                HBSerialKey<7> setKey{std::in_place, 0};
                account.GetPrivilegesKey(setKey);
                if (DBPrivilegesCatalog* sets = fileUser.GetPrivilegesCatalogObject())
                    setName = DBPrivilegeSet(*sets, setKey).GetNameNonLocalized();
            }
            DBEventSender::Send(kEventLoggedIn, login, fileUser, setName);
        }
    }
    return result;
}

DBError RCLogin::DoChangePassword(DBFileUser& fileUser, const HBAbstractKey& accountKey,
                                  const unistring& newPassword) {
    const bool hadGlobalAccess = fileUser.HasGlobalAccess();
    HBKey<31> previousKey;
    previousKey = fileUser.GetUserAccountKey();
    DBUserAccountCatalog* accounts = fileUser.GetUserAccountCatalog();
    if (!accounts) return kNoSuchAccount;

    // The account's own privilege set judges the change, not the access the file user had.
    fileUser.SetPrivileges(accountKey, false);
    DBError result;
    {
        DBUserAccount account(*accounts, accountKey);
        result = account.Open();
        if (result == 0) {
            result = account.SetPassword(newPassword, false);
            if (result == 0)
                result = account.Commit(true, nullptr);
            else
                account.Abort();
        }
    }
    fileUser.SetPrivileges(previousKey, hadGlobalAccess);
    return result;
}

DBError RCLogin::VerifyPrivileges(const DBFileUser& fileUser, const DBAuthenticationInfo& login,
                                  const HBAbstractKey& accountKey) {
    DBUserAccountCatalog* accounts = fileUser.GetUserAccountCatalog();
    DBPrivilegeExtensionsCatalog* extensions = fileUser.GetPrivilegeExtensionsCatalog();
    if (!accounts || !extensions) return DBUserAccount::kAccessDenied;
    HBSerialKey<7> setKey{std::in_place, 0};
    DBUserAccount(*accounts, accountKey).GetPrivilegesKey(setKey);
    HBKey<HBAbstractKey::kMaxLength> extensionKey;
    if (!extensions->GetKeyByName(login.GetPrivilegeExtension(), extensionKey, true))
        return DBUserAccount::kAccessDenied;
    DBPrivilegeExtensions extension(*extensions, extensionKey);
    return extension.IsPrivilegeSetInList(setKey) ? DBError(0) : DBError(DBUserAccount::kAccessDenied);
}

void RCLogin::SendRefusedMessageIfNeeded(const DBAuthenticationInfo& login, const unistring& sessionName,
                                         const DBFileUser& fileUser, const RCConnection* connection,
                                         const DBError& error) {
    if (login.GetType() == DBAuthenticationInfo::kAuthGuest) return;
    const bool platformBytes = !login.GetNTAuthentication().empty();
    const bool outside = DBUserAccountCatalog::sExternalAuthenticator != nullptr;
    if (platformBytes && !outside) return;

    unistring text = sessionName;
    bool separated = false;
    for (unsigned short unit : sessionName)
        if (unit >= 0xE000 && unit <= 0xE003) separated = true;
    if (connection && !separated) {
        if (!connection->mPeerHostName.empty()) {
            text += unistring(L" (");
            text += connection->mPeerHostName;
            text += unistring(L")");
        }
        const unistring address = connection->mNetAddress.GetAddressString();
        if (!address.empty()) {
            text += unistring(L" [");
            text += address;
            text += unistring(L"]");
        }
    }
    const HBFile* storage = fileUser.GetDatabaseStorage();
    const UniversalPath path = storage ? storage->GetUniversalPath() : UniversalPath();
    DBEventSender::Send(kEventLoginRefused, login, text, path, platformBytes ? 1 : 0, outside ? 1 : 0,
                        static_cast<unsigned long>(int(error)));
}

}  // namespace Quarn
