// The computer's lines: each kind has a few to pick from, every one fits the chat line, and picks vary.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "computer/sayings.h"

namespace {

TEST(Sayings, FitTheChatLineAndVary) {
    for (Saying kind : {Saying::Greeting, Saying::Won, Saying::Lost, Saying::FullBoard}) {
        ASSERT_GE(SayingCount(kind), 3);
        std::set<std::string> picked;
        Dice dice{12345};
        for (int i = 0; i < 50; ++i) picked.insert(PickSaying(kind, dice));
        EXPECT_GE(picked.size(), 3u);
        for (uint8_t i = 0; i < SayingCount(kind); ++i) {
            const std::string line = SayingAt(kind, i);
            EXPECT_GE(line.size(), 1u);
            EXPECT_LE(line.size(), kLongestSaying) << line;
            for (char ch : line) EXPECT_TRUE(ch >= 32 && ch <= 126) << line;
        }
    }
}

}  // namespace
