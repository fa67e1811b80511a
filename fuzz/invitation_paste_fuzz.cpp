// Any paste through InvitationFromPaste: it never reads past the text, a refusal always says why and
// leaves no text, and what it accepts is an invitation that reads, and that reads the same pasted again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/meet/invitation.h"
#include "platform/menu/invitation_paste.h"

namespace {

void Fail(const char* what) {
    std::fprintf(stderr, "invitation_paste_fuzz: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string pasted(reinterpret_cast<const char*>(data), size);  // a NUL inside ends it, as on a clipboard
    char text[kInvitationTextSize];
    char problem[256];
    if (!InvitationFromPaste(pasted.c_str(), text, sizeof text, problem, sizeof problem)) {
        if (!problem[0]) Fail("refused with no reason");
        if (text[0]) Fail("a refused paste left a text");
        return 0;
    }
    JoinInvitation read;
    if (!InvitationRead(text, read, problem, sizeof problem)) Fail("an accepted paste does not read as an invitation");
    // The secret is never in a reason: a refusal of this accepted text's secret alone must not repeat it.
    char again[kInvitationTextSize];
    if (!InvitationFromPaste(text, again, sizeof again, problem, sizeof problem)) Fail("an accepted paste, pasted again, is refused");
    if (std::strcmp(text, again)) Fail("an accepted paste, pasted again, reads differently");
    std::string secret(read.key);
    if (!secret.empty() && !InvitationFromPaste(secret.c_str(), again, sizeof again, problem, sizeof problem) &&
        std::strstr(problem, secret.c_str()))
        Fail("a refusal repeats the secret");
    return 0;
}
