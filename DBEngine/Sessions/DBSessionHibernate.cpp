// The saved session: the state of every open file user kept at termination in a folder
// of the application's support folder, and taken up again at the next launch.
//
// Saving writes each file user's state into its cache file, moves the cache files into
// the saved-session folder, and only then writes the list file under a temporary name,
// syncs it and renames it into place: a later run finds a whole session or none.

#include <algorithm>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Schema/DBPrivilegeExtensions.h"
#include "DBEngine/Schema/DBPrivileges.h"
#include "DBEngine/Schema/DBUserAccount.h"
#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBHibernateList.h"
#include "DBEngine/Sessions/DBSession.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/File/HBPad.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Streams/HBCharStreams.h"
#include "Platform/Files/DurableFile.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Security/Keychain.h"
#include "Support/Files/Directory.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Runtime/Debug.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Runtime/Task.h"
#include "Support/Text/SCSUCompress.h"
#include "Support/Text/SCSUExpand.h"

namespace Quarn {

namespace {

using PathKey = HBKey<HBAbstractKey::kMaxLength>;

constexpr char kListFileName[] = "QXUEMPQX_Hibernate_03";
constexpr char kSavedFolderName[] = "SavedSession";
constexpr char kSavedPrefix[] = "QXUEMPQX";
constexpr char kCachePrefix[] = "QXTEMPQX";
constexpr char kCacheExtension[] = ".tmp";
constexpr int kNoSuchAccount = 212;
// The session kind while a restore runs: it keeps the user out of the resolution of file
// references.
constexpr int kRestoringKind = 4;

PathKey StateKey(const HBAbstractKey& leaf) {
    PathKey key{std::in_place, 0};
    key.Concat(KState, leaf);
    return key;
}

std::string PlatformPath(const UniversalPath& path) {
    FilePlatformSpec spec;
    if (path.MakePlatformSpec(spec, true) != 0 || spec.IsEmpty()) return std::string();
    return spec.c_str();
}

std::string TemporaryFolder() {
    const Directory* temporary = Directory::GetTemporaryDirectory();
    if (!temporary) return std::string();
    std::string folder = PlatformPath(temporary->GetUniversalPath());
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

std::string SavedFolder() {
    const std::string support = Platform::Files::SupportFolder();
    return support.empty() ? std::string() : support + "/" + kSavedFolderName;
}

std::string ListPath() {
    const std::string folder = SavedFolder();
    return folder.empty() ? std::string() : folder + "/" + kListFileName;
}

std::string SavedCachePath(const std::string& name) {
    return SavedFolder() + "/" + kSavedPrefix + name + kCacheExtension;
}

// The debug category of file events.
constexpr unsigned kDebugCategoryFiles = 10;

void LogRestoreRefusal(const char* why) {
    if (!gDebugger.IsPrintable(kDebugCategoryFiles)) return;
    auto* message = new DebugStreamMsg;
    message->mStream << gDebugger.MessagePrefix().ConvertToPlatformString()
                     << "The saved session was not restored whole: " << why << "\n";
    gDebugger.Out(message);
}

bool ReadWholeFile(const std::string& path, std::string& bytes) {
    bytes.clear();
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, got);
    const bool good = std::ferror(file) == 0;
    std::fclose(file);
    return good;
}

// The hexadecimal part of a cache file's name: its base name without the prefix and the
// extension; empty when the name is not a cache file's.
std::string CacheNamePart(const HBFile& cache) {
    const unistring& name = cache.GetUniversalPath().mName;
    std::string text;
    for (const unsigned short unit : name) {
        if (unit > 0x7F) return std::string();
        text.push_back(char(unit));
    }
    const std::string prefix = kCachePrefix, extension = kCacheExtension;
    if (text.size() <= prefix.size() + extension.size() || text.compare(0, prefix.size(), prefix) != 0 ||
        text.compare(text.size() - extension.size(), extension.size(), extension) != 0)
        return std::string();
    return text.substr(prefix.size(), text.size() - prefix.size() - extension.size());
}

std::string SecretBytes(const unistring& text) {
    std::string bytes;
    for (const unsigned short unit : text) {
        bytes.push_back(char(unit >> 8));
        bytes.push_back(char(unit & 0xFF));
    }
    return bytes;
}

unistring SecretText(const std::string& bytes) {
    unistring text;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        text.push_back(static_cast<unsigned short>(uint8_t(bytes[i]) << 8 | uint8_t(bytes[i + 1])));
    return text;
}

// What binds a sealed password to the cache file it is saved in.
std::string SealContext(int32_t cacheSerial) { return "saved login of cache " + std::to_string(cacheSerial); }

void PutString(SwapOStream& out, const unistring& text) {
    SCSUCompressFromUnistring compress(text);
    out.Put(compress);
}

bool GetString(SwapIStream& in, unistring& text) {
    SCSUExpandToUnistring expand(text);
    return bool(in.Get(expand));
}

int32_t Magnitude(int32_t serial) { return serial == INT32_MIN ? INT32_MAX : std::abs(serial); }

// The order in which files are saved and reopened: that of their first opening.
bool CompareFileUserSerialNumber(const RefCountedObjPtr<DBFileUser>& a, const RefCountedObjPtr<DBFileUser>& b) {
    const auto serial = [](const DBFileUser& user) {
        const HBFile* storage = user.GetDatabaseStorage();
        return storage ? Magnitude(storage->mSerialNumber) : 0;
    };
    return serial(*a) < serial(*b);
}

// Writes the file user's saved state into its cache file: the login and file identity
// under KState + KIndex, its own state under KState + KType.
bool WriteSavedState(DBFileUser& fileUser, HBFile& cache, bool autoLogin) {
    HBPosition root;
    if (!root.SetAnchorToRoot(&cache)) return false;
    PathKey state{std::in_place, 0};
    state.Append(KState);
    const bool cleared = root.Get(state) == HBPosition::kNoEntry || root.Delete(state);
    root.Disassociate();
    if (!cleared) return false;

    const DBAuthenticationInfo login = fileUser.GetAuthenticationInfo();
    UniversalPath path = fileUser.GetDatabaseFile()->GetStorageFile()->GetUniversalPath();
    if (const Directory* documents = Directory::GetDirectory(Directory::kDocumentsDirectory))
        (void)path.SetRelativeTo(documents->GetUniversalPath());
    std::string sealed;
    if (!Platform::Keychain::Seal(SecretBytes(login.GetPassword()), SealContext(cache.mSerialNumber), sealed))
        return false;
    unistring sealedText;
    sealedText.AppendAscii(sealed.c_str());

    {
        HBCharOStream out(&cache, StateKey(KIndex));
        PutString(out, path.GetUserEntryFormat());
        PutString(out, login.GetUserName());
        PutString(out, sealedText);
        PutString(out, login.GetPrivilegeExtension());
        out.PutSwapped(int32_t(fileUser.GetDatabaseStorage()->mSerialNumber));
        const unsigned char automatic = autoLogin ? 1 : 0;
        out.PutBytes(&automatic, 1);
        if (out.fail() || !out.Flush()) return false;
    }
    HBCharOStream out(&cache, StateKey(KType));
    const bool saved = fileUser.SaveForHibernation(out);
    return saved && !out.fail() && out.Flush();
}

// What a saved cache file says of its database file and login.
struct SavedIndex {
    unistring mPath, mAccount, mSealed, mExtension;
    int32_t mSerial = 0;
    unsigned char mAutoLogin = 0;
};

bool ReadSavedIndex(HBFile& cache, SavedIndex& index) {
    HBCharIStream in(&cache, StateKey(KIndex));
    if (in.Kind() == HBCharIStreamBuffer::kAbsent) return false;
    if (!GetString(in, index.mPath) || !GetString(in, index.mAccount) || !GetString(in, index.mSealed) ||
        !GetString(in, index.mExtension))
        return false;
    // A file saved without its serial or login byte keeps the values read so far.
    if (in.GetSwapped(index.mSerial)) in.GetBytes(&index.mAutoLogin, 1);
    return true;
}

// Moves each file from its first path to its second, all between the same two folders,
// and syncs the folders once for all of them rather than once for each move (unless the
// caller syncs them later); a move across volumes is synced on its own. The first failure's errno, or 0; every move is
// tried.
int MoveAll(const std::vector<std::pair<std::string, std::string>>& moves, const std::string& fromFolder,
            const std::string& toFolder, bool sync = true) {
    int result = 0;
    bool renamed = false;
    for (const auto& [from, to] : moves) {
        int moved = ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
        if (moved == 0) renamed = true;
        else if (moved == EXDEV) moved = Platform::Files::MoveDurably(from, to);
        if (moved != 0 && result == 0) result = moved;
    }
    if (!renamed || !sync) return result;
    const int target = Platform::Files::SyncFolder(toFolder);
    const int source = Platform::Files::SyncFolder(fromFolder);
    if (result == 0) result = target != 0 ? target : source;
    return result;
}

}  // namespace

bool AllowAutoLoginAfterRestore(const DBFileUser* fileUser) {
    if (!fileUser) return false;
    const DBAuthenticationInfo login = fileUser->GetAuthenticationInfo();
    const unistring& guest = DBUserAccount::sGuestAccountName;
    if (!login.GetUserName().empty() && login.GetPrivilegeExtension() != guest && login.GetUserName() == guest)
        return true;
    if (const DBUserAccountCatalog* accounts = fileUser->GetUserAccountCatalog()) {
        const unistring name = accounts->GetAutoLoginName();
        if (!name.empty() && login.GetUserName() == name && login.GetPassword() == accounts->GetAutoLoginPassword())
            return true;
    }
    const DBPrivilegesRef privileges = fileUser->GetPrivileges();
    const auto* set = dynamic_cast<const DBPrivilegeSet*>(privileges.Get());
    DBPrivilegeExtensionsCatalog* extensions = fileUser->GetPrivilegeExtensionsCatalog();
    if (!set || !extensions) return false;
    unistring keyword;
    keyword.AppendAscii(DBSession::kRestoreLoginExtPriv);
    PathKey key{std::in_place, 0};
    if (!extensions->GetKeyByName(keyword, key, true)) return false;
    const DBPrivilegeExtensions privilege(*extensions, key);
    return privilege.IsPrivilegeSetInList(set->GetKey());
}

std::string DBSession::GetHibernationFolder() { return SavedFolder(); }

bool DBSession::HasHibernationState() {
    const std::string list = ListPath();
    return !list.empty() && File::Exists(UniversalPath(FilePlatformSpec(list.c_str())));
}

void DBSession::DeleteHibernationState() {
    const std::string folder = SavedFolder();
    if (folder.empty()) return;
    // Every saved cache file goes, those of the list's lines and any a save that did not
    // finish left behind; the list last.
    bool removed = false;
    Platform::Files::WalkFolder(folder, false, [&removed](const Platform::Files::FolderEntry& entry) {
        const std::string::size_type slash = entry.mPath.rfind('/');
        const std::string name = entry.mPath.substr(slash + 1);
        if (!entry.mIsFolder && name.compare(0, std::strlen(kSavedPrefix), kSavedPrefix) == 0 &&
            name != kListFileName && ::unlink(entry.mPath.c_str()) == 0)
            removed = true;
        return true;
    });
    if (::unlink(ListPath().c_str()) == 0) removed = true;
    // A folder left as it was needs no sync.
    if (removed) (void)Platform::Files::SyncFolder(folder);
}

DBError DBSession::SaveForHibernation() {
    const std::string folder = SavedFolder();
    const std::string temporary = TemporaryFolder();
    if (folder.empty() || temporary.empty() || Platform::Files::MakePrivateFolderPath(folder) != 0)
        return DBError(DBError::kFileIOError);
    // A session saved before and never taken up is replaced.
    DeleteHibernationState();

    std::vector<RefCountedObjPtr<DBFileUser>> users = GetFileUserListCopy();
    std::sort(users.begin(), users.end(), CompareFileUserSerialNumber);
    std::vector<DBHibernateList::Line> lines;
    std::vector<std::string> names;
    bool written = true;
    for (RefCountedObjPtr<DBFileUser>& user : users) {
        if (!user->IsOpen()) continue;
        HBFile* cache = user->GetCacheFile();
        const std::string name = cache ? CacheNamePart(*cache) : std::string();
        if (name.empty() || !cache->mPad) {
            written = false;
            continue;
        }
        // Written now, so that a file whose state cannot be written is left out; synced by
        // the cache's close below (its pages, then its clean mark), before the list names
        // it: a close that fails leaves the mark open, and a restore checks the file.
        if (!WriteSavedState(*user, *cache, AllowAutoLoginAfterRestore(user.Get())) || !HBEngine::sEngine ||
            !HBEngine::sEngine->FlushFile(cache, kFlushNoSync)) {
            written = false;
            continue;
        }
        // The cache outlives its file user from now on.
        cache->mFileKind = 0;
        lines.push_back({cache->mPad->mSeed, cache->mSerialNumber, name});
        names.push_back(name);
    }
    users.clear();

    DBError result = CloseAllFileUsers();
    std::vector<std::pair<std::string, std::string>> moves;
    for (const std::string& name : names)
        moves.emplace_back(temporary + "/" + kCachePrefix + name + kCacheExtension, SavedCachePath(name));
    // Every cache file is in the saved-session folder, durably, before the list names them.
    if (MoveAll(moves, temporary, folder) != 0) written = false;
    std::string bytes;
    if (written && result == 0 && DBHibernateList::Format(lines, bytes) &&
        Platform::Files::WriteDurably(ListPath(), bytes, 0600) == 0)
        return result;
    // Nothing half saved stays: no list, and no cache file that no list names.
    DeleteHibernationState();
    for (const std::string& name : names)
        (void)::unlink((temporary + "/" + kCachePrefix + name + kCacheExtension).c_str());
    return result != 0 ? result : DBError(DBError::kFileIOError);
}

// A reopened file user stays open while the user level holds it, as its OpenFileUser does
// for the windows it reopens; the restore itself lets go of it at the end.
DBError DBSession::RestoreFromHibernation() {
    DBError result = 0;
    std::string bytes;
    std::vector<DBHibernateList::Line> lines;
    const bool listed = ReadWholeFile(ListPath(), bytes);
    // A list with more than its byte order mark names at least one file when it is sound.
    if (!listed || !DBHibernateList::Parse(bytes, lines) || (lines.empty() && bytes.size() > 2)) {
        DeleteHibernationState();
        // No saved session is nothing to restore; one that cannot be read is refused, and
        // the caller is told so that the user hears of it.
        if (!listed && errno == ENOENT) return result;
        LogRestoreRefusal("the list of its files cannot be read");
        return DBError(DBError::kFileIOError);
    }
    const std::string temporary = TemporaryFolder();
    // A process sweeps the leftover cache files of ended runs when it makes its first
    // temporary file: done now, before cache files come back under their ordinary names.
    { File probe((unistring())); }

    Task task(kRestoreTaskId, 1, 0, 0);
    task.Begin();
    int32_t largest = HBFile::mNextSerialNumber.load();
    const int kind = GetKind();
    SetKind(kRestoringKind);
    std::vector<RefCountedObjPtr<DBFileUser>> opened;
    std::map<unistring, bool> confirmed;
    bool movedBack = false;
    size_t refused = 0;

    for (const DBHibernateList::Line& line : lines) {
        if (result != 0 || !task.Continue(task.mCurrent)) break;
        const std::string ordinary = temporary + "/" + kCachePrefix + line.mCacheName + kCacheExtension;
        // Synced with the folders at the end: until then a kill leaves the file under either name.
        if (temporary.empty() || MoveAll({{SavedCachePath(line.mCacheName), ordinary}}, "", "", false) != 0) {
            LogRestoreRefusal("the saved state of a file is missing");
            ++refused;
            continue;
        }
        movedBack = true;
        HBFile::mNextSerialNumber.store(Magnitude(line.mCacheSerial));
        largest = std::max(largest, Magnitude(line.mCacheSerial));
        auto cache = std::make_unique<HBFile>(UniversalPath(FilePlatformSpec(ordinary.c_str())));
        cache->mFileKind = 1;  // deleted with its object from now on
        cache->mPad = std::make_unique<HBPad>(line.mPadSeed);
        SavedIndex index;
        if (!cache->Open(File::kReadWritePermission) || !ReadSavedIndex(*cache, index)) {
            LogRestoreRefusal("the saved state of a file cannot be read");
            ++refused;
            continue;
        }
        if (index.mSerial != 0) HBFile::mNextSerialNumber.store(Magnitude(index.mSerial));
        largest = std::max(largest, Magnitude(index.mSerial));

        std::string sealed, secret;
        for (const unsigned short unit : index.mSealed) sealed.push_back(unit < 0x80 ? char(unit) : '\0');
        // A password that cannot be recovered is empty: the open asks for it.
        (void)Platform::Keychain::Open(sealed, SealContext(line.mCacheSerial), secret);
        const unistring password = SecretText(secret);
        DBAuthenticationInfo login;
        unistring confirmKey = index.mAccount;
        confirmKey += password;
        login.SetToUserNamePassword(index.mAccount, index.mAutoLogin == 0 && !confirmed.count(confirmKey)
                                                        ? DBUserAccount::sGuestAccountName
                                                        : password);
        login.SetPrivilegeExtension(index.mExtension);

        UniversalPath path;
        (void)path.SetUserEntryFormat(index.mPath);
        if (path.mType.CaseInsensitiveEqual(UniversalPath::kType_QXNet)) {
            // A hosted path keeps its host only.
            const unistring::size_type second = path.mPath.find(UniversalPath::kCharPathSeparator, 1);
            if (second != unistring::npos) path.mPath.erase(second + 1);
        } else if (!path.IsAbsolute()) {
            if (const Directory* documents = Directory::GetDirectory(Directory::kDocumentsDirectory))
                (void)path.SetAbsoluteFrom(documents->GetUniversalPath());
        }

        SetRestoredTempFile(std::move(cache));
        RefCountedObjPtr<DBFileUser> user;
        result = OpenFileUser(user, path, nullptr, login, kRestoredTempFileFlag);
        // A cache the open did not take goes with its line.
        SetRestoredTempFile(nullptr);
        if (result != 0) break;
        opened.push_back(user);
        const DBAuthenticationInfo ended = user->GetAuthenticationInfo();
        if (ended.GetUserName() == index.mAccount && ended.GetPassword() == password) {
            if (index.mAutoLogin == 0) confirmed.emplace(confirmKey, true);
            user->ResyncTempFile();
        } else {
            result = kNoSuchAccount;
        }
    }

    if (result != 0) {
        for (RefCountedObjPtr<DBFileUser>& user : opened) (void)CloseFileUser(user);
    } else {
        for (RefCountedObjPtr<DBFileUser>& user : opened) {
            HBFile* cache = user->GetCacheFile();
            if (!cache) continue;
            {
                HBCharIStream in(cache, StateKey(KType));
                if (const Error error = user->RestoreFromHibernation(in); error != 0) result = DBError(error);
            }
            HBPosition root;
            if (root.SetAnchorToRoot(cache)) {
                PathKey state{std::in_place, 0};
                state.Append(KState);
                (void)root.Delete(state);
                root.Disassociate();
            }
        }
    }
    // A session of which no file could be taken up restored nothing: that is an error.
    if (result == 0 && refused != 0 && refused == lines.size()) result = DBError(DBError::kFileIOError);
    HBFile::mNextSerialNumber.store(largest == INT32_MAX ? largest : largest + 1);
    SetKind(kind);
    task.End();
    opened.clear();
    // Only the list goes: the saved cache files of lines not reached stay under their saved
    // names until the saved session is deleted or the next save replaces it.
    (void)::unlink(ListPath().c_str());
    (void)Platform::Files::SyncFolder(SavedFolder());
    if (movedBack) (void)Platform::Files::SyncFolder(temporary);
    return result;
}

}  // namespace Quarn
