// Host services whose failures cannot be staged through the real program.
#include <gtest/gtest.h>

#include <cstdint>

#include "e2e_support.h"
#include "platform/platform.h"

TEST(PlatformDeathTest, TooLittleMemoryStopsWith203) {
    if (RunningUnderSanitizer()) GTEST_SKIP() << "the sanitizer's allocator refuses such a size itself";
    EXPECT_EXIT(AllocateBlock(SIZE_MAX / 2), ::testing::ExitedWithCode(203), "memory");
}
