// The recorded games kept in tests/recordings (scripts/record-fixtures records them again):
// each replays through the real program in step to its end, and each holds the game its
// name says, so a fixture recorded wrong cannot pass for the right one.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "cable.h"
#include "e2e_support.h"
#include "recorder/recording.h"

namespace {

const std::string kDir = std::string(KELMO_SOURCE_DIR) + "/tests/recordings";

enum class Game { Win, FullBoard, Chat, Stayed, Restarted, Noisy };

struct Fixture {
    const char* name;   // tests/recordings/NAME.rec
    const char* peer;   // the recording made at the other end of the cable meanwhile
    Game game;
    const char* peerAfter = nullptr;  // Stayed: the recording of the program that took the peer's place
};

const Fixture kFixtures[] = {
    {"win-a", "win-b", Game::Win},
    {"win-b", "win-a", Game::Win},
    {"draw-a", "draw-b", Game::FullBoard},
    {"draw-b", "draw-a", Game::FullBoard},
    {"chat-a", "chat-b", Game::Chat},
    {"chat-b", "chat-a", Game::Chat},
    // restart-b1's program was ended by SIGTERM, restart-b2's started after it.
    {"restart-a", "restart-b1", Game::Stayed, "restart-b2"},
    {"restart-b1", "restart-a", Game::Restarted},
    {"restart-b2", "restart-a", Game::Restarted},
    {"noisy-a", "noisy-b", Game::Noisy},
    {"noisy-b", "noisy-a", Game::Noisy},
};

void PrintTo(const Fixture& f, std::ostream* out) {
    *out << f.name;
}

std::string PathOf(const std::string& name) {
    return kDir + "/" + name + ".rec";
}

// What a recording says went over the line, decoded with the recorder's own reader.
struct Line {
    RecordingSummary summary{};
    std::vector<uint8_t> sent, received;
};

void ReadLine(const std::string& name, Line& line) {
    const std::vector<uint8_t> bytes = ReadWholeFile(PathOf(name));
    ASSERT_FALSE(bytes.empty()) << PathOf(name) << " is missing or empty: run scripts/record-fixtures";
    char problem[200] = "";
    ASSERT_TRUE(RecordingCheck(bytes.data(), bytes.size(), line.summary, problem, sizeof problem)) << name << ": " << problem;
    RecordingCursor cursor;
    ASSERT_TRUE(CursorStart(cursor, bytes.data(), bytes.size(), problem, sizeof problem)) << problem;
    Record r;
    while (CursorNext(cursor, r, problem, sizeof problem) == ReadOutcome::Record) {
        if (r.kind == RecordKind::Sent) line.sent.push_back(r.byte);
        if (r.kind == RecordKind::Received) line.received.push_back(r.byte);
    }
}

// The messages in a line's bytes; the first may have lost its head, down to its lone 13,
// where the cable was connected, and the last its tail.
std::vector<WireMessage> Parsed(const std::vector<uint8_t>& bytes) {
    std::vector<WireMessage> messages;
    std::string problem;
    EXPECT_TRUE(ParseWirePieces(bytes, {}, messages, problem)) << problem;
    return messages;
}

// Whether `part` came over a clean line from a sender that sent `whole`: one run of it,
// whatever went before the cable was connected or after the receiver ended cut off.
bool OneRunOf(const std::vector<uint8_t>& part, const std::vector<uint8_t>& whole) {
    return std::search(whole.begin(), whole.end(), part.begin(), part.end()) != whole.end();
}

// Tokens taken whole off the line: 29, two characters, 13.
int TokensIn(const std::vector<uint8_t>& bytes, size_t from, size_t to) {
    int n = 0;
    for (size_t i = from; i + 3 < to; ++i)
        n += bytes[i] == 29 && bytes[i + 1] >= 32 && bytes[i + 2] >= 32 && bytes[i + 3] == 13;
    return n;
}

// Whether `part` is one run of what the first program sent, then one run of what the one
// after it sent, each run holding a whole token: the roles settled with both.
bool SettledWithBoth(const std::vector<uint8_t>& part, const std::vector<uint8_t>& first,
                     const std::vector<uint8_t>& second) {
    for (size_t split = 0; split <= part.size(); ++split) {
        const std::vector<uint8_t> before(part.begin(), part.begin() + static_cast<long>(split));
        const std::vector<uint8_t> after(part.begin() + static_cast<long>(split), part.end());
        if (OneRunOf(before, first) && OneRunOf(after, second) && TokensIn(part, 0, split) > 0 &&
            TokensIn(part, split, part.size()) > 0)
            return true;
    }
    return false;
}

class FixtureReplay : public ::testing::TestWithParam<Fixture> {};

TEST_P(FixtureReplay, HoldsItsGameAndReplaysInStepToItsEnd) {
    const Fixture& f = GetParam();
    Line own, peer;
    ASSERT_NO_FATAL_FAILURE(ReadLine(f.name, own));
    ASSERT_NO_FATAL_FAILURE(ReadLine(f.peer, peer));
    EXPECT_TRUE(own.summary.ended) << "its program was not ended by the game";
    EXPECT_EQ(own.summary.exitCode, 0);
    ASSERT_GT(own.received.size(), 0u);

    const bool clean = f.game != Game::Noisy && f.game != Game::Stayed;
    if (clean) {
        EXPECT_TRUE(OneRunOf(own.received, peer.sent)) << "the line was clean, yet what came differs from what "
                                                       << f.peer << " sent";
    }
    std::vector<WireMessage> messages;
    if (clean) {
        messages = Parsed(own.sent);
        const std::vector<WireMessage> heard = Parsed(own.received);
        messages.insert(messages.end(), heard.begin(), heard.end());
    }
    switch (f.game) {
        case Game::Win:
            // Five moves, sent or taken, and the one win between them.
            EXPECT_EQ(CountType(messages, 26), 5);
            EXPECT_EQ(CountType(messages, 27), 1);
            break;
        case Game::FullBoard:
            EXPECT_EQ(CountType(messages, 26), 9);
            EXPECT_EQ(CountType(messages, 27), 0);
            break;
        case Game::Chat: {
            std::set<int> characters;
            for (const WireMessage& m : messages)
                if (m.type == 21) characters.insert(m.payload.begin(), m.payload.end());
            std::string missing;
            for (int c = 128; c <= 255; ++c)
                if (!characters.count(c)) missing += " " + std::to_string(c);
            EXPECT_EQ(missing, "") << "characters that went by in no chat line";
            break;
        }
        case Game::Stayed: {
            Line after;
            ASSERT_NO_FATAL_FAILURE(ReadLine(f.peerAfter, after));
            EXPECT_TRUE(SettledWithBoth(own.received, peer.sent, after.sent))
                << "what came is not what " << f.peer << " sent, then what " << f.peerAfter << " sent";
            break;
        }
        case Game::Restarted: EXPECT_GE(CountType(messages, 29), 2) << "its token and the staying end's"; break;
        case Game::Noisy: {
            EXPECT_FALSE(OneRunOf(own.received, peer.sent)) << "the line lost and damaged nothing";
            std::string problem;
            EXPECT_FALSE(ParseWirePieces(own.received, {}, messages, problem)) << "every message came whole";
            break;
        }
    }

    GameDir dir;
    const RunResult r = RunGame(dir, {"KELMO_VIDEO=none", "KELMO_REPLAY=" + PathOf(f.name)}, 120);
    EXPECT_EQ(r.exitCode, own.summary.exitCode);
    EXPECT_EQ(r.errorText, "");
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureReplay, ::testing::ValuesIn(kFixtures),
                         [](const ::testing::TestParamInfo<Fixture>& info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST(FixtureReplays, EveryOneIsReplayed) {
    std::set<std::string> kept, replayed;
    if (DIR* d = opendir(kDir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".rec") == 0) kept.insert(n.substr(0, n.size() - 4));
        }
        closedir(d);
    }
    for (const Fixture& f : kFixtures) replayed.insert(f.name);
    EXPECT_EQ(kept, replayed);
}

}  // namespace
