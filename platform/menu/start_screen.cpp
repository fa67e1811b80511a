// The start screen: the main screen, the computer's levels, joining, the recordings and the settings, and the
// start of the game chosen as a run of its own.
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <iterator>

#include "platform/host.h"
#include "platform/menu/canvas.h"
#include "platform/menu/invitation_paste.h"
#include "platform/menu/menu.h"
#include "platform/platform.h"
#include "platform/start/handoff.h"
#include "platform/start/host_config.h"
#include "platform/start/player_settings.h"
#include "platform/start/start.h"

namespace {

enum class Screen { Main, Computer, Join, Recordings, Settings };

constexpr uint32_t kRound = 20;  // milliseconds a round of a screen answers events for
constexpr int kGround = 290;     // the width left of the board's side strip, where the screens are laid out
constexpr int kMiddle = kGround / 2;

// KELMO_MENU_SAYS as this run found it (taken out of the environment), shown on the first screen until the
// player leaves it; MenuRun writes it, a screen clears it.
char says[256];
// The settings as this run loaded them: the window's variables they set are not the player's options.
PlayerSettings loaded;

// The variables PlayerSettingsApply set from the settings as loaded go, so the run started next takes the
// settings as they are now.
void ForgetAppliedWindowSettings() {
    HandoffForgetWindowSettings(loaded.windowScale, loaded.fullscreen, loaded.squarePixels);
}

[[noreturn]] void Quit() {
    CanvasClose();
    GiveBackHost();
    std::fflush(nullptr);
    std::_Exit(0);
}

// Runs the program again with the options of the game chosen; the window's options stay in their variables.
[[noreturn]] void StartGame(std::initializer_list<const char*> options) {
    ForgetAppliedWindowSettings();
    const char* argv[8] = {"kelmo"};
    size_t n = 1;
    bool replay = false;
    for (const char* option : options) {
        replay = replay || !std::strcmp(option, "--replay");
        if (n + 1 < std::size(argv)) argv[n++] = option;
    }
    argv[n] = nullptr;
    // What chose a game before is the chosen game's own business now.
    HandoffToGame(replay);
    // The game's window opens where the player left this one.
    if (int x, y; WindowPlace(x, y)) HandoffWindowAt(x, y);
    CanvasClose();
    GiveBackHost();
    MenuRunAgain(argv);
}

// Whether a listener on every address could take this port now: the one socket of both families, as the
// cable's listener makes it, else IPv4 alone on a machine without IPv6.
bool PortFree(uint16_t port) {
    int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool free = false;
    const int on = 1, off = 0;
    if (fd >= 0) {
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        sockaddr_in6 any{};
        any.sin6_family = AF_INET6;
        any.sin6_port = htons(port);
        any.sin6_addr = in6addr_any;
        free = bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0;
    } else if ((fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) >= 0) {
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_port = htons(port);
        any.sin_addr.s_addr = htonl(INADDR_ANY);
        free = bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0;
    }
    if (fd >= 0) close(fd);
    return free;
}

// Hosts on the game's first port another program (a second host, a launcher's copies) does not hold.
[[noreturn]] void HostGame() {
    static char port[8];
    uint16_t chosen = kHostFirstPort;
    for (uint16_t p = kHostFirstPort; p <= kHostLastPort; ++p)
        if (PortFree(p)) {
            chosen = p;
            break;
        }
    std::snprintf(port, sizeof port, "%u", static_cast<unsigned>(chosen));
    StartGame({"--listen", port});
}

void Heading(const char* text) {
    CanvasClear();
    CanvasText((kGround - CanvasTextWidth(text, 2)) / 2, 10, text, canvasColours.red, 2);
    CanvasFill(12, 32, kGround - 24, 1, canvasColours.edge);
}

void Hint(const char* text) {
    CanvasText((kGround - CanvasTextWidth(text)) / 2, 188, text, canvasColours.dim);
}

// The message the start screen was opened with, in a box at the foot of the screen.
void Says(int y) {
    if (!says[0]) return;
    CanvasPanel(10, y, kGround - 20, 26);
    CanvasTextWrapped(16, y + 4, kGround - 32, says, canvasColours.red);
}

Screen MainScreen() {
    CanvasButtons buttons;
    for (;;) {
        buttons.count = 0;
        CanvasClear();
        CanvasMark(6, 2, false);
        CanvasMark(kGround - 77, 3, true);
        CanvasText(kMiddle - CanvasTextWidth("KELMO", 3) / 2, 12, "KELMO", canvasColours.red, 3);
        CanvasText(kMiddle - CanvasTextWidth("three in a row") / 2, 42, "three in a row", canvasColours.edge);
        const char* labels[] = {"Play the computer",   "Host a game for a friend", "Join a friend's game",
                                  "Two players at this machine",  "Watch a recording",        "Settings",
                                "Quit"};
        for (int i = 0; i < 7; ++i) CanvasAddButton(buttons, kMiddle - 116, 60 + 16 * i, 232, 13, labels[i]);
        CanvasDrawButtons(buttons);
        if (says[0]) Says(172);
        else Hint("Enter chooses, Esc quits");
        CanvasShow();
        const CanvasStep step = CanvasWait(buttons, kRound);
        if (step.quit || step.back) Quit();
        if (step.chosen < 0) continue;
        says[0] = '\0';
        switch (step.chosen) {
            case 0: return Screen::Computer;
            case 1: HostGame();
            case 2: return Screen::Join;
            case 3: StartGame({"--two"});
            case 4: return Screen::Recordings;
            case 5: return Screen::Settings;
            default: Quit();
        }
    }
}

Screen ComputerScreen() {
    static const char* const kLevels[] = {"easy", "normal", "perfect"};
    static const char* const kLabels[] = {"Easy", "Normal", "Perfect"};
    static const char* const kSaid[] = {"beginners win often", "beaten now and then", "it never loses"};
    bool quiet = playerSettings.computerQuiet;
    CanvasButtons buttons;
    buttons.focus = static_cast<int>(playerSettings.computerLevel);
    for (;;) {
        buttons.count = 0;
        Heading("THE COMPUTER");
        CanvasText(20, 42, "How well shall it play?", canvasColours.text);
        for (int i = 0; i < 3; ++i) {
            CanvasAddButton(buttons, 20, 60 + 20 * i, 96, 14, kLabels[i]);
            CanvasText(128, 63 + 20 * i, kSaid[i], canvasColours.edge);
        }
        CanvasAddButton(buttons, 20, 128, 96, 14, quiet ? "Quiet: on" : "Quiet: off");
        CanvasText(128, 131, quiet ? "it types nothing" : "it chats with you", canvasColours.edge);
        CanvasAddButton(buttons, 20, 156, 96, 14, "Back");
        CanvasDrawButtons(buttons);
        Hint("Enter plays, Esc goes back");
        CanvasShow();
        const CanvasStep step = CanvasWait(buttons, kRound);
        if (step.quit) Quit();
        if (step.back || step.chosen == 4) return Screen::Main;
        if (step.chosen == 3) quiet = !quiet;
        if (step.chosen >= 0 && step.chosen < 3) {
            char option[40];
            std::snprintf(option, sizeof option, "--computer=%s%s", kLevels[step.chosen], quiet ? ":quiet" : "");
            StartGame({option});
        }
    }
}

// The field with what was typed, its last lines when it is longer than the box, and a cursor after it.
void DrawField(const CanvasButton& box, const CanvasField& field, bool focused) {
    constexpr size_t kPerLine = 31, kLines = 4;
    const size_t length = field.length;
    const size_t lines = length / kPerLine + 1;
    const size_t first = lines > kLines ? lines - kLines : 0;
    for (size_t line = first; line < lines; ++line) {
        char text[kPerLine + 2];
        const size_t from = line * kPerLine;
        size_t n = length > from ? length - from : 0;
        if (n > kPerLine) n = kPerLine;
        std::memcpy(text, field.text + from, n);
        if (line + 1 == lines && focused) text[n++] = '_';
        text[n] = '\0';
        CanvasText(box.x + 8, box.y + 4 + 10 * static_cast<int>(line - first), text, canvasColours.text);
        explicit_bzero(text, sizeof text);
    }
}

Screen JoinScreen() {
    CanvasField field;
    char problem[200] = "";
    bool problemIsGood = false;
    CanvasButtons buttons;
    for (;;) {
        buttons.count = 0;
        Heading("JOIN A FRIEND");
        CanvasTextWrapped(16, 40, kGround - 32, "Paste the invitation your friend sent (Ctrl+V), or type it.",
                          canvasColours.text);
        const int box = CanvasAddButton(buttons, 14, 62, kGround - 28, 46, "");
        const int paste = CanvasAddButton(buttons, 14, 114, 62, 14, "Paste");
        const int join = CanvasAddButton(buttons, 82, 114, 62, 14, "Join");
        const int clear = CanvasAddButton(buttons, 150, 114, 62, 14, "Clear");
        const int back = CanvasAddButton(buttons, 218, 114, 58, 14, "Back");
        CanvasDrawButtons(buttons);
        DrawField(buttons.at[box], field, buttons.focus == box);
        if (problem[0]) CanvasTextWrapped(16, 138, kGround - 32, problem, problemIsGood ? canvasColours.blue : canvasColours.red);
        else if (says[0]) CanvasTextWrapped(16, 138, kGround - 32, says, canvasColours.red);
        Hint("Enter joins, Esc goes back");
        CanvasShow();
        const CanvasStep step = CanvasWait(buttons, kRound);
        if (step.quit) {
            CanvasFieldClear(field);
            Quit();
        }
        bool tryNow = step.chosen == join || step.chosen == box;
        for (int i = 0; i < step.keyCount; ++i) {
            if (!CanvasFieldKey(field, step.keys[i])) continue;
            says[0] = '\0';
            problem[0] = '\0';
            // A paste is read at once: what is wrong with it is said before the player asks.
            if (step.keys[i].key == HostKey::Paste) tryNow = true;
        }
        if (step.chosen == paste) {
            CanvasFieldKey(field, HostKeyPress{HostKey::Paste, 0});
            tryNow = true;
        }
        if (step.chosen == clear) {
            CanvasFieldClear(field);
            problem[0] = says[0] = '\0';
            buttons.focus = box;
        }
        if (step.back || step.chosen == back) {
            CanvasFieldClear(field);
            says[0] = '\0';
            return Screen::Main;
        }
        if (!tryNow) continue;
        char text[kCanvasFieldSize];
        says[0] = '\0';
        if (!InvitationFromPaste(field.text, text, sizeof text, problem, sizeof problem)) {
            problemIsGood = false;
            continue;
        }
        // Pasted, it is said to read well; the player joins when ready. Asked to join, it is joined.
        if (step.chosen != join && step.chosen != box) {
            std::snprintf(problem, sizeof problem, "The invitation reads well: choose Join.");
            problemIsGood = true;
            buttons.focus = join;
            explicit_bzero(text, sizeof text);
            continue;
        }
        CanvasFieldClear(field);
        HandoffInvitation(text);
        explicit_bzero(text, sizeof text);
        StartGame({"--join"});
    }
}

Screen RecordingsScreen() {
    constexpr int kShown = 9;
    RecordingFound found[kShown];
    const int count = PlayerRecordingsList(found, kShown);
    char dir[4096] = "";
    PlayerRecordingsDirectory(dir, sizeof dir);
    static char labels[kShown][40];
    for (int i = 0; i < count; ++i) {
        const time_t when = static_cast<time_t>(found[i].modified);
        tm local{};
        localtime_r(&when, &local);
        char day[20];
        std::strftime(day, sizeof day, "%Y-%m-%d %H:%M", &local);
        // As much of the name as the row has room for; one cut short ends in '~'.
        constexpr size_t kNameRoom = 13;
        const bool cut = std::strlen(found[i].name) > kNameRoom;
        std::snprintf(labels[i], sizeof labels[i], "%s  %.*s%s", day, static_cast<int>(cut ? kNameRoom - 1 : kNameRoom),
                      found[i].name, cut ? "~" : "");
    }
    CanvasButtons buttons;
    for (;;) {
        buttons.count = 0;
        Heading("RECORDINGS");
        for (int i = 0; i < count; ++i) CanvasAddButton(buttons, 14, 40 + 14 * i, kGround - 28, 12, labels[i], true);
        if (count == 0)
            CanvasTextWrapped(16, 48, kGround - 32,
                              "No recordings yet. Turn on \"Keep every game\" in the settings and each game you play "
                              "is kept here to watch again.",
                              canvasColours.text);
        const int back = CanvasAddButton(buttons, kMiddle - 40, 168, 80, 13, "Back");
        CanvasDrawButtons(buttons);
        if (count > 0) Hint("Enter watches, Esc goes back");
        CanvasShow();
        const CanvasStep step = CanvasWait(buttons, kRound);
        if (step.quit) Quit();
        if (step.back || step.chosen == back) return Screen::Main;
        if (step.chosen >= 0 && step.chosen < count) {
            char path[4096 + 260];
            std::snprintf(path, sizeof path, "%s/%s", dir, found[step.chosen].name);
            StartGame({"--replay", path});
        }
    }
}

// One line of the settings screen: its name, and its value as the screen says it.
struct SettingRow {
    const char* name;
    char value[24];
};

void SayValue(int row, const PlayerSettings& s, char (&value)[24]) {
    static const char* const kLevels[] = {"easy", "normal", "perfect"};
    const auto onOff = [&](bool on) { std::snprintf(value, sizeof value, "%s", on ? "on" : "off"); };
    switch (row) {
        case 0:
            if (s.windowScale == kSettingsScaleDefault) std::snprintf(value, sizeof value, "standard");
            else std::snprintf(value, sizeof value, "%d x", s.windowScale);
            break;
        case 1: onOff(s.fullscreen); break;
        case 2: onOff(s.squarePixels); break;
        case 3: std::snprintf(value, sizeof value, "%s", kLevels[static_cast<int>(s.computerLevel)]); break;
        case 4: onOff(s.computerQuiet); break;
        default: onOff(s.keepRecordings); break;
    }
}

// A row's value one step on (by 1) or back (by -1), round.
void StepValue(int row, int by, PlayerSettings& s) {
    constexpr int kScales = 9;  // standard, then 1..8 times
    switch (row) {
        case 0: s.windowScale = ((s.windowScale + by) % kScales + kScales) % kScales; break;
        case 1: s.fullscreen = !s.fullscreen; break;
        case 2: s.squarePixels = !s.squarePixels; break;
        case 3: s.computerLevel = static_cast<Level>(((static_cast<int>(s.computerLevel) + by) % 3 + 3) % 3); break;
        case 4: s.computerQuiet = !s.computerQuiet; break;
        default: s.keepRecordings = !s.keepRecordings; break;
    }
}

Screen SettingsScreen() {
    static const char* const kNames[] = {"Window scale",   "Fullscreen",     "Square pixels",
                                         "Computer level", "Computer quiet", "Keep every game"};
    constexpr int kRows = 6;
    const PlayerSettings before = playerSettings;
    CanvasButtons buttons;
    buttons.leftRightKeys = true;
    for (;;) {
        buttons.count = 0;
        Heading("SETTINGS");
        for (int i = 0; i < kRows; ++i) CanvasAddButton(buttons, 14, 40 + 16 * i, kGround - 28, 13, kNames[i], true);
        const int save = CanvasAddButton(buttons, kMiddle - 88, 146, 80, 14, "Save");
        const int back = CanvasAddButton(buttons, kMiddle + 8, 146, 80, 14, "Back");
        CanvasDrawButtons(buttons);
        for (int i = 0; i < kRows; ++i) {
            char value[24];
            SayValue(i, playerSettings, value);
            char shown[32];
            std::snprintf(shown, sizeof shown, "< %s >", value);
            const CanvasButton& b = buttons.at[i];
            CanvasText(b.x + b.w - 8 - CanvasTextWidth(shown), b.y + (b.h - kCanvasGlyph) / 2, shown,
                       i == buttons.focus ? canvasColours.text : canvasColours.red);
        }
        if (says[0]) Says(166);
        else Hint("Left and Right change a value");
        CanvasShow();
        const CanvasStep step = CanvasWait(buttons, kRound);
        if (step.quit) Quit();
        if (step.back || step.chosen == back) {
            playerSettings = before;
            says[0] = '\0';
            return Screen::Main;
        }
        for (int i = 0; i < step.keyCount; ++i) {
            const HostKey key = step.keys[i].key;
            if ((key == HostKey::Left || key == HostKey::Right) && buttons.focus < kRows)
                StepValue(buttons.focus, key == HostKey::Left ? -1 : 1, playerSettings);
        }
        if (step.chosen >= 0 && step.chosen < kRows) StepValue(step.chosen, 1, playerSettings);
        if (step.chosen != save) continue;
        if (!PlayerSettingsSave()) {
            char path[4096] = "";
            PlayerSettingsPath(path, sizeof path);
            std::snprintf(says, sizeof says, "The settings could not be saved in %s", path);
            continue;
        }
        // The window's own settings show at once: the start screen opens again with them.
        if (playerSettings.windowScale != before.windowScale || playerSettings.fullscreen != before.fullscreen ||
            playerSettings.squarePixels != before.squarePixels) {
            ForgetAppliedWindowSettings();
            CanvasClose();
            MenuReturn("main", "The settings are saved.");
        }
        std::snprintf(says, sizeof says, "The settings are saved.");
        return Screen::Main;
    }
}

}  // namespace

void MenuRun(const char* screen) {
    HandoffTakeMenuSays(says, sizeof says);
    // A line of the way back begins as a sentence does on this screen.
    if (says[0] >= 'a' && says[0] <= 'z') says[0] = static_cast<char>(says[0] - 'a' + 'A');
    loaded = playerSettings;
    InstallQuitSignals();
    ReadHostConfig();
    if (hostConfig.video != VideoBinding::Window)
        StopWithError(1, "--menu", "the start screen is shown in a window, and KELMO_VIDEO=none asks for none");
    if (!std::strcmp(screen, "host")) HostGame();
    ChooseGameFiles();
    CanvasOpen();
    Screen at = !std::strcmp(screen, "join") ? Screen::Join : Screen::Main;
    for (;;) {
        switch (at) {
            case Screen::Main: at = MainScreen(); break;
            case Screen::Computer: at = ComputerScreen(); break;
            case Screen::Join: at = JoinScreen(); break;
            case Screen::Recordings: at = RecordingsScreen(); break;
            case Screen::Settings: at = SettingsScreen(); break;
        }
    }
}
