// The real program recording a game and replaying it: a replay shows the same frames and sends
// the same bytes as the game did, wherever it runs; a program killed mid-game leaves a recording
// that replays up to the kill; bad recordings and bad combinations are refused before anything
// is written; a changed frame or byte is caught.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fault_support.h"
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
                const std::vector<std::string>& environment) const {
        const std::string where = scratch.MakeDir(name + "/where"), frames = scratch.MakeDir(name + "/frames");
        const std::string gameDir = scratch.File(name + "/game");
        std::vector<std::string> env = environment;
        for (const std::string& e : {std::string("KELMO_VIDEO=none"), "KELMO_FRAMES=" + frames, "KELMO_DIR=" + gameDir})
            env.push_back(e);
        Attempt a;
        a.result = RunKelmo(where, arguments, env);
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
    std::vector<std::pair<std::string, std::string>> refused;  // path, reason
    for (const Case& c : cases) {
        ASSERT_TRUE(c.bytes.size() != 0 || std::string(c.name) == "empty") << c.name;
        WriteWholeFile(scratch.File(std::string(c.name) + ".kelmo"), c.bytes);
        refused.push_back({scratch.File(std::string(c.name) + ".kelmo"), c.reason});
    }
    refused.push_back({scratch.MakeDir("a-directory"), "is not a file"});
    refused.push_back({scratch.File("missing.kelmo"), "No such file or directory"});

    for (size_t i = 0; i < refused.size(); ++i) {
        const std::string& path = refused[i].first;
        SCOPED_TRACE(path);
        const Attempt a = Try(scratch, "run" + std::to_string(i), {}, {"KELMO_REPLAY=" + path});
        EXPECT_EQ(a.result.exitCode, 1);
        EXPECT_EQ(a.result.errorText, "kelmo: " + path + ": " + refused[i].second + " (error 1)\n");
        EXPECT_EQ(a.frames, 0);
        EXPECT_FALSE(a.gameDirMade);
        EXPECT_FALSE(a.workDirTouched);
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
    };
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
