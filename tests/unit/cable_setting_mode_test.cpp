// A setting's mode as the host and join screens ask it of the cable: only the private cable's listener invites,
// and only its joiner joins.
#include <gtest/gtest.h>

#include "platform/cable/cable.h"

namespace {

TEST(CableSettingMode, TellsTheInvitingListenerAndTheJoinerFromEveryOtherSetting) {
    const struct {
        const char* setting;
        CableSettingMode mode;
    } cases[] = {
        {"tls-listen::29600", CableSettingMode::Invite},
        {"tls-listen:host.example:1", CableSettingMode::Invite},
        {"tls-join", CableSettingMode::Join},
        {"tls-joined", CableSettingMode::None},
        {"tls:127.0.0.1:29600", CableSettingMode::Dial},
        {"tcp-listen:127.0.0.1:29600", CableSettingMode::Listen},
        {"nullmodem-listen::23", CableSettingMode::Listen},
        {"tcp-join", CableSettingMode::None},
        {"tcp:127.0.0.1:29600", CableSettingMode::Dial},
        {"/dev/ttyS0", CableSettingMode::None},
        {"", CableSettingMode::None},
        {nullptr, CableSettingMode::None},
    };
    for (const auto& c : cases)
        EXPECT_EQ(static_cast<int>(CableModeOf(c.setting)), static_cast<int>(c.mode))
            << (c.setting ? c.setting : "null");
}

}  // namespace
