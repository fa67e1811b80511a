/*
 * Holds the chat lines in one constant array per occasion; a shared lookup turns the occasion into
 * a pointer and a count, which serve both indexed and random picks.
 */
#include "computer/sayings.h"

#include <cstddef>

namespace {
// HandStep types these byte by byte and adds Enter itself, so a line carries no line break.
constexpr const char* kGreetings[] = {"hello! good luck", "hi there, ready when you are", "hey, shall we play?",
                                      "good day! may the best one win"};
constexpr const char* kWins[] = {"that one is mine", "got it! again?", "three in a row, yes", "good game, I was lucky"};
constexpr const char* kLosses[] = {"well played!", "you got me there", "nice one, again?", "I did not see that coming"};
constexpr const char* kFullBoards[] = {"a draw, nobody wins", "board full, even again", "stalemate! one more?",
                                       "tight game, a draw"};

struct Lines {
    const char* const* lines;
    uint8_t count;
};

template <std::size_t N>
constexpr Lines Of(const char* const (&lines)[N]) {
    // N is deduced from the array, so an added line is counted without another edit, up to 255.
    return Lines{lines, static_cast<uint8_t>(N)};
}

Lines For(Saying kind) {
    switch (kind) {
        case Saying::Greeting: return Of(kGreetings);
        case Saying::Won: return Of(kWins);
        case Saying::Lost: return Of(kLosses);
        case Saying::FullBoard: return Of(kFullBoards);
    }
    return Of(kGreetings);
}
}  // namespace

uint8_t SayingCount(Saying kind) {
    return For(kind).count;
}

const char* SayingAt(Saying kind, uint8_t index) {
    const Lines l = For(kind);
    return l.lines[index < l.count ? index : 0];
}

const char* PickSaying(Saying kind, Dice& dice) {
    const Lines l = For(kind);
    // Roll needs a count of at least 1; four lines give 0..3.
    return l.lines[Roll(dice, l.count)];
}
