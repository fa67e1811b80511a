// The meeting where the cable is bound: the players' secret settled (the one given, the one asked for on a
// terminal, a new invitation's, or the one a joiner's invitation brings), the listener's ways opened and
// its invitation shown, the joiner's ways kept; and what the meeting then does for the cable.
#include "platform/meet/meet.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/meet/invitation.h"
#include "platform/meet/router_door.h"
#include "platform/meet/ways.h"
#include "platform/platform.h"
#include "platform/start/secret.h"

namespace {

// The secret a listener given none made, for the invitation it shows; empty otherwise. Written by the
// first MeetBind of a cable that invites.
char invitation[kInvitationSize];
// The players' secret is settled once, by the first MeetBind of a cable that invites: the transport keeps
// the keys it made of it. The main thread's.
bool settled = false;

// The listener given no secret makes one, shows it with every way in to this machine, and keys the
// cable with it.
void Invite(const CableChosen& chosen, char (&key)[kSecretKeySize]) {
    char problem[200];
    if (!InvitationMake(invitation) || !SecretRead(invitation, key, problem, sizeof problem))
        StopWithError(1, chosen.setting, "cannot make an invitation: the system's random source failed");
    WaysInvite(chosen, invitation);
}

// Reads one line from the terminal without echo, after a prompt; the player's own words, kept nowhere else.
void AskHidden(const char* prompt, char* typed, size_t size) {
    termios shown{};
    const bool quiet = tcgetattr(STDIN_FILENO, &shown) == 0;
    if (quiet) {
        termios hidden = shown;
        hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &hidden);
    }
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    size_t length = 0;
    for (char c;;) {
        const ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || c == '\n') break;
        if (length + 1 < size) typed[length++] = c;
    }
    typed[length] = '\0';
    if (quiet) tcsetattr(STDIN_FILENO, TCSAFLUSH, &shown);
    std::fputc('\n', stderr);
}

// The dialler given no secret asks its player for it, without echo, when a player is there to ask.
void AskForSecret(char (&key)[kSecretKeySize]) {
    if (!isatty(STDIN_FILENO))
        StopWithError(1, "KELMO_SECRET",
                      "is not set: set it to the invitation the listening player was shown, as "
                      "KELMO_SECRET=XXXX-XXXX-XXXX-XXXX-XXXX kelmo --connect HOST");
    char typed[256];
    AskHidden("kelmo: the secret the listening player was shown (not echoed): ", typed, sizeof typed);
    char problem[256];
    const bool read = SecretRead(typed, key, problem, sizeof problem);
    explicit_bzero(typed, sizeof typed);
    if (!read) StopWithError(1, "the secret typed", problem);
}

// The joiner given no invitation asks for it on a terminal; the whole line pasted will do, quotes and all.
void AskForInvitation(JoinInvitation& read) {
    if (!isatty(STDIN_FILENO))
        StopWithError(1, "KELMO_INVITATION",
                      "is not set: run the line the listening player sent, KELMO_INVITATION='kelmo1/...' kelmo --join");
    char typed[kInvitationTextSize + 64];
    AskHidden("kelmo: paste the invitation the listening player sent (not echoed): ", typed, sizeof typed);
    const char* from = std::strstr(typed, "kelmo1/");
    char* start = from ? typed + (from - typed) : typed;
    if (from) start[std::strcspn(start, "' \t\r\"")] = '\0';
    char problem[256];
    const bool good = InvitationRead(start, read, problem, sizeof problem);
    explicit_bzero(typed, sizeof typed);
    if (!good) StopWithError(1, "the invitation pasted", problem);
}

// The players' secret: the one given, the one asked for, a new invitation's, or the invitation's a joiner
// was given or asked for, whose ways the joiner keeps.
void Settle(const CableChosen& chosen, char (&key)[kSecretKeySize]) {
    const bool listening = chosen.mode == CableMode::Listen;
    if (chosen.mode == CableMode::Join) {
        JoinInvitation read;
        if (!HostInvitationTake(read)) AskForInvitation(read);
        std::memcpy(key, read.key, sizeof key);
        JoinTake(read);
        InvitationWipe(read);
    } else if (!HostSecretTake(key)) {
        if (listening) Invite(chosen, key);
        else AskForSecret(key);
    }
}

}  // namespace

void MeetHelperIfAsked(int argc, char** argv) {
    RouterDoorHelperIfAsked(argc, argv);
}

CableMeeting MeetBind(const CableChosen& chosen, bool invites, char (&secret)[kSecretKeySize]) {
    secret[0] = '\0';
    if (!invites) return CableMeeting{};
    WaysOpen(chosen);
    if (!settled) Settle(chosen, secret);
    settled = true;
    CableMeeting meeting;
    meeting.watch = WaysWatch;
    meeting.join = JoinLoop;
    meeting.describeWaiting = WaysDescribeWaiting;
    meeting.describeJoin = JoinDescribe;
    meeting.close = WaysClose;
    return meeting;
}
