// Two real programs on a bad serial line that drops and damages bytes at random while
// the players keep clicking: no mark ever lands outside the nine cells, every move, win
// and request that reached a program in a form the rules take is acted on, and once the
// line is clean again a chat line arrives whole.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <random>
#include <thread>

#include "fault_support.h"
#include "two_players.h"

namespace {

constexpr Point kRest[2] = {{20, 120}, {220, 120}};

class NoisyLine : public TwoPlayers {};

TEST_F(NoisyLine, NoMarkLeavesTheCellsAndEverythingThatArrivesWholeIsActedOn) {
    ASSERT_NO_FATAL_FAILURE(StartBoth(Cable::Kind::Pty, kRest));
    // A request that came before a program opened its link was lost there, as on the PC;
    // requests are counted from here on, against the answers sent from here on.
    size_t deliveredAtStart[2];
    int answersAtStart[2];
    for (int e = 0; e < 2; ++e) {
        deliveredAtStart[e] = cable->Delivered(1 - e).size();
        answersAtStart[e] = CountType(Messages(e), 29);
    }

    // One byte in a hundred lost, one in a hundred damaged, both ways, while both players
    // sweep the board with the button held: whoever has the turn moves.
    cable->SetLoss(0.01);
    cable->SetDamage(0.01);
    std::mt19937 pick(7);
    int rescues = 0;
    auto lastMove = std::chrono::steady_clock::now();
    int movesSeen = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(24);
    for (int step = 0; std::chrono::steady_clock::now() < end; ++step) {
        for (int e = 0; e < 2; ++e) {
            const int cell = (step + 4 * e) % 9;
            players[e].Say(CellPoint(cell / 3, cell % 3), 1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        const int moves = CountType(Messages(0), 26) + CountType(Messages(1), 26);
        if (moves != movesSeen) {
            movesSeen = moves;
            lastMove = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - lastMove > std::chrono::seconds(2)) {
            // A lost turn leaves both waiting; a byte damaged into a turn gives one back.
            cable->Inject(static_cast<int>(pick() % 2), {25});
            ++rescues;
            lastMove = std::chrono::steady_clock::now();
        }
    }
    cable->SetLoss(0);
    cable->SetDamage(0);
    for (int e = 0; e < 2; ++e) players[e].Say(kRest[e], 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));

    // Every pass draws one frame and every mark placed eight more; what each program took
    // off the line gives the marks it had to place for the peer.
    int placedTotal = 0, heardTotal = 0, sentMoves = 0, requests = 0, answers = 0, wins = 0;
    for (int e = 0; e < 2; ++e) {
        // Taken before this side's own bytes, so every request counted had its pass to be
        // answered in, but for one still on its way while the peer is asking again.
        const std::vector<uint8_t> delivered = cable->Delivered(1 - e);
        const int requestsBefore =
            Hear(std::vector<uint8_t>(delivered.begin() + static_cast<long>(deliveredAtStart[e]), delivered.end()))
                .requests;
        const bool peerStillAsking = !StoppedAsking(Messages(1 - e));
        const std::vector<WireMessage> own = Messages(e);
        const int passes = CountType(own, 20), local = CountType(own, 26);
        const Heard heard = Hear(cable->Delivered(1 - e));
        const int frames = players[e].FrameCount();
        const int placed = static_cast<int>(std::lround((frames - passes - 8.0 * local) / 8.0));
        EXPECT_EQ(placed, heard.moves) << "machine " << e << ": " << frames << " frames, " << passes << " passes, "
                                       << local << " own moves";
        // Every request held is answered (a redraw of equal tokens adds one).
        const int answered = CountType(own, 29);
        EXPECT_GE(answered - answersAtStart[e] + (peerStillAsking ? 1 : 0), requestsBefore) << "machine " << e;
        EXPECT_LE(answered, heard.requests + 2) << "machine " << e;
        // Every win held is counted: the peer's score, in the peer's slot.
        const IndexedImage last = players[e].Latest();
        const int self = PointerPlayerAt(last, kRest[e]);
        EXPECT_NE(self, 0) << "machine " << e << " shows no pointer of its own";
        if (self != 0) {
            EXPECT_EQ(ShownScore(last, 3 - self), heard.wins) << "machine " << e;
        }
        for (const WireMessage& w : own) {
            if (w.type != 26) continue;
            EXPECT_TRUE(w.payload[0] >= 32 && w.payload[0] <= 34 && w.payload[1] >= 32 && w.payload[1] <= 34 &&
                        (w.payload[2] == 33 || w.payload[2] == 34));
        }
        placedTotal += placed;
        heardTotal += heard.moves;
        sentMoves += local;
        requests += heard.requests;
        answers += answered;
        wins += heard.wins;
    }

    // The line is clean again: a chat line arrives whole.
    players[0].Say(kRest[0], 0, TypeLine("clean again"));
    EXPECT_TRUE(WaitUntil([&] { return ShowsTextInEitherColour(players[1].Latest(), 0, "clean again"); }, 10));
    for (Player& p : players) EXPECT_EQ(p.Quit(), 0);

    // No frame of either shows anything outside the cells that a pointer does not explain.
    std::vector<Point> localPointers = {{0, 0}};
    for (int cell = 0; cell < 9; ++cell) localPointers.push_back(CellPoint(cell / 3, cell % 3));
    int framesChecked = 0, framesWithStrays = 0;
    for (int e = 0; e < 2; ++e) {
        const Heard heard = Hear(cable->Delivered(1 - e));
        std::vector<Point> peerPointers = heard.pointers;
        peerPointers.push_back({160, 100});
        std::vector<Point> mine = localPointers;
        mine.push_back(kRest[e]);
        const int chatRows = static_cast<int>((heard.longestChat + 39) / 40);
        for (int n = 1; n <= players[e].FrameCount(); ++n) {
            const int strays = StrayPixels(players[e].Frame(n), mine, peerPointers, chatRows);
            ++framesChecked;
            if (strays != 0) {
                ++framesWithStrays;
                ADD_FAILURE() << "machine " << e << " frame " << n << ": " << strays << " pixels outside the cells";
            }
        }
    }
    ReportFigure("noisy_line", "1% lost + 1% damaged both ways for 24 s: " + std::to_string(sentMoves) + " moves sent, " +
                                   std::to_string(heardTotal) + " reached the peer as moves, " +
                                   std::to_string(placedTotal) + " placed; " + std::to_string(requests) +
                                   " token requests held, " + std::to_string(answers) + " answered; " +
                                   std::to_string(wins) + " wins held and counted; " + std::to_string(rescues) +
                                   " turns lost and given back; " + std::to_string(framesChecked) + " frames, " +
                                   std::to_string(framesWithStrays) + " with a mark outside the cells");
}

}  // namespace
