// The wire protocol: the bytes each sender puts on the line, the frame
// collector's steps for each received byte, and the start-token exchange.
#include "link/messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/roles.h"
#include "link_fixture.h"

namespace {

using test_link::Bytes;

// Tests feed the collector in two ways: Receive also runs a polling pass, whose pointer frame
// shows up in Sent, while Collect passes on the bytes alone.
class MessagesTest : public test_link::LinkFixture {
protected:
    // The base runs first, so the token set here is the one each test starts with.
    void SetUp() override {
        LinkFixture::SetUp();
        peerToken = 0x2121;  // known, so PollLink asks nothing unless a test wants it
    }

    // Goes straight to HandleLinkByte without polling, so anything in Sent afterwards is a reply
    // to these bytes.
    static void Collect(const Bytes& bytes) {
        for (int b : bytes) HandleLinkByte(static_cast<uint8_t>(b));
    }
    // All three must be zero: no open frame, no bytes stored and no room reserved for a payload.
    static bool Idle() { return frameType == 0 && payloadCount == 0 && payloadCapacity == 0; }
};

// Numbers travel with 32 added, which keeps them clear of the message codes and the terminator 13.
// A coordinate is split in base 64: 319 is 4 * 64 + 63, sent as 36 and 95, and 199 is 3 * 64 + 7,
// sent as 35 and 39.
TEST_F(MessagesTest, SendersPutTheirBytesOnTheLine) {
    struct Case {
        const char* what;
        void (*send)();
        Bytes bytes;
    };
    // Messages with a payload end in 13; the request, the turn and the win are a single byte with
    // no terminator. The token goes out as its two raw bytes, without the 32 added.
    const Case cases[] = {
        {"pointer (0, 0)", [] { SendPointer(0, 0); }, {20, 32, 32, 32, 32, 13}},
        {"pointer (319, 199)", [] { SendPointer(319, 199); }, {20, 36, 95, 35, 39, 13}},
        {"move (2, 1, 2)", [] { SendMove(2, 1, 2); }, {26, 34, 33, 34, 13}},
        {"empty chat", [] { SendChat(PascalString{}); }, {21, 13}},
        {"chat", [] { SendChat(MakeString("Hi \xE9")); }, {21, 'H', 'i', ' ', 0xE9, 13}},
        {"token, low byte first", [] { SendToken(); }, {29, 0x3C, 0x4A, 13}},
        {"token request", [] { SendTokenRequest(); }, {28}},
        {"your turn", [] { SendYourTurn(); }, {25}},
        {"win", [] { SendWin(); }, {27}},
    };
    for (const Case& c : cases) {
        // Sent accumulates, so it is emptied for each case to be compared alone.
        ForgetSent();
        c.send();
        EXPECT_EQ(Sent(), c.bytes) << c.what;
    }
}

// The request has to come before the pointer within a pass, and the pointer goes out whether or
// not the token is known.
TEST_F(MessagesTest, PollLinkAsksForTheTokenOnlyWhileItIsMissingThenSendsThePointer) {
    localX = 319;
    localY = 199;
    peerToken = 0;
    PollLink();
    EXPECT_EQ(Sent(), (Bytes{28, 20, 36, 95, 35, 39, 13}));
    ForgetSent();
    peerToken = 0x3333;
    PollLink();
    EXPECT_EQ(Sent(), (Bytes{20, 36, 95, 35, 39, 13}));
}

// The reverse of the sender's split: (36 - 32) * 64 + (95 - 32) is 319. The second frame shows
// that zero is taken as a real position.
TEST_F(MessagesTest, PointerFramesSetThePeersPointer) {
    Receive({20, 36, 95, 35, 39, 13});
    EXPECT_EQ(peerX, 319);
    EXPECT_EQ(peerY, 199);
    Receive({20, 32, 32, 32, 32, 13});
    EXPECT_EQ(peerX, 0);
    EXPECT_EQ(peerY, 0);
}

TEST_F(MessagesTest, MovesInsideTheBoardArePlacedAndOthersIgnored) {
    Receive({26, 34, 33, 34, 13});
    // Cells are numbered by column first: column 2, row 1 is 2 * 3 + 1 = 7, and it now holds
    // player 2.
    EXPECT_EQ(board.cells[2 * 3 + 1], 2);
    const Bytes refused[] = {
        {26, 35, 32, 33, 13},  // column 3
        {26, 32, 35, 33, 13},  // row 3
        {26, 32, 32, 32, 13},  // player 0
        {26, 32, 32, 35, 13},  // player 3
        {26, 31, 32, 33, 13},  // column -1 wraps to 255
        {26, 32, 13},          // ended early: the 13 and older bytes are read
    };
    // In the short frame the 13 is stored as the row, and 13 - 32 is far outside the board, so the
    // move is refused whatever the older third byte says.
    for (const Bytes& frame : refused) {
        const Board before = board;
        Receive(frame);
        EXPECT_EQ(std::memcmp(&before, &board, sizeof board), 0) << "frame of " << frame.size() << " bytes";
    }
}

// The terminator is stored too, so 253 characters make 254 stored bytes, the most a frame can
// hold.
TEST_F(MessagesTest, ChatLinesArriveWholeUpTo253Characters) {
    for (size_t length : {0u, 1u, 253u}) {
        Bytes frame{21};
        // Runs through 32 to 255 and then starts again at 32. Values below 32 are left out because
        // the collector would take some of them as message codes or as the end of the line.
        for (size_t i = 0; i < length; ++i) frame.push_back(32 + static_cast<int>(i % 224));
        frame.push_back(13);
        // An old line is put in place first, so that the empty chat has to replace it and cannot
        // pass by leaving it alone.
        incomingLine = MakeString("old");
        Collect(frame);
        ASSERT_EQ(incomingLine.length, length);
        for (size_t i = 0; i < length; ++i) ASSERT_EQ(incomingLine.chars[i], frame[i + 1]) << i;
        EXPECT_TRUE(Idle());
    }
}

// One character more than the longest line: 254 letters are still held in an open frame, but the
// next byte closes it without delivering, even if that byte is the 13 that would have completed
// it.
TEST_F(MessagesTest, The255thStoredByteDropsTheFrameEvenWhenItIsTheTerminator) {
    for (int last : {13, int{'z'}}) {
        incomingLine = MakeString("old");
        Collect({21});
        Collect(Bytes(254, 'a'));
        EXPECT_EQ(frameType, 21);
        EXPECT_EQ(payloadCount, 254);
        Collect({last});
        EXPECT_TRUE(Idle()) << last;
        EXPECT_EQ(std::string(incomingLine.chars, incomingLine.chars + incomingLine.length), "old") << last;
    }
}

// Outside a frame only message codes count. The bytes 36, 95, 13 are the tail of a pointer frame,
// and without their 20 they must not move the peer's pointer.
TEST_F(MessagesTest, IdleCollectorIgnoresPayloadBytesAndTerminators) {
    peerX = 5;
    Collect({'A', 200, 0, 255, 13, 13, 36, 95, 13});
    EXPECT_TRUE(Idle());
    EXPECT_EQ(peerX, 5);
    EXPECT_TRUE(Sent().empty());
}

// Codes 25, 27 and 28 take effect at once, even in the middle of a pointer frame, and do not close
// it: the frame stays type 20 and its payload grows to 2 bytes, 40 and the code.
TEST_F(MessagesTest, SingleByteMessagesActInsideAFrameAndAreStored) {
    struct Case {
        int code;
        Bytes sent;
    };
    const Case cases[] = {{25, {}}, {27, {}}, {28, {29, 0x3C, 0x4A, 13}}};
    for (const Case& c : cases) {
        // Turn, score and cell are set afresh, since an earlier case may have changed them.
        turn = 2;
        peerScore = 7;
        board.cells[4] = 1;
        ForgetSent();
        Collect({20, 40, c.code});
        EXPECT_EQ(frameType, 20) << c.code;
        EXPECT_EQ(payloadCount, 2) << c.code;
        EXPECT_EQ(payload[1], c.code);
        EXPECT_EQ(turn, c.code == 25 ? 1 : 2) << c.code;
        EXPECT_EQ(peerScore, c.code == 27 ? 8 : 7) << c.code;
        EXPECT_EQ(board.cells[4], c.code == 27 ? 0 : 1) << c.code;
        EXPECT_EQ(Sent(), c.sent) << c.code;
        // Closes the pointer frame left open, so the next case starts from an idle collector.
        Collect({13});
    }
}

// The new code is stored in the old frame before the new one opens with a count of 0. The half
// pointer is never applied, so peerX stays 5.
TEST_F(MessagesTest, AFrameCodeWhileAFrameIsOpenAbandonsIt) {
    peerX = 5;
    Collect({20, 36, 95, 21});
    EXPECT_EQ(payload[2], 21) << "the code is the old frame's last byte";
    EXPECT_EQ(frameType, 21);
    EXPECT_EQ(payloadCount, 0);
    Collect({'o', 'k', 13});
    EXPECT_EQ(std::string(incomingLine.chars, incomingLine.chars + incomingLine.length), "ok");
    EXPECT_EQ(peerX, 5);
}

// The score is 16 bits wide, so 65535 plus one win wraps to 0. The win clears the board, and the
// 25 behind it sets the turn to 1.
TEST_F(MessagesTest, WinResetsTheBoardAndCountsThenYourTurnGivesTheMove) {
    board.cells[0] = 1;
    turn = 2;
    peerScore = 65535;
    Receive({27, 25});
    EXPECT_EQ(board.cells[0], 0);
    EXPECT_EQ(peerScore, 0);
    EXPECT_EQ(turn, 1);
}

// Each request gets its own answer, in order. The pointer frame in front comes from the polling
// pass that Receive makes before it handles the bytes.
TEST_F(MessagesTest, TokenRequestsAreAnsweredAtOnce) {
    Receive({28, 28});
    EXPECT_EQ(Sent(), (Bytes{20, 32, 32, 32, 32, 13, 29, 0x3C, 0x4A, 13, 29, 0x3C, 0x4A, 13}));
}

// The local token is 0x4A3C, so 0x4A3D is just large enough and 0x4A3B just too small. The machine
// that becomes player 2 also gives the first turn away.
TEST_F(MessagesTest, OnlyALargerPeerTokenMakesThisMachinePlayerTwo) {
    struct Case {
        uint16_t peer;
        uint8_t player;
        uint16_t turnAfter;
    };
    const Case cases[] = {{0x4A3D, 2, 2}, {0x5F5F, 2, 2}, {0x4A3B, 1, 1}, {0x2020, 1, 1}};
    for (const Case& c : cases) {
        // The role must be put back for each case: a smaller token does not undo player 2, so
        // 0x4A3B would fail after 0x5F5F.
        localPlayer = 1;
        turn = 1;
        peerToken = 0;
        Receive(TokenFrame(c.peer));
        EXPECT_EQ(peerToken, c.peer);
        EXPECT_EQ(localPlayer, c.player) << std::hex << c.peer;
        EXPECT_EQ(turn, c.turnAfter) << std::hex << c.peer;
    }
}

TEST_F(MessagesTest, ALateTokenLeavesTheTurnWhereThePlayPutIt) {
    // Answers to requests sent before the roles settled arrive after the peer handed
    // over the turn: taking it away again would leave both machines waiting.
    Receive(TokenFrame(0x5050));
    Receive({25});
    EXPECT_EQ(turn, 1);
    Receive(TokenFrame(0x5050));
    EXPECT_EQ(localPlayer, 2);
    EXPECT_EQ(turn, 1);
}

// Equal tokens cannot settle who is player 1, so this side draws a new one, announces it and
// forgets the peer's, which makes the next pass ask again.
TEST_F(MessagesTest, EqualTokensAreSeparatedAgainstAPeerThatKeepsItsToken) {
    const uint16_t shared = localToken;
    peerToken = 0;
    Receive(TokenFrame(shared));
    const uint16_t fresh = localToken;
    EXPECT_NE(fresh, shared);
    // Both bytes of a drawn token must lie between 32 and 95, because they go out raw and a
    // smaller value could be taken for a code or the terminator.
    EXPECT_GE(fresh & 0xFF, 32);
    EXPECT_LE(fresh & 0xFF, 95);
    EXPECT_GE(fresh >> 8, 32);
    EXPECT_LE(fresh >> 8, 95);
    EXPECT_EQ(localPlayer, 1);
    EXPECT_EQ(peerToken, 0) << "asks again";
    // The peer hears the new token at once, after this pass's request and pointer.
    EXPECT_EQ(Sent(), (Bytes{28, 20, 32, 32, 32, 32, 13, 29, fresh & 0xFF, fresh >> 8, 13}));

    // An empty Receive is just one more polling pass.
    ForgetSent();
    Receive({});
    EXPECT_EQ(Sent()[0], MSG_TOKEN_REQUEST);
    // Its answer carries the same old token; now the two differ, and the peer,
    // comparing the new one, takes the other role.
    Receive(TokenFrame(shared));
    EXPECT_EQ(localToken, fresh);
    EXPECT_EQ(peerToken, shared);
    // The new token is random, so either role can result; the expectation follows the same
    // comparison the code makes.
    EXPECT_EQ(localPlayer, shared > fresh ? 2 : 1);
    ForgetSent();
    Receive({});
    EXPECT_EQ(Sent(), (Bytes{20, 32, 32, 32, 32, 13})) << "asks no more";
}

TEST_F(MessagesTest, AfterARedrawTheNewestPeerTokenDecidesTheRole) {
    // A peer that drew anew too can still have an answer with its old token on
    // the way; the token it sends after that must win.
    tokenRedrawn = true;
    // The peer's 0x5050 is larger and makes this side player 2; 0x3030 is smaller and, after a
    // redraw, takes that back.
    localToken = 0x4040;
    Receive(TokenFrame(0x5050));
    EXPECT_EQ(localPlayer, 2);
    Receive(TokenFrame(0x3030));
    EXPECT_EQ(localPlayer, 1);
    EXPECT_EQ(turn, 1);
    // Without a redraw, the rule only ever makes player 2.
    tokenRedrawn = false;
    // The same two tokens as before, now ending in player 2 because the smaller one no longer
    // reverses the role.
    Receive(TokenFrame(0x5050));
    Receive(TokenFrame(0x3030));
    EXPECT_EQ(localPlayer, 2);
}

}  // namespace
