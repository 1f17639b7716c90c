#pragma once
// The back channel: short messages from one side of a connection to the other that need
// no call of their own. Messages wait in the connection's queue until they are packed
// into a block, which rides on the answer to the peer's next call or is pushed when the
// link is quiet. The block format:
//   0xFFFF (a marker where a transaction holds its operation code, so a pushed block
//          reads as operation -1), then per message, back to back to the block's end:
//   code (signed 32-bit), data length n (16-bit), n data bytes, most significant first.
// A block read from a peer is untrusted: it is checked whole before any message of it
// is handed on.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Support/Runtime/Errors.h"
#include "Support/Runtime/MsgQ.h"

namespace Quarn {

class RCConnection;

// One waiting message: the message code is the back-channel code.
class BackChannelMsg : public Msg {
public:
    // With copy set the message copies the length bytes of data; otherwise it takes over
    // data, which must come from new[]. A copy that cannot be allocated, or null data of
    // a non-zero length, leaves the message unusable (IsUsable), and no queue takes it.
    BackChannelMsg(long code, unsigned char* data, unsigned short length, bool copy);
    ~BackChannelMsg() override;

    bool IsUsable() const { return mData != nullptr || mDataLength == 0; }
    // The message in block form (code, length, data: 6 + length bytes) at the end of block.
    void AppendToOctetSeq(std::vector<uint8_t>& block) const;

    unsigned char* mData = nullptr;
    unsigned short mDataLength;
};

// Receives each message of a block: the connection it came on, the code, the data and its
// length. Its result is not looked at.
using BackChannelCallback = int (*)(RCConnection* connection, long code, const unsigned char* data,
                                    unsigned short length);

// The messages waiting on one connection, in the order they were posted. Thread-safe:
// producers post from engine threads while answers and pushes drain it; each message goes
// into exactly one block.
class RCBackChannel {
public:
    static constexpr uint16_t kMarker = 0xFFFF;
    static constexpr size_t kMarkerLength = 2;
    static constexpr size_t kMessageHeaderLength = 6;
    // A block stops taking messages once it is this long; the last one appended may carry
    // it past by up to 6 + 65,535 bytes.
    static constexpr size_t kBlockTarget = 32768;
    // What the first allocation of a block reckons per waiting message.
    static constexpr size_t kBytesPerMessageGuess = 40;
    // A block from a peer whose marker is wrong, or that ends inside a message.
    static constexpr int kBadBlock = 14;
    // A message that could not be made (its data could not be allocated).
    static constexpr int kNoMemory = 2;

    RCBackChannel() = default;
    RCBackChannel(const RCBackChannel&) = delete;
    RCBackChannel& operator=(const RCBackChannel&) = delete;
    // Waiting messages are deleted with the queue.
    ~RCBackChannel() = default;

    // Queues the message, which the queue then owns. An unusable or null message is
    // refused with kNoMemory (and deleted): nothing half-made goes out.
    Error Post(BackChannelMsg* msg);
    // Whether a message waits.
    bool HasWaiting() { return mBackChannel.PeekMsg() != nullptr; }
    // Messages waiting now (others may be posting or packing at the same time).
    unsigned long WaitingCount() const { return mBackChannel.mAvailable.Count(); }

    // A block of the waiting messages, taken out of the queue oldest first until the block
    // reaches kBlockTarget bytes; the rest wait for the next block. With none waiting it
    // is the bare 2-byte marker.
    std::vector<uint8_t> PackBackChannel();

    // Checks a peer's block whole: 0 when it is empty (no back channel), the bare marker,
    // or a marker followed by whole messages exactly filling it, with their number in
    // count; kBadBlock otherwise.
    static Error CheckBlock(const uint8_t* block, size_t length, size_t& count);
    // Hands each message of a peer's block, in order, to callback with the connection.
    // A block that fails CheckBlock delivers nothing and answers kBadBlock; with no
    // callback nothing is delivered (and a good block answers 0).
    static Error ProcessBackChannel(const uint8_t* block, size_t length, RCConnection* connection,
                                    BackChannelCallback callback);

private:
    MsgQ mBackChannel;  // holds BackChannelMsg only
};

}  // namespace Quarn
