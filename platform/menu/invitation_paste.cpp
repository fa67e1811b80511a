// The reading of a pasted invitation: what chat programs and hands do to one undone before it is checked.
#include "platform/menu/invitation_paste.h"

#include <string.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "platform/meet/invitation.h"

namespace {

constexpr char kStart[] = "kelmo1/";  // what an invitation begins with, in the case its listener wrote it

// Where "kelmo1/" begins in any case, or nullptr.
const char* FindStart(const char* text) {
    for (const char* p = text; *p; ++p)
        if (strncasecmp(p, kStart, sizeof kStart - 1) == 0) return p;
    return nullptr;
}

bool IsQuote(char c) {
    return c == '\'' || c == '"' || c == '`';
}

// A symbol of the secret or a check, as the listener wrote it: upper case, 0 and 1 for the letters like them.
char Symbol(char c) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (c == 'O') return '0';
    if (c == 'I' || c == 'L') return '1';
    return c;
}

// Only symbols and dashes, with enough of them: a secret read out alone.
bool LooksLikeSecret(const char* text) {
    size_t symbols = 0;
    for (const char* p = text; *p; ++p) {
        if (std::isalnum(static_cast<unsigned char>(*p))) ++symbols;
        else if (*p != '-' && !std::isspace(static_cast<unsigned char>(*p)) && !IsQuote(*p)) return false;
    }
    return symbols >= 16;
}

// The text from start up to end or a closing quote, without blanks, each field in the case the listener wrote
// it: the secret and the checks in capitals (and the secret without its groups' dashes), the form and the ways
// in small. Its length, or 0 when it does not fit.
size_t Tidy(const char* start, const char* end, char (&out)[kInvitationTextSize]) {
    size_t n = 0;
    for (const char* p = start; p < end && *p && !IsQuote(*p); ++p) {
        if (std::isspace(static_cast<unsigned char>(*p))) continue;
        if (n + 1 >= sizeof out) {
            explicit_bzero(out, sizeof out);
            return 0;
        }
        out[n++] = *p;
    }
    out[n] = '\0';
    const size_t secretAt = sizeof kStart - 1;
    const char* slash = std::strchr(out + secretAt, '/');
    const size_t secretEnd = slash ? static_cast<size_t>(slash - out) : n;
    const char* lastSlash = std::strrchr(out, '/');
    const size_t checkAt = slash && lastSlash ? static_cast<size_t>(lastSlash - out) + 1 : n;
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
        const bool secret = i >= secretAt && i < secretEnd;
        if (secret && out[i] == '-') continue;
        out[kept++] = secret || i >= checkAt ? Symbol(out[i])
                                             : static_cast<char>(std::tolower(static_cast<unsigned char>(out[i])));
    }
    explicit_bzero(out + kept, n - kept);
    return kept;
}

void Say(char* problem, size_t size, const char* line) {
    if (problem && size) std::snprintf(problem, size, "%s", line);
}

// The reader of invitations words a cut one for a terminal's KELMO_INVITATION, where a closing quote ends it.
constexpr char kCutForTerminal[] = "the invitation is cut short";

// The reader's reason in the words of the join screen.
void SayWhy(char* problem, size_t size, const char* why) {
    if (std::strncmp(why, kCutForTerminal, sizeof kCutForTerminal - 1) == 0)
        Say(problem, size, "The invitation is cut short: copy all of it again, to its very end, and paste it here.");
    else Say(problem, size, why);
}

}  // namespace

bool InvitationFromPaste(const char* pasted, char* text, size_t textSize, char* problem, size_t problemSize) {
    if (textSize) text[0] = '\0';
    if (problem && problemSize) problem[0] = '\0';
    const char* from = pasted ? pasted : "";
    const char* start = FindStart(from);
    if (!start) {
        bool blank = true;
        for (const char* p = from; *p && blank; ++p) blank = std::isspace(static_cast<unsigned char>(*p));
        if (blank) Say(problem, problemSize, "Nothing to join yet: paste the invitation your friend sent.");
        else if (LooksLikeSecret(from))
            Say(problem, problemSize,
                "That is the secret alone: paste the whole invitation, the line that begins with kelmo1/.");
        else Say(problem, problemSize, "This is not an invitation: one begins with kelmo1/. Paste the whole line.");
        return false;
    }
    // Blanks and line breaks inside are a chat's wrapping; words after it are the chat's too. So the whole
    // is read first, then with a word fewer each time, and the longest that reads wins.
    const char* end = start + std::strlen(start);
    char tidy[kInvitationTextSize];
    char firstProblem[256] = "";
    bool ok = false;
    size_t n = 0;
    for (bool first = true;; first = false) {
        n = Tidy(start, end, tidy);
        JoinInvitation read;
        char why[256] = "";
        ok = n > 0 && n < textSize && InvitationRead(tidy, read, why, sizeof why);
        InvitationWipe(read);
        if (first) {
            if (n == 0) Say(firstProblem, sizeof firstProblem, "This is longer than any invitation: paste the one line your friend sent.");
            else if (n >= textSize) Say(firstProblem, sizeof firstProblem, "This invitation is too long to take.");
            else SayWhy(firstProblem, sizeof firstProblem, why);
        }
        if (ok) break;
        // The word before: back over the blanks that end the text, then over a word.
        while (end > start && std::isspace(static_cast<unsigned char>(end[-1]))) --end;
        while (end > start && !std::isspace(static_cast<unsigned char>(end[-1]))) --end;
        if (end <= start) break;
    }
    if (ok) std::memcpy(text, tidy, n + 1);
    explicit_bzero(tidy, sizeof tidy);
    if (ok) return true;
    Say(problem, problemSize, firstProblem);
    if (problem && problemSize && problem[0] >= 'a' && problem[0] <= 'z')
        problem[0] = static_cast<char>(problem[0] - 'a' + 'A');
    return false;
}
