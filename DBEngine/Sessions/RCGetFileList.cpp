#include "DBEngine/Sessions/RCGetFileList.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "DBEngine/Catalogs/DBCatalogMember.h"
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
    // The key of each name (count of them, the nth from name(n)) into keys: the known ones
    // under one hold of the lock, the others made outside it.
    template <class Name>
    void Get(const International& rules, size_t count, Name&& name, SortKey* keys) {
        const Locale::Type country = rules.GetCountryCode();
        std::vector<size_t> missing;
        {
            std::lock_guard<std::mutex> hold(mMutex);
            for (size_t n = 0; n < count; ++n) {
                const unistring& text = name(n);
                const auto found = country == mCountry ? mKeys.find(Units{text.data(), text.size()}) : mKeys.end();
                if (found != mKeys.end())
                    keys[n] = found->second;
                else
                    missing.push_back(n);
            }
        }
        if (missing.empty()) return;
        for (size_t n : missing) keys[n] = MakeSortKey(rules, name(n));
        std::lock_guard<std::mutex> hold(mMutex);
        for (size_t n : missing) {
            if (country != mCountry || mKeys.size() >= kMostNames) {
                mKeys.clear();
                mCountry = country;
            }
            const unistring& text = name(n);
            mKeys.emplace(std::u16string(text.begin(), text.end()), keys[n]);
        }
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

// The units of name before its extension, as UniversalPath::GetBasename keeps them: an
// extension is the last "." and what follows, within the name's last 13 units.
uint32_t BasenameLength(const unistring& name) {
    constexpr unistring::size_type kMostExtension = 13;
    const unistring::size_type size = name.size();
    const unistring::size_type stop = size > kMostExtension ? size - kMostExtension : 0;
    for (unistring::size_type at = size; at > stop; --at)
        if (name[at - 1] == u'.') return uint32_t(at - 1);
    return uint32_t(size);
}

// The lists a guest decoded lately, each with the reply it came from: a host browser asks
// its hosts for their lists again and again, and mostly nothing changed. A list depends on
// the reply's bytes, the host (the paths' directory) and the collation's country only.
class LastLists {
public:
    static LastLists& Process() {
        static LastLists* const lists = new LastLists;  // never destroyed: lists may be asked for at exit
        return *lists;
    }
    bool Find(const unistring& directory, Locale::Type country, uint16_t count, std::string_view reply,
              std::vector<UniversalPath>& list) {
        std::lock_guard<std::mutex> hold(mMutex);
        for (Kept& kept : mKept) {
            if (kept.count != count || kept.country != country || kept.reply != reply || kept.directory != directory)
                continue;
            list = kept.list;
            kept.used = ++mUses;
            return true;
        }
        return false;
    }
    void Store(const unistring& directory, Locale::Type country, uint16_t count, std::string_view reply,
               const std::vector<UniversalPath>& list) {
        std::lock_guard<std::mutex> hold(mMutex);
        Kept* slot = nullptr;
        for (Kept& kept : mKept)
            if (kept.directory == directory) slot = &kept;  // a host's newer list replaces its older
        if (!slot && mKept.size() < kMostHosts) slot = &mKept.emplace_back();
        if (!slot)
            slot = &*std::min_element(mKept.begin(), mKept.end(),
                                      [](const Kept& a, const Kept& b) { return a.used < b.used; });
        *slot = {directory, country, count, std::string(reply), list, ++mUses};
    }

private:
    static constexpr size_t kMostHosts = 8;
    struct Kept {
        unistring directory;
        Locale::Type country{};
        uint16_t count = 0;
        std::string reply;
        std::vector<UniversalPath> list;
        uint64_t used = 0;
    };
    std::mutex mMutex;
    std::vector<Kept> mKept;
    uint64_t mUses = 0;
};

// The indexes of keys in their order by Compare, of keys alike the later first. The names
// of a host's files often share a long beginning: the keys are sorted by their 8 bytes after
// the beginning all share, and compared whole only where those do not decide.
std::vector<uint32_t> Order(const std::vector<SortKey>& keys) {
    size_t shared = keys.empty() ? 0 : keys[0].mLength;
    for (const SortKey& key : keys) {
        size_t same = 0;
        const size_t most = std::min<size_t>(shared, key.mLength);
        while (same < most && key.mBytes[same] == keys[0].mBytes[same]) ++same;
        shared = same;
    }
    struct Item {
        uint64_t head;  // the 8 bytes after the shared beginning, big-endian, 0 past the end
        uint32_t index;
        uint32_t rest;  // the key's length after the shared beginning
    };
    std::vector<Item> items(keys.size());
    for (uint32_t n = 0; n < keys.size(); ++n) {
        const SortKey& key = keys[n];
        uint64_t head = 0;
        for (size_t at = 0; at < 8; ++at)
            head = head << 8 | (shared + at < key.mLength ? key.mBytes[shared + at] : 0);
        items[n] = {head, n, uint32_t(key.mLength - shared)};
    }
    std::sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
        if (a.head != b.head) {
            // The first byte the heads differ in decides when both keys reach it.
            const uint32_t differs = uint32_t(std::countl_zero(a.head ^ b.head)) / 8;
            if (differs < std::min(a.rest, b.rest)) return a.head < b.head;
        }
        const int order = Compare(keys[a.index], keys[b.index]);
        return order != 0 ? order < 0 : a.index > b.index;
    });
    std::vector<uint32_t> order(items.size());
    for (size_t at = 0; at < items.size(); ++at) order[at] = items[at].index;
    return order;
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
    // A reply alike, byte for byte, to one decoded lately from the same host gives the same
    // list. A reply that carries platform continuation bytes is never kept.
    const Locale collation(Locale::kCatalog);
    const unistring directory = list ? NetPathDirectory(mConnection.mNetAddress) : unistring();
    const bool keep = list && count > 0 && status != kNTContinue && mLength >= mFloor;
    const std::string_view replied(reinterpret_cast<const char*>(mBuffer + mFloor), keep ? mLength - mFloor : 0);
    if (keep && LastLists::Process().Find(directory, collation->GetCountryCode(), count, replied, *list)) return result;
    struct Entry {
        unistring name;
        uint32_t serialNumber = 0;
    };
    std::vector<Entry> entries;
    if (list) {
        list->clear();
        // Each entry takes at least 8 bytes: a peer's count reserves no more than they hold.
        entries.reserve(std::min<size_t>(count, GetLength() / 8));
    }
    for (uint16_t n = 0; n < count; ++n) {
        unistring entry;
        uint32_t serialNumber = 0;
        if (Error popped = Pop(entry); popped != 0) return popped;
        if (Error popped = Pop(serialNumber); popped != 0) return popped;
        if (list) entries.push_back({std::move(entry), serialNumber});
    }
    if (list) {
        std::vector<SortKey> keys(entries.size());
        SortKeys::Process().Get(*collation, entries.size(), [&](size_t n) -> const unistring& { return entries[n].name; },
                                keys.data());
        // Ordered by name; the entries come last first, so that of names alike the one the
        // host sent later goes first.
        const std::vector<uint32_t> order = Order(keys);
        list->resize(entries.size());
        for (size_t at = 0; at < order.size(); ++at) {
            Entry& entry = entries[order[at]];
            MakePathFromNetAddress((*list)[at], directory, long(entry.serialNumber), std::move(entry.name));
        }
        if (keep) LastLists::Process().Store(directory, collation->GetCountryCode(), count, replied, *list);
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

bool RCGetFileList::PushEntry(uint32_t serialNumber, const unistring& name, uint32_t units, uint32_t room) {
    const uint32_t before = mLength;
    // Push takes 0 units for the whole text.
    if (Push(serialNumber) == 0 && (units == 0 ? Push(unistring()) : Push(name, units)) == 0 && mLength <= room)
        return true;
    mLength = before;
    return false;
}

bool RCGetFileList::EncodeEntry(uint32_t serialNumber, const unistring& name, uint32_t units, std::string& bytes) {
    const uint32_t before = mLength;
    if (!PushEntry(serialNumber, name, units, GetCapacity())) return false;
    bytes.assign(reinterpret_cast<const char*>(mBuffer + before), mLength - before);
    mLength = before;
    return true;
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
        push.Walk(DBSession::sDBFileList);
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
    if (!mSkipFlags && mFilter == kApplicationKeyword) mHidingFlag = kHideFromApplication;
    if (!mSkipFlags && mFilter == kBrowseKeyword) mHidingFlag = kHideFromBrowse;
}

namespace {

// What the host last found of keywords in its files, so that a file list or an open asked
// again and again reads each file's extended privileges only after the file changed. An
// answer holds while its file's change count stands where it was read at; a file is
// named by its storage file's serial number, which no other storage file of the process
// takes. The answers are kept by keyword, each keyword's ordered by file, so that a walk
// over every file takes a copy of one keyword's answers under one hold of the lock.
class OfferedKeywords {
public:
    struct Answer {
        int32_t file;
        bool enabled;
        uint64_t changeCount;
    };
    using Answers = std::vector<Answer>;

    static OfferedKeywords& Process() {
        static OfferedKeywords* const cache = new OfferedKeywords;  // never destroyed: used by broker threads at exit
        return *cache;
    }
    // The answer of one file in answers (ordered by file), when one was read at changeCount.
    static bool Find(const Answers& answers, int32_t file, uint64_t changeCount, bool& enabled) {
        const auto found = std::lower_bound(answers.begin(), answers.end(), file,
                                            [](const Answer& answer, int32_t wanted) { return answer.file < wanted; });
        if (found == answers.end() || found->file != file || found->changeCount != changeCount) return false;
        enabled = found->enabled;
        return true;
    }
    bool Find(int32_t file, uint64_t changeCount, const unistring& keyword, bool& enabled) {
        std::lock_guard<std::mutex> hold(mMutex);
        const Answers* answers = AnswersOf(keyword);
        return answers && Find(*answers, file, changeCount, enabled);
    }
    // Every answer kept for the keyword.
    Answers Copy(const unistring& keyword) {
        std::lock_guard<std::mutex> hold(mMutex);
        const Answers* answers = AnswersOf(keyword);
        return answers ? *answers : Answers();
    }
    void Store(int32_t file, uint64_t changeCount, const unistring& keyword, bool enabled) {
        std::lock_guard<std::mutex> hold(mMutex);
        Answers* answers = AnswersOf(keyword);
        if (!answers) {
            if (mKeywords.size() >= kMostKeywords) mKeywords.erase(mKeywords.begin());
            answers = &mKeywords.emplace_back(keyword, Answers()).second;
        }
        const auto at = std::lower_bound(answers->begin(), answers->end(), file,
                                         [](const Answer& answer, int32_t wanted) { return answer.file < wanted; });
        if (at != answers->end() && at->file == file) {
            *at = {file, enabled, changeCount};  // an answer read at an earlier count is never used again
            return;
        }
        // Files closed long ago leave answers behind: all go once there are many.
        if (answers->size() >= kMostFiles) {
            answers->clear();
            answers->push_back({file, enabled, changeCount});
            return;
        }
        answers->insert(at, {file, enabled, changeCount});
    }

private:
    static constexpr size_t kMostFiles = 4096, kMostKeywords = 8;
    Answers* AnswersOf(const unistring& keyword) {
        for (auto& [kept, answers] : mKeywords)
            if (kept == keyword) return &answers;
        return nullptr;
    }
    std::mutex mMutex;
    std::vector<std::pair<unistring, Answers>> mKeywords;
};

bool ReadPrivilegeExtensionEnabled(DBPrivilegeExtensionsCatalog& catalog, const unistring& keyword) {
    HBKey<HBAbstractKey::kMaxLength> key;
    if (!catalog.GetKeyByName(keyword, key, true)) return false;
    return DBPrivilegeExtensions(catalog, key).AnyPrivilegeSetInList();
}

}  // namespace

// The answers kept for the filter when the walk began: one that a file's change count no
// longer matches is read again, as without them.
struct FileOpenPush::OfferedAnswers {
    OfferedKeywords::Answers mAnswers;
};

bool FileOpenPush::PrivilegeExtensionEnabled(const DBFileUser& fileUser, const unistring& keyword) {
    return PrivilegeExtensionEnabled(fileUser, keyword, nullptr);
}

bool FileOpenPush::PrivilegeExtensionEnabled(const DBFileUser& fileUser, const unistring& keyword,
                                             const OfferedAnswers* answers, bool* lasting) {
    if (lasting) *lasting = false;
    DBPrivilegeExtensionsCatalog* catalog = fileUser.GetPrivilegeExtensionsCatalog();
    if (!catalog) return false;
    // Only what a file on the device stores is kept; a catalog open for editing reads
    // through its edit, which the file's change count does not follow.
    HBFile* storage = fileUser.GetDatabaseStorage();
    if (!storage || !storage->IsLocal() || catalog->IsOpen()) return ReadPrivilegeExtensionEnabled(*catalog, keyword);
    if (lasting) *lasting = fileUser.GetDatabaseFile() && fileUser.GetDatabaseFile()->GetStorageFile() == storage;
    // The count is taken before the reads: a change made meanwhile moves it past
    // what is stored, and the next call reads again.
    const uint64_t changeCount = storage->GetChangeCount();
    bool enabled = false;
    if (answers ? OfferedKeywords::Find(answers->mAnswers, storage->mSerialNumber, changeCount, enabled)
                : OfferedKeywords::Process().Find(storage->mSerialNumber, changeCount, keyword, enabled))
        return enabled;
    enabled = ReadPrivilegeExtensionEnabled(*catalog, keyword);
    OfferedKeywords::Process().Store(storage->mSerialNumber, changeCount, keyword, enabled);
    return enabled;
}

// What a list sends of one open file for one filter, and what that was decided from. It
// holds (lasting) while the file keeps its storage file, that file stays open or closed
// and its change count stands, the sharing flags stay and no host-side file user is set,
// and no catalog begins or ends an edit: every source of the decision and of the entry's
// bytes (the privilege answer, the stored format, the name, which only a closed file
// changes) moves one of these.
struct FileOpenPush::Listed {
    const DBFile* file = nullptr;
    const HBFile* storage = nullptr;
    uint64_t changeCount = 0;
    uint32_t sharingFlags = 0;
    uint32_t hostUserChanges = 0;
    bool open = false;
    bool lasting = false;
    bool offered = false;       // open, with a host-side file user, let through by the filter
    bool formatListed = false;  // in a format the guest's protocol lists
    bool encoded = false;       // entry holds the bytes the reply carries
    std::string entry;

    bool Holds(const DBFile* current) const {
        if (!lasting || file != current) return false;
        const HBFile* now = current->GetStorageFile();
        return now == storage && now->IsOpen() == open && now->GetChangeCount() == changeCount &&
               current->mSharingFlags.load() == sharingFlags &&
               current->GetHostFileUserChanges() == hostUserChanges;
    }
};

namespace {

// The files the host last listed for each filter: a guest's host browser asks again and
// again, and mostly nothing changed. A walk takes a filter's records, renews those that no
// longer hold and gives them back; two walks at once each work on their own.
class ListedFiles {
public:
    using Files = std::vector<FileOpenPush::Listed>;
    static ListedFiles& Process() {
        static ListedFiles* const kept = new ListedFiles;  // never destroyed: used by broker threads at exit
        return *kept;
    }
    // The records kept for the filter while the catalog edit count stood at edits.
    Files Take(const unistring& filter, bool skipFlags, bool oldGuest, uint64_t edits) {
        std::lock_guard<std::mutex> hold(mMutex);
        Slot* slot = Find(filter, skipFlags, oldGuest);
        if (!slot || slot->edits != edits) return {};
        return std::move(slot->files);
    }
    void Give(const unistring& filter, bool skipFlags, bool oldGuest, uint64_t edits, Files&& files) {
        std::lock_guard<std::mutex> hold(mMutex);
        Slot* slot = Find(filter, skipFlags, oldGuest);
        if (!slot && mSlots.size() < kMostFilters) slot = &mSlots.emplace_back();
        if (!slot)
            slot = &*std::min_element(mSlots.begin(), mSlots.end(),
                                      [](const Slot& a, const Slot& b) { return a.used < b.used; });
        slot->filter = filter;
        slot->skipFlags = skipFlags;
        slot->oldGuest = oldGuest;
        slot->edits = edits;
        slot->files = std::move(files);
        slot->used = ++mUses;
    }

private:
    static constexpr size_t kMostFilters = 8;
    struct Slot {
        unistring filter;
        bool skipFlags = false, oldGuest = false;
        uint64_t edits = 0;
        Files files;
        uint64_t used = 0;
    };
    Slot* Find(const unistring& filter, bool skipFlags, bool oldGuest) {
        for (Slot& slot : mSlots)
            if (slot.skipFlags == skipFlags && slot.oldGuest == oldGuest && slot.filter == filter) return &slot;
        return nullptr;
    }
    std::mutex mMutex;
    std::vector<Slot> mSlots;
    uint64_t mUses = 0;
};

}  // namespace

FileOpenPush::Listed FileOpenPush::Consider(DBFile* file) {
    Listed listed;
    listed.file = file;
    HBFile* storage = file->GetStorageFile();
    listed.storage = storage;
    if (!storage) return listed;
    // The counts are taken before what they follow is read: a change made meanwhile moves
    // one past what the record says.
    listed.hostUserChanges = file->GetHostFileUserChanges();
    listed.changeCount = storage->GetChangeCount();
    listed.sharingFlags = file->mSharingFlags.load();
    listed.open = storage->IsOpen();
    listed.lasting = true;
    if (!listed.open) return listed;
    const RefCountedObjPtr<DBFileUser> hostUser = file->GetNetHostFileUser();
    if (!hostUser) return listed;
    if (!mFilter.empty()) {
        if (!mAnswers) mAnswers.reset(new OfferedAnswers{OfferedKeywords::Process().Copy(mFilter)});
        bool lasting = false;
        const bool enabled = PrivilegeExtensionEnabled(*hostUser, mFilter, mAnswers.get(), &lasting);
        listed.lasting = lasting && hostUser->GetDatabaseFile() == file;
        if (!enabled || (listed.sharingFlags & mHidingFlag) != 0) return listed;
    }
    listed.offered = true;
    listed.formatListed =
        mProtocol >= kCurrentGuestProtocol || DBFile::StoredFormatVersion(storage) <= kOldGuestNewestFormat;
    // The base name is encoded from the file's name where it stands.
    const unistring& name = storage->GetUniversalPath().mName;
    listed.encoded = mTransaction.EncodeEntry(uint32_t(storage->mSerialNumber), name, BasenameLength(name), listed.entry);
    return listed;
}

void FileOpenPush::Serve(const Listed& listed) {
    if (mFull || !listed.offered) return;
    const DBAuthenticationInfo::AuthTypes kind = mLogin.GetType();
    if (DBUserAccountCatalog::sRequiresLoginForFileList && kind != DBAuthenticationInfo::kAuthNone &&
        kind != DBAuthenticationInfo::kAuthHost) {
        // The login is checked on every list, never kept.
        const RefCountedObjPtr<DBFileUser> hostUser = listed.file->GetNetHostFileUser();
        if (!hostUser) return;
        HBKey<HBAbstractKey::kMaxLength> accountKey;
        const DBError checked = RCLogin::Login(*hostUser, mLogin, accountKey, RCLogin::kLoginCheck,
                                               mTransaction.mSessionID, &mTransaction.GetConnection(), nullptr);
        if (checked != 0 && checked != kPasswordExpired) {
            if (mRefused < INT16_MAX) ++mRefused;
            return;
        }
    }
    if (!listed.formatListed) return;
    if (mCount == INT16_MAX || !listed.encoded || mTransaction.GetLength() + listed.entry.size() > mRoom ||
        mTransaction.PushBytes(listed.entry.data(), uint32_t(listed.entry.size())) != 0) {
        mFull = true;
        return;
    }
    ++mCount;
}

void FileOpenPush::operator()(DBFile* file) {
    if (mFull || !file) return;
    Serve(Consider(file));
}

FileOpenPush::~FileOpenPush() = default;

void FileOpenPush::Walk(const LockableList<DBFile>& files) {
    const uint64_t edits = DBCatalogMember::CatalogEditsBegunOrEnded();
    const bool oldGuest = mProtocol < kCurrentGuestProtocol;
    ListedFiles::Files kept = ListedFiles::Process().Take(mFilter, mSkipFlags, oldGuest, edits);
    std::vector<DBFile*> listed;
    size_t at = 0;
    {
        // Under the list's lock no listed file goes away.
        LockableListLoop<DBFile> loop(files);
        for (; !loop.Done(); loop.Advance()) listed.push_back(loop.Current());
        // The files and their storage files lie far apart in memory, and a list looks at
        // each one once: what the checks read of every file is asked for before the first
        // check (the change count of its host-side file user read, which no prefetch can
        // name), so that the reads overlap rather than each waiting for the last.
        for (const DBFile* file : listed) {
            if (!file) continue;
            __builtin_prefetch(&file->mSharingFlags);
            (void)file->GetHostFileUserChanges();
            if (const HBFile* storage = file->GetStorageFile()) {
                __builtin_prefetch(&storage->mIsOpen);
                __builtin_prefetch(&storage->mChangeCount);
            }
        }
        for (; at < listed.size() && !mFull; ++at) {
            DBFile* file = listed[at];
            if (at == kept.size()) kept.emplace_back();
            if (!file) {
                kept[at] = Listed();
                continue;
            }
            if (!kept[at].Holds(file)) kept[at] = Consider(file);
            Serve(kept[at]);
        }
        if (at == listed.size()) kept.resize(at);
    }
    ListedFiles::Process().Give(mFilter, mSkipFlags, oldGuest, edits, std::move(kept));
}

}  // namespace Quarn
