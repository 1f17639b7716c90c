#pragma once
// The files whose storage lock the calling thread holds through a bulk reader or writer.
// The lock is not reentrant: a second bulk binding of the same file on the same thread
// (any file when the engine runs under one lock) is refused rather than left to block.

namespace Quarn {

class HBFile;

struct HBBulkHeld {
    static bool ByThisThread(const HBFile* file);
    static void Note(const HBFile* file);
    static void Forget(const HBFile* file);
};

}  // namespace Quarn
