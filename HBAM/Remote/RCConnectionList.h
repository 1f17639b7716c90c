#pragma once
// Every connection of the process by connection id, and the only owner that deletes
// connections. An incoming connection is filed under an id the list draws at random, so
// that a peer cannot guess another peer's id, and is bound to the host of the peer it was
// issued to: a look-up from any other host finds nothing.

#include <cstdint>
#include <map>
#include <memory>

#include "Support/Runtime/CRC.h"
#include "Support/Runtime/Mutex.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class InternalConnectData;
class RCConnection;

class RCConnectionList {
public:
    // Incoming connections listed at once at most; a peer that opens more is refused
    // until some have gone.
    static constexpr size_t kMaxIncoming = 4096;

    RCConnectionList() = default;
    RCConnectionList(const RCConnectionList&) = delete;
    RCConnectionList& operator=(const RCConnectionList&) = delete;
    ~RCConnectionList() { RemoveAll(); }

    // Files a new incoming connection, up with the peer's object and the token, bound to
    // the peer's host text, under a random non-zero id that no listed connection has; the
    // id, or 0 (nothing filed) when the host is unknown ("*" or empty), the list is full,
    // or no random bytes could be had.
    uint32_t AddIncoming(const CRC& token, const unistring& peerHost, std::unique_ptr<InternalConnectData> peer);

    // The up connection with the id, issued to a peer at host, with one reference taken
    // for the caller; null (no reference taken) for an id that was never issued, was
    // issued to another host, or whose connection is down.
    RCConnection* GetAndIncrementIfConnected(uint32_t id, const unistring& host) const;
    // Gives back a reference taken by GetAndIncrementIfConnected; a connection that is
    // down and no longer held is removed and deleted.
    void Release(RCConnection& connection);
    // Takes the connection down; it goes when its last holder releases it (at once when
    // none holds it).
    void EndConnection(RCConnection& connection);

    // Removes and deletes every connection, held or not.
    void RemoveAll();

    size_t GetCount() const;

private:
    struct Entry {
        RCConnection* mConnection = nullptr;
        unistring mPeerHost;  // the host the id was issued to
    };
    // Removes the connection which when it is listed under id, down and unreferenced.
    void RemoveIfDone(uint32_t id, const RCConnection* which);

    mutable SharingLock mLock;
    std::map<uint32_t, Entry> mConnections;
};

}  // namespace Quarn
