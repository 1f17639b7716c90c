// The host's half of the login call: a guest's credentials tested against the host's file
// user of the file, and the host's record of the guest made, replaced or refused.

#include <cstring>
#include <string>

#include "DBEngine/Schema/DBPassword.h"
#include "DBEngine/Schema/DBPrivilegeExtensions.h"
#include "DBEngine/Schema/DBUserAccount.h"
#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "DBEngine/Sessions/DBEventSender.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sessions/NetGuestFile.h"
#include "DBEngine/Sessions/NetHostInternalFileUser.h"
#include "DBEngine/Sessions/NetHostSession.h"
#include "DBEngine/Sessions/RCLogin.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Remote/RCConnection.h"
#include "HBAM/Remote/RCLog.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Runtime/CRC.h"

namespace Quarn {

namespace {

// Engine events of a guest's records.
constexpr long kEventFirstFileOpened = 1;
constexpr long kEventLoggedIn = 30;
constexpr long kEventFileUserEnded = 32;

void WipeBytes(void* bytes, size_t count) {
    volatile unsigned char* at = static_cast<volatile unsigned char*>(bytes);
    for (size_t i = 0; i < count; ++i) at[i] = 0;
}

void WipeText(unistring& text) {
    if (!text.empty()) WipeBytes(text.data(), text.size() * sizeof(unsigned short));
    text.clear();
}

// A guest's new password set on its account by the host, judged with the host's own
// access.
DBError SetGuestPassword(const DBFileUser& host, const HBAbstractKey& accountKey, const unistring& newPassword) {
    DBUserAccountCatalog* accounts = host.GetUserAccountCatalog();
    if (!accounts) return DBUserAccount::kNoSuchAccount;
    DBUserAccount account(*accounts, accountKey);
    DBError result = account.Open();
    if (result != 0) return result;
    result = account.SetPassword(newPassword, true);
    if (result == 0)
        result = account.Commit(true, nullptr);
    else
        account.Abort();
    return result;
}

// What names a login's quota: the served file and the account.
std::string LoginQuotaKey(const HBFile& storage, const HBAbstractKey& account) {
    const HBFile* file = &storage;
    std::string key(reinterpret_cast<const char*>(&file), sizeof file);
    key.append(reinterpret_cast<const char*>(account.Bytes()), size_t(account.Length()) + 1);
    return key;
}

}  // namespace

void RCLogin::Perform() {
    const uint32_t requestLength = GetLength();
    // What the guest sent, from the end of the request.
    uint32_t fileId = 0;
    uint8_t typeByte = 0;
    unistring sessionName, filePath, appLanguage, printerName, systemVersion;
    uint16_t protocolLevel = 1;
    bool hasPaths = false, hasNewPassword = false;
    unistring paths[5];  // application, desktop, documents, preferences, system drive
    unistring newPassword;
    DBAuthenticationInfo login;

    DBError result = kFileMissing;
    HBKey<31> accountKey;
    accountKey = KNull;
    bool popped = PopLocalId(fileId) == 0 && Pop(typeByte) == 0 && typeByte <= kLoginRelogin &&
                  Pop(sessionName) == 0 && Pop(filePath) == 0 && Pop(appLanguage) == 0 && Pop(printerName) == 0 &&
                  Pop(systemVersion) == 0;
    const LoginType type = static_cast<LoginType>(typeByte);

    // Only a root id this connection was given names a file it may log in to.
    RefCountedObjPtr<DBFileUser> held;
    if (popped && GetConnection().IsValidSlotted(fileId)) held = DBFile::GetNetHostFileUser(fileId);
    NetHostInternalFileUser* host = dynamic_cast<NetHostInternalFileUser*>(held.Get());
    const HBFile* hostStorage = host ? host->GetDatabaseStorage() : nullptr;

    PasswordHash key;
    bool keyMade = false;
    if (popped && host && hostStorage && GetConnection().mVerifiedTLS) {
        // Over any other link the request counts as carrying no credentials, which are
        // then not even read.
        keyMade = MakeObscuringKey(*hostStorage, key);
        unistring name, password, keyword;
        void* bytes = nullptr;
        uint16_t count = 0;
        popped = keyMade && PopEncrypt(key, name) == 0 && PopEncrypt(key, password) == 0;
        if (popped) login.SetToUserNamePassword(name, password);
        WipeText(password);
        popped = popped && PopEncrypt(key, keyword) == 0 && PopEncrypt(key, bytes, count) == 0;
        if (popped) {
            login.SetPrivilegeExtension(keyword);
            login.SetNTAuthentication(bytes, count);
        }
        // An older guest's request ends here.
        if (popped && GetLength() > kHeaderLength) {
            popped = Pop(protocolLevel) == 0;
            for (unistring& path : paths) popped = popped && Pop(path) == 0;
            hasPaths = popped;
            uint8_t flag = 0;
            if (popped && protocolLevel >= kProtocolLevel) {
                popped = Pop(flag) == 0;
                hasNewPassword = popped && flag != 0;
                if (hasNewPassword) popped = PopEncrypt(key, newPassword) == 0;
            }
        }
    }

    NetHostSession* hostSession = NetHostSession::Get(true);
    RefCountedObjPtr<NetGuestFile> record, replaced;
    bool firstFile = false;
    if (!popped) {
        result = kBadBuffer;
        login.SetToPredefined(DBAuthenticationInfo::kAuthNone);
    } else if (host && hostSession) {
        // Every hosted login asks for an extended privilege: the one the guest names, else
        // the application's own.
        if (login.GetPrivilegeExtension().empty())
            login.SetPrivilegeExtension(DBPrivilegeExtensions::kBuiltInExtensions[DBPrivilegeExtensions::kApplication]);
        result = Login(*host, login, accountKey, type, mSessionID, &mConnection, nullptr);
        bool pending = false;
        if ((result == 0 || int(result) == kPasswordExpired) && hasNewPassword && type != kLoginCheck) {
            result = 0;
            pending = true;
        }
        // A login is open on a bounded number of connections at once, so that one account
        // cannot take the host's connections from everyone else.
        if (result == 0 && type == kLoginOpen && hostStorage) {
            const std::shared_ptr<RCIdQuota> quota = RCIdQuota::ForLogin(LoginQuotaKey(*hostStorage, accountKey));
            const size_t open = quota->GetConnections();
            if (!mConnection.InIdQuota(quota) && open >= RCIdQuota::sMaxConnectionsPerLogin.load()) {
                result = DBError::kHostUserLimit;
                RemoteLog(kLogServer, "login refused: error 812, the account is logged in on " +
                                          std::to_string(open) + " connections already");
            }
        }

        if (result == 0 && type == kLoginOpen) {
            record = new NetGuestFile(login, accountKey, *host, mSessionID, &mConnection);
            record->SetRootId(fileId);
            if (!hostSession->AddGuestFile(record, &firstFile)) {
                result = kAlreadyOpen;
                accountKey = KNull;
                // The guest's own record of the file keeps the guest's locks: the
                // discarded one must not release them when it goes.
                record->ClearGuestId();
                record = nullptr;
            } else if (!pending && firstFile) {
                DBEventSender::Send(kEventFirstFileOpened, sessionName, record);
            }
        } else if (result == 0 && type == kLoginRelogin) {
            record = new NetGuestFile(login, accountKey, *host, mSessionID, &mConnection);
            record->SetRootId(fileId);
            replaced = hostSession->ReplaceGuestFile(record);
            if (!replaced) {
                result = -1;
                record->ClearGuestId();
                record = nullptr;
            } else if (!pending) {
                // The guest's locks stay with the new record.
                DBEventSender::Send(kEventFileUserEnded, replaced);
                replaced->ClearGuestId();
                replaced->Logout();
            }
        }

        if (result == 0 && pending && record) {
            DBError changed = SetGuestPassword(*host, accountKey, newPassword);
            if (changed == 0) changed = VerifyPrivileges(*host, login, accountKey);
            if (changed == 0) {
                if (type == kLoginOpen && firstFile) DBEventSender::Send(kEventFirstFileOpened, sessionName, record);
                if (type == kLoginRelogin) {
                    // Replaced meanwhile by another login of the same guest: refused.
                    result = kAccessDenied;
                    if (hostSession->GetNetGuestInfo(&mConnection, mSessionID, record->GetFileSerialNumber()) == record) {
                        DBEventSender::Send(kEventFileUserEnded, replaced);
                        replaced->ClearGuestId();
                        replaced->Logout();
                        result = 0;
                    }
                }
            } else {
                result = changed;
                if (type == kLoginOpen) {
                    hostSession->RemoveGuestFile(*record);
                } else {
                    hostSession->ReplaceGuestFile(replaced);
                    record->ClearGuestId();
                    record->Logout();
                }
                record = nullptr;
            }
        }
    }
    WipeText(newPassword);

    // The ids the guest's connections hold count against its login too, so that many
    // connections of one login cannot take the host's whole table.
    // A connection a guest logged in on is no longer the first to make room for others.
    if (result == 0 && record) mConnection.mLoggedIn.store(true);
    if (result == 0 && record && hostStorage)
        mConnection.JoinIdQuota(RCIdQuota::ForLogin(LoginQuotaKey(*hostStorage, accountKey)));

    uint32_t recordId = 0;
    if (result != 0) {
        if (int(result) != kNTContinue && int(result) != kPasswordExpired) accountKey = KNull;
        if (type != kLoginCheck && host) SendRefusedMessageIfNeeded(login, sessionName, *host, &mConnection, result);
        record = nullptr;
    } else if (record) {
        record->SetProtocolLevel(protocolLevel);
        if (hasPaths) record->SetPaths(paths[0], paths[1], paths[2], paths[3], paths[4]);
        record->SetInfo(sessionName, filePath, appLanguage, printerName, systemVersion);
        DBEventSender::Send(kEventLoggedIn, sessionName, record);
        recordId = record->GetRecordId();
    }
    // Guessing is slowed down on the host, whatever the guest does.
    if (int(result) == kNoSuchAccount || int(result) == kPasswordIncorrect) DBSession::LoginDelay();

    // The request held the credentials, obscured and restored in place.
    if (mBuffer) WipeBytes(mBuffer, requestLength);
    ResetReplyPush();
    DBError pushed = 0;
    if (int(result) == kPasswordTooShort) {
        DBMinPassLengthError minimum;
        if (minimum.Retrieve(result)) pushed = Push(uint32_t(minimum.mMinLength));
    }
    if (pushed == 0 && int(result) == kNTContinue) {
        const std::vector<unsigned char>& token = login.GetNTAuthentication();
        pushed = keyMade && token.size() <= 0xFFFF ? PushEncrypt(key, token.data(), uint16_t(token.size()))
                                                   : DBError(kBadBuffer);
    }
    WipeBytes(key.mBytes, sizeof key.mBytes);
    if (pushed == 0) pushed = Push(kHostVersion);
    if (pushed == 0) pushed = Push(recordId);
    if (pushed == 0) pushed = PushKey(accountKey);
    if (pushed == 0) pushed = Push(uint16_t(int(result)));
    // A reply that does not fit is none: the guest reads the short buffer as one.
    if (pushed != 0) ResetReplyPush();
}

}  // namespace Quarn
