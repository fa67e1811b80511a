// The listener's ways in: the router's door and the onion asked for, and the invitation that names every way.
// The invitation is shown once the cable listens; the onion comes seconds later, and the invitation is
// shown again with it.
#include "platform/meet/ways.h"

#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/meet/onion.h"
#include "platform/meet/report.h"
#include "platform/meet/router_door.h"
#include "platform/moments.h"
#include "platform/start/host_config.h"

namespace {

constexpr long kOnionLookNanoseconds = 500 * 1000000L;  // how often a listener looks at the onion's progress

RouterDoor door;               // what the router said; written by WaysOpen on the main thread, then read-only
bool onionPublishing = false;  // OnionBegin(true) was called for this listen; written by WaysOpen and WaysClose
timespec onionBegun{};         // when; written by WaysOpen

// Guards what the reader and the title share below.
std::mutex waysMutex;
char secretShown[kInvitationSize];            // the listener's own invitation symbols, "" when it was given one
char invitationText[kInvitationTextSize];     // the invitation shown last, "" for none
char connectCommand[kWayHostSize + 64];  // "KELMO_SECRET=... kelmo --connect HOST:PORT", "" for none
char onionProgress[128];                      // OnionStatus's last line, as said
bool onionOver = false;   // the onion is ready (the invitation was shown again with it), failed or never started
bool onionReady = false;  // the onion is ready: its progress leaves the title
bool forwardingHelps = false;  // no door in the router and not on loopback: the hint is said if the onion fails
// For the host screen: the ways the invitation shown last names, and whether no way was known.
Way waysShown[kInvitationWays];
size_t waysShownCount = 0;
bool noWayKnown = false;
// A run the start screen started: the invitation and the by-hand command are the host screen's alone.
bool keptForScreen = false;

// Keeps the ways the invitation names for the host screen; in a run the start screen started, says the
// ways alone, for the secret stays off standard error, and true.
bool KeepShown(const Way* ways, size_t count) {
    waysShownCount = count;
    noWayKnown = count == 0;
    for (size_t i = 0; i < count; ++i) waysShown[i] = ways[i];
    if (!keptForScreen || !count) return false;
    std::fputs("kelmo: the invitation is on the host screen; its ways in:", stderr);
    for (size_t i = 0; i < count; ++i)
        std::fprintf(stderr, "%s %s:%u (%s)", i ? "," : "", ways[i].host, ways[i].port, WayKindSaid(ways[i].kind));
    std::fputc('\n', stderr);
    std::fflush(stderr);
    return true;
}

// Whether the cable listens on every address (no HOST, or a wildcard) rather than on one.
bool ListensEverywhere(const CableChosen& chosen) {
    return !chosen.host[0] || !std::strcmp(chosen.host, "0.0.0.0") || !std::strcmp(chosen.host, "::");
}

// Every way in known now, best first: the router's public door, this machine's addresses, the onion.
size_t WaysNow(const CableChosen& chosen, Way* ways, size_t capacity) {
    const unsigned port = static_cast<unsigned>(std::atoi(chosen.port));
    if (!ListensEverywhere(chosen)) {
        // Bound to one address: that is the only way, loopback too (the other player is on this machine).
        const sockaddr* address = CableFirstAddress();
        return address && InvitationWayOf(address, port, ways[0]) ? 1 : 0;
    }
    size_t count = 0;
    if (door.opened && door.reachable && door.host[0] && count < capacity) {
        ways[count++] = WayMake(WayKind::Mapped, door.host, door.port);
    }
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        const int family = !chosen.host[0] ? CableListenFamily() : std::strchr(chosen.host, ':') ? AF_UNSPEC : AF_INET;
        count += InvitationWaysFrom(list, family, port, ways + count, capacity - 1 - count);
        freeifaddrs(list);
    }
    char onion[kOnionHostSize];
    if (onionPublishing && OnionAddress(onion) && count < capacity) {
        ways[count++] = WayMake(WayKind::Onion, onion, port);
    }
    return count;
}

// Writes the invitation of the ways known now and shows it, with the ways in ways; under waysMutex.
size_t ShowInvitation(const CableChosen& chosen, const char* heading, Way (&ways)[kInvitationWays]) {
    size_t count = WaysNow(chosen, ways, kInvitationWays);
    invitationText[0] = '\0';
    if (!count || !InvitationWrite(secretShown, ways, count, invitationText, sizeof invitationText)) count = 0;
    if (KeepShown(ways, count)) return count;
    if (!count) {
        std::fputs("kelmo: no way in to this machine is known yet: it has no address another machine can reach\n",
                   stderr);
        std::fflush(stderr);
        return 0;
    }
    std::fprintf(stderr, "%s\n  KELMO_INVITATION='%s' kelmo --join\nIts ways in:", heading, invitationText);
    for (size_t i = 0; i < count; ++i)
        std::fprintf(stderr, "%s %s:%u (%s)", i ? "," : "", ways[i].host, ways[i].port, WayKindSaid(ways[i].kind));
    std::fputc('\n', stderr);
    std::fflush(stderr);
    return count;
}

// What to do when no way crosses the internet by itself: no door in the router, and no onion way.
void SayForwarding(const CableChosen& chosen, const char* onion) {
    const char* router = !ListensEverywhere(chosen) ? "on one address, no router is asked"
                         : hostConfig.routerWay     ? "the router opened no door"
                                                    : "the router is not asked";
    std::fprintf(stderr,
                 "kelmo: for a player across the internet, forward TCP port %s in the home router to this machine "
                 "(%s, and the onion way %s)\n",
                 chosen.port, router, onion);
    std::fflush(stderr);
}

// Whether the forwarding hint is worth saying: the router opened no door, and the listener has an address
// a router could forward to (not loopback alone, nor none).
bool ForwardingHelps(const Way* ways, size_t count) {
    return !(door.opened && door.reachable) && count && !(count == 1 && ways[0].kind == WayKind::Here);
}

}  // namespace

void WaysOpen(const CableChosen& chosen) {
    if (chosen.mode != CableMode::Listen || chosen.host[0]) return;
    const unsigned port = static_cast<unsigned>(std::atoi(chosen.port));
    if (hostConfig.routerWay) {
        RouterDoorOpen(port, door);
        if (door.said[0]) std::fprintf(stderr, "kelmo: %s\n", door.said);
        if (door.note[0]) std::fprintf(stderr, "kelmo: %s\n", door.note);
    } else {
        door = RouterDoor{};
    }
    if (hostConfig.onionWay && !(door.opened && door.reachable)) {
        const unsigned own = CableOpenOnionPort();
        OnionBegin(true, port, own ? own : port);
        onionPublishing = true;
        onionBegun = MonotonicNow();
    }
}

void WaysInvite(const CableChosen& chosen, const char* secret) {
    std::lock_guard<std::mutex> lock(waysMutex);
    std::snprintf(secretShown, sizeof secretShown, "%s", secret);
    Way ways[kInvitationWays];
    const size_t count = ShowInvitation(chosen, "The other player joins with this line, whole, and nobody else may see it:", ways);
    // A player may still dial the best address with the secret alone, as a plain --connect does.
    Way own[1];
    size_t owned = 0;
    if (!count && !ListensEverywhere(chosen)) {
        std::snprintf(own[0].host, sizeof own[0].host, std::strchr(chosen.host, ':') ? "[%s]" : "%s", chosen.host);
        own[0].port = static_cast<unsigned>(std::atoi(chosen.port));
        owned = 1;
    }
    if (InvitationByHand(secret, count ? ways : own, count ? count : owned, static_cast<unsigned>(std::atoi(chosen.port)),
                         connectCommand, sizeof connectCommand) && !keptForScreen)
        std::fprintf(stderr, count ? "Or by hand: %s\n" : "kelmo: by hand, once this machine has an address: %s\n",
                     connectCommand);
    forwardingHelps = ForwardingHelps(ways, count);
    if (forwardingHelps && !onionPublishing)
        SayForwarding(chosen, ListensEverywhere(chosen) ? "is off" : "is not made");
    std::fflush(stderr);
}

long WaysWatch() {
    if (!onionPublishing || onionOver) return -1;
    char progress[sizeof onionProgress];
    const OnionState state = OnionStatus(progress, sizeof progress);
    std::lock_guard<std::mutex> lock(waysMutex);
    if (std::strcmp(progress, onionProgress)) {
        std::snprintf(onionProgress, sizeof onionProgress, "%s", progress);
        if (progress[0]) std::fprintf(stderr, "kelmo: %s\n", progress);
        std::fflush(stderr);
    }
    const bool neverStarted = state == OnionState::Off && !Earlier(MonotonicNow(), LaterMilliseconds(onionBegun, kOnionBeginMilliseconds));
    if (state == OnionState::Failed || neverStarted) {
        onionOver = true;
        if (forwardingHelps && secretShown[0])
            SayForwarding(CableChosenNow(), "did not come");
        return -1;
    }
    if (state != OnionState::Ready) return kOnionLookNanoseconds;
    onionOver = onionReady = true;
    Way ways[kInvitationWays];
    if (secretShown[0]) ShowInvitation(CableChosenNow(), "The onion way is ready: the other player joins with this line now:", ways);
    return -1;
}

void WaysDescribeWaiting(char* out, size_t size) {
    if (size) out[0] = '\0';
    std::lock_guard<std::mutex> lock(waysMutex);
    size_t used = 0;
    const auto add = [&](const char* format, const char* text) {
        if (used >= size) return;
        const int n = std::snprintf(out + used, size - used, format, text);
        if (n > 0) used += static_cast<size_t>(n);
    };
    // The secret is in both: a title is seen by whoever looks at the screen, and kept by the desktop.
    if (invitationText[0] || connectCommand[0]) add("; %s", "the invitation is on standard error");
    if (onionProgress[0] && !onionReady) add("; %s", onionProgress);
}

void WaysClose() {
    RouterDoorClose();
    OnionEnd();
    door = RouterDoor{};
    onionPublishing = false;
    std::lock_guard<std::mutex> lock(waysMutex);
    onionOver = onionReady = forwardingHelps = false;
    onionProgress[0] = '\0';
}

void WaysKeepForScreen(bool keep) {
    std::lock_guard<std::mutex> lock(waysMutex);
    keptForScreen = keep;
}

void WaysLook(CableSituation& situation) {
    situation.routerSaid[0] = '\0';
    CutCopy(situation.routerSaid, sizeof situation.routerSaid, door.said);
    CutCopy(situation.routerNote, sizeof situation.routerNote, door.note);
    std::lock_guard<std::mutex> lock(waysMutex);
    situation.onScreen = keptForScreen;
    CutCopy(situation.invitation, sizeof situation.invitation, invitationText);
    situation.noWayKnown = secretShown[0] && noWayKnown;
    situation.shownCount = waysShownCount;
    for (size_t i = 0; i < waysShownCount; ++i)
        std::snprintf(situation.shown[i], sizeof situation.shown[i], "%s:%u (%s)", waysShown[i].host, waysShown[i].port,
                      WayKindSaid(waysShown[i].kind));
    CutCopy(situation.onionProgress, sizeof situation.onionProgress, onionReady ? "" : onionProgress);
    situation.forwardingHelps = forwardingHelps && (!onionPublishing || onionOver) && !onionReady;
}
