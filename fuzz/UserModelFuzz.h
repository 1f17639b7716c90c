#pragma once
// What the user-model fuzz targets share: a session of the user model on a fresh file
// with a granting lock manager, a file user made on it for each input, and the closing
// of every window the input made.

#include <memory>

#include "DBEngine/Sessions/DBAuthenticationInfo.h"
#include "DBEngine/Sessions/DBFile.h"
#include "QXUserModel/Windows/QXFileUser.h"
#include "QXUserModel/Windows/QXSession.h"
#include "QXUserModel/Windows/QXWindowModel.h"
#include "fuzz/CatalogFuzz.h"

namespace Quarn::UserModelFuzz {

struct Setting {
    explicit Setting(const char* fileName)
        : file((unistring::SetupEncodingTable(), StorageFuzz::FreshFile(fileName))),
          database(file.get()),
          session(DBAuthenticationInfo()) {
        DBLockManager::Install(&locks);
    }
    std::unique_ptr<HBFile> file;
    CatalogFuzz::GrantingLockManager locks;
    DBFile database;
    QXSession session;
};

// Drops the file user's windows as the session's teardown does (the file user is not
// among the session's open ones, so a close would keep them); none may stay behind.
inline void CloseWindows(QXSession& session, QXFileUser& user) {
    while (QXWindowModel* window = user.GetWindowByIndex(0)) {
        CatalogFuzz::Check(session.RemoveWindow(*window));
        delete window;
    }
    CatalogFuzz::Check(user.GetWindowCount() == 0);
}

}  // namespace Quarn::UserModelFuzz
