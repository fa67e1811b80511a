// The UPnP helper: one exchange with one device, in a process of its own with small limits, its results
// written as lines for the door (router_upnp.h has their form).
#include "platform/meet/router_upnp.h"

#include "platform/meet/router_door.h"

#include "platform/meet/router_reckoning.h"

#include <arpa/inet.h>
#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

namespace {

// A description is a few kB; what is longer is no gateway's.
constexpr size_t kDescriptionMax = 64 * 1024;
constexpr size_t kHeadMax = 8 * 1024;
// The helper's own bounds, under the door's: it is killed at its share of the budget in any case.
constexpr rlim_t kCpuSeconds = 2;
constexpr unsigned kAlarmSeconds = 6;
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kLimitData = false;  // the sanitizer's shadow counts as data: any limit stops it at once
#else
constexpr bool kLimitData = true;
#endif
constexpr rlim_t kDataBytes = 12u << 20;  // the program itself takes about 4 MB of it
constexpr unsigned kPortAttempts = 6;
constexpr int kStaleLooks = 64;

char gFetched[kHeadMax + kDescriptionMax + 1];  // the description's answer as read, head and all

__attribute__((format(printf, 1, 2))) void Tell(const char* format, ...) {
    char line[600];
    va_list values;
    va_start(values, format);
    int length = std::vsnprintf(line, sizeof line - 1, format, values);
    va_end(values);
    if (length < 0) return;
    if (static_cast<size_t>(length) > sizeof line - 2) length = sizeof line - 2;
    line[length++] = '\n';
    (void)!write(1, line, static_cast<size_t>(length));
}

int Fail(int weight, const char* text) {
    Tell("fail %d %s", weight, text);
    return 1;
}

// Words a device gave that go on the door's lines: printable, no spaces, not empty.
bool Word(const char* text) {
    if (!text || !*text || std::strlen(text) > 300) return false;
    for (const char* c = text; *c; ++c)
        if (*c <= ' ' || *c > '~') return false;
    return true;
}

bool SameAddress(const char* a, const char* b) {
    HttpUrl x, y;
    char ua[80], ub[80];
    std::snprintf(ua, sizeof ua, std::strchr(a, ':') ? "http://[%s]" : "http://%s", a);
    std::snprintf(ub, sizeof ub, std::strchr(b, ':') ? "http://[%s]" : "http://%s", b);
    return ParseHttpUrl(ua, x) && ParseHttpUrl(ub, y) && std::strcmp(x.host, y.host) == 0;
}

// Whether url (a control URL the description led to) is on the device that answered, at source.
bool OnDevice(const char* url, const char* source) {
    HttpUrl parsed;
    if (!url) return false;
    // GetUPNPUrls writes a link-local zone as "%25N" after the address: the address before it counts.
    char copy[400];
    std::snprintf(copy, sizeof copy, "%s", url);
    if (char* zone = std::strstr(copy, "%25")) {
        char* close = std::strchr(zone, ']');
        if (close) std::memmove(zone, close, std::strlen(close) + 1);
    }
    return ParseHttpUrl(copy, parsed) && SameAddress(parsed.host, source);
}

// GET of a description, bounded in size and time; its body (dechunked) and length, the address this machine
// spoke from in lan. False with the failure told.
bool Fetch(const HttpUrl& url, unsigned scope, const char*& body, size_t& length, char* lan, size_t lanSize) {
    sockaddr_storage to{};
    socklen_t toLength;
    if (url.six) {
        auto* six = reinterpret_cast<sockaddr_in6*>(&to);
        six->sin6_family = AF_INET6;
        six->sin6_port = htons(static_cast<uint16_t>(url.port));
        inet_pton(AF_INET6, url.host, &six->sin6_addr);
        six->sin6_scope_id = scope;
        toLength = sizeof *six;
    } else {
        auto* four = reinterpret_cast<sockaddr_in*>(&to);
        four->sin_family = AF_INET;
        four->sin_port = htons(static_cast<uint16_t>(url.port));
        inet_pton(AF_INET, url.host, &four->sin_addr);
        toLength = sizeof *four;
    }
    const int fd = socket(to.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Fail(kNoAnswer, "no UPnP router answered"), false;
    timeval wait{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&to), toLength) != 0) {
        close(fd);
        return Fail(kNoAnswer, "no UPnP router answered"), false;
    }
    sockaddr_storage own{};
    socklen_t ownLength = sizeof own;
    getsockname(fd, reinterpret_cast<sockaddr*>(&own), &ownLength);
    if (own.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&own)->sin_addr, lan, static_cast<socklen_t>(lanSize));
    else
        inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&own)->sin6_addr, lan, static_cast<socklen_t>(lanSize));
    char request[400];
    int asked = std::snprintf(request, sizeof request,
                              url.six ? "GET %s HTTP/1.0\r\nHost: [%s]:%u\r\nConnection: close\r\n\r\n"
                                      : "GET %s HTTP/1.0\r\nHost: %s:%u\r\nConnection: close\r\n\r\n",
                              url.path, url.host, url.port);
    if (send(fd, request, static_cast<size_t>(asked), MSG_NOSIGNAL) != asked) {
        close(fd);
        return Fail(kSlow, "the UPnP router did not take the request for its description"), false;
    }
    size_t got = 0;
    for (;;) {
        if (got == sizeof gFetched - 1) {
            close(fd);
            return Fail(kNonsense, "the UPnP device's description is too long"), false;
        }
        ssize_t n = read(fd, gFetched + got, sizeof gFetched - 1 - got);
        if (n == 0) break;
        if (n < 0) {
            close(fd);
            return Fail(kSlow, "the UPnP router did not send its description in time"), false;
        }
        got += static_cast<size_t>(n);
    }
    close(fd);
    gFetched[got] = '\0';
    char* head = static_cast<char*>(memmem(gFetched, got, "\r\n\r\n", 4));
    if (!head || std::strncmp(gFetched, "HTTP/1.", 7) != 0 || std::strncmp(gFetched + 8, " 200", 4) != 0)
        return Fail(kNonsense, "a UPnP device answered but is no internet gateway"), false;
    *head = '\0';
    char* start = head + 4;
    length = got - static_cast<size_t>(start - gFetched);
    bool chunked = false;
    for (char* line = std::strstr(gFetched, "\r\n"); line; line = std::strstr(line + 2, "\r\n"))
        if (strncasecmp(line + 2, "Transfer-Encoding:", 18) == 0 && strcasestr(line + 2, "chunked")) chunked = true;
    if (chunked) {
        // The chunks' data moved down over their size lines; what does not read as chunks ends it.
        char* in = start;
        char* out = start;
        char* end = start + length;
        while (in < end) {
            char* after = nullptr;
            unsigned long size = std::strtoul(in, &after, 16);
            char* line = static_cast<char*>(memmem(in, static_cast<size_t>(end - in), "\r\n", 2));
            if (!line || after == in || size == 0 || size > static_cast<size_t>(end - (line + 2))) break;
            std::memmove(out, line + 2, size);
            out += size;
            in = line + 2 + size + 2;
        }
        length = static_cast<size_t>(out - start);
    }
    body = start;
    return true;
}

bool Described(const char* location, const char* source, unsigned scope, UPNPUrls& urls, IGDdatas& data,
               char* lan, size_t lanSize) {
    HttpUrl url;
    if (!ParseHttpUrl(location, url) || !SameAddress(url.host, source))
        return Fail(kNonsense, "the UPnP gateway's description makes no sense"), false;
    const char* body = nullptr;
    size_t length = 0;
    if (!Fetch(url, scope, body, length, lan, lanSize)) return false;
    data = IGDdatas{};
    parserootdesc(body, static_cast<int>(length), &data);
    GetUPNPUrls(&urls, &data, location, scope);
    return true;
}

// The mapping the router lists for publicPort: true when it is ours, to lan:localPort.
bool ListsOurs(const char* control, const char* service, const char* lan, unsigned localPort, const char* publicPort,
               bool& listedAtAll, unsigned* lease) {
    char client[40] = "", port[8] = "", desc[96] = "", enabled[8] = "", duration[20] = "";
    int got = UPNP_GetSpecificPortMappingEntry(control, service, publicPort, "TCP", nullptr, client, port, desc,
                                               enabled, duration);
    listedAtAll = got == UPNPCOMMAND_SUCCESS;
    if (!listedAtAll) return false;
    client[sizeof client - 1] = port[sizeof port - 1] = duration[sizeof duration - 1] = '\0';
    if (lease && !ParseLeaseSeconds(duration, *lease)) *lease = 0;
    return std::strcmp(client, lan) == 0 && std::strtoul(port, nullptr, 10) == localPort;
}

// Mappings of ours that a killed run left (our description, to this address and port: no live copy holds
// the port we listen on now) go before a new one is made.
void RemoveStale(const char* control, const char* service, const char* lan, unsigned localPort) {
    int index = 0;
    for (int looked = 0; looked < kStaleLooks; ++looked) {
        char at[12], external[8] = "", client[40] = "", port[8] = "", protocol[8] = "", desc[96] = "",
                     enabled[8] = "", remote[72] = "", duration[20] = "";
        std::snprintf(at, sizeof at, "%d", index);
        if (UPNP_GetGenericPortMappingEntry(control, service, at, external, client, port, protocol, desc, enabled,
                                            remote, duration) != UPNPCOMMAND_SUCCESS)
            return;
        external[sizeof external - 1] = client[sizeof client - 1] = port[sizeof port - 1] = '\0';
        protocol[sizeof protocol - 1] = desc[sizeof desc - 1] = '\0';
        if (strcasecmp(protocol, "TCP") == 0 && std::strcmp(desc, kUpnpDescription) == 0 &&
            std::strcmp(client, lan) == 0 && std::strtoul(port, nullptr, 10) == localPort && Word(external) &&
            UPNP_DeletePortMapping(control, service, external, "TCP", nullptr) == UPNPCOMMAND_SUCCESS) {
            Tell("stale %s", external);
            continue;  // the entries after it moved up
        }
        ++index;
    }
}

int Ask(char** a) {
    const char* location = a[0];
    const char* source = a[1];
    const unsigned scope = static_cast<unsigned>(std::strtoul(a[2], nullptr, 10));
    const unsigned localPort = static_cast<unsigned>(std::strtoul(a[3], nullptr, 10));
    const char* lease = a[4];
    UPNPUrls urls{};
    IGDdatas data{};
    char lan[64] = "";
    if (!Described(location, source, scope, urls, data, lan, sizeof lan)) return 1;
    const char* control = urls.controlURL;
    const char* service = data.first.servicetype;
    if (!service[0] || !data.first.controlurl[0]) return Fail(kNonsense, "a UPnP device answered but is no internet gateway");
    if (!Word(control) || !Word(service) || !Word(lan) || !OnDevice(control, source))
        return Fail(kNonsense, "the UPnP gateway's description makes no sense");
    Tell("igd %s %s %s", control, service, lan);

    char external[40] = "";
    if (UPNP_GetExternalIPAddress(control, service, external) != UPNPCOMMAND_SUCCESS)
        return Fail(kNonsense, "the UPnP router gives no public address");
    external[sizeof external - 1] = '\0';
    const AddressKind kind = ClassifyAddress(external);
    if (kind == AddressKind::NotAnAddress) return Fail(kNonsense, "the UPnP router's public address is no address");
    if (kind != AddressKind::Public) {
        char text[160];
        std::snprintf(text, sizeof text, "the router's public address %s is itself %s: the provider's NAT is in the way",
                      external, AddressKindName(kind));
        return Fail(kPrivate, text);
    }
    RemoveStale(control, service, lan, localPort);

    std::random_device draws;
    char local[8];
    std::snprintf(local, sizeof local, "%u", localPort);
    for (unsigned attempt = 0; attempt < kPortAttempts; ++attempt) {
        char wanted[8];
        std::snprintf(wanted, sizeof wanted, "%u", CandidatePort(localPort, attempt, draws()));
        bool listed = false;
        // A port another mapping holds is left alone: a router may hand it over rather than refuse.
        if (!ListsOurs(control, service, lan, localPort, wanted, listed, nullptr) && listed) continue;
        Tell("asking %s", wanted);
        int added = UPNP_AddPortMapping(control, service, wanted, local, lan, kUpnpDescription, "TCP", nullptr, lease);
        if (added == 718 || added == 729) {  // taken by another mapping or another mechanism
            Tell("taken %s", wanted);
            continue;
        }
        if (added == 725) {
            // Only permanent mappings: one would outlive a program that is killed, so none is made.
            Tell("taken %s", wanted);
            return Fail(kRefused, "the UPnP router grants only permanent mappings; none made");
        }
        if (added != UPNPCOMMAND_SUCCESS) {
            Tell("taken %s", wanted);
            char text[96];
            std::snprintf(text, sizeof text, "the UPnP router refused to forward a port (error %d)", added);
            return Fail(kRefused, text);
        }
        unsigned granted = 0;
        if (!ListsOurs(control, service, lan, localPort, wanted, listed, &granted)) {
            if (UPNP_DeletePortMapping(control, service, wanted, "TCP", nullptr) == UPNPCOMMAND_SUCCESS ||
                !listed)
                Tell("removed %s", wanted);
            char text[96];
            std::snprintf(text, sizeof text, "the UPnP router said it forwards port %s but lists no such mapping", wanted);
            return Fail(kLied, text);
        }
        Tell("mapped %s %u %s", wanted, granted, external);
        return 0;
    }
    return Fail(kRefused, "the UPnP router had no free public port for us");
}

int Pin(char** a) {
    const char* location = a[0];
    const char* source = a[1];
    const unsigned scope = static_cast<unsigned>(std::strtoul(a[2], nullptr, 10));
    const char* port = a[3];
    const char* lease = a[4];
    const char* address = a[5];
    UPNPUrls urls{};
    IGDdatas data{};
    char lan[64] = "";
    if (!Described(location, source, scope, urls, data, lan, sizeof lan)) return 1;
    const char* control = urls.controlURL_6FC;
    const char* service = data.IPv6FC.servicetype;
    if (!service[0] || !data.IPv6FC.controlurl[0] || !Word(control) || !Word(service) || !OnDevice(control, source))
        return 1;
    int enabled = 0, allowed = 0;
    if (UPNP_GetFirewallStatus(control, service, &enabled, &allowed) != UPNPCOMMAND_SUCCESS || !allowed) return 1;
    char id[16] = "";
    if (UPNP_AddPinhole(control, service, "", "0", address, port, "6", lease, id) != UPNPCOMMAND_SUCCESS) return 1;
    id[sizeof id - 1] = '\0';
    if (!Word(id)) return 1;
    Tell("pinhole %s %s %s", control, service, id);
    return 0;
}

int Renew(int count, char** a) {
    bool ok = UPNP_AddPortMapping(a[0], a[1], a[3], a[4], a[2], kUpnpDescription, "TCP", nullptr, a[5]) ==
              UPNPCOMMAND_SUCCESS;
    if (count >= 9) UPNP_UpdatePinhole(a[6], a[7], a[8], a[5]);
    if (ok) Tell("renewed");
    return ok ? 0 : 1;
}

int Remove(int count, char** a) {
    if (count >= 6) UPNP_DeletePinhole(a[3], a[4], a[5]);
    bool ok = UPNP_DeletePortMapping(a[0], a[1], a[2], "TCP", nullptr) == UPNPCOMMAND_SUCCESS;
    if (ok) Tell("removed");
    return ok ? 0 : 1;
}

void Limit(int resource, rlim_t soft, rlim_t hard) {
    rlimit limit{soft, hard};
    setrlimit(resource, &limit);
}

}  // namespace

void RouterDoorHelperIfAsked(int argc, char** argv) {
    if (argc < 4 || std::strcmp(argv[1], kUpnpHelperWord) != 0) return;
    // It goes with the door's thread, and one whose parent is already gone does nothing.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != static_cast<pid_t>(std::strtol(argv[2], nullptr, 10))) std::_Exit(1);
    Limit(RLIMIT_CORE, 0, 0);
    Limit(RLIMIT_CPU, kCpuSeconds, kCpuSeconds + 1);
    if (kLimitData) Limit(RLIMIT_DATA, kDataBytes, kDataBytes);
    alarm(kAlarmSeconds);
    std::signal(SIGPIPE, SIG_IGN);
    const char* op = argv[3];
    const int count = argc - 4;
    char** a = argv + 4;
    int status = 2;
    for (int i = 0; i < count; ++i)
        if (!Word(a[i])) std::_Exit(2);
    if (std::strcmp(op, "ask") == 0 && count == 5) status = Ask(a);
    else if (std::strcmp(op, "pin") == 0 && count == 6) status = Pin(a);
    else if (std::strcmp(op, "renew") == 0 && (count == 6 || count == 9)) status = Renew(count, a);
    else if (std::strcmp(op, "remove") == 0 && (count == 3 || count == 6)) status = Remove(count, a);
    std::_Exit(status);
}
