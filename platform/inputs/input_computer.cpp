// The computer player's input: its hand answers the mouse driver and types on the keyboard.
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "computer/eyes.h"
#include "computer/hand.h"
#include "platform/inputs/inputs.h"
#include "platform/inputs/pointers.h"

namespace {
// The computer's own dice, so its play draws nothing from the game's random numbers.
uint32_t SystemSeed() {
    uint32_t seed = 0;
    ssize_t got;
    do {
        got = getrandom(&seed, sizeof seed, GRND_NONBLOCK);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof seed) && seed != 0) return seed;
    const int file = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (file >= 0) {
        const ssize_t taken = read(file, &seed, sizeof seed);
        close(file);
        if (taken == static_cast<ssize_t>(sizeof seed) && seed != 0) return seed;
    }
    // Neither source answered: the clock still differs from run to run.
    return static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()) | 1u;
}
}  // namespace

void ComputerOpen(Level level, bool quiet) {
    HandStart(level, quiet, SystemSeed());
}

PointerSample ComputerPointer() {
    // The game takes this sample after reading the line, so the hand sees what the move will be judged by.
    SeenGame seen;
    HandOutput out;
    LookAtGame(seen);
    HandStep(seen, out);
    if (out.keyTyped) KeyboardPush(out.key);
    return PointerSample{out.x, out.y, out.buttons};
}
