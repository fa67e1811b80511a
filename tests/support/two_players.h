// Two players' programs on one cable, brought up as a game between two machines starts,
// and what each end has put on the wire.
#pragma once
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cable.h"
#include "e2e_support.h"

class TwoPlayers : public ::testing::Test {
protected:
    // Lays the cable, starts each end's program with its pointer at rest[end], connects the
    // TCP ends and waits until settled() holds, by default RolesSettled(). direct: see Cable::SetDirect.
    void StartBoth(Cable::Kind kind, const Point (&rest)[2], bool direct = false,
                   const std::function<bool()>& settled = nullptr);

    // The messages end `end` sent from offset `from` on, each piece between breaks parsed on its own.
    std::vector<WireMessage> Messages(int end, size_t from = 0);
    // Everything end `end` sent, once its program has ended: no frame may be left open.
    std::vector<WireMessage> FinishedMessages(int end);
    int Count(int end, uint8_t type, size_t from = 0);
    // The types of the last messages each end sent, for a failure's message.
    std::string Describe();

    // Both have their peer's token: neither asks any more.
    bool RolesSettled();
    // Since `from` this end asked for the token, sent its own, and has stopped asking (a program started anew).
    bool SettledSince(int end, size_t from);
    uint16_t LastToken(int end);
    // playerOf from the last tokens, which must differ: the larger one's end is player 1.
    void TakeRoles();
    int EndOf(int player) const { return playerOf[0] == player ? 0 : 1; }

    // The mover clicks the cell and lets go; done once the peer has had whole passes to take the move.
    void Click(int mover, int column, int row);

    void TearDown() override { EXPECT_EQ(wireProblem, ""); }

    std::string wireProblem;  // the first message that broke the protocol, on either end
    std::unique_ptr<Cable> cable;
    int latencyMs[2] = {0, 0};  // least and most: StartBoth lays a slow cable (Cable::SetLatency) when set
    Player players[2];
    int playerOf[2] = {0, 0};  // 1 or 2 once the roles are taken
};
