#include "OOXML/xl/reader/ExcelLock.h"

#include "HBAM/Cache/HBEngine.h"

namespace ooxml {

Quarn::Mutex sStylesMutex;

// Per-file locking is the engine's default, so without an engine the lock applies too.
bool ExcelLockHolder::Taken() {
    Quarn::HBEngine* engine = Quarn::HBEngine::sEngine;
    return !engine || engine->mMultiThreaded.load();
}

void GrabExcelLock() {
    if (ExcelLockHolder::Taken()) sStylesMutex.Grab();
}

void ReleaseExcelLock() {
    if (ExcelLockHolder::Taken()) sStylesMutex.Release();
}

}  // namespace ooxml
