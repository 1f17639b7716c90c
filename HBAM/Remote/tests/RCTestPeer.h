#pragma once
// A peer object in this process for tests of connections: each call answers what its
// script says (by default: an echo, an empty back channel, a reconnect refused) and is
// counted.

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

}  // namespace Quarn
