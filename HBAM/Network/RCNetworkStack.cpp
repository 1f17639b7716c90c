/*
 * Ties the stack's lifetime to its broker and its advertised service, and answers queries about
 * this machine's names and addresses. The Platform methods supply the system's data; mMutex guards
 * the registered host name and the cached MAC address text.
 */
#include "HBAM/Network/RCNetworkStack.h"

#include "HBAM/Network/RCNetworkStackCorba.h"
#include "HBAM/Remote/RCStorageCalls.h"

#include "Support/Numbers/Tick.h"
#include "Support/Text/UnicodeSupport.h"

namespace Quarn {

RCNetworkStack::RCNetworkStack()
    : mTickSource(&GetPosixTickCount), mMACAddressReader(&RCNetworkStack::PlatformMACAddresses) {
    RegisterStorageCalls(mTransactionMap);
}

// A broker left running would serve a remote object that calls into this stack after it
// is gone: stop it first.
RCNetworkStack::~RCNetworkStack() {
    Uninitialize();
    // The advertised service refers to this stack.
    if (mRegistered) {
        // Withdrawn directly, because DoNetworkRegistration does nothing unless the stack is
        // hosting with a running broker.
        mRegistered = false;
        PlatformRegistration(false);
    }
}

bool RCNetworkStack::DoNetworkRegistration(bool on) {
    // A request that changes nothing or comes while not hosting is ignored, yet the result is true
    // as well.
    if (on == mRegistered || mState != kStateHosting || !IsBrokerRunning()) return true;
    mRegistered = on;
    PlatformRegistration(on);
    return true;
}

void RCNetworkStack::SetRegisteredHostName(const unistring& name) {
    MutexHolder hold(mMutex);
    mRegisteredHostName = name;
}

unistring RCNetworkStack::GetRegisteredHostName() {
    MutexHolder hold(mMutex);
    return mRegisteredHostName;
}

void RCNetworkStack::GetHostName(unistring& name) const {
    if (!mHostName.empty())
        name = mHostName;
    else
        PlatformHostName(name);
}

void RCNetworkStack::GetMACAddresses(unistring& text) {
    MutexHolder hold(mMutex);
    uint32_t now = mTickSource();
    // An empty cache is never fresh, so a reading that found nothing is repeated at the next call.
    // The mutex stays held while reading, so concurrent callers wait and then share one result.
    bool fresh = !mMACAddressCache.empty() &&
                 Tick::Diff(Tick{now}, Tick{mMACAddressTime}).AsSec() < kMACAddressCacheSeconds;
    if (!fresh) {
        mMACAddressCache.clear();
        mMACAddressReader(mMACAddressCache);
        mMACAddressTime = now;
    }
    text = mMACAddressCache;
}

void RCNetworkStack::GetTCPIPAddresses(unistring& text, bool endPoints) const {
    std::vector<std::string> entries;
    PlatformInterfaceAddresses(entries, endPoints);
    for (size_t i = 0; i < entries.size(); ++i) {
        // Entries are appended to what text already holds, with a carriage return between them but
        // none after the last.
        if (i > 0) text += static_cast<unsigned short>(u'\r');
        unistring entry;
        entry.ConvertFromNonUnichars(entries[i].data(), entries[i].size(), Unicode::kEncoding_System);
        text += entry;
    }
}

}  // namespace Quarn
