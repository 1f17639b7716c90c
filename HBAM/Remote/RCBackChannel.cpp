#include "HBAM/Remote/RCBackChannel.h"

#include <cstring>
#include <new>

namespace Quarn {

BackChannelMsg::BackChannelMsg(long code, unsigned char* data, unsigned short length, bool copy)
    : Msg(code), mDataLength(length) {
    if (!copy) {
        mData = data;
        return;
    }
    if (length == 0 || data == nullptr) return;  // nothing to copy, or unusable when length > 0
    mData = new (std::nothrow) unsigned char[length];
    if (mData != nullptr) std::memcpy(mData, data, length);
}

BackChannelMsg::~BackChannelMsg() { delete[] mData; }

void BackChannelMsg::AppendToOctetSeq(std::vector<uint8_t>& block) const {
    const uint32_t code = static_cast<uint32_t>(mMsgCode);
    const uint8_t header[RCBackChannel::kMessageHeaderLength] = {
        uint8_t(code >> 24),       uint8_t(code >> 16), uint8_t(code >> 8), uint8_t(code),
        uint8_t(mDataLength >> 8), uint8_t(mDataLength)};
    block.insert(block.end(), header, header + sizeof header);
    if (mDataLength != 0) block.insert(block.end(), mData, mData + mDataLength);
}

Error RCBackChannel::Post(BackChannelMsg* msg) {
    if (msg == nullptr) return kNoMemory;
    if (!msg->IsUsable()) {
        delete msg;
        return kNoMemory;
    }
    mBackChannel.PostMsg(msg);
    return 0;
}

std::vector<uint8_t> RCBackChannel::PackBackChannel() {
    const size_t waiting = mBackChannel.mAvailable.Count();
    std::vector<uint8_t> block;
    // Sized for typical short messages; the block grows only when they are longer.
    block.reserve(waiting >= (kBlockTarget - kMarkerLength) / kBytesPerMessageGuess
                      ? kBlockTarget
                      : waiting * kBytesPerMessageGuess + kMarkerLength);
    block.push_back(0xFF);
    block.push_back(0xFF);
    while (block.size() < kBlockTarget) {
        Msg* msg = mBackChannel.TryGetMsg();
        if (msg == nullptr) break;
        // Post is the only way in, so every queued message is a usable BackChannelMsg.
        auto* message = static_cast<BackChannelMsg*>(msg);
        message->AppendToOctetSeq(block);
        delete message;
    }
    return block;
}

static uint32_t ReadBig32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

Error RCBackChannel::CheckBlock(const uint8_t* block, size_t length, size_t& count) {
    count = 0;
    if (length == 0) return 0;
    if (block == nullptr || length < kMarkerLength || block[0] != 0xFF || block[1] != 0xFF) return kBadBlock;
    size_t offset = kMarkerLength;
    size_t messages = 0;
    while (offset < length) {
        if (length - offset < kMessageHeaderLength) return kBadBlock;
        const size_t dataLength = size_t(block[offset + 4]) << 8 | block[offset + 5];
        offset += kMessageHeaderLength;
        if (length - offset < dataLength) return kBadBlock;
        offset += dataLength;
        ++messages;
    }
    count = messages;
    return 0;
}

Error RCBackChannel::ProcessBackChannel(const uint8_t* block, size_t length, RCConnection* connection,
                                        BackChannelCallback callback) {
    size_t count;
    const Error checked = CheckBlock(block, length, count);
    if (checked != 0) return checked;
    if (callback == nullptr || count == 0) return 0;
    size_t offset = kMarkerLength;
    for (size_t i = 0; i < count; ++i) {
        const int32_t code = static_cast<int32_t>(ReadBig32(block + offset));
        const unsigned short dataLength = static_cast<unsigned short>(block[offset + 4] << 8 | block[offset + 5]);
        offset += kMessageHeaderLength;
        callback(connection, code, block + offset, dataLength);
        offset += dataLength;
    }
    return 0;
}

}  // namespace Quarn
