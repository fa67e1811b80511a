/*
 * Runs a throwaway X session by forking Xvfb and then openbox, each started only once the one
 * before it has reported ready. Start points DISPLAY at the new server in this process's own
 * environment, so the tools that Run launches and the programs that Spawn forks inherit it without
 * being told. Window searches and screenshots go through Run as shell commands, and ParseXwd turns
 * the bytes of a dump into plain pixels. The destructor takes the session down in reverse and puts
 * the old DISPLAY back.
 */
#include "x_display.h"

#include <fcntl.h>
#include <regex.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <sstream>

namespace {

// Looks through PATH as a shell would: the last entry has no colon after it, so the end of the
// string closes it, and start then steps past the size and ends the loop.
bool OnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

// Ends a child of ours: asked first, then forced.
void Stop(int pid) {
    // A pid of -1 means never started. It must not reach kill, where 0 signals our whole process
    // group and -1 every process we may signal.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    // waitpid gives 0 only while the child still runs. Its pid, or -1 when there is no such child
    // to wait for, ends the loop.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// A true answer has also reaped the child, so its pid must not be signalled or waited for
// afterwards.
bool Exited(int pid) {
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == pid;
}

// Called in a forked child just before exec, which keeps descriptors 0 to 2 as set here. An empty
// logFile throws the output away.
void QuietOutput(const std::string& logFile) {
    const int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, 0);
    const int log = open(logFile.empty() ? "/dev/null" : logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (log >= 0) {
        dup2(log, 1);
        dup2(log, 2);
    }
}

// The header's numbers are stored high byte first: 00 00 00 07 reads as 7. The caller must know
// that at + 3 lies inside the bytes.
uint32_t Big32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// How far a channel's mask sits from bit 0: 0xFF0000 gives 16. A mask of 0 gives 0 instead of
// looping for ever.
int LowestBit(uint32_t mask) {
    int shift = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

// An openbox that closes the focused window on Alt+F4, as desktops do, and binds nothing else.
// Windows come back from the taskbar at once, not sliding through the screen.
const char kOpenboxConfig[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <theme><animateIconify>no</animateIconify></theme>
  <keyboard><keybind key="A-F4"><action name="Close"/></keybind></keyboard>
  <mouse></mouse>
</openbox_config>
)";

}  // namespace

bool ParseXwd(const std::vector<uint8_t>& bytes, Screenshot& shot) {
    // The fixed header is 25 numbers of 4 bytes. Shot is not touched until every check below has
    // passed.
    if (bytes.size() < 100) return false;
    const uint32_t headerSize = Big32(bytes, 0), version = Big32(bytes, 4), format = Big32(bytes, 8);
    const uint32_t width = Big32(bytes, 16), height = Big32(bytes, 20), byteOrder = Big32(bytes, 28);
    const uint32_t bitsPerPixel = Big32(bytes, 44), bytesPerLine = Big32(bytes, 48), visualClass = Big32(bytes, 52);
    const uint32_t masks[3] = {Big32(bytes, 56), Big32(bytes, 60), Big32(bytes, 64)};
    const uint32_t colours = Big32(bytes, 76);
    if (version != 7 || format != 2 || (bitsPerPixel != 32 && bitsPerPixel != 24)) return false;
    // headerSize also covers the window name after the fixed part. Then come the colour map, 12
    // bytes an entry, and the pixels. The sums are done in size_t so that large counts do not wrap
    // at 32 bits.
    const size_t colourStart = headerSize, pixelStart = colourStart + size_t{colours} * 12;
    if (bytes.size() < pixelStart + size_t{bytesPerLine} * height) return false;
    // A DirectColor window's channels index the colour map; the map holds the real ramp.
    const bool viaMap = visualClass == 5 && colours > 0;
    shot.width = static_cast<int>(width);
    shot.height = static_cast<int>(height);
    shot.rgb.assign(size_t{width} * height, 0);
    const int step = static_cast<int>(bitsPerPixel / 8);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            // Rows are bytesPerLine apart, which may be more than width * step when rows are
            // padded.
            const uint8_t* p = bytes.data() + pixelStart + size_t{y} * bytesPerLine + size_t{x} * step;
            // Byte order 0 means lowest byte first: 33 22 11 00 becomes 0x00112233. Otherwise the
            // same bytes are taken from the far end.
            uint32_t value = 0;
            for (int i = 0; i < step; ++i)
                value |= uint32_t{p[byteOrder == 0 ? i : step - 1 - i]} << (8 * i);
            uint32_t out = 0;
            for (int c = 0; c < 3; ++c) {
                const uint32_t v = (value & masks[c]) >> LowestBit(masks[c]);
                uint32_t channel = v & 0xFF;
                if (viaMap && v < colours) {
                    // An entry is a 4-byte pixel number, then red, green and blue of 2 bytes each.
                    // For v = 2 and green (c = 1) that is 24 + 4 + 2 = 30 bytes into the map.
                    const size_t entry = colourStart + size_t{v} * 12 + 4 + 2 * c;
                    channel = bytes[entry];  // the high byte of a 16-bit component
                }
                out |= channel << (16 - 8 * c);
            }
            shot.rgb[size_t{y} * width + x] = out;
        }
    return true;
}

std::string XDisplay::MissingTools() {
    std::string missing;
    for (const char* tool : {"Xvfb", "openbox", "xdotool", "xwd", "xwininfo", "setxkbmap", "xlogo", "timeout"})
        if (!OnPath(tool)) missing += std::string(missing.empty() ? "" : " ") + tool;
    return missing;
}

// On failure, whatever has already started stays recorded for the destructor to stop. The scratch
// directory must exist, as nothing here creates it.
bool XDisplay::Start(const std::string& scratchDir, int width, int height, std::string& problem) {
    configHome = scratchDir + "/.config-home";
    int ready[2];
    if (pipe(ready) != 0) {
        problem = "no pipe";
        return false;
    }
    serverPid = fork();
    if (serverPid == 0) {
        close(ready[0]);
        QuietOutput(scratchDir + "/xvfb.log");
        // The pipe's write end keeps its number across exec, so Xvfb can be told it as plain text.
        const std::string fd = std::to_string(ready[1]);
        const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", screen.c_str(),
               "-noreset", static_cast<char*>(nullptr));
        // Leaves without running exit handlers or flushing stdio buffers, both of which are copies
        // of the test's own.
        _exit(127);
    }
    // With our copy of the write end closed, a server that dies gives end of file at once instead
    // of a wait of 15 seconds.
    close(ready[1]);
    // The server picks a free display itself and writes its number once it takes clients.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{ready[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char c[16];
        const ssize_t n = read(ready[0], c, sizeof c);
        if (n <= 0) break;
        number.append(c, static_cast<size_t>(n));
    }
    close(ready[0]);
    if (number.empty() || number.find('\n') == std::string::npos) {
        problem = "Xvfb did not start (see " + scratchDir + "/xvfb.log)";
        return false;
    }
    number.erase(number.find('\n'));
    if (const char* old = std::getenv("DISPLAY")) {
        hadDisplay = true;
        oldDisplay = old;
    }
    setenv("DISPLAY", (":" + number).c_str(), 1);
    displaySet = true;

    const std::string config = scratchDir + "/openbox-rc.xml", readyFile = scratchDir + "/openbox-ready";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // openbox reads it.
    std::ofstream(config) << kOpenboxConfig;
    managerPid = fork();
    if (managerPid == 0) {
        QuietOutput(scratchDir + "/openbox.log");
        setenv("HOME", scratchDir.c_str(), 1);
        // openbox runs this command once it is up, so the file's appearance is the signal waited
        // for below.
        const std::string startup = "touch " + readyFile;
        execlp("openbox", "openbox", "--sm-disable", "--config-file", config.c_str(), "--startup", startup.c_str(),
               static_cast<char*>(nullptr));
        _exit(127);
    }
    const auto managerDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (access(readyFile.c_str(), F_OK) != 0) {
        if (Exited(managerPid) || std::chrono::steady_clock::now() > managerDeadline) {
            managerPid = -1;
            problem = "openbox did not start (see " + scratchDir + "/openbox.log)";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Programs go first, then the window manager, then the server, so each can still reach its display
// while it shuts down. A child that ignores SIGTERM costs 5 seconds here.
XDisplay::~XDisplay() {
    for (int pid : spawned) Stop(pid);
    Stop(managerPid);
    Stop(serverPid);
    if (displaySet) {
        if (hadDisplay) setenv("DISPLAY", oldDisplay.c_str(), 1);
        else unsetenv("DISPLAY");
    }
}

// The timeout prefix applies to the first command of the line, so pass one simple command. Only
// standard output is captured. A command cut off by SIGTERM gives timeout's own code, 124.
int XDisplay::Run(const std::string& command, std::string* output, int timeoutSeconds) {
    const std::string bounded = "timeout -k 2 " + std::to_string(timeoutSeconds) + " " + command;
    FILE* pipe = popen(bounded.c_str(), "r");
    if (!pipe) return -1;
    std::string text;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    const int status = pclose(pipe);
    if (output) *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string XDisplay::GameWindows(const std::string& titlePattern, int seconds, bool onlyVisible) {
    regex_t title;
    if (regcomp(&title, titlePattern.c_str(), REG_EXTENDED | REG_NOSUB) != 0) return "";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        std::string ids, found;
        Run(std::string("xdotool search ") + (onlyVisible ? "--onlyvisible " : "") + "--class '^kelmo$'", &ids);
        std::istringstream lines(ids);
        for (std::string id; std::getline(lines, id);) {
            std::string name;
            if (id.empty() || Run("xdotool getwindowname " + id, &name) != 0) continue;
            // xdotool ends the name with a newline, which would keep a pattern ending in $ from
            // matching.
            name = name.substr(0, name.find('\n'));
            if (regexec(&title, name.c_str(), 0, nullptr, 0) == 0) found += id + "\n";
        }
        // Tested after the search, so seconds = 0 still looks once.
        if (!found.empty() || std::chrono::steady_clock::now() >= deadline) {
            regfree(&title);
            return found;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

Screenshot XDisplay::Shot(const std::string& window) {
    std::string bytes;
    Screenshot shot;
    if (Run("xwd -silent -id " + window, &bytes) != 0) return shot;
    if (!ParseXwd(std::vector<uint8_t>(bytes.begin(), bytes.end()), shot)) shot = Screenshot{};
    return shot;
}

// A failed exec still returns a pid, since the child exits with 127 on its own; only a failed fork
// gives -1.
int XDisplay::Spawn(const std::vector<std::string>& argv) {
    const int pid = fork();
    if (pid == 0) {
        QuietOutput("");
        // What it remembers stays in the test's own directory, never in the machine's ~/.config.
        if (!configHome.empty()) setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    if (pid > 0) spawned.push_back(pid);
    return pid;
}
