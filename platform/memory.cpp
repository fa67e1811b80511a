// Blocks that live until the program ends.
#include <cstdlib>

#include "platform/platform.h"

void* AllocateBlock(size_t bytes) {
    void* block = std::malloc(bytes);
    if (!block) StopWithError(203, "memory", "not enough memory for the images");
    return block;
}
