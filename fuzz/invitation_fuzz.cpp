// Any text through InvitationRead: it never reads past the text, and what it accepts writes back into a
// text that reads as the same key and ways.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/meet/invitation.h"

namespace {

void Fail(const char* what) {
    std::fprintf(stderr, "invitation_fuzz: %s\n", what);
    std::abort();
}

bool SameWays(const JoinInvitation& a, const JoinInvitation& b) {
    if (a.wayCount != b.wayCount || std::strcmp(a.key, b.key)) return false;
    for (size_t i = 0; i < a.wayCount; ++i)
        if (a.ways[i].kind != b.ways[i].kind || a.ways[i].port != b.ways[i].port ||
            std::strcmp(a.ways[i].host, b.ways[i].host))
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);  // a NUL inside ends it, as in a variable
    JoinInvitation read;
    char problem[256] = "";
    if (!InvitationRead(text.c_str(), read, problem, sizeof problem)) {
        if (!problem[0]) Fail("refused with no reason");
        if (read.key[0] || read.wayCount) Fail("a refused invitation kept its key or ways");
        return 0;
    }
    if (read.wayCount == 0 || read.wayCount > kInvitationWays) Fail("accepted with no way or too many");
    char again[kInvitationTextSize];
    if (!InvitationWrite(read.key, read.ways, read.wayCount, again, sizeof again)) Fail("an accepted one does not write");
    JoinInvitation reread;
    if (!InvitationRead(again, reread, problem, sizeof problem)) Fail("what was written back does not read");
    if (!SameWays(read, reread)) Fail("what was written back reads differently");
    return 0;
}
