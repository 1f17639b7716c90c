#pragma once
// A lock manager for tests: grants every lock unless told to refuse, refuses with a
// conflict (8003) while a refusal count lasts or for paths it is told about, and records
// every call. Installed for its lifetime. A conflict names its holder when the test gives
// one.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DBEngine/Locks/DBLockError.h"
#include "DBEngine/Locks/DBLockManager.h"

namespace Quarn::LockTest {

class ScriptedLockManager : public DBLockManager {
public:
    struct Call {
        std::string what;  // "lock", "upgrade", "unlock"
        DBLockType type;
        std::string path;  // the key's bytes
        unsigned long flags = 0;  // of an unlock
    };

    using DBLockManager::Lock;
    using DBLockManager::Unlock;

    ScriptedLockManager() { mPrevious = Install(this); }
    ~ScriptedLockManager() override { Install(mPrevious); }

    DBError Lock(DBLockType type, const DBFileUser& fileUser, const HBAbstractKey& path, unsigned long,
                 HBAbstractKey* modCount, std::unique_ptr<DBLock>& lock) override {
        std::lock_guard<std::mutex> hold(mMutex);
        mCalls.push_back({"lock", type, Bytes(path)});
        lock.reset();
        if (mConflicts > 0) {
            --mConflicts;
            return Conflict(type, path);
        }
        if (mRefuseLock && mRefuseLock(path)) return Conflict(type, path);
        if (modCount) *modCount = KNullKey();
        lock = std::make_unique<DBLock>(fileUser, path, type);
        ++mHeld;
        return 0;
    }
    DBError Upgrade(DBLock& lock, DBLockType type, unsigned long) override {
        std::lock_guard<std::mutex> hold(mMutex);
        mCalls.push_back({"upgrade", type, Bytes(lock.mPath)});
        if (mRefuseUpgrade && mRefuseUpgrade(lock.mPath)) return kConflict;
        lock.mType = type;
        return 0;
    }
    DBError Unlock(DBLock& lock, unsigned long flags) override {
        std::lock_guard<std::mutex> hold(mMutex);
        mCalls.push_back({"unlock", lock.mType, Bytes(lock.mPath), flags});
        --mHeld;
        return 0;
    }

    static std::string Bytes(const HBAbstractKey& key) {
        return std::string(reinterpret_cast<const char*>(key.Bytes()), key.Length() + 1);
    }
    int CountCalls(const std::string& what) const {
        int n = 0;
        for (const Call& call : mCalls) n += call.what == what;
        return n;
    }

    int mConflicts = 0;  // the next this many locks conflict
    unistring mConflictHolder;  // when not empty, conflicts carry a DBLockError naming it
    std::function<bool(const HBAbstractKey&)> mRefuseLock;
    std::function<bool(const HBAbstractKey&)> mRefuseUpgrade;
    std::vector<Call> mCalls;
    int mHeld = 0;  // locks granted and not given back

private:
    DBError Conflict(DBLockType type, const HBAbstractKey& path) const {
        DBError error(kConflict);
        if (mConflictHolder.empty()) return error;
        DBLockError info(kConflict);
        info.mLockType = type;
        info.mPath = path;
        info.mHolderName = mConflictHolder;
        error.Set(info);
        return error;
    }
    static const HBAbstractKey& KNullKey() {
        static const HBKey<1> empty(std::in_place, 0);
        return empty;
    }
    DBLockManager* mPrevious = nullptr;
    std::mutex mMutex;
};

}  // namespace Quarn::LockTest
