// The words the window's title gives the game: who you are, whose turn, the score, and a game just
// ended, followed from one look at the game to the next.
#include "standing/standing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/records.h"
#include "game/state.h"

namespace {

// The separator is fixed here, so the expected texts below can spell out the whole title.
std::string Words(const GameStanding& now, const StandingMemory& memory) {
    char out[128];
    StandingWords(now, memory, " · ", out, sizeof out);
    return out;
}

// The role is always known in these looks; cases without a known role build GameStanding directly.
GameStanding Look(uint8_t me, bool myTurn, uint16_t mine, uint16_t theirs, uint8_t marks) {
    return GameStanding{me, true, myTurn, mine, theirs, marks};
}

// An empty memory holds no ended game, so the turn is named. 65535 is the largest score the field
// can hold and must print whole. While the role is unknown, turn and score stay out even though
// myTurn is true.
TEST(StandingWords, SayWhoYouAreWhoseTurnAndTheScore) {
    const StandingMemory none{};
    struct Case {
        GameStanding now;
        const char* words;
    };
    const std::vector<Case> cases = {
        {Look(1, true, 2, 1, 3), "you: red squares · your turn · 2:1"},
        {Look(2, false, 0, 65535, 0), "you: blue circles · their turn · 0:65535"},
        {GameStanding{1, false, true, 0, 0, 0}, "you: not yet known"},
        {GameStanding{0, false, true, 0, 0, 0}, ""},  // before the game's start-up
    };
    for (const Case& c : cases) EXPECT_EQ(Words(c.now, none), c.words);
}

// Each row a game's course, look after look; the last look's words.
TEST(StandingFollow, SaysAGameWonLostOrDrawnUntilTheNextMark) {
    struct Case {
        const char* name;
        std::vector<GameStanding> looks;
        const char* said;
    };
    // A win is a score one higher than at the last look, counted in 16 bits: 65535 to 0 is a win,
    // 4 to 0 is not. With equal scores, a board emptied from 8 or 9 marks is a draw, as the ninth
    // mark may fall between two looks, while one emptied from 3 is a new start.
    const std::vector<Case> cases = {
        {"won", {Look(1, true, 0, 0, 4), Look(1, false, 1, 0, 0)}, "you won"},
        {"won, and still so a look later", {Look(1, true, 0, 0, 4), Look(1, false, 1, 0, 0), Look(1, false, 1, 0, 0)},
         "you won"},
        {"lost", {Look(2, false, 3, 0, 5), Look(2, true, 3, 1, 0)}, "they won"},
        {"a score wrapping round is a game won", {Look(2, false, 65535, 0, 5), Look(2, true, 0, 0, 0)}, "you won"},
        {"a full board emptied", {Look(1, true, 1, 1, 8), Look(1, false, 1, 1, 0)}, "a draw"},
        {"the ninth mark seen first", {Look(1, true, 1, 1, 9), Look(1, false, 1, 1, 0)}, "a draw"},
        {"a won game's words go with the next mark",
         {Look(1, true, 0, 0, 4), Look(1, false, 1, 0, 0), Look(1, false, 1, 0, 1)}, "their turn"},
        {"a new start empties the board: no game ended", {Look(1, true, 0, 0, 3), Look(1, true, 0, 0, 0)},
         "your turn"},
        {"a new peer puts the scores back: no game won", {Look(1, true, 4, 2, 3), Look(1, true, 0, 0, 0)},
         "your turn"},
    };
    for (const Case& c : cases) {
        // Memory is carried from look to look within a row but starts empty for each row, so one
        // game's ending cannot reach the next.
        StandingMemory memory{};
        for (const GameStanding& look : c.looks) StandingFollow(look, memory);
        // Only a part of the title is searched for, because the role and score stand in it too.
        EXPECT_NE(Words(c.looks.back(), memory).find(c.said), std::string::npos)
            << c.name << ": " << Words(c.looks.back(), memory);
    }
}

// The state is global, so the test clears it before and after; otherwise its values would reach
// other tests.
TEST(StandingLook, ReadsTheGamesStateAndChangesNothing) {
    ClearGameState();
    localPlayer = 2;
    // The turn is not a player number: 2 means the peer's move even when this machine is player 2,
    // so myTurn must be false.
    turn = 2;
    localScore = 3;
    peerScore = 4;
    roleState = RoleState::Settled;
    // One mark of each player, so a count of only one side's marks would give 1.
    board.cells[0] = 1;
    board.cells[4] = 2;
    GameStanding seen{};
    LookAtStanding(seen);
    EXPECT_EQ(seen.me, 2);
    EXPECT_TRUE(seen.known);
    EXPECT_FALSE(seen.myTurn);
    EXPECT_EQ(seen.myScore, 3);
    EXPECT_EQ(seen.peerScore, 4);
    EXPECT_EQ(seen.marks, 2);
    EXPECT_EQ(localScore, 3);
    // Reusing the same record shows that a look overwrites the earlier true with false.
    roleState = RoleState::Asking;
    LookAtStanding(seen);
    EXPECT_FALSE(seen.known);
    ClearGameState();
}

// Every fill of the board, from none to full, for builds whose optimiser has miscounted the loop.
TEST(StandingLook, CountsTheMarksOfBoardsFromEmptyToFull) {
    for (int filled = 0; filled <= 9; ++filled) {
        ClearGameState();
        localPlayer = 1;
        // The marks alternate 1, 2, 1 and so on; a full board has five of one and four of the
        // other, and both must be counted to reach 9.
        for (int cell = 0; cell < filled; ++cell) board.cells[cell] = static_cast<uint8_t>(1 + cell % 2);
        GameStanding seen{};
        LookAtStanding(seen);
        EXPECT_EQ(seen.marks, filled) << filled << " cells marked";
    }
    ClearGameState();
}

}  // namespace
