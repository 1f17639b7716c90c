/*
 * Finds where a table's file lives through its file user, and lends the calling thread a session
 * for remote calls. ConnectionOf and HostVersionOf ask IsHosted first, which also covers a null
 * user or a missing file, so they can dereference the user afterwards.
 */
#include "DBEngine/Find/DBQueryHosting.h"

#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "HBAM/File/HBFile.h"
#include "Support/Runtime/Thread.h"

namespace Quarn::QueryHosting {

// user is assigned even when the answer is false, so test the result first.
bool BaseTable(const DBTableAlias& occurrence, const DBFileUser*& user, HBSerialKey<5>& table) {
    user = occurrence.GetBaseTableFile();
    HBSerialKey<5> file{std::in_place, 0};
    return user && occurrence.GetDefinition(file, table) && DBTableAlias::IsBaseTable(table);
}

bool IsHosted(const DBFileUser* user) {
    const DBFile* file = user ? user->GetDatabaseFile() : nullptr;
    return file && file->IsHosted();
}

bool IsHosted(const DBTableAlias& occurrence) { return IsHosted(occurrence.GetBaseTableFile()); }

RCConnection* ConnectionOf(const DBFileUser* user) {
    if (!IsHosted(user)) return nullptr;
    const HBFile* storage = user->GetDatabaseStorage();
    return storage ? storage->mConnection : nullptr;
}

uint32_t HostVersionOf(const DBFileUser* user) {
    return IsHosted(user) ? user->GetDatabaseFile()->GetRemoteHostVersion() : 0;
}

ThreadSession::ThreadSession(const DBFileUser& user) {
    const DBSession* session = user.GetSession();
    Thread* thread = Thread::CurrentThread();
    // mThread stays null here, so the destructor restores nothing.
    if (!session || !thread) return;
    mThread = thread;
    // Nested objects must end in reverse order: with session 5 set, an inner one for 7 saves 5 and
    // puts it back.
    mBefore = thread->mContext[0].exchange(int32_t(session->GetID()));
}

ThreadSession::~ThreadSession() {
    if (mThread) mThread->mContext[0].store(mBefore);
}

}  // namespace Quarn::QueryHosting
