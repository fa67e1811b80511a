// The regular end's choice between ending and the start screen, where it ends the program or returns: each case
// in a child of its own, since a quit asked cannot be taken back. The exec itself is the e2e tests' (menu_return).
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>

#include "platform/host.h"
#include "platform/menu/menu.h"

namespace {

// What the child exits with when MenuAfterGame returned to it.
constexpr int kReturned = 7;

struct AfterCase {
    const char* name;
    bool copy;       // a copy of the launcher of two copies
    bool fromMenu;   // started by the start screen
    QuitWhy why;
    bool closedAfter;  // the window's close button after that
    int exitCode;    // kMenuStatus, kClosedStatus, or kReturned where the program just ends
};

void PrintTo(const AfterCase& c, std::ostream* os) {
    *os << c.name;
}

class MenuAfterGame : public ::testing::TestWithParam<AfterCase> {};

TEST_P(MenuAfterGame, EndsACopyAskedForTheStartScreenWithItsStatusAndLetsAPlainEndBe) {
    const AfterCase& c = GetParam();
    EXPECT_EXIT(
        {
            if (c.copy) setenv("KELMO_COPY", "1", 1);
            if (c.fromMenu) setenv("KELMO_FROM_MENU", "1", 1);
            if (c.why != QuitWhy::None) RequestQuitFor(c.why);
            if (c.closedAfter) RequestQuit();
            ::MenuAfterGame();
            std::_Exit(kReturned);
        },
        ::testing::ExitedWithCode(c.exitCode), "");
}

INSTANTIATE_TEST_SUITE_P(
    Ends, MenuAfterGame,
    ::testing::Values(AfterCase{"CopyAskedForTheStartScreen", true, false, QuitWhy::Menu, false, kMenuStatus},
                      AfterCase{"CopyClosedAfterStart", true, false, QuitWhy::Menu, true, kClosedStatus},
                      AfterCase{"CopyClosed", true, true, QuitWhy::End, false, kClosedStatus},
                      AfterCase{"CopyEsc", true, false, QuitWhy::None, false, kReturned},
                      AfterCase{"FromMenuClosed", false, true, QuitWhy::End, false, kReturned},
                      AfterCase{"FromMenuPeerLeftThenClosed", false, true, QuitWhy::PeerLeft, true, kReturned},
                      AfterCase{"PlainEsc", false, false, QuitWhy::None, false, kReturned}),
    [](const ::testing::TestParamInfo<AfterCase>& info) { return std::string(info.param.name); });

}  // namespace
