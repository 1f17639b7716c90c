/*
 * Runs a task through a RemoteTaskHandler for a connection in each of three states, never
 * attached, attached, and attached then taken down, and checks whether the task may go on.
 * Progress varies only while the connection is up, so a refusal can come only from the
 * connection's state.
 */
#include "HBAM/Remote/RemoteTaskHandler.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "HBAM/Remote/RCConnection.h"
#include "Support/Runtime/Task.h"

namespace Quarn {
namespace {

// Gives Attach a peer to own; its calls return a value-initialized outcome and leave the byte
// vectors untouched.
class SilentPeer : public InternalConnectData {
public:
    PeerOutcome Perform(uint32_t, uint32_t, std::vector<uint8_t>&, std::vector<uint8_t>&) override { return {}; }
    PeerOutcome Notify(uint32_t, const uint8_t*, uint32_t, std::vector<uint8_t>&) override { return {}; }
    PeerOutcome Tickle(uint32_t, uint32_t, std::vector<uint8_t>&) override { return {}; }
    PeerOutcome Reconnect(uint32_t, bool&) override { return {}; }
    void Disconnect(uint32_t, uint32_t) override {}
};

TEST(RemoteTaskHandler, GoesOnExactlyWhileTheCallersConnectionIsUp) {
    struct Case {
        const char* what;
        bool attached;
        bool markedDown;
        long long progress;
        bool goesOn;
    };
    const Case cases[] = {
        {"up, at the start", true, false, 0, true},
        {"up, half done", true, false, 50, true},
        {"up, done", true, false, 100, true},
        {"never brought up", false, false, 50, false},
        {"taken down", true, true, 50, false},
    };
    for (const Case& c : cases) {
        // Made anew per case, so a connection taken down in one row cannot affect another.
        RCConnection connection(5, CRC());
        if (c.attached) {
            ASSERT_TRUE(connection.Attach(std::make_unique<SilentPeer>()));
        }
        // Comes after Attach: the "taken down" row tests a connection that was up first.
        if (c.markedDown) connection.InternalDisconnect(false);
        RemoteTaskHandler handler(connection);
        // A cancellable task as a long operation performed for the peer makes it.
        Task task(3, 1, 0, 100, &handler);
        task.Begin();
        EXPECT_EQ(task.Continue(c.progress), c.goesOn) << c.what;
        // A refusal also marks the task: "taken down" at 50 gives false and mError 1.
        EXPECT_EQ(task.mError, c.goesOn ? 0 : 1) << c.what;
        task.End();
    }
}

}  // namespace
}  // namespace Quarn
