/*
 * Compares the receive ring's two indices: head 255 with tail 0 counts as full.
 */
#include "recorder/line_room.h"

#include "link/serial.h"

bool GameRingHasRoom() {
    const uint16_t head = ringHead.load(std::memory_order_acquire);
    const uint16_t tail = ringTail.load(std::memory_order_acquire);
    return (head + 1) % 256 != tail;
}
