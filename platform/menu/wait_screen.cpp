// The host and join screens of a game the start screen started: open before the game's start-up, the cable bound
// where the game binds its line, once the start-up has read every file; its report shown (the invitation with a copy
// button on the host's) until the friend is connected, and the game then in the same window. A stop before that is
// said on the screen.
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/cable/cable.h"
#include "platform/host.h"
#include "platform/meet/meet.h"
#include "platform/menu/canvas.h"
#include "platform/menu/menu.h"
#include "platform/platform.h"
#include "platform/port.h"
#include "platform/screen/screen.h"
#include "platform/start/host_config.h"
#include "platform/start/player_settings.h"

namespace {

constexpr uint32_t kRoundMilliseconds = 100;  // how often the screen looks at the cable while nothing happens
constexpr int kInvitationColumns = 36;        // the invitation's characters a line, at twice the font's size

// The screen's state between rounds; the main thread's alone.
bool screenUp = false;       // the host or join screen is up and the peer not yet there; MenuOpenWaitScreen sets it
bool hosting = false;        // it is the host's screen, else the join screen; MenuOpenWaitScreen writes it
pthread_t screenThread;      // the thread that opened it, the only one that may draw it
CableReport report;          // the cable's report this round
char written[2048];          // the report as last written to KELMO_FRAMES/screen.txt, "" before the first
bool copied = false;         // the invitation went to the clipboard; said under the button
bool copyFailed = false;     // putting it there failed

const char* StageSaid(CableStage stage) {
    switch (stage) {
        case CableStage::Unbound: return "starting";
        case CableStage::WaitingForFriend: return "waiting for your friend";
        case CableStage::Dialling: return "dialling";
        case CableStage::Connected: return "connected";
        case CableStage::Failing: return "failing";
    }
    return "";
}

// With frame files asked for, the screen's words (never the invitation) go beside them as text, so a test
// reads what a player reads without reading pixels.
void WriteScreenFile(const char* screen) {
    if (!hostConfig.framesDir) return;
    char text[sizeof written];
    int used = std::snprintf(text, sizeof text, "screen: %s\nstage: %s\nnow: %s\nnext: %s\n", screen,
                             StageSaid(report.stage), report.now, report.next);
    for (size_t i = 0; i < report.lineCount && used > 0 && static_cast<size_t>(used) < sizeof text; ++i)
        used += std::snprintf(text + used, sizeof text - static_cast<size_t>(used), "line: %s\n", report.lines[i]);
    if (!std::strcmp(text, written)) return;
    std::memcpy(written, text, sizeof written);
    char path[4200], temporary[4200];
    std::snprintf(path, sizeof path, "%s/screen.txt", hostConfig.framesDir);
    std::snprintf(temporary, sizeof temporary, "%s/.screen.txt.%ld", hostConfig.framesDir, static_cast<long>(getpid()));
    FILE* file = std::fopen(temporary, "w");
    if (!file) return;
    std::fputs(text, file);
    if (std::fclose(file) == 0) std::rename(temporary, path);
}

// The invitation in lines of kInvitationColumns at twice the font's size, from y; the y below it.
int DrawInvitation(int y) {
    const size_t length = std::strlen(report.invitation);
    const int lines = static_cast<int>((length + kInvitationColumns - 1) / kInvitationColumns);
    const int width = kInvitationColumns * kCanvasGlyph + 8;
    CanvasPanel((kCanvasWidth - width) / 2, y, width, lines * 11 + 6);
    for (int line = 0; line < lines; ++line) {
        char part[kInvitationColumns + 1];
        std::snprintf(part, sizeof part, "%.*s", kInvitationColumns, report.invitation + line * kInvitationColumns);
        CanvasText((kCanvasWidth - width) / 2 + 4, y + 4 + line * 11, part, canvasColours.text);
    }
    return y + lines * 11 + 12;
}

// The cable's words under the heading: the stage, what happens, the next step and the lines.
void DrawReport(int y) {
    CanvasText(12, y, StageSaid(report.stage), report.stage == CableStage::Failing ? canvasColours.red : canvasColours.blue);
    y = CanvasTextWrapped(12, y + 11, kCanvasWidth - 24, report.now, canvasColours.text);
    if (report.next[0]) y = CanvasTextWrapped(12, y + 2, kCanvasWidth - 24,
                                              report.next, report.stage == CableStage::Failing ? canvasColours.red
                                                                                             : canvasColours.text);
    for (size_t i = 0; i < report.lineCount && y < kCanvasHeight - 34; ++i)
        y = CanvasTextWrapped(12, y + 2, kCanvasWidth - 24, report.lines[i], canvasColours.dim);
}

void CopyInvitation() {
    copyFailed = !report.invitation[0] || !WindowClipboardWrite(report.invitation);
    copied = !copyFailed;
}

// The host's screen drawn and shown; the COPY button's index, or -1 while there is no invitation, and BACK's.
void DrawHost(CanvasButtons& buttons, int& copy, int& back) {
    CanvasClear();
    CanvasTextCentred(6, "HOST A GAME", canvasColours.red, 2);
    int y = 26;
    if (report.invitation[0]) {
        CanvasTextCentred(y, "Your friend joins with this invitation:", canvasColours.dim);
        y = DrawInvitation(y + 11);
    }
    DrawReport(y);
    buttons.count = 0;
    copy = report.invitation[0] ? CanvasAddButton(buttons, 12, kCanvasHeight - 24, 120, 16, "COPY") : -1;
    back = CanvasAddButton(buttons, kCanvasWidth - 12 - 80, kCanvasHeight - 24, 80, 16, "BACK");
    CanvasDrawButtons(buttons);
    if (copied || copyFailed)
        CanvasText(138, kCanvasHeight - 20, copied ? "copied" : "could not copy", copied ? canvasColours.blue
                                                                                          : canvasColours.red);
    CanvasShow();
}

// The join screen drawn and shown; BACK's index.
int DrawJoin(CanvasButtons& buttons) {
    CanvasClear();
    CanvasTextCentred(6, "JOIN A GAME", canvasColours.red, 2);
    DrawReport(30);
    buttons.count = 0;
    const int back = CanvasAddButton(buttons, kCanvasWidth - 12 - 80, kCanvasHeight - 24, 80, 16, "BACK");
    CanvasDrawButtons(buttons);
    CanvasShow();
    return back;
}

// The screen as the report stands, drawn and shown, its words written beside the frame files.
void Draw(CanvasButtons& buttons, int& copy, int& back) {
    WriteScreenFile(hosting ? "host" : "join");
    copy = -1;
    if (hosting) DrawHost(buttons, copy, back);
    else back = DrawJoin(buttons);
}

// One round of the host's screen: drawn, shown, and the player's step taken.
void HostRound(CanvasButtons& buttons) {
    int copy, back;
    Draw(buttons, copy, back);
    const CanvasStep step = CanvasWait(buttons, kRoundMilliseconds);
    if (step.quit) EndProgram(0);
    if (step.back || (back >= 0 && step.chosen == back)) MenuReturn("main", nullptr);
    if (copy >= 0 && step.chosen == copy) CopyInvitation();
    for (int i = 0; i < step.keyCount; ++i)
        if (step.keys[i].key == HostKey::Copy || (step.keys[i].key == HostKey::Character &&
                                                  (step.keys[i].character == 'c' || step.keys[i].character == 'C')))
            CopyInvitation();
}

// One round of the join screen.
void JoinRound(CanvasButtons& buttons) {
    int copy, back;
    Draw(buttons, copy, back);
    const CanvasStep step = CanvasWait(buttons, kRoundMilliseconds);
    if (step.quit) EndProgram(0);
    if (step.back || step.chosen == back) MenuReturn("join", nullptr);
}

}  // namespace

void MenuOpenWaitScreen() {
    if (!MenuStartedGame() || hostConfig.video != VideoBinding::Window) return;
    // The private cable's listener shows its invitation; its joiner where it dials.
    const CableSettingMode mode = CableModeOf(hostConfig.com1);
    if (mode != CableSettingMode::Invite && mode != CableSettingMode::Join) return;
    hosting = mode == CableSettingMode::Invite;
    // The invitation is this screen's: it never reaches standard error, which a desktop keeps as a log.
    CableKeepForScreen();
    CanvasOpen();
    screenThread = pthread_self();
    screenUp = true;
    report = CableReport{};
    std::snprintf(report.now, sizeof report.now, "reading the game's files");
    CanvasButtons buttons;
    int copy, back;
    Draw(buttons, copy, back);
}

void MenuWaitForPeer(bool cable) {
    if (!screenUp) return;
    // Another line than the cable the screen was opened for (a "kelmo.ini" naming COM2) is the game's own.
    if (!cable) {
        screenUp = false;
        WindowTakeKeys(false);
        return;
    }
    CableBind();
    CanvasButtons buttons;
    for (;;) {
        CableReportNow(report);
        if (report.stage == CableStage::Connected) break;
        if (hosting) HostRound(buttons);
        else JoinRound(buttons);
    }
    WriteScreenFile(hosting ? "host" : "join");
    screenUp = false;
    explicit_bzero(report.invitation, sizeof report.invitation);
    // The joiner remembers where it reached the friend, never how: the start screen offers it next time.
    if (!hosting && report.reached[0] && std::strcmp(playerSettings.lastHost, report.reached)) {
        std::snprintf(playerSettings.lastHost, sizeof playerSettings.lastHost, "%s", report.reached);
        PlayerSettingsSave();
    }
    // The game takes the same window and its keys.
    WindowTakeKeys(false);
}

bool MenuWaitScreenOpen() {
    return screenUp && pthread_equal(pthread_self(), screenThread);
}

void MenuWaitScreenSays(const char* says) {
    if (!MenuWaitScreenOpen()) return;
    // A stop in what follows goes the common way.
    screenUp = false;
    // Nobody is invited and nothing dials while the screen says why the game cannot start.
    PortGiveBack();
    explicit_bzero(report.invitation, sizeof report.invitation);
    report = CableReport{};
    report.stage = CableStage::Failing;
    std::snprintf(report.now, sizeof report.now, "%s", says);
    std::snprintf(report.next, sizeof report.next, "Mend that, then %s again: BACK goes back to the start screen.",
                  hosting ? "host the game" : "join");
    CanvasButtons buttons;
    for (;;) {
        int copy, back;
        Draw(buttons, copy, back);
        const CanvasStep step = CanvasWait(buttons, kRoundMilliseconds);
        if (step.quit) return;
        if (step.back || step.chosen == back) MenuReturn(hosting ? "main" : "join", nullptr);
    }
}
