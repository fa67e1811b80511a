/*
 * Gives tests a scratch directory, launches the program there as a child process, drives it and
 * reads back what it drew. A GameDir holds copies of the assets. A Player owns a GameDir and, at
 * each start, makes a fresh FIFO and frame directory and calls StartGame. Input then travels as
 * text lines through the FIFO, and results return as numbered PNG files, an error file and an exit
 * code. WaitGame reaps the children, so a started process id must reach it once, and Start must
 * come before any input.
 */
#include "e2e_support.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace {
const char* const kAssetNames[] = {"pijlrd.raw", "pijlbl.raw", "vierk.raw", "rond.raw",
                                   "dapsel.raw", "dapsel.act", "kelmo.ini"};
}

// A file that cannot be opened yields the same empty vector as an empty one, so callers cannot
// tell the two apart.
std::vector<uint8_t> ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

GameDir::GameDir() {
    // mkdtemp writes the unique name over the X's in place, so this has to be a writable array,
    // not a pointer to a literal.
    char templ[] = "/tmp/kelmo-test-XXXXXX";
    path = mkdtemp(templ);
    for (const char* name : kAssetNames) {
        const std::vector<uint8_t> bytes = ReadWholeFile(std::string(KELMO_RUN_DIR) + "/" + name);
        Write(name, std::string(bytes.begin(), bytes.end()));
    }
}

GameDir::~GameDir() {
    // Any value keeps the directory for inspection, even an empty one, because only the variable's
    // presence is tested.
    if (std::getenv("KELMO_KEEP_TEST_DIRS")) return;
    std::string command = "rm -rf '" + path + "'";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", path.c_str());
}

std::string GameDir::File(const std::string& name) const {
    return path + "/" + name;
}

void GameDir::Write(const std::string& name, const std::string& content) const {
    std::ofstream out(File(name), std::ios::binary | std::ios::trunc);
    out << content;
}

std::vector<uint8_t> GameDir::Read(const std::string& name) const {
    return ReadWholeFile(File(name));
}

std::string GameDir::FramesDir() const {
    const std::string dir = File("frames");
    // The result is ignored so that later calls, which find the directory already there, still
    // return its path.
    mkdir(dir.c_str(), 0755);
    return dir;
}

int CountFrameFiles(const std::string& dir) {
    int count = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const size_t n = std::strlen(e->d_name);
            // A frame name is six digits and ".png", as in 000012.png: ten characters with the
            // suffix at offset 6. The length test runs first, so the offset never passes the end
            // of a shorter name.
            if (n == 10 && std::strcmp(e->d_name + 6, ".png") == 0) ++count;
        }
        closedir(d);
    }
    return count;
}

IndexedImage ReadFrameFile(const std::string& dir, int number) {
    char name[32];
    std::snprintf(name, sizeof name, "/%06d.png", number);
    IndexedImage image;
    ReadIndexedPng(dir + name, image);
    return image;
}

int GameDir::FrameCount() const {
    // Built with File rather than FramesDir, so counting does not create the directory; one that
    // does not exist counts as 0.
    return CountFrameFiles(File("frames"));
}

IndexedImage GameDir::Frame(int number) const {
    return ReadFrameFile(File("frames"), number);
}

bool WaitUntil(const std::function<bool()>& done, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last try after the deadline catches a condition that came true during the final sleep,
    // and means done() is asked at least once even when seconds is 0.
    return done();
}

Point CellPoint(int column, int row) {
    // Cells count from 0 and are not checked: column 2, row 1 gives (242, 97), while column 3
    // would give x = 343, beyond the 320-pixel width.
    return {101 * column + 40, 72 * row + 25};
}

void Player::Start(const std::string& cableSetting, const std::vector<std::string>& extra) {
    setting = cableSetting;
    environment = extra;
    Restart();
}

void Player::Restart() {
    // The count goes into every name of this start: the second one uses input2.fifo, frames2 and
    // stderr2.txt. mkfifo fails on a name that exists, and old frames would be counted with the
    // new ones.
    ++incarnation;
    const std::string n = std::to_string(incarnation);
    mkdir(FramesDir().c_str(), 0755);
    const std::string fifo = dir.File("input" + n + ".fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    // The case's own variables first: the first of two settings of one variable wins.
    std::vector<std::string> env = environment;
    for (const std::string& e : {std::string("KELMO_VIDEO=none"), "KELMO_INPUT=" + fifo, "KELMO_FRAMES=" + FramesDir()})
        env.push_back(e);
    if (!setting.empty()) env.push_back("KELMO_COM1=" + setting);
    // A hard limit of 0 means none was asked for. The old pid is overwritten here, so the previous
    // program must already have been ended by Kill or Quit.
    pid = StartGame(dir, env, dir.File("stderr" + n + ".txt"), arguments, openFiles.rlim_max ? &openFiles : nullptr);
    // Read-write, so opening never waits for the program and its end never sees a writer leave.
    input = open(fifo.c_str(), O_RDWR);
    ASSERT_GE(input, 0);
    // The pointer where it was, so the new program's first sample is the same.
    Say(pointer, 0);
}

void Player::Kill() {
    // The guard matters because kill() with -1 signals every process the user may signal. After
    // Quit, pid is already -1 and Kill only closes the FIFO.
    if (pid > 0) {
        kill(pid, SIGKILL);
        WaitGame(pid, 5);
    }
    pid = -1;
    if (input >= 0) close(input);
    input = -1;
}

void Player::Say(Point p, int buttons, const std::string& bytes) {
    // Remembered so that Type and Restart can repeat the position. The bytes must bring their own
    // leading space: (40, 25), no buttons and " 104 13" make the line "40 25 0 104 13".
    pointer = p;
    const std::string line = std::to_string(p.x) + " " + std::to_string(p.y) + " " + std::to_string(buttons) + bytes + "\n";
    ASSERT_EQ(write(input, line.data(), line.size()), static_cast<ssize_t>(line.size()));
}

void Player::Type(const std::string& bytes) {
    Say(pointer, 0, bytes);
}

int Player::Quit(int seconds) {
    Type(" 27");
    const int code = WaitGame(pid, seconds);
    pid = -1;
    return code;
}

std::string Player::FramesDir() const {
    return dir.File("frames" + std::to_string(incarnation));
}

int Player::FrameCount() const {
    return CountFrameFiles(FramesDir());
}

IndexedImage Player::Frame(int number) const {
    return ReadFrameFile(FramesDir(), number);
}

IndexedImage Player::Latest() const {
    // Relies on frames being numbered from 1 without gaps, so that the count is also the last
    // number.
    return Frame(FrameCount());
}

// The program is killed and reaped in this body, before the member dir is destroyed and its
// directory removed.
Player::~Player() {
    if (input >= 0) close(input);
    if (pid > 0) {
        kill(pid, SIGKILL);
        WaitGame(pid, 5);
    }
}

namespace {

// A listener on every address would ask the home router and start a tor from the machine's own namespace:
// no test's program does unless the test says so itself (its own setting comes first and wins).
void AskNoRouterNorTor(std::vector<std::string>& env) {
    env.push_back("KELMO_ROUTER=off");
    env.push_back("KELMO_ONION=off");
}

// The remembered settings a test's program reads and writes are its own, never the machine's ~/.config:
// a directory inside `where`, unless the test chose one.
void GiveOwnSettings(std::vector<std::string>& env, const std::string& where) {
    for (const std::string& e : env)
        if (e.rfind("XDG_CONFIG_HOME=", 0) == 0) return;
    std::string place = where;
    // The child runs inside `where`, so a relative path would be resolved there a second time:
    // "run" started from /work must become /work/run/.config-home. StartProgram calls this before
    // its fork, while the current directory is still the test's; StartGame calls it after chdir,
    // but a GameDir path starts with /tmp and skips this branch.
    if (place.empty() || place[0] != '/') {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd)) place = std::string(cwd) + "/" + place;
    }
    env.push_back("XDG_CONFIG_HOME=" + place + "/.config-home");
}

}  // namespace

int StartGame(const GameDir& dir, const std::vector<std::string>& environment, const std::string& errorFile,
              const std::vector<std::string>& arguments, const rlimit* openFiles) {
    const pid_t pid = fork();
    if (pid == 0) {
        // From here to execve the code runs in the child. Failures leave through _exit, which
        // skips the exit handlers and stdio buffers inherited from the test; WaitGame then reports
        // 126 for failed preparation or 127 for a failed exec.
        if (chdir(dir.path.c_str()) != 0) _exit(126);
        // Under a low limit the program counts what it has open: nothing of the test's is left to it.
        if (openFiles && (syscall(SYS_close_range, 3U, ~0U, 0U) != 0 || setrlimit(RLIMIT_NOFILE, openFiles) != 0))
            _exit(126);
        // Opened after the closing above, which would otherwise take it away again. With 0 to 2
        // open, this file and /dev/null then land on 3 and 4, stay open and count towards the
        // limit.
        const int err = open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err >= 0) dup2(err, 2);
        const int devNull = open("/dev/null", O_RDWR);
        dup2(devNull, 0);
        dup2(devNull, 1);
        std::vector<std::string> env = environment;
        // Unless a test lays a cable, COM1 is one that leads nowhere, never the machine's own port.
        bool hasCable = false;
        for (const std::string& e : env) hasCable = hasCable || e.rfind("KELMO_COM1=", 0) == 0;
        if (!hasCable) env.push_back("KELMO_COM1=tcp:127.0.0.1:9");
        AskNoRouterNorTor(env);
        GiveOwnSettings(env, dir.path);
        env.push_back(std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"));
        for (const char* keep : {"DISPLAY", "XAUTHORITY", "ASAN_OPTIONS", "UBSAN_OPTIONS", "HOME", "TZ"})
            if (std::getenv(keep)) env.push_back(std::string(keep) + "=" + std::getenv(keep));
        std::vector<char*> envp;
        // The pointers lead into the strings themselves, so env must be complete by now: another
        // push_back could move the strings and leave them dangling. The same holds for words and
        // argv below.
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> words = {KELMO_BINARY};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        execve(KELMO_BINARY, argv.data(), envp.data());
        _exit(127);
    }
    return pid;
}

int StartProgram(const std::string& where, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment, const std::string& outputFile,
                 const std::string& errorFile) {
    // Copies, because execve wants writable char pointers and the defaults are appended after the
    // caller's variables. No PATH is added and none is searched: arguments must not be empty, and
    // its first entry must be a path that is valid from `where`.
    std::vector<std::string> args = arguments, env = environment;
    AskNoRouterNorTor(env);
    GiveOwnSettings(env, where);
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // Comes before the files are opened, so relative output and error names are taken from
        // `where`.
        if (chdir(where.c_str()) != 0) _exit(126);
        const int devNull = open("/dev/null", O_RDWR);
        const int out = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(devNull, 0);
        dup2(out >= 0 ? out : devNull, 1);
        dup2(err >= 0 ? err : devNull, 2);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    return pid;
}

// Polls every 20 ms instead of blocking, so the timeout can be kept. The child is asked before the
// clock is, so one that has already ended is reported even with a timeout of 0.
int WaitGame(int pid, int timeoutSeconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // SIGKILL cannot be ignored, so this blocking wait ends soon and leaves no zombie.
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A program ended by a signal of its own, such as a crash, also gives -1, just like a timeout.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

RunResult RunGame(const GameDir& dir, const std::vector<std::string>& environment, int timeoutSeconds) {
    const std::string errorFile = dir.File("stderr.txt");
    RunResult result;
    // Waiting comes before reading, so the error text is complete. The file is truncated at each
    // start, so it holds the latest run only.
    result.exitCode = WaitGame(StartGame(dir, environment, errorFile), timeoutSeconds);
    const std::vector<uint8_t> text = ReadWholeFile(errorFile);
    result.errorText.assign(text.begin(), text.end());
    return result;
}

bool ReadIndexedPng(const std::string& path, IndexedImage& image) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // With no error handlers given, libpng reports a failure by jumping back here, so this must be
    // set before the first read call. What image holds then depends on how far reading got.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    // Only 8-bit palette images pass: one byte a pixel is what lets the rows below be read
    // straight into pixels, unconverted.
    if (png_get_color_type(png, info) != PNG_COLOR_TYPE_PALETTE || png_get_bit_depth(png, info) != 8) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return false;
    }
    image.width = static_cast<int>(png_get_image_width(png, info));
    image.height = static_cast<int>(png_get_image_height(png, info));
    png_colorp colours = nullptr;
    int count = 0;
    // colours points into memory owned by info, so the entries are copied out before the
    // structures are destroyed. Entry i ends up at bytes 3i to 3i + 2.
    png_get_PLTE(png, info, &colours, &count);
    image.palette.clear();
    for (int i = 0; i < count; ++i) {
        image.palette.push_back(colours[i].red);
        image.palette.push_back(colours[i].green);
        image.palette.push_back(colours[i].blue);
    }
    // Widened before multiplying, so the product is not computed in int. A 320 x 200 frame takes
    // 64000 bytes, with row y starting at y * 320.
    image.pixels.assign(static_cast<size_t>(image.width) * image.height, 0);
    for (int y = 0; y < image.height; ++y) png_read_row(png, image.pixels.data() + y * image.width, nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return true;
}

// GCC announces the address sanitizer with a macro, Clang through __has_feature. That test is
// nested because a preprocessor without __has_feature could not parse it in the same condition.
bool RunningUnderSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

// The processes whose environment holds this mark: the launcher's copies inherit it.
std::vector<int> Marked(const std::string& mark) {
    std::vector<int> found;
    DIR* proc = opendir("/proc");
    if (!proc) return found;
    while (dirent* e = readdir(proc)) {
        const int pid = std::atoi(e->d_name);
        // Names that are not numbers, such as "self", become 0 and are skipped.
        if (pid <= 0) continue;
        const std::vector<uint8_t> env = ReadWholeFile(std::string("/proc/") + e->d_name + "/environ");
        std::string text(env.begin(), env.end());
        // The entries are separated by NUL bytes. With newlines instead, and one added in front,
        // only a whole entry matches: a mark ending in "abc" does not find one ending in "abcd".
        // An environment that cannot be read is empty and matches nothing.
        for (char& c : text)
            if (c == '\0') c = '\n';
        if (("\n" + text).find("\n" + mark + "\n") != std::string::npos) found.push_back(pid);
    }
    closedir(proc);
    return found;
}

std::string MarkFor(const GameDir& dir) {
    // The directory name is unique to its GameDir, so tests running side by side do not find each
    // other's processes. The caller has to put this entry in the environment it starts the
    // launcher with.
    return "KELMO_TEST_MARK=" + dir.path;
}
