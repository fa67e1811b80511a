// The home router's door: a port mapping through UPnP IGD or NAT-PMP, its renewal and its removal.
#include "platform/meet/router_door.h"

#include "platform/meet/router_reckoning.h"
#include "platform/meet/router_upnp.h"
#include "platform/testing.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <natpmp.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The whole open, and UPnP's share of it (NAT-PMP has the rest). The door works on a thread of its own, and
// every UPnP exchange in a helper process killed at its share: whatever a device sends or withholds, the
// door decides within the budget, and RouterDoorOpen stops waiting at its end in any case.
constexpr milliseconds kOpenBudget{5000};
constexpr milliseconds kUpnpBudget{3000};
// The search asks for an answer within a second (MX); a little more for the network.
constexpr milliseconds kSearchWindow{1100};
// Only the first devices that answer are asked, each at the address it answered from.
constexpr size_t kDevicesAsked = 3;
constexpr milliseconds kRenewBudget{1500};
// Every removal of a close within kCloseBudget: UPnP's, then NAT-PMP's.
constexpr milliseconds kCloseBudget{2000};
constexpr milliseconds kRemoveBudget{1900};
constexpr milliseconds kUpnpRemoveBudget{1300};
constexpr milliseconds kNatPmpCloseBudget{600};
constexpr milliseconds kNatPmpRenewBudget{1000};
// What a helper may write, and its resident memory: past either it is killed. The sanitizer's own
// memory comes on top of the program's.
constexpr size_t kHelperOutputMax = 4096;
#if defined(__SANITIZE_ADDRESS__)
constexpr long kHelperResidentMax = 96L << 20;
#else
constexpr long kHelperResidentMax = 24L << 20;
#endif

std::atomic<unsigned> gLeaseSeconds{kRouterLeaseSeconds};  // the lease asked; only the tests change it

struct Reason {
    char text[160] = "";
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

constexpr size_t kUrlSize = 400;    // a control URL as the library builds it
constexpr size_t kTypeSize = 160;   // a service type

// A mapping a helper asked for and did not say the end of (it was killed): removed once the open is decided.
struct Leftover {
    char control[kUrlSize] = "";
    char service[kTypeSize] = "";
    char port[8] = "";
};

// The UPnP door: where its gateway's control is, and what it made there.
struct UpnpDoor {
    char control[kUrlSize] = "";
    char service[kTypeSize] = "";
    char lan[64] = "";         // this machine's address as the gateway saw it
    char publicPort[8] = "";   // empty when no mapping
    char control6[kUrlSize] = "";
    char service6[kTypeSize] = "";
    char pinhole[16] = "";     // the IPv6 pinhole's unique id, empty when none
    char pinholeHost[INET6_ADDRSTRLEN] = "";
};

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
    bool permanent = false; // the UPnP router lists the mapping with a lease of 0
    Clock::time_point deadline;

    enum class Way : uint8_t { None, Upnp, NatPmp } way = Way::None;
    UpnpDoor upnp;
    Leftover leftovers[kDevicesAsked];
    size_t leftoverCount = 0;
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

Clock::time_point Sooner(Clock::time_point a, Clock::time_point b) { return a < b ? a : b; }

// ---- the UPnP helper, a process of its own ----

enum class Ended : uint8_t { Exited, Late, Excessive, Crashed, NotStarted };

struct Helped {
    Ended ended = Ended::Late;
    std::string out;  // its lines, at most kHelperOutputMax bytes
};

long ResidentBytes(pid_t pid) {
    char path[40];
    std::snprintf(path, sizeof path, "/proc/%d/statm", static_cast<int>(pid));
    FILE* f = std::fopen(path, "re");
    if (!f) return 0;
    long size = 0, resident = 0;
    if (std::fscanf(f, "%ld %ld", &size, &resident) != 2) resident = 0;
    std::fclose(f);
    return resident * sysconf(_SC_PAGESIZE);
}

// Runs the program again as a helper with these words, until it ends or until (or the session is given up,
// when one is named); a helper past its time, its output or its memory is killed.
Helped RunHelper(const std::vector<std::string>& words, Clock::time_point until, Session* cancel) {
    Helped h;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        h.ended = Ended::NotStarted;
        return h;
    }
    const std::string parent = std::to_string(getpid());
    std::vector<const char*> argv = {"kelmo", kUpnpHelperWord, parent.c_str()};
    for (const std::string& w : words) argv.push_back(w.c_str());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, &attributes, const_cast<char* const*>(argv.data()),
                                    environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(ends[1]);
    if (spawned != 0) {
        close(ends[0]);
        h.ended = Ended::NotStarted;
        return h;
    }
    bool open = true;
    h.ended = Ended::Exited;
    while (open) {
        const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now()).count();
        if (left <= 0 || (cancel && GivenUp(*cancel))) {
            h.ended = Ended::Late;
            break;
        }
        pollfd fd{ends[0], POLLIN, 0};
        poll(&fd, 1, static_cast<int>(std::min<long long>(left, 20)));
        if (fd.revents) {
            char buffer[512];
            const ssize_t got = read(ends[0], buffer, sizeof buffer);
            if (got <= 0) open = false;
            else if (h.out.size() + static_cast<size_t>(got) > kHelperOutputMax) h.ended = Ended::Excessive;
            else h.out.append(buffer, static_cast<size_t>(got));
            if (h.ended == Ended::Excessive) break;
        }
        if (open && ResidentBytes(pid) > kHelperResidentMax) {
            h.ended = Ended::Excessive;
            break;
        }
    }
    close(ends[0]);
    // Once its output ends it is on its way out, and a kill changes nothing of how it ended.
    kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (h.ended == Ended::Exited && WIFSIGNALED(status)) h.ended = Ended::Crashed;
    return h;
}

std::vector<std::vector<std::string>> Lines(const std::string& out) {
    std::vector<std::vector<std::string>> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (in.eof()) break;  // a line cut by a kill
        std::vector<std::string> words;
        std::istringstream split(line);
        if (line.compare(0, 5, "fail ") == 0) {
            // "fail WEIGHT TEXT": the text whole
            size_t at = line.find(' ', 5);
            words = {"fail", line.substr(5, at == std::string::npos ? std::string::npos : at - 5),
                     at == std::string::npos ? "" : line.substr(at + 1)};
        } else {
            for (std::string w; split >> w;) words.push_back(w);
        }
        if (!words.empty()) lines.push_back(words);
    }
    return lines;
}

void Copy(char* to, size_t size, const std::string& from) { std::snprintf(to, size, "%s", from.c_str()); }

// ---- UPnP IGD: the search, then each device that answered, one helper each ----

// A device that answered the search: its description's URL, at the address it answered from (over IPv6,
// where a router answers from its link-local address, a neighbour's address on the same link).
struct Device {
    char location[kUrlSize] = "";
    char source[INET6_ADDRSTRLEN] = "";
    unsigned scope = 0;
};

// This machine's addresses and the networks they are on.
struct LocalNet {
    int family = 0;
    uint8_t address[16] = {};
    uint8_t mask[16] = {};
    bool loopback = false;
};

std::vector<LocalNet> LocalNets() {
    std::vector<LocalNet> nets;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return nets;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || !i->ifa_netmask) continue;
        LocalNet n;
        n.family = i->ifa_addr->sa_family;
        n.loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
        if (n.family == AF_INET) {
            std::memcpy(n.address, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, 4);
            std::memcpy(n.mask, &reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr, 4);
        } else if (n.family == AF_INET6) {
            std::memcpy(n.address, &reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr, 16);
            std::memcpy(n.mask, &reinterpret_cast<sockaddr_in6*>(i->ifa_netmask)->sin6_addr, 16);
        } else {
            continue;
        }
        nets.push_back(n);
    }
    freeifaddrs(list);
    return nets;
}

// Whether an answer from this address may be asked: a neighbour on one of this machine's networks (private
// ones for IPv4), never this machine itself nor loopback.
bool Neighbour(const sockaddr_storage& from, const std::vector<LocalNet>& nets, char (&text)[INET6_ADDRSTRLEN]) {
    uint8_t bytes[16] = {};
    size_t size;
    if (from.ss_family == AF_INET) {
        std::memcpy(bytes, &reinterpret_cast<const sockaddr_in*>(&from)->sin_addr, 4);
        size = 4;
    } else if (from.ss_family == AF_INET6) {
        std::memcpy(bytes, &reinterpret_cast<const sockaddr_in6*>(&from)->sin6_addr, 16);
        size = 16;
    } else {
        return false;
    }
    if (!inet_ntop(from.ss_family, bytes, text, sizeof text)) return false;
    const AddressKind kind = ClassifyAddress(text);
    if (size == 4 ? kind != AddressKind::Private && kind != AddressKind::LinkLocal
                  : kind == AddressKind::Loopback || kind == AddressKind::Unspecified ||
                        kind == AddressKind::Reserved || kind == AddressKind::NotAnAddress)
        return false;
    bool onLink = false;
    for (const LocalNet& n : nets) {
        if (n.family != from.ss_family) continue;
        if (std::memcmp(n.address, bytes, size) == 0) return false;
        bool inside = !n.loopback;
        for (size_t b = 0; b < size && inside; ++b) inside = (n.address[b] & n.mask[b]) == (bytes[b] & n.mask[b]);
        onLink = onLink || inside;
    }
    return onLink;
}

const char kSearch4[] =
    "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
    "MAN: \"ssdp:discover\"\r\nMX: 1\r\n\r\n";
const char kSearch6[] =
    "M-SEARCH * HTTP/1.1\r\nHOST: [FF02::C]:1900\r\nST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
    "MAN: \"ssdp:discover\"\r\nMX: 1\r\n\r\n";

int SearchSocket(int family, unsigned scope) {
    const int fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    const int hops = 2;
    if (family == AF_INET) {
        const unsigned char ttl = 2;
        setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(1900);
        inet_pton(AF_INET, "239.255.255.250", &to.sin_addr);
        sendto(fd, kSearch4, sizeof kSearch4 - 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    } else {
        setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, sizeof hops);
        sockaddr_in6 to{};
        to.sin6_family = AF_INET6;
        to.sin6_port = htons(1900);
        inet_pton(AF_INET6, "ff02::c", &to.sin6_addr);
        // Link-local multicast needs its interface: the one with the address the pinhole is for.
        to.sin6_scope_id = scope;
        sendto(fd, kSearch6, sizeof kSearch6 - 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    return fd;
}

// Reads what one socket holds now: the first answer of each neighbour whose LOCATION is at its own address
// is kept, up to kDevicesAsked; the rest is read and dropped.
void TakeAnswers(int fd, const std::vector<LocalNet>& nets, std::vector<Device>& devices) {
    for (int read = 0; read < 4096; ++read) {
        char answer[1536];
        sockaddr_storage from{};
        socklen_t length = sizeof from;
        const ssize_t got = recvfrom(fd, answer, sizeof answer - 1, 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (got <= 0) return;
        answer[got] = '\0';
        if (devices.size() >= kDevicesAsked) continue;
        char source[INET6_ADDRSTRLEN];
        Device d;
        HttpUrl url;
        if (!Neighbour(from, nets, source) || !SsdpField(answer, static_cast<size_t>(got), "LOCATION", d.location, sizeof d.location) ||
            !ParseHttpUrl(d.location, url) || url.six != (from.ss_family == AF_INET6))
            continue;
        if (!url.six && std::strcmp(url.host, source) != 0) continue;
        if (url.six && std::strcmp(url.host, source) != 0) {
            // A router answers from its link-local address and names its description at another of its
            // own: that one must be a neighbour on the same link too.
            sockaddr_storage at{};
            auto* six = reinterpret_cast<sockaddr_in6*>(&at);
            six->sin6_family = AF_INET6;
            inet_pton(AF_INET6, url.host, &six->sin6_addr);
            char named[INET6_ADDRSTRLEN];
            if (!Neighbour(at, nets, named)) continue;
        }
        if (std::any_of(devices.begin(), devices.end(), [&](const Device& e) { return std::strcmp(e.source, url.host) == 0; }))
            continue;
        std::snprintf(d.source, sizeof d.source, "%s", url.host);
        in6_addr named{};
        if (url.six && inet_pton(AF_INET6, url.host, &named) == 1 && IN6_IS_ADDR_LINKLOCAL(&named))
            d.scope = reinterpret_cast<const sockaddr_in6*>(&from)->sin6_scope_id;
        devices.push_back(d);
    }
}

// The search, over IPv4 and (when six names an interface) IPv6 at once, until the window ends or enough
// devices answered.
void Search(Session& s, unsigned six, Clock::time_point until, std::vector<Device>& four, std::vector<Device>& sixes) {
    const std::vector<LocalNet> nets = LocalNets();
    const int fd4 = SearchSocket(AF_INET, 0);
    const int fd6 = six ? SearchSocket(AF_INET6, six) : -1;
    while (!GivenUp(s)) {
        const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now()).count();
        if (left <= 0) break;
        if (four.size() >= kDevicesAsked && (fd6 < 0 || sixes.size() >= kDevicesAsked)) break;
        pollfd fds[2] = {{fd4, POLLIN, 0}, {fd6, POLLIN, 0}};
        poll(fds, 2, static_cast<int>(std::min<long long>(left, 50)));
        if (fds[0].revents & POLLIN) TakeAnswers(fd4, nets, four);
        if (fd6 >= 0 && (fds[1].revents & POLLIN)) TakeAnswers(fd6, nets, sixes);
    }
    if (fd4 >= 0) close(fd4);
    if (fd6 >= 0) close(fd6);
}

// A global IPv6 address of this machine, for a pinhole, and its interface's index; 0 when it has none.
unsigned GlobalIpv6(char (&text)[INET6_ADDRSTRLEN]) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    unsigned found = 0;
    for (ifaddrs* i = list; i && !found; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET6) continue;
        auto* six = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
        if (!inet_ntop(AF_INET6, &six->sin6_addr, text, sizeof text)) continue;
        if (ClassifyAddress(text) == AddressKind::Public) found = if_nametoindex(i->ifa_name);
    }
    freeifaddrs(list);
    return found;
}

// Whether the search's multicast address has a route: without one there is nobody to ask.
bool SearchRoutable() {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return true;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(1900);
    inet_pton(AF_INET, "239.255.255.250", &to.sin_addr);
    const bool routable = connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 || errno != ENETUNREACH;
    close(fd);
    return routable;
}

// One device asked for a mapping by a helper within until; true when it made one.
bool AskDevice(Session& s, const Device& d, Clock::time_point until, Reason& why) {
    const Helped h = RunHelper({"ask", d.location, d.source, std::to_string(d.scope), std::to_string(s.localPort),
                                std::to_string(s.lease)},
                               until, &s);
    UpnpDoor u;
    char pending[8] = "";
    bool mapped = false, told = false;
    unsigned listed = 0;
    char external[kRouterHostSize] = "";
    for (const auto& w : Lines(h.out)) {
        if (w[0] == "igd" && w.size() == 4) {
            Copy(u.control, sizeof u.control, w[1]);
            Copy(u.service, sizeof u.service, w[2]);
            Copy(u.lan, sizeof u.lan, w[3]);
        } else if (w[0] == "asking" && w.size() == 2) {
            Copy(pending, sizeof pending, w[1]);
        } else if ((w[0] == "taken" || w[0] == "removed") && w.size() == 2) {
            pending[0] = '\0';
        } else if (w[0] == "mapped" && w.size() == 4 && ClassifyAddress(w[3].c_str()) == AddressKind::Public) {
            Copy(u.publicPort, sizeof u.publicPort, w[1]);
            listed = static_cast<unsigned>(std::strtoul(w[2].c_str(), nullptr, 10));
            Copy(external, sizeof external, w[3]);
            pending[0] = '\0';
            mapped = true;
        } else if (w[0] == "fail" && w.size() == 3) {
            Say(why, std::clamp(std::atoi(w[1].c_str()), kNoAnswer, kPrivate), "%s", w[2].c_str());
            told = true;
        }
    }
    if (mapped && h.ended != Ended::Exited) {
        // Killed after the router made it: it is not ours to keep.
        Copy(pending, sizeof pending, u.publicPort);
        mapped = false;
    }
    if (pending[0] && u.control[0] && s.leftoverCount < kDevicesAsked) {
        Leftover& l = s.leftovers[s.leftoverCount++];
        Copy(l.control, sizeof l.control, u.control);
        Copy(l.service, sizeof l.service, u.service);
        Copy(l.port, sizeof l.port, pending);
    }
    if (!told || h.ended != Ended::Exited) {
        if (h.ended == Ended::NotStarted)
            Say(why, kNoRoute, "UPnP was not asked: the program could not run its helper");
        else if (h.ended == Ended::Late)
            Say(why, kSlow, "the UPnP router did not answer within %lld s",
                static_cast<long long>(kUpnpBudget.count() / 1000));
        else if (h.ended != Ended::Exited)
            Say(why, kNonsense, "the UPnP device at %s sent more than any gateway would", d.source);
    }
    if (!mapped) return false;
    s.upnp = u;
    if (listed == 0) s.permanent = true;
    else if (listed < s.lease) s.lease = listed;
    std::snprintf(s.door.host, sizeof s.door.host, "%s", external);
    s.door.port = static_cast<unsigned>(std::strtoul(u.publicPort, nullptr, 10));
    return true;
}

void AskPinhole(Session& s, const Device& d, const char* address, Clock::time_point until) {
    const Helped h = RunHelper({"pin", d.location, d.source, std::to_string(d.scope), std::to_string(s.localPort),
                                std::to_string(s.lease), address},
                               until, &s);
    if (h.ended != Ended::Exited) return;
    for (const auto& w : Lines(h.out))
        if (w[0] == "pinhole" && w.size() == 4) {
            Copy(s.upnp.control6, sizeof s.upnp.control6, w[1]);
            Copy(s.upnp.service6, sizeof s.upnp.service6, w[2]);
            Copy(s.upnp.pinhole, sizeof s.upnp.pinhole, w[3]);
            std::snprintf(s.upnp.pinholeHost, sizeof s.upnp.pinholeHost, "%s", address);
        }
}

bool UpnpOpen(Session& s, Reason& why, Clock::time_point until) {
    if (!SearchRoutable()) {
        Say(why, kNoRoute, "this machine has no network route to a router");
        return false;
    }
    char address[INET6_ADDRSTRLEN];
    const unsigned six = GlobalIpv6(address);
    std::vector<Device> four, sixes;
    Search(s, six, Sooner(Clock::now() + kSearchWindow, until), four, sixes);
    if (four.empty()) {
        Say(why, kNoAnswer, "no UPnP router answered");
        return false;
    }
    for (size_t i = 0; i < four.size() && !GivenUp(s); ++i) {
        // Each device its share of what is left, so one that holds its answer leaves time for the next.
        const auto left = until - Clock::now();
        if (left <= Clock::duration::zero()) break;
        if (!AskDevice(s, four[i], Clock::now() + left / static_cast<long>(four.size() - i), why)) continue;
        s.way = Session::Way::Upnp;
        if (six && !sixes.empty() && !GivenUp(s)) AskPinhole(s, sixes[0], address, until);
        return true;
    }
    return false;
}

bool UpnpRenew(Session& s) {
    const UpnpDoor& u = s.upnp;
    std::vector<std::string> words = {"renew", u.control, u.service, u.lan, u.publicPort,
                                      std::to_string(s.localPort), std::to_string(s.lease)};
    if (u.pinhole[0]) words.insert(words.end(), {u.control6, u.service6, u.pinhole});
    const Helped h = RunHelper(words, Clock::now() + kRenewBudget, &s);
    return h.ended == Ended::Exited && h.out == "renewed\n";
}

void RemoveHelped(const std::vector<std::string>& words, Clock::time_point until) {
    RunHelper(words, Sooner(Clock::now() + kUpnpRemoveBudget, until), nullptr);
}

void RemoveLeftovers(Session& s, Clock::time_point until) {
    for (size_t i = 0; i < s.leftoverCount; ++i) {
        const Leftover& l = s.leftovers[i];
        RemoveHelped({"remove", l.control, l.service, l.port}, until);
    }
    s.leftoverCount = 0;
}

void UpnpRemove(Session& s, Clock::time_point until) {
    UpnpDoor& u = s.upnp;
    if (u.publicPort[0]) {
        std::vector<std::string> words = {"remove", u.control, u.service, u.publicPort};
        if (u.pinhole[0]) words.insert(words.end(), {u.control6, u.service6, u.pinhole});
        RemoveHelped(words, until);
    }
    u = UpnpDoor{};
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

void NatPmpRemove(Session& s, Clock::time_point until) {
    if (s.natpmpPublicPort) {
        natpmpresp_t answer{};
        int failure = 0;
        NatPmpMap(s, 0, 0, Sooner(Clock::now() + kNatPmpCloseBudget, until), answer, failure);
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
        NatPmpRemove(s, Clock::now() + kNatPmpCloseBudget);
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
    return NatPmpMap(s, s.natpmpPublicPort, s.lease, Clock::now() + kNatPmpRenewBudget, answer, failure) &&
           answer.pnu.newportmapping.mappedpublicport == s.natpmpPublicPort;
}

// ---- the door's thread ----

// Everything made, by either protocol, within kRemoveBudget.
void RemoveAll(Session& s) {
    const Clock::time_point until = Clock::now() + kRemoveBudget;
    RemoveLeftovers(s, until);
    UpnpRemove(s, until);
    NatPmpRemove(s, until);
    s.way = Session::Way::None;
}

void Open(Session& s) {
    Reason upnp, natpmp;
    bool opened = UpnpOpen(s, upnp, Clock::now() + kUpnpBudget);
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
        if (s.upnp.pinhole[0] && length > 0 && static_cast<size_t>(length) < sizeof d.said)
            std::snprintf(d.said + length, sizeof d.said - length, ", and its firewall lets in [%s]:%u",
                          s.upnp.pinholeHost, s.localPort);
        if (s.way == Session::Way::Upnp && s.permanent)
            std::snprintf(d.note, sizeof d.note,
                          "the router lists its door as permanent (a lease of 0): it is closed when the game ends, "
                          "and at the next start if this program is killed");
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
    // What a helper killed in the midst of a mapping may have left goes now, not with the lease.
    RemoveLeftovers(s, Clock::now() + kUpnpRemoveBudget);
    Clock::time_point renewAt = Clock::now() + std::chrono::seconds(RenewalDelay(s.lease));
    Clock::time_point lapsesAt = Clock::now() + std::chrono::seconds(s.lease);
    while (s.way != Session::Way::None && !GivenUp(s)) {
        if (Waited(s, renewAt)) break;
        bool renewed = s.way == Session::Way::Upnp ? UpnpRenew(s) : NatPmpRenew(s);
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
