// The computer player in the real program, headless, playing only through its copy's
// mouse and keyboard: at perfect it never loses to a scripted player and both screens
// agree on every board; two computers play each other game after game; and a peer that
// moves out of turn, starts again, claims wins or sends garbage neither makes it move
// wrongly nor stops it.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "cable.h"
#include "computer/decide.h"
#include "computer/sayings.h"
#include "e2e_support.h"
#include "link/messages.h"
#include "two_players.h"

namespace {


bool Full(const Board& board) {
    for (uint8_t c : board.cells)
        if (c == 0) return false;
    return true;
}

std::string Show(const Board& board) {
    std::string text;
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) text += ".XO?"[board.cells[column * 3 + row] & 3];
        if (row < 2) text += "/";
    }
    return text;
}

int Seconds(int normal) {
    return RunningUnderSanitizer() ? 3 * normal : normal;
}

Point PointerOf(const WireMessage& m) {
    return {(m.payload[0] - 32) * 64 + (m.payload[1] - 32), (m.payload[2] - 32) * 64 + (m.payload[3] - 32)};
}

int CellOf(const WireMessage& move) {
    return (move.payload[0] - 32) * 3 + (move.payload[1] - 32);
}

// Whether a click there would place a mark in that cell, by the rule a click is judged by.
bool InHotArea(Point p, int cell) {
    return p.x >= 0 && p.x < 300 && p.y >= 0 && p.x / 101 == cell / 3 && p.y / 72 == cell % 3 && p.x % 101 > 6 &&
           p.x % 101 < 79 && p.y % 72 < 52;
}

std::string Text(const WireMessage& chat) {
    return std::string(chat.payload.begin(), chat.payload.end());
}

// Whether the text is one of the computer's lines for that occasion, whole.
bool IsSaying(const std::string& text, Saying kind) {
    for (uint8_t i = 0; i < SayingCount(kind); ++i)
        if (text == SayingAt(kind, i)) return true;
    return false;
}

bool IsAnySaying(const std::string& text) {
    for (Saying kind : {Saying::Greeting, Saying::Won, Saying::Lost, Saying::FullBoard})
        if (IsSaying(text, kind)) return true;
    return false;
}

std::string Endings(const std::vector<Saying>& endings) {
    std::string text;
    for (Saying s : endings) text += s == Saying::Won ? "won " : s == Saying::Lost ? "lost " : "full ";
    return text;
}

// A uniformly drawn member of a set of cells (bit cell), which must not be empty.
int PickCell(uint16_t cells, Dice& dice) {
    int count = 0;
    for (int c = 0; c < 9; ++c) count += (cells >> c) & 1;
    int n = static_cast<int>(Roll(dice, static_cast<uint32_t>(count)));
    for (int c = 0; c < 9; ++c)
        if (((cells >> c) & 1) && n-- == 0) return c;
    return -1;
}

uint16_t FreeCells(const Board& board) {
    uint16_t cells = 0;
    for (int c = 0; c < 9; ++c) cells |= static_cast<uint16_t>((board.cells[c] == 0) << c);
    return cells;
}

// What a frame shows in each cell: 0 nothing, 1 a square, 2 a circle, 3 neither clearly (a mark
// still growing). Each side draws player 1 as a red square and player 2 as a blue circle, so both
// screens read the same. Counted are pixels unlike the empty board, away from the chat lines at the
// top and bottom and the scores at the right; a pointer is far too thin to pass for a mark.
std::array<int, 9> SeenCells(const IndexedImage& frame, const std::vector<uint8_t>& emptyBoard) {
    std::array<int, 9> seen{};
    if (frame.pixels.size() != 64000 || emptyBoard.size() != 64000 || frame.palette.size() < 768) {
        seen.fill(3);
        return seen;
    }
    for (int cell = 0; cell < 9; ++cell) {
        int red = 0, blue = 0;
        const int left = 101 * (cell / 3), top = 72 * (cell % 3);
        for (int y = std::max(top, 8); y < std::min(top + 72, 192); ++y)
            for (int x = left; x < std::min(left + 101, 290); ++x) {
                const uint8_t p = frame.pixels[y * 320 + x];
                if (p == emptyBoard[y * 320 + x]) continue;
                const int r = frame.palette[3 * p], b = frame.palette[3 * p + 2];
                red += r > b + 40;
                blue += b > r + 40;
            }
        seen[cell] = red < 200 && blue < 200 ? 0 : red >= 400 && blue < 200 ? 1 : blue >= 400 && red < 200 ? 2 : 3;
    }
    return seen;
}

std::string ShowSeen(const std::array<int, 9>& seen) {
    Board b{};
    for (int c = 0; c < 9; ++c) b.cells[c] = static_cast<uint8_t>(seen[c]);
    return Show(b);
}

class ComputerGame : public TwoPlayers {
protected:
    // Lays a TCP cable and starts both ends, each with its KELMO_INPUT ("" for scripted input).
    void StartEnds(const std::string (&input)[2]) {
        cable = std::make_unique<Cable>(Cable::Kind::Tcp);
        for (int e = 0; e < 2; ++e) {
            std::vector<std::string> extra;
            if (!input[e].empty()) extra.push_back("KELMO_INPUT=" + input[e]);
            players[e].Start(cable->Setting(e), extra);
            if (input[e].empty()) players[e].Say({10, 10}, 0);
        }
        cable->Connect();
        ASSERT_TRUE(WaitUntil([this] { return RolesSettled(); }, Seconds(20))) << "roles never settled" << Describe();
        ASSERT_NO_FATAL_FAILURE(TakeRoles());
    }

    // SIGTERM, the regular shutdown of a program with no keyboard of its own.
    void Stop(int end) {
        kill(players[end].pid, SIGTERM);
        EXPECT_EQ(WaitGame(players[end].pid, 20), 0) << "end " << end;
        players[end].pid = -1;
    }

    // Both ends' latest frames show this board, once the growing marks are whole.
    void ExpectScreensShow(const Board& board) {
        const std::vector<uint8_t> empty = players[0].dir.Read("dapsel.raw");
        std::array<int, 9> want{};
        for (int c = 0; c < 9; ++c) want[c] = board.cells[c];
        std::array<int, 9> seen[2];
        const bool agreed = WaitUntil(
            [&] {
                for (int e = 0; e < 2; ++e) seen[e] = SeenCells(players[e].Latest(), empty);
                return seen[0] == want && seen[1] == want;
            },
            Seconds(10));
        EXPECT_TRUE(agreed) << "board " << Show(board) << ", end 0 shows " << ShowSeen(seen[0]) << ", end 1 shows "
                            << ShowSeen(seen[1]);
    }
};

TEST_F(ComputerGame, PerfectNeverLosesToAScriptAndBothScreensAgreeOnEveryBoard) {
    constexpr int S = 0, C = 1;  // the scripted end and the computer's
    ASSERT_NO_FATAL_FAILURE(StartEnds({"", "computer:perfect"}));
    const uint8_t script = static_cast<uint8_t>(playerOf[S]);
    const uint8_t computer = static_cast<uint8_t>(playerOf[C]);

    Board board{};
    Dice dice{0x9E3779B9u};
    std::vector<Saying> endings;  // the line each game calls for, in order
    uint8_t mover = 1;            // every move hands the turn on, a game's last one too
    int computerMoves = 0;
    while (endings.size() < 3 && !HasFailure()) {
        if (mover == script) {
            // Half the time the best there is, else any free cell: the computer must punish the slips.
            const uint16_t choices = Roll(dice, 2) == 0 ? BestCells(board, script) : FreeCells(board);
            const int cell = PickCell(choices, dice);
            ASSERT_GE(cell, 0) << Show(board);
            ASSERT_NO_FATAL_FAILURE(Click(S, cell / 3, cell % 3));
            board.cells[cell] = script;
            ASSERT_FALSE(HasLine(board, script)) << "the script won on " << Show(board);
        } else {
            const size_t turnStart = Messages(C).size();
            const int turns = Count(C, MSG_YOUR_TURN);
            ASSERT_TRUE(WaitUntil([&] { return Count(C, MSG_YOUR_TURN) > turns; }, Seconds(20)))
                << "the computer did not move on " << Show(board) << Describe();
            const std::vector<WireMessage> m = Messages(C);
            size_t at = m.size();
            while (at > turnStart && m[at - 1].type != MSG_MOVE) --at;
            ASSERT_GT(at, turnStart) << Describe();
            const WireMessage& move = m[--at];
            ASSERT_EQ(move.payload.size(), 3u);
            ASSERT_EQ(move.payload[2] - 32, computer);
            const int cell = CellOf(move);
            ASSERT_TRUE(cell >= 0 && cell < 9 && board.cells[cell] == 0) << "cell " << cell << " on " << Show(board);
            // The pointer glided there and the click came from where it stopped.
            std::vector<Point> seen;
            for (size_t i = turnStart; i < at; ++i) {
                if (m[i].type != MSG_POINTER) continue;
                const Point p = PointerOf(m[i]);
                bool known = false;
                for (const Point& q : seen) known = known || (q.x == p.x && q.y == p.y);
                if (!known) seen.push_back(p);
            }
            EXPECT_GE(seen.size(), 3u) << "move " << computerMoves;
            Point last{-1, -1};
            for (size_t i = turnStart; i < at; ++i)
                if (m[i].type == MSG_POINTER) last = PointerOf(m[i]);
            EXPECT_TRUE(InHotArea(last, cell)) << "pointer at " << last.x << "," << last.y << " for cell " << cell;
            board.cells[cell] = computer;
            const bool won = HasLine(board, computer);
            EXPECT_EQ(at + 1 < m.size() && m[at + 1].type == MSG_WIN, won) << Show(board);
            if (won) endings.push_back(Saying::Won);
            ++computerMoves;
        }
        if (HasLine(board, computer) || Full(board)) {
            if (!HasLine(board, computer)) endings.push_back(Saying::FullBoard);
            board = Board{};
        }
        ExpectScreensShow(board);
        mover = static_cast<uint8_t>(3 - mover);
    }

    // A greeting, then a line fitting each game, each typed whole.
    EXPECT_TRUE(WaitUntil([&] { return Count(C, MSG_CHAT) >= 1 + static_cast<int>(endings.size()); }, Seconds(30)))
        << Count(C, MSG_CHAT) << " lines for the games " << Endings(endings);
    ASSERT_EQ(players[S].Quit(), 0);
    Stop(C);
    const std::vector<WireMessage> sent = FinishedMessages(C);
    std::vector<std::string> lines;
    for (const WireMessage& w : sent)
        if (w.type == MSG_CHAT) lines.push_back(Text(w));
    ASSERT_LE(lines.size(), endings.size() + 1) << "more lines than games";
    for (size_t i = 0; i < lines.size(); ++i) {
        const Saying due = i == 0 ? Saying::Greeting : endings[i - 1];
        EXPECT_TRUE(IsSaying(lines[i], due)) << "line " << i << ": \"" << lines[i] << "\"";
        for (unsigned char ch : lines[i]) EXPECT_TRUE(ch >= 32 && ch <= 126) << "line " << i;
    }
    EXPECT_EQ(CountType(FinishedMessages(S), MSG_WIN), 0);
    int wins = 0;
    for (Saying s : endings) wins += s == Saying::Won;
    EXPECT_EQ(CountType(sent, MSG_WIN), wins);
}

// The games two ends' moves make when put in turn: moves alternate from player 1, across games too.
struct Replay {
    int games = 0;
    int wins[3] = {0, 0, 0};  // by player
    std::string problem;
};

TEST_F(ComputerGame, TwoComputersPlayGameAfterGame) {
    ASSERT_NO_FATAL_FAILURE(StartEnds({"computer:quiet", "computer:easy"}));
    auto replay = [this] {
        Replay r;
        std::vector<WireMessage> moves[3];
        for (int p = 1; p <= 2; ++p)
            for (const WireMessage& w : Messages(EndOf(p)))
                if (w.type == MSG_MOVE) moves[p].push_back(w);
        Board board{};
        for (size_t k = 0;; ++k) {
            const uint8_t p = static_cast<uint8_t>(k % 2 == 0 ? 1 : 2);
            if (k / 2 >= moves[p].size()) break;
            const WireMessage& w = moves[p][k / 2];
            const int cell = CellOf(w);
            if (w.payload[2] - 32 != p || cell < 0 || cell > 8 || board.cells[cell] != 0) {
                r.problem = "move " + std::to_string(k) + " of player " + std::to_string(p) + " to cell " +
                            std::to_string(cell) + " on " + Show(board);
                break;
            }
            board.cells[cell] = p;
            if (HasLine(board, p)) ++r.wins[p];
            if (HasLine(board, p) || Full(board)) {
                ++r.games;
                board = Board{};
            }
        }
        return r;
    };
    Replay r;
    EXPECT_TRUE(WaitUntil(
        [&] {
            r = replay();
            return r.games >= 3 || !r.problem.empty();
        },
        Seconds(150)))
        << r.games << " games" << Describe();
    EXPECT_EQ(r.problem, "");
    // Each win was claimed by its winner; the last one may still be on its way.
    EXPECT_TRUE(WaitUntil(
        [&] {
            r = replay();
            return Count(EndOf(1), MSG_WIN) == r.wins[1] && Count(EndOf(2), MSG_WIN) == r.wins[2];
        },
        Seconds(5)))
        << r.wins[1] << " and " << r.wins[2] << " wins" << Describe();
    Stop(0);
    Stop(1);
    EXPECT_EQ(CountType(FinishedMessages(0), MSG_CHAT), 0) << "the quiet one";
    int lines = 0;
    for (const WireMessage& w : FinishedMessages(1)) {
        if (w.type != MSG_CHAT) continue;
        ++lines;
        EXPECT_TRUE(IsAnySaying(Text(w))) << Text(w);
    }
    EXPECT_GE(lines, 2) << "a greeting and a line after a game";
}

// The test is the computer's peer on a TCP cable and keeps the board and turn as the computer
// must see them, following the receiver's rules: a move of either player is placed wherever it
// says, a line of the computer's own ends the game, a full board is emptied, a win empties it.
class ComputerGameAgainstAPeer : public ::testing::Test {
protected:
    void SetUp() override {
        pid = StartGame(dir,
                        {"KELMO_VIDEO=none", "KELMO_INPUT=computer:perfect:quiet", "KELMO_COM1=" + peer.Setting()},
                        dir.File("stderr.txt"));
        ASSERT_TRUE(peer.Accept(Seconds(20)));
    }
    void TearDown() override {
        if (pid > 0) {
            kill(pid, SIGKILL);
            WaitGame(pid, 5);
        }
    }

    std::vector<WireMessage> Sent() {
        std::vector<WireMessage> m;
        std::string problem;
        EXPECT_TRUE(ParseWire(peer.Received(), m, problem)) << problem;
        return m;
    }
    int Count(uint8_t type) { return CountType(Sent(), type); }

    // Sends the bytes and waits until the computer has surely read them: the drain that follows
    // the third pointer frame begun after them.
    void Tell(const std::vector<uint8_t>& bytes) {
        peer.Send(bytes);
        const int pointers = Count(MSG_POINTER);
        ASSERT_TRUE(WaitUntil([&] { return Count(MSG_POINTER) >= pointers + 3; }, Seconds(10)));
    }

    void Place(int cell, uint8_t player) {
        board.cells[cell] = player;
        if (HasLine(board, me)) {
            ++wins;
            board = Board{};
        } else if (Full(board)) {
            board = Board{};
        }
    }

    std::vector<uint8_t> PeerMove(int cell) const {
        return {MSG_MOVE, static_cast<uint8_t>(32 + cell / 3), static_cast<uint8_t>(32 + cell % 3),
                static_cast<uint8_t>(32 + 3 - me), 13};
    }
    // The peer's move into a free cell, then the turn, as a fair peer plays.
    std::vector<uint8_t> FairReply() {
        const int cell = PickCell(FreeCells(board), dice);
        Place(cell, static_cast<uint8_t>(3 - me));
        std::vector<uint8_t> bytes = PeerMove(cell);
        bytes.push_back(MSG_YOUR_TURN);
        myTurn = true;
        return bytes;
    }

    // Waits for the computer's next move and checks it against its view: its turn, a free cell, its mark.
    void AwaitMove(const char* after) {
        SCOPED_TRACE(after);
        ASSERT_TRUE(WaitUntil([&] { return Count(MSG_MOVE) > moves; }, Seconds(20))) << "no move on " << Show(board);
        const std::vector<WireMessage> m = Sent();
        std::vector<WireMessage> sentMoves;
        for (const WireMessage& w : m)
            if (w.type == MSG_MOVE) sentMoves.push_back(w);
        ASSERT_GT(sentMoves.size(), static_cast<size_t>(moves));
        const WireMessage move = sentMoves[moves++];
        EXPECT_EQ(sentMoves.size(), static_cast<size_t>(moves)) << "one move for one turn";
        EXPECT_TRUE(myTurn) << "a move out of turn";
        EXPECT_EQ(move.payload[2] - 32, me);
        const int cell = CellOf(move);
        ASSERT_TRUE(cell >= 0 && cell < 9 && board.cells[cell] == 0) << "cell " << cell << " on " << Show(board);
        Place(cell, me);
        myTurn = false;
    }

    GameDir dir;
    TcpPeer peer;
    int pid = -1;
    Board board{};       // as the computer sees it
    uint8_t me = 1;      // the computer's player
    bool myTurn = false;
    int moves = 0;       // the computer's moves taken so far
    int wins = 0;        // the computer's lines
    Dice dice{0x2545F491u};
};

TEST_F(ComputerGameAgainstAPeer, KeepsItsHeadAgainstAPeerThatMisbehaves) {
    // The lowest token: the computer is player 1 and opens.
    ASSERT_NO_FATAL_FAILURE(Tell(SettlingBytes(0x2020)));
    myTurn = true;
    ASSERT_NO_FATAL_FAILURE(AwaitMove("the first move"));
    ASSERT_NO_FATAL_FAILURE(Tell(FairReply()));
    ASSERT_NO_FATAL_FAILURE(AwaitMove("a fair reply"));

    // While it thinks about its move, the peer takes the very cell it is worth most to take.
    {
        // Sent with the reply, so it lands in the first passes of the turn however late this test runs.
        std::vector<uint8_t> bytes = FairReply();
        const int target = PickCell(BestCells(board, me), dice);
        ASSERT_GE(target, 0) << Show(board);
        Place(target, static_cast<uint8_t>(3 - me));
        const std::vector<uint8_t> taken = PeerMove(target);
        bytes.insert(bytes.end(), taken.begin(), taken.end());
        // Both arrive in one drain, before any move of its turn can be made: its move comes after the
        // taking however late this test runs (so no count of moves here, which would only time the test).
        ASSERT_NO_FATAL_FAILURE(Tell(bytes));
        ASSERT_NO_FATAL_FAILURE(AwaitMove("a cell taken out of turn"));
    }

    // The peer starts again as its turn comes: the computer asks for the new token and plays the new game.
    {
        std::vector<uint8_t> bytes = FairReply();
        const std::vector<uint8_t> pointer = PointerFrame(160, 100);
        bytes.push_back(MSG_TOKEN_REQUEST);
        bytes.insert(bytes.end(), pointer.begin(), pointer.end());
        const int tokens = Count(MSG_TOKEN);
        ASSERT_NO_FATAL_FAILURE(Tell(bytes));
        const std::vector<WireMessage> m = Sent();
        ASSERT_GT(CountType(m, MSG_TOKEN), tokens) << "the request answered";
        size_t lastToken = 0;
        for (size_t i = 0; i < m.size(); ++i)
            if (m[i].type == MSG_TOKEN) lastToken = i;
        bool asks = false;
        for (size_t i = lastToken; i < m.size(); ++i) asks = asks || m[i].type == MSG_TOKEN_REQUEST;
        EXPECT_TRUE(asks) << "and the new token asked for";
        const uint16_t own = LastTokenSent(m);
        const uint16_t fresh = own < 0x5F5F ? 0x5F5F : 0x2121;
        std::vector<uint8_t> settle = SettlingBytes(fresh);
        ASSERT_NO_FATAL_FAILURE(Tell(settle));
        board = Board{};
        me = fresh > own ? 2 : 1;
        myTurn = me == 1;
        if (me == 2) {
            ASSERT_NO_FATAL_FAILURE(Tell(FairReply()));
        }
        ASSERT_NO_FATAL_FAILURE(AwaitMove("a peer that started again"));
    }

    // A win the computer cannot see on its board, and the turn.
    ASSERT_NO_FATAL_FAILURE(Tell({MSG_WIN, MSG_YOUR_TURN}));
    board = Board{};
    myTurn = true;
    ASSERT_NO_FATAL_FAILURE(AwaitMove("a win out of nowhere"));

    // Garbage: bytes that mean nothing, moves off the board and of no player, a move cut short by a
    // pointer far off the screen, chat of high bytes, a chat frame that overflows; then a fair move.
    {
        std::vector<uint8_t> garbage;
        for (int i = 0; i < 200; ++i) {
            uint8_t b = static_cast<uint8_t>(Roll(dice, 256));
            if (b == 13 || (b >= 20 && b <= 29)) b = 0xFF;
            garbage.push_back(b);
        }
        for (const std::vector<uint8_t>& piece :
             {std::vector<uint8_t>{MSG_MOVE, 99, 40, 34, 13}, std::vector<uint8_t>{MSG_MOVE, 33, 33, 37, 13},
              std::vector<uint8_t>{MSG_MOVE, 33}, PointerFrame(3000, 3000),
              std::vector<uint8_t>{MSG_CHAT, 0x80, 0xC8, 0xFF, 0xA0, 13}})
            garbage.insert(garbage.end(), piece.begin(), piece.end());
        garbage.push_back(MSG_CHAT);
        garbage.insert(garbage.end(), 300, 'x');
        ASSERT_NO_FATAL_FAILURE(Tell(garbage));
        ASSERT_NO_FATAL_FAILURE(Tell(FairReply()));
        ASSERT_NO_FATAL_FAILURE(AwaitMove("garbage"));
    }

    // And it plays on.
    for (int i = 0; i < 2; ++i) {
        ASSERT_NO_FATAL_FAILURE(Tell(FairReply()));
        ASSERT_NO_FATAL_FAILURE(AwaitMove("playing on"));
    }

    kill(pid, SIGTERM);
    EXPECT_EQ(WaitGame(pid, 20), 0);
    pid = -1;
    const std::vector<WireMessage> m = Sent();
    EXPECT_EQ(CountType(m, MSG_MOVE), moves);
    EXPECT_EQ(CountType(m, MSG_WIN), wins);
    EXPECT_EQ(CountType(m, MSG_CHAT), 0) << "quiet";
}

}  // namespace
