// For the line's bindings (the serial device, the cable): the thread of a host line that waits for received bytes and hands them to the
// bound port, and the pipe that wakes it to stop.
#pragma once
#include <atomic>
#include <cstdint>
#include <thread>

struct ReaderThread {
    int wakePipe[2] = {-1, -1};            // a byte on [1] wakes a poll on [0]: time to stop
    std::thread thread;                     // the line's reader, while it runs
    std::atomic<bool> stopping{false};      // set by ReaderStop, read by the reader
    std::atomic<bool> delivering{false};    // the reader is inside the receive interrupt
};

void ReaderStart(ReaderThread& reader, const char* subject, void (*loop)());
// Opens the wake pipe and runs loop on a new thread; a pipe that cannot be had stops naming subject.

bool ReaderDeliver(ReaderThread& reader, uint8_t value);
// Hands one received byte to the bound port; false, and nothing handed in, once the reader is stopping.

void ReaderStop(ReaderThread& reader);
// Wakes the reader and waits for its end, or lets it go when it is inside the receive interrupt;
// closes the pipe; safe twice and before any start.
