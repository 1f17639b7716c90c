// The platform half of host discovery: the service daemon reached through the Avahi
// client library, its descriptors and timers put on the shared run loop. The client
// library is not thread-safe, so every Avahi object is made, used and freed on the
// run-loop thread; other threads hand work to it with RunOnLoop.
#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/error.h>
#include <avahi-common/strlst.h>
#include <avahi-common/watch.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <poll.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "HBAM/Cache/HBEngine.h"
#include "HBAM/Network/ORBConfig.h"
#include "HBAM/Network/RCDiscovery.h"
#include "HBAM/Remote/RCLog.h"
#include "HBAM/Network/RCNetworkStack.h"
#include "Platform/RunLoop.h"
#include "Support/Runtime/Debug.h"
#include "Support/Runtime/RunLoopThread.h"

// The poll interface's watch and timeout objects, which the client library leaves to the
// event loop that carries it. Each run-loop source holds its object, so that a source
// that fires late finds it; a freed or changed one no longer answers to old sources.
struct AvahiWatch {
    // Set once by WatchNew from the poll table's userdata, which NewClient fills with the run loop
    // that carries the connection.
    Quarn::RunLoop* mLoop;
    int mFD;
    AvahiWatchEvent mEvents;
    AvahiWatchEvent mHappened;
    AvahiWatchCallback mCallback;
    void* mUserData;
    Quarn::RunLoop::SourceID mSource = 0;
    // WatchSchedule raises this on each change, and a source keeps the number it was made with. If
    // the events change twice, the number goes from 1 to 3, and a source of number 1 or 2 that
    // still fires returns without calling the library.
    uint64_t mGeneration = 0;  // of the source that may call back
    bool mFreed = false;
    std::shared_ptr<AvahiWatch> mSelf;  // the library's reference, dropped when it frees it
};

// Owned jointly by mSelf and by the run-loop source's function. The descriptor is closed when the
// last of the two lets go, so a source that is still waiting to be removed does not watch a
// descriptor number the system has given to something else.
struct AvahiTimeout {
    Quarn::RunLoop* mLoop;
    int mFD;  // a timer descriptor on the wall clock, which the library's times are on
    AvahiTimeoutCallback mCallback;
    void* mUserData;
    Quarn::RunLoop::SourceID mSource = 0;
    bool mFreed = false;
    std::shared_ptr<AvahiTimeout> mSelf;
    ~AvahiTimeout() { close(mFD); }
};

namespace Quarn {

// The client library keeps a pointer to mPoll for the life of the connection, so both sit in one
// heap object that is not moved, and the object must outlive mClient.
struct RDiscoveryClient {
    AvahiPoll mPoll{};
    AvahiClient* mClient = nullptr;
};
// This wrapper and the two below let RCDiscovery.h hold Avahi objects by a forward-declared name
// without Avahi's headers. Deleting a wrapper does not free what it points to: the matching Avahi
// free call has to come first.
struct RPlatformBrowser {
    AvahiServiceBrowser* mBrowser;
};
struct RPlatformResolver {
    AvahiServiceResolver* mResolver;
};
struct RPlatformGroup {
    AvahiEntryGroup* mGroup;
};

namespace {

constexpr unsigned kAlwaysPrint = 2;

// True on the loop's thread once RunOnLoop has run something there. The Avahi objects are created
// through RunOnLoop, so their callbacks find it set, and a nested RunOnLoop runs at once instead
// of waiting for its own thread.
thread_local bool tOnDiscoveryLoop = false;

// ---- the poll interface over the run loop ----

// Sources are removed later, from a call of their own on the loop: the library frees
// and changes its objects while it holds its connection's lock, and removing a source
// waits for the loop's dispatch lock, which is held while the library is called back.
void RemoveSourceLater(Quarn::RunLoop* loop, Quarn::RunLoop::SourceID source) {
    // Source 0 means that there is none. The loop and the number are copied into the call, because
    // the watch or timeout they came from may be deleted before it runs.
    if (source) loop->Perform([loop, source] { loop->RemoveSource(source); });
}

// Replaces the watch's source after its events were set. The generation goes up even when no
// events are wanted, which silences the old source at once although its removal comes later. With
// no events the watch stays without a source until WatchUpdate asks for some.
void WatchSchedule(AvahiWatch* watch) {
    RemoveSourceLater(watch->mLoop, watch->mSource);
    watch->mSource = 0;
    const uint64_t generation = ++watch->mGeneration;
    if (!watch->mEvents) return;
    std::shared_ptr<AvahiWatch> held = watch->mSelf;
    watch->mSource = watch->mLoop->AddSource(watch->mFD, static_cast<short>(watch->mEvents),
                                             [held, generation](int, short revents) {
                                                 // held keeps the object alive through the callback
                                                 // even when the library frees the watch inside it,
                                                 // since WatchFree then drops only the library's own
                                                 // reference.
                                                 if (held->mFreed || held->mGeneration != generation) return;
                                                 held->mHappened = static_cast<AvahiWatchEvent>(revents);
                                                 held->mCallback(held.get(), held->mFD, held->mHappened,
                                                                 held->mUserData);
                                             });
}

AvahiWatch* WatchNew(const AvahiPoll* api, int fd, AvahiWatchEvent events, AvahiWatchCallback callback,
                     void* userData) {
    auto watch = std::make_shared<AvahiWatch>();
    watch->mLoop = static_cast<RunLoop*>(api->userdata);
    watch->mFD = fd;
    watch->mEvents = events;
    watch->mHappened = static_cast<AvahiWatchEvent>(0);
    watch->mCallback = callback;
    watch->mUserData = userData;
    // The object refers to itself, so it lives until WatchFree resets mSelf, although the library
    // holds just a plain pointer. Must be set before WatchSchedule, which copies it into the
    // source's function.
    watch->mSelf = watch;
    WatchSchedule(watch.get());
    return watch.get();
}

void WatchUpdate(AvahiWatch* watch, AvahiWatchEvent events) {
    watch->mEvents = events;
    WatchSchedule(watch);
}

// Gives the events that last fired, not the ones being waited for: mHappened is 0 until the first
// callback and keeps its value between callbacks.
AvahiWatchEvent WatchGetEvents(AvahiWatch* watch) { return watch->mHappened; }

// The flag comes first, because the source stays on the loop until the posted removal runs and may
// fire before that. Its function then sees mFreed and returns.
void WatchFree(AvahiWatch* watch) {
    watch->mFreed = true;
    RemoveSourceLater(watch->mLoop, watch->mSource);
    watch->mSelf.reset();  // may delete it: last
}

// Arms the timer for an absolute wall-clock time, or disarms it when tv is null, as the zeroed
// structure does. A tv_usec of 250000 becomes 250000000 nanoseconds. A time already past fires at
// once, which is also why one nanosecond after the epoch serves for "at once".
void TimeoutSet(AvahiTimeout* timeout, const timeval* tv) {
    itimerspec when{};
    if (tv) {
        when.it_value.tv_sec = tv->tv_sec;
        when.it_value.tv_nsec = long(tv->tv_usec) * 1000;
        // An all-zero time would disarm the timer; the library means "at once".
        if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0) when.it_value.tv_nsec = 1;
    }
    timerfd_settime(timeout->mFD, tv ? TFD_TIMER_ABSTIME : 0, &when, nullptr);
}

AvahiTimeout* TimeoutNew(const AvahiPoll* api, const timeval* tv, AvahiTimeoutCallback callback, void* userData) {
    // Non-blocking, so that the read in the source's function fails instead of stalling the whole
    // loop when the timer was changed after the loop saw it ready.
    int fd = timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0) return nullptr;
    auto timeout = std::make_shared<AvahiTimeout>();
    timeout->mLoop = static_cast<RunLoop*>(api->userdata);
    timeout->mFD = fd;
    timeout->mCallback = callback;
    timeout->mUserData = userData;
    timeout->mSelf = timeout;
    std::shared_ptr<AvahiTimeout> held = timeout;
    timeout->mSource = timeout->mLoop->AddSource(fd, POLLIN, [held](int, short) {
        uint64_t expirations;
        // Nothing to read: disarmed or re-armed since the loop looked.
        if (held->mFreed || read(held->mFD, &expirations, sizeof expirations) < 0) return;
        // The read before this also clears the expiration count. Without it the descriptor would
        // stay readable and the loop would call back again and again for one expiry.
        held->mCallback(held.get(), held->mUserData);
    });
    TimeoutSet(timeout.get(), tv);
    return timeout.get();
}

void TimeoutUpdate(AvahiTimeout* timeout, const timeval* tv) { TimeoutSet(timeout, tv); }

void TimeoutFree(AvahiTimeout* timeout) {
    timeout->mFreed = true;
    TimeoutSet(timeout, nullptr);
    RemoveSourceLater(timeout->mLoop, timeout->mSource);
    timeout->mSelf.reset();  // may delete it: last
}

// A connection to the daemon carried by the loop; null when the daemon cannot be reached.
RDiscoveryClient* NewClient(RunLoop* loop, AvahiClientCallback callback, void* userData) {
    // Fills the poll table before the client is made, because avahi_client_new already creates
    // watches and timeouts through it. It may also call callback before it returns, at a time when
    // the caller has not stored the result yet.
    RDiscoveryClient* client = new RDiscoveryClient;
    client->mPoll.userdata = loop;
    client->mPoll.watch_new = WatchNew;
    client->mPoll.watch_update = WatchUpdate;
    client->mPoll.watch_get_events = WatchGetEvents;
    client->mPoll.watch_free = WatchFree;
    client->mPoll.timeout_new = TimeoutNew;
    client->mPoll.timeout_update = TimeoutUpdate;
    client->mPoll.timeout_free = TimeoutFree;
    int error = 0;
    client->mClient = avahi_client_new(&client->mPoll, static_cast<AvahiClientFlags>(0), callback, userData, &error);
    if (!client->mClient) {
        RemoteLog(kLogHBAMRemote,
                  std::string("Host discovery: the service daemon cannot be reached: ") + avahi_strerror(error));
        delete client;
        return nullptr;
    }
    return client;
}

// The Avahi client goes first: while it is freed it hands its watches and timeouts back through
// mPoll, which lies inside the object deleted next. The caller's pointer is set to null, so a
// second call does nothing.
void FreeClient(RDiscoveryClient*& client) {
    if (!client) return;
    avahi_client_free(client->mClient);
    delete client;
    client = nullptr;
}

// ---- callbacks, on the run-loop thread ----

void BrowseCallback(AvahiServiceBrowser*, AvahiIfIndex, AvahiProtocol, AvahiBrowserEvent event, const char* name,
                    const char*, const char* domain, AvahiLookupResultFlags, void* userData) {
    // Only services that appear are resolved: one that goes away has nothing to post.
    if (event != AVAHI_BROWSER_NEW || !name || !domain) return;
    static_cast<RBrowser*>(userData)->HandleBrowseReply(name, domain);
}

void ResolveCallback(AvahiServiceResolver* r, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event, const char*,
                     const char*, const char*, const char*, const AvahiAddress* a, uint16_t port,
                     AvahiStringList* txt, AvahiLookupResultFlags, void* userData) {
    // Finds which of the two family slots the answer belongs to, so that HandleResolverReply can
    // free that one. The lock is held for the search alone, as HandleResolverReply takes the same
    // mutex.
    RResolver* resolver = static_cast<RResolver*>(userData);
    RPlatformResolver* which = nullptr;
    {
        MutexHolder hold(resolver->mMutex);
        for (RPlatformResolver* service : resolver->mService)
            if (service && service->mResolver == r) which = service;
    }
    if (event != AVAHI_RESOLVER_FOUND || !a) {
        // A failed family still has to be reported, since its slot is freed there. The other
        // family's resolution goes on.
        resolver->HandleResolverReply(which, nullptr, nullptr, 0);
        return;
    }
    RResolvedAddress address;
    address.mPort = port;
    if (a->proto == AVAHI_PROTO_INET) {
        address.mFamily = 4;
        std::memcpy(address.mBytes, &a->data.ipv4.address, 4);
    } else {
        address.mFamily = 6;
        std::memcpy(address.mBytes, a->data.ipv6.address, 16);
    }
    // The record in its network form, as the reader takes it.
    std::vector<uint8_t> bytes;
    size_t size = 0;
    // Each string takes one length byte plus its text in network form: a single string
    // "3\r9.0v3\r" of 8 bytes gives 9. The extra byte in the buffer keeps data() valid when there
    // is no record; size is then 0 and the reader answers kNoRecord.
    for (AvahiStringList* s = txt; s; s = avahi_string_list_get_next(s)) size += avahi_string_list_get_size(s) + 1;
    bytes.resize(size + 1);
    size = txt ? avahi_string_list_serialize(txt, bytes.data(), bytes.size()) : 0;
    resolver->HandleResolverReply(which, &address, bytes.data(), size);
}

void GroupCallback(AvahiEntryGroup* group, AvahiEntryGroupState state, void* userData) {
    RRegistration* registration = static_cast<RRegistration*>(userData);
    // Other group states, such as a successful registration, need no action. A collision leads to
    // a new name, a failure to the removal of the service.
    if (state == AVAHI_ENTRY_GROUP_COLLISION) {
        registration->HandleRegistrationReply(true, AVAHI_ERR_COLLISION);
    } else if (state == AVAHI_ENTRY_GROUP_FAILURE) {
        registration->HandleRegistrationReply(false, avahi_client_errno(avahi_entry_group_get_client(group)));
    }
}

void RegistrationClientCallback(AvahiClient* client, AvahiClientState state, void* userData) {
    RRegistration* registration = static_cast<RRegistration*>(userData);
    if (state == AVAHI_CLIENT_S_RUNNING) {
        registration->HandleClientRunning();
    } else if (state == AVAHI_CLIENT_FAILURE) {
        RemoteLog(kLogHBAMRemote, std::string("RRegistration: the service daemon went away: ") +
                             avahi_strerror(avahi_client_errno(client)));
        if (registration->mClient) registration->DropService();
    } else if (state == AVAHI_CLIENT_S_COLLISION || state == AVAHI_CLIENT_S_REGISTERING) {
        // The daemon renames its host and withdraws the records: add ours again once it runs.
        if (registration->mService) {
            // The reset empties the group but keeps it for PrivateStart to fill again. mPending
            // makes HandleClientRunning act when the daemon reports that it runs.
            avahi_entry_group_reset(registration->mService->mGroup);
            registration->mPending = true;
        }
    }
}

}  // namespace

// The call is synchronous, so callers may pass the address of a local variable as context and read
// results from it afterwards. A caller on another thread must not hold a lock that the function,
// or work queued before it on the loop, needs: both would wait for ever.
void RDiscoveryPlatform::RunOnLoop(RunLoop* loop, void (*function)(void*), void* context) {
    if (tOnDiscoveryLoop) {
        function(context);
        return;
    }
    std::promise<void> done;
    loop->Perform([&] {
        tOnDiscoveryLoop = true;
        function(context);
        done.set_value();
    });
    done.get_future().wait();
}

// ---- browser ----

RBrowser::RBrowser(MsgQ& queue) : BonjourBrowser(queue), mRunLoop(RunLoopThread::GrabRunLoop()) {}

RBrowser::~RBrowser() {
    // Browser and resolvers are freed before the client, because avahi_client_free also frees
    // whatever still belongs to it and their pointers would then be stale. With the client gone no
    // callback can reach this object, so the rest can be destroyed on the calling thread.
    if (mRunLoop) {
        RDiscoveryPlatform::RunOnLoop(
            mRunLoop,
            [](void* context) {
                RBrowser* self = static_cast<RBrowser*>(context);
                self->StopBrowser();
                MutexHolder hold(self->mMutex);
                for (auto& resolver : self->mResolvers) resolver->StopResolving();
                FreeClient(self->mClient);
            },
            this);
    }
    {
        MutexHolder hold(mMutex);
        mResolvers.clear();
    }
    if (mRunLoop) RunLoopThread::ReleaseRunLoop();
}

// True when a browser runs afterwards, including one that was running before. RunOnLoop has
// finished by the time mBrowser is read. A client left by an earlier start is used again, since
// StopBrowser keeps it.
bool RBrowser::StartBrowser() {
    if (!mRunLoop) return false;
    RDiscoveryPlatform::RunOnLoop(
        mRunLoop,
        [](void* context) {
            RBrowser* self = static_cast<RBrowser*>(context);
            if (self->mBrowser) return;
            if (!self->mClient) self->mClient = NewClient(self->mRunLoop, nullptr, nullptr);
            if (!self->mClient) return;
            AvahiServiceBrowser* browser =
                avahi_service_browser_new(self->mClient->mClient, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                          kDiscoveryServiceType, nullptr, static_cast<AvahiLookupFlags>(0),
                                          BrowseCallback, self);
            if (browser) {
                self->mBrowser = new RPlatformBrowser{browser};
            } else {
                RemoteLog(kLogHBAMRemote, std::string("RBrowser::StartBrowser() cannot browse: ") +
                                     avahi_strerror(avahi_client_errno(self->mClient->mClient)));
                self->StopBrowser();
            }
        },
        this);
    return mBrowser != nullptr;
}

// Ends the search for new services only. Resolutions already started go on and may still post
// addresses; the destructor stops those and frees the client.
void RBrowser::StopBrowser() {
    if (!mRunLoop) return;
    RDiscoveryPlatform::RunOnLoop(
        mRunLoop,
        [](void* context) {
            RBrowser* self = static_cast<RBrowser*>(context);
            if (!self->mBrowser) return;
            avahi_service_browser_free(self->mBrowser->mBrowser);
            delete self->mBrowser;
            self->mBrowser = nullptr;
        },
        this);
}

// Takes ownership of the resolver, which stays in the list until the browser is destroyed, even
// after its work is finished. That is how HandleBrowseReply knows a service it has seen before.
void RBrowser::AddResolver(RResolver* resolver) {
    MutexHolder hold(mMutex);
    mResolvers.emplace_back(resolver);
}

void RBrowser::HandleBrowseReply(const std::string& name, const std::string& domain) {
    {
        // The daemon reports a service once per interface and protocol: resolve it once.
        MutexHolder hold(mMutex);
        for (const auto& resolver : mResolvers)
            if (resolver->mName == name && resolver->mDomain == domain) return;
    }
    // The check above and this addition are separate locked steps. That is enough because services
    // are reported on the run-loop thread alone, so no second report can come between them. The
    // resolver is listed before it starts, so the destructor finds it and stops it.
    RResolver* resolver = new RResolver(name, domain, *this);
    AddResolver(resolver);
    resolver->DoResolving();
}

// ---- resolver ----

RResolver::RResolver(const std::string& name, const std::string& domain, RBrowser& browser)
    : mName(name), mDomain(domain), mBrowser(&browser) {
    mHostInfo.mServiceName.ConvertFromPlatformString(name);
}

// Stopped by its browser on the run-loop thread before it is deleted.
RResolver::~RResolver() = default;

// Starts up to two resolutions, IPv4 in slot 0 and IPv6 in slot 1; a family the machine lacks, or
// one that cannot be started, leaves its slot null. mWalk.mIPv6Usable stays false here, because it
// also depends on the host's version, known only from the TXT record.
void RResolver::DoResolving() {
    mWalk.mIPv4Available = ORBConfig::IsIPv4Available();
    const bool ipv6 = ORBConfig::IsIPv6Available();
    const AvahiProtocol families[2] = {AVAHI_PROTO_INET, AVAHI_PROTO_INET6};
    // Daemons publish a host's IPv4 address over IPv4 only, so that family is asked there;
    // IPv6 addresses are published over both.
    const AvahiProtocol over[2] = {AVAHI_PROTO_INET, AVAHI_PROTO_UNSPEC};
    MutexHolder hold(mMutex);
    for (int i = 0; i < 2; ++i) {
        if (i == 0 ? !mWalk.mIPv4Available : !ipv6) continue;
        AvahiServiceResolver* r = avahi_service_resolver_new(
            mBrowser->mClient->mClient, AVAHI_IF_UNSPEC, over[i], mName.c_str(), kDiscoveryServiceType,
            mDomain.c_str(), families[i], static_cast<AvahiLookupFlags>(0), ResolveCallback, this);
        if (r) mService[i] = new RPlatformResolver{r};
    }
}

void RResolver::StopResolving() {
    MutexHolder hold(mMutex);
    // Slots are set to null as they are freed, so this can be called repeatedly, by
    // HandleResolverReply when the walk is finished and again by the browser's destructor.
    for (RPlatformResolver*& service : mService) {
        if (!service) continue;
        avahi_service_resolver_free(service->mResolver);
        delete service;
        service = nullptr;
    }
}

// Frees the answered resolution, reads the TXT record with the first answer that has an address,
// then posts the address if the walk wants it. For a host of version 8.5 mIPv6Usable stays false,
// so after its IPv4 address is posted the walk is finished and a running IPv6 resolution is
// stopped.
void RResolver::HandleResolverReply(RPlatformResolver* which, const RResolvedAddress* address, const uint8_t* txt,
                                    size_t txtSize) {
    if (which) {
        // Each family is resolved once.
        MutexHolder hold(mMutex);
        for (RPlatformResolver*& service : mService)
            if (service == which) {
                // An Avahi resolver keeps reporting changes until it is freed. The txt and address
                // used below are the copies made by ResolveCallback, so they do not depend on it.
                avahi_service_resolver_free(service->mResolver);
                delete service;
                service = nullptr;
            }
    }
    if (!address) return;
    if (!mTXTRead) {
        mTXTRead = true;
        RCTXTRecord record;
        Error error = RCTXTRecord::Read(txt, txtSize, record);
        if (error.mErrorCode != 0) {
            if (error.mErrorCode == RCTXTRecord::kBadRecord)
                RemoteLog(kLogHBAMRemote, "RResolver: refused the malformed TXT record of " + mName);
            // With both families off, Next returns null and Finished is true, so the other
            // family's resolution is stopped below as well.
            mWalk.mIPv4Available = false;  // nothing is posted for this service
            mWalk.mIPv6Usable = false;
        } else {
            mHostInfo.mAppType = record.mAppType;
            mHostInfo.mVersionText = record.mVersionText;
            mWalk.mIPv6Usable = ORBConfig::IsIPv6Available() && record.AllowsIPv6();
        }
    }
    if (HostInfo* info = mWalk.Next(mHostInfo, *address)) mBrowser->mMsgQ->PostMsg(info);
    if (mWalk.Finished()) StopResolving();
}

// ---- registration ----

std::atomic<RRegistration*> RRegistration::sRegData{nullptr};

bool RRegistration::IsRegistered() { return sRegData.load() != nullptr; }

bool RRegistration::Start(RCNetworkStack& stack) {
    // Each successful GrabRunLoop needs one ReleaseRunLoop. A new registration keeps this
    // reference until Stop; when a registration already exists or the start fails, mKeptLoop stays
    // false and the reference is given back before returning.
    RunLoop* loop = RunLoopThread::GrabRunLoop();
    if (!loop) return false;
    struct Context {
        RCNetworkStack* mStack;
        RunLoop* mLoop;
        bool mResult;
        bool mKeptLoop;
    } context{&stack, loop, false, false};
    RDiscoveryPlatform::RunOnLoop(
        loop,
        [](void* pointer) {
            Context& c = *static_cast<Context*>(pointer);
            if (sRegData.load()) {
                c.mResult = true;
                return;
            }
            RRegistration* registration = new RRegistration;
            registration->mRunLoop = c.mLoop;
            registration->mNetworkStack = c.mStack;
            // Set before the first attempt, because HandleRegistrationReply ignores reports while
            // sRegData is null.
            sRegData = registration;
            if (registration->PrivateStart(false)) {
                c.mResult = c.mKeptLoop = true;
                return;
            }
            // The service is dropped before its client: freeing the client frees its groups too,
            // and mService would be left pointing at a freed one.
            registration->DropService();
            FreeClient(registration->mClient);
            sRegData = nullptr;
            delete registration;
        },
        &context);
    if (!context.mKeptLoop) RunLoopThread::ReleaseRunLoop();
    return context.mResult;
}

void RRegistration::Stop() {
    RRegistration* registration = sRegData.load();
    if (!registration) return;
    RunLoop* loop = registration->mRunLoop;
    RRegistration* removed = nullptr;
    RDiscoveryPlatform::RunOnLoop(
        loop,
        [](void* pointer) {
            RRegistration*& out = *static_cast<RRegistration**>(pointer);
            // Taken out on the loop, in one step, so that daemon reports, which run on the same
            // thread, see either a whole registration or none. If it is already null, removed
            // stays null and neither the object nor a loop reference is released.
            out = sRegData.exchange(nullptr);
            if (!out) return;
            out->DropService();
            FreeClient(out->mClient);
        },
        &removed);
    if (removed) {
        delete removed;
        RunLoopThread::ReleaseRunLoop();
    }
}

void RRegistration::DropService() {
    if (!mService) return;
    avahi_entry_group_free(mService->mGroup);
    delete mService;
    mService = nullptr;
}

// Also called again for each collision, so it reuses the client and the group when they exist.
// True means that the service was handed to the daemon or waits for it to run; a name collision on
// the network may still be reported later through GroupCallback.
bool RRegistration::PrivateStart(bool rename) {
    // Attempts 1 to 100 are made and the next is refused. This also bounds the recursion below,
    // where a name taken on this machine leads straight to another attempt.
    if (mAttempt >= kMaxAttempts) {
        RemoteLog(kAlwaysPrint, "RRegistration::PrivateStart() gives up after " + std::to_string(mAttempt) + " names");
        return false;
    }
    unistring host;
    mNetworkStack->GetHostName(host);
    // Counted before the name is made, so the first rename after a collision is attempt 2: a host
    // "Studio" is offered first as "Studio" and then as "Studio [2]".
    ++mAttempt;
    mLastRename = rename;
    mServiceName = MakeServiceName(host, rename, mAttempt);
    const std::string name = mServiceName.ConvertToPlatformString();

    if (!mClient) mClient = NewClient(mRunLoop, RegistrationClientCallback, this);
    if (!mClient) {
        RemoteLog(kAlwaysPrint, "RRegistration::PrivateStart() fails to reach the service daemon");
        return false;
    }
    if (avahi_client_get_state(mClient->mClient) != AVAHI_CLIENT_S_RUNNING) {
        // The daemon is still settling its own name: the service is added once it runs.
        mPending = true;
        return true;
    }
    mPending = false;

    if (mService) {
        // A group keeps its earlier entries until it is reset; without this the service would be
        // added beside the old one instead of replacing it.
        avahi_entry_group_reset(mService->mGroup);
    } else {
        AvahiEntryGroup* group = avahi_entry_group_new(mClient->mClient, GroupCallback, this);
        if (!group) {
            RemoteLog(kAlwaysPrint, "RRegistration::PrivateStart() fails to create a service for " + name);
            return false;
        }
        mService = new RPlatformGroup{group};
    }

    int32_t appType = HostInfo::kUnknownAppType;
    unistring version;
    if (HBEngine* engine = HBEngine::sEngine) {
        appType = engine->mApplicationType;
        version = engine->mApplicationVersion;
    }
    mTXTBuffer.fill(0);
    const auto record = RCTXTRecord::Make(appType, version);
    std::copy(record.begin(), record.end(), mTXTBuffer.begin());
    // The daemon carries no empty strings: the record goes out as its first string.
    AvahiStringList* txt = avahi_string_list_add_arbitrary(nullptr, mTXTBuffer.data() + 1, mTXTBuffer[0]);
    int error = txt ? avahi_entry_group_add_service_strlst(mService->mGroup, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                           static_cast<AvahiPublishFlags>(0), name.c_str(),
                                                           kDiscoveryServiceType, nullptr, nullptr,
                                                           mNetworkStack->mHostingPort, txt)
                    : AVAHI_ERR_NO_MEMORY;
    // The group does not take the list over, so it is freed here on success and on failure alike,
    // before the early return for a collision.
    avahi_string_list_free(txt);
    if (error == AVAHI_ERR_COLLISION) return PrivateStart(true);  // a local service has the name
    // Adding only collects the entry in the group; the commit is what makes the daemon publish it.
    if (error == 0) error = avahi_entry_group_commit(mService->mGroup);
    if (error != 0) {
        RemoteLog(kAlwaysPrint, "RRegistration::PrivateStart() registration failed for " + name + ": " +
                              avahi_strerror(error));
        DropService();
        return false;
    }
    mNetworkStack->SetRegisteredHostName(mServiceName);
    return true;
}

void RRegistration::HandleClientRunning() {
    // Called from inside the client's creation too, before mClient is set: PrivateStart
    // then goes on by itself.
    if (!mClient || !mPending) return;
    // If attempt 1 waited, the count goes back to 0 and PrivateStart raises it to 1 again, so with
    // mLastRename the name is built the same way. It also lets a waiting attempt 100 go through
    // instead of being refused at the limit.
    --mAttempt;  // the attempt that waited is the one made now
    if (!PrivateStart(mLastRename)) DropService();
}

void RRegistration::HandleRegistrationReply(bool collision, int error) {
    if (!sRegData.load()) {
        RemoteLog(kLogHBAMRemote, "RRegistration::MyHandleRegistrationReply: sRegData is NULL!!");
        return;
    }
    if (collision) {
        if (!PrivateStart(true)) DropService();
        return;
    }
    RemoteLog(kLogHBAMRemote, "RRegistration::MyHandleRegistrationReply, unexpected error " + std::to_string(error));
    DropService();
}

// ---- the network stack's side ----

BonjourBrowser* RCNetworkStack::PlatformNewLocalHostListBrowser(MsgQ& queue) {
    // The browser belongs to the caller, who deletes it to end everything. When it cannot start,
    // deleting it here also gives back its run-loop reference, and null is returned.
    RBrowser* browser = new RBrowser(queue);
    if (!browser->StartBrowser()) {
        delete browser;
        return nullptr;
    }
    return browser;
}

bool RCNetworkStack::PlatformRegistration(bool on) {
    if (on)
        RRegistration::Start(*this);
    else
        RRegistration::Stop();
    return true;
}

}  // namespace Quarn
