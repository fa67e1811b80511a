/*
 * Loads the images and palette into allocated blocks, then moves whole frames one way: boardImage
 * to sceneBuffer, sceneBuffer to backBuffer, backBuffer to the screen. Marks are drawn into
 * sceneBuffer and last until ResetScene, while pointers go into backBuffer and are gone with the
 * next CopySceneToBack. LoadAssets has to run before LoadPalette and the copies, since the
 * pointers are null until it allocates their blocks.
 */
#include "graphics/assets.h"

#include <cstring>

#include "platform/platform.h"

uint8_t* arrowRed;
uint8_t* arrowBlue;
uint8_t* squareMark;
uint8_t* circleMark;
uint8_t* boardImage;
uint8_t* paletteData;
uint8_t* backBuffer;
uint8_t* sceneBuffer;

namespace {
// One byte a pixel: 72 x 52 gives 3744 for an arrow, 71 x 50 gives 3550 for the circle.
constexpr int kArrowBytes = kArrowWidth * kArrowHeight;
constexpr int kSquareBytes = kSquareWidth * kSquareHeight;
constexpr int kCircleBytes = kCircleWidth * kCircleHeight;
constexpr int kPaletteBytes = 768;
}  // namespace

void LoadAssets() {
    // All six opens come first, so a missing file stops before anything is read.
    const int redFile = OpenFileForReading("pijlrd.raw");
    const int squareFile = OpenFileForReading("vierk.raw");
    const int circleFile = OpenFileForReading("rond.raw");
    const int boardFile = OpenFileForReading("dapsel.raw");
    const int paletteFile = OpenFileForReading("dapsel.act");
    const int blueFile = OpenFileForReading("pijlbl.raw");

    arrowRed = static_cast<uint8_t*>(AllocateBlock(kArrowBytes));
    arrowBlue = static_cast<uint8_t*>(AllocateBlock(kArrowBytes));
    squareMark = static_cast<uint8_t*>(AllocateBlock(kSquareBytes));
    circleMark = static_cast<uint8_t*>(AllocateBlock(kCircleBytes));
    boardImage = static_cast<uint8_t*>(AllocateBlock(kImageBytes));
    paletteData = static_cast<uint8_t*>(AllocateBlock(kPaletteBytes));
    // These two get no file data: ResetScene and CopySceneToBack fill them later.
    backBuffer = static_cast<uint8_t*>(AllocateBlock(kImageBytes));
    sceneBuffer = static_cast<uint8_t*>(AllocateBlock(kImageBytes));

    // Each count equals the size its block was allocated with, so both must change together.
    ReadExactly(redFile, "pijlrd.raw", arrowRed, kArrowBytes);
    ReadExactly(squareFile, "vierk.raw", squareMark, kSquareBytes);
    ReadExactly(circleFile, "rond.raw", circleMark, kCircleBytes);
    ReadExactly(boardFile, "dapsel.raw", boardImage, kImageBytes);
    ReadExactly(paletteFile, "dapsel.act", paletteData, kPaletteBytes);
    ReadExactly(blueFile, "pijlbl.raw", arrowBlue, kArrowBytes);

    CloseFile(redFile, "pijlrd.raw");
    CloseFile(squareFile, "vierk.raw");
    CloseFile(circleFile, "rond.raw");
    CloseFile(boardFile, "dapsel.raw");
    CloseFile(paletteFile, "dapsel.act");
    CloseFile(blueFile, "pijlbl.raw");
}

void SetVideoMode(uint8_t mode) {
    VideoBiosSetMode(mode);
}

void SetPaletteEntry(uint8_t index, uint8_t red, uint8_t green, uint8_t blue) {
    WriteColourRegister(index, red, green, blue);
}

void LoadPalette() {
    // Entry i starts at byte 3 * i; the shift brings 0..255 down to the register's 0..63, so 255
    // becomes 63.
    for (int i = 0; i < 256; ++i) {
        SetPaletteEntry(static_cast<uint8_t>(i), paletteData[3 * i] >> 2, paletteData[3 * i + 1] >> 2,
                        paletteData[3 * i + 2] >> 2);
    }
}

void ResetScene() {
    std::memcpy(sceneBuffer, boardImage, kImageBytes);
}

void CopySceneToBack() {
    std::memcpy(backBuffer, sceneBuffer, kImageBytes);
}

void PresentFrame() {
    ShowFrame(backBuffer);
}
