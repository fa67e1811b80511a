// The hand-off between the program's runs: which of the game's choices reach the next run on each way (into a
// game the start screen chose, back to the start screen), and the words each way leaves.
#include "platform/start/handoff.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

namespace {

const char* const kWatched[] = {"KELMO_COM1",   "KELMO_COM2",      "KELMO_REPLAY",    "KELMO_INPUT",
                                "KELMO_RECORD", "KELMO_FROM_MENU", "KELMO_MENU_SAYS", "KELMO_WINDOW_SCALE"};

// The watched variables as the test found them, put back after each case.
class HandoffTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : kWatched)
            if (const char* v = std::getenv(name)) saved[name] = v;
        for (const char* name : kWatched) setenv(name, "given", 1);
    }
    void TearDown() override {
        for (const char* name : kWatched) unsetenv(name);
        for (const auto& [name, value] : saved) setenv(name.c_str(), value.c_str(), 1);
    }
    static std::string Value(const char* name) {
        const char* v = std::getenv(name);
        return v ? v : "(unset)";
    }
    std::map<std::string, std::string> saved;
};

enum class Way { ToGame, ToReplay, ToStartScreen };

struct WayCase {
    Way way;
    const char* name;
    bool stays;
};

TEST_F(HandoffTest, EachWayTakesTheGamesChoicesButARecordingForTheGameThatRecords) {
    // The window's options stay on every way; a recording reaches a game that records and nothing else.
    const WayCase cases[] = {
        {Way::ToGame, "KELMO_COM1", false},         {Way::ToGame, "KELMO_COM2", false},
        {Way::ToGame, "KELMO_REPLAY", false},       {Way::ToGame, "KELMO_INPUT", false},
        {Way::ToGame, "KELMO_RECORD", true},        {Way::ToGame, "KELMO_WINDOW_SCALE", true},
        {Way::ToReplay, "KELMO_RECORD", false},     {Way::ToReplay, "KELMO_INPUT", false},
        {Way::ToStartScreen, "KELMO_COM1", false},  {Way::ToStartScreen, "KELMO_COM2", false},
        {Way::ToStartScreen, "KELMO_REPLAY", false}, {Way::ToStartScreen, "KELMO_INPUT", false},
        {Way::ToStartScreen, "KELMO_RECORD", false}, {Way::ToStartScreen, "KELMO_WINDOW_SCALE", true},
    };
    for (const WayCase& c : cases) {
        for (const char* name : kWatched) setenv(name, "given", 1);
        if (c.way == Way::ToStartScreen) HandoffToStartScreen(nullptr);
        else HandoffToGame(c.way == Way::ToReplay);
        EXPECT_EQ(Value(c.name), c.stays ? "given" : "(unset)") << c.name << " on way " << static_cast<int>(c.way);
    }
}

TEST_F(HandoffTest, TheStartScreensGameIsMarkedAndTheWayBackTakesTheMarkAndLeavesItsLineOnce) {
    HandoffToGame(false);
    EXPECT_TRUE(HandoffFromMenu());
    HandoffToStartScreen("the other player left the game");
    EXPECT_FALSE(HandoffFromMenu());
    char says[64] = "old";
    HandoffTakeMenuSays(says, sizeof says);
    EXPECT_STREQ(says, "the other player left the game");
    HandoffTakeMenuSays(says, sizeof says);
    EXPECT_STREQ(says, "");
    // A way back with nothing to say takes out a line an earlier run left.
    setenv("KELMO_MENU_SAYS", "an old line", 1);
    HandoffToStartScreen(nullptr);
    EXPECT_EQ(Value("KELMO_MENU_SAYS"), "(unset)");
}

}  // namespace
