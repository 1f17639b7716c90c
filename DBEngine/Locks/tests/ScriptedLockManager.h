#pragma once
// A lock manager for tests: grants every lock unless told to refuse, refuses with a
// conflict (8003) while a refusal count lasts or for paths it is told about, and records
// every call. Installed for its lifetime.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DBEngine/Locks/DBLockManager.h"

namespace Quarn::LockTest {

class ScriptedLockManager : public DBLockManager {
public:
    struct Call {
        std::string what;  // "lock", "upgrade", "unlock"
        DBLockType type;
        std::string path;  // the key's bytes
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
            return kConflict;
        }
        if (mRefuseLock && mRefuseLock(path)) return kConflict;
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
    DBError Unlock(DBLock& lock, unsigned long) override {
        std::lock_guard<std::mutex> hold(mMutex);
        mCalls.push_back({"unlock", lock.mType, Bytes(lock.mPath)});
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
    std::function<bool(const HBAbstractKey&)> mRefuseLock;
    std::function<bool(const HBAbstractKey&)> mRefuseUpgrade;
    std::vector<Call> mCalls;
    int mHeld = 0;  // locks granted and not given back

private:
    static const HBAbstractKey& KNullKey() {
        static const HBKey<1> empty(std::in_place, 0);
        return empty;
    }
    DBLockManager* mPrevious = nullptr;
    std::mutex mMutex;
};

}  // namespace Quarn::LockTest
