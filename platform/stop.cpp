// Ending the program: with an error code reported, or with the regular code.
#include <cstdio>
#include <cstdlib>

#include "platform/bindings.h"

void StopWithError(int code, const char* subject, const char* reason) {
    GiveBackHost();
    std::fprintf(stderr, "kelmo: %s: %s (error %d)\n", subject, reason, code);
    std::fflush(stderr);
    std::_Exit(code);
}

void EndProgram(int code) {
    GiveBackHost();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}
