// The home router's door: a port mapping through UPnP IGD or NAT-PMP, its renewal and its removal.
#include "platform/cable/router_door.h"

#include "platform/cable/router_reckoning.h"
#include "platform/testing.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <natpmp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The whole open, and UPnP's share of it (NAT-PMP has the rest). The door works on a thread of its own,
// UPnP on one more since its library calls block, and RouterDoorOpen stops waiting at the end of the
// budget whatever the router does.
constexpr milliseconds kOpenBudget{5000};
constexpr milliseconds kUpnpBudget{3000};
// The library waits at least a second for each type it searches, so it searches the one every gateway
// answers (a device answers searches for its type's earlier versions too).
constexpr int kDiscoverDelayMs = 1000;
const char* const kGatewayTypes[] = {"urn:schemas-upnp-org:device:InternetGatewayDevice:1", nullptr};  // fixed
constexpr milliseconds kCloseBudget{2000};
constexpr milliseconds kNatPmpCloseBudget{1000};
constexpr unsigned kPortAttempts = 6;

std::atomic<unsigned> gLeaseSeconds{kRouterLeaseSeconds};  // the lease asked; only the tests change it

struct Reason {
    char text[96] = "";
    int weight = 0;  // which failure tells the player most: the higher wins the line
};

__attribute__((format(printf, 3, 4))) void Say(Reason& r, int weight, const char* format, ...) {
    if (weight < r.weight) return;
    r.weight = weight;
    va_list values;
    va_start(values, format);
    std::vsnprintf(r.text, sizeof r.text, format, values);
    va_end(values);
}

constexpr int kNoAnswer = 1, kNoRoute = 2, kSlow = 3, kNonsense = 4, kLied = 5, kRefused = 6, kPrivate = 7;

// One try at UPnP, on a thread of its own: its library calls block, and a slow router must not eat
// NAT-PMP's share of the budget. A try given up removes whatever it made once the router lets it go.
struct UpnpTry {
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;       // the try has its result
    bool abandoned = false;  // nobody waits for it any more
    bool opened = false;     // a mapping the router made and lists
    Reason why;
    unsigned localPort = 0;
    unsigned lease = 0;
    UPNPUrls urls{};
    IGDdatas data{};
    bool haveUrls = false;
    char lanAddress[64] = "";
    char publicPort[8] = "";
    char host[kRouterHostSize] = "";
    // The pinhole is asked over IPv6, from the address it opens to, as a router in secure mode demands.
    UPNPUrls urls6{};
    IGDdatas data6{};
    bool haveUrls6 = false;
    char pinhole[16] = "";  // the IPv6 pinhole's unique id, empty when none
    char pinholeHost[INET6_ADDRSTRLEN] = "";
};

bool Abandoned(UpnpTry& u) {
    std::lock_guard hold(u.lock);
    return u.abandoned;
}

// One door's life: opened, renewed, removed, on a thread of its own that holds a share of it.
struct Session {
    std::mutex lock;
    std::condition_variable changed;
    bool decided = false;   // the thread has a result for RouterDoorOpen
    bool abandoned = false; // RouterDoorOpen stopped waiting: what the thread opens later, it removes again
    bool stopping = false;  // RouterDoorClose asked for the door to go
    bool finished = false;  // everything opened is removed (or given up) and the thread is about to end
    RouterDoor door;
    unsigned localPort = 0;
    unsigned lease = kRouterLeaseSeconds;
    Clock::time_point deadline;

    enum class Way : uint8_t { None, Upnp, NatPmp } way = Way::None;
    std::shared_ptr<UpnpTry> upnp;  // the UPnP try that opened the door, when it did
    natpmp_t natpmp{};
    bool haveNatpmp = false;
    unsigned natpmpPublicPort = 0;
};

std::mutex gDoorLock;                // guards the two below; taken by RouterDoorOpen and RouterDoorClose
std::shared_ptr<Session> gSession;   // the door open now (or being opened), null when none
std::thread gKeeper;                 // its thread, joinable until RouterDoorClose joins or lets it go

bool Waited(Session& s, Clock::time_point until) {
    std::unique_lock hold(s.lock);
    return s.changed.wait_until(hold, until, [&] { return s.stopping; });
}

bool GivenUp(Session& s) {
    std::lock_guard hold(s.lock);
    return s.abandoned || s.stopping;
}

// ---- UPnP IGD ----

const char* ServiceType(UpnpTry& u) { return u.data.first.servicetype; }

void UpnpRemove(UpnpTry& u) {
    if (u.pinhole[0]) UPNP_DeletePinhole(u.urls6.controlURL_6FC, u.data6.IPv6FC.servicetype, u.pinhole);
    if (u.publicPort[0]) UPNP_DeletePortMapping(u.urls.controlURL, ServiceType(u), u.publicPort, "TCP", nullptr);
    u.pinhole[0] = u.publicPort[0] = '\0';
    if (u.haveUrls) FreeUPNPUrls(&u.urls);
    if (u.haveUrls6) FreeUPNPUrls(&u.urls6);
    u.haveUrls = u.haveUrls6 = false;
}

// The mapping the router lists for publicPort: true when it is ours, to lanAddress:localPort.
bool UpnpListsOurs(UpnpTry& u, const char* publicPort, bool& listedAtAll, unsigned* lease) {
    char client[40] = "", port[8] = "", desc[96] = "", enabled[8] = "", duration[20] = "";
    int got = UPNP_GetSpecificPortMappingEntry(u.urls.controlURL, ServiceType(u), publicPort, "TCP", nullptr,
                                               client, port, desc, enabled, duration);
    listedAtAll = got == UPNPCOMMAND_SUCCESS;
    if (!listedAtAll) return false;
    client[sizeof client - 1] = port[sizeof port - 1] = duration[sizeof duration - 1] = '\0';
    if (lease && !ParseLeaseSeconds(duration, *lease)) *lease = 0;
    return std::strcmp(client, u.lanAddress) == 0 && std::strtoul(port, nullptr, 10) == u.localPort;
}

// A global IPv6 address of this machine, for a pinhole; false when it has none.
bool GlobalIpv6(char (&text)[INET6_ADDRSTRLEN]) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool found = false;
    for (ifaddrs* i = list; i && !found; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET6) continue;
        auto* six = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
        if (!inet_ntop(AF_INET6, &six->sin6_addr, text, sizeof text)) continue;
        found = ClassifyAddress(text) == AddressKind::Public;
    }
    freeifaddrs(list);
    return found;
}

// A pinhole to address through a gateway found over IPv6, when it offers IPv6 firewall control.
void UpnpPinhole(UpnpTry& u, UPNPDev* devices6, const char* address) {
    char lan[64];
    int valid = UPNP_GetValidIGD(devices6, &u.urls6, &u.data6, lan, sizeof lan);
    u.haveUrls6 = valid != 0;
    if ((valid != 1 && valid != 2) || !u.urls6.controlURL_6FC || !u.urls6.controlURL_6FC[0] ||
        !u.data6.IPv6FC.servicetype[0])
        return;
    int enabled = 0, allowed = 0;
    if (UPNP_GetFirewallStatus(u.urls6.controlURL_6FC, u.data6.IPv6FC.servicetype, &enabled, &allowed) != 0 ||
        !allowed)
        return;
    char port[8], lease[12], id[16] = "";
    std::snprintf(port, sizeof port, "%u", u.localPort);
    std::snprintf(lease, sizeof lease, "%u", u.lease);
    if (UPNP_AddPinhole(u.urls6.controlURL_6FC, u.data6.IPv6FC.servicetype, "", "0", address, port, "6", lease,
                        id) == UPNPCOMMAND_SUCCESS &&
        id[0]) {
        id[sizeof id - 1] = '\0';
        std::memcpy(u.pinhole, id, sizeof u.pinhole);
        std::snprintf(u.pinholeHost, sizeof u.pinholeHost, "%s", address);
    }
}

// Whether the search's multicast address has a route: connecting a UDP socket sends nothing, and without
// a route the library would only print the kernel's refusal on standard error.
bool SearchRoutable() {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return true;  // the library's own search says what is wrong
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(1900);
    inet_pton(AF_INET, "239.255.255.250", &to.sin_addr);
    const bool routable = connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 || errno != ENETUNREACH;
    close(fd);
    return routable;
}

bool UpnpOpen(UpnpTry& u) {
    Reason& why = u.why;
    if (!SearchRoutable()) {
        Say(why, kNoRoute, "this machine has no network route to a router");
        return false;
    }
    int error = 0;
    UPNPDev* devices =
        upnpDiscoverDevices(kGatewayTypes, kDiscoverDelayMs, nullptr, nullptr, UPNP_LOCAL_PORT_ANY, 0, 2, &error, 0);
    if (!devices) {
        Say(why, kNoAnswer, "no UPnP router answered");
        return false;
    }
    int valid = UPNP_GetValidIGD(devices, &u.urls, &u.data, u.lanAddress, sizeof u.lanAddress);
    freeUPNPDevlist(devices);
    u.haveUrls = valid != 0;
    u.lanAddress[sizeof u.lanAddress - 1] = '\0';
    // 2: a gateway that calls itself unconnected, which is what one behind the provider's NAT often says.
    if (valid != 1 && valid != 2) {
        Say(why, kNonsense, valid == 3 ? "a UPnP device answered but is no internet gateway"
                                       : "no UPnP internet gateway answered");
        return false;
    }
    if (!u.urls.controlURL || !u.urls.controlURL[0] || Abandoned(u)) {
        Say(why, kNonsense, "the UPnP gateway's description makes no sense");
        return false;
    }
    char external[40] = "";
    if (UPNP_GetExternalIPAddress(u.urls.controlURL, ServiceType(u), external) != UPNPCOMMAND_SUCCESS) {
        Say(why, kNonsense, "the UPnP router gives no public address");
        return false;
    }
    external[sizeof external - 1] = '\0';
    AddressKind kind = ClassifyAddress(external);
    if (kind == AddressKind::NotAnAddress) {
        Say(why, kNonsense, "the UPnP router's public address is no address");
        return false;
    }
    if (kind != AddressKind::Public) {
        Say(why, kPrivate, "the router's public address %s is itself %s: the provider's NAT is in the way",
            external, AddressKindName(kind));
        return false;
    }

    std::random_device draws;
    char local[8], lease[12];
    std::snprintf(local, sizeof local, "%u", u.localPort);
    std::snprintf(lease, sizeof lease, "%u", u.lease);
    for (unsigned attempt = 0; attempt < kPortAttempts && !Abandoned(u); ++attempt) {
        char wanted[8];
        std::snprintf(wanted, sizeof wanted, "%u", CandidatePort(u.localPort, attempt, draws()));
        bool listed = false;
        // A port another mapping holds is left alone: a router may hand it over rather than refuse.
        if (!UpnpListsOurs(u, wanted, listed, nullptr) && listed) continue;
        int added = UPNP_AddPortMapping(u.urls.controlURL, ServiceType(u), wanted, local, u.lanAddress, "kelmo",
                                        "TCP", nullptr, lease);
        if (added == 718 || added == 729) continue;  // taken by another mapping or another mechanism
        if (added == 725) {
            // Only permanent mappings: one would outlive a program that is killed, so none is made.
            Say(why, kRefused, "the UPnP router grants only permanent mappings; none made");
            return false;
        }
        if (added != UPNPCOMMAND_SUCCESS) {
            Say(why, kRefused, "the UPnP router refused to forward a port (error %d)", added);
            return false;
        }
        std::memcpy(u.publicPort, wanted, sizeof wanted);
        unsigned granted = 0;
        if (!UpnpListsOurs(u, wanted, listed, &granted)) {
            UpnpRemove(u);
            Say(why, kLied, "the UPnP router said it forwards port %s but lists no such mapping", wanted);
            return false;
        }
        if (granted > 0 && granted < u.lease) u.lease = granted;
        std::snprintf(u.host, sizeof u.host, "%s", external);
        return true;
    }
    Say(why, kRefused, "the UPnP router had no free public port for us");
    return false;
}

void UpnpTryRun(std::shared_ptr<UpnpTry> held) {
    UpnpTry& u = *held;
    // The search over IPv6 runs beside the one over IPv4, so the pinhole costs no second of its own.
    char address[INET6_ADDRSTRLEN];
    UPNPDev* devices6 = nullptr;
    std::thread seek6;
    if (GlobalIpv6(address))
        seek6 = std::thread([&] {
            int error = 0;
            devices6 = upnpDiscoverDevices(kGatewayTypes, kDiscoverDelayMs, nullptr, nullptr, UPNP_LOCAL_PORT_ANY, 1,
                                           2, &error, 0);
        });
    bool opened = UpnpOpen(u);
    if (seek6.joinable()) seek6.join();
    if (opened && devices6 && !Abandoned(u)) UpnpPinhole(u, devices6, address);
    freeUPNPDevlist(devices6);
    if (!opened) UpnpRemove(u);
    std::lock_guard hold(u.lock);
    if (u.abandoned) {
        if (opened) UpnpRemove(u);
        return;
    }
    u.opened = opened;
    u.done = true;
    u.changed.notify_all();
}

bool UpnpRenew(UpnpTry& u) {
    char local[8], lease[12];
    std::snprintf(local, sizeof local, "%u", u.localPort);
    std::snprintf(lease, sizeof lease, "%u", u.lease);
    bool ok = UPNP_AddPortMapping(u.urls.controlURL, ServiceType(u), u.publicPort, local, u.lanAddress, "kelmo",
                                  "TCP", nullptr, lease) == UPNPCOMMAND_SUCCESS;
    if (u.pinhole[0]) UPNP_UpdatePinhole(u.urls6.controlURL_6FC, u.data6.IPv6FC.servicetype, u.pinhole, lease);
    return ok;
}

// ---- NAT-PMP (miniupnpd and most routers answer PCP's older sibling on the same port) ----

// One request's answer, or false when the budget ends first or the answer is no answer.
bool NatPmpAnswer(natpmp_t& n, natpmpresp_t& answer, Clock::time_point until, int& failure) {
    failure = 0;
    for (;;) {
        int got = readnatpmpresponseorretry(&n, &answer);
        if (got == 0) return true;
        if (got != NATPMP_TRYAGAIN) {
            failure = got;
            return false;
        }
        auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now()).count();
        if (left <= 0) return false;
        timeval retry{};
        int wait = static_cast<int>(left);
        if (getnatpmprequesttimeout(&n, &retry) == 0)
            wait = std::min<long long>(left, retry.tv_sec * 1000LL + retry.tv_usec / 1000 + 1);
        pollfd fd{n.s, POLLIN, 0};
        poll(&fd, 1, std::max(wait, 1));
    }
}

bool NatPmpMap(Session& s, unsigned publicPort, unsigned lease, Clock::time_point until, natpmpresp_t& answer,
               int& failure) {
    if (sendnewportmappingrequest(&s.natpmp, NATPMP_PROTOCOL_TCP, static_cast<uint16_t>(s.localPort),
                                  static_cast<uint16_t>(publicPort), lease) < 0)
        return false;
    return NatPmpAnswer(s.natpmp, answer, until, failure) && answer.type == NATPMP_RESPTYPE_TCPPORTMAPPING;
}

void NatPmpRemove(Session& s) {
    if (s.natpmpPublicPort) {
        natpmpresp_t answer{};
        int failure = 0;
        NatPmpMap(s, 0, 0, Clock::now() + kNatPmpCloseBudget, answer, failure);
        s.natpmpPublicPort = 0;
    }
    if (s.haveNatpmp) closenatpmp(&s.natpmp);
    s.haveNatpmp = false;
}

// What a failed request says: a refusal with its code, nonsense, or silence (no answer, or none there).
void NatPmpSay(Reason& why, int failure, const char* asked) {
    switch (failure) {
        case NATPMP_ERR_NOTAUTHORIZED:
        case NATPMP_ERR_NETWORKFAILURE:
        case NATPMP_ERR_OUTOFRESOURCES:
        case NATPMP_ERR_UNDEFINEDERROR:
            Say(why, kRefused, "the NAT-PMP router refused%s (code %d)", asked, -49 - failure);
            break;
        case NATPMP_ERR_UNSUPPORTEDVERSION:
        case NATPMP_ERR_UNSUPPORTEDOPCODE:
        case NATPMP_ERR_WRONGPACKETSOURCE:
            Say(why, kNonsense, "the NAT-PMP router answered nonsense");
            break;
        default: Say(why, kNoAnswer, "no NAT-PMP router answered");
    }
}

bool NatPmpOpen(Session& s, Reason& why) {
    Clock::time_point until = s.deadline;
    if (initnatpmp(&s.natpmp, 0, 0) < 0) {
        Say(why, kNoAnswer, "no NAT-PMP router (no default gateway)");
        return false;
    }
    s.haveNatpmp = true;
    natpmpresp_t answer{};
    int failure = 0;
    if (sendpublicaddressrequest(&s.natpmp) < 0 || !NatPmpAnswer(s.natpmp, answer, until, failure) ||
        answer.type != NATPMP_RESPTYPE_PUBLICADDRESS) {
        NatPmpSay(why, failure, "");
        return false;
    }
    char external[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &answer.pnu.publicaddress.addr, external, sizeof external);
    AddressKind kind = ClassifyAddress(external);
    if (kind != AddressKind::Public) {
        Say(why, kPrivate, "the router's public address %s is itself %s: the provider's NAT is in the way",
            external, AddressKindName(kind));
        return false;
    }
    if (!NatPmpMap(s, s.localPort, s.lease, until, answer, failure)) {
        NatPmpSay(why, failure, " to forward a port");
        return false;
    }
    unsigned mapped = answer.pnu.newportmapping.mappedpublicport;
    if (mapped) s.natpmpPublicPort = mapped;  // whatever it says it made is removed on every way out
    if (answer.pnu.newportmapping.privateport != s.localPort || mapped == 0 ||
        answer.pnu.newportmapping.lifetime == 0) {
        NatPmpRemove(s);
        Say(why, kLied, "the NAT-PMP router's answer to the mapping makes no sense");
        return false;
    }
    if (answer.pnu.newportmapping.lifetime < s.lease) s.lease = answer.pnu.newportmapping.lifetime;
    s.way = Session::Way::NatPmp;
    std::snprintf(s.door.host, sizeof s.door.host, "%s", external);
    s.door.port = mapped;
    return true;
}

bool NatPmpRenew(Session& s) {
    natpmpresp_t answer{};
    int failure = 0;
    return NatPmpMap(s, s.natpmpPublicPort, s.lease, Clock::now() + kNatPmpCloseBudget, answer, failure) &&
           answer.pnu.newportmapping.mappedpublicport == s.natpmpPublicPort;
}

// ---- the door's thread ----

void RemoveAll(Session& s) {
    if (s.upnp) UpnpRemove(*s.upnp);
    s.upnp.reset();
    NatPmpRemove(s);
    s.way = Session::Way::None;
}

// UPnP within its share of the budget; a try still waiting on the router then is left to undo itself.
bool UpnpWithin(Session& s, Reason& why) {
    auto u = std::make_shared<UpnpTry>();
    u->localPort = s.localPort;
    u->lease = s.lease;
    std::thread(UpnpTryRun, u).detach();
    std::unique_lock hold(u->lock);
    if (!u->changed.wait_until(hold, Clock::now() + kUpnpBudget, [&] { return u->done; })) {
        u->abandoned = true;
        Say(why, kSlow, "the UPnP router did not answer within %lld s",
            static_cast<long long>(kUpnpBudget.count() / 1000));
        return false;
    }
    why = u->why;
    if (!u->opened) return false;
    s.upnp = u;
    s.lease = u->lease;
    s.way = Session::Way::Upnp;
    std::snprintf(s.door.host, sizeof s.door.host, "%s", u->host);
    s.door.port = static_cast<unsigned>(std::strtoul(u->publicPort, nullptr, 10));
    return true;
}

void Open(Session& s) {
    Reason upnp, natpmp;
    bool opened = UpnpWithin(s, upnp);
    if (!opened && !GivenUp(s)) opened = NatPmpOpen(s, natpmp);
    std::lock_guard hold(s.lock);
    s.decided = true;
    s.changed.notify_all();
    if (s.abandoned) return;
    RouterDoor& d = s.door;
    if (s.stopping) {
        // RouterDoorClose came first: what was opened goes at once, and the listener is told nothing opened.
        d = RouterDoor{};
        std::snprintf(d.said, sizeof d.said, "no door in the router: closed while it was opening");
    } else if (opened) {
        d.opened = d.reachable = true;
        int length = std::snprintf(d.said, sizeof d.said, "the router (%s) forwards %s:%u to this machine's port %u",
                                   s.way == Session::Way::Upnp ? "UPnP" : "NAT-PMP", d.host, d.port, s.localPort);
        if (s.upnp && s.upnp->pinhole[0] && length > 0 && static_cast<size_t>(length) < sizeof d.said)
            std::snprintf(d.said + length, sizeof d.said - length, ", and its firewall lets in [%s]:%u",
                          s.upnp->pinholeHost, s.localPort);
    } else {
        d.host[0] = '\0';
        d.port = 0;
        const Reason& told = upnp.weight >= natpmp.weight ? upnp : natpmp;
        if (told.weight <= kNoAnswer)
            std::snprintf(d.said, sizeof d.said, "no door in the router: no router answered (UPnP, NAT-PMP)");
        else
            std::snprintf(d.said, sizeof d.said, "no door in the router: %s", told.text);
    }
}

void Keep(std::shared_ptr<Session> session) {
    Session& s = *session;
    Open(s);
    Clock::time_point renewAt = Clock::now() + std::chrono::seconds(RenewalDelay(s.lease));
    Clock::time_point lapsesAt = Clock::now() + std::chrono::seconds(s.lease);
    while (s.way != Session::Way::None && !GivenUp(s)) {
        if (Waited(s, renewAt)) break;
        bool renewed = s.way == Session::Way::Upnp ? UpnpRenew(*s.upnp) : NatPmpRenew(s);
        Clock::time_point now = Clock::now();
        if (renewed) lapsesAt = now + std::chrono::seconds(s.lease);
        auto left = std::chrono::duration_cast<std::chrono::seconds>(lapsesAt - now).count();
        unsigned wait = RenewalDelay(left > 0 ? static_cast<unsigned>(left) : 0);
        if (wait == 0) break;  // the router let it lapse; what is left to remove is removed below
        renewAt = now + std::chrono::seconds(wait);
    }
    RemoveAll(s);
    std::lock_guard hold(s.lock);
    s.finished = true;
    s.changed.notify_all();
}

}  // namespace

void SetRouterLeaseForTests(unsigned seconds) { gLeaseSeconds = seconds ? seconds : kRouterLeaseSeconds; }

void RouterDoorOpen(unsigned localPort, RouterDoor& door) {
    RouterDoorClose();
    door = RouterDoor{};
    if (localPort == 0 || localPort > 65535) {
        std::snprintf(door.said, sizeof door.said, "no door in the router: port %u cannot be forwarded", localPort);
        return;
    }
    auto session = std::make_shared<Session>();
    session->localPort = localPort;
    session->lease = gLeaseSeconds;
    Clock::time_point start = Clock::now();
    session->deadline = start + kOpenBudget;
    {
        std::lock_guard hold(gDoorLock);
        gSession = session;
        gKeeper = std::thread(Keep, session);
    }
    std::unique_lock hold(session->lock);
    // UPnP's share ends at kUpnpBudget and NAT-PMP keeps to the whole budget by its own clock: this is
    // only the last guard.
    session->changed.wait_until(hold, start + kOpenBudget + milliseconds(100), [&] { return session->decided; });
    if (!session->decided) {
        session->abandoned = true;
        std::snprintf(door.said, sizeof door.said,
                      "no door in the router: the router did not answer within %lld s",
                      static_cast<long long>(kOpenBudget.count() / 1000));
        return;
    }
    door = session->door;
}

void RouterDoorClose() {
    std::lock_guard hold(gDoorLock);
    if (!gSession) return;
    {
        std::unique_lock s(gSession->lock);
        gSession->stopping = true;
        gSession->changed.notify_all();
        gSession->changed.wait_for(s, kCloseBudget, [&] { return gSession->finished; });
    }
    bool finished;
    {
        std::lock_guard s(gSession->lock);
        finished = gSession->finished;
    }
    // A thread still inside a router's slow answer keeps its share of the session and ends by itself.
    if (finished)
        gKeeper.join();
    else
        gKeeper.detach();
    gSession.reset();
}
