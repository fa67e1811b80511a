// The command line. Each option sets the KELMO_* variable it stands for, so the option wins
// over the variable and the copies that --two and --computer start inherit it; everything is
// checked before the program opens anything.
#include "platform/cable/cable.h"
#include "platform/start/start.h"

#include <getopt.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>


#ifndef KELMO_VERSION
// A build that defines no version still compiles, and --version then prints this word.
#define KELMO_VERSION "unknown"
#endif

namespace {

// Kept as text because it is copied straight into a cable setting, never calculated with.
constexpr const char* kDefaultPort = "29600";

// The text repeats facts that the code below holds as well: the port in kDefaultPort, the range
// 1..16 in Scale, the levels in ComputerLevel and the screens in MenuScreen. A change to one of
// them needs the same change here.
const char kUsage[] =
    "Usage: kelmo [OPTION]...\n"
    "Three in a row for two players, one at each end of a serial cable or of its stand-in over TCP.\n"
    "\n"
    "The other player:\n"
    "  --computer[=LEVEL]   play the computer on this machine (LEVEL easy, normal or perfect;\n"
    "                       LEVEL:quiet or quiet keeps it from chatting)\n"
    "  --two                two windows on this machine, one for each player\n"
    "  --connect HOST[:PORT]  dial a game that listens on HOST (port 29600 unless given) over the\n"
    "                       private cable, with the secret in KELMO_SECRET (asked for on a terminal)\n"
    "  --listen [HOST:]PORT   wait for a game to dial this machine over the private cable, on every\n"
    "                       address (IPv6 and IPv4) unless HOST is given, port 29600 when PORT is left\n"
    "                       out; without KELMO_SECRET it shows an invitation to hand to the other player\n"
    "  --join               join the game whose invitation is in KELMO_INVITATION (asked for on a\n"
    "                       terminal): every way in it is dialled at once, the first to answer plays\n"
    "  --no-router          the listener asks no home router to open its port (KELMO_ROUTER=off)\n"
    "  --no-onion           no onion way through tor, listening or joining (KELMO_ONION=off)\n"
    "  --serial DEVICE      a real serial cable on DEVICE, such as /dev/ttyS0\n"
    "  --cable SETTING      any setting KELMO_COM1 takes: a device, tls:HOST:PORT, tls-listen:HOST:PORT,\n"
    "                       tls-join (the private cable, for the internet), tcp:HOST:PORT,\n"
    "                       tcp-listen:HOST:PORT (plain, for a LAN), nullmodem:HOST:PORT,\n"
    "                       nullmodem-listen:HOST:PORT (DOSBox)\n"
    "The window:\n"
    "  --fullscreen         start in fullscreen (Alt+Enter switches)\n"
    "  --scale N            the window at N times 320 x 240 (1..16, 3 unless given)\n"
    "  --square-pixels      show the picture 320 x 200 with square pixels, not in the 4:3 shape\n"
    "  --headless           no window at all\n"
    "  --menu[=SCREEN]      the start screen, where the player chooses the game (SCREEN main, or host or\n"
    "                       join to begin there); it goes with the window's options and --dir alone\n"
    "Files:\n"
    "  --dir DIR            the game's directory (kelmo.ini and the pictures), made if missing\n"
    "  --input FILE         scripted mouse and keyboard lines from FILE\n"
    "  --frames DIR         write every frame shown into DIR as a numbered PNG\n"
    "  --record FILE        record the game into FILE (its chat lines too), to watch again\n"
    "  --replay FILE        play a recording again: in the window at its pace (Esc ends it), or\n"
    "                       with --headless as fast as it goes; stops at the first difference\n"
    "\n"
    "  -h, --help           show this and end\n"
    "  --version            show the version and end\n"
    "\n"
    "Each option stands for a variable and wins over it: KELMO_COM1 and KELMO_COM2 (the cable options),\n"
    "KELMO_VIDEO=none, KELMO_FULLSCREEN, KELMO_WINDOW_SCALE, KELMO_ASPECT=0, KELMO_DIR, KELMO_INPUT,\n"
    "KELMO_FRAMES, KELMO_RECORD, KELMO_REPLAY, KELMO_ROUTER=off, KELMO_ONION=off. KELMO_SECRET holds the\n"
    "private cable's secret and KELMO_INVITATION a whole invitation: no option takes them, so no list of\n"
    "processes shows them. The files come from the current directory when it holds kelmo.ini, otherwise from\n"
    "KELMO_DIR or $XDG_DATA_HOME/kelmo (~/.local/share/kelmo), where a picture of your own replaces\n"
    "the installed one.\n";

// The codes getopt_long returns. Options without a one-letter form start at 256, above any
// character, so none can be mistaken for 'h' or for the ':' and '?' that getopt_long returns for
// errors. The default case in ReadCommandLine recognises an option by the range kVersion..kMenu,
// so a new code belongs between those two.
enum Option : int {
    kHelp = 'h',
    kVersion = 256,
    kConnect,
    kListen,
    kSerial,
    kCable,
    kComputer,
    kTwo,
    kHeadless,
    kFullscreen,
    kScale,
    kSquarePixels,
    kInput,
    kFrames,
    kDir,
    kRecord,
    kReplay,
    kJoin,
    kNoRouter,
    kNoOnion,
    kMenu,
};

// With a null flag, getopt_long returns the last field as its result. An optional_argument is only
// taken when attached: --computer=easy gives a level, while --computer easy leaves "easy" as a
// stray argument, which is refused at the end. The row of nulls ends the table for getopt_long.
const option kOptions[] = {
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {"connect", required_argument, nullptr, kConnect},
    {"listen", required_argument, nullptr, kListen},
    {"serial", required_argument, nullptr, kSerial},
    {"cable", required_argument, nullptr, kCable},
    {"computer", optional_argument, nullptr, kComputer},
    {"two", no_argument, nullptr, kTwo},
    {"headless", no_argument, nullptr, kHeadless},
    {"fullscreen", no_argument, nullptr, kFullscreen},
    {"scale", required_argument, nullptr, kScale},
    {"square-pixels", no_argument, nullptr, kSquarePixels},
    {"input", required_argument, nullptr, kInput},
    {"frames", required_argument, nullptr, kFrames},
    {"dir", required_argument, nullptr, kDir},
    {"record", required_argument, nullptr, kRecord},
    {"replay", required_argument, nullptr, kReplay},
    {"join", no_argument, nullptr, kJoin},
    {"no-router", no_argument, nullptr, kNoRouter},
    {"no-onion", no_argument, nullptr, kNoOnion},
    {"menu", optional_argument, nullptr, kMenu},
    {nullptr, 0, nullptr, 0},
};

// Finds the long name for a report from the code getopt_long returned. The null name check skips
// the closing row of the table, and "?" stands in for a code that no row has.
const char* NameOf(int value) {
    for (const option& o : kOptions)
        if (o.name && o.val == value) return o.name;
    return "?";
}

// Reports a bad command line and ends the program with code 1. _Exit runs no exit handlers and
// need not flush the streams, hence the explicit fflush. Callers rely on it never returning:
// ComputerLevel and MenuScreen have no return after it, and the checks go on without an else.
[[noreturn]] void Refuse(const char* format, ...) {
    std::fputs("kelmo: ", stderr);
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    std::fputs("\nTry 'kelmo --help'\n", stderr);
    std::fflush(stderr);
    std::_Exit(1);
}

// The last argument 1 makes setenv replace a value that is already there. setenv copies the
// strings, so a caller may pass a local buffer, as SetPrivateCable does.
void Set(const char* variable, const char* value) {
    if (setenv(variable, value, 1) != 0) Refuse("cannot set %s: %s", variable, std::strerror(errno));
}

// 1..65535 in digits alone.
bool IsPort(const char* text) {
    // Without this the loop would not run at all and the empty text would be left to the final
    // range test.
    if (!*text) return false;
    long number = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        number = number * 10 + (*p - '0');
        // Tested after each digit so that a long row of digits cannot overflow: number is at most
        // 65535 before a step, so at most 655359 after it. 70000 is refused at its fifth digit.
        if (number > 65535) return false;
    }
    return number >= 1;
}

// Looks the host up once, only to refuse a name that cannot be resolved while the command line is
// still being read. The addresses found are thrown away; the setting carries the name as it was
// given. The lookup may have to ask a name server, so it can take a while.
void CheckHostHasAnAddress(int option, const char* host, bool listening) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = listening ? AI_PASSIVE : 0;
    addrinfo* found = nullptr;
    const int failure = getaddrinfo(host, nullptr, &hints, &found);
    // getaddrinfo returns its own error codes, which gai_strerror puts into words, not strerror.
    if (failure != 0) Refuse("--%s: cannot find host '%s': %s", NameOf(option), host, gai_strerror(failure));
    freeaddrinfo(found);
}

// HOST:PORT, [HOST]:PORT or HOST alone (with portless set) into host and port; an address with
// colons and no port is one host.
void SplitTarget(int option, const char* text, bool portless, char (&host)[256], char (&port)[8]) {
    const char* hostStart = text;
    size_t hostLength;
    const char* portText = nullptr;
    if (*text == '[') {
        const char* end = std::strchr(text, ']');
        // After the bracket only the end or a colon may follow, so [::1] and [::1]:80 pass and
        // [::1]80 is refused.
        if (!end || (end[1] != '\0' && end[1] != ':')) Refuse("--%s: '%s' has no closing ] before the port", NameOf(option), text);
        hostStart = text + 1;
        hostLength = static_cast<size_t>(end - hostStart);
        if (end[1] == ':') portText = end + 2;
    } else {
        const char* colon = std::strrchr(text, ':');
        // Both searches find the same colon only when there is exactly one. "pc:80" gives host pc
        // and port 80; "::1" has two, so the whole text is the host and no port is set.
        if (colon && std::strchr(text, ':') == colon) {
            hostLength = static_cast<size_t>(colon - text);
            portText = colon + 1;
        } else {
            hostLength = std::strlen(text);
        }
    }
    // Room is needed for the closing NUL too, so the longest host taken is 255 characters. This
    // must come before the memcpy, which trusts hostLength.
    if (hostLength >= sizeof host) Refuse("--%s: the host in '%s' is too long", NameOf(option), text);
    std::memcpy(host, hostStart, hostLength);
    host[hostLength] = '\0';
    if (!portText) {
        // The caller decides whether the port may be missing: Connect allows it and gets
        // kDefaultPort, Listen does not. The host may come out empty, as in ":80", and that too is
        // left to the caller.
        if (!portless) Refuse("--%s: '%s' has no port", NameOf(option), text);
        std::snprintf(port, sizeof port, "%s", kDefaultPort);
        return;
    }
    if (!IsPort(portText)) Refuse("--%s: '%s' is not a port (1..65535)", NameOf(option), portText);
    std::snprintf(port, sizeof port, "%s", portText);
}

// A cable setting for both ports: the one "kelmo.ini" selects takes it, whichever that is.
void SetCable(const char* setting) {
    Set("KELMO_COM1", setting);
    Set("KELMO_COM2", setting);
}

// The private cable's setting NAME:HOST:PORT for both ports, an IPv6 address in brackets.
void SetPrivateCable(const char* name, const char* host, const char* port) {
    char setting[300];
    // SplitTarget took the brackets off, and an address with colons needs them back to keep it
    // apart from the port: ::1 and 29600 become tls:[::1]:29600. An empty host gets none and gives
    // tls-listen::29600.
    const bool brackets = std::strchr(host, ':') != nullptr;
    std::snprintf(setting, sizeof setting, brackets ? "%s:[%s]:%s" : "%s:%s:%s", name, host, port);
    SetCable(setting);
}

void Connect(const char* text) {
    char host[256], port[8];
    SplitTarget(kConnect, text, true, host, port);
    // SplitTarget lets ":80" through with an empty host, which means every address to Listen but
    // gives nothing to dial here.
    if (!host[0]) Refuse("--connect: '%s' names no host", text);
    CheckHostHasAnAddress(kConnect, host, false);
    SetPrivateCable("tls", host, port);
}

// With no HOST the cable listens on every address, IPv6 and IPv4, and the ways in are looked for.
void Listen(const char* text) {
    // The host starts out empty because the first two branches leave it so; only SplitTarget
    // writes one.
    char host[256] = "", port[8];
    if (!*text) {
        // Empty text is how ReadCommandLine passes on a --listen that was given no value.
        std::snprintf(port, sizeof port, "%s", kDefaultPort);
    } else if (std::strspn(text, "0123456789") == std::strlen(text)) {
        // Digits alone are taken for a port, never for a host, so --listen 29601 needs no colon.
        // Text with anything else in it must be HOST:PORT.
        if (!IsPort(text)) Refuse("--listen: '%s' is not a port (1..65535)", text);
        std::snprintf(port, sizeof port, "%s", text);
    } else {
        SplitTarget(kListen, text, false, host, port);
    }
    if (host[0]) CheckHostHasAnAddress(kListen, host, true);
    SetPrivateCable("tls-listen", host, port);
}

void Cable(const char* setting) {
    if (!*setting) Refuse("--cable: the setting is empty");
    char host[256];
    switch (CableSettingForm(setting, host, sizeof host)) {
        case 0:
            Refuse("--cable: '%s' is not a cable: write tcp:HOST:PORT, tcp-listen:HOST:PORT, or the same with "
                   "tls or nullmodem, PORT 1..65535",
                   setting);
        case 1:
            // The host is looked up only when the setting names one. "-listen:" in the setting
            // tells a listener from a dialler, which decides the hints for the lookup.
            if (host[0]) CheckHostHasAnAddress(kCable, host, std::strstr(setting, "-listen:") != nullptr);
            break;
        default: break;  // a device path, opened when the game binds it
    }
    SetCable(setting);
}

void Scale(const char* text) {
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(text, &end, 10);
    // strtol stops at the first character it cannot use, so in 3x end points at the x and the text
    // is refused. errno was cleared beforehand because strtol sets it only on overflow.
    if (!*text || *end != '\0' || errno != 0 || n < 1 || n > 16)
        Refuse("--scale: '%s' is not a whole number 1..16", text);
    Set("KELMO_WINDOW_SCALE", text);
}

// A level, with ":quiet" after it or alone, as KELMO_INPUT=computer takes them.
const char* ComputerLevel(const char* text) {
    // A null text means --computer came without =LEVEL. What is returned is one of the literals in
    // this function, so it stays valid for the whole run.
    if (!text) return "normal";
    for (const char* level : {"easy", "normal", "perfect", "quiet", "easy:quiet", "normal:quiet", "perfect:quiet"})
        if (!std::strcmp(text, level)) return level;
    Refuse("--computer: '%s' is not a level (easy, normal or perfect, with :quiet to keep it from chatting)", text);
}

// The start screen's screens it may begin at.
const char* MenuScreen(const char* text) {
    if (!text) return "main";
    for (const char* screen : {"main", "host", "join"})
        if (!std::strcmp(text, screen)) return screen;
    Refuse("--menu: '%s' is not a screen of the start screen (main, host or join)", text);
}

// Checks that path is a directory, without creating anything. With mayBeMissing a path that does
// not exist passes as well, but other failures, such as a parent that may not be searched, are
// still refused.
void Directory(int option, const char* path, bool mayBeMissing) {
    struct stat st;
    if (stat(path, &st) != 0) {
        if (mayBeMissing && errno == ENOENT) return;
        Refuse("--%s: '%s': %s", NameOf(option), path, std::strerror(errno));
    }
    if (!S_ISDIR(st.st_mode)) Refuse("--%s: '%s' is not a directory", NameOf(option), path);
}

}  // namespace

LaunchPlan ReadCommandLine(int argc, char** argv) {
    // One copy against another player is the plan until --computer or --two changes it; the level
    // is filled in even when nobody asks for the computer.
    LaunchPlan plan{Launch::One, "normal"};
    int cableOption = 0;  // the option that laid the cable, for a second one's report
    int gameOption = 0;   // the first option that chooses the game or what it does, which --menu leaves to the player
    // getopt_long reports through stderr itself unless opterr is 0; here Refuse words the errors.
    // Setting optind to 1 starts the scan at the first argument after the program's name.
    opterr = 0;
    optind = 1;
    for (;;) {
        // The leading colon makes getopt_long return ':' for a missing value instead of '?', which
        // lets --listen go without one.
        const int c = getopt_long(argc, argv, ":h", kOptions, nullptr);
        if (c == -1) break;
        const char* value = optarg;
        // Only the first such option is kept, for the report after the loop. An option added later
        // counts as choosing the game unless it is listed here. ':' and '?' are results, not
        // options; the ':' case sets gameOption itself for --listen.
        if (!gameOption && c != kMenu && c != kFullscreen && c != kScale && c != kSquarePixels && c != kDir &&
            c != kNoRouter && c != kNoOnion && c != kHelp && c != kVersion && c != ':' && c != '?')
            gameOption = c;
        switch (c) {
            case kHelp:
                std::fputs(kUsage, stdout);
                std::fflush(stdout);
                std::_Exit(0);
            case kVersion:
                std::printf("kelmo %s\n", KELMO_VERSION);
                std::fflush(stdout);
                std::_Exit(0);
            case kConnect:
            case kListen:
            case kSerial:
            case kCable:
            case kJoin:
                // This also refuses the same option twice, since any earlier cable option has left
                // its code here.
                if (cableOption) Refuse("--%s and --%s both lay the cable: give one", NameOf(cableOption), NameOf(c));
                cableOption = c;
                if (c == kConnect) Connect(value);
                if (c == kListen) {
                    // PORT may be left out: an option that follows is not taken for it.
                    if (*value == '-' && argv[optind - 1] == value) {
                        // In "--listen --two" getopt_long has taken --two as the value; stepping
                        // back makes the next round read it as an option. The pointer comparison
                        // holds only for a value that is an argument of its own: in --listen=-x it
                        // points inside the argument.
                        --optind;
                        value = "";
                    }
                    Listen(value);
                }
                if (c == kJoin) SetCable("tls-join");
                if (c == kCable) Cable(value);
                if (c == kSerial) {
                    if (!*value) Refuse("--serial: the device is empty");
                    SetCable(value);
                }
                break;
            case kComputer:
            case kTwo:
                // Either option moves launch away from One, so giving one of them twice is refused
                // as well.
                if (plan.launch != Launch::One) Refuse("--computer and --two cannot both be given");
                plan.launch = c == kTwo ? Launch::Two : Launch::Computer;
                if (c == kComputer) {
                    plan.computerLevel = ComputerLevel(value);
                    // Tells a level the player typed from the "normal" that ComputerLevel fills
                    // in, which look the same in computerLevel.
                    plan.levelGiven = value != nullptr;
                }
                break;
            case kHeadless: Set("KELMO_VIDEO", "none"); break;
            case kNoRouter: Set("KELMO_ROUTER", "off"); break;
            case kNoOnion: Set("KELMO_ONION", "off"); break;
            case kMenu: plan.menu = MenuScreen(value); break;
            case kFullscreen: Set("KELMO_FULLSCREEN", "1"); break;
            case kScale: Scale(value); break;
            case kSquarePixels: Set("KELMO_ASPECT", "0"); break;
            case kInput: {
                struct stat st;
                if (stat(value, &st) != 0) Refuse("--input: '%s': %s", value, std::strerror(errno));
                Set("KELMO_INPUT", value);
                break;
            }
            case kFrames:
                // The frames directory must exist already, unlike the one for --dir.
                Directory(kFrames, value, false);
                Set("KELMO_FRAMES", value);
                break;
            case kDir:
                // stat fails on an empty path with ENOENT, which Directory would accept here as a
                // directory still to be made.
                if (!*value) Refuse("--dir: the directory is empty");
                Directory(kDir, value, true);
                Set("KELMO_DIR", value);
                break;
            case kRecord:
            case kReplay:
                if (!*value) Refuse("--%s: the file is empty", NameOf(c));
                Set(c == kRecord ? "KELMO_RECORD" : "KELMO_REPLAY", value);
                break;
            case ':':
                // --listen as the last argument has no value to take and arrives here, not in its
                // own case, so the bookkeeping for cableOption and gameOption is repeated.
                if (optopt == kListen) {
                    if (cableOption) Refuse("--%s and --listen both lay the cable: give one", NameOf(cableOption));
                    cableOption = kListen;
                    if (!gameOption) gameOption = kListen;
                    Listen("");
                    break;
                }
                Refuse("option '%s' needs a value", argv[optind - 1]);
            default:
                // An option that takes no value and was given one comes back with its own code.
                if (optopt == kHelp || (optopt >= kVersion && optopt <= kMenu))
                    Refuse("option '--%s' takes no value", NameOf(optopt));
                // optopt holds the letter of an unknown short option. For an unknown long one it
                // is 0, and the argument is shown as it was typed.
                if (optopt) Refuse("unknown option '-%c'", optopt);
                Refuse("unknown option '%s'", argv[optind - 1]);
        }
    }
    // getopt_long moves arguments that are not options behind the options, so anything left from
    // optind on is a stray word, wherever it stood.
    if (optind < argc) Refuse("unexpected argument '%s'", argv[optind]);
    if (plan.menu && gameOption)
        Refuse("--menu lets the player choose the game on the start screen: --%s cannot be given with it",
               NameOf(gameOption));
    if (plan.launch != Launch::One && cableOption)
        Refuse("--%s lays its own cable: --%s cannot be given with it", plan.launch == Launch::Two ? "two" : "computer",
               NameOf(cableOption));
    // A replay plays alone; of two copies, the player's window (the dialler) records.
    const bool replays = std::getenv("KELMO_REPLAY") && *std::getenv("KELMO_REPLAY");
    // These checks wait until the loop is over so that the order of the options does not matter.
    // replays is read from the environment, which by now holds --replay too, and an empty variable
    // counts as not set.
    if (plan.launch != Launch::One && replays)
        Refuse("--%s starts two copies: it cannot go with --replay or KELMO_REPLAY",
               plan.launch == Launch::Two ? "two" : "computer");
    if (replays && cableOption)
        Refuse("--replay takes no cable: the recording holds what came over it, so --%s cannot be given",
               NameOf(cableOption));
    return plan;
}
