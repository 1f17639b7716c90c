// Reconnecting a file user to its database file after its link was lost.

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileError.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sessions/RCLogin.h"
#include "DBEngine/Sessions/RCLogout.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Files/UniversalPath.h"

namespace Quarn {

namespace {

constexpr int kUnableToOpen = 802;
constexpr int kFileChanged = DBError::kFileBusy;  // 20404

DBError FileFailure(int code, const Error& inner, const DBFile& file) {
    const HBFile* storage = file.GetStorageFile();
    const UniversalPath& path = storage ? storage->GetUniversalPath() : kSupport_EmptyUniversalPath;
    const unistring entry = path.GetUserEntryFormat();
    DBError error(code);
    error.Set(DBFileError(code, inner, entry, entry, path.mName));
    return error;
}

// The file's modification count as its host has it now, read straight from the file:
// the file user is not logged in again yet, and a download would need that. 0 when it has
// none of that size.
uint32_t ReadHostModifiedCount(const DBFileUser& fileUser) {
    HBKey<8> key{std::in_place, 0};
    key.Concat(KStatus, KModified);
    HBPosition root;
    if (!root.SetAnchorToRoot(fileUser.GetDatabaseStorage())) return 0;
    unsigned char bytes[5];  // one more than the value, so that a longer one shows
    uint32_t size = 0;
    const bool read = root.Get(key, bytes, size, sizeof bytes) == HBPosition::kValue && size == 4;
    root.Disassociate();
    if (!read) return 0;
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
}

}  // namespace

DBError DBSession::ReconnectFile(DBFileUser& fileUser) {
    DBFile* file = fileUser.GetDatabaseFile();
    if (!file) return DBError::kFileMissing;

    fileUser.ReleaseNotificationLock();
    file->Close();
    DBError result = 0;
    const File::Permission permission = file->IsReadOnly() ? File::kReadPermission : File::kReadWritePermission;
    if (!file->Open(permission, fileUser.GetAuthenticationInfo().GetPrivilegeExtension()))
        result = FileFailure(kUnableToOpen, file->GetLastError(), *file);

    // Records another user changed meanwhile would not show in what the file user holds.
    if (result == 0 && ReadHostModifiedCount(fileUser) != file->mModifiedCount.load()) {
        result = FileFailure(DBError::kFileMissing, Error(kFileChanged), *file);
        file->Close();
    }

    if (result == 0) {
        fileUser.RequestNotificationLock();
        DBAuthenticationInfo login(fileUser.GetAuthenticationInfo());
        HBKey<31> accountKey;
        accountKey = KNull;
        result = RCLogin::Login(fileUser, login, accountKey, RCLogin::kLoginOpen, 0, nullptr, nullptr);
        // The file user's privileges and cached data belong to its own account alone.
        if (result == 0 && (login != fileUser.GetAuthenticationInfo() || accountKey != fileUser.GetUserAccountKey())) {
            RCLogout::Call(fileUser);
            file->Close();
            result = RCLogin::kNoSuchAccount;
        }
    }

    if (result == 0) {
        AddFileUser(fileUser);
        fileUser.SetConnected();
    }
    return result;
}

}  // namespace Quarn
