#pragma once
// A peer object in this process for tests of connections: each call answers what its
// script says (by default: an echo, an empty back channel, a reconnect refused) and is
// counted. A connection owns its peer object and drops it when it goes down; a test
// that reads the counts afterwards keeps the RCTestPeer and attaches an RCTestPeerRef.

#include <atomic>
#include <functional>
#include <vector>

#include "HBAM/Remote/RCConnection.h"

namespace Quarn {

class RCTestPeer : public InternalConnectData {
public:
    PeerOutcome Perform(uint32_t id, uint32_t capacity, std::vector<uint8_t>& transaction,
                        std::vector<uint8_t>& backChannel) override {
        ++mPerforms;
        return mOnPerform ? mOnPerform(id, capacity, transaction, backChannel) : PeerOutcome{};
    }
    PeerOutcome Notify(uint32_t id, const uint8_t* request, uint32_t length,
                       std::vector<uint8_t>& backChannel) override {
        ++mNotifies;
        return mOnNotify ? mOnNotify(id, request, length, backChannel) : PeerOutcome{};
    }
    PeerOutcome Tickle(uint32_t id, uint32_t timeoutMilliseconds, std::vector<uint8_t>& backChannel) override {
        ++mTickles;
        return mOnTickle ? mOnTickle(id, timeoutMilliseconds, backChannel) : PeerOutcome{};
    }
    PeerOutcome Reconnect(uint32_t id, bool& accepted) override {
        ++mReconnects;
        accepted = false;
        return mOnReconnect ? mOnReconnect(id, accepted) : PeerOutcome{};
    }
    void Disconnect(uint32_t, uint32_t) override { ++mDisconnects; }

    std::function<PeerOutcome(uint32_t, uint32_t, std::vector<uint8_t>&, std::vector<uint8_t>&)> mOnPerform;
    std::function<PeerOutcome(uint32_t, const uint8_t*, uint32_t, std::vector<uint8_t>&)> mOnNotify;
    std::function<PeerOutcome(uint32_t, uint32_t, std::vector<uint8_t>&)> mOnTickle;
    std::function<PeerOutcome(uint32_t, bool&)> mOnReconnect;
    std::atomic<int> mPerforms{0}, mNotifies{0}, mTickles{0}, mReconnects{0}, mDisconnects{0};
};

// Hands every call to a peer the test keeps.
class RCTestPeerRef : public InternalConnectData {
public:
    explicit RCTestPeerRef(RCTestPeer& peer) : mPeer(peer) {}
    PeerOutcome Perform(uint32_t id, uint32_t capacity, std::vector<uint8_t>& transaction,
                        std::vector<uint8_t>& backChannel) override {
        return mPeer.Perform(id, capacity, transaction, backChannel);
    }
    PeerOutcome Notify(uint32_t id, const uint8_t* request, uint32_t length,
                       std::vector<uint8_t>& backChannel) override {
        return mPeer.Notify(id, request, length, backChannel);
    }
    PeerOutcome Tickle(uint32_t id, uint32_t timeoutMilliseconds, std::vector<uint8_t>& backChannel) override {
        return mPeer.Tickle(id, timeoutMilliseconds, backChannel);
    }
    PeerOutcome Reconnect(uint32_t id, bool& accepted) override { return mPeer.Reconnect(id, accepted); }
    void Disconnect(uint32_t id, uint32_t timeoutMilliseconds) override { mPeer.Disconnect(id, timeoutMilliseconds); }

private:
    RCTestPeer& mPeer;
};

}  // namespace Quarn
