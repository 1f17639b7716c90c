#pragma once
// Accounts: the named members of a file's account catalog, each with the privilege set it
// logs in with, a salted password hash, a status and a description; the local login test,
// the rules for setting a password, and the checksum that proves the catalog untouched.
//
// Under an account's node:
//   KType            1 byte, the account type: 0 (absent too) the password is kept here;
//                    any other value, it is checked outside the file
//   KDescription     text
//   KRequests        the password record (DBPassword.h)
//   10               the status: a DBDateTimeKey of the moment the password was last set,
//                    whose microseconds carry the flags kForceExpireFlag and kDisabledFlag
//   11               the privilege set's key (absent: KUnknown)
//   KCount           16 bytes, the account's checksum
//   KClientUserData  per-client data, written elsewhere
// The catalog's own node keeps the automatic login: an account name under KName and a
// password text under KRequests. The engine only ever writes an empty password there.

#include <cstdint>

#include "DBEngine/Catalogs/DBCatalog.h"
#include "DBEngine/Catalogs/DBCatalogIterator.h"
#include "DBEngine/Catalogs/DBCatalogOrdering.h"
#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class CRCContext;
class DBAuthenticationInfo;
class DBDateTimeKey;
class DBFileUser;
class DateTime;
class HBPosition;
class InteractiveErrorHandler;
class DBUserAccountCatalog;
struct CRC;

// What the account rules read of a privilege set.
struct DBAccountPrivilegeRules {
    uint16_t mFileOptions = 0;  // the file option word, as the set answers it
    uint16_t mExpiryDays = 0;   // 0: passwords never expire
    uint16_t mMinLength = 0;    // in grapheme clusters; 0: none
};

// What the account catalog asks of its file user beyond DBFileUser's own answers. The
// file user answers through its privilege-set catalog, its logged-in account and its
// file's identity; this default reads the stored privilege sets, knows no logged-in
// account, seeds checksums with nothing and makes no other catalog.
class DBAccountContext {
public:
    virtual ~DBAccountContext() = default;
    // The account the file user logged in with; false when it has none.
    virtual bool GetUserAccountKey(HBAbstractKey& key) const;
    // Seeds the security catalogs' checksums with the file's identity.
    virtual void InitSecureCRC(CRCContext& context) const;
    // The rules of the privilege set with the key; false when no such set exists.
    virtual bool GetPrivilegeRules(const DBFileUser& user, const HBAbstractKey& set,
                                   DBAccountPrivilegeRules& rules) const;
    // Makes the privilege-set and extended-privilege catalogs of a new file, each when it
    // does not exist. The default makes none: 0 when the built-in full-access and
    // read-only sets are already stored, else the "unavailable" error 3.
    virtual DBError CreateSecurityCatalogs(const DBFileUser& user) const;
};

class DBUserAccount : public DBCatalogMember {
public:
    // The stored name of the guest account: a private-use character between square
    // brackets, a name no one can type. The guest account accepts it as its password.
    static constexpr unsigned short kGuestAccountName[] = {0x005B, 0xE01A, 0x005D, 0};
    static const unistring sGuestAccountName;

    // Status flags in the microseconds of the status timestamp.
    static constexpr int32_t kForceExpireFlag = 0x40000;
    static constexpr int32_t kDisabledFlag = 0x80000;
    // The longest password, in grapheme clusters.
    static constexpr unsigned long kMaxPasswordLength = 100;
    // The privilege set's file option that lets a user change their own password.
    static constexpr uint16_t kChangeOwnPasswordOption = 0x0004;

    // Engine errors of accounts.
    enum : int {
        kInternalError = -1,
        kAccessDenied = 9,
        kInvalidName = 11,
        kDuplicateName = 12,
        kPrivilegesMissing = 109,
        kCannotChangePassword = 206,
        kCannotModifySchema = 207,
        kPasswordTooShort = 208,
        kPasswordNotDifferent = 209,
        kAccountDisabled = 210,
        kPasswordExpired = 211,
        kNoSuchAccount = 212,
        kPasswordIncorrect = 213,
        kCannotDuplicateGuest = 216,
        kNotOpen = 8000,
    };

    DBUserAccount(DBUserAccountCatalog& catalog, const HBAbstractKey& key);
    // The account with the name (KUnknown when none), found through the name index.
    DBUserAccount(DBUserAccountCatalog& catalog, const unistring& name);
    ~DBUserAccount() override;

    DBUserAccountCatalog& GetAccountCatalog() const;

    // ---- privilege set and status ----
    // Sub-key 11; KUnknown and false when absent.
    bool GetPrivilegesKey(HBSerialKey<7>& key) const;
    // Only with full access.
    void SetPrivilegesKey(const HBSerialKey<7>& key);
    // The account type (0 when absent).
    unsigned char GetType() const;
    // The status timestamp; 1024-01-01 00:00:00 without flags when absent or unreadable.
    void GetStatusKey(DBDateTimeKey& key) const;
    void GetStatusInfo(DateTime& status) const;
    bool IsEnabled() const;
    bool IsForceExpire() const;
    // Only with full access; the date and time stay as they are.
    void SetEnabled(bool enabled);
    void SetForceExpire(bool expire);

    // ---- password ----
    bool HasPasswordData() const;
    // A new record of the password under a fresh salt; false when the node cannot be
    // reached or the record not made.
    bool SetPasswordData(const unistring& password);
    bool MatchPasswordData(const unistring& password) const;
    // The local login test: 0, 210, 211, 212 or 213.
    DBError TestQXPassword(const unistring& password) const;
    // The password-change rules. ownSetDecides: full access is judged by the account's own
    // privilege set (a login on the host) instead of the file user's.
    DBError SetPassword(const unistring& password, bool ownSetDecides);

    // The account's checksum, seeded with the file's identity.
    void ComputeCRC(CRC& crc) const;

    // ---- member operations ----
    DBError ValidateName(const unistring& name) const override;
    DBError Open() override;
    DBError Create(const HBAbstractKey* key) override;
    DBError Duplicate(const DBCatalogMember& source) override;
    DBError Validate(InteractiveErrorHandler* handler) override;
    DBError DoCommitProcessing(InteractiveErrorHandler* handler) override;

    // The number of grapheme clusters of a password, as the length rules count them.
    static unsigned long CountPasswordClusters(const unistring& password);

private:
    bool HasFullAccess() const;
    bool IsGuestAccount() const;
    // Rewrites the status with the flags changed by set and clear.
    void ChangeStatusFlags(int32_t set, int32_t clear);
    void SetStatus(const DateTime& status);
    bool IsFileUserAccount() const;
};

class DBUserAccountCatalog : public DBCatalog, public M_DBNameList, public M_DBCustomList {
public:
    // A hook that decides logins of named accounts in place of the file's own test.
    using ExternalAuthenticator = DBError (*)(const DBFileUser*, DBAuthenticationInfo&, HBAbstractKey&);
    // Whether listing a host's files needs a login.
    static bool sRequiresLoginForFileList;
    static ExternalAuthenticator sExternalAuthenticator;

    // The administrator's name when the engine strings give none, and its place there.
    static constexpr const wchar_t* kDefaultAdminName = L"Admin";
    static constexpr unsigned long kAdminNameGroup = 129;
    static constexpr unsigned long long kAdminNameId = 103;

    // context (not owned) answers for the file user; null takes the default.
    explicit DBUserAccountCatalog(const DBFileUser& fileUser, const DBAccountContext* context = nullptr);
    ~DBUserAccountCatalog() override;

    const DBAccountContext& GetContext() const { return *mContext; }

    // 207 without full access.
    DBError Open() override;
    // The catalog of a new file: its automatic login, the other security catalogs, the
    // disabled guest account and the administrator account, whose password is
    // adminPassword. With a non-empty one the automatic login names no account.
    DBError Create(const HBAbstractKey* key) override { return Create(key, unistring()); }
    DBError Create(const HBAbstractKey* key, const unistring& adminPassword);
    // 0 when an account is enabled, else 9.
    DBError Validate(InteractiveErrorHandler* handler) override;
    DBMemberIterator* MakeIterator(OrderingID ordering) override;
    DBCatalogMember* MakeMember(const HBAbstractKey& key) override;
    void GetCatalogKeyPath(HBAbstractKey& path) const override;

    // Key, name or custom order, from the beginning (caller owns it); null for any other.
    DBMemberTypedIterator<DBUserAccount>* MakeAccountIterator(OrderingID ordering);

    // True when an account's checksum is missing or wrong, or there is no account.
    bool HasBeenTampered();

    // The local login: the account named in the login information (its key into
    // accountKey, KUnknown when none) and its password test. 9 without a file user.
    DBError InternalAuthenticator(const DBFileUser* fileUser, DBAuthenticationInfo& info, HBAbstractKey& accountKey);

    // The automatic login kept on the catalog's node.
    unistring GetAutoLoginName() const;
    unistring GetAutoLoginPassword() const;

    // A copied file starts without per-client data: removes it under every account and
    // under the root's KStatus node.
    static void DoPostClone(const HBPosition& root);
    static void DoRecoverClientUserData(const HBPosition& root) { DoPostClone(root); }

    static unistring GetAdminName();

private:
    DBError CreateSteps(const HBAbstractKey* key, const unistring& adminPassword);

    const DBAccountContext* mContext;
};

}  // namespace Quarn
