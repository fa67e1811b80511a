/*
 * Brings two programs up on one cable and judges their progress from the bytes each end has sent.
 * StartBoth must come first because it makes the cable. Counts, tokens and settled checks parse
 * the sent bytes afresh through Messages, so WaitUntil can poll them while traffic grows. A parse
 * failure on the way is kept in wireProblem, which TearDown then fails on.
 */
#include "two_players.h"

#include <algorithm>

void TwoPlayers::StartBoth(Cable::Kind kind, const Point (&rest)[2], bool direct,
                           const std::function<bool()>& settled) {
    cable = std::make_unique<Cable>(kind);
    cable->SetDirect(direct);
    cable->SetLatency(latencyMs[0], latencyMs[1]);
    for (int e = 0; e < 2; ++e) players[e].Start(cable->Setting(e));
    for (int e = 0; e < 2; ++e) players[e].Say(rest[e], 0);
    cable->Connect();
    ASSERT_TRUE(WaitUntil(settled ? settled : [this] { return RolesSettled(); })) << "roles never settled" << Describe();
}

std::vector<WireMessage> TwoPlayers::Messages(int end, size_t from) {
    std::vector<uint8_t> wire = cable->Sent(end);
    std::vector<size_t> breaks;
    // Breaks count from the start of the sent bytes, so they move down to match the trimmed ones:
    // with from 100, a break at 130 becomes 30 and one at 100 is dropped.
    for (size_t b : cable->Breaks(end))
        if (b > from) breaks.push_back(b - from);
    wire.erase(wire.begin(), wire.begin() + static_cast<long>(std::min(from, wire.size())));
    std::vector<WireMessage> m;
    std::string problem;
    if (!ParseWirePieces(wire, breaks, m, problem) && wireProblem.empty())
        wireProblem = "end " + std::to_string(end) + ": " + problem;
    return m;
}

std::vector<WireMessage> TwoPlayers::FinishedMessages(int end) {
    return MessagesSent(*cable, end, wireProblem, true);
}

int TwoPlayers::Count(int end, uint8_t type, size_t from) {
    return CountType(Messages(end, from), type);
}

std::string TwoPlayers::Describe() {
    std::string text;
    for (int e = 0; e < 2; ++e) {
        const std::vector<WireMessage> m = Messages(e);
        text += "\nend " + std::to_string(e) + ":";
        // 75 messages start the list at index 15; the test keeps the unsigned subtraction from
        // wrapping below 60.
        for (size_t i = m.size() > 60 ? m.size() - 60 : 0; i < m.size(); ++i) text += " " + std::to_string(m[i].type);
    }
    return text;
}

bool TwoPlayers::RolesSettled() {
    return StoppedAsking(Messages(0)) && StoppedAsking(Messages(1));
}

bool TwoPlayers::SettledSince(int end, size_t from) {
    int pointersSinceAsk = 0, asks = 0, tokens = 0;
    for (const WireMessage& w : Messages(end, from)) {
        if (w.type == 28) {
            ++asks;
            // Pointers before a later ask prove nothing, so 28, 20, 20, 28, 20 leaves a count of
            // 1.
            pointersSinceAsk = 0;
        }
        if (w.type == 20) ++pointersSinceAsk;
        if (w.type == 29) ++tokens;
    }
    return asks > 0 && tokens > 0 && pointersSinceAsk >= 3;
}

uint16_t TwoPlayers::LastToken(int end) {
    return LastTokenSent(Messages(end));
}

void TwoPlayers::TakeRoles() {
    const uint16_t tokens[2] = {LastToken(0), LastToken(1)};
    ASSERT_NE(tokens[0], tokens[1]);
    // Tokens 500 and 200 make end 0 player 1 and end 1 player 3 - 1 = 2.
    playerOf[0] = tokens[0] > tokens[1] ? 1 : 2;
    playerOf[1] = 3 - playerOf[0];
}

void TwoPlayers::Click(int mover, int column, int row) {
    const int moves = Count(mover, 26), turns = Count(mover, 25);
    players[mover].Say(CellPoint(column, row), 1);
    // The button stays down until both counts pass their values from before the press, as earlier
    // moves are counted too.
    ASSERT_TRUE(WaitUntil([&] { return Count(mover, 26) > moves && Count(mover, 25) > turns; }))
        << "machine " << mover << " did not move to " << column << "," << row << Describe();
    players[mover].Say(CellPoint(column, row), 0);
    const int peer = 1 - mover;
    const int peerPointers = Count(peer, 20);
    ASSERT_TRUE(WaitUntil([&] { return Count(peer, 20) >= peerPointers + 3; }));
}
