// The cable's report for the host and join screens: each situation's stage, words and next step, the
// secret in none of them but the host screen's invitation, and a pasted invitation read or refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/meet/report.h"

namespace {

// The same twenty symbols are kept twice, with the hyphens and without, so a search of the report
// finds the secret in either spelling.
constexpr const char* kSecret = "7K3M-Q9XA-2BFD-H4TR-WPQZ";
constexpr const char* kSymbols = "7K3MQ9XA2BFDH4TRWPQZ";

// A listener's invitation naming 127.0.0.1:29600.
std::string MakeInvitation() {
    // The address and port repeat what Listener puts in its shown way, so the invitation and the
    // displayed line agree.
    const Way way = WayMake(WayKind::Here, "127.0.0.1", 29600);
    char text[kInvitationTextSize];
    // EXPECT is used because gtest's ASSERT macros return without a value and so can't stand in a
    // function that returns a string.
    EXPECT_TRUE(InvitationWrite(kSecret, &way, 1, text, sizeof text));
    return text;
}

// Builds a listener in good order, with one way in and a valid invitation; the cases then spoil or
// add single fields.
CableSituation Listener(CableState state, bool onScreen) {
    CableSituation s;
    s.bound = true;
    s.mode = CableMode::Listen;
    s.state = state;
    s.onScreen = onScreen;
    std::strcpy(s.port, "29600");
    // The invitation is filled in whatever the state and even off the host screen, so an empty one
    // in the report shows that the report withheld it, not that there was none to carry.
    std::strcpy(s.invitation, MakeInvitation().c_str());
    std::strcpy(s.shown[0], "127.0.0.1:29600 (this machine, for a player on it)");
    s.shownCount = 1;
    return s;
}

// Every way starts with an address and no reason for failing; a case writes a reason where it
// wants one. The count must not exceed the situation's array of ways, since the loop does not
// check it.
CableSituation Joiner(CableState state, size_t ways) {
    CableSituation s;
    s.bound = true;
    s.mode = CableMode::Join;
    s.state = state;
    s.wayCount = ways;
    for (size_t i = 0; i < ways; ++i) std::snprintf(s.ways[i].where, sizeof s.ways[i].where, "10.0.0.%zu:29600", i + 1);
    return s;
}

// The newline after each line keeps a searched text from matching across the end of one line and
// the start of the next.
std::string Lines(const CableReport& r) {
    std::string all;
    for (size_t i = 0; i < r.lineCount; ++i) all += std::string(r.lines[i]) + "\n";
    return all;
}

struct Case {
    const char* name;
    CableSituation situation;
    CableStage stage;
    // An empty text is found in any string, so the unbound case puts no demand on these words.
    const char* now;    // found in the report's now
    const char* next;   // found in its next step; "" for none at all
    const char* line;   // found among its lines, or null
    bool invitation;    // the report carries the invitation
};

// Each situation: its stage and words. The situations the reader threads fill are made by hand here.
std::vector<Case> Cases() {
    std::vector<Case> cases;
    cases.push_back({"unbound", CableSituation{}, CableStage::Unbound, "", "", nullptr, false});

    cases.push_back({"host screen waiting", Listener(CableState::Waiting, true), CableStage::WaitingForFriend,
                     "waiting for your friend on port 29600", "copy the invitation", "way in: 127.0.0.1:29600", true});
    cases.push_back({"listener from a terminal waiting", Listener(CableState::Waiting, false),
                     CableStage::WaitingForFriend, "waiting for your friend on port 29600", "", nullptr, false});
    cases.push_back({"listener connected", Listener(CableState::Connected, true), CableStage::Connected,
                     "connected on port 29600", "", nullptr, false});
    // A friend leaving brings the stage back to waiting, and the invitation that the connected
    // case above no longer carries is offered again.
    cases.push_back({"listener whose friend left", Listener(CableState::Gone, true), CableStage::WaitingForFriend,
                     "your friend left; waiting", "copy the invitation", nullptr, true});
    // The state stays Waiting, yet the stage must be Failing: having no way in outweighs it.
    CableSituation noWay = Listener(CableState::Waiting, true);
    noWay.noWayKnown = true;
    noWay.invitation[0] = '\0';
    noWay.shownCount = 0;
    cases.push_back({"listener with no way in", noWay, CableStage::Failing, "no address another can reach",
                     "connect this machine to a network", nullptr, false});
    // The invitation is still present in the situation, but the report must leave it out while the
    // listener cannot serve.
    CableSituation cannotServe = Listener(CableState::Waiting, true);
    std::strcpy(cannotServe.fault, "the limit of open files (ulimit -n 14) leaves too few for a connection, 7 in use; raise it");
    cases.push_back({"listener that cannot serve", cannotServe, CableStage::Failing,
                     "not serving on port 29600: the limit of open files (ulimit -n 14)", "allow more open files",
                     nullptr, false});
    // One situation serves two cases because a case looks for a single line; together they show
    // that the router's and the onion's lines appear side by side.
    CableSituation progress = Listener(CableState::Waiting, true);
    std::strcpy(progress.routerSaid, "the router opened no door (no UPnP or NAT-PMP router answered)");
    std::strcpy(progress.onionProgress, "tor: 45% building circuits");
    cases.push_back({"listener's router said", progress, CableStage::WaitingForFriend, "waiting", "copy",
                     "router: the router opened no door", true});
    cases.push_back({"listener's onion coming", progress, CableStage::WaitingForFriend, "waiting", "copy",
                     "onion: tor: 45% building circuits", true});
    CableSituation forwarding = Listener(CableState::Waiting, true);
    forwarding.forwardingHelps = true;
    cases.push_back({"listener that a forward would help", forwarding, CableStage::WaitingForFriend, "waiting", "copy",
                     "forward TCP port 29600 to this machine", true});

    cases.push_back({"joiner dialling", Joiner(CableState::Waiting, 3), CableStage::Dialling,
                     "dialling your friend: 3 ways at once", "", nullptr, false});
    // A single failed way is reported in a line but leaves the stage at Dialling, as the other way
    // may still connect.
    CableSituation oneFailed = Joiner(CableState::Waiting, 2);
    std::strcpy(oneFailed.ways[1].why, "no answer in 5 s");
    cases.push_back({"joiner with a way that failed", oneFailed, CableStage::Dialling, "2 ways at once", "",
                     "way 2, 10.0.0.2:29600: no answer in 5 s", false});
    // One refusal is enough for Failing, though way 2 has no reason and everyWayFails is not set.
    CableSituation wrongSecret = Joiner(CableState::Waiting, 2);
    std::strcpy(wrongSecret.ways[0].why, "the other side did not accept the secret");
    wrongSecret.ways[0].wrongSecret = true;
    cases.push_back({"joiner refused the secret", wrongSecret, CableStage::Failing, "did not accept the secret",
                     "ask your friend to copy the invitation again",
                     "way 1, 10.0.0.1:29600: the other side did not accept the secret", false});
    CableSituation everyFails = Joiner(CableState::Waiting, 2);
    std::strcpy(everyFails.ways[0].why, "Connection refused");
    std::strcpy(everyFails.ways[1].why, "no answer in 5 s");
    everyFails.everyWayFails = true;
    cases.push_back({"joiner whose every way fails", everyFails, CableStage::Failing, "every way to your friend failed (2)",
                     "check that your friend's game still shows its invitation", "way 1, 10.0.0.1:29600: Connection refused",
                     false});
    // Both failures hold at once here, and the words and next step must be those of the refused
    // secret.
    CableSituation secretAndFails = wrongSecret;
    secretAndFails.everyWayFails = true;
    cases.push_back({"a refused secret outweighs ways that fail", secretAndFails, CableStage::Failing,
                     "did not accept the secret", "copy the invitation again", nullptr, false});
    CableSituation joined = Joiner(CableState::Connected, 2);
    std::strcpy(joined.place, "10.0.0.2:29600");
    cases.push_back({"joiner connected", joined, CableStage::Connected, "connected to your friend at 10.0.0.2:29600", "",
                     nullptr, false});
    // With one way the words must say "1 way", where the case with three says "3 ways".
    cases.push_back({"joiner whose friend left", Joiner(CableState::Gone, 1), CableStage::Dialling,
                     "your friend left; dialling your friend: 1 way at once", "", nullptr, false});

    // Mode and state keep their defaults and there are no ways, so the words name the place being
    // dialled instead of a count.
    CableSituation dialler;
    dialler.bound = true;
    std::strcpy(dialler.place, "[::1]:29600");
    cases.push_back({"dialler", dialler, CableStage::Dialling, "dialling [::1]:29600", "", nullptr, false});
    return cases;
}

TEST(CableReport, EachSituationHasItsStageWordsAndNextStepAndOnlyTheHostScreenCarriesTheSecret) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        CableReport r;
        // Old words stand in the report beforehand, so a case that expects words fails if the call
        // leaves them unwritten.
        std::strcpy(r.now, "left from before");
        CableReportOf(c.situation, r);
        EXPECT_EQ(r.stage, c.stage);
        EXPECT_NE(std::string(r.now).find(c.now), std::string::npos) << r.now;
        // No next step needs an exact comparison, since searching for an empty text would succeed
        // whatever the report said.
        if (!c.next[0]) {
            EXPECT_STREQ(r.next, "");
        } else {
            EXPECT_NE(std::string(r.next).find(c.next), std::string::npos) << r.next;
        }
        if (c.line) {
            EXPECT_NE(Lines(r).find(c.line), std::string::npos) << Lines(r);
        }
        if (c.invitation) {
            EXPECT_STREQ(r.invitation, c.situation.invitation);
        } else {
            EXPECT_STREQ(r.invitation, "");
        }
        // Every word but the invitation itself may reach a log or a title.
        const std::string words = std::string(r.now) + r.next + Lines(r) + r.reached;
        EXPECT_EQ(words.find(kSymbols), std::string::npos) << words;
        EXPECT_EQ(words.find(kSecret), std::string::npos) << words;
        EXPECT_EQ(words.find("kelmo1/"), std::string::npos) << words;
    }
}

TEST(CableReport, OnlyAConnectedJoinerNamesTheHostItReached) {
    CableSituation s = Joiner(CableState::Connected, 1);
    std::strcpy(s.place, "203.0.113.5:29600");
    CableReport r;
    CableReportOf(s, r);
    EXPECT_STREQ(r.reached, "203.0.113.5:29600");
    // The place stays set and the same report is used again, so the second call must clear the
    // host it named the first time.
    s.state = CableState::Waiting;
    CableReportOf(s, r);
    EXPECT_STREQ(r.reached, "");
}

TEST(CableReport, MoreFailedWaysThanLinesAreCutAtTheLastLine) {
    CableSituation s = Joiner(CableState::Waiting, kInvitationWays);
    for (size_t i = 0; i < kInvitationWays; ++i) std::memset(s.ways[i].why, 'x', sizeof s.ways[i].why - 1);
    CableReport r;
    CableReportOf(s, r);
    EXPECT_EQ(r.lineCount, kInvitationWays);
    // A length below the array's size shows that the line still ends inside its own array after
    // any cut.
    for (size_t i = 0; i < r.lineCount; ++i) EXPECT_LT(std::strlen(r.lines[i]), sizeof r.lines[i]);
}

}  // namespace
