// The join screen's reading of a pasted invitation: what chats and hands do to one is undone, and what
// cannot be undone is refused with the line the screen shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "platform/meet/invitation.h"
#include "platform/menu/invitation_paste.h"

namespace {

// A secret with a 0 and a 1, which hands write as O and I or L.
constexpr char kSecret[] = "7K3M-Q9XA-2BFD-H4TR-1P0Z";
// The replacement takes out six letters and puts in six characters, so the name stays 56 long
// before its ending, the length of a version 3 onion address. The digits 2, 3 and 4 belong to its
// base32 alphabet.
const std::string kOnion = std::string(56, 'a').replace(10, 6, "bcd234") + ".onion";

// Gives "" when the writer refuses. This runs while the globals are set up, where no test can
// fail, so the first test asserts that kGood is not empty.
std::string Written(const std::vector<Way>& ways) {
    char text[kInvitationTextSize];
    if (!InvitationWrite(kSecret, ways.data(), ways.size(), text, sizeof text)) return "";
    return text;
}

// Must stand below kOnion: globals of one file are built from top to bottom, and this one reads
// kOnion's characters.
const std::string kGood = Written({WayMake(WayKind::Mapped, "203.0.113.5", 40123),
                                   WayMake(WayKind::Direct, "[2001:db8::5]", 29600),
                                   WayMake(WayKind::Onion, kOnion.c_str(), 29600)});

struct Pasted {
    bool read;
    std::string text;
    std::string problem;
};

// textSize is the room the reader is told of. It may be smaller than the real buffer, to try a
// lack of room, but never larger. Both buffers start as "x", so a reader that leaves one untouched
// fails wherever "" is expected.
Pasted Paste(const std::string& pasted, size_t textSize = kInvitationTextSize) {
    char text[kInvitationTextSize] = "x";
    char problem[256] = "x";
    Pasted out;
    out.read = InvitationFromPaste(pasted.c_str(), text, textSize, problem, sizeof problem);
    out.text = text;
    out.problem = problem;
    return out;
}

// The characters pass as unsigned char because toupper is undefined for a negative char.
std::string Upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// The secret field of kGood, as the listener wrote it: its symbols and two of their check.
std::string SecretField() {
    // The field lies between the first two slashes: after the seven characters of "kelmo1/", at is
    // 7.
    const size_t at = kGood.find('/') + 1;
    return kGood.substr(at, kGood.find('/', at) - at);
}

// Only the secret field changes; the ways and the checks stay as written for the old one.
std::string WithSecretField(const std::string& field) {
    std::string s = kGood;
    const std::string old = SecretField();
    return s.replace(s.find(old), old.size(), field);
}

TEST(InvitationPaste, WhatChatsAndHandsDoToAnInvitationIsUndone) {
    ASSERT_FALSE(kGood.empty());
    // Without a 0 in the field, the case with O for 0 would lose its point.
    ASSERT_NE(SecretField().find('0'), std::string::npos);
    std::string oForZero = SecretField();
    std::replace(oForZero.begin(), oForZero.end(), '0', 'o');
    std::replace(oForZero.begin(), oForZero.end(), '1', 'L');
    std::string grouped = SecretField();
    // The step is five, four symbols and the dash just put in, and the size is read anew as the
    // string grows: ABCDEFGHIJ gets dashes at 4 and 9 and becomes ABCD-EFGH-IJ.
    for (size_t at = 4; at < grouped.size(); at += 5) grouped.insert(at, "-");
    std::string broken = kGood;
    broken.insert(kGood.size() / 2, "\n  ");
    const struct {
        const char* what;
        std::string pasted;
    } cases[] = {
        {"as written", kGood},
        {"blanks and a line break around it", "  \n" + kGood + "\r\n\t"},
        {"wrapped by a chat", kGood.substr(0, 30) + "\r\n" + kGood.substr(30, 40) + " \n " + kGood.substr(70)},
        {"all in capitals", Upper(kGood)},
        {"all in small letters", Lower(kGood)},
        {"in single quotes", "'" + kGood + "'"},
        {"the command line it came in", "KELMO_INVITATION='" + kGood + "' kelmo --join"},
        {"the command line it came in, its line break too", "KELMO_INVITATION='" + kGood + "' kelmo --join\n"},
        {"the command after it", kGood + " kelmo --join"},
        {"a line break in its middle", "  " + broken + "\r\n"},
        {"words of the chat after it", "here: " + kGood + " see you soon"},
        {"O for 0 and L for 1 in small letters", WithSecretField(oForZero)},
        {"the secret in groups", WithSecretField(grouped)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Pasted p = Paste(c.pasted);
        EXPECT_TRUE(p.read) << p.problem;
        // The result must equal kGood to the letter, so capitals, small letters, groups and
        // look-alikes all come back to the one written form.
        EXPECT_EQ(p.text, kGood);
        EXPECT_EQ(p.problem, "");
    }
}

TEST(InvitationPaste, WhatCannotBeReadIsRefusedWithTheScreensLine) {
    std::string damaged = kGood;
    // Found before the replacement, so the position holds for kGood too, where the case cut in a
    // way keeps just "203." of this address.
    const size_t wayAt = damaged.find("203.0.113.5");
    // The new address is as well formed as the old, so its shape alone cannot give the damage
    // away.
    damaged.replace(wayAt, 11, "203.0.113.6");
    std::string secretChanged = kGood;
    // Index 12 is the sixth symbol of the secret field. Choosing between Z and Y makes sure that
    // the symbol really changes.
    secretChanged[12] = secretChanged[12] == 'Z' ? 'Y' : 'Z';
    const std::string cut = "The invitation is cut short: copy all of it again, to its very end, and paste it here.";
    const struct {
        const char* what;
        std::string pasted;
        std::string problem;
    } cases[] = {
        {"nothing", "", "Nothing to join yet: paste the invitation your friend sent."},
        {"blanks", " \n\t ", "Nothing to join yet: paste the invitation your friend sent."},
        {"the secret alone", kSecret,
         "That is the secret alone: paste the whole invitation, the line that begins with kelmo1/."},
        {"the secret alone in small letters", " " + Lower(kSecret) + "\n",
         "That is the secret alone: paste the whole invitation, the line that begins with kelmo1/."},
        {"something else", "see you at eight",
         "This is not an invitation: one begins with kelmo1/. Paste the whole line."},
        {"its check missing", kGood.substr(0, kGood.rfind('/')), cut},
        {"its check's end missing", kGood.substr(0, kGood.size() - 3), cut},
        {"cut in a way", kGood.substr(0, wayAt + 4), cut},
        {"its secret alone after the form", "kelmo1/" + SecretField(), cut},
        {"a way damaged", damaged,
         "A way in the invitation is damaged: paste the whole line again, or ask for a new one"},
        {"a symbol of its secret changed", secretChanged,
         "The secret in the invitation is damaged: paste the whole line again, or ask for a new one"},
        {"no way in", Written({}),
         "The invitation names no way in: the listening machine had no address to give (is it on a network?)"},
        {"longer than any", kGood + std::string(kInvitationTextSize, 'x'),
         "This is longer than any invitation: paste the one line your friend sent."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Pasted p = Paste(c.pasted);
        EXPECT_FALSE(p.read);
        EXPECT_EQ(p.text, "");
        EXPECT_EQ(p.problem, c.problem);
        // No line on the screen may repeat a piece of the secret. The problem is put in capitals
        // first, so that a piece echoed in small letters is caught too.
        for (const char* part : {"7K3M", "Q9XA", "1P0Z"}) EXPECT_EQ(Upper(p.problem).find(part), std::string::npos);
        EXPECT_EQ(p.problem.find("quote"), std::string::npos) << "a terminal's words on the join screen";
    }
    // A good one with no room for it is refused, and nothing of it is left in the room there was.
    const Pasted small = Paste(kGood, 16);
    EXPECT_FALSE(small.read);
    // Sixteen bytes would hold "kelmo1/" and the start of the secret, so an invitation merely cut
    // to fit would show here.
    EXPECT_EQ(small.text, "");
    EXPECT_EQ(small.problem, "This invitation is too long to take.");
}

}  // namespace
