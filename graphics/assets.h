// The six asset files, the images and sprites made from them, and the palette.
#pragma once
#include <cstdint>

constexpr int kScreenWidth = 320;
constexpr int kScreenHeight = 200;
constexpr int kImageBytes = kScreenWidth * kScreenHeight;

constexpr int kArrowWidth = 72, kArrowHeight = 52;
constexpr int kSquareWidth = 72, kSquareHeight = 52;
constexpr int kCircleWidth = 71, kCircleHeight = 50;

extern uint8_t* arrowRed;     // player 1's pointer, 72 x 52, 0 transparent
extern uint8_t* arrowBlue;    // player 2's pointer, 72 x 52, 0 transparent
extern uint8_t* squareMark;   // player 1's mark, 72 x 52, opaque
extern uint8_t* circleMark;   // player 2's mark, 71 x 50, 0 transparent
extern uint8_t* boardImage;   // the empty board, never changed after loading
extern uint8_t* paletteData;  // 256 x (red, green, blue), 8 bits each
extern uint8_t* backBuffer;   // the frame being composed
extern uint8_t* sceneBuffer;  // the board with the marks of the current game

void LoadAssets();
// Opens all six files, allocates the eight buffers, reads, closes; any failure stops.

void SetVideoMode(uint8_t mode);
// 0x13: 320 x 200 graphics with 256 colours; 3: text mode.

void LoadPalette();
// Sets the 256 colour registers from paletteData, each component shifted right by two.

void SetPaletteEntry(uint8_t index, uint8_t red, uint8_t green, uint8_t blue);
// Sets one colour register; components 0..63.

void ResetScene();
// sceneBuffer := boardImage.

void CopySceneToBack();
// backBuffer := sceneBuffer.

void PresentFrame();
// The screen := backBuffer.
