#include "HBAM/Remote/RCConnection.h"

namespace Quarn {

Error RCConnection::Send(const uint8_t* request, uint32_t length, uint32_t capacity, bool oneWay,
                         std::vector<uint8_t>& reply) {
    if (!IsConnected()) return kConnectionDown;
    if (oneWay) return mPeer->Notify(mId, request, length);
    return mPeer->Perform(mId, capacity, request, length, reply);
}

bool RCConnection::Attach(std::unique_ptr<InternalConnectData> peer) {
    if (mPeer != nullptr || peer == nullptr) return false;
    mPeer = std::move(peer);
    mConnected.store(true);
    return true;
}

uint32_t RCConnection::DecrementReferenceCount() {
    uint32_t count = mRefCount.load();
    while (count != 0 && !mRefCount.compare_exchange_weak(count, count - 1)) {
    }
    return count == 0 ? 0 : count - 1;
}

}  // namespace Quarn
