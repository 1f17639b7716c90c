#pragma once
// The process's lock manager running for a test's lifetime: while it lives,
// DBLockManager::Get() is the real manager (unless a test installs its own over it).

#include "DBEngine/Locks/DBLockMgr.h"

namespace Quarn::LockTest {

class RunningLockMgr {
public:
    RunningLockMgr() { DBLockMgr::Startup(); }
    ~RunningLockMgr() { DBLockMgr::Shutdown(); }
    RunningLockMgr(const RunningLockMgr&) = delete;
    RunningLockMgr& operator=(const RunningLockMgr&) = delete;

    DBLockMgr& Get() const { return *DBLockMgr::GetLockMgr(); }
};

}  // namespace Quarn::LockTest
