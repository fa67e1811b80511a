// The computer's hand, driven by made-up views: it clicks only where and when the game takes a
// click, moves like a hand (a thinking pause, a glide, a press of one sample), never stalls,
// and types its lines at the right moments.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "computer/hand.h"
#include "computer/sayings.h"

namespace {

// A steady view that allows a move sees a press within this many samples.
constexpr int kPressWithin = 30;
// From the sample the turn comes to the press: 4..12 samples of thought, then a glide of 3..10.
constexpr int kFastestPress = 7;
constexpr int kSlowestPress = 22;

bool HotCell(int x, int y, int& cell) {
    if (x < 0 || x >= 300 || y < 0) return false;
    const int column = x / 101;
    const int row = y / 72;
    const int xm = x % 101;
    const int ym = y % 72;
    if (column > 2 || row > 2 || !(xm > 6 && xm < 79 && ym < 52)) return false;
    cell = column * 3 + row;
    return true;
}

bool SameView(const SeenGame& a, const SeenGame& b) {
    for (int i = 0; i < 9; ++i) {
        if (a.board.cells[i] != b.board.cells[i]) return false;
    }
    return a.me == b.me && a.myTurn == b.myTurn && a.myScore == b.myScore && a.peerScore == b.peerScore &&
           a.peerThere == b.peerThere;
}

bool MayMove(const SeenGame& v) {
    if (!v.myTurn || (v.me != 1 && v.me != 2)) return false;
    for (uint8_t c : v.board.cells) {
        if (c == 0) return true;
    }
    return false;
}

bool SamePlace(const HandOutput& a, const HandOutput& b) {
    return a.x == b.x && a.y == b.y;
}

// Watches every sample of a run and names the first rule the hand broke.
struct Referee {
    bool quiet = false;
    std::vector<HandOutput> outs;
    std::vector<SeenGame> views;
    int steadyFrom = 0;       // first sample of the view as it now stands
    int turnFrom = -1;        // the sample the turn came, while the view has not changed since; else -1
    int firstPress = -1;
    int lastPress = -1;
    int presses = 0;
    std::set<int> turnToPress;  // samples from the turn to the press, in steady turns
    std::string typed;
    std::string problem;

    void Fail(int t, const std::string& what) {
        if (problem.empty()) problem = "sample " + std::to_string(t) + ": " + what;
    }

    void Take(const SeenGame& view, const HandOutput& out) {
        const int t = static_cast<int>(outs.size());
        if (t == 0 || !SameView(view, views.back())) {
            steadyFrom = t;
            turnFrom = view.myTurn && (t == 0 || !views.back().myTurn) ? t : -1;
        }
        if (out.x > 319 || out.y > 199) Fail(t, "pointer off the screen");
        if (out.buttons > 1) Fail(t, "buttons " + std::to_string(out.buttons));
        if (t > 0) {
            const int dx = std::abs(out.x - outs.back().x);
            const int dy = std::abs(out.y - outs.back().y);
            if (!view.myTurn && (dx > 2 || dy > 2)) Fail(t, "a resting hand jumped");
            if (dx > 80 || dy > 80) Fail(t, "the pointer leapt");
        }
        if (out.buttons == 1) {
            int cell = -1;
            if (!view.myTurn) Fail(t, "a press outside its turn");
            if (!HotCell(out.x, out.y, cell)) Fail(t, "a press outside every cell");
            else if (view.board.cells[cell] != 0) Fail(t, "a press on a taken cell");
            if (t > 0 && outs.back().buttons != 0) Fail(t, "a press held for two samples");
            if (t < 3 || SamePlace(outs[t - 3], outs[t - 2]) || SamePlace(outs[t - 2], outs[t - 1]) ||
                SamePlace(outs[t - 3], outs[t - 1]))
                Fail(t, "a press without a glide of three positions");
            if (turnFrom >= 0) {
                const int took = t - turnFrom;
                if (took < kFastestPress || took > kSlowestPress) Fail(t, "pressed " + std::to_string(took) + " samples after the turn came");
                turnToPress.insert(took);
                turnFrom = -1;
            }
            if (firstPress < 0) firstPress = t;
            lastPress = t;
            ++presses;
        }
        const int since = std::max(steadyFrom, lastPress + 1);
        if (MayMove(view) && out.buttons == 0 && t - since >= kPressWithin) Fail(t, "no press in a steady view");
        if (out.keyTyped) {
            if (quiet) Fail(t, "a quiet hand typed");
            if (out.key != 13 && (out.key < 32 || out.key > 126)) Fail(t, "typed byte " + std::to_string(out.key));
            typed += static_cast<char>(out.key);
        }
        outs.push_back(out);
        views.push_back(view);
    }
};

// Runs a fresh hand for n samples; view(t, referee) gives the view of sample t and may look at the past.
void Drive(Referee& referee, uint32_t seed, Level level, int n,
           const std::function<SeenGame(int, const Referee&)>& view) {
    HandStart(level, referee.quiet, seed);
    for (int t = 0; t < n && referee.problem.empty(); ++t) {
        const SeenGame v = view(t, referee);
        HandOutput out;
        HandStep(v, out);
        referee.Take(v, out);
    }
}

// A fair game against a peer that plays at random, with a hostile peer's doings mixed in.
struct Table {
    SeenGame view{};
    uint32_t rng;
    int noisePerMille;   // chance of each hostile event, each sample
    int attackPercent;   // chance of taking the cell under a pointer at rest in the turn
    int peerDelay = -1;

    int Rand(int n) {
        rng ^= rng << 13;
        rng ^= rng >> 17;
        rng ^= rng << 5;
        return static_cast<int>(rng % static_cast<uint32_t>(n));
    }

    int FreeCell() {
        int free[9], count = 0;
        for (int i = 0; i < 9; ++i) {
            if (view.board.cells[i] == 0) free[count++] = i;
        }
        return count ? free[Rand(count)] : -1;
    }

    void Place(int cell, uint8_t player) {
        view.board.cells[cell] = player;
        const bool won = HasLine(view.board, player);
        if (won) ++(player == view.me ? view.myScore : view.peerScore);
        bool full = true;
        for (uint8_t c : view.board.cells) full = full && c != 0;
        if (won || full) view.board = Board{};
    }

    uint8_t Peer() const { return view.me == 1 ? 2 : 1; }

    void Hostile(const Referee& r) {
        if (Rand(1000) < noisePerMille) view.myTurn = !view.myTurn;
        if (Rand(1000) < noisePerMille) {
            const int cell = FreeCell();
            if (cell >= 0) view.board.cells[cell] = static_cast<uint8_t>(1 + Rand(2));
        }
        if (Rand(1000) < noisePerMille) {  // the peer started again
            view.board = Board{};
            view.me = static_cast<uint8_t>(1 + Rand(2));
            view.myTurn = view.me == 1;
        }
        if (Rand(1000) < noisePerMille) {  // a win for a board it never saw
            ++view.peerScore;
            view.board = Board{};
        }
        if (Rand(4000) < noisePerMille) {  // garbage
            for (uint8_t& c : view.board.cells) c = static_cast<uint8_t>(Rand(3) ? 0 : Rand(256));
            view.me = static_cast<uint8_t>(Rand(4));
        }
        const size_t t = r.outs.size();
        int cell = -1;
        if (view.myTurn && t >= 2 && SamePlace(r.outs[t - 1], r.outs[t - 2]) &&
            HotCell(r.outs[t - 1].x, r.outs[t - 1].y, cell) && view.board.cells[cell] == 0 && Rand(100) < attackPercent)
            view.board.cells[cell] = Peer();
    }

    // What the game makes of the hand's last sample, then the peer's turn.
    void Answer(const Referee& r) {
        const HandOutput& out = r.outs.back();
        int cell = -1;
        if (out.buttons == 1 && view.myTurn && HotCell(out.x, out.y, cell) && view.board.cells[cell] == 0) {
            if (view.me != 1 && view.me != 2) view.me = 1;
            Place(cell, view.me);
            view.myTurn = false;
        }
        if (view.myTurn) return;
        if (peerDelay < 0) peerDelay = 3 + Rand(15);
        if (--peerDelay > 0) return;
        peerDelay = -1;
        if (view.me != 1 && view.me != 2) view.me = 2;
        const int free = FreeCell();
        if (free >= 0) Place(free, Peer());
        view.myTurn = true;
    }
};

struct TableRun {
    uint32_t seed;
    Level level;
    bool quiet;
    int noisePerMille;
    int attackPercent;
};

void PrintTo(const TableRun& r, std::ostream* os) {
    *os << "seed " << r.seed << " level " << int(r.level) << (r.quiet ? " quiet" : "") << " noise " << r.noisePerMille
        << "/1000 attack " << r.attackPercent << "%";
}

class HandAtTheTable : public ::testing::TestWithParam<TableRun> {};

TEST_P(HandAtTheTable, ClicksOnlyWhereTheGameTakesItAndNeverStalls) {
    const TableRun run = GetParam();
    Referee referee;
    referee.quiet = run.quiet;
    Table table{};
    table.rng = run.seed * 2654435761u + 1;
    table.noisePerMille = run.noisePerMille;
    table.attackPercent = run.attackPercent;
    table.view.me = 1;
    table.view.myTurn = true;
    table.view.peerThere = true;
    constexpr int kSamples = 100000;
    Drive(referee, run.seed, run.level, kSamples, [&](int t, const Referee& r) {
        if (t > 0) table.Answer(r);
        table.Hostile(r);
        return table.view;
    });
    ASSERT_EQ(referee.problem, "");
    // Even the most hostile peer leaves it enough quiet moments to play.
    EXPECT_GT(referee.presses, kSamples / 500);
    // Steady turns happen often enough only in calm games; there the pause varies.
    if (run.noisePerMille <= 2) {
        EXPECT_GE(referee.turnToPress.size(), 6u);
    }
    // What it typed is whole lines, each one of its sayings.
    if (!run.quiet) {
        std::set<std::string> known;
        for (Saying kind : {Saying::Greeting, Saying::Won, Saying::Lost, Saying::FullBoard})
            for (uint8_t i = 0; i < SayingCount(kind); ++i) known.insert(SayingAt(kind, i));
        size_t start = 0, lines = 0;
        for (size_t end; (end = referee.typed.find('\r', start)) != std::string::npos; start = end + 1, ++lines)
            EXPECT_TRUE(known.count(referee.typed.substr(start, end - start))) << referee.typed.substr(start, end - start);
        EXPECT_GE(lines, 10u);
        EXPECT_LT(referee.typed.size() - start, kLongestSaying + 1);
    }
}

INSTANTIATE_TEST_SUITE_P(SeedsAndPeers, HandAtTheTable,
                         ::testing::Values(TableRun{1, Level::Normal, false, 0, 0}, TableRun{2, Level::Easy, false, 2, 0},
                                           TableRun{3, Level::Perfect, true, 1, 30}, TableRun{4, Level::Normal, false, 20, 30},
                                           TableRun{5, Level::Easy, true, 40, 60}, TableRun{6, Level::Perfect, false, 80, 90}));

// The view spoiled at the very sample of a press (or two samples before it, during the glide):
// the same hand, replayed, holds back where the game would refuse and still moves afterwards.
struct Spoil {
    const char* name;
    int samplesBefore;    // how long before the press the view changes
    bool takeTheTarget;   // the peer's mark lands in the cell aimed at
    bool turnGoes;        // the turn is gone for five samples
};

void PrintTo(const Spoil& s, std::ostream* os) {
    *os << s.name;
}

class HandSpoiled : public ::testing::TestWithParam<Spoil> {};

TEST_P(HandSpoiled, HoldsBackThenPlaysOn) {
    const Spoil spoil = GetParam();
    SeenGame steady{};
    steady.board.cells[0] = 2;
    steady.board.cells[4] = 1;
    steady.me = 2;
    steady.myTurn = true;
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        Referee first;
        first.quiet = true;
        Drive(first, seed, Level::Easy, 40, [&](int, const Referee&) { return steady; });
        ASSERT_EQ(first.problem, "");
        ASSERT_GE(first.firstPress, 0);
        const int press = first.firstPress;
        int target = -1;
        ASSERT_TRUE(HotCell(first.outs[press].x, first.outs[press].y, target));

        Referee replay;
        replay.quiet = true;
        const int change = press - spoil.samplesBefore;
        Drive(replay, seed, Level::Easy, 200, [&](int t, const Referee&) {
            SeenGame v = steady;
            if (t >= change && spoil.takeTheTarget) v.board.cells[target] = 1;
            if (t >= change && t < change + 5 && spoil.turnGoes) v.myTurn = false;
            return v;
        });
        ASSERT_EQ(replay.problem, "") << "seed " << seed;
        for (int t = 0; t < change; ++t) ASSERT_TRUE(SamePlace(first.outs[t], replay.outs[t])) << "the replay differs";
        EXPECT_EQ(replay.outs[press].buttons, 0) << "seed " << seed;
        // A plan the view overtook mid-glide is dropped at once: the pointer never reaches its aim.
        for (int t = change; spoil.samplesBefore > 0 && t < change + 5; ++t)
            EXPECT_FALSE(SamePlace(replay.outs[t], first.outs[press])) << "seed " << seed << " sample " << t;
        EXPECT_GT(replay.presses, 0) << "seed " << seed;
    }
}

INSTANTIATE_TEST_SUITE_P(Spoils, HandSpoiled,
                         ::testing::Values(Spoil{"TargetTakenAtThePress", 0, true, false},
                                           Spoil{"TargetTakenDuringTheGlide", 2, true, false},
                                           Spoil{"TurnGoneAtThePress", 0, false, true},
                                           Spoil{"TurnGoneDuringTheGlide", 2, false, true},
                                           Spoil{"BothAtThePress", 0, true, true}),
                         [](const ::testing::TestParamInfo<Spoil>& info) { return std::string(info.param.name); });

// A view that never changes although the hand presses (the press never takes): the hand keeps
// trying, always on a free cell, and never presses on a full board.
TEST(HandSteady, KeepsTryingOnAFreeCellAndLeavesAFullBoardAlone) {
    struct Case {
        const char* name;
        uint8_t cells[9];
        uint8_t me;
    } cases[] = {
        {"Empty", {0, 0, 0, 0, 0, 0, 0, 0, 0}, 1},
        {"OneFree", {1, 2, 1, 2, 0, 1, 2, 1, 2}, 2},
        {"TwoFreeInTheCorners", {0, 2, 1, 2, 1, 2, 1, 2, 0}, 1},
        {"Full", {1, 2, 1, 2, 1, 2, 2, 1, 2}, 1},
    };
    for (const Case& c : cases) {
        SeenGame view{};
        for (int i = 0; i < 9; ++i) view.board.cells[i] = c.cells[i];
        view.me = c.me;
        view.myTurn = true;
        for (uint32_t seed : {7u, 8u, 9u}) {
            Referee referee;
            referee.quiet = true;
            Drive(referee, seed, Level::Perfect, 1000, [&](int, const Referee&) { return view; });
            EXPECT_EQ(referee.problem, "") << c.name << " seed " << seed;
            if (MayMove(view)) {
                EXPECT_GE(referee.presses, 1000 / kPressWithin) << c.name;
            } else {
                EXPECT_EQ(referee.presses, 0) << c.name;
            }
        }
    }
}

// What the hand types as the games go by.
enum class Event { PeerArrives, ThreeMarks, EightMarks, NineMarks, Emptied, MyScoreUp, PeerScoreUp };

struct ChatCase {
    const char* name;
    bool quiet;
    std::vector<std::pair<int, Event>> events;
    std::vector<Saying> lines;
};

void PrintTo(const ChatCase& c, std::ostream* os) {
    *os << c.name;
}

class HandChat : public ::testing::TestWithParam<ChatCase> {};

TEST_P(HandChat, SaysTheFittingLines) {
    const ChatCase& c = GetParam();
    for (uint32_t seed = 1; seed <= 5; ++seed) {
        Referee referee;
        referee.quiet = c.quiet;
        SeenGame view{};
        view.me = 1;
        int firstKey = -1;
        Drive(referee, seed, Level::Normal, 900, [&](int t, const Referee& r) {
            if (firstKey < 0 && !r.typed.empty()) firstKey = t - 1;
            for (const auto& [when, event] : c.events) {
                if (when != t) continue;
                switch (event) {
                    case Event::PeerArrives: view.peerThere = true; break;
                    case Event::ThreeMarks: view.board = Board{{1, 2, 0, 0, 1, 0, 0, 0, 0}}; break;
                    case Event::EightMarks: view.board = Board{{1, 2, 1, 2, 1, 2, 2, 1, 0}}; break;
                    case Event::NineMarks: view.board = Board{{1, 2, 1, 2, 1, 2, 2, 1, 2}}; break;
                    case Event::Emptied: view.board = Board{}; break;
                    case Event::MyScoreUp: ++view.myScore; break;
                    case Event::PeerScoreUp: ++view.peerScore; break;
                }
            }
            return view;
        });
        ASSERT_EQ(referee.problem, "") << "seed " << seed;
        std::vector<std::string> said;
        size_t start = 0;
        for (size_t end; (end = referee.typed.find('\r', start)) != std::string::npos; start = end + 1)
            said.push_back(referee.typed.substr(start, end - start));
        EXPECT_EQ(start, referee.typed.size()) << "a line left unsent";
        ASSERT_EQ(said.size(), c.lines.size()) << "seed " << seed << ": " << referee.typed;
        for (size_t i = 0; i < said.size(); ++i) {
            bool fits = false;
            for (uint8_t k = 0; k < SayingCount(c.lines[i]); ++k) fits = fits || said[i] == SayingAt(c.lines[i], k);
            EXPECT_TRUE(fits) << "line " << i << ": " << said[i];
        }
        // The greeting comes a second or two after the peer, as a person takes a moment.
        if (!c.lines.empty() && c.lines[0] == Saying::Greeting) {
            EXPECT_GE(firstKey, 5 + 7);
            EXPECT_LE(firstKey, 5 + 40);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Games, HandChat,
    ::testing::Values(
        ChatCase{"Greeting", false, {{5, Event::PeerArrives}}, {Saying::Greeting}},
        ChatCase{"NoPeerNoGreeting", false, {}, {}},
        ChatCase{"Won", false, {{5, Event::PeerArrives}, {300, Event::ThreeMarks}, {400, Event::Emptied}, {400, Event::MyScoreUp}},
                 {Saying::Greeting, Saying::Won}},
        ChatCase{"Lost", false, {{5, Event::PeerArrives}, {300, Event::ThreeMarks}, {400, Event::Emptied}, {400, Event::PeerScoreUp}},
                 {Saying::Greeting, Saying::Lost}},
        ChatCase{"FullBoard", false, {{5, Event::PeerArrives}, {300, Event::EightMarks}, {400, Event::Emptied}},
                 {Saying::Greeting, Saying::FullBoard}},
        // The samples taken while the last mark grows show the board full.
        ChatCase{"FullBoardSeenFull", false,
                 {{5, Event::PeerArrives}, {300, Event::EightMarks}, {390, Event::NineMarks}, {400, Event::Emptied}},
                 {Saying::Greeting, Saying::FullBoard}},
        // The last mark filled the board and won: the win arrives a sample after the board emptied.
        ChatCase{"LastMarkWinsForThePeer", false,
                 {{5, Event::PeerArrives}, {300, Event::EightMarks}, {400, Event::Emptied}, {401, Event::PeerScoreUp}},
                 {Saying::Greeting, Saying::Lost}},
        ChatCase{"LastMarkWinsForMe", false,
                 {{5, Event::PeerArrives}, {300, Event::EightMarks}, {400, Event::Emptied}, {400, Event::MyScoreUp}},
                 {Saying::Greeting, Saying::Won}},
        ChatCase{"RestartSaysNothing", false, {{5, Event::PeerArrives}, {300, Event::ThreeMarks}, {400, Event::Emptied}},
                 {Saying::Greeting}},
        // A game ending while the greeting is typed waits for its turn.
        ChatCase{"WinDuringTheGreeting", false, {{5, Event::PeerArrives}, {25, Event::MyScoreUp}},
                 {Saying::Greeting, Saying::Won}},
        ChatCase{"TwoGames", false,
                 {{5, Event::PeerArrives}, {300, Event::MyScoreUp}, {500, Event::EightMarks}, {600, Event::Emptied}},
                 {Saying::Greeting, Saying::Won, Saying::FullBoard}},
        ChatCase{"QuietSaysNothing", true,
                 {{5, Event::PeerArrives}, {300, Event::MyScoreUp}, {500, Event::EightMarks}, {600, Event::Emptied}}, {}}),
    [](const ::testing::TestParamInfo<ChatCase>& info) { return std::string(info.param.name); });

}  // namespace
