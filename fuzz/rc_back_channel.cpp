// A back-channel block from a peer: the whole-block check and the delivery agree, every
// accepted block is whole messages back to back, and its messages queued again pack to
// the same bytes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "HBAM/Remote/RCBackChannel.h"

using namespace Quarn;

namespace {

std::vector<BackChannelMsg*>* gDelivered = nullptr;

int Collect(RCConnection*, long code, const unsigned char* data, unsigned short length) {
    gDelivered->push_back(new BackChannelMsg(code, const_cast<unsigned char*>(data), length, true));
    return 0;
}

// Reads the block the plain way: true when it is empty, or the marker and whole messages.
bool Whole(const uint8_t* data, size_t size) {
    if (size == 0) return true;
    if (size < 2 || data[0] != 0xFF || data[1] != 0xFF) return false;
    size_t at = 2;
    while (at != size) {
        if (at + 6 > size) return false;
        at += 6 + (size_t(data[at + 4]) << 8 | data[at + 5]);
        if (at > size) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t count = 0;
    const Error checked = RCBackChannel::CheckBlock(data, size, count);
    if ((checked == 0) != Whole(data, size)) std::abort();

    std::vector<BackChannelMsg*> delivered;
    gDelivered = &delivered;
    const Error processed = RCBackChannel::ProcessBackChannel(data, size, nullptr, Collect);
    gDelivered = nullptr;
    if (int(processed) != int(checked)) std::abort();
    if (delivered.size() != (checked == 0 ? count : 0)) std::abort();

    // Queued again, the messages pack to the same message bytes, over as many blocks as
    // the target length asks for.
    RCBackChannel channel;
    for (BackChannelMsg* msg : delivered)
        if (channel.Post(msg) != 0) std::abort();
    std::vector<uint8_t> body;
    for (;;) {
        const std::vector<uint8_t> block = channel.PackBackChannel();
        if (block.size() < 2 || block[0] != 0xFF || block[1] != 0xFF) std::abort();
        if (block.size() == 2) break;
        body.insert(body.end(), block.begin() + 2, block.end());
    }
    if (checked == 0 && size > 2 && body != std::vector<uint8_t>(data + 2, data + size)) std::abort();
    if ((checked != 0 || size <= 2) && !body.empty()) std::abort();
    return 0;
}
