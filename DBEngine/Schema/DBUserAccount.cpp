#include "DBEngine/Schema/DBUserAccount.h"

#include <openssl/crypto.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Schema/DBPassword.h"
#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBResource.h"
#include "DBEngine/Sets/DBDateTimeKey.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Numbers/DateTime.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Runtime/CRC.h"
#include "Support/Text/Unicode.h"

namespace Quarn {

namespace {

using PathKey = HBKey<HBAbstractKey::kMaxLength>;

inline constexpr DBKeyWord KStatusInfo = MakeKeyWord(10);      // an account's status timestamp
inline constexpr DBKeyWord KPrivilegeSet = MakeKeyWord(11);    // an account's privilege-set key
inline constexpr DBKeyWord KFileOptions = MakeKeyWord(10);     // a privilege set's file option word
inline constexpr DBKeyWord KExpiryDays = MakeKeyWord(12);      // a privilege set's password expiry period
inline constexpr DBKeyWord KMinPassLength = MakeKeyWord(13);   // a privilege set's minimum password length
constexpr uint16_t kInvertedFileOptions = 0x6000;              // stored inverted in the file option word

// The first unit from which a grapheme boundary needs the full rules.
constexpr unsigned short kFirstComplexUnit = 0x01AA;

// The status of an account that has none: 1024-01-01 00:00:00, no flags.
DateTime DefaultStatus() {
    DateTime status;
    status.SetDate(1, 1, 1024, true);
    status.SetTime(0, 0, 0, 0, true);
    return status;
}

// A two-byte big-endian number under key below pos; 0 when absent or of another size.
uint16_t ReadWord(HBPosition& pos, const HBAbstractKey& key) {
    unsigned char bytes[3] = {};
    uint32_t size = 0;
    if (pos.Get(key, bytes, size, sizeof bytes) != HBPosition::kValue || size != 2) return 0;
    return uint16_t(bytes[0] << 8 | bytes[1]);
}

const DBAccountContext& DefaultContext() {
    static const DBAccountContext context;
    return context;
}

template <class Result>
Result* NewIterator(DBUserAccountCatalog& catalog, DBCatalog::OrderingID ordering) {
    constexpr auto kBeginning = DBCatalog::DBMemberIterator::kBeginning;
    switch (ordering) {
    case DBCatalog::kKeyOrder:
        return new DBKeyIterator<DBUserAccountCatalog, DBUserAccount>(new DBUserAccount(catalog, KUnknown), kBeginning);
    case DBCatalog::kNameOrder:
        return new DBNameIterator<DBUserAccountCatalog, DBUserAccount>(new DBUserAccount(catalog, KUnknown),
                                                                        kBeginning);
    case DBCatalog::kCustomOrder:
        return new DBCustomOrderIterator<DBUserAccountCatalog, DBUserAccount>(new DBUserAccount(catalog, KUnknown),
                                                                               kBeginning);
    default:
        return nullptr;
    }
}

}  // namespace

// ---- DBAccountContext ----

bool DBAccountContext::GetUserAccountKey(HBAbstractKey&) const { return false; }

void DBAccountContext::InitSecureCRC(CRCContext&) const {}

bool DBAccountContext::GetPrivilegeRules(const DBFileUser& user, const HBAbstractKey& set,
                                         DBAccountPrivilegeRules& rules) const {
    rules = DBAccountPrivilegeRules();
    if (!DBCatalog::DBMemberIterator::IsMemberKey(set)) return false;
    HBFile* file = user.GetWorkingFile();
    if (!file) return false;
    HBPosition root, node;
    PathKey path{std::in_place, 0};
    path.Append(KPrivileges);
    path.Append(KItems);
    path.Append(set);
    if (!root.SetAnchorToRoot(file) || !node.GetAnchor(root, path)) {
        root.Disassociate();
        return false;
    }
    rules.mFileOptions = uint16_t(ReadWord(node, KFileOptions) ^ kInvertedFileOptions);
    rules.mExpiryDays = ReadWord(node, KExpiryDays);
    rules.mMinLength = ReadWord(node, KMinPassLength);
    node.Disassociate();
    root.Disassociate();
    return true;
}

DBError DBAccountContext::CreateSecurityCatalogs(const DBFileUser& user) const {
    DBAccountPrivilegeRules rules;
    if (GetPrivilegeRules(user, KIndex, rules) && GetPrivilegeRules(user, KCatalog, rules)) return 0;
    return 3;  // unavailable: this context makes no catalogs
}

// ---- DBUserAccount ----

const unistring DBUserAccount::sGuestAccountName(DBUserAccount::kGuestAccountName);

DBUserAccount::DBUserAccount(DBUserAccountCatalog& catalog, const HBAbstractKey& key) : DBCatalogMember(catalog, key) {}

DBUserAccount::DBUserAccount(DBUserAccountCatalog& catalog, const unistring& name)
    : DBCatalogMember(catalog, KUnknown) {
    HBSerialKey<7> key;
    if (static_cast<const M_DBNameList&>(catalog).GetKeyByName(name, key, false)) SetKey(key);
}

DBUserAccount::~DBUserAccount() = default;

DBUserAccountCatalog& DBUserAccount::GetAccountCatalog() const {
    return static_cast<DBUserAccountCatalog&>(GetCatalog());
}

bool DBUserAccount::HasFullAccess() const { return GetFileUser().HasGlobalAccess(); }

bool DBUserAccount::IsGuestAccount() const { return GetType() == 0 && GetName() == sGuestAccountName; }

bool DBUserAccount::IsFileUserAccount() const {
    HBKey<31> own;
    return GetAccountCatalog().GetContext().GetUserAccountKey(own) && own == mKey;
}

bool DBUserAccount::GetPrivilegesKey(HBSerialKey<7>& key) const {
    if (GetMemberData(KPrivilegeSet, key, 8)) return true;
    key = KUnknown;
    return false;
}

void DBUserAccount::SetPrivilegesKey(const HBSerialKey<7>& key) {
    if (HasFullAccess()) SetMemberData(KPrivilegeSet, key);
}

unsigned char DBUserAccount::GetType() const {
    unsigned char type = 0;
    unsigned long length = 0;
    if (!GetMemberData(KType, &type, length, 1) || length != 1) return 0;
    return type;
}

void DBUserAccount::GetStatusKey(DBDateTimeKey& key) const {
    DateTime status;
    if (GetMemberData(KStatusInfo, key, 33) && key.Get(status) == DateTime::kExact) return;
    key.Set(DefaultStatus(), false);
}

void DBUserAccount::GetStatusInfo(DateTime& status) const {
    DBDateTimeKey key;
    GetStatusKey(key);
    if (key.Get(status) != DateTime::kExact) status = DefaultStatus();
}

bool DBUserAccount::IsEnabled() const {
    DateTime status;
    GetStatusInfo(status);
    return (status.mMicroSec & kDisabledFlag) == 0;
}

bool DBUserAccount::IsForceExpire() const {
    DateTime status;
    GetStatusInfo(status);
    return (status.mMicroSec & kForceExpireFlag) != 0;
}

void DBUserAccount::SetStatus(const DateTime& status) {
    DBDateTimeKey key;
    key.Set(status, false);
    SetMemberData(KStatusInfo, key);
}

void DBUserAccount::ChangeStatusFlags(int32_t set, int32_t clear) {
    if (!HasFullAccess()) return;
    DateTime status;
    GetStatusInfo(status);
    status.mMicroSec = (status.mMicroSec | set) & ~clear;
    SetStatus(status);
}

void DBUserAccount::SetEnabled(bool enabled) {
    ChangeStatusFlags(enabled ? 0 : kDisabledFlag, enabled ? kDisabledFlag : 0);
}

void DBUserAccount::SetForceExpire(bool expire) {
    ChangeStatusFlags(expire ? kForceExpireFlag : 0, expire ? 0 : kForceExpireFlag);
}

bool DBUserAccount::HasPasswordData() const {
    unsigned char probe = 0;
    unsigned long length = 0;
    return GetMemberData(KRequests, &probe, length, 1);
}

bool DBUserAccount::SetPasswordData(const unistring& password) {
    if (!mLock) return false;
    unsigned char record[DBPassword::kMaxRecordLength];
    size_t length = 0;
    if (!DBPassword::MakeRecord(password, record, length)) return false;
    HBPosition pos;
    bool stored = false;
    if (SetupNodePos(pos, GetDataPosKey())) {
        stored = pos.Put(KRequests, record, uint32_t(length));
        pos.Disassociate();
        Release();
        mChanged = true;
    }
    OPENSSL_cleanse(record, sizeof record);
    return stored;
}

bool DBUserAccount::MatchPasswordData(const unistring& password) const {
    // One byte more than a record can have, so that a longer value is refused, not cut.
    unsigned char record[DBPassword::kMaxRecordLength + 1];
    unsigned long length = 0;
    const bool match =
        GetMemberData(KRequests, record, length, sizeof record) && DBPassword::MatchRecord(record, length, password);
    OPENSSL_cleanse(record, sizeof record);
    return match;
}

unsigned long DBUserAccount::CountPasswordClusters(const unistring& password) {
    if (password.empty()) return 0;
    unsigned long count = 1;
    const unsigned short* units = password.c_str();
    for (size_t i = 1; i < password.size(); ++i) {
        const unsigned short before = units[i - 1], after = units[i];
        if ((after < kFirstComplexUnit && after != 0x0A) || Unicode::IsComplexGraphemeBreak(before, after)) ++count;
    }
    return count;
}

DBError DBUserAccount::TestQXPassword(const unistring& password) const {
    if (!Exists() || GetType() != 0) return kNoSuchAccount;
    if (!IsEnabled()) return kAccountDisabled;
    if (!MatchPasswordData(password)) return kPasswordIncorrect;
    // Only the guest account itself is spared the expiry rules.
    if (mKey == KIndex) return 0;
    if (IsForceExpire()) return kPasswordExpired;
    HBSerialKey<7> set;
    GetPrivilegesKey(set);
    DBAccountPrivilegeRules rules;
    GetAccountCatalog().GetContext().GetPrivilegeRules(GetFileUser(), set, rules);
    if (rules.mExpiryDays != 0) {
        DateTime today, status;
        today.Now();
        GetStatusInfo(status);
        if (today.GetDaysSinceEpoch() - status.GetDaysSinceEpoch() - rules.mExpiryDays >= 0) return kPasswordExpired;
    }
    return 0;
}

DBError DBUserAccount::SetPassword(const unistring& password, bool ownSetDecides) {
    if (!Exists()) return kNoSuchAccount;
    if (GetType() != 0) return kCannotChangePassword;
    HBSerialKey<7> set;
    GetPrivilegesKey(set);
    const bool full = ownSetDecides ? set == KIndex : HasFullAccess();
    DBAccountPrivilegeRules rules;
    if (!full) {
        GetAccountCatalog().GetContext().GetPrivilegeRules(GetFileUser(), set, rules);
        if ((rules.mFileOptions & kChangeOwnPasswordOption) == 0) return kCannotChangePassword;
    }
    DBError result = 0;
    const bool unchanged = !full && MatchPasswordData(password);
    if (!IsOpen()) return kNotOpen;
    const unsigned long clusters = CountPasswordClusters(password);
    if (clusters > kMaxPasswordLength) result = kInvalidName;
    if (!full) {
        if (clusters < rules.mMinLength)
            result = DBMinPassLengthError::Make(rules.mMinLength);
        else if (unchanged)
            result = kPasswordNotDifferent;
    }
    if (result != 0) return result;
    // A password that could not be written leaves the status as it was: a must-change
    // flag stays until a change succeeds.
    if (!SetPasswordData(password)) return kInternalError;
    DateTime previous, now;
    GetStatusInfo(previous);
    int32_t flags = previous.mMicroSec;
    if (IsFileUserAccount()) flags &= ~kForceExpireFlag;
    now.Now();
    now.SetTime(now.mHour, now.mMinute, now.mSec, flags, true);
    SetStatus(now);
    return 0;
}

void DBUserAccount::ComputeCRC(CRC& crc) const {
    CRCContext context;
    GetAccountCatalog().GetContext().InitSecureCRC(context);
    mKey.UpdateCRC(context);
    const unsigned char type = GetType();
    context.Update(&type, 1);
    context.Update(GetName());
    {
        unsigned char bytes[DBPassword::kMaxRecordLength + 1];
        unsigned long length = 0;
        DBPassword::Record record;
        if (GetMemberData(KRequests, bytes, length, sizeof bytes)) DBPassword::ParseRecord(bytes, length, record);
        context.Update(record.mBytes, sizeof record.mBytes);
        OPENSSL_cleanse(bytes, sizeof bytes);
    }
    context.Update(GetMemberData(KDescription));
    // The status as stored, so that a damaged one shows too; the default when absent.
    DBDateTimeKey status;
    if (!GetMemberData(KStatusInfo, status, 33)) status.Set(DefaultStatus(), false);
    status.UpdateCRC(context);
    HBSerialKey<7> set;
    GetPrivilegesKey(set);
    set.UpdateCRC(context);
    context.Finalize(crc);
}

DBError DBUserAccount::ValidateName(const unistring& name) const {
    if (!HasFullAccess()) return kCannotModifySchema;
    DBError result = DBCatalogMember::ValidateName(name);
    if ((result == 0 || result == 8200) &&
        !static_cast<const M_DBNameList&>(GetAccountCatalog()).IsNameUnique(name, mKey))
        return kDuplicateName;
    return result;
}

DBError DBUserAccount::Open() {
    if (!HasFullAccess() && !IsFileUserAccount()) return kCannotModifySchema;
    return DBCatalogMember::Open();
}

DBError DBUserAccount::Create(const HBAbstractKey* key) {
    if (!HasFullAccess()) return kCannotModifySchema;
    return DBCatalogMember::Create(key);
}

DBError DBUserAccount::Duplicate(const DBCatalogMember& source) {
    if (source.GetKey() == KIndex) return kCannotDuplicateGuest;
    return DBCatalogMember::Duplicate(source);
}

DBError DBUserAccount::Validate(InteractiveErrorHandler*) {
    const unistring name = GetName();
    if (name.empty()) return kInvalidName;
    if (GetType() == 0 && name != sGuestAccountName && !HasPasswordData()) return DBMinPassLengthError::Make(0);
    HBSerialKey<7> set;
    GetPrivilegesKey(set);
    DBAccountPrivilegeRules rules;
    if (!GetAccountCatalog().GetContext().GetPrivilegeRules(GetFileUser(), set, rules)) return kPrivilegesMissing;
    return 0;
}

DBError DBUserAccount::DoCommitProcessing(InteractiveErrorHandler* handler) {
    DBError error = Validate(handler);
    if (error != 0) return error;
    if (GetType() != 0) {
        if (!SetPasswordData(GetName())) return kInternalError;
    } else if (GetName() == sGuestAccountName) {
        if (!SetPasswordData(sGuestAccountName)) return kInternalError;
    }
    CRC crc;
    ComputeCRC(crc);
    SetMemberData(KCount, crc.mBytes, sizeof crc.mBytes);
    return 0;
}

// ---- DBUserAccountCatalog ----

bool DBUserAccountCatalog::sRequiresLoginForFileList = false;
DBUserAccountCatalog::ExternalAuthenticator DBUserAccountCatalog::sExternalAuthenticator = nullptr;

DBUserAccountCatalog::DBUserAccountCatalog(const DBFileUser& fileUser, const DBAccountContext* context)
    : DBCatalog(fileUser, KUserAccounts, 0), M_DBNameList(static_cast<DBCatalog&>(*this)),
      M_DBCustomList(static_cast<DBCatalog&>(*this)), mContext(context ? context : &DefaultContext()) {
    AddMemberOrdering(static_cast<M_DBNameList&>(*this));
    AddMemberOrdering(static_cast<M_DBCustomList&>(*this));
}

DBUserAccountCatalog::~DBUserAccountCatalog() { LeaveFileUser(); }

DBError DBUserAccountCatalog::Open() {
    if (!GetFileUser().HasGlobalAccess()) return DBUserAccount::kCannotModifySchema;
    return DBCatalog::Open();
}

unistring DBUserAccountCatalog::GetAdminName() {
    unistring name = DBResource::GetResourceString(kAdminNameGroup, kAdminNameId, 1);
    if (name.empty()) name = unistring(kDefaultAdminName);
    return name;
}

DBError DBUserAccountCatalog::Create(const HBAbstractKey* key, const unistring& adminPassword) {
    DBError error = CreateSteps(key, adminPassword);
    if (error != 0) Abort();
    return error;
}

DBError DBUserAccountCatalog::CreateSteps(const HBAbstractKey* key, const unistring& adminPassword) {
    DBError error = DBCatalogMember::Create(key);
    if (error != 0) return error;
    const unistring admin = GetAdminName();
    // The automatic login never holds a password: with one set for the administrator it
    // names no account.
    SetMemberData(KName, adminPassword.empty() ? admin : unistring());
    SetMemberData(KRequests, unistring());

    error = mContext->CreateSecurityCatalogs(GetFileUser());
    if (error != 0) return error;
    const bool full = GetFileUser().HasGlobalAccess();

    DBUserAccount guest(*this, KUnknown);
    if ((error = guest.Create(&KIndex)) != 0) return error;
    if ((error = guest.SetName(DBUserAccount::sGuestAccountName)) != 0) return error;
    guest.SetEnabled(false);
    if (full) {
        HBSerialKey<7> readOnly;
        readOnly = KCatalog;
        guest.SetPrivilegesKey(readOnly);
    }
    if ((error = guest.Commit(true, nullptr)) != 0) return error;

    DBUserAccount administrator(*this, KUnknown);
    if ((error = administrator.Create(nullptr)) != 0) return error;
    error = administrator.SetName(admin);
    if (error != 0 && error != 8200) return error;
    if (full) {
        HBSerialKey<7> fullAccess;
        fullAccess = KIndex;
        administrator.SetPrivilegesKey(fullAccess);
    }
    if ((error = administrator.SetPassword(adminPassword, false)) != 0) {
        administrator.Abort();
        return error;
    }
    return administrator.Commit(true, nullptr);
}

DBError DBUserAccountCatalog::Validate(InteractiveErrorHandler*) {
    std::unique_ptr<DBMemberTypedIterator<DBUserAccount>> accounts(MakeAccountIterator(kKeyOrder));
    while (accounts->Next(1))
        if (accounts->Current()->IsEnabled()) return 0;
    return DBUserAccount::kAccessDenied;
}

DBCatalog::DBMemberIterator* DBUserAccountCatalog::MakeIterator(OrderingID ordering) {
    return NewIterator<DBMemberIterator>(*this, ordering);
}

DBMemberTypedIterator<DBUserAccount>* DBUserAccountCatalog::MakeAccountIterator(OrderingID ordering) {
    return NewIterator<DBMemberTypedIterator<DBUserAccount>>(*this, ordering);
}

DBCatalogMember* DBUserAccountCatalog::MakeMember(const HBAbstractKey& key) { return new DBUserAccount(*this, key); }

void DBUserAccountCatalog::GetCatalogKeyPath(HBAbstractKey& path) const { path = KUserAccounts; }

bool DBUserAccountCatalog::HasBeenTampered() {
    std::unique_ptr<DBMemberTypedIterator<DBUserAccount>> accounts(MakeAccountIterator(kKeyOrder));
    bool checked = false;
    while (accounts->Next(1)) {
        const DBUserAccount& account = *accounts->Current();
        CRC computed, stored;
        account.ComputeCRC(computed);
        if (account.GetCRC(stored) != 0 ||
            CRYPTO_memcmp(computed.mBytes, stored.mBytes, sizeof computed.mBytes) != 0)
            return true;
        checked = true;
    }
    return !checked;
}

DBError DBUserAccountCatalog::InternalAuthenticator(const DBFileUser* fileUser, DBAuthenticationInfo& info,
                                                    HBAbstractKey& accountKey) {
    if (!fileUser) return DBUserAccount::kAccessDenied;
    DBUserAccount account(*this, info.GetUserName());
    accountKey = account.GetKey();
    return account.TestQXPassword(info.GetPassword());
}

unistring DBUserAccountCatalog::GetAutoLoginName() const { return GetMemberData(KName); }

unistring DBUserAccountCatalog::GetAutoLoginPassword() const { return GetMemberData(KRequests); }

void DBUserAccountCatalog::DoPostClone(const HBPosition& root) {
    PathKey path{std::in_place, 0};
    path.Append(KUserAccounts);
    path.Append(KItems);
    HBPosition items;
    if (items.GetAnchor(root, path)) {
        std::vector<HBKey<HBAbstractKey::kMaxLength>> keys;
        HBKey<HBAbstractKey::kMaxLength> key;
        NullBlobProxy nothing;
        items.GetBegin();
        while (items.GetNext(key, nothing) != HBPosition::kNoEntry) keys.push_back(key);
        for (const auto& account : keys) {
            HBPosition node;
            if (node.GetAnchor(items, account)) node.Delete(KClientUserData);
            node.Disassociate();
        }
    }
    items.Disassociate();
    HBPosition status;
    if (status.GetAnchor(root, KStatus)) status.Delete(KClientUserData);
    status.Disassociate();
}

}  // namespace Quarn
