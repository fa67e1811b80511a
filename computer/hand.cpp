#include "computer/hand.h"

#include <cmath>

#include "computer/sayings.h"

namespace {

constexpr int kScreenWidth = 320;
constexpr int kScreenHeight = 200;
// A cell's clickable area starts 7 pixels into its 101-pixel column and ends after 52 of its
// 72-pixel rows; the hand aims well inside it, so no rounding of the glide can miss.
constexpr int kCellWidth = 101;
constexpr int kCellHeight = 72;
constexpr int kAimLeft = 14;   // 14..70 of the column
constexpr int kAimWidth = 57;
constexpr int kAimTop = 6;     // 6..45 of the row
constexpr int kAimHeight = 40;
// The thinking time when the turn comes, in samples of about 1/8 s.
constexpr uint32_t kThinkShortest = 4;
constexpr uint32_t kThinkLongest = 12;
// A second look after the view changed under a plan is quicker.
constexpr uint32_t kRethinkShortest = 1;
constexpr uint32_t kRethinkLongest = 3;
// Glides take this many samples, more for longer ways.
constexpr int kGlideFewest = 3;
constexpr int kGlideMost = 10;
constexpr int kGlidePixelsPerExtraStep = 45;
// The pointer never starts a glide on top of its aim: there is always a way to travel.
constexpr int kShortestGlide = 12;
// Samples after a press before the hand concludes it did not take.
constexpr uint8_t kWatchSamples = 3;

enum class Phase : uint8_t {
    Resting,   // not its turn (or no cell free): the hand lies still or drifts
    Thinking,  // its turn: looking at the board before moving
    Gliding,   // on the way to the chosen cell
    Pressing,  // at the aim; presses this sample if the view still allows it
    Watching,  // pressed; waits to see the mark appear or the turn go
    Pausing,   // the press did not take: a breath before trying again
};

// Everything the hand remembers.
struct Hand {
    Level level;         // how well it chooses
    bool quiet;          // types nothing
    Dice dice;           // every draw of the hand and its choices
    int16_t x, y;        // the pointer it reports, 0..319 x 0..199
    Phase phase;         // what the hand is doing
    uint8_t wait;        // samples left in Thinking, Watching or Pausing
    int8_t cell;         // the cell aimed at (column * 3 + row), -1 before a choice
    Board planned;       // the board the current plan was made for
    uint8_t plannedMe;   // the player the current plan was made for
    int16_t fromX, fromY;  // where the glide began
    int16_t aimX, aimY;    // where the glide ends, inside the cell's clickable area
    float bend;            // sideways bow of the glide at its middle, pixels, either side
    uint8_t step, steps;   // glide samples done and in all, kGlideFewest..kGlideMost

    bool seenBefore;     // last holds a view
    SeenGame last;       // the view of the previous sample
    bool greeted;        // the greeting is said or under way
    bool greetingDue;    // the peer is there; the greeting waits for greetWait
    uint8_t greetWait;   // samples until the greeting
    bool lineDue;        // a line about the last game waits for lineWait
    Saying lineKind;     // which kind of line
    uint8_t lineWait;    // samples until it is typed
    const char* typing;  // the line being typed, nullptr when none
    uint8_t typed;       // characters of it typed so far
};

// The one hand of the program. Written by HandStart and HandStep alone.
Hand hand;

// A roll of the hand's dice, low..high both included.
uint32_t RollBetween(uint32_t low, uint32_t high) {
    return low + Roll(hand.dice, high - low + 1);
}

int16_t Clamp(int v, int low, int high) {
    return static_cast<int16_t>(v < low ? low : v > high ? high : v);
}

int Marks(const Board& board) {
    int count = 0;
    for (uint8_t cell : board.cells) count += cell != 0;
    return count;
}

bool SameBoard(const Board& a, const Board& b) {
    for (int i = 0; i < 9; ++i) {
        if (a.cells[i] != b.cells[i]) return false;
    }
    return true;
}

bool PlanStillFits(const SeenGame& seen) {
    return seen.me == hand.plannedMe && SameBoard(seen.board, hand.planned);
}

// A resting hand: now and then a pixel or two, never off the screen.
void WanderAtRest() {
    if (Roll(hand.dice, 3) != 0) return;
    hand.x = Clamp(hand.x + static_cast<int>(Roll(hand.dice, 5)) - 2, 0, kScreenWidth - 1);
    hand.y = Clamp(hand.y + static_cast<int>(Roll(hand.dice, 5)) - 2, 0, kScreenHeight - 1);
}

void Think(const SeenGame& seen, uint32_t shortest, uint32_t longest) {
    hand.phase = Phase::Thinking;
    hand.wait = static_cast<uint8_t>(RollBetween(shortest, longest));
    hand.planned = seen.board;
    hand.plannedMe = seen.me;
}

// Chooses the cell and the way there; false when no cell is free.
bool Plan(const SeenGame& seen) {
    const int8_t cell = ChooseCell(seen.board, seen.me, hand.level, hand.dice);
    if (cell < 0 || cell > 8 || seen.board.cells[cell] != 0) return false;
    hand.cell = cell;
    hand.planned = seen.board;
    hand.plannedMe = seen.me;
    const int left = kCellWidth * (cell / 3) + kAimLeft;
    const int top = kCellHeight * (cell % 3) + kAimTop;
    int aimX = left + static_cast<int>(Roll(hand.dice, kAimWidth));
    int aimY = top + static_cast<int>(Roll(hand.dice, kAimHeight));
    if (std::abs(aimX - hand.x) < kShortestGlide && std::abs(aimY - hand.y) < kShortestGlide) {
        // Already there: aim at the side of the cell away from the pointer instead.
        aimX = hand.x - left < kAimWidth / 2 ? left + kAimWidth - 1 : left;
    }
    hand.fromX = hand.x;
    hand.fromY = hand.y;
    hand.aimX = static_cast<int16_t>(aimX);
    hand.aimY = static_cast<int16_t>(aimY);
    const int dx = aimX - hand.x;
    const int dy = aimY - hand.y;
    const int distance = static_cast<int>(std::sqrt(static_cast<float>(dx * dx + dy * dy)));
    const int steps = kGlideFewest + distance / kGlidePixelsPerExtraStep;
    hand.steps = static_cast<uint8_t>(steps > kGlideMost ? kGlideMost : steps);
    hand.step = 0;
    const int most = distance / 8;
    hand.bend = static_cast<float>(static_cast<int>(Roll(hand.dice, static_cast<uint32_t>(2 * most + 1))) - most);
    hand.phase = Phase::Gliding;
    return true;
}

// The next point of the glide: eased in and out, bowed a little to one side.
void GlideOn() {
    ++hand.step;
    if (hand.step >= hand.steps) {
        hand.x = hand.aimX;
        hand.y = hand.aimY;
        hand.phase = Phase::Pressing;
        return;
    }
    const float t = static_cast<float>(hand.step) / static_cast<float>(hand.steps);
    const float eased = t * t * (3.0f - 2.0f * t);
    const float dx = static_cast<float>(hand.aimX - hand.fromX);
    const float dy = static_cast<float>(hand.aimY - hand.fromY);
    const float length = std::sqrt(dx * dx + dy * dy);
    const float bow = length > 0.0f ? hand.bend * std::sin(3.14159265f * t) / length : 0.0f;
    int x = static_cast<int>(std::lround(hand.fromX + dx * eased - dy * bow));
    int y = static_cast<int>(std::lround(hand.fromY + dy * eased + dx * bow));
    x = Clamp(x, 0, kScreenWidth - 1);
    y = Clamp(y, 0, kScreenHeight - 1);
    // Each sample of a glide shows the pointer somewhere new, never already at the aim.
    if ((x == hand.x && y == hand.y) || (x == hand.aimX && y == hand.aimY)) {
        x = hand.x + (hand.aimX > hand.x ? 1 : -1);
        if (x == hand.aimX && y == hand.aimY) y += hand.aimY > kScreenHeight / 2 ? -1 : 1;
    }
    hand.x = static_cast<int16_t>(x);
    hand.y = static_cast<int16_t>(y);
}

// Rests while hand.wait lasts, then plans a cell and sets off; with none free it thinks again,
// still wandering when it came from thinking (a pause after a press holds still).
void WaitThenSetOff(const SeenGame& seen, bool wanderWhenStuck) {
    if (hand.wait > 0) {
        --hand.wait;
        WanderAtRest();
        return;
    }
    if (!Plan(seen)) {
        Think(seen, kThinkShortest, kThinkShortest);
        if (wanderWhenStuck) WanderAtRest();
        return;
    }
    GlideOn();
}

void MoveThePointer(const SeenGame& seen, HandOutput& out) {
    out.buttons = 0;
    // Only a player who may move has somewhere to go.
    if (!seen.myTurn || (seen.me != 1 && seen.me != 2)) {
        hand.phase = Phase::Resting;
        WanderAtRest();
        return;
    }
    switch (hand.phase) {
        case Phase::Resting:
            Think(seen, kThinkShortest, kThinkLongest);
            [[fallthrough]];
        case Phase::Thinking:
            if (!PlanStillFits(seen)) Think(seen, kThinkShortest, kThinkLongest);
            WaitThenSetOff(seen, true);
            return;
        case Phase::Gliding:
            if (!PlanStillFits(seen)) {
                Think(seen, kRethinkShortest, kRethinkLongest);
                return;
            }
            GlideOn();
            return;
        case Phase::Pressing:
            // This very view is what the game judges the press by.
            if (!PlanStillFits(seen) || seen.board.cells[hand.cell] != 0) {
                Think(seen, kRethinkShortest, kRethinkLongest);
                return;
            }
            out.buttons = 1;
            hand.phase = Phase::Watching;
            hand.wait = kWatchSamples;
            return;
        case Phase::Watching:
            if (seen.board.cells[hand.cell] != 0) {
                hand.phase = Phase::Resting;
            } else if (hand.wait > 0) {
                --hand.wait;
            } else {
                hand.phase = Phase::Pausing;
                hand.wait = static_cast<uint8_t>(RollBetween(2, 4));
            }
            return;
        case Phase::Pausing:
            WaitThenSetOff(seen, false);
            return;
    }
}

// Notes how the last game ended, if one did, for a line a little later.
void NoteTheGame(const SeenGame& seen) {
    if (!hand.greeted && !hand.greetingDue && seen.peerThere) {
        hand.greetingDue = true;
        hand.greetWait = static_cast<uint8_t>(RollBetween(8, 16));
    }
    if (!hand.seenBefore) return;
    const bool won = seen.myScore != hand.last.myScore;
    const bool lost = seen.peerScore != hand.last.peerScore;
    // The last mark filled the board: the game empties it without a line. The samples taken
    // while that mark grows show all nine, the ones before it eight. A win that arrives a
    // moment later still turns the line into the right one.
    const bool full = Marks(hand.last.board) >= 8 && Marks(seen.board) == 0;
    if (!won && !lost && !full) return;
    if (!hand.lineDue) {
        hand.lineDue = true;
        hand.lineWait = static_cast<uint8_t>(RollBetween(6, 14));
        hand.lineKind = Saying::FullBoard;
    }
    if (lost) hand.lineKind = Saying::Lost;
    if (won) hand.lineKind = Saying::Won;
}

void Type(HandOutput& out) {
    if (hand.greetingDue && hand.greetWait > 0) --hand.greetWait;
    if (hand.lineDue && hand.lineWait > 0) --hand.lineWait;
    if (!hand.typing) {
        if (hand.greetingDue && hand.greetWait == 0) {
            hand.greetingDue = false;
            hand.greeted = true;
            hand.typing = PickSaying(Saying::Greeting, hand.dice);
        } else if (hand.lineDue && hand.lineWait == 0) {
            hand.lineDue = false;
            hand.typing = PickSaying(hand.lineKind, hand.dice);
        } else {
            return;
        }
        hand.typed = 0;
    }
    if (hand.typing[hand.typed] == 0) {
        out.keyTyped = true;
        out.key = 13;
        hand.typing = nullptr;
        return;
    }
    // A person's fingers stop now and then.
    if (Roll(hand.dice, 5) == 0) return;
    out.keyTyped = true;
    out.key = static_cast<uint8_t>(hand.typing[hand.typed++]);
}

}  // namespace

void HandStart(Level level, bool quiet, uint32_t seed) {
    SolveAllPositions();
    hand = Hand{};
    hand.level = level;
    hand.quiet = quiet;
    hand.dice.state = seed ? seed : 0x2545F491u;
    hand.x = static_cast<int16_t>(130 + Roll(hand.dice, 60));
    hand.y = static_cast<int16_t>(80 + Roll(hand.dice, 40));
    hand.phase = Phase::Resting;
    hand.cell = -1;
    hand.typing = nullptr;
}

void HandStep(const SeenGame& seen, HandOutput& out) {
    out = HandOutput{};
    MoveThePointer(seen, out);
    if (!hand.quiet) {
        NoteTheGame(seen);
        Type(out);
    }
    hand.last = seen;
    hand.seenBefore = true;
    out.x = static_cast<uint16_t>(hand.x);
    out.y = static_cast<uint16_t>(hand.y);
}
