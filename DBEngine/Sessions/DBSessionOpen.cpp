// Opening a database file for a session: finding it among the files open in the engine or
// opening one of the candidate paths, checking its format, making the session's file user
// of it and logging that user in.

#include <algorithm>
#include <chrono>
#include <memory>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Schema/DBAuthFile.h"
#include "DBEngine/Schema/DBFileRefCatalog.h"
#include "DBEngine/Schema/DBPrivilegeExtensions.h"
#include "DBEngine/Schema/DBPrivileges.h"
#include "DBEngine/Schema/DBTableCatalog.h"
#include "DBEngine/Schema/DBUserAccount.h"
#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileError.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sessions/RCLogin.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/File/HBFileHeader.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Network/RCNetAddress.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Remote/RCConnection.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Runtime/Task.h"
#include "Support/Runtime/Thread.h"

namespace Quarn {

namespace {

// Errors of opening.
enum : int {
    kAborted = 1,
    kMemoryFailure = 2,
    kOpenUnderOtherLogin = 13,
    kUnableToOpen = 802,
    kSingleUser = 803,
    kNotReadOnlyReady = 804,
    kDamaged = 805,
    kTooNew = 806,
    kUnrecognized = 807,
    kTamperedPrivileges = 808,
    kCannotConvert = 816,
    kDamagedHeader = 824,
    kNotAuthorized = 825,
    kTooManyAttempts = 214,
    kDependencyListsOld = 8211,
    kAccessRefused = 20402,
    kNotFound = 20405,
    kNoHostFound = 20602,
    kLostCommunications = 20603,
    kHostRefused = 20604,
};

// Format versions this engine opens; older ones need converting, newer ones a newer engine.
constexpr uint16_t kOldestVersion = 7;
constexpr uint16_t kNewestVersion = 11;
// The stored version below which a table's field dependency lists are rebuilt.
constexpr uint16_t kCurrentDependencyVersion = 9;

bool IsLocalType(int32_t type) { return type == kHBOldFormat || type == kHBLocal; }

bool IsLoginFailure(const DBError& error) {
    const int code = error;
    return code == DBUserAccount::kNoSuchAccount || code == DBUserAccount::kPasswordIncorrect;
}

// A file error naming the path.
DBError FileError(int code, const Error& cause, const UniversalPath& path, const unistring& text = unistring()) {
    const unistring shown = path.GetUserEntryFormat();
    DBError error(code);
    error.Set(DBFileError(code, cause, shown, shown, path.mName, text));
    return error;
}

const UniversalPath& PathOf(const DBFile& file) {
    const HBFile* storage = file.GetStorageFile();
    return storage ? storage->GetUniversalPath() : kSupport_EmptyUniversalPath;
}

// The host address a hosted file is reached at: its connection's, else the one its path
// names.
RCNetAddress HostAddressOf(const DBFile& file) {
    const HBFile* storage = file.GetStorageFile();
    if (storage && storage->mConnection) return storage->mConnection->mNetAddress;
    return storage ? MakeNetAddressFromPath(storage->GetUniversalPath()) : RCNetAddress();
}

// The host's id of the file a hosted path names: its third path element, a decimal number;
// 0 when it is not one.
long FileIdOf(const UniversalPath& path) {
    if (path.CountPathElements() <= 2) return 0;
    const unistring text = path.GetPathElement(2);
    if (text.empty() || text.size() > 9) return 0;
    long id = 0;
    for (unsigned short unit : text) {
        if (unit < u'0' || unit > u'9') return 0;
        id = id * 10 + (unit - u'0');
    }
    return id;
}

// The format checks of a newly opened file; 0 when this engine can use it.
DBError CheckFormat(DBFile& file) {
    HBFile* storage = file.GetStorageFile();
    const int32_t type = file.GetHeaderType();
    if (type == kHBOldFormat) return FileError(kCannotConvert, Error(0), PathOf(file));
    if (type == kHBHosted) return 0;

    HBPosition root;
    unsigned char bytes[2];
    uint32_t size = 0;
    HBKey<HBAbstractKey::kMaxLength> versionKey;
    versionKey.Concat(KStatus, KVersion);
    const bool read = root.SetAnchorToRoot(storage) &&
                      root.Get(versionKey, bytes, size, sizeof bytes) == HBPosition::kValue && size == 2;
    if (!read) {
        root.Disassociate();
        return FileError(kDamaged, Error(0), PathOf(file));
    }
    const uint16_t version = uint16_t(bytes[0] << 8 | bytes[1]);
    if (version < kOldestVersion || version > kNewestVersion) {
        unistring text;
        HBKey<HBAbstractKey::kMaxLength> descriptionKey;
        descriptionKey.Concat(KStatus, KDescription);
        if (!root.IsWholeValue(root.Get(descriptionKey, text)) || text.empty()) {
            text.NumToString(static_cast<long long>(version));
            text += unistring(L".0");
        }
        root.Disassociate();
        return FileError(version < kOldestVersion ? kCannotConvert : kTooNew, Error(0), PathOf(file), text);
    }
    if (storage->mReadOnly) {
        HBKey<HBAbstractKey::kMaxLength> formatKey;
        formatKey.Concat(KStatus, KFormat);
        const bool hasFormat = root.Get(formatKey) != HBPosition::kNoEntry;
        root.Disassociate();
        if (!hasFormat) return FileError(kNotReadOnlyReady, Error(0), PathOf(file));
        return 0;
    }
    root.Disassociate();
    return 0;
}

// Holds sDBFileListChangeMutex for an open and lets the steps that succeed let it go once.
class FileListHold {
public:
    FileListHold() { DBSession::sDBFileListChangeMutex.Grab(); }
    FileListHold(const FileListHold&) = delete;
    FileListHold& operator=(const FileListHold&) = delete;
    ~FileListHold() {
        if (mHeld) DBSession::sDBFileListChangeMutex.Release();
    }
    // The callee released the mutex on its way to success.
    void Released() { mHeld = false; }

private:
    bool mHeld = true;
};

}  // namespace

// ---- matching candidates with open files ----

// Whether an open file is the one a candidate names.
class DBSessionFileMatches {
public:
    DBSessionFileMatches(std::vector<UniversalPath>& paths, const unistring& extension)
        : mPaths(paths), mExtension(extension) {}

    bool operator()(const DBFile* file) const {
        const HBFile* storage = file ? file->GetStorageFile() : nullptr;
        if (!storage || !storage->IsOpen()) return false;
        const bool hosted = file->IsHosted();
        if (hosted && !file->IsConnected()) return false;
        if (hosted) return MatchesHosted(*file);
        UniversalPath filePath = storage->GetUniversalPath();
        bool resolved = false;
        (void)storage->GetResolvedPath(filePath, resolved);
        for (const UniversalPath& candidate : mPaths) {
            if (candidate.mType == UniversalPath::kType_QXNet) continue;
            UniversalPath candidatePath = candidate;
            if (candidate.mType != UniversalPath::kType_Odbc) {
                File probe(candidate, File::kDataFork);
                (void)probe.GetResolvedPath(candidatePath, resolved);
            }
            if (filePath.SameFile(candidatePath, mExtension)) return true;
        }
        return false;
    }

private:
    bool MatchesHosted(const DBFile& file) const {
        const HBFile* storage = file.GetStorageFile();
        const RCNetAddress fileAddress = HostAddressOf(file);
        for (const UniversalPath& candidate : mPaths) {
            if (candidate.mType != UniversalPath::kType_QXNet) continue;
            const long id = storage->mConnection ? FileIdOf(candidate) : 0;
            RCNetAddress candidateAddress = MakeNetAddressFromPath(candidate);
            RCNetAddress ours = fileAddress;
            if (ours.IsDontCareAddress() || candidateAddress.IsDontCareAddress()) {
                ours.SetDontCareAddress();
                candidateAddress.SetDontCareAddress();
            } else {
                (void)candidateAddress.ResolveAddress();
            }
            UniversalPath filePath, candidatePath;
            // A listed path names the file by the host's serial number of it, not by the
            // id of its root on the connection.
            MakePathFromNetAddress(filePath, ours, id != 0 ? long(storage->mHostFileNumber) : 0,
                                   storage->GetUniversalPath().mName);
            MakePathFromNetAddress(candidatePath, candidateAddress, id, candidate.mName);
            if (filePath.SameFile(candidatePath, mExtension)) return true;
        }
        return false;
    }

    std::vector<UniversalPath>& mPaths;
    const unistring& mExtension;
};

DBFile* DBSession::InternalFindFile(std::vector<UniversalPath>& paths, const DBFileUser* opener) {
    const DBFile* openerFile = opener ? opener->GetDatabaseFile() : nullptr;
    const HBFile* openerStorage = openerFile ? openerFile->GetStorageFile() : nullptr;
    unistring extension;
    if (openerStorage && openerStorage->GetUniversalPath().HasExtension())
        extension = openerStorage->GetUniversalPath().GetExtension();
    else if (HBEngine::sEngine)
        extension = HBEngine::sEngine->mFileExtension;

    std::vector<UniversalPath> prepared;
    prepared.reserve(paths.size() * 2);
    for (const UniversalPath& candidate : paths) {
        if (candidate.mType == DBFileReference::kPathType_Local_Windows ||
            candidate.mType == DBFileReference::kPathType_Local_Unix)
            continue;
        UniversalPath path(candidate);
        if (!path.IsAbsolute()) {
            if (!opener) continue;
            if (openerFile && openerFile->IsHosted()) {
                MakePathFromNetAddress(path, HostAddressOf(*openerFile), 0, candidate.mName);
            } else if (path.SetAbsoluteFrom(openerStorage ? openerStorage->GetUniversalPath()
                                                          : kSupport_EmptyUniversalPath) != 0) {
                continue;
            }
        }
        const bool withoutExtension = !path.HasExtension();
        prepared.push_back(path);
        if (withoutExtension && !extension.empty()) {
            path.SetExtension(extension);
            prepared.push_back(path);
        }
    }
    paths.swap(prepared);

    const DBSessionFileMatches matches(paths, extension);
    DBFile* found = nullptr;
    int foundBucket = -1;
    for (LockableListLoop<DBFile> loop(sDBFileList); !loop.Done(); loop.Advance()) {
        DBFile* file = loop.Current();
        const int bucket = LockableListBaseClass::BucketOf(file);
        if (bucket == foundBucket || !matches(file)) continue;
        found = file;
        foundBucket = bucket;
    }
    return found;
}

// ---- opening ----

DBError DBSession::OpenFileUser(RefCountedObjPtr<DBFileUser>& out, const UniversalPath& path,
                                const DBFileUser* opener, const DBAuthenticationInfo& login, unsigned long flags) {
    return OpenFileUser(out, std::vector<UniversalPath>{path}, opener, login, flags);
}

DBError DBSession::OpenFileUser(RefCountedObjPtr<DBFileUser>& out, const std::vector<UniversalPath>& paths,
                                const DBFileUser* opener, const DBAuthenticationInfo& login, unsigned long flags) {
    Thread::CurrentThread()->mContext[0].store(int32_t(mID));
    out = nullptr;
    std::vector<UniversalPath> candidates = paths;
    FileListHold hold;
    DBError result = 0;

    if (DBFile* open = InternalFindFile(candidates, opener)) {
        result = OpenFileUserAlreadyOpen(out, open, opener, login);
        if (result == 0) hold.Released();
        else if (int(result) != kOpenUnderOtherLogin) out = nullptr;
        return result;
    }
    if (candidates.empty()) {
        if (paths.empty()) return DBError(DBError::kFileMissing);
        return FileError(kUnableToOpen, Error(kNotFound), paths.front());
    }

    std::unique_ptr<DBFile> file;
    for (const UniversalPath& candidate : candidates) {
        file.reset();
        file.reset(new (std::nothrow) DBFile(candidate));
        if (!file) {
            result = kMemoryFailure;
            break;
        }
        if (HBFile* storage = file->GetStorageFile()) storage->SetOpeningFlags(uint32_t(flags));

        unistring keyword = login.GetPrivilegeExtension();
        if (keyword.empty()) {
            if (!mAuthenticationInfo->GetUserName().empty())
                keyword = mAuthenticationInfo->GetPrivilegeExtension();
            else if (opener)
                keyword = opener->GetAuthenticationInfo().GetPrivilegeExtension();
        }

        bool opened = file->Open(File::kReadWritePermission, keyword);
        if (!opened && int(file->GetLastError()) == kAccessRefused) {
            opened = file->Open(File::kReadPermission, keyword);
            if (opened) file->SetReadOnly(true);
        }
        if (opened) {
            result = 0;
            break;
        }

        const Error cause = file->GetLastError();
        const int code = cause;
        if (code == kHostRefused)
            result = DBError(code);
        else if (code == kDamaged || code == kUnrecognized)
            result = FileError(code, Error(0), PathOf(*file));
        else if (code == kNotFound || code == kNoHostFound)
            result = FileError(kUnableToOpen, cause, candidates.front());
        else
            result = FileError(kUnableToOpen, cause, PathOf(*file));

        if (candidate.mType == UniversalPath::kType_QXNet) continue;
        if (!File::Exists(candidate)) continue;
        if (code == kAccessRefused && file->Open(File::kReadNoLockPermission)) {
            // Someone else has the file open exclusively.
            file->Close();
            result = FileError(kSingleUser, Error(kAccessRefused), PathOf(*file));
        }
        break;
    }
    if (result != 0) return result;

    result = CheckFormat(*file);
    if (result != 0) {
        file->Close();
        return result;
    }
    // The file is the new file user's from here, or deleted with the failed one.
    result = InternalCreateFileUser(file.release(), out, opener, kFileJustOpened, login);
    if (result == 0) hold.Released();
    else out = nullptr;
    return result;
}

DBError DBSession::OpenFileUserAlreadyOpen(RefCountedObjPtr<DBFileUser>& out, DBFile* file, const DBFileUser* opener,
                                           const DBAuthenticationInfo& login) {
    DBFileUser* own = file->GetFileUserBySession(this);
    if (!own) {
        // Another session has the file: only a shared file (served to guests, or being
        // made so), or a hosted one, takes more users.
        if (!file->mShared.load() && !file->GetNetHostFileUser() && !file->IsHosted())
            return FileError(kSingleUser, Error(kAccessRefused), PathOf(*file));
        return InternalCreateFileUser(file, out, opener, kFileAlreadyOpen, login);
    }
    if (!own->GetPrivileges()) return kAborted;
    RefCountedObjPtr<DBFileUser> found(own);
    if (opener) {
        const DBAuthFileCatalogAccess* authorised = found->GetAuthFileCatalog();
        if (authorised && authorised->GetRequiresAuthorization()) {
            DBError error = authorised->VerifyAuthorization(*opener);
            if (int(error) == kNotAuthorized) error = AddAuthorization(error, *opener, *found);
            if (error != 0) return error;
        }
    }
    out = found;
    if (!login.GetUserName().empty() && login != found->GetAuthenticationInfo()) return kOpenUnderOtherLogin;
    sDBFileListChangeMutex.Release();
    return 0;
}

// ---- making the file user and logging in ----

DBError DBSession::InternalCreateFileUser(DBFile* file, RefCountedObjPtr<DBFileUser>& out, const DBFileUser* opener,
                                          CreateType type, const DBAuthenticationInfo& login) {
    // A newly opened file is deleted here until a file user takes it.
    std::unique_ptr<DBFile> newFile(type == kFileJustOpened ? file : nullptr);
    const auto dropNewFile = [&newFile] {
        if (newFile) newFile->Close();
        newFile.reset();
    };
    HBFile* storage = file ? file->GetStorageFile() : nullptr;
    if (!storage || !storage->IsOpen()) {
        const DBError damaged = FileError(kDamaged, Error(0), file ? PathOf(*file) : kSupport_EmptyUniversalPath);
        dropNewFile();
        return damaged;
    }

    DBError error = 0;
    std::unique_ptr<HBFile> cacheFile(InternalCreateTempFile(file, type, error));
    if (error != 0) {
        cacheFile.reset();
        dropNewFile();
        return error;
    }

    RefCountedObjPtr<DBFileUser> fileUser = CreateFileUserObject(file, cacheFile.get());
    if (!fileUser) {
        cacheFile.reset();
        dropNewFile();
        return kMemoryFailure;
    }
    cacheFile.release();  // the file user's from now on
    if (newFile) sDBFileList.AtomicAddItem(newFile.release());  // deleted with its last file user
    AddFileUser(*fileUser);

    const bool local = IsLocalType(file->GetHeaderType());
    bool tampered = false;
    if (type == kFileJustOpened && local) {
        // The security catalogs are checked on a copy of the access nodes in the cache.
        HBPosition target;
        const DBError copied = fileUser->AnchorAtCacheRoot(target) ? fileUser->Download(KAccess, KAccess, target) : DBError(kMemoryFailure);
        target.Disassociate();
        tampered = copied != 0 || fileUser->GetUserAccountCatalog()->HasBeenTampered() ||
                   fileUser->GetPrivilegesCatalogObject()->HasBeenTampered() ||
                   fileUser->GetPrivilegeExtensionsCatalog()->HasBeenTampered() ||
                   fileUser->GetAuthFileCatalogObject()->HasBeenTampered();
    }

    HBKey<31> accountKey;
    accountKey = KNull;
    if (tampered) {
        error = kTamperedPrivileges;
    } else {
        error = DBUserAccount::kNoSuchAccount;
        const auto attempt = [&](DBAuthenticationInfo& candidate) {
            return RCLogin::Login(*fileUser, candidate, accountKey, RCLogin::kLoginOpen, 0, nullptr, nullptr);
        };
        if (!login.GetUserName().empty()) {
            DBAuthenticationInfo tried(login);
            error = attempt(tried);
            if (error == 0) fileUser->SetAuthenticationInfo(tried);
        } else if (!mAuthenticationInfo->GetUserName().empty()) {
            error = attempt(*mAuthenticationInfo);
            if (error == 0) fileUser->SetAuthenticationInfo(*mAuthenticationInfo);
        } else if (!OverrideDefaultAuthentication() && !(login.mFlags & DBAuthenticationInfo::kAskForAccount)) {
            if (opener) {
                DBAuthenticationInfo tried(opener->GetAuthenticationInfo());
                error = attempt(tried);
                if (error == 0) fileUser->SetAuthenticationInfo(opener->GetAuthenticationInfo());
            }
            if (error != 0 && local) {
                // The file's automatic login: tried for a file on the device only, and its
                // password wiped with the login that held it.
                DBUserAccountCatalog* accounts = fileUser->GetUserAccountCatalog();
                DBAuthenticationInfo automatic;
                automatic.SetToUserNamePassword(accounts->GetAutoLoginName(), accounts->GetAutoLoginPassword());
                automatic.SetPrivilegeExtension(mAuthenticationInfo->GetPrivilegeExtension());
                fileUser->SetAuthenticationInfo(automatic);
                if (!automatic.GetUserName().empty()) {
                    DBAuthenticationInfo tried(automatic);
                    error = attempt(tried);
                }
                if (error != 0) fileUser->SetAuthenticationInfo(DBAuthenticationInfo());
            }
        }
        if (error != 0) {
            DBAuthenticationInfo asked;
            asked.SetToPredefined(DBAuthenticationInfo::kAuthNone);
            fileUser->SetAuthenticationInfo(asked);
            const unsigned long flags = (login.mFlags & DBAuthenticationInfo::kAskForAccount) ? (unsigned long)kAuthAskedAtOnce : 0ul;
            error = UILogin(*fileUser, asked, flags, error, accountKey, 5);
            if (error == 0) fileUser->SetAuthenticationInfo(asked);
        }
    }

    if (error == 0) {
        const bool fullAccess =
            local && fileUser->GetAuthenticationInfo().GetType() == DBAuthenticationInfo::kAuthHost;
        fileUser->SetPrivileges(accountKey, fullAccess);
    }
    if (error == 0 && opener) {
        const DBAuthFileCatalogAccess* authorised = fileUser->GetAuthFileCatalog();
        if (authorised && authorised->GetRequiresAuthorization()) {
            error = authorised->VerifyAuthorization(*opener);
            if (int(error) == kNotAuthorized) error = AddAuthorization(error, *opener, *fileUser);
        }
    }
    if (error == 0) {
        error = EngineOnOpenFileUser(*fileUser, false);
        sDBFileListChangeMutex.Release();
        if (int(error) == kDependencyListsOld) error = DBFieldCatalog::RebuildDependencyLists(*fileUser);
        if (error == 0) error = FinishFileUserObject(*fileUser, false);
        if (error == 0) {
            out = fileUser;
            return 0;
        }
        sDBFileListChangeMutex.Grab();
    }

    if (IsLoginFailure(error)) LoginDelay();
    fileUser->FlushCachedMembers();
    DBAuthenticationInfo emptied;
    emptied.SetToPredefined(DBAuthenticationInfo::kAuthNone);
    fileUser->SetAuthenticationInfo(emptied);
    fileUser = nullptr;  // the last reference: the file user goes, and a listed file with it
    return error;
}

DBError DBSession::UILogin(DBFileUser& fileUser, DBAuthenticationInfo& login, unsigned long flags,
                           const DBError& firstError, HBAbstractKey& accountKey, short maxAttempts) {
    DBError error = firstError;
    const short limit = maxAttempts > 5 ? short(5) : maxAttempts;
    short attemptsLeft = limit;
    const RCLogin::LoginType type = (flags & kAuthRelogin) ? RCLogin::kLoginRelogin : RCLogin::kLoginOpen;

    bool guestEnabled = false;
    if (DBUserAccountCatalog* accounts = fileUser.GetUserAccountCatalog()) {
        HBKey<HBAbstractKey::kMaxLength> guestKey;
        if (accounts->GetKeyByName(DBUserAccount::sGuestAccountName, guestKey, true))
            guestEnabled = DBUserAccount(*accounts, guestKey).IsEnabled();
    }
    unsigned long hookFlags = guestEnabled ? (flags & ~kAuthNoGuest) : (flags | kAuthNoGuest);
    const HBFile* storage = fileUser.GetDatabaseStorage();
    const UniversalPath& path = storage ? storage->GetUniversalPath() : kSupport_EmptyUniversalPath;

    for (;;) {
        unistring* newPassword = nullptr;
        const DBError refused = Authenticate(error, hookFlags, path, login, newPassword);
        std::unique_ptr<unistring> ownedPassword(newPassword);
        if (refused != 0) return refused;
        error = RCLogin::Login(fileUser, login, accountKey, type, 0, nullptr, ownedPassword.get());
        if (ownedPassword) std::fill(ownedPassword->begin(), ownedPassword->end(), 0);
        const int code = error;
        if (code == DBUserAccount::kAccountDisabled || code == DBUserAccount::kNoSuchAccount ||
            code == DBUserAccount::kPasswordIncorrect) {
            if (--attemptsLeft <= 0) return maxAttempts > 1 ? DBError(kTooManyAttempts) : error;
            LoginDelay();
        } else if (code == 0 || code == DBError::kFileMissing || code == kLostCommunications) {
            return error;
        }
        hookFlags |= kAuthRetry;
    }
}

void DBSession::LoginDelay() {
    // Measured on the monotonic clock to the microsecond, so that no pause ends short.
    constexpr auto kDelay = std::chrono::milliseconds(667);
    Task task(0, 0, 0, 0);
    task.Begin();
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        (void)task.Continue(0);
        const auto passed = std::chrono::steady_clock::now() - start;
        if (passed >= kDelay) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(kDelay - passed).count() + 1;
        Thread::Sleep(static_cast<unsigned long>(std::min<long long>(left, 50)));
    }
    task.End();
}

DBError DBSession::EngineOnOpenFileUser(DBFileUser& fileUser, bool newFile) {
    if (newFile) return 0;
    DBFile* file = fileUser.GetDatabaseFile();
    {
        HBPosition target;
        if (fileUser.AnchorAtCacheRoot(target)) (void)fileUser.Download(KCatalog, KCatalog, target);
        target.Disassociate();
    }

    DBError error = 0;
    bool outOfDate = false;
    const bool local = file && IsLocalType(file->GetHeaderType());
    if (local && fileUser.IsExclusive()) {
        const std::vector<HBSerialKey<5>> tables = fileUser.GetTableKeys();
        const bool readOnly = file->IsReadOnly() || (file->GetStorageFile() && file->GetStorageFile()->mReadOnly);
        for (const HBSerialKey<5>& table : tables) {
            if (error != 0) break;
            const DBTableProxy* proxy = fileUser.GetTableProxy(table);
            if (!proxy) continue;
            error = DBFieldCatalog::ApplySchemaChanges(*proxy);
            if (error == 0 && !readOnly && !outOfDate &&
                DBFieldCatalog::GetDependencyListVersion(fileUser, table) < kCurrentDependencyVersion)
                outOfDate = true;
        }
    }
    if (error == 0 && local && !(file->GetStorageFile() && file->GetStorageFile()->IsOpen())) {
        const Error cause = file->GetLastError();
        const int code = cause;
        if (code == kDamaged || code == kDamagedHeader) return FileError(kDamaged, Error(0), PathOf(*file));
        if (code != 0) return FileError(kUnableToOpen, cause, PathOf(*file));
    }
    // Every file user of the session lists its occurrences of the new file's tables with
    // their proxies; the new one lists all of its own.
    for (const RefCountedObjPtr<DBFileUser>& each : GetHeldFileUserListCopy()) AddTableReferences(*each, &fileUser);
    return outOfDate ? DBError(kDependencyListsOld) : error;
}

}  // namespace Quarn
