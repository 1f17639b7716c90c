#pragma once
// The spreadsheet lock: one package is read at a time while the storage engine runs with
// per-file locking; with it off, taking and giving back the lock do nothing.
#include "Support/Runtime/Mutex.h"

namespace ooxml {

extern Quarn::Mutex sStylesMutex;

void GrabExcelLock();
void ReleaseExcelLock();

// Holds the lock for a scope, and gives it back when an exception passes.
class ExcelLockHolder {
public:
    ExcelLockHolder() : fHeld(Taken()) {
        if (fHeld) sStylesMutex.Grab();
    }
    ExcelLockHolder(const ExcelLockHolder&) = delete;
    ExcelLockHolder& operator=(const ExcelLockHolder&) = delete;
    ~ExcelLockHolder() {
        if (fHeld) sStylesMutex.Release();
    }

    // Whether the lock applies now.
    static bool Taken();

private:
    bool fHeld;
};

}  // namespace ooxml
