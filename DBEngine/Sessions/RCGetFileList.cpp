#include "DBEngine/Sessions/RCGetFileList.h"

#include <algorithm>
#include <cstring>

#include "DBEngine/Catalogs/DBCatalogOrdering.h"
#include "DBEngine/Schema/DBPrivilegeExtensions.h"
#include "DBEngine/Schema/DBUserAccount.h"
#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sessions/RCLogin.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Network/RCNetAddress.h"
#include "HBAM/Network/RCNetworkStack.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Remote/RCConnection.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Locale/International.h"
#include "Support/Locale/Locale.h"
#include "Support/Runtime/CRC.h"

namespace Quarn {

namespace {

// The keywords whose files a sharing flag may hide from the list, and the flag of each.
const unistring kApplicationKeyword(L"qxapp");
const unistring kBrowseKeyword(L"qxbrw");
constexpr uint32_t kHideFromApplication = 0x1;
constexpr uint32_t kHideFromBrowse = 0x8;

// The guest's protocol from which files of every format are listed.
constexpr int32_t kCurrentGuestProtocol = 3;
constexpr uint16_t kOldGuestNewestFormat = 10;
// The result of the login check that still lists the file: the password has expired.
constexpr int kPasswordExpired = DBUserAccount::kPasswordExpired;

// The longest collation key the list is ordered by.
constexpr unsigned char kMaxSortKey = 128;

struct SortKey {
    unsigned char mBytes[kMaxSortKey] = {};
    unsigned char mLength = 0;
};

SortKey MakeSortKey(const International& rules, const unistring& name) {
    SortKey key;
    key.mLength = kMaxSortKey;
    if (!rules.MakeKey(key.mBytes, key.mLength, name.data(), name.size(), false, 0) && key.mLength > kMaxSortKey)
        key.mLength = kMaxSortKey;
    return key;
}

// Whether a sorts after b: byte by byte over the shorter length, and the longer of two
// keys alike that far counts as the smaller.
bool Greater(const SortKey& a, const SortKey& b) {
    const int common = std::min(a.mLength, b.mLength);
    const int order = std::memcmp(a.mBytes, b.mBytes, size_t(common));
    if (order != 0) return order > 0;
    return a.mLength < b.mLength;
}

void Wipe(unistring& text) { std::fill(text.begin(), text.end(), static_cast<unsigned short>(0)); }

}  // namespace

PasswordHash RCGetFileList::FileListKey() {
    PasswordHash key;
    std::memset(key.mBytes, sFileListKeyByte, sizeof key.mBytes);
    return key;
}

RCTransaction* RCGetFileList::CreationFunction(RCConnection& connection, uint32_t capacity, void* buffer,
                                               uint32_t length) {
    return new RCGetFileList(connection, capacity, buffer, length);
}

unistring RCGetFileList::LocalHostName() {
    unistring name;
    if (HBEngine::sEngine)
        HBEngine::sEngine->Network()->GetHostName(name);
    else
        RCNetworkStack::PlatformHostName(name);
    return name;
}

DBError RCGetFileList::GetRemoteFileList(const RCNetAddress& address, const unistring& filter,
                                         DBAuthenticationInfo* login, std::vector<UniversalPath>* list,
                                         unistring* hostName, unistring* peerText) {
    HBEngine* engine = HBEngine::sEngine;
    if (!engine) return kNoConnection;
    RCNetworkStack* stack = engine->Network();
    const Error started = stack->Initialize(engine->mClientOnly);
    if (started != 0 && started != RCNetworkStack::kCannotHost) return started;
    RCConnection* connection = stack->BindRemoteConnection(address);
    if (!connection) return kNoConnection;
    DBError result;
    {
        RCGetFileList call(*connection);
        result = call.Call(filter, login, list, hostName, peerText);
    }
    connection->DecrementReferenceCount();
    return result;
}

DBError RCGetFileList::Call(const unistring& filter, DBAuthenticationInfo* login, std::vector<UniversalPath>* list,
                            unistring* hostName, unistring* peerText) {
    // The host kind never travels: it goes as no login.
    const DBAuthenticationInfo& given = login ? *login : DBAuthenticationInfo::sEmptyInfo;
    const DBAuthenticationInfo& sent =
        given.GetType() == DBAuthenticationInfo::kAuthHost ? DBAuthenticationInfo::sEmptyInfo : given;
    const bool secrets = sent.GetType() != DBAuthenticationInfo::kAuthNone || !sent.GetPassword().empty() ||
                         !sent.GetNTAuthentication().empty();
    if (secrets && !mConnection.mVerifiedTLS) return kLoginNeedsVerifiedLink;
    const std::vector<unsigned char>& platform = sent.GetNTAuthentication();
    if (platform.size() > 0xFFFF) return kBadBuffer;

    const PasswordHash key = FileListKey();
    DBError error = ResetCallPush();
    if (error == 0) error = Push(filter);
    if (error == 0) error = PushEncrypt(key, platform.data(), uint16_t(platform.size()));
    if (error == 0) error = PushEncrypt(key, sent.GetPrivilegeExtension());
    if (error == 0) error = PushEncrypt(key, sent.GetPassword());
    if (error == 0) error = PushEncrypt(key, sent.GetUserName());
    if (error == 0) error = Push(uint32_t(0));
    if (error == 0) error = Send();
    if (error != 0) return error;

    uint16_t status = 0;
    if (Error popped = Pop(status); popped != 0) return popped;
    const DBError result = int(int16_t(status));
    if (status == kUnknownFormat) return result;

    unistring name;
    if (Error popped = Pop(name); popped != 0) return popped;
    if (hostName) *hostName = name;
    if (peerText) *peerText = mConnection.mPeerHostName;

    uint16_t count = 0;
    if (Error popped = Pop(count); popped != 0) return popped;
    std::vector<SortKey> keys;
    if (list) {
        list->clear();
        // Each entry takes at least 8 bytes: a peer's count reserves no more than they hold.
        const size_t most = std::min<size_t>(count, GetLength() / 8);
        list->reserve(most);
        keys.reserve(most);
    }
    const Locale collation(Locale::kCatalog);
    for (uint16_t n = 0; n < count; ++n) {
        unistring entry;
        uint32_t serialNumber = 0;
        if (Error popped = Pop(entry); popped != 0) return popped;
        if (Error popped = Pop(serialNumber); popped != 0) return popped;
        if (!list) continue;
        UniversalPath path;
        MakePathFromNetAddress(path, mConnection.mNetAddress, long(serialNumber), entry);
        // The entries come last first: each goes before those alike in name that the host
        // sent after it.
        const SortKey sortKey = MakeSortKey(*collation, entry);
        size_t at = 0;
        while (at < keys.size() && Greater(sortKey, keys[at])) ++at;
        keys.insert(keys.begin() + long(at), sortKey);
        list->insert(list->begin() + long(at), path);
    }

    if (status == kNTContinue) {
        void* bytes = nullptr;
        uint16_t length = 0;
        if (Error popped = PopEncrypt(key, bytes, length); popped != 0) return popped;
        if (login) login->SetNTAuthentication(bytes, length);
        std::memset(bytes, 0, length);
    }
    return result;
}

bool RCGetFileList::PushEntry(uint32_t serialNumber, const unistring& name, uint32_t room) {
    const uint32_t before = mLength;
    if (Push(serialNumber) == 0 && Push(name) == 0 && mLength <= room) return true;
    mLength = before;
    return false;
}

void RCGetFileList::Perform() {
    const PasswordHash key = FileListKey();
    DBError result = 0;
    DBAuthenticationInfo login;
    unistring filter;
    uint32_t format = 0;
    if (Pop(format) != 0) {
        result = kBadBuffer;
    } else if (format != 0) {
        ResetReplyPush();
        Push(uint16_t(kUnknownFormat));
        return;
    } else {
        unistring account, password, extension;
        void* platform = nullptr;
        uint16_t platformLength = 0;
        bool read = PopEncrypt(key, account) == 0;
        const uint32_t beforePassword = mLength;
        if (read) read = PopEncrypt(key, password) == 0;
        // The password leaves no clear trace in the request.
        if (read) std::memset(mBuffer + mLength, 0, beforePassword - mLength - 4);
        if (read) read = PopEncrypt(key, extension) == 0;
        if (read) read = PopEncrypt(key, platform, platformLength) == 0;
        if (read) read = Pop(filter) == 0;
        if (!read) {
            result = kBadBuffer;
        } else if (mConnection.mVerifiedTLS) {
            login.SetToUserNamePassword(account, password);
            login.SetPrivilegeExtension(extension);
            login.SetNTAuthentication(platform, platformLength);
        }
        // A login sent on a link whose peer did not verify counts as none.
        if (platform) std::memset(platform, 0, platformLength);
        Wipe(password);
    }

    const unistring hostName = LocalHostName();
    const bool present = login.GetType() != DBAuthenticationInfo::kAuthNone;
    const bool required = DBUserAccountCatalog::sRequiresLoginForFileList;
    if (result == 0 && login.GetType() == DBAuthenticationInfo::kAuthAccount &&
        DBUserAccountCatalog::sExternalAuthenticator) {
        HBKey<HBAbstractKey::kMaxLength> scratch;
        result = DBUserAccountCatalog::sExternalAuthenticator(nullptr, login, scratch);
    }

    // What the reply keeps after the entries: the count, the host's name and the status.
    ResetReplyPush();
    unistring shownName = hostName;
    if (Push(shownName) != 0) shownName.clear();
    const uint32_t trailer = 2 + (shownName.empty() ? 4 : GetLength()) + 2;
    ResetReplyPush();

    int16_t count = 0;
    if (result == kNTContinue) PushEncrypt(key, nullptr, 0);
    if (result == 0 && required && !present) {
        result = kCredentialsRequired;
    } else if (result == 0) {
        const uint32_t room = GetCapacity() > trailer ? GetCapacity() - trailer : 0;
        FileOpenPush push(*this, login, filter, room, mConnection.mPeerProtocolVersion);
        for (LockableListLoop<DBFile> loop(DBSession::sDBFileList); !loop.Done(); loop.Advance())
            push(loop.Current());
        count = push.mCount;
        if (required && count == 0 && push.mRefused > 0) result = kAllRefused;
    }
    Push(count);
    Push(shownName);
    Push(uint16_t(result.Code()));
}

// ---- the host's walk ----

FileOpenPush::FileOpenPush(RCGetFileList& transaction, DBAuthenticationInfo& login, const unistring& filter,
                           uint32_t room, int32_t protocol)
    : mTransaction(transaction), mLogin(login), mFilter(filter),
      mSkipFlags(!filter.empty() && filter.back() == RCGetFileList::kSkipSharingFlags), mRoom(room),
      mProtocol(protocol) {
    if (mSkipFlags) mFilter.pop_back();
}

bool FileOpenPush::PrivilegeExtensionEnabled(const DBFileUser& fileUser, const unistring& keyword) {
    DBPrivilegeExtensionsCatalog* catalog = fileUser.GetPrivilegeExtensionsCatalog();
    if (!catalog) return false;
    HBKey<HBAbstractKey::kMaxLength> key;
    if (!catalog->GetKeyByName(keyword, key, true)) return false;
    return DBPrivilegeExtensions(*catalog, key).AnyPrivilegeSetInList();
}

void FileOpenPush::operator()(DBFile* file) {
    if (mFull || !file) return;
    HBFile* storage = file->GetStorageFile();
    const RefCountedObjPtr<DBFileUser> hostUser = file->GetNetHostFileUser();
    if (!storage || !storage->IsOpen() || !hostUser) return;

    if (!mFilter.empty()) {
        if (!PrivilegeExtensionEnabled(*hostUser, mFilter)) return;
        const uint32_t flags = file->mSharingFlags.load();
        if (!mSkipFlags && mFilter == kApplicationKeyword && (flags & kHideFromApplication) != 0) return;
        if (!mSkipFlags && mFilter == kBrowseKeyword && (flags & kHideFromBrowse) != 0) return;
    }

    const DBAuthenticationInfo::AuthTypes kind = mLogin.GetType();
    if (DBUserAccountCatalog::sRequiresLoginForFileList && kind != DBAuthenticationInfo::kAuthNone &&
        kind != DBAuthenticationInfo::kAuthHost) {
        HBKey<HBAbstractKey::kMaxLength> accountKey;
        const DBError checked = RCLogin::Login(*hostUser, mLogin, accountKey, RCLogin::kLoginCheck,
                                               mTransaction.mSessionID, &mTransaction.GetConnection(), nullptr);
        if (checked != 0 && checked != kPasswordExpired) {
            if (mRefused < INT16_MAX) ++mRefused;
            return;
        }
    }

    if (mProtocol < kCurrentGuestProtocol && DBFile::StoredFormatVersion(storage) > kOldGuestNewestFormat) return;

    if (mCount == INT16_MAX ||
        !mTransaction.PushEntry(uint32_t(storage->mSerialNumber), storage->GetUniversalPath().GetBasename(), mRoom)) {
        mFull = true;
        return;
    }
    ++mCount;
}

}  // namespace Quarn
