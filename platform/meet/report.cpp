// The cable's report for the host and join screens: where it stands, what happens, the player's next step.
// Gathered from the binding, the listener's ways and the joiner's tries, then put in words in one place
// (CableReportOf), so every situation reads the same wherever it came from.
#include "platform/meet/report.h"

#include <cstdio>
#include <cstring>

static_assert(sizeof CableReport::invitation == kInvitationTextSize, "the report holds a whole invitation");
static_assert(kInvitationWays + 1 <= kCableReportLines, "every way has a line, and one is left");

namespace {

// The one step a joiner takes whenever the invitation it has is no good.
constexpr const char* kCopyAgain = "ask your friend to copy the invitation again, then paste it here";

// Fills the words of report.
void Words(CableReport& report, CableStage stage, const char* now, const char* next) {
    report.stage = stage;
    CutCopy(report.now, sizeof report.now, now);
    CutCopy(report.next, sizeof report.next, next);
}

void AddLine(CableReport& report, const char* heading, const char* text) {
    if (report.lineCount == kCableReportLines || !text[0]) return;
    char line[sizeof report.lines[0] + 200];
    std::snprintf(line, sizeof line, "%s%s", heading, text);
    CutCopy(report.lines[report.lineCount++], sizeof report.lines[0], line);
}

void ListenerReport(const CableSituation& s, CableReport& report) {
    char now[sizeof report.now];
    if (s.state == CableState::Connected) {
        std::snprintf(now, sizeof now, "your friend is here: connected on port %s", s.port);
        return Words(report, CableStage::Connected, now, "");
    }
    const char* again = s.state == CableState::Gone ? "your friend left; " : "";
    if (s.fault[0]) {
        std::snprintf(now, sizeof now, "%snot serving on port %s: %.150s", again, s.port, s.fault);
        return Words(report, CableStage::Failing, now,
                     "allow more open files (ulimit -n, or LimitNOFILE for a service), then host again");
    }
    if (s.noWayKnown) {
        std::snprintf(now, sizeof now, "%slistening on port %s, but this machine has no address another can reach",
                      again, s.port);
        Words(report, CableStage::Failing, now, "connect this machine to a network, then host again");
    } else {
        std::snprintf(now, sizeof now, "%swaiting for your friend on port %s", again, s.port);
        Words(report, CableStage::WaitingForFriend, now,
              s.onScreen && s.invitation[0]
                  ? "copy the invitation and send it to your friend: they choose join and paste it"
                  : "");
    }
    for (size_t i = 0; i < s.shownCount; ++i) AddLine(report, "way in: ", s.shown[i]);
    AddLine(report, "router: ", s.routerSaid);
    AddLine(report, "router: ", s.routerNote);
    AddLine(report, "onion: ", s.onionProgress);
    if (s.forwardingHelps) {
        char forward[120];
        std::snprintf(forward, sizeof forward, "forward TCP port %s to this machine", s.port);
        AddLine(report, "for a friend across the internet: ", forward);
    }
    if (s.onScreen) CutCopy(report.invitation, sizeof report.invitation, s.invitation);
}

void JoinerReport(const CableSituation& s, CableReport& report) {
    char now[sizeof report.now];
    if (s.state == CableState::Connected && s.place[0]) {
        std::snprintf(now, sizeof now, "connected to your friend at %s", s.place);
        CutCopy(report.reached, sizeof report.reached, s.place);
        return Words(report, CableStage::Connected, now, "");
    }
    bool secretRefused = false;
    for (size_t i = 0; i < s.wayCount; ++i) {
        secretRefused = secretRefused || s.ways[i].wrongSecret;
        if (!s.ways[i].why[0] || report.lineCount == kCableReportLines) continue;
        char line[sizeof report.lines[0] + sizeof s.ways[0]];
        std::snprintf(line, sizeof line, "way %zu, %s: %s", i + 1, s.ways[i].where, s.ways[i].why);
        CutCopy(report.lines[report.lineCount++], sizeof report.lines[0], line);
    }
    const char* again = s.state == CableState::Gone ? "your friend left; " : "";
    if (secretRefused) {
        std::snprintf(now, sizeof now, "%syour friend's game did not accept the secret: this invitation is not its own", again);
        return Words(report, CableStage::Failing, now, kCopyAgain);
    }
    if (s.everyWayFails) {
        std::snprintf(now, sizeof now, "%severy way to your friend failed (%zu); trying again slowly", again, s.wayCount);
        return Words(report, CableStage::Failing, now,
                     "check that your friend's game still shows its invitation and that both machines are online; "
                     "across the internet their router must forward the port, or the onion way must be on");
    }
    std::snprintf(now, sizeof now, "%sdialling your friend: %zu way%s at once", again, s.wayCount,
                  s.wayCount == 1 ? "" : "s");
    Words(report, CableStage::Dialling, now, "");
}

}  // namespace

void CutCopy(char* out, size_t size, const char* text) {
    if (!size) return;
    const size_t length = strnlen(text, size - 1);
    std::memcpy(out, text, length);
    out[length] = '\0';
}

void CableReportOf(const CableSituation& s, CableReport& report) {
    report = CableReport{};
    if (!s.bound) return;
    char now[sizeof report.now];
    switch (s.mode) {
        case CableMode::Listen: return ListenerReport(s, report);
        case CableMode::Join: return JoinerReport(s, report);
        case CableMode::Dial:
            std::snprintf(now, sizeof now, "%s %s", s.state == CableState::Connected ? "connected to" : "dialling",
                          s.place);
            return Words(report, s.state == CableState::Connected ? CableStage::Connected : CableStage::Dialling, now,
                         "");
    }
}

void CableLook(CableSituation& situation) {
    const CableChosen& chosen = CableChosenNow();
    situation.bound = CableIsBound();
    situation.mode = chosen.mode;
    situation.state = CableStateNow();
    CutCopy(situation.port, sizeof situation.port, chosen.port);
    if (chosen.mode == CableMode::Listen) CableListenerFault(situation.fault, sizeof situation.fault);
    if (chosen.mode == CableMode::Dial) {
        const char* host = chosen.host[0] ? chosen.host : "localhost";
        const bool brackets = std::strchr(host, ':') != nullptr;
        char place[sizeof chosen.host + 16];
        std::snprintf(place, sizeof place, "%s%s%s:%s", brackets ? "[" : "", host, brackets ? "]" : "", chosen.port);
        CutCopy(situation.place, sizeof situation.place, place);
    }
}

void CableKeepForScreen() {
    WaysKeepForScreen(true);
}

void CableReportNow(CableReport& report) {
    // The situation is large for a stack that draws: one, the main thread's.
    static CableSituation situation;
    situation = CableSituation{};
    CableLook(situation);
    if (situation.bound && situation.mode == CableMode::Listen) WaysLook(situation);
    if (situation.bound && situation.mode == CableMode::Join) JoinLook(situation);
    CableReportOf(situation, report);
    explicit_bzero(situation.invitation, sizeof situation.invitation);
}
