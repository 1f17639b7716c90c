#pragma once
// The one object through which the application starts and stops the database engine. The
// application makes one at launch, starts it and keeps it for the life of the process;
// deleting it stops the engine.
//
// Start brings the engine up in this order: the storage engine (page cache and flush
// thread), the engine's remote calls in the network stack's registry, the engine strings,
// the calculation tokenizer, fresh random seeds, change notifications, the engine service
// thread (then the one that forwarded engine messages go to) and the lock manager.
// Shutdown takes it down in reverse, the service thread first, so that nothing it uses
// goes while it runs. A second Start, and a Shutdown that has nothing started to stop, do
// nothing; neither reports anything.

#include <cstdint>
#include <memory>

namespace Quarn {

class DBEngineThread;
class RCNetworkStack;

class DBEngineController {
public:
    static constexpr uint32_t kEngineBuildNumber = 65092;
    static uint32_t GetEngineBuildNumber() { return kEngineBuildNumber; }

    // Starts the runtime's thread support and makes the (not yet running) service thread.
    DBEngineController();
    DBEngineController(const DBEngineController&) = delete;
    DBEngineController& operator=(const DBEngineController&) = delete;
    // Shuts down, stops the thread support and drops the file-walk configuration.
    virtual ~DBEngineController();

    // cacheSize is the page cache in KiB; stack the network stack the storage engine is to
    // adopt when it has none (null: its own).
    virtual void Start(unsigned long cacheSize, RCNetworkStack* stack);
    virtual void Shutdown();

    bool IsStarted() const { return mStarted; }
    DBEngineThread& GetEngineThread() const { return *mThread; }

    // Seeds for the calculation's random generator and the password module, from the
    // system's random source (from the clock only when that fails): different at every
    // start, and neither derivable from the other.
    static void MakeSeeds(uint64_t& randSeed, uint32_t& passwordSeed);

private:
    std::unique_ptr<DBEngineThread> mThread;
    bool mThreadRan = false;
    bool mStarted = false;
};

}  // namespace Quarn
