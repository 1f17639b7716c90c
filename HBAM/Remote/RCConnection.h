#pragma once
// One link between this process and one peer of the remote protocol, and the holder of
// the peer's remote-interface object through which the link's exchanges go. The request
// broker supplies the holder when it binds or accepts a link; until then a connection is
// down and every exchange on it answers 20603.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "Support/Runtime/CRC.h"
#include "Support/Runtime/Errors.h"

namespace Quarn {

// The peer's remote-interface object as a connection holds it. The request broker
// derives from it; a connection calls it only while it is up.
class InternalConnectData {
public:
    virtual ~InternalConnectData() = default;

    // A two-way exchange: the request (header and arguments) goes to the peer's Perform
    // with the reply capacity, and the peer's reply comes back in reply. The connection id
    // names the link at both ends.
    virtual Error Perform(uint32_t connectionId, uint32_t capacity, const uint8_t* request, uint32_t length,
                          std::vector<uint8_t>& reply) = 0;
    // A one-way message: the peer performs it and answers nothing.
    virtual Error Notify(uint32_t connectionId, const uint8_t* request, uint32_t length) = 0;
};

class RCConnection {
public:
    // The connection is down, or went down during the exchange.
    static constexpr int kConnectionDown = 20603;

    // A link not yet up: no peer object, not connected, no holders.
    RCConnection(uint32_t id, const CRC& token) : mId(id), mToken(token) {}
    RCConnection(const RCConnection&) = delete;
    RCConnection& operator=(const RCConnection&) = delete;
    ~RCConnection() = default;

    // Up: marked connected and holding the peer's object.
    bool IsConnected() const { return mConnected.load() && mPeer != nullptr; }
    // Brings a link that has no peer object yet up with the broker's object for the peer;
    // false, and peer dropped, when it already has one.
    bool Attach(std::unique_ptr<InternalConnectData> peer);
    // Takes the connection down for good: nothing goes out on it any longer.
    void MarkDown() { mConnected.store(false); }
    // The peer's object (it stays until the connection goes); null before Attach.
    InternalConnectData* GetPeer() const { return mPeer.get(); }

    // One exchange with the peer: a one-way message (reply untouched) or a two-way call
    // whose answer replaces reply. 20603, with nothing sent, when the connection is down.
    Error Send(const uint8_t* request, uint32_t length, uint32_t capacity, bool oneWay, std::vector<uint8_t>& reply);

    // Holders of the connection (transactions, open hosted files). Releasing at 0 leaves
    // the count at 0; the result is the count afterwards.
    uint32_t IncrementReferenceCount() { return ++mRefCount; }
    uint32_t DecrementReferenceCount();
    uint32_t GetReferenceCount() const { return mRefCount.load(); }

    uint32_t mId;
    // Made when the link was opened; salts every obscured field carried on it.
    CRC mToken;

private:
    std::atomic<bool> mConnected{false};
    std::unique_ptr<InternalConnectData> mPeer;
    std::atomic<uint32_t> mRefCount{0};
};

}  // namespace Quarn
