// The player's remembered settings: the file read in every shape it may come in, saved whole and never
// through a link, laid under the options and the variables, and the recordings kept of every game.
#include "platform/start/player_settings.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/start/start.h"

namespace {

// A file that cannot be opened gives an empty string, the same as an empty file. The save test
// leans on this when it expects "" for a file that must not exist.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Counts line ends, not pieces of text: a message without its closing newline counts as 0, so the
// checks for one line also demand that the line is ended.
int Lines(const std::string& text) {
    int n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

// A scratch directory that stands for the player's config home and game directory, and the variables
// the settings touch, each put back as it was.
class PlayerSettingsTest : public ::testing::Test {
public:
    // Each test starts with the touched variables unset and both homes pointing below a fresh
    // root. The config and game directories are named here but not made, so a test that needs one
    // makes it, and the others meet the missing case.
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char templ[] = "/tmp/kelmo-settings-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        root = templ;
        for (const char* name : kTouched) {
            const char* v = std::getenv(name);
            // The value is copied before unsetenv, after which getenv's pointer may no longer
            // hold. A variable that was unset is kept as nullopt, apart from one that was set but
            // empty.
            saved.push_back(v ? std::optional<std::string>(v) : std::nullopt);
            unsetenv(name);
        }
        setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        setenv("KELMO_DIR", (root + "/game").c_str(), 1);
        settingsDir = root + "/config/kelmo";
        settingsFile = settingsDir + "/settings";
        playerSettings = PlayerSettings{};
    }
    void TearDown() override {
        for (size_t i = 0; i < std::size(kTouched); ++i) {
            if (saved[i]) setenv(kTouched[i], saved[i]->c_str(), 1);
            else unsetenv(kTouched[i]);
        }
        // The chmod comes first because rm cannot empty a directory whose owner has lost the write
        // or search permission.
        std::system(("chmod -R u+rwx " + root + " 2>/dev/null; rm -rf " + root).c_str());
        playerSettings = PlayerSettings{};
    }
    // mkdir makes one level at a time, so the parent comes first; a directory that already exists
    // just makes the call fail, which does no harm here. Binary mode keeps CR and NUL bytes as
    // given. Cases also call this with an empty text merely to get the directories.
    void WriteSettings(const std::string& text) {
        mkdir((root + "/config").c_str(), 0700);
        mkdir(settingsDir.c_str(), 0700);
        std::ofstream(settingsFile, std::ios::binary) << text;
    }
    // What the call wrote on standard error.
    std::string Said(const std::function<void()>& call) {
        // GoogleTest holds one capture of standard error at a time, so calls to Said must not be
        // nested.
        testing::internal::CaptureStderr();
        call();
        return testing::internal::GetCapturedStderr();
    }
    std::string Env(const char* name) {
        const char* v = std::getenv(name);
        // The marker keeps an unset variable apart from one set to an empty string.
        return v ? v : "(unset)";
    }

    // A variable that a test sets must stand in this list, or its value would leak into later
    // tests. TearDown pairs the list with saved by index, so the order must not change between the
    // two loops.
    static constexpr const char* kTouched[] = {"XDG_CONFIG_HOME", "HOME", "KELMO_DIR", "XDG_DATA_HOME",
                                               "KELMO_WINDOW_SCALE", "KELMO_FULLSCREEN", "KELMO_ASPECT",
                                               "KELMO_RECORD", "KELMO_REPLAY", "KELMO_INPUT", "KELMO_VIDEO",
                                               "KELMO_LISTENING_FD", "KELMO_KEPT_RECORD"};
    std::vector<std::optional<std::string>> saved;
    std::string root, settingsDir, settingsFile;
};

TEST_F(PlayerSettingsTest, ReadsTheFileInEveryShapeAndSaysOneLineWhenItIsNotUsable) {
    struct Case {
        const char* name;
        // The function gets the fixture as an argument, so the table can be built before any case
        // runs. It reaches the members through a PlayerSettingsTest reference, which a derived
        // test class may do because they are public; protected would not compile.
        std::function<void(PlayerSettingsTest&)> make;
        int scale;                 // what is loaded
        bool fullscreen;
        const char* lastHost;
        const char* said;          // in the one line, or nullptr for silence
    };
    // One long comment line, harmless in its content, so the file can be refused for its size
    // alone; the valid scale = 5 before it must not survive.
    const std::string huge(20000, '#');
    const std::vector<Case> cases = {
        {"missing", [](PlayerSettingsTest&) {}, kSettingsScaleDefault, false, "", nullptr},
        {"good, commented, blank lines and CRLF",
         [](PlayerSettingsTest& t) {
             // Mixes both line endings, indented keys and comments, and an equals sign with and
             // without spaces. The host holds colons and brackets of its own, which must come
             // through untouched.
             t.WriteSettings("# mine\r\n\n  scale = 5\r\nfullscreen=yes\n\t# indented\nlast-host = [::1]:29600\n");
         },
         5, true, "[::1]:29600", nullptr},
        {"unknown keys skipped, said once",
         [](PlayerSettingsTest& t) { t.WriteSettings("colour = red\nscale = 4\nsound = on\n"); }, 4, false, "",
         "unknown keys 'colour' and 1 more skipped"},
        {"a bad value", [](PlayerSettingsTest& t) { t.WriteSettings("fullscreen = yes\nscale = 17\n"); },
         kSettingsScaleDefault, false, "", "is damaged (line 2: '17' is not a value for scale)"},
        {"no key = value", [](PlayerSettingsTest& t) { t.WriteSettings("fullscreen = yes\nhello\n"); },
         kSettingsScaleDefault, false, "", "is not key = value"},
        {"an invitation as the last host",
         [](PlayerSettingsTest& t) { t.WriteSettings("scale = 2\nlast-host = kelmo1/ABCD-EFGH/x:1\n"); },
         kSettingsScaleDefault, false, "", "is damaged (line 2: the last-host is not an address)"},
        {"huge", [&](PlayerSettingsTest& t) { t.WriteSettings("scale = 5\n" + huge); }, kSettingsScaleDefault,
         false, "", "too large"},
        {"not text", [](PlayerSettingsTest& t) { t.WriteSettings(std::string("scale = 5\0\n", 11)); },
         kSettingsScaleDefault, false, "", "not text"},
        {"a directory",
         [](PlayerSettingsTest& t) {
             t.WriteSettings("");
             unlink(t.settingsFile.c_str());
             mkdir(t.settingsFile.c_str(), 0700);
         },
         kSettingsScaleDefault, false, "", "is a directory"},
        {"a FIFO", [](PlayerSettingsTest& t) {
             // Nobody writes to this FIFO, so a plain blocking open for reading would hang the
             // test. The case passes only if the load returns by itself.
             t.WriteSettings("");
             unlink(t.settingsFile.c_str());
             mkfifo(t.settingsFile.c_str(), 0600);
         },
         kSettingsScaleDefault, false, "", "is not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the case before left, which may be a directory or a FIFO at the file's name.
        // The missing case depends on it too.
        std::system(("rm -rf " + root + "/config").c_str());
        c.make(*this);
        playerSettings.windowScale = 9;  // anything left from before would show
        const std::string said = Said(PlayerSettingsLoad);
        EXPECT_EQ(playerSettings.windowScale, c.scale);
        EXPECT_EQ(playerSettings.fullscreen, c.fullscreen);
        EXPECT_STREQ(playerSettings.lastHost, c.lastHost);
        if (!c.said) {
            EXPECT_EQ(said, "");
            continue;
        }
        EXPECT_EQ(Lines(said), 1) << said;
        // A bad scale is quoted in the message, but an invitation must not be: the line names the
        // key and leaves the value out.
        EXPECT_EQ(said.find("ABCD-EFGH"), std::string::npos) << said;
        EXPECT_NE(said.find(settingsFile), std::string::npos) << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        // The unknown keys case speaks as well but keeps what it read, so only cases that end at
        // the default scale must announce the defaults.
        if (c.scale == kSettingsScaleDefault) {
            EXPECT_NE(said.find("default settings"), std::string::npos) << said;
        }
    }
}

TEST_F(PlayerSettingsTest, AnUnreadableFileGivesTheDefaultsAndOneLine) {
    // Permission bits do not stop root, so the chmod below would have no effect and the load would
    // succeed.
    if (geteuid() == 0) GTEST_SKIP() << "root reads any file";
    WriteSettings("scale = 5\n");
    chmod(settingsFile.c_str(), 0);
    const std::string said = Said(PlayerSettingsLoad);
    EXPECT_EQ(playerSettings.windowScale, kSettingsScaleDefault);
    EXPECT_EQ(Lines(said), 1) << said;
    EXPECT_NE(said.find("cannot be read"), std::string::npos) << said;
}

TEST_F(PlayerSettingsTest, SavesWholeForItselfAloneAndReadsBackTheSame) {
    playerSettings.windowScale = 6;
    playerSettings.squarePixels = true;
    playerSettings.computerLevel = Level::Perfect;
    playerSettings.computerQuiet = true;
    playerSettings.keepRecordings = true;
    playerSettings.keepCount = 7;
    std::snprintf(playerSettings.lastHost, sizeof playerSettings.lastHost, "example.org:29601");
    // Its directories are made, below a config home that is missing too.
    EXPECT_EQ(Said([] { EXPECT_TRUE(PlayerSettingsSave()); }), "");
    struct stat st;
    ASSERT_EQ(stat(settingsFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // ls -A also shows names that begin with a dot, grep drops the settings file itself, and test
    // -z gives status 0 only if nothing else is left.
    EXPECT_EQ(std::system(("test -z \"$(ls -A " + settingsDir + " | grep -v '^settings$')\"").c_str()), 0)
        << "a temporary file was left";
    // The copy is taken before the reset, so the values compared below can only have come back
    // through the file.
    const PlayerSettings written = playerSettings;
    playerSettings = PlayerSettings{};
    EXPECT_EQ(Said(PlayerSettingsLoad), "");
    EXPECT_EQ(playerSettings.windowScale, written.windowScale);
    EXPECT_EQ(playerSettings.squarePixels, written.squarePixels);
    EXPECT_EQ(playerSettings.computerLevel, written.computerLevel);
    EXPECT_EQ(playerSettings.computerQuiet, written.computerQuiet);
    EXPECT_EQ(playerSettings.keepRecordings, written.keepRecordings);
    EXPECT_EQ(playerSettings.keepCount, written.keepCount);
    EXPECT_STREQ(playerSettings.lastHost, written.lastHost);
    EXPECT_NE(ReadText(settingsFile).find("# "), std::string::npos) << "the file explains itself";
}

TEST_F(PlayerSettingsTest, RefusesToSaveThroughALinkOrIntoADirectoryThatTakesNoFile) {
    struct Case {
        const char* name;
        std::function<void(PlayerSettingsTest&)> make;
        const char* said;
    };
    const std::vector<Case> cases = {
        {"a link at the name",
         [](PlayerSettingsTest& t) {
             t.WriteSettings("");
             unlink(t.settingsFile.c_str());
             // The target lies outside the config directory, so clearing that directory removes
             // the link and leaves this file to be compared.
             std::ofstream(t.root + "/elsewhere") << "kept\n";
             ASSERT_EQ(symlink((t.root + "/elsewhere").c_str(), t.settingsFile.c_str()), 0);
         },
         "is a link"},
        {"a directory at the name",
         [](PlayerSettingsTest& t) {
             t.WriteSettings("");
             unlink(t.settingsFile.c_str());
             mkdir(t.settingsFile.c_str(), 0700);
         },
         "is not a regular file"},
        {"a config home that is a file",
         [](PlayerSettingsTest& t) { std::ofstream(t.root + "/config") << "not a directory\n"; },
         "cannot be made"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both paths go, since the last case puts a plain file where the config directory would
        // be. It also means that no target exists after the loop, unless a save made one.
        std::system(("rm -rf " + root + "/config " + root + "/elsewhere").c_str());
        c.make(*this);
        playerSettings.windowScale = 4;
        // Starts as true so that the expectation below fails if the call does not set it.
        bool saved = true;
        const std::string said = Said([&] { saved = PlayerSettingsSave(); });
        EXPECT_FALSE(saved);
        EXPECT_EQ(Lines(said), 1) << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
    }
    EXPECT_EQ(ReadText(root + "/elsewhere"), "") << "the last case made no file there";
    // The file behind the link is as it was.
    std::system(("rm -rf " + root + "/config").c_str());
    // Takes the link case by its index, so it must stay first in the table. Here Said just keeps
    // the expected message out of the test's output.
    cases[0].make(*this);
    Said([] { PlayerSettingsSave(); });
    EXPECT_EQ(ReadText(root + "/elsewhere"), "kept\n");
}

TEST_F(PlayerSettingsTest, TheOptionWinsOverTheVariableWhichWinsOverTheSettings) {
    playerSettings.windowScale = 5;
    playerSettings.fullscreen = true;
    playerSettings.squarePixels = true;
    struct Case {
        const char* name;
        std::vector<const char*> words;
        const char* variable;  // KELMO_WINDOW_SCALE before the command line, or nullptr
        const char* scale;     // what the run gets
    };
    for (const Case& c : {Case{"the settings alone", {"kelmo"}, nullptr, "5"},
                          Case{"a variable", {"kelmo"}, "2", "2"},
                          Case{"an option over a variable", {"kelmo", "--scale", "7"}, "2", "7"}}) {
        SCOPED_TRACE(c.name);
        // PlayerSettingsApply leaves its results in the environment, so without this the 5 of the
        // first round would look like a variable set by the player in the next.
        unsetenv("KELMO_WINDOW_SCALE");
        unsetenv("KELMO_FULLSCREEN");
        unsetenv("KELMO_ASPECT");
        if (c.variable) setenv("KELMO_WINDOW_SCALE", c.variable, 1);
        setenv("KELMO_FULLSCREEN", "0", 1);  // a variable that says no is not overruled either
        std::vector<char*> argv;
        for (const char* w : c.words) argv.push_back(const_cast<char*>(w));
        argv.push_back(nullptr);
        // The command line is read before the settings are applied, so that they fill only what is
        // still open. In the last case the settings say 5, the variable 2 and the option 7, and
        // the run gets 7.
        LaunchPlan plan = ReadCommandLine(static_cast<int>(c.words.size()), argv.data());
        PlayerSettingsApply(plan);
        EXPECT_EQ(Env("KELMO_WINDOW_SCALE"), c.scale);
        EXPECT_EQ(Env("KELMO_FULLSCREEN"), "0");
        EXPECT_EQ(Env("KELMO_ASPECT"), "0");
    }
}

TEST_F(PlayerSettingsTest, TheComputerPlaysAtTheRememberedLevelUnlessOneIsGiven) {
    playerSettings.computerLevel = Level::Perfect;
    playerSettings.computerQuiet = true;
    // The bare word takes both remembered parts, level and quiet. A level given with the option
    // stands alone: easy does not become easy:quiet.
    for (const auto& [word, level] : {std::pair{"--computer", "perfect:quiet"}, std::pair{"--computer=easy", "easy"}}) {
        char self[] = "kelmo";
        char* argv[] = {self, const_cast<char*>(word), nullptr};
        LaunchPlan plan = ReadCommandLine(2, argv);
        PlayerSettingsApply(plan);
        EXPECT_STREQ(plan.computerLevel, level) << word;
    }
}

TEST_F(PlayerSettingsTest, KeepsARecordingOfThePlayersGamesOnly) {
    playerSettings.keepRecordings = true;
    const std::string recordings = root + "/game/recordings/";
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> variables;
        Launch launch;
        bool records;
    };
    // A KELMO_RECORD by itself is the player's own choice and is left alone. When
    // KELMO_KEPT_RECORD holds the same path, the recording was a kept one, so the new start gets a
    // fresh name in the recordings directory.
    const std::vector<Case> cases = {
        {"a game in the window", {}, Launch::One, true},
        {"one recorded on purpose", {{"KELMO_RECORD", "/tmp/mine.rec"}}, Launch::One, false},
        {"a replay", {{"KELMO_REPLAY", "/tmp/old.rec"}}, Launch::One, false},
        {"a script", {{"KELMO_INPUT", "/tmp/script"}}, Launch::One, false},
        {"the computer's copy", {{"KELMO_INPUT", "computer:perfect"}, {"KELMO_LISTENING_FD", "5"}}, Launch::One,
         false},
        {"the listening copy of --two", {{"KELMO_LISTENING_FD", "5"}}, Launch::One, false},
        {"headless", {{"KELMO_VIDEO", "none"}}, Launch::One, false},
        {"the launcher itself", {}, Launch::Two, false},
        {"a start again of a kept one",
         {{"KELMO_RECORD", "/tmp/kept-before.rec"}, {"KELMO_KEPT_RECORD", "/tmp/kept-before.rec"}}, Launch::One, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A case that records leaves both record variables set, which would turn the next case
        // into a start again.
        for (const char* name : {"KELMO_RECORD", "KELMO_REPLAY", "KELMO_INPUT", "KELMO_LISTENING_FD", "KELMO_VIDEO",
                                 "KELMO_KEPT_RECORD"})
            unsetenv(name);
        for (const auto& [name, value] : c.variables) setenv(name, value, 1);
        LaunchPlan plan{c.launch, "normal"};
        EXPECT_EQ(Said([&] { PlayerSettingsApply(plan); }), "");
        const std::string record = Env("KELMO_RECORD");
        if (c.records) {
            // rfind with position 0 looks at the start of the string alone, so 0 means the path
            // begins with this prefix and npos means it does not.
            EXPECT_EQ(record.rfind(recordings + "game-", 0), 0u) << record;
            EXPECT_EQ(Env("KELMO_KEPT_RECORD"), record);
        } else {
            EXPECT_EQ(record.rfind(recordings, 0), std::string::npos) << record;
        }
    }
    // Off, nothing is recorded.
    playerSettings.keepRecordings = false;
    for (const char* name : {"KELMO_RECORD", "KELMO_KEPT_RECORD"}) unsetenv(name);
    LaunchPlan plan{Launch::One, "normal"};
    PlayerSettingsApply(plan);
    EXPECT_EQ(Env("KELMO_RECORD"), "(unset)");
}

TEST_F(PlayerSettingsTest, PrunesTheOldestOfItsOwnAndListsNewestFirst) {
    const std::string dir = root + "/game/recordings";
    ASSERT_EQ(std::system(("mkdir -p " + dir).c_str()), 0);
    // Ours, given over five days; the player's own file; a directory and a link named as ours.
    const std::vector<std::string> ours = {"game-20240101-080000-11.rec", "game-20240102-080000-9.rec",
                                           "game-20240103-080000-12345.rec", "game-20240104-080000-2.rec",
                                           "game-20240105-080000-3.rec"};
    int day = 0;
    for (const std::string& name : ours) {
        std::ofstream(dir + "/" + name) << "x";
        // Access and modification time are both set, one day apart with the first name oldest.
        // Files written one after another could otherwise share a time and leave the order to
        // chance.
        const timespec times[2] = {{1700000000 + 86400 * day, 0}, {1700000000 + 86400 * day, 0}};
        utimensat(AT_FDCWD, (dir + "/" + name).c_str(), times, 0);
        ++day;
    }
    std::ofstream(dir + "/my-best-game.rec") << "x";  // made now: the newest
    // These two names carry earlier dates than the five files, so a prune that went by name alone
    // would pick them first.
    mkdir((dir + "/game-20230101-080000-1.rec").c_str(), 0700);
    symlink((dir + "/my-best-game.rec").c_str(), (dir + "/game-20230102-080000-1.rec").c_str());

    RecordingFound found[16];
    // Eight entries lie in the directory, but the directory and the link are not listed: five of
    // ours and the player's own file remain.
    ASSERT_EQ(PlayerRecordingsList(found, 16), 6);
    EXPECT_STREQ(found[0].name, "my-best-game.rec");
    EXPECT_STREQ(found[1].name, ours[4].c_str());
    EXPECT_STREQ(found[5].name, ours[0].c_str());
    // The return value is the number written, held to the size given, not the number there are.
    EXPECT_EQ(PlayerRecordingsList(found, 2), 2);

    // Of our five the newest two stay, so three go. The player's own file neither counts towards
    // the limit nor is removed.
    EXPECT_EQ(PlayerRecordingsPrune(dir.c_str(), 2), 3);
    ASSERT_EQ(PlayerRecordingsList(found, 16), 3);
    EXPECT_STREQ(found[0].name, "my-best-game.rec");
    EXPECT_STREQ(found[1].name, ours[4].c_str());
    EXPECT_STREQ(found[2].name, ours[3].c_str());
    struct stat st;
    EXPECT_EQ(stat((dir + "/game-20230101-080000-1.rec").c_str(), &st), 0) << "a directory is not ours to remove";
    // lstat looks at the link itself, where stat would follow it to the player's file.
    EXPECT_EQ(lstat((dir + "/game-20230102-080000-1.rec").c_str(), &st), 0) << "nor a link";

    // A kept game makes room for itself: the limit counts it.
    playerSettings.keepRecordings = true;
    playerSettings.keepCount = 2;
    LaunchPlan plan{Launch::One, "normal"};
    PlayerSettingsApply(plan);
    // With a limit of 2 and one place taken by the coming game, one of our two old files goes. The
    // player's file and our newest make 2; the new recording is not on disk yet.
    ASSERT_EQ(PlayerRecordingsList(found, 16), 2);
    EXPECT_STREQ(found[1].name, ours[4].c_str());
}

}  // namespace
