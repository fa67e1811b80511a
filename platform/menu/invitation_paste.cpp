// The reading of a pasted invitation: what chat programs and hands do to one undone before it is checked.
#include "platform/menu/invitation_paste.h"

#include <string.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "platform/cable/invitation.h"

namespace {

constexpr char kStart[] = "kelmo1/";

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

void Say(char* problem, size_t size, const char* line) {
    if (problem && size) std::snprintf(problem, size, "%s", line);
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
    // Up to a closing quote; blanks and line breaks anywhere are a chat's wrapping, never the invitation's.
    char tidy[kInvitationTextSize];
    size_t n = 0;
    bool fits = true;
    for (const char* p = start; *p && !IsQuote(*p); ++p) {
        if (std::isspace(static_cast<unsigned char>(*p))) continue;
        if (n + 1 >= sizeof tidy) {
            fits = false;
            break;
        }
        tidy[n++] = *p;
    }
    tidy[n] = '\0';
    if (!fits) {
        explicit_bzero(tidy, sizeof tidy);
        Say(problem, problemSize, "This is longer than any invitation: paste the one line your friend sent.");
        return false;
    }
    // The case each field was written in: the secret and the checks in capitals, the form and the ways in small;
    // the secret without the dashes of its groups.
    const size_t secretAt = sizeof kStart - 1;
    const char* slash = std::strchr(tidy + secretAt, '/');
    const size_t secretEnd = slash ? static_cast<size_t>(slash - tidy) : n;
    const char* lastSlash = std::strrchr(tidy, '/');
    const size_t checkAt = slash && lastSlash ? static_cast<size_t>(lastSlash - tidy) + 1 : n;
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
        const bool secret = i >= secretAt && i < secretEnd;
        if (secret && tidy[i] == '-') continue;
        tidy[kept++] = secret || i >= checkAt ? Symbol(tidy[i])
                                              : static_cast<char>(std::tolower(static_cast<unsigned char>(tidy[i])));
    }
    explicit_bzero(tidy + kept, n - kept);
    n = kept;
    JoinInvitation read;
    const bool ok = InvitationRead(tidy, read, problem, problemSize);
    InvitationWipe(read);
    if (ok && n < textSize) std::memcpy(text, tidy, n + 1);
    else if (ok) Say(problem, problemSize, "This invitation is too long to take.");
    if (problem && problemSize && problem[0] >= 'a' && problem[0] <= 'z')
        problem[0] = static_cast<char>(problem[0] - 'a' + 'A');
    explicit_bzero(tidy, sizeof tidy);
    return ok && n < textSize;
}
