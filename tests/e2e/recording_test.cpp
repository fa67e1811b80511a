// The real program recording a game and replaying it: a replay shows the same frames and sends
// the same bytes as the game did, wherever it runs; a program killed mid-game leaves a recording
// that replays up to the kill; bad recordings and bad combinations are refused before anything
// is written; a changed frame or byte is caught.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fault_support.h"
#include "loopback.h"
#include "recording_support.h"
#include "two_players.h"

namespace {

bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

bool EmptyDirectory(const std::string& path) {
    DIR* d = opendir(path.c_str());
    if (!d) return false;
    bool empty = true;
    while (dirent* e = readdir(d)) empty = empty && (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, ".."));
    closedir(d);
    return empty;
}

std::string Text(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Where two byte streams first differ, for a failure's message.
std::string FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    return "lengths " + std::to_string(a.size()) + " and " + std::to_string(b.size()) + ", first difference at " +
           std::to_string(i);
}

// A replay of `recording`, headless, from an empty directory of its own, the game's files found through
// KELMO_DIR in a copy whose settings select no port: were they read, the game would stop. A file
// named in `changed` has one byte changed in that copy.
struct HeadlessReplay {
    ScratchDir scratch;
    GameDir assets;
    std::string frames;
    RunResult result;

    explicit HeadlessReplay(const std::string& recording, const std::string& changed = "") {
        assets.Write("kelmo.ini", "COM9\r\n");
        if (!changed.empty()) {
            std::vector<uint8_t> bytes = assets.Read(changed);
            bytes.at(bytes.size() / 2) ^= 1;
            WriteWholeFile(assets.File(changed), bytes);
        }
        frames = scratch.MakeDir("frames");
        result = RunKelmo(scratch.MakeDir("elsewhere"), {},
                          {"KELMO_VIDEO=none", "KELMO_REPLAY=" + recording, "KELMO_FRAMES=" + frames,
                           "KELMO_DIR=" + assets.path},
                          90);
    }
};

class RecordingOfAGame : public TwoPlayers {
protected:
    // As StartBoth, with each end that records writing "game.kelmo" in its directory.
    void StartRecording(const Point (&rest)[2], const bool (&records)[2]) {
        cable = std::make_unique<Cable>(Cable::Kind::Tcp);
        for (int e = 0; e < 2; ++e)
            players[e].Start(cable->Setting(e), records[e] ? std::vector<std::string>{"KELMO_RECORD=" + Recording(e)}
                                                           : std::vector<std::string>{});
        for (int e = 0; e < 2; ++e) players[e].Say(rest[e], 0);
        cable->Connect();
        ASSERT_TRUE(WaitUntil([this] { return RolesSettled(); })) << "roles never settled" << Describe();
        ASSERT_NO_FATAL_FAILURE(TakeRoles());
    }

    std::string Recording(int end) const { return players[end].dir.File("game.kelmo"); }
};

TEST_F(RecordingOfAGame, EachEndReplaysItsGameFrameForFrameAndSentExactlyWhatTheWireCarried) {
    ASSERT_NO_FATAL_FAILURE(StartRecording({{10, 10}, {200, 150}}, {true, true}));
    const int first = EndOf(1), second = 1 - first;
    ASSERT_NO_FATAL_FAILURE(Click(first, 0, 0));
    ASSERT_NO_FATAL_FAILURE(Click(second, 1, 0));
    ASSERT_NO_FATAL_FAILURE(Click(first, 0, 1));
    ASSERT_NO_FATAL_FAILURE(Click(second, 1, 1));
    players[first].Type(TypeLine("Hi"));
    players[second].Type(TypeLine("Ok"));
    ASSERT_TRUE(WaitUntil([&] { return Count(0, 21) == 1 && Count(1, 21) == 1; })) << "no chat" << Describe();
    ASSERT_NO_FATAL_FAILURE(Click(first, 0, 2));
    ASSERT_EQ(Count(first, 27), 1) << "player 1 filled column 0 but sent no win" << Describe();
    for (Player& p : players) p.Type(" 27");
    for (Player& p : players) {
        ASSERT_EQ(WaitGame(p.pid, 20), 0);
        p.pid = -1;
    }

    for (int end = 0; end < 2; ++end) {
        SCOPED_TRACE("end " + std::to_string(end));
        struct stat st;
        ASSERT_EQ(stat(Recording(end).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);

        const DecodedRecording recording = DecodeRecording(ReadWholeFile(Recording(end)));
        ASSERT_EQ(recording.problem, "");
        ASSERT_FALSE(recording.records.empty());
        EXPECT_EQ(recording.records.back().record.kind, RecordKind::End);
        EXPECT_EQ(recording.records.back().record.byte, 0);
        // What the game sent before its end of the cable was connected went nowhere, as on a cable
        // not yet plugged in; the recording keeps it, for a replay sends it too. From then on, all is on the wire.
        const std::vector<uint8_t> sent = RecordedBytes(recording, RecordKind::Sent), wire = cable->Sent(end);
        ASSERT_LE(wire.size(), sent.size());
        const size_t lost = sent.size() - wire.size();
        EXPECT_TRUE(std::equal(wire.begin(), wire.end(), sent.begin() + static_cast<long>(lost)))
            << FirstDifference(std::vector<uint8_t>(sent.begin() + static_cast<long>(lost), sent.end()), wire);
        size_t sentUnconnected = 0;  // an upper bound: sent before the first byte came in
        for (const PlacedRecord& p : recording.records) {
            if (p.record.kind == RecordKind::Received) break;
            sentUnconnected += p.record.kind == RecordKind::Sent;
        }
        EXPECT_LE(lost, sentUnconnected);
        // What came in was taken in the order it came; the last bytes may have come after the program stopped.
        const std::vector<uint8_t> received = RecordedBytes(recording, RecordKind::Received);
        const std::vector<uint8_t> came = cable->Delivered(1 - end);
        ASSERT_LE(received.size(), came.size());
        EXPECT_TRUE(std::equal(received.begin(), received.end(), came.begin())) << FirstDifference(received, came);
        EXPECT_GT(received.size(), came.size() / 2);

        const HeadlessReplay replay(Recording(end));
        EXPECT_EQ(replay.result.exitCode, 0);
        EXPECT_EQ(replay.result.errorText, "");
        const int written = players[end].FrameCount();
        ASSERT_GT(written, 20);
        EXPECT_EQ(CountFrameFiles(replay.frames), written);
        EXPECT_EQ(FirstDifferentFrameFile(players[end].FramesDir(), replay.frames, written), 0);
    }
}

TEST_F(RecordingOfAGame, AProgramKilledMidGameReplaysUpToItsLastFramesAndSaysWhereItWasCut) {
    ASSERT_NO_FATAL_FAILURE(StartRecording({{10, 10}, {200, 150}}, {true, false}));
    const int first = EndOf(1), second = 1 - first;
    ASSERT_NO_FATAL_FAILURE(Click(first, 0, 0));
    ASSERT_NO_FATAL_FAILURE(Click(second, 1, 1));
    ASSERT_NO_FATAL_FAILURE(Click(first, 2, 0));
    // Both pointers on the move, so bytes flow both ways when the program goes.
    players[0].Say({150, 90}, 0);
    players[1].Say({30, 120}, 0);
    const size_t sentBefore = cable->Sent(0).size(), cameBefore = cable->Sent(1).size();
    ASSERT_TRUE(WaitUntil([&] { return cable->Sent(0).size() > sentBefore + 20 && cable->Sent(1).size() > cameBefore + 20; }));
    players[0].Kill();
    const int written = players[0].FrameCount();
    ASSERT_GT(written, 10);

    const DecodedRecording recording = DecodeRecording(ReadWholeFile(Recording(0)));
    ASSERT_EQ(recording.problem, "");
    ASSERT_FALSE(recording.records.empty());
    ASSERT_NE(recording.records.back().record.kind, RecordKind::End);
    const ReplayPosition cut = PositionAt(recording, recording.records.size());

    const HeadlessReplay replay(Recording(0));
    EXPECT_EQ(replay.result.exitCode, 1);
    EXPECT_EQ(replay.result.errorText, "kelmo: " + Recording(0) + ": the recording is cut short in pass " +
                                           std::to_string(cut.pass) + ", after frame " + std::to_string(cut.frame) +
                                           " (its program was stopped there); replayed up to that point (error 1)\n");
    const int replayed = CountFrameFiles(replay.frames);
    EXPECT_EQ(replayed, static_cast<int>(cut.frame));
    // A frame goes into the recording just before its file: the kill may fall between the two,
    // or in the middle of the file.
    EXPECT_LE(replayed, written + 1);
    EXPECT_GE(replayed, written - 2) << "the recording lost more than its last frames";
    EXPECT_EQ(FirstDifferentFrameFile(players[0].FramesDir(), replay.frames, std::min(replayed, written - 1)), 0);
}

// A short game against the test as the peer, recorded, so every kind of record is in it; made once.
class RecordingChecks : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        made = new GameDir;
        TcpPeer peer;
        std::string script;
        for (int i = 0; i < 6; ++i) script += "70 40 0\n";
        script += "70 40 1\n";
        for (int i = 0; i < 8; ++i) script += "70 40 0\n";
        script += "120 90 0" + TypeLine("Hi") + "\n";
        for (int i = 0; i < 6; ++i) script += std::to_string(120 + 10 * i) + " 90 0\n";
        made->Write("input.txt", script);
        const int pid = StartGame(*made,
                                  {"KELMO_VIDEO=none", "KELMO_INPUT=" + made->File("input.txt"),
                                   "KELMO_FRAMES=" + made->FramesDir(), "KELMO_COM1=" + peer.Setting(),
                                   "KELMO_RECORD=" + made->File("good.kelmo")},
                                  made->File("stderr.txt"));
        if (peer.Accept(20)) peer.Send(SettlingBytes());
        exitCode = WaitGame(pid, 60);
    }

    static void TearDownTestSuite() {
        delete made;
        made = nullptr;
    }

    void SetUp() override {
        ASSERT_EQ(exitCode, 0) << Text(made->Read("stderr.txt"));
        good = ReadWholeFile(Good());
        decoded = DecodeRecording(good);
        ASSERT_EQ(decoded.problem, "");
        ASSERT_GT(RecordedBytes(decoded, RecordKind::Received).size(), 0u);
        ASSERT_GT(RecordedBytes(decoded, RecordKind::Sent).size(), 0u);
    }

    static std::string Good() { return made->File("good.kelmo"); }

    // Runs the program headless on this setting, in an empty directory, with an empty frame
    // directory and a game directory that does not exist yet; what it wrote is left to look at.
    struct Attempt {
        RunResult result;
        int frames = 0;
        bool gameDirMade = false;
        bool workDirTouched = false;
    };
    Attempt Try(const ScratchDir& scratch, const std::string& name, const std::vector<std::string>& arguments,
                const std::vector<std::string>& environment, long addressSpaceKilobytes = 0) const {
        const std::string where = scratch.MakeDir(name + "/where"), frames = scratch.MakeDir(name + "/frames");
        const std::string gameDir = scratch.File(name + "/game");
        std::vector<std::string> env = environment;
        for (const std::string& e : {std::string("KELMO_VIDEO=none"), "KELMO_FRAMES=" + frames, "KELMO_DIR=" + gameDir})
            env.push_back(e);
        Attempt a;
        a.result = RunKelmo(where, arguments, env, 30, addressSpaceKilobytes);
        a.frames = CountFrameFiles(frames);
        a.gameDirMade = Exists(gameDir);
        a.workDirTouched = !EmptyDirectory(where);
        return a;
    }

    static GameDir* made;
    static int exitCode;
    std::vector<uint8_t> good;
    DecodedRecording decoded;
};

GameDir* RecordingChecks::made = nullptr;
int RecordingChecks::exitCode = -1;

TEST_F(RecordingChecks, ABadRecordingIsRefusedInOneLineBeforeAnythingIsWritten) {
    ScratchDir scratch;
    const size_t head = decoded.firstRecord;
    std::vector<uint8_t> random(4096);
    std::mt19937 dice(7);
    for (uint8_t& b : random) b = static_cast<uint8_t>(dice());
    random[0] = 'k';
    std::vector<uint8_t> garbage(good.begin(), good.begin() + static_cast<long>(head));
    garbage.insert(garbage.end(), 64, 0xFF);
    std::vector<uint8_t> version2 = good;
    version2[8] = 2;
    // A record deep inside, so only a walk over the whole recording finds it.
    const PlacedRecord& deep = decoded.records[NthRecord(decoded, RecordKind::Frame, 12)];
    std::vector<uint8_t> unknownKind = good;
    unknownKind[deep.begin] = 0;
    std::vector<uint8_t> past = good;
    past.push_back(static_cast<uint8_t>(RecordKind::NoKey));

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string reason;
    };
    const Case cases[] = {
        {"empty", {}, "is empty: no recording was written"},
        {"cut-in-head", std::vector<uint8_t>(good.begin(), good.begin() + 5), "is cut short inside its head"},
        {"png", ReadWholeFile(made->FramesDir() + "/000001.png"), "is not a kelmo recording"},
        {"random", random, "is not a kelmo recording"},
        {"head-then-garbage", garbage, "damaged at byte " + std::to_string(head) + ": a record of unknown kind 255"},
        {"version-2", version2, "is a recording of format version 2; this kelmo reads version 1"},
        {"unknown-kind-inside", unknownKind,
         "damaged at byte " + std::to_string(deep.begin) + ": a record of unknown kind 0"},
        {"bytes-after-end", past, "damaged at byte " + std::to_string(good.size()) + ": bytes after the program's end"},
    };
    struct Refused {
        std::string path, reason;
        long addressSpaceKilobytes = 0;  // the program's bound, 0 for none
    };
    std::vector<Refused> refused;
    for (const Case& c : cases) {
        ASSERT_TRUE(c.bytes.size() != 0 || std::string(c.name) == "empty") << c.name;
        WriteWholeFile(scratch.File(std::string(c.name) + ".kelmo"), c.bytes);
        refused.push_back({scratch.File(std::string(c.name) + ".kelmo"), c.reason});
    }
    refused.push_back({scratch.MakeDir("a-directory"), "is not a file"});
    refused.push_back({scratch.File("missing.kelmo"), "No such file or directory"});
    // Nobody writes to it: an open that waits for a writer never returns.
    ASSERT_EQ(mkfifo(scratch.File("fifo.kelmo").c_str(), 0600), 0);
    refused.push_back({scratch.File("fifo.kelmo"), "is not a file"});
    // A gibibyte of zeros that takes no disk; under a bound of half its size the program could not hold it
    // (the sanitizers reserve terabytes of address space, so there it runs unbounded).
    const std::string huge = scratch.File("huge.kelmo");
    const int hugeFile = open(huge.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(hugeFile, 0);
    ASSERT_EQ(ftruncate(hugeFile, off_t{1} << 30), 0);
    close(hugeFile);
    refused.push_back({huge, "is not a kelmo recording", RunningUnderSanitizer() ? 0 : 512 * 1024});

    for (size_t i = 0; i < refused.size(); ++i) {
        const Refused& r = refused[i];
        SCOPED_TRACE(r.path);
        const auto began = std::chrono::steady_clock::now();
        const Attempt a = Try(scratch, "run" + std::to_string(i), {}, {"KELMO_REPLAY=" + r.path}, r.addressSpaceKilobytes);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
        EXPECT_EQ(a.result.exitCode, 1);
        EXPECT_EQ(a.result.errorText, "kelmo: " + r.path + ": " + r.reason + " (error 1)\n");
        EXPECT_EQ(a.frames, 0);
        EXPECT_FALSE(a.gameDirMade);
        EXPECT_FALSE(a.workDirTouched);
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.2f s", took.count());
        if (r.path == huge)
            ReportFigure("replay_of_a_gibibyte", "exit " + std::to_string(a.result.exitCode) + " in " + seconds +
                                                     (r.addressSpaceKilobytes ? " under a 512 MB bound" : ", unbounded"));
        if (r.path == scratch.File("fifo.kelmo"))
            ReportFigure("replay_of_a_fifo", "exit " + std::to_string(a.result.exitCode) + " in " + seconds);
    }
}

TEST_F(RecordingChecks, ARecordingDoesNotGoWithAnotherRecordingInputTwoCopiesOrACable) {
    ScratchDir scratch;
    const std::string fresh = scratch.File("fresh.kelmo");
    struct Case {
        const char* name;
        std::vector<std::string> arguments, environment;
        std::string named;  // what the message names
    };
    const Case cases[] = {
        {"record-and-replay", {}, {"KELMO_RECORD=" + fresh, "KELMO_REPLAY=" + Good()}, "KELMO_REPLAY"},
        {"replay-with-input", {}, {"KELMO_REPLAY=" + Good(), "KELMO_INPUT=" + made->File("input.txt")}, "KELMO_INPUT"},
        {"replay-two", {"--replay", Good(), "--two"}, {}, "--two"},
        {"replay-computer", {"--replay", Good(), "--computer"}, {}, "--computer"},
        {"replay-cable", {"--replay", Good(), "--cable", "tcp:127.0.0.1:1"}, {}, "--cable"},
        {"record-nowhere", {"--record", scratch.File("none/game.kelmo")}, {}, scratch.File("none/game.kelmo")},
        // A recording takes the place of a file or a link alone; a FIFO with no reader would hold the start.
        {"record-onto-a-fifo", {"--record", scratch.File("fifo")}, {}, scratch.File("fifo") + ": is not a file"},
        {"record-onto-a-directory", {"--record", scratch.path}, {}, scratch.path + ": is not a file"},
    };
    ASSERT_EQ(mkfifo(scratch.File("fifo").c_str(), 0600), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Attempt a = Try(scratch, c.name, c.arguments, c.environment);
        EXPECT_EQ(a.result.exitCode, 1);
        const std::vector<std::string> lines = Lines(a.result.errorText);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0].rfind("kelmo: ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(c.named), std::string::npos) << lines[0];
        EXPECT_EQ(a.frames, 0);
        EXPECT_FALSE(a.gameDirMade);
        EXPECT_FALSE(a.workDirTouched);
        EXPECT_FALSE(Exists(fresh));
    }
}

// What a directory holds, name by name, to tell whether a run changed anything in it.
struct Entry {
    std::string name;
    mode_t mode;
    uid_t owner;
    ino_t inode;
    std::string linkTo;          // a symbolic link's text
    std::vector<uint8_t> bytes;  // a file's
    bool operator==(const Entry&) const = default;
};

std::vector<Entry> Entries(const std::string& dir) {
    std::vector<Entry> entries;
    DIR* d = opendir(dir.c_str());
    if (!d) return entries;
    while (dirent* e = readdir(d)) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
        const std::string path = dir + "/" + e->d_name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) continue;
        Entry entry{e->d_name, st.st_mode, st.st_uid, st.st_ino, "", {}};
        if (S_ISLNK(st.st_mode)) {
            char text[4096];
            const ssize_t n = readlink(path.c_str(), text, sizeof text);
            entry.linkTo.assign(text, n > 0 ? static_cast<size_t>(n) : 0);
        } else if (S_ISREG(st.st_mode)) {
            entry.bytes = ReadWholeFile(path);
        }
        entries.push_back(entry);
    }
    closedir(d);
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return entries;
}

void PrintTo(const Entry& e, std::ostream* os) {
    *os << e.name << " (mode " << std::oct << e.mode << std::dec << ", owner " << e.owner << ", "
        << (e.linkTo.empty() ? std::to_string(e.bytes.size()) + " bytes" : "link to " + e.linkTo) << ")";
}

const Entry* Named(const std::vector<Entry>& entries, const std::string& name) {
    for (const Entry& e : entries)
        if (e.name == name) return &e;
    return nullptr;
}

// --record into a name that holds an old recording (somebody else's, when the tests run as root), a link to
// one, or a second name of one. The recording takes the name only once the program has started: a start that
// fails leaves the directory as it was; a game played replaces the name alone, never the file behind it.
TEST_F(RecordingChecks, ARecordingTakesItsNameOnlyOnceTheProgramHasStartedAndNeverWritesThroughALink) {
    ScratchDir scratch;
    uint16_t takenPort = 0;
    const int taken = ListenOnLoopbackPort(takenPort);
    ASSERT_GE(taken, 0);
    const std::string runtime = scratch.MakeDir("runtime");
    ASSERT_EQ(chmod(runtime.c_str(), 0700), 0);
    struct Start {
        const char* name;
        std::vector<std::string> environment;
        int code;
        std::string said;  // in its one line on standard error; empty: nothing is said
    };
    const Start starts[] = {
        {"plays", {"KELMO_VIDEO=none", "KELMO_COM1=tcp:127.0.0.1:9"}, 0, ""},
        {"port-in-use", {"KELMO_VIDEO=none", "KELMO_COM1=tcp-listen:127.0.0.1:" + std::to_string(takenPort)},
         EADDRINUSE, "Address already in use"},
        {"missing-picture", {"KELMO_VIDEO=none", "KELMO_COM1=tcp:127.0.0.1:9"}, 2, "vierk.raw: file not found"},
        // The last step of the start that can fail: the window, with no desktop to open it on.
        {"no-desktop", {"KELMO_COM1=tcp:127.0.0.1:9", "XDG_RUNTIME_DIR=" + runtime}, 1, "no desktop"},
    };
    enum class Target { OldFile, Link, SecondName };
    const std::pair<Target, const char*> targets[] = {
        {Target::OldFile, "old-file"}, {Target::Link, "link"}, {Target::SecondName, "second-name"}};
    const uid_t somebodyElse = geteuid() == 0 ? 65534 : geteuid();

    // One row: a start onto one kind of target; a failed assertion ends the row alone.
    const auto tryRow = [&](const Start& start, Target target, const char* targetName) {
        const std::string row = std::string(start.name) + "/" + targetName;
        SCOPED_TRACE(row);
        const std::string dir = scratch.MakeDir(row);
        const std::string name = dir + "/game.kelmo", other = dir + "/old.kelmo";
        WriteWholeFile(target == Target::OldFile ? name : other, good);
        const std::string old = target == Target::OldFile ? name : other;
        ASSERT_EQ(chmod(old.c_str(), 0644), 0);
        ASSERT_EQ(chown(old.c_str(), somebodyElse, static_cast<gid_t>(-1)), 0);
        if (target == Target::Link) {
            ASSERT_EQ(symlink("old.kelmo", name.c_str()), 0);
        } else if (target == Target::SecondName) {
            ASSERT_EQ(link(other.c_str(), name.c_str()), 0);
        }
        const std::vector<Entry> before = Entries(dir);

        GameDir game;
        if (std::string(start.name) == "missing-picture") unlink(game.File("vierk.raw").c_str());
        game.Write("input.txt", "0 0 0\n0 0 0 27\n");
        std::vector<std::string> env = start.environment;
        for (const std::string& e : {"HOME=" + game.path, "KELMO_INPUT=" + game.File("input.txt"),
                                     "KELMO_RECORD=" + name, std::string("PATH=/usr/bin:/bin")})
            env.push_back(e);
        for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
            if (std::getenv(keep)) env.push_back(std::string(keep) + "=" + std::getenv(keep));
        const int pid = StartProgram(game.path, {KELMO_BINARY}, env, game.File("out.txt"), game.File("err.txt"));
        EXPECT_EQ(WaitGame(pid, 30), start.code);
        const std::string said = Text(game.Read("err.txt"));
        if (start.said.empty()) {
            EXPECT_EQ(said, "");
        } else {
            EXPECT_EQ(Lines(said).size(), 1u) << said;
            EXPECT_EQ(said.rfind("kelmo: ", 0), 0u) << said;
            EXPECT_NE(said.find(start.said), std::string::npos) << said;
        }

        const std::vector<Entry> after = Entries(dir);
        if (start.code != 0) {
            EXPECT_EQ(after, before) << "the directory changed";
            const Entry* left = Named(after, target == Target::OldFile ? "game.kelmo" : "old.kelmo");
            ASSERT_NE(left, nullptr);
            if (target == Target::OldFile)
                ReportFigure(std::string("record_over_a_failed_start_") + start.name,
                             std::to_string(left->bytes.size()) + " of the old recording's " +
                                 std::to_string(good.size()) + " bytes left");
            return;
        }
        // The one name is new, the file behind any other as it was, and no other name was made.
        ASSERT_EQ(after.size(), before.size());
        for (const Entry& was : before) {
            const Entry* now = Named(after, was.name);
            ASSERT_NE(now, nullptr) << was.name;
            if (was.name != "game.kelmo") {
                EXPECT_EQ(*now, was) << was.name << " changed";
                continue;
            }
            EXPECT_TRUE(S_ISREG(now->mode));
            EXPECT_EQ(now->mode & 07777, 0600u);
            EXPECT_EQ(now->owner, geteuid());
            EXPECT_NE(now->inode, was.inode);
            const DecodedRecording recording = DecodeRecording(now->bytes);
            EXPECT_EQ(recording.problem, "");
            ASSERT_FALSE(recording.records.empty());
            EXPECT_EQ(recording.records.back().record.kind, RecordKind::End);
        }
    };
    for (const Start& start : starts)
        for (const auto& [target, targetName] : targets) tryRow(start, target, targetName);
    close(taken);
}

// A replay takes its settings from the recording and the pictures from wherever they are found: where there
// is no "kelmo.ini" it makes no game directory and no "kelmo.ini", under the home, the data home or KELMO_DIR.
TEST_F(RecordingChecks, AReplayWhereThereIsNoKelmoIniMakesNothing) {
    ScratchDir scratch;
    struct Case {
        const char* name;
        std::vector<std::string> variables;  // %B is the case's own scratch directory
    };
    const Case cases[] = {
        {"home", {"HOME=%B/home"}},
        {"data-home", {"HOME=%B/home", "XDG_DATA_HOME=%B/data"}},
        {"missing-KELMO_DIR", {"HOME=%B/home", "KELMO_DIR=%B/game"}},
        {"empty-KELMO_DIR", {"HOME=%B/home", "KELMO_DIR=%B/home"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string base = scratch.MakeDir(c.name);
        const std::string home = scratch.MakeDir(std::string(c.name) + "/home");
        const std::string where = scratch.MakeDir(std::string(c.name) + "/where");
        const std::string frames = scratch.MakeDir(std::string(c.name) + "/frames");
        std::vector<std::string> env = {"KELMO_VIDEO=none", "KELMO_REPLAY=" + Good(), "KELMO_FRAMES=" + frames};
        for (std::string v : c.variables) env.push_back(v.replace(v.find("%B"), 2, base));
        const RunResult run = RunKelmo(where, {}, env);
        EXPECT_EQ(run.exitCode, 0) << run.errorText;
        EXPECT_EQ(run.errorText, "");
        EXPECT_EQ(CountFrameFiles(frames), made->FrameCount());
        EXPECT_TRUE(EmptyDirectory(home)) << "something was made in the home";
        EXPECT_TRUE(EmptyDirectory(where));
        EXPECT_FALSE(Exists(base + "/data"));
        EXPECT_FALSE(Exists(base + "/game"));
    }
}

TEST_F(RecordingChecks, AChangedFrameSentByteOrPictureStopsTheReplayThereNamingThePassAndFrame) {
    ScratchDir scratch;
    struct Case {
        const char* name;
        RecordKind kind;
    };
    for (const Case c : {Case{"frame", RecordKind::Frame}, Case{"sent", RecordKind::Sent}, Case{"file", RecordKind::File}}) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> changed = good;
        size_t index = 0;
        std::string what, picture;
        if (c.kind == RecordKind::File) {
            // The recording stays; the square's picture beside the replay is another.
            picture = "vierk.raw";
            const std::vector<uint8_t> square = made->Read(picture);
            const uint32_t crc = Crc32(0, square.data(), square.size());
            while (index < decoded.records.size() &&
                   !(decoded.records[index].record.kind == RecordKind::File && decoded.records[index].record.crc == crc))
                ++index;
            ASSERT_LT(index, decoded.records.size());
            what = picture + " is not the file the recording was made with";
        } else {
            size_t count = 0;
            for (const PlacedRecord& p : decoded.records) count += p.record.kind == c.kind;
            index = NthRecord(decoded, c.kind, count / 2);
            const PlacedRecord& target = decoded.records[index];
            // The byte after the kind: the CRC's first, or the byte sent.
            changed[target.begin + 1] ^= 0x10;
            const DecodedRecording check = DecodeRecording(changed);
            ASSERT_EQ(check.problem, "");
            ASSERT_EQ(check.records.size(), decoded.records.size());
            ASSERT_NE(check.records[index].record.crc ^ check.records[index].record.byte,
                      target.record.crc ^ target.record.byte);
            what = c.kind == RecordKind::Frame
                       ? "frame " + std::to_string(PositionAt(decoded, index).frame + 1) + " differs from the recorded one"
                       : "the game sent byte " + std::to_string(target.record.byte) + " where the recording sent " +
                             std::to_string(check.records[index].record.byte);
        }
        const std::string path = scratch.File(std::string(c.name) + ".kelmo");
        WriteWholeFile(path, changed);

        const ReplayPosition at = PositionAt(decoded, index);
        const HeadlessReplay replay(path, picture);
        EXPECT_EQ(replay.result.exitCode, 3);
        EXPECT_EQ(replay.result.errorText, "kelmo: " + path + ": out of step in pass " + std::to_string(at.pass) +
                                               ", after frame " + std::to_string(at.frame) + ": " + what +
                                               " (error 3)\n");
        // Up to there the replay showed what the game showed.
        EXPECT_EQ(CountFrameFiles(replay.frames), static_cast<int>(at.frame));
        EXPECT_EQ(FirstDifferentFrameFile(made->FramesDir(), replay.frames, static_cast<int>(at.frame)), 0);
    }
}

// Every service asks through one door: each must take only its own question's record, never the next
// one whatever it answers.
TEST_F(RecordingChecks, ARecordOfAnotherQuestionStopsTheReplayThereNamingBoth) {
    ScratchDir scratch;
    struct Case {
        const char* name;
        RecordKind was, made;  // one-byte records both
        const char* asked;
        const char* recorded;
    };
    const Case cases[] = {
        {"quit-as-keyboard", RecordKind::Stay, RecordKind::NoKey, "ask whether to end", "ask the keyboard"},
        {"keyboard-as-quit", RecordKind::NoKey, RecordKind::Stay, "ask the keyboard", "ask whether to end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        size_t count = 0;
        for (const PlacedRecord& p : decoded.records) count += p.record.kind == c.was;
        const size_t index = NthRecord(decoded, c.was, count / 2);
        ASSERT_LT(index, decoded.records.size());
        std::vector<uint8_t> changed = good;
        changed[decoded.records[index].begin] = static_cast<uint8_t>(c.made);
        const std::string path = scratch.File(std::string(c.name) + ".kelmo");
        WriteWholeFile(path, changed);

        const ReplayPosition at = PositionAt(decoded, index);
        const HeadlessReplay replay(path);
        EXPECT_EQ(replay.result.exitCode, 3);
        EXPECT_EQ(replay.result.errorText, "kelmo: " + path + ": out of step in pass " + std::to_string(at.pass) +
                                               ", after frame " + std::to_string(at.frame) + ": the game went to " +
                                               c.asked + " where the recording has it " + c.recorded + " (error 3)\n");
        EXPECT_EQ(CountFrameFiles(replay.frames), static_cast<int>(at.frame));
    }
}

// A program killed while it wrote leaves half a record at the end: the replay stops before it.
TEST_F(RecordingChecks, ARecordingCutAtOrInsideARecordReplaysUpToTheLastWholeOne) {
    ScratchDir scratch;
    const size_t frame = NthRecord(decoded, RecordKind::Frame, 15), sent = NthRecord(decoded, RecordKind::Sent, 20);
    ASSERT_LT(frame, decoded.records.size());
    ASSERT_LT(sent, decoded.records.size());
    struct Case {
        const char* name;
        size_t wholeRecords;  // those before the cut
        size_t cutAt;
    };
    const Case cases[] = {
        {"inside-a-frame", frame, decoded.records[frame].begin + 3},
        {"after-a-sent-byte", sent + 1, decoded.records[sent].end},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = scratch.File(std::string(c.name) + ".kelmo");
        WriteWholeFile(path, std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(c.cutAt)));
        const ReplayPosition at = PositionAt(decoded, c.wholeRecords);
        const HeadlessReplay replay(path);
        EXPECT_EQ(replay.result.exitCode, 1);
        EXPECT_EQ(replay.result.errorText, "kelmo: " + path + ": the recording is cut short in pass " +
                                               std::to_string(at.pass) + ", after frame " + std::to_string(at.frame) +
                                               " (its program was stopped there); replayed up to that point (error 1)\n");
        EXPECT_EQ(CountFrameFiles(replay.frames), static_cast<int>(at.frame));
        EXPECT_EQ(FirstDifferentFrameFile(made->FramesDir(), replay.frames, static_cast<int>(at.frame)), 0);
    }
}

}  // namespace

namespace {

// A program that stopped on an error of its host (here a bad line of its script, which a replay
// never reads) is replayed up to that point and ends as it did, not as out of step. Its recording
// went over an old file anyone could read: it is the user's alone again.
TEST(RecordingOfAStoppedProgram, ReplaysUpToWhereItStoppedAndEndsWithItsCode) {
    GameDir dir;
    dir.Write("stopped.kelmo", "an old file");
    ASSERT_EQ(chmod(dir.File("stopped.kelmo").c_str(), 0644), 0);
    std::string script;
    for (int i = 0; i < 8; ++i) script += std::to_string(100 + 3 * i) + " 100 0\n";
    script += "not a line of script\n";
    dir.Write("input.txt", script);
    const RunResult recorded = RunGame(dir, {"KELMO_VIDEO=none", "KELMO_INPUT=" + dir.File("input.txt"),
                                             "KELMO_FRAMES=" + dir.FramesDir(), "KELMO_COM1=tcp:127.0.0.1:9",
                                             "KELMO_RECORD=" + dir.File("stopped.kelmo")});
    ASSERT_EQ(recorded.exitCode, 1) << recorded.errorText;
    struct stat st;
    ASSERT_EQ(stat(dir.File("stopped.kelmo").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const DecodedRecording decoded = DecodeRecording(dir.Read("stopped.kelmo"));
    ASSERT_EQ(decoded.problem, "");
    const ReplayPosition at = PositionAt(decoded, decoded.records.size() - 1);
    const HeadlessReplay replay(dir.File("stopped.kelmo"));
    EXPECT_EQ(replay.result.exitCode, 1);
    EXPECT_EQ(replay.result.errorText, "kelmo: " + dir.File("stopped.kelmo") + ": the recording ends in pass " +
                                           std::to_string(at.pass) + ", after frame " + std::to_string(at.frame) +
                                           ", where its program stopped with an error; replayed up to that point "
                                           "(error 1)\n");
    EXPECT_EQ(CountFrameFiles(replay.frames), dir.FrameCount());
    EXPECT_EQ(FirstDifferentFrameFile(dir.FramesDir(), replay.frames, dir.FrameCount()), 0);
}

}  // namespace
