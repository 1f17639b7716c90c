#pragma once
// Engine-wide services that start and stop with the engine but belong to subsystems of
// their own, which install their entry points here: the calculation tokenizer (prepared
// from the engine strings, so after they are open), the calculation's and the password
// module's random generators, the host session's notification processing and the idle
// clean-up of external SQL sign-on state. An entry nobody installed has nothing to
// prepare or process yet and is skipped; none of them has a result to report.
//
// Also the process-wide count of database files closed by file users, which the engine
// service thread watches to collect lock records soon after a file goes.

#include <atomic>
#include <cstdint>

namespace Quarn {

class DBEngineServices {
public:
    using Action = void (*)();
    using Seed64 = void (*)(uint64_t seed);
    using Seed32 = void (*)(uint32_t seed);

    // Prepares the tokenizer at engine start; undoes it at engine stop.
    static std::atomic<Action> sSetupTokenizer;
    static std::atomic<Action> sUnSetupTokenizer;
    // Seeds the calculation's random generator and the password module at engine start.
    static std::atomic<Seed64> sSetRandSeed;
    static std::atomic<Seed32> sSetPasswordSeed;
    // Run by every idle tick of the service thread: the host session's notifications
    // (when the process hosts), then the external SQL sign-on clean-up.
    static std::atomic<Action> sProcessHostNotifications;
    static std::atomic<Action> sCleanupSqlSignOn;

    // Called whenever closing a file user closes its database file.
    static void NoteFileClosed() { sFileCloseCount.fetch_add(1, std::memory_order_relaxed); }
    static uint32_t GetFileCloseCount() { return sFileCloseCount.load(std::memory_order_relaxed); }

    static void Run(const std::atomic<Action>& entry) {
        if (Action action = entry.load()) action();
    }

private:
    static std::atomic<uint32_t> sFileCloseCount;
};

}  // namespace Quarn
