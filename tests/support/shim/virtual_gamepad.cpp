// Preloaded into the real program: once SDL's game controllers are up, plays the script in the file
// KELMO_TEST_GAMEPAD names on a virtual game controller, from the program's own event pumps.
// The file is read as it grows, so a test may write the next lines once it has seen the last ones work;
// how far it was played is kept beside it (its name and ".at"), so the program run again goes on from there.
// A line each: "attach", "detach", "wait MS", "axis leftx|lefty VALUE", "button a|b|start|up|down|left|right down|up".
#include <SDL.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int scriptFile = -1;            // the script, open once the controllers are up; -1 before or without one
int playedFile = -1;            // the file beside it that says how many of its bytes were played
long played = 0;                // that many
std::string pending;            // read from it and not yet played: whole lines and the start of the next
bool controllersUp = false;     // the program's SDL_InitSubSystem started the game controllers
int deviceIndex = -1;           // the virtual controller's device index while attached, else -1
SDL_Joystick* held = nullptr;   // our own handle on it, through which its state is set
timespec waitUntil{0, 0};       // no line is played before then

template <typename F>
F Real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

timespec Now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}

bool Before(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

void Attach() {
    if (deviceIndex >= 0) return;
    SDL_VirtualJoystickDesc desc;
    SDL_zero(desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    // Every axis and button in SDL's order, so joystick index and controller name agree.
    desc.axis_mask = (1u << SDL_CONTROLLER_AXIS_MAX) - 1;
    desc.button_mask = (1u << SDL_CONTROLLER_BUTTON_MAX) - 1;
    desc.name = "test gamepad";
    deviceIndex = SDL_JoystickAttachVirtualEx(&desc);
    if (deviceIndex < 0) {
        std::fprintf(stderr, "virtual gamepad: %s\n", SDL_GetError());
        return;
    }
    held = SDL_JoystickOpen(deviceIndex);
}

void Detach() {
    if (deviceIndex < 0) return;
    if (held) SDL_JoystickClose(held);
    held = nullptr;
    SDL_JoystickDetachVirtual(deviceIndex);
    deviceIndex = -1;
}

int ButtonNamed(const std::string& name) {
    static const struct {
        const char* name;
        SDL_GameControllerButton button;
    } kButtons[] = {{"a", SDL_CONTROLLER_BUTTON_A},           {"b", SDL_CONTROLLER_BUTTON_B},
                    {"start", SDL_CONTROLLER_BUTTON_START},   {"up", SDL_CONTROLLER_BUTTON_DPAD_UP},
                    {"down", SDL_CONTROLLER_BUTTON_DPAD_DOWN}, {"left", SDL_CONTROLLER_BUTTON_DPAD_LEFT},
                    {"right", SDL_CONTROLLER_BUTTON_DPAD_RIGHT}};
    for (const auto& b : kButtons)
        if (name == b.name) return b.button;
    return -1;
}

void PlayLine(const std::string& line) {
    char word[16] = "", name[16] = "", state[16] = "";
    long value = 0;
    if (std::sscanf(line.c_str(), "%15s", word) != 1) return;
    const std::string command = word;
    if (command == "attach") Attach();
    else if (command == "detach") Detach();
    else if (command == "wait" && std::sscanf(line.c_str(), "%*s %ld", &value) == 1) {
        timespec t = Now();
        t.tv_sec += value / 1000;
        t.tv_nsec += (value % 1000) * 1000000L;
        if (t.tv_nsec >= 1000000000L) {
            ++t.tv_sec;
            t.tv_nsec -= 1000000000L;
        }
        waitUntil = t;
    } else if (command == "axis" && std::sscanf(line.c_str(), "%*s %15s %ld", name, &value) == 2 && held) {
        const int axis = std::strcmp(name, "leftx") == 0 ? SDL_CONTROLLER_AXIS_LEFTX : SDL_CONTROLLER_AXIS_LEFTY;
        SDL_JoystickSetVirtualAxis(held, axis, static_cast<Sint16>(value));
    } else if (command == "button" && std::sscanf(line.c_str(), "%*s %15s %15s", name, state) == 2 && held) {
        const int button = ButtonNamed(name);
        if (button >= 0) SDL_JoystickSetVirtualButton(held, button, std::strcmp(state, "down") == 0);
    } else {
        std::fprintf(stderr, "virtual gamepad: cannot play \"%s\"\n", line.c_str());
    }
}

// Plays what is due, from the pumps of the program's own thread: SDL takes it at the pump's joystick update.
void Play() {
    if (!controllersUp) return;
    if (scriptFile < 0) {
        const char* path = std::getenv("KELMO_TEST_GAMEPAD");
        if (!path || (scriptFile = open(path, O_RDONLY | O_CLOEXEC)) < 0) return;
        playedFile = open((std::string(path) + ".at").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        char at[32] = "";
        if (playedFile >= 0 && pread(playedFile, at, sizeof at - 1, 0) > 0) played = std::atol(at);
        lseek(scriptFile, played, SEEK_SET);
    }
    char chunk[512];
    for (ssize_t n; (n = read(scriptFile, chunk, sizeof chunk)) > 0;) pending.append(chunk, static_cast<size_t>(n));
    for (size_t end; Before(waitUntil, Now()) && (end = pending.find('\n')) != std::string::npos;) {
        const std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        PlayLine(line);
        played += static_cast<long>(end + 1);
        char at[32];
        const int n = std::snprintf(at, sizeof at, "%ld\n", played);
        if (playedFile >= 0 && pwrite(playedFile, at, static_cast<size_t>(n), 0) < 0) std::perror("virtual gamepad");
    }
}

void Started(Uint32 flags, int result) {
    if (result == 0 && (flags & SDL_INIT_GAMECONTROLLER)) controllersUp = true;
    Play();
}

}  // namespace

extern "C" int SDL_InitSubSystem(Uint32 flags) {
    const int result = Real<int (*)(Uint32)>("SDL_InitSubSystem")(flags);
    Started(flags, result);
    return result;
}

extern "C" int SDL_Init(Uint32 flags) {
    const int result = Real<int (*)(Uint32)>("SDL_Init")(flags);
    Started(flags, result);
    return result;
}

extern "C" void SDL_QuitSubSystem(Uint32 flags) {
    // The program lets go of its controllers: ours goes first, as a player's would be unplugged.
    if (flags & SDL_INIT_GAMECONTROLLER) {
        Detach();
        controllersUp = false;
    }
    Real<void (*)(Uint32)>("SDL_QuitSubSystem")(flags);
}

extern "C" int SDL_PollEvent(SDL_Event* event) {
    Play();
    return Real<int (*)(SDL_Event*)>("SDL_PollEvent")(event);
}

extern "C" int SDL_WaitEventTimeout(SDL_Event* event, int timeout) {
    Play();
    return Real<int (*)(SDL_Event*, int)>("SDL_WaitEventTimeout")(event, timeout);
}
