// Two players meeting through an invitation: the listener's line read back, and play seen on both screens.
#include "joining.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "fault_support.h"

namespace {

// The size is checked first, so a player without a full frame yet counts as not drawing, and its
// pixels are not looked at.
bool DrawsPointerAt(const Player& player, Point p) {
    const IndexedImage frame = player.Latest();
    return frame.pixels.size() == 64000u && PointerPlayerAt(frame, p) != 0;
}

}  // namespace

std::string PlayerErrors(const Player& player) {
    std::ifstream in(player.dir.File("stderr" + std::to_string(player.incarnation) + ".txt"));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string ShownInvitation(const Player& listener) {
    const std::string text = PlayerErrors(listener);
    const std::string opening = "KELMO_INVITATION='";
    const size_t at = text.rfind(opening);
    if (at == std::string::npos) return "";
    // The closing text includes the newline, so a line still being written gives an empty string,
    // not a cut invitation.
    const size_t start = at + opening.size(), end = text.find("' kelmo --join\n", start);
    return end == std::string::npos ? "" : text.substr(start, end - start);
}

std::vector<Way> WaysOf(const std::string& invitation) {
    JoinInvitation read;
    char problem[256] = "";
    const bool good = InvitationRead(invitation.c_str(), read, problem, sizeof problem);
    EXPECT_TRUE(good) << problem << " in " << invitation;
    // EXPECT_TRUE lets the test run on after a failed read, so wayCount is used only when the read
    // succeeded; otherwise the result is empty.
    std::vector<Way> ways(read.ways, read.ways + (good ? read.wayCount : 0));
    InvitationWipe(read);
    return ways;
}

bool Plays(Player& listener, Player& joiner, Point listenerAt, Point joinerAt) {
    listener.Say(listenerAt, 0);
    joiner.Say(joinerAt, 0);
    return WaitUntil([&] { return DrawsPointerAt(listener, joinerAt) && DrawsPointerAt(joiner, listenerAt); }, 20);
}

InNamespace::InNamespace(const std::string& name) {
    // setns moves only the calling thread, so that thread's own namespace is opened here and kept
    // as the way back.
    own_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int there = open(("/var/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    entered_ = own_ >= 0 && there >= 0 && setns(there, CLONE_NEWNET) == 0;
    // The thread stays in the namespace without this descriptor.
    if (there >= 0) close(there);
}

InNamespace::~InNamespace() {
    // This has to run on the thread that constructed the object, as it moves whichever thread
    // calls it.
    if (entered_) setns(own_, CLONE_NEWNET);
    if (own_ >= 0) close(own_);
}

void StartInNamespace(const std::string& name, std::unique_ptr<Player>& player, const std::vector<std::string>& words,
                      const std::vector<std::string>& environment) {
    InNamespace in(name);
    ASSERT_TRUE(in.entered()) << name;
    player = std::make_unique<Player>();
    player->arguments = words;
    player->Start("", environment);
}
