// Checks a storage file without opening it in the client: runs the same consistency
// check as opening with verification, read-only so that nothing in the file changes, and
// prints what it found (each damaged page's event, with -v the checker's log lines too).
// Exits 0 for a sound file, 1 for a damaged one, 2 when the file cannot be checked.
//   qxcheck [-v] FILE

#include <cstdio>
#include <cstring>
#include <string>

#include "HBAM/Cache/EngineEventMsg.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Tree/HBChecker.h"
#include "HBAM/Tree/HPageLayer.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Runtime/Debug.h"
#include "Support/Runtime/MsgQ.h"
#include "Support/Runtime/Thread.h"
#include "Support/Text/unistring.h"

using namespace Quarn;

namespace {

// Runs one verification pass over a single file and turns its outcome into text and an exit
// status. main parses the arguments and brackets Run with the thread support calls. Run starts the
// engine, hangs a local queue on it to collect events, verifies the file, then drains the queue.
// EventText gives the wording for codes 60 to 75; for other codes it returns null, and Run drops
// those events unprinted.
const char* EventText(long code) {
    switch (code) {
        case 60: return "root's last-page word differs from the file's length";
        case 61: return "page cannot be read";
        case 62: return "free page missing from the free list";
        case 63: return "index does not lead to the first entry of the page";
        case 64: return "index does not lead to the last entry of the page";
        case 65: return "page number 0";
        case 66: return "bad level, or a level's chain broken";
        case 67: return "bad or duplicate prev link";
        case 68: return "bad or duplicate next link";
        case 69: return "page in use is on the free list";
        case 70: return "slot matrix damaged";
        case 71: return "index entry leads to a page that cannot be read";
        case 72: return "previous page of an index child cannot be read";
        case 73: return "index entry is the child's first key followed by a begin marker (harmless)";
        case 74: return "index entry does not match its child page";
        case 75: return "root page is free or empty";
        default: return nullptr;
    }
}

int Run(const char* name, bool verbose) {
    if (verbose) {
        gDebugger.mSynchronous = true;
        gDebugger.mConsoleOutput = 1;
        // ORs in bit 13 (8192), so categories already enabled stay on.
        gDebugger.mCategoryMask = gDebugger.mCategoryMask.load() | (uint64_t(1) << 13);
    }
    HBEngine::Startup(4096);
    HPageLayer::Install();
    MsgQ events;
    // The engine gets the address of a local, so the pointer has to be cleared before Run returns.
    HBEngine::sEngine->mEventQueue = &events;
    UniversalPath path;
    unistring posix;
    posix.ConvertFromStdString(name, 1);
    path.SetCommandLineFormat(posix);
    // Stays 2 unless verification runs to a result, so the failed-open branch sets nothing.
    int status = 2;
    {
        // The inner scope destroys the file while the engine is still up, ahead of Shutdown.
        HBFile file(path);
        if (!file.ForceOpen(File::kReadPermission)) {
            std::printf("qxcheck: %s: cannot be opened as a storage file (error %d)\n", name,
                        int(file.mLastError));
        } else {
            HVerifyStats stats;
            const Error result = HBChecker::VerifyAllPages(&file, &stats);
            // This loop owns each message it takes and must delete it. The cast is unchecked:
            // mValues is read only when EventText knows the code, so a code added there must
            // belong to an EngineEventMsg.
            while (Msg* m = events.TryGetMsg()) {
                const auto* e = static_cast<EngineEventMsg*>(m);
                if (const char* text = EventText(m->GetMsgCode()))
                    std::printf("  event %ld: %s (%u, %u)\n", m->GetMsgCode(), text, e->mValues[0], e->mValues[1]);
                delete m;
            }
            // The result alone decides the status; printed events, such as the harmless 73, do not
            // change it.
            if (result == 0) {
                std::printf("qxcheck: %s: sound, %u pages checked\n", name, stats.mBlocksProcessed);
                status = 0;
            } else {
                std::printf("qxcheck: %s: damaged (error %d), %u bad of %u pages checked\n", name, int(result),
                            stats.mBadBlocks, stats.mBlocksProcessed);
                status = 1;
            }
            file.Close();
        }
    }
    // Detached before the last drain, which frees whatever is still queued, for instance when the
    // open failed and the loop above never ran.
    HBEngine::sEngine->mEventQueue = nullptr;
    while (Msg* m = events.TryGetMsg()) delete m;
    HBEngine::Shutdown();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // With "-v a.db" argc is 3 and 2 + 1 matches; "x a.db" also gives 3 but only 2 is accepted, so
    // usage is printed. A lone "-v" is taken as the file name.
    bool verbose = argc == 3 && std::strcmp(argv[1], "-v") == 0;
    if (argc != 2 + (verbose ? 1 : 0)) {
        std::fprintf(stderr, "usage: qxcheck [-v] FILE\n");
        return 2;
    }
    Thread::InitializeSupport("Main");
    const int status = Run(argv[argc - 1], verbose);
    Thread::ShutdownSupport();
    return status;
}
