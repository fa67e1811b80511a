// Any text through PlayerSettingsRead: it reads no byte past the length it is given, what it accepts
// lies in each setting's range, and what it accepts writes back into a file that reads the same.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/start/player_settings.h"

namespace {

void Fail(const char* what) {
    std::fprintf(stderr, "player_settings_fuzz: %s\n", what);
    std::abort();
}

bool Same(const PlayerSettings& a, const PlayerSettings& b) {
    return a.windowScale == b.windowScale && a.fullscreen == b.fullscreen && a.squarePixels == b.squarePixels &&
           a.computerLevel == b.computerLevel && a.computerQuiet == b.computerQuiet &&
           a.keepRecordings == b.keepRecordings && a.keepCount == b.keepCount && !std::strcmp(a.lastHost, b.lastHost);
}

void CheckProblem(const char* problem, size_t size) {
    const size_t length = strnlen(problem, size);
    if (length == size) Fail("the problem is not ended");
    for (size_t i = 0; i < length; ++i)
        if (problem[i] < 32 || problem[i] > 126) Fail("the problem holds a byte that is not printable");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly the input's size, so a read past the length is caught.
    const std::vector<char> text(data, data + size);
    PlayerSettings read;
    char problem[160];
    const bool accepted = PlayerSettingsRead(text.data(), static_cast<int>(size), read, problem, sizeof problem);
    CheckProblem(problem, sizeof problem);
    if (!accepted) {
        if (!problem[0]) Fail("refused with no reason");
        return 0;
    }
    if (read.windowScale != kSettingsScaleDefault && (read.windowScale < 1 || read.windowScale > 16))
        Fail("a scale out of its range");
    if (read.keepCount < 1 || read.keepCount > kSettingsKeepMost) Fail("a count of recordings out of its range");
    if (static_cast<int>(read.computerLevel) < 0 || static_cast<int>(read.computerLevel) > 2) Fail("no such level");
    if (strnlen(read.lastHost, sizeof read.lastHost) == sizeof read.lastHost) Fail("the last host is not ended");
    if (std::strchr(read.lastHost, '/')) Fail("the last host holds a '/', as an invitation does");
    char again[4096];
    const int length = PlayerSettingsWrite(read, again, sizeof again);
    if (length <= 0 || length >= static_cast<int>(sizeof again)) Fail("accepted settings do not write");
    PlayerSettings reread;
    if (!PlayerSettingsRead(again, length, reread, problem, sizeof problem)) Fail("what was written back does not read");
    if (problem[0]) Fail("what was written back has a problem");
    if (!Same(read, reread)) Fail("what was written back reads differently");
    return 0;
}
