#include "Platform/Net/Reachability.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <vector>

namespace Quarn::Platform::Net {
namespace {

struct Link {
    std::string name;
    unsigned flags = 0;
};

class RouteSocket {
public:
    RouteSocket() { mFd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE); }
    ~RouteSocket() {
        if (mFd >= 0) close(mFd);
    }
    bool Valid() const { return mFd >= 0; }

    // Sends one request and hands each answering message to visit; false when the
    // exchange fails. An error answer is given to visit as the NLMSG_ERROR it is.
    bool Exchange(nlmsghdr* request, const std::function<void(const nlmsghdr*)>& visit) {
        request->nlmsg_seq = ++mSeq;
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        if (sendto(mFd, request, request->nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
            return false;
        std::vector<char> buf(32768);
        for (;;) {
            ssize_t n = recv(mFd, buf.data(), buf.size(), 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            size_t left = size_t(n);
            for (auto* h = reinterpret_cast<nlmsghdr*>(buf.data()); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
                if (h->nlmsg_seq != mSeq) continue;
                if (h->nlmsg_type == NLMSG_DONE) return true;
                if (h->nlmsg_type == NLMSG_ERROR) {
                    visit(h);
                    return true;  // the end of the answer, acknowledgement or error alike
                }
                visit(h);
                if (!(h->nlmsg_flags & NLM_F_MULTI)) return true;
            }
        }
    }

private:
    int mFd = -1;
    uint32_t mSeq = 0;
};

template <class Body>
struct Request {
    nlmsghdr header;
    Body body;
    char attrs[64];
};

bool ReadLinks(RouteSocket& s, std::map<int, Link>& links) {
    Request<ifinfomsg> req{};
    req.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
    req.header.nlmsg_type = RTM_GETLINK;
    req.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    req.body.ifi_family = AF_UNSPEC;
    return s.Exchange(&req.header, [&](const nlmsghdr* h) {
        if (h->nlmsg_type != RTM_NEWLINK || h->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) return;
        auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(h));
        Link link;
        link.flags = info->ifi_flags;
        unsigned len = IFLA_PAYLOAD(h);
        for (auto* a = IFLA_RTA(info); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
            if (a->rta_type == IFLA_IFNAME) {
                const char* p = static_cast<const char*>(RTA_DATA(a));
                link.name.assign(p, strnlen(p, RTA_PAYLOAD(a)));
            }
        }
        links[info->ifi_index] = link;
    });
}

bool Usable(const std::map<int, Link>& links, int index) {
    auto it = links.find(index);
    return it != links.end() && (it->second.flags & IFF_UP) && (it->second.flags & IFF_RUNNING);
}

// Flags for a route leaving through the interface index (0 when unusable).
uint32_t FlagsForInterface(const std::map<int, Link>& links, int index) {
    if (!Usable(links, index)) return 0;
    uint32_t flags = kReachabilityReachable;
    if (IsWWANInterface(links.at(index).name)) flags |= kReachabilityIsWWAN;
    return flags;
}

}  // namespace

bool IsWWANInterface(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return false;
    std::ifstream in("/sys/class/net/" + name + "/uevent");
    std::string line;
    while (std::getline(in, line))
        if (line == "DEVTYPE=wwan") return true;
    return false;
}

std::optional<uint32_t> InternetFlags() {
    RouteSocket s;
    std::map<int, Link> links;
    if (!s.Valid() || !ReadLinks(s, links)) return std::nullopt;
    Request<rtmsg> req{};
    req.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    req.header.nlmsg_type = RTM_GETROUTE;
    req.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    req.body.rtm_family = AF_UNSPEC;
    // The usable default route of the lowest metric decides, as the kernel's choice would.
    std::optional<uint32_t> bestMetric;
    uint32_t flags = 0;
    bool ok = s.Exchange(&req.header, [&](const nlmsghdr* h) {
        if (h->nlmsg_type != RTM_NEWROUTE || h->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) return;
        auto* rt = static_cast<const rtmsg*>(NLMSG_DATA(h));
        if (rt->rtm_dst_len != 0 || rt->rtm_type != RTN_UNICAST) return;
        uint32_t table = rt->rtm_table, metric = 0;
        std::vector<int> outs;
        unsigned len = RTM_PAYLOAD(h);
        for (auto* a = RTM_RTA(rt); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
            if (a->rta_type == RTA_TABLE && RTA_PAYLOAD(a) >= 4) std::memcpy(&table, RTA_DATA(a), 4);
            else if (a->rta_type == RTA_PRIORITY && RTA_PAYLOAD(a) >= 4) std::memcpy(&metric, RTA_DATA(a), 4);
            else if (a->rta_type == RTA_OIF && RTA_PAYLOAD(a) >= 4) {
                int oif = 0;
                std::memcpy(&oif, RTA_DATA(a), 4);
                outs.push_back(oif);
            } else if (a->rta_type == RTA_MULTIPATH) {
                size_t left = RTA_PAYLOAD(a);
                auto* nh = static_cast<const rtnexthop*>(RTA_DATA(a));
                while (left >= sizeof(rtnexthop) && nh->rtnh_len >= sizeof(rtnexthop) && nh->rtnh_len <= left) {
                    outs.push_back(nh->rtnh_ifindex);
                    size_t step = RTNH_ALIGN(nh->rtnh_len);
                    if (step >= left) break;
                    left -= step;
                    nh = RTNH_NEXT(nh);
                }
            }
        }
        if (table != RT_TABLE_MAIN) return;
        for (int oif : outs) {
            uint32_t f = FlagsForInterface(links, oif);
            if (f && (!bestMetric || metric < *bestMetric)) {
                bestMetric = metric;
                flags = f;
            }
        }
    });
    if (!ok) return std::nullopt;
    return flags;
}

std::optional<uint32_t> LocalLinkFlags() {
    RouteSocket s;
    std::map<int, Link> links;
    if (!s.Valid() || !ReadLinks(s, links)) return std::nullopt;
    Request<ifaddrmsg> req{};
    req.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg));
    req.header.nlmsg_type = RTM_GETADDR;
    req.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    req.body.ifa_family = AF_INET;
    bool found = false;
    bool ok = s.Exchange(&req.header, [&](const nlmsghdr* h) {
        if (h->nlmsg_type != RTM_NEWADDR || h->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) return;
        auto* ifa = static_cast<const ifaddrmsg*>(NLMSG_DATA(h));
        auto it = links.find(int(ifa->ifa_index));
        if (ifa->ifa_family == AF_INET && it != links.end() && (it->second.flags & IFF_UP) &&
            !(it->second.flags & IFF_LOOPBACK))
            found = true;
    });
    if (!ok) return std::nullopt;
    return found ? uint32_t(kReachabilityReachable | kReachabilityIsDirect) : 0u;
}

std::optional<uint32_t> AddressFlags(const sockaddr_in& address) {
    RouteSocket s;
    std::map<int, Link> links;
    if (!s.Valid() || !ReadLinks(s, links)) return std::nullopt;
    Request<rtmsg> req{};
    req.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    req.header.nlmsg_type = RTM_GETROUTE;
    req.header.nlmsg_flags = NLM_F_REQUEST;
    req.body.rtm_family = AF_INET;
    req.body.rtm_dst_len = 32;
    auto* dst = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&req.header) + NLMSG_ALIGN(req.header.nlmsg_len));
    dst->rta_type = RTA_DST;
    dst->rta_len = RTA_LENGTH(4);
    std::memcpy(RTA_DATA(dst), &address.sin_addr, 4);
    req.header.nlmsg_len = NLMSG_ALIGN(req.header.nlmsg_len) + RTA_ALIGN(dst->rta_len);
    uint32_t flags = 0;
    bool ok = s.Exchange(&req.header, [&](const nlmsghdr* h) {
        if (h->nlmsg_type != RTM_NEWROUTE || h->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) return;  // no route: 0
        auto* rt = static_cast<const rtmsg*>(NLMSG_DATA(h));
        int oif = 0;
        bool gateway = false;
        unsigned len = RTM_PAYLOAD(h);
        for (auto* a = RTM_RTA(rt); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
            if (a->rta_type == RTA_OIF && RTA_PAYLOAD(a) >= 4) std::memcpy(&oif, RTA_DATA(a), 4);
            else if (a->rta_type == RTA_GATEWAY) gateway = true;
        }
        if (rt->rtm_type == RTN_LOCAL) flags = kReachabilityReachable | kReachabilityIsDirect;
        else if (rt->rtm_type == RTN_UNICAST && (flags = FlagsForInterface(links, oif)) && !gateway)
            flags |= kReachabilityIsDirect;
    });
    if (!ok) return std::nullopt;
    return flags;
}

bool ReachabilityNotifier::Start(std::function<void()> changed) {
    if (mFd >= 0) return false;
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0) return false;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_IFADDR | RTMGRP_IPV6_ROUTE;
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0) {
        close(fd);
        return false;
    }
    mFd = fd;
    mChanged = std::move(changed);
    GSource* source = g_unix_fd_source_new(fd, G_IO_IN);
    g_source_set_callback(
        source,
        G_SOURCE_FUNC(+[](int, GIOCondition, gpointer self) -> gboolean {
            static_cast<ReachabilityNotifier*>(self)->Drain();
            return G_SOURCE_CONTINUE;
        }),
        this, nullptr);
    GMainContext* context = g_main_context_ref_thread_default();
    g_source_attach(source, context);
    g_main_context_unref(context);
    mSource = source;  // our reference, dropped by Stop
    return true;
}

void ReachabilityNotifier::Drain() {
    char buf[8192];
    bool any = false;
    for (;;) {
        ssize_t n = recv(mFd, buf, sizeof buf, 0);
        if (n > 0) {
            any = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // An overflow (ENOBUFS) lost messages: a change all the same.
        if (n < 0 && errno == ENOBUFS) any = true;
        break;
    }
    if (any && mChanged) mChanged();
}

void ReachabilityNotifier::Stop() {
    if (mFd < 0) return;
    g_source_destroy(static_cast<GSource*>(mSource));
    g_source_unref(static_cast<GSource*>(mSource));
    close(mFd);
    mFd = -1;
    mSource = nullptr;
    mChanged = nullptr;
}

}  // namespace Quarn::Platform::Net
