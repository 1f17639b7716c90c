#pragma once
// The damaged-file log of a local open: a thread that writes the storage engine's damage
// reports, posted while the file opens, to the log file beside the database. It lives for
// one open: made before the storage open, told to drain after it, waited for and deleted.

#include <string>

#include "Support/Runtime/Thread.h"

namespace Quarn {

class DBLogger;
class HBAbstractKey;
class Msg;
class unistring;

class DamagedFileLogThread : public Thread {
public:
    // The message that ends the log once the queue is empty.
    static constexpr long kDrainMessage = 100;
    // Engine text group of the log's entries.
    static constexpr unsigned long kLogGroup = 151;

    // Writes to logger, which stays the caller's. When the storage engine has no event
    // queue, the thread's own queue becomes it.
    explicit DamagedFileLogThread(DBLogger& logger);
    // Gives the engine's event queue back when the thread installed it, and writes what
    // is still queued.
    ~DamagedFileLogThread() override;

    std::string GetName() const override { return "DBEngine::DamagedFileLogThread"; }
    void Main() override;

    // Stops taking the engine's events: the queue is given back when this thread holds it.
    void Unregister();
    // Writes the entries of one message; the message stays the caller's.
    void Handle(const Msg& message);
    // The description of the damaged area that a node's key names; empty when the key
    // names none the log describes.
    static unistring DescribeKey(const HBAbstractKey& key);

    bool mRegistered = false;

private:
    DBLogger& mLogger;
};

}  // namespace Quarn
