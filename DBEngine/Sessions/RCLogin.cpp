/*
 * Decides whether a login may use a file, either by asking the file's host or by testing it
 * against the file's own accounts. Login is the entry and takes one of the two ways. For a hosted
 * file, Call sends the obscured credentials and applies the reply to the login, the file and the
 * file user. For a local file an authenticator names the account, DoChangePassword may replace its
 * password, VerifyPrivileges tests a requested extended privilege, and events report the outcome.
 * The order matters: the later steps work on the account key that the earlier ones filled in.
 */
#include "DBEngine/Sessions/RCLogin.h"

#include <cstring>
#include <string>
#include <vector>

#include "DBEngine/Schema/DBPassword.h"
#include "DBEngine/Schema/DBPrivilegeExtensions.h"
#include "DBEngine/Schema/DBPrivileges.h"
#include "DBEngine/Schema/DBUserAccount.h"
#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "DBEngine/Sessions/DBEventSender.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileError.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sessions/DBValueSelectors.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Remote/RCConnection.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Runtime/CRC.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextBuffer.h"

namespace Quarn {

namespace {

// The last host version that takes no new password inside the login, and the first
// whose refusals for a short password carry the minimum length.
constexpr uint32_t kLastHostWithoutNewPassword = 12;
constexpr uint32_t kFirstHostWithMinLength = 14;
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

// Writes zeros over bytes that held a secret.
void WipeBytes(void* bytes, size_t count) {
    // Volatile keeps the compiler from dropping these writes, which it could otherwise do because
    // the memory is not read again afterwards.
    volatile unsigned char* at = static_cast<volatile unsigned char*>(bytes);
    for (size_t i = 0; i < count; ++i) at[i] = 0;
}

// What a guest tells the host of itself at login: its own answers for its folders, its
// system, printer and application language and the file's path as its user enters it, and
// its session's name. A value the file user does not answer is sent empty.
struct GuestReport {
    explicit GuestReport(const DBFileUser& fileUser) {
        auto value = [&fileUser](unsigned short selector) {
            DBData answer;
            fileUser.GetValue(selector, nullptr, 0, answer);
            unistring text;
            const TextBuffer& units = answer.GetAsText().GetTextBuffer();
            units.Get(text, 0, units.GetLength());
            return text;
        };
        mSystemDrive = value(kDBSystemDriveOp);
        mPreferencesPath = value(kDBPreferencesPathOp);
        mDocumentsPath = value(kDBDocumentsPathOp);
        mDesktopPath = value(kDBDesktopPathOp);
        mApplicationPath = value(kDBQuillarexPathOp);
        mSystemVersion = value(kDBSystemVersionOp);
        mPrinterName = value(kDBPrinterNameOp);
        mAppLanguage = value(kDBAppLanguageOp);
        mFilePath = value(kDBFilePathOp);
        // Without a session the name stays empty and is sent that way.
        if (const DBSession* session = fileUser.GetSession()) mSessionName = session->GetSessionName();
    }
    unistring mSystemDrive, mPreferencesPath, mDocumentsPath, mDesktopPath, mApplicationPath;
    unistring mSystemVersion, mPrinterName, mAppLanguage, mFilePath, mSessionName;
};

// The number of units of a text that fit its limit, a surrogate pair kept whole.
uint32_t CutUnits(const unistring& text, uint32_t limit) {
    if (text.length() <= limit) return uint32_t(text.length());
    uint32_t units = limit;
    // With a limit of 100, a high surrogate at index 99 would lose its partner at index 100, so 99
    // units are sent. The test for more than one unit keeps a limit of 1 from shrinking to 0.
    if (units > 1 && text[units - 1] >= 0xD800 && text[units - 1] <= 0xDBFF) --units;
    return units;
}

}  // namespace

RCTransaction* RCLogin::CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                         uint32_t length) {
    return new RCLogin(connection, capacity, buffer, length);
}

// The steps here are a contract between both ends: the same decimal text, the same salt bytes and
// the same hash, or the fields obscured with the key cannot be read at the other end.
bool RCLogin::MakeObscuringKey(const HBFile& file, PasswordHash& key) const {
    // Both sides hold the file's two values and the link's token; neither ever travels
    // with the key.
    const uint64_t value = uint64_t(file.mFileValueA) << 32 | file.mFileValueB;
    // The first value fills the upper 32 bits: values 1 and 2 give 4294967298, and the ten digits
    // of that number are the text that is hashed.
    const std::string digits = std::to_string(value);
    const unistring text(digits.begin(), digits.end());
    unsigned char salt[DBPassword::kSaltLength];
    static_assert(sizeof mConnection.mToken.mBytes >= sizeof salt);
    // The salt is the leading part of the token; the assertion above stops the build if the token
    // ever becomes shorter than a salt.
    std::memcpy(salt, mConnection.mToken.mBytes, sizeof salt);
    const bool made = DBPassword::ComputePasswordHash(text, salt, key);
    WipeBytes(salt, sizeof salt);
    return made;
}

// The result is 0 or an error number, and accountKey is meaningful to the caller on success.
// Besides the account key, a call can change the login record, the stored password and, for a
// hosted file, the file user's state.
DBError RCLogin::Login(DBFileUser& fileUser, DBAuthenticationInfo& login, HBAbstractKey& accountKey, LoginType type,
                       unsigned long guestId, const RCConnection* connection, const unistring* newPassword) {
    (void)guestId;
    const DBAuthenticationInfo::AuthTypes kind = login.GetType();
    // Refused ahead of the split, so neither the host nor an authenticator sees a login without a
    // kind.
    if (kind == DBAuthenticationInfo::kAuthNone) return kNoSuchAccount;

    DBFile* file = fileUser.GetDatabaseFile();
    if (file && file->IsHosted()) {
        // The host kind never travels; any other login is the host's to decide.
        if (kind == DBAuthenticationInfo::kAuthHost) return kNoSuchAccount;
        HBFile* storage = file->GetStorageFile();
        RCConnection* link = storage ? storage->mConnection : nullptr;
        if (!link) return kConnectionDown;
        DBError result;
        {
            // The braces end the transaction before the follow-up steps below run.
            RCLogin call(*link);
            result = call.Call(fileUser, login, type, accountKey, newPassword);
        }
        // An older host leaves an expired password to the guest, which then checks the
        // extended privilege itself.
        if (int(result) == kPasswordExpired && newPassword &&
            file->GetRemoteHostVersion() <= kLastHostWithoutNewPassword) {
            // Call has already stored the account key and host version from the reply, so both are
            // current here even though the login was refused. A host of version 12 gets this
            // treatment; from version 13 on, a 211 goes back to the caller as it is.
            result = DoChangePassword(fileUser, accountKey, *newPassword);
            if (result == 0) {
                // VerifyPrivileges needs a name to look up, so a login that names no extended
                // privilege is tested for the built-in application one.
                if (login.GetPrivilegeExtension().empty())
                    login.SetPrivilegeExtension(DBPrivilegeExtensions::kBuiltInExtensions[DBPrivilegeExtensions::kApplication]);
                result = VerifyPrivileges(fileUser, login, accountKey);
            }
        }
        // The host takes a session's watcher on the file only once it is logged in: the
        // one the file user asked for when it was made was refused.
        if (result == 0) fileUser.RequestNotificationLock();
        return result;
    }

    DBError result = kNoSuchAccount;
    if (kind == DBAuthenticationInfo::kAuthHost) {
        // No account is consulted for the host kind: the key is a constant, and the password and
        // extended privilege steps in the other branch are passed over.
        accountKey = KIndex;
        result = 0;
    } else {
        DBUserAccountCatalog* accounts = fileUser.GetUserAccountCatalog();
        if (kind == DBAuthenticationInfo::kAuthAccount && DBUserAccountCatalog::sExternalAuthenticator) {
            // When an outside authenticator is installed it takes the account logins completely,
            // and newPassword plays no part in them.
            result = DBUserAccountCatalog::sExternalAuthenticator(&fileUser, login, accountKey);
        } else if (accounts) {
            result = accounts->InternalAuthenticator(&fileUser, login, accountKey);
            // An expired password (211) counts as proven here, so the change may go ahead and its
            // result replaces the 211. Other refusals, such as 213 for a wrong password, must not
            // reach the change.
            if (newPassword && (result == 0 || result == kPasswordExpired))
                result = DoChangePassword(fileUser, accountKey, *newPassword);
        }
        // Tested last because it needs the account key and a result of 0. A refusal here turns the
        // result into 9 but does not take back a password already changed above.
        if (result == 0 && !login.GetPrivilegeExtension().empty())
            result = VerifyPrivileges(fileUser, login, accountKey);
    }

    if (ReportsEvents(fileUser)) {
        if (result != 0) {
            const DBSession* session = fileUser.GetSession();
            SendRefusedMessageIfNeeded(login, session ? session->GetSessionName() : unistring(), fileUser,
                                       connection, result);
        } else {
            // The end of the earlier login is sent with the file user's own stored record and
            // before the new login is announced. A credentials check sends neither of these first
            // events, just the logged-in one below.
            if (type == kLoginRelogin)
                DBEventSender::Send(kEventFileUserEnded, fileUser.GetAuthenticationInfo(), fileUser);
            else if (type == kLoginOpen && fileUser.GetSession() && fileUser.GetSession()->CountFileUsers() == 1)
                DBEventSender::Send(kEventFirstFileOpened, login, fileUser);
            // The event names the account's privilege set, found by way of the account's key for
            // it; without the catalogs the name stays empty.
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

// Runs in two halves: the request is built and sent, then the reply is popped completely before
// the login, file or file user is touched. Returning early from the first half or from a broken
// reply thus leaves all three as they were.
DBError RCLogin::Call(DBFileUser& fileUser, DBAuthenticationInfo& login, LoginType type, HBAbstractKey& accountKey,
                      const unistring* newPassword) {
    DBFile* file = fileUser.GetDatabaseFile();
    HBFile* storage = file ? file->GetStorageFile() : nullptr;
    if (!storage) return kFileMissing;
    // Credentials go only to a peer whose certificate verified; nothing is sent otherwise.
    if (!mConnection.mVerifiedTLS) return kNoVerifiedLink;
    // Set ahead of building the request, so that the message goes out under this file user's
    // session.
    if (const DBSession* session = fileUser.GetSession()) mSessionID = session->GetID();

    PasswordHash key;
    if (!MakeObscuringKey(*storage, key)) {
        WipeBytes(key.mBytes, sizeof key.mBytes);
        return kNoMemory;
    }
    // The file user's answers are collected before the request is begun, so the pushes below just
    // copy finished texts.
    const GuestReport report(fileUser);
    const std::vector<unsigned char>& platformBytes = login.GetNTAuthentication();
    const auto text = [this](const unistring& value, uint32_t limit) { return Push(value, CutUnits(value, limit)); };
    // Fields come off in the reverse of the order they go on, so the root id, pushed last, is what
    // the other side reads first. The first error sticks: later pushes and the send are skipped.
    // Changing this order means changing the reading side with it.
    DBError error = ResetCallPush();
    if (error == 0 && newPassword) error = PushEncrypt(key, *newPassword);
    // Pushed after the password so that it is popped before it: the reader learns from the flag
    // whether a password follows.
    if (error == 0) error = Push(uint8_t(newPassword ? 1 : 0));
    if (error == 0) error = text(report.mSystemDrive, kMaxPathUnits);
    if (error == 0) error = text(report.mPreferencesPath, kMaxPathUnits);
    if (error == 0) error = text(report.mDocumentsPath, kMaxPathUnits);
    if (error == 0) error = text(report.mDesktopPath, kMaxPathUnits);
    if (error == 0) error = text(report.mApplicationPath, kMaxPathUnits);
    if (error == 0) error = Push(kProtocolLevel);
    // The count travels in 16 bits: 65536 bytes would be cast to a count of 0, so anything above
    // 65535 is refused instead.
    if (error == 0 && platformBytes.size() > 0xFFFF) error = kBadBuffer;
    if (error == 0) error = PushEncrypt(key, platformBytes.data(), uint16_t(platformBytes.size()));
    if (error == 0) error = PushEncrypt(key, login.GetPrivilegeExtension());
    if (error == 0) error = PushEncrypt(key, login.GetPassword());
    if (error == 0) error = PushEncrypt(key, login.GetUserName());
    // Done as soon as the last obscured field is on, and whatever error holds, so that no way out
    // of this method leaves the key in memory.
    WipeBytes(key.mBytes, sizeof key.mBytes);
    if (error == 0) error = text(report.mSystemVersion, kMaxInfoUnits);
    if (error == 0) error = text(report.mPrinterName, kMaxInfoUnits);
    if (error == 0) error = text(report.mAppLanguage, kMaxInfoUnits);
    if (error == 0) error = text(report.mFilePath, kMaxNameUnits);
    if (error == 0) error = text(report.mSessionName, kMaxNameUnits);
    if (error == 0) error = Push(uint8_t(type));
    if (error == 0) error = PushLocalId(storage->GetRemoteMainFileId());
    if (error == 0) error = Send();
    if (error != 0) return error;

    // The whole reply is read before anything is taken from it.
    uint16_t status = 0, hostVersion = 0, minLength = 0;
    uint32_t recordId = 0;
    HBKey<31> account;
    // Popped in the reverse of the reply's push order. A field that is missing ends the call while
    // accountKey and the file still hold their old values.
    if (Pop(status) != 0 || PopKey(account) != 0 || Pop(recordId) != 0 || Pop(hostVersion) != 0) return kBadBuffer;
    void* nextToken = nullptr;
    uint16_t nextTokenLength = 0;
    if (status == kNTContinue) {
        // The first key was wiped before the send, so it is made once more, from the same values,
        // to read the token.
        if (!MakeObscuringKey(*storage, key)) {
            WipeBytes(key.mBytes, sizeof key.mBytes);
            return kNoMemory;
        }
        error = PopEncrypt(key, nextToken, nextTokenLength);
        WipeBytes(key.mBytes, sizeof key.mBytes);
        if (error != 0) return kBadBuffer;
    }
    // A host attaches the minimum only when its refusal knew it.
    const bool hasMinLength = status == kPasswordTooShort && hostVersion >= kFirstHostWithMinLength && GetLength() != 0;
    // Example: a 208 from version 13 skips this and is reported with the file's name, while one
    // from version 14 with bytes left over is reported with its minimum.
    if (hasMinLength && Pop(minLength) != 0) return kBadBuffer;

    // From here on the reply takes effect, refusals included: Login relies on the account key and
    // the host version after a 211.
    accountKey = account;
    file->SetRemoteHostVersion(hostVersion);
    if (status == kNTContinue) login.SetNTAuthentication(nextToken, nextTokenLength);
    // The cast gives a negative error its sign back: 0xFFFF becomes -1, while 8400 stays 8400.
    DBError result = int16_t(status);
    if (hasMinLength) {
        result = DBMinPassLengthError::Make(minLength);
    } else if (result != 0) {
        // A refusal without a minimum length carries the file's path and name, so that whoever
        // shows the error can say which file it was.
        const UniversalPath& path = storage->GetUniversalPath();
        const unistring shown = path.GetUserEntryFormat();
        result.Set(DBFileError(result, Error(0), shown, shown, path.mName));
    }
    // An 8400 is not 0, so an exchange that still needs another token does not mark the file user
    // as logged in. A check leaves no mark either, since it only tests the credentials.
    if (result == 0 && type != kLoginCheck) {
        fileUser.GetHostPosition().CreateRemotePosition(recordId, storage);
        fileUser.SetHostLoggedIn(true);
    }
    return result;
}

// Lends the file user the account's privileges for the length of the change. The current access
// and key are noted first, and the one early return comes before the swap, when there is nothing
// to put back.
DBError RCLogin::DoChangePassword(DBFileUser& fileUser, const HBAbstractKey& accountKey,
                                  const unistring& newPassword) {
    const bool hadGlobalAccess = fileUser.HasGlobalAccess();
    HBKey<31> previousKey;
    // Copied into a key of its own, because the swap below gives the file user a different account
    // key.
    previousKey = fileUser.GetUserAccountKey();
    DBUserAccountCatalog* accounts = fileUser.GetUserAccountCatalog();
    if (!accounts) return kNoSuchAccount;

    // The account's own privilege set judges the change, not the access the file user had.
    fileUser.SetPrivileges(accountKey, false);
    DBError result;
    {
        // The inner scope ends the account object before the old privileges return, so its cleanup
        // also runs under the account's own set.
        DBUserAccount account(*accounts, accountKey);
        result = account.Open();
        if (result == 0) {
            // An account that opened is either committed or aborted, so a refused password leaves
            // no edit pending. A failed commit is returned as the result.
            result = account.SetPassword(newPassword, false);
            if (result == 0)
                result = account.Commit(true, nullptr);
            else
                account.Abort();
        }
    }
    // Reached whether the open, the new password or the commit failed or not; a return added above
    // this line would leave the file user with the account's privileges.
    fileUser.SetPrivileges(previousKey, hadGlobalAccess);
    return result;
}

// Goes from the account to its privilege set, and from the requested name to the extended
// privilege that lists the sets allowed to use it. A missing catalog, an unknown name and a set
// that is not listed all give the same 9, so the caller cannot tell them apart.
DBError RCLogin::VerifyPrivileges(const DBFileUser& fileUser, const DBAuthenticationInfo& login,
                                  const HBAbstractKey& accountKey) {
    DBUserAccountCatalog* accounts = fileUser.GetUserAccountCatalog();
    DBPrivilegeExtensionsCatalog* extensions = fileUser.GetPrivilegeExtensionsCatalog();
    if (!accounts || !extensions) return DBUserAccount::kAccessDenied;
    // The guest account's name is what the host's own login carries in its place: no
    // extended privilege answers to it, whatever a file holds.
    if (login.GetPrivilegeExtension() == DBUserAccount::sGuestAccountName) return DBUserAccount::kAccessDenied;
    HBSerialKey<7> setKey{std::in_place, 0};
    DBUserAccount(*accounts, accountKey).GetPrivilegesKey(setKey);
    HBKey<HBAbstractKey::kMaxLength> extensionKey;
    if (!extensions->GetKeyByName(login.GetPrivilegeExtension(), extensionKey, true))
        return DBUserAccount::kAccessDenied;
    DBPrivilegeExtensions extension(*extensions, extensionKey);
    // The list holds privilege sets, not accounts, so two accounts with the same set get the same
    // answer.
    return extension.IsPrivilegeSetInList(setKey) ? DBError(0) : DBError(DBUserAccount::kAccessDenied);
}

// Builds one line that says who was refused, and sends it with the file's path and the error.
// Login calls it only where it has found that events are to be reported, so a new caller has to
// make that test itself.
void RCLogin::SendRefusedMessageIfNeeded(const DBAuthenticationInfo& login, const unistring& sessionName,
                                         const DBFileUser& fileUser, const RCConnection* connection,
                                         const DBError& error) {
    if (login.GetType() == DBAuthenticationInfo::kAuthGuest) return;
    const bool platformBytes = !login.GetNTAuthentication().empty();
    const bool outside = DBUserAccountCatalog::sExternalAuthenticator != nullptr;
    // Platform bytes with no outside authenticator installed are not reported as a refused login.
    if (platformBytes && !outside) return;

    unistring text = sessionName;
    bool separated = false;
    // A session name holding a unit from 0xE000 to 0xE003 is taken as already divided into parts,
    // and gets neither the host name nor the address added.
    for (unsigned short unit : sessionName)
        if (unit >= 0xE000 && unit <= 0xE003) separated = true;
    // Example: session "Front Desk" on peer "mac" becomes "Front Desk (mac)", followed by the
    // address in square brackets. An empty host name or address is left out along with its
    // brackets, and a local login, which has no connection, keeps the bare session name.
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
    // A file user without storage is still reported, with an empty path.
    const UniversalPath path = storage ? storage->GetUniversalPath() : UniversalPath();
    // The two flags say whether platform bytes came with the login and whether an outside
    // authenticator is installed. After the test above, the first is 1 only when the second is 1
    // too.
    DBEventSender::Send(kEventLoginRefused, login, text, path, platformBytes ? 1 : 0, outside ? 1 : 0,
                        static_cast<unsigned long>(int(error)));
}

}  // namespace Quarn
