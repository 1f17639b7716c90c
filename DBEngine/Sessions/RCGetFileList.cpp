#include "DBEngine/Sessions/RCGetFileList.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <numeric>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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

// The collation keys of the names lists brought lately: a guest that asks a host again and
// again for its list orders the same names each time. A key depends on the name and the
// collation's country only.
class SortKeys {
public:
    static SortKeys& Process() {
        static SortKeys* const keys = new SortKeys;  // never destroyed: lists may be asked for at exit
        return *keys;
    }
    void Get(const International& rules, const unistring& name, SortKey& key) {
        const Locale::Type country = rules.GetCountryCode();
        const Units units{name.data(), name.size()};
        {
            std::lock_guard<std::mutex> hold(mMutex);
            if (country == mCountry)
                if (const auto found = mKeys.find(units); found != mKeys.end()) {
                    key = found->second;
                    return;
                }
        }
        key = MakeSortKey(rules, name);
        std::lock_guard<std::mutex> hold(mMutex);
        if (country != mCountry || mKeys.size() >= kMostNames) {
            mKeys.clear();
            mCountry = country;
        }
        mKeys.emplace(std::u16string(name.begin(), name.end()), key);
    }

private:
    static constexpr size_t kMostNames = 4096;
    // A name looked up where it stands: a name already known costs no copy.
    struct Units {
        const unsigned short* data;
        size_t size;
    };
    static std::string_view Bytes(const Units& units) {
        return {reinterpret_cast<const char*>(units.data), units.size * sizeof(unsigned short)};
    }
    static std::string_view Bytes(const std::u16string& units) {
        return {reinterpret_cast<const char*>(units.data()), units.size() * sizeof(char16_t)};
    }
    struct Hash {
        using is_transparent = void;
        template <class Name>
        size_t operator()(const Name& name) const {
            return std::hash<std::string_view>()(Bytes(name));
        }
    };
    struct Equal {
        using is_transparent = void;
        template <class A, class B>
        bool operator()(const A& a, const B& b) const {
            return Bytes(a) == Bytes(b);
        }
    };
    std::mutex mMutex;
    Locale::Type mCountry{};
    std::unordered_map<std::u16string, SortKey, Hash, Equal> mKeys;
};

// The order of two keys, below 0, 0 or above 0: byte by byte over the shorter length, and
// the longer of two keys alike that far counts as the smaller.
int Compare(const SortKey& a, const SortKey& b) {
    const int common = std::min(a.mLength, b.mLength);
    if (const int order = std::memcmp(a.mBytes, b.mBytes, size_t(common)); order != 0) return order;
    return a.mLength == b.mLength ? 0 : a.mLength < b.mLength ? 1 : -1;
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
    struct Entry {
        unistring name;
        uint32_t serialNumber = 0;
        SortKey key;
    };
    std::vector<Entry> entries;
    if (list) {
        list->clear();
        // Each entry takes at least 8 bytes: a peer's count reserves no more than they hold.
        entries.reserve(std::min<size_t>(count, GetLength() / 8));
    }
    const Locale collation(Locale::kCatalog);
    for (uint16_t n = 0; n < count; ++n) {
        unistring entry;
        uint32_t serialNumber = 0;
        if (Error popped = Pop(entry); popped != 0) return popped;
        if (Error popped = Pop(serialNumber); popped != 0) return popped;
        if (!list) continue;
        entries.push_back({std::move(entry), serialNumber, SortKey()});
        SortKeys::Process().Get(*collation, entries.back().name, entries.back().key);
    }
    if (list) {
        // Ordered by name; the entries come last first, so that of names alike the one the
        // host sent later goes first.
        std::vector<uint32_t> order(entries.size());
        std::iota(order.begin(), order.end(), 0u);
        std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
            const int order = Compare(entries[a].key, entries[b].key);
            return order != 0 ? order < 0 : a > b;
        });
        const unistring directory = NetPathDirectory(mConnection.mNetAddress);
        list->resize(entries.size());
        for (size_t at = 0; at < order.size(); ++at) {
            const Entry& entry = entries[order[at]];
            MakePathFromNetAddress((*list)[at], directory, long(entry.serialNumber), entry.name);
        }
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

namespace {

// What the host last found of keywords in its files, so that a file list or an open asked
// again and again reads each file's extended privileges only after the file changed. An
// answer holds while its file's change count stands where it was read at; a file is
// named by its storage file's serial number, which no other storage file of the process
// takes.
class OfferedKeywords {
public:
    static OfferedKeywords& Process() {
        static OfferedKeywords* const cache = new OfferedKeywords;  // never destroyed: used by broker threads at exit
        return *cache;
    }
    bool Find(int32_t file, uint64_t changeCount, const unistring& keyword, bool& enabled) {
        std::lock_guard<std::mutex> hold(mMutex);
        const auto found = mEntries.find(file);
        if (found == mEntries.end()) return false;
        for (const Entry& entry : found->second) {
            if (entry.changeCount != changeCount || entry.keyword != keyword) continue;
            enabled = entry.enabled;
            return true;
        }
        return false;
    }
    void Store(int32_t file, uint64_t changeCount, const unistring& keyword, bool enabled) {
        std::lock_guard<std::mutex> hold(mMutex);
        // Files closed long ago leave entries behind: all go once there are many.
        if (mEntries.size() >= kMostFiles) mEntries.clear();
        std::vector<Entry>& entries = mEntries[file];
        // Answers read at an earlier count can never be used again.
        std::erase_if(entries, [&](const Entry& entry) { return entry.changeCount != changeCount || entry.keyword == keyword; });
        if (entries.size() >= kMostKeywords) entries.erase(entries.begin());
        entries.push_back({changeCount, keyword, enabled});
    }

private:
    static constexpr size_t kMostFiles = 4096, kMostKeywords = 8;
    struct Entry {
        uint64_t changeCount;
        unistring keyword;
        bool enabled;
    };
    std::mutex mMutex;
    std::unordered_map<int32_t, std::vector<Entry>> mEntries;
};

bool ReadPrivilegeExtensionEnabled(DBPrivilegeExtensionsCatalog& catalog, const unistring& keyword) {
    HBKey<HBAbstractKey::kMaxLength> key;
    if (!catalog.GetKeyByName(keyword, key, true)) return false;
    return DBPrivilegeExtensions(catalog, key).AnyPrivilegeSetInList();
}

}  // namespace

bool FileOpenPush::PrivilegeExtensionEnabled(const DBFileUser& fileUser, const unistring& keyword) {
    DBPrivilegeExtensionsCatalog* catalog = fileUser.GetPrivilegeExtensionsCatalog();
    if (!catalog) return false;
    // Only what a file on the device stores is kept; a catalog open for editing reads
    // through its edit, which the file's change count does not follow.
    HBFile* storage = fileUser.GetDatabaseStorage();
    if (!storage || !storage->IsLocal() || catalog->IsOpen()) return ReadPrivilegeExtensionEnabled(*catalog, keyword);
    // The count is taken before the reads: a change made meanwhile moves it past
    // what is stored, and the next call reads again.
    const uint64_t changeCount = storage->GetChangeCount();
    bool enabled = false;
    if (OfferedKeywords::Process().Find(storage->mSerialNumber, changeCount, keyword, enabled)) return enabled;
    enabled = ReadPrivilegeExtensionEnabled(*catalog, keyword);
    OfferedKeywords::Process().Store(storage->mSerialNumber, changeCount, keyword, enabled);
    return enabled;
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
