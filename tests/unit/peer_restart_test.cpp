// A peer that starts again while this machine runs on: its request is answered and this
// machine asks for the new token too, so both compare the same pair and start a new game;
// a late request from the same peer, or one that merely follows a token, changes nothing.
// And a peer that floods the line cannot hold one pass for ever.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "link_fixture.h"

namespace {

using test_link::Bytes;

const Bytes kPointer = {MSG_POINTER, 33, 32, 33, 32, 13};

class PeerRestart : public test_link::LinkFixture {
protected:
    static int Answers(const Bytes& sent) {
        int n = 0;
        for (int b : sent) n += b == MSG_TOKEN;
        return n;
    }
    // Settled with that peer and in the middle of a game, one mark on the board.
    void MidGame(uint16_t peer) {
        Receive(TokenFrame(peer));
        board.cells[4] = 1;
        sceneBuffer[1000] = 7;
        Receive(kPointer);
        ForgetSent();
    }
    static bool BoardEmpty() {
        for (uint8_t c : board.cells)
            if (c != 0) return false;
        return std::memcmp(sceneBuffer, boardImage, kImageBytes) == 0;
    }
};

TEST_F(PeerRestart, TheNewTokenIsAskedForAndBothSettleAfreshOnAnEmptyBoard) {
    struct Case {
        const char* what;
        uint16_t oldPeer, newPeer;
        uint8_t before, after;  // this machine's player number
    };
    // By the token rule alone, this machine would keep its role: both player 1, or both player 2.
    const Case cases[] = {
        {"player 1 meets a larger token", 0x2121, 0x5050, 1, 2},
        {"player 2 meets a smaller token", 0x5050, 0x2121, 2, 1},
        {"player 1 meets a smaller token", 0x2121, 0x3030, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        peerToken = 0;
        localPlayer = 1;
        turn = 1;
        MidGame(c.oldPeer);
        ASSERT_EQ(localPlayer, c.before);

        // The new program's first pass: a request, then its pointer.
        Receive({MSG_TOKEN_REQUEST, MSG_POINTER, 32, 32, 32, 32, 13});
        const Bytes answered = Sent();
        EXPECT_EQ(Answers(answered), 1);
        ForgetSent();
        Receive({});
        EXPECT_EQ(Sent().front(), MSG_TOKEN_REQUEST) << "asks for the new token";
        Receive(TokenFrame(c.newPeer));
        EXPECT_EQ(peerToken, c.newPeer);
        EXPECT_EQ(localPlayer, c.after);
        EXPECT_EQ(turn, c.after == 1 ? 1 : 2);
        EXPECT_TRUE(BoardEmpty()) << "the new program's board is empty";
        ForgetSent();
        Receive({});
        EXPECT_EQ(Sent(), (Bytes{20, 32, 32, 32, 32, 13})) << "asks no more";
    }
}

TEST_F(PeerRestart, ALateRequestFromTheSamePeerChangesNothing) {
    peerToken = 0;
    MidGame(0x5050);
    ASSERT_EQ(localPlayer, 2);
    Receive({MSG_YOUR_TURN});
    Receive({MSG_TOKEN_REQUEST});
    EXPECT_EQ(peerToken, 0);
    Receive(TokenFrame(0x5050));
    EXPECT_EQ(localPlayer, 2);
    EXPECT_EQ(turn, 1) << "the answer to this machine's own question takes no turn away";
    EXPECT_EQ(board.cells[4], 1);
    EXPECT_EQ(sceneBuffer[1000], 7);
}

TEST_F(PeerRestart, ARequestRightAfterATokenIsOnlyAnswered) {
    // Two copies that both ask again would ask each other for ever; the one whose
    // answer has just come takes the peer's request for what it is.
    peerToken = 0;
    Receive(TokenFrame(0x2121));
    ForgetSent();
    Receive({MSG_TOKEN_REQUEST});
    EXPECT_EQ(Answers(Sent()), 1);
    EXPECT_EQ(peerToken, 0x2121);
    ForgetSent();
    Receive({});
    EXPECT_EQ(Sent(), (Bytes{20, 32, 32, 32, 32, 13}));
}

TEST_F(PeerRestart, AFloodOfRequestsHoldsOnePassForAboutASecondAndTheRestWaits) {
    peerToken = 0x2121;
    SkipDelaysForTests(false);
    for (int i = 0; i < 200; ++i) UartByteArrived(0x3F8, MSG_TOKEN_REQUEST);
    PollLink();
    // Each answer takes 80 ms of the line: all 200 would hold the pass for 16 s.
    const int answered = Answers(Sent());
    EXPECT_GT(answered, 0);
    EXPECT_LT(answered, 100);
    EXPECT_NE(ringHead.load(), ringTail.load()) << "the rest waits in the ring";
    SkipDelaysForTests(true);
    ForgetSent();
    PollLink();
    EXPECT_EQ(Answers(Sent()), 200 - answered) << "and is answered in the next pass";
}

}  // namespace
