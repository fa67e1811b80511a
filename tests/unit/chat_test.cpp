// The chat line editor: what each keyboard byte does to the line, and what goes on the wire.
#include "game/chat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/receiver.h"
#include "image_fixture.h"
#include "link/messages.h"
#include "link/serial.h"
#include "link/settings.h"
#include "platform/inputs/inputs.h"
#include "platform/platform.h"
#include "platform/testing.h"

namespace {

using Bytes = std::vector<int>;

std::string Text(const PascalString& s) {
    return std::string(reinterpret_cast<const char*>(s.chars), s.length);
}

// COM1 with no host line behind it, so what Enter sends is recorded; an empty keyboard.
class ChatTest : public test_images::ImageFixture {
protected:
    void SetUp() override {
        ImageFixture::SetUp();
        while (KeyWaiting()) ReadKey();
        ResetPortSpace();
        OpenLink(LinkSettings{'1', "9600", 'N', '8', '1'});
        peerToken = 0x2121;  // known, so PollLink asks for nothing
        LogPortWrites(true);
    }
    void TearDown() override {
        LogPortWrites(false);
        CloseLink();
        while (KeyWaiting()) ReadKey();
        ImageFixture::TearDown();
    }
    static Bytes Sent() {
        return Bytes(LoggedLineBytes(), LoggedLineBytes() + LoggedLineByteCount());
    }
    // One byte a pass, as the main loop reads them.
    static void Press(const Bytes& bytes) {
        for (int b : bytes) {
            KeyboardPush(static_cast<uint8_t>(b));
            HandleChatKey();
        }
    }
};

// Every byte value on a line holding "ab": printable ones append, 8 deletes,
// 13 sends and empties, the rest (27 among them) leave the line alone.
TEST_F(ChatTest, EachByteValueActsByItsRule) {
    for (int b = 0; b < 256; ++b) {
        outgoingLine = MakeString("ab");
        LogPortWrites(true);
        Press({b});
        EXPECT_EQ(lastKey, b);
        std::string line = "ab";
        Bytes sent;
        if (b >= 32) line += static_cast<char>(b);
        if (b == 8) line = "a";
        if (b == 13) {
            line = "";
            sent = {21, 'a', 'b', 13};
        }
        EXPECT_EQ(Text(outgoingLine), line) << "byte " << b;
        EXPECT_EQ(Sent(), sent) << "byte " << b;
    }
}

TEST_F(ChatTest, OneBytePerPassAndNoneWaitingKeepsLastKey) {
    KeyboardPush('x');
    KeyboardPush(27);
    HandleChatKey();
    EXPECT_EQ(Text(outgoingLine), "x");
    EXPECT_TRUE(KeyWaiting());
    HandleChatKey();
    EXPECT_EQ(lastKey, 27);
    HandleChatKey();  // nothing waits: the loop still sees the Esc
    EXPECT_EQ(lastKey, 27);
    EXPECT_EQ(Text(outgoingLine), "x");
    EXPECT_EQ(Sent(), Bytes{});
}

// The line stops at 253 characters, the longest a receiver keeps whole.
TEST_F(ChatTest, AFullLineDropsFurtherCharactersUntilABackspace) {
    for (int i = 0; i < 253; ++i) Press({'a' + i % 26});
    ASSERT_EQ(outgoingLine.length, 253);
    Press({'Y', 200, 0, 72});
    EXPECT_EQ(outgoingLine.length, 253);
    EXPECT_EQ(outgoingLine.chars[252], 'a' + 252 % 26);
    Press({8});
    EXPECT_EQ(outgoingLine.length, 252);
    Press({'Z'});
    EXPECT_EQ(outgoingLine.length, 253);
    EXPECT_EQ(outgoingLine.chars[252], 'Z');
    EXPECT_EQ(Sent(), Bytes{});
}

TEST_F(ChatTest, BackspaceOnAnEmptyLineChangesNothing) {
    Press({8, 8});
    EXPECT_EQ(outgoingLine.length, 0);
    EXPECT_EQ(Sent(), Bytes{});
    Press({'q', 8, 8, 'r'});
    EXPECT_EQ(Text(outgoingLine), "r");
}

TEST_F(ChatTest, DeleteLastCharRemovesOneOrNothing) {
    PascalString s{};
    DeleteLastChar(s);
    EXPECT_EQ(s.length, 0);
    for (int i = 0; i < 255; ++i) AppendChar(s, static_cast<uint8_t>(i));
    DeleteLastChar(s);
    EXPECT_EQ(s.length, 254);
    EXPECT_EQ(s.chars[253], 253);
}

TEST_F(ChatTest, EnterSendsTheLineAsItStandsAndEmptiesIt) {
    Press({13});
    EXPECT_EQ(Sent(), (Bytes{21, 13}));
    LogPortWrites(true);
    Press({'H', 'i', ' ', 130, 127, 255, 13});
    EXPECT_EQ(Sent(), (Bytes{21, 'H', 'i', ' ', 130, 127, 255, 13}));
    EXPECT_EQ(outgoingLine.length, 0);
    LogPortWrites(true);
    Press({13});
    EXPECT_EQ(Sent(), (Bytes{21, 13}));
}

// A key without a character: its 0 does nothing, its scan code is taken as a byte.
TEST_F(ChatTest, TwoByteKeysAddTheirScanCodeOnTheSecondPass) {
    struct Case {
        const char* key;
        int scan;
        std::string after;  // the line "ab" once the scan code is read
    } cases[] = {
        {"Up", 0x48, "abH"},      {"F1", 0x3B, "ab;"},      {"Delete", 0x53, "abS"},
        {"F11", 0x85, "ab\x85"},  {"Ctrl+Up", 0x8D, "ab\x8D"}, {"Shift+Tab", 0x0F, "ab"},
        {"Alt+Esc", 0x01, "ab"},  {"Alt+Backspace", 0x0E, "ab"},
    };
    for (const Case& c : cases) {
        outgoingLine = MakeString("ab");
        Press({0});
        EXPECT_EQ(Text(outgoingLine), "ab") << c.key;
        EXPECT_EQ(lastKey, 0) << c.key;
        Press({c.scan});
        EXPECT_EQ(Text(outgoingLine), c.after) << c.key;
    }
    EXPECT_EQ(Sent(), Bytes{});
}

// The longest line the editor lets through crosses the wire and is kept whole,
// though its frame fills the whole receive ring.
TEST_F(ChatTest, TheLongestLineTheEditorAllowsArrivesWhole) {
    Bytes typed;
    for (int i = 0; i < 260; ++i) typed.push_back(32 + (i * 7) % 224);
    Press(typed);
    Press({13});
    const Bytes wire = Sent();
    ASSERT_EQ(wire.size(), 255u);
    EXPECT_EQ(wire.front(), 21);
    EXPECT_EQ(wire.back(), 13);

    LogPortWrites(true);
    for (int b : wire) UartByteArrived(0x3F8, static_cast<uint8_t>(b));
    PollLink();
    ASSERT_EQ(incomingLine.length, 253);
    for (int i = 0; i < 253; ++i) ASSERT_EQ(incomingLine.chars[i], typed[i]) << i;
}

}  // namespace
