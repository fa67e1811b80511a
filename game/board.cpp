#include "game/board.h"

#include "game/roles.h"
#include "game/state.h"
#include "graphics/animation.h"
#include "graphics/assets.h"
#include "link/messages.h"

namespace {
uint8_t& Cell(uint16_t column, uint16_t row) {
    return board.cells[column * 3 + row];
}

bool LineOfLocalPlayer(uint16_t c0, uint16_t r0, uint16_t c1, uint16_t r1, uint16_t c2, uint16_t r2) {
    return Cell(c0, r0) == localPlayer && Cell(c1, r1) == localPlayer && Cell(c2, r2) == localPlayer;
}

void TestLine(uint16_t c0, uint16_t r0, uint16_t c1, uint16_t r1, uint16_t c2, uint16_t r2) {
    if (LineOfLocalPlayer(c0, r0, c1, r1, c2, r2)) LocalWin();
}
}  // namespace

void TryLocalMove() {
    if (turn != 1 || buttonCode != 1) return;
    if (!LocalMoveAllowed()) return;
    if (localX >= 300) return;
    // Signed 16-bit division, truncating towards zero.
    const int16_t column = static_cast<int16_t>(localX / 101);
    const int16_t row = static_cast<int16_t>(localY / 72);
    const int16_t xm = static_cast<int16_t>(localX % 101);
    const int16_t ym = static_cast<int16_t>(localY % 72);
    if (!(xm > 6 && xm < 79 && ym < 52)) return;
    // A pointer above or below the screen must not reach past the nine cells.
    if (column < 0 || column > 2 || row < 0 || row > 2) return;
    if (Cell(column, row) != 0) return;

    turn = 2;
    SendMove(column, row, localPlayer);
    PlaceMark(column, row, localPlayer);
    SendYourTurn();
}

void PlaceMark(uint16_t column, uint16_t row, uint16_t player) {
    // A move from the peer may carry anything; only real cells and players are placed.
    if (column > 2 || row > 2 || (player != 1 && player != 2)) return;
    Cell(column, row) = static_cast<uint8_t>(player);
    SettleRoles(RoleEvent::MarkPlaced, 0);
    if (player == 1) AnimateMark(101 * column, 72 * row, 0);
    else AnimateMark(101 * column + 46, 72 * row + 25, 1);

    // LocalWin empties the board, so a second line of the same move finds nothing.
    for (uint16_t r = 0; r < 3; ++r) TestLine(0, r, 1, r, 2, r);
    for (uint16_t c = 0; c < 3; ++c) TestLine(c, 0, c, 1, c, 2);
    TestLine(0, 0, 1, 1, 2, 2);
    TestLine(2, 0, 1, 1, 0, 2);

    for (uint8_t cell : board.cells) {
        if (cell == 0) return;
    }
    ResetBoard();
}

void LocalWin() {
    ++localScore;
    ResetBoard();
    SendWin();
}

void ResetBoard() {
    board = Board{};
    ResetScene();
}
