// What the benchmark files share: the game set up on images of its own, and
// the pace of a real link measured beside the benchmarks.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

void SetUpGame();
// Points the game at static images filled with a fixed picture, headless, no link; once.

void SetChatLines(int length);
// Both chat lines of that many characters of ordinary text.

void UseVideo(bool window);
// Switches the display between no display and the window, palette loaded again.

std::string PrepareWindowDriver();
// Names SDL's offscreen driver where no desktop is there; says where windows open.

std::string VideoDriverInUse();
// The SDL video driver and renderer of the open window, or what kept it from opening.

struct LinkPace {
    std::string problem;                    // empty when the run worked
    std::vector<double> gapsMs;             // between consecutive bytes on the line, as they arrived
    std::vector<double> frameGapsMs;        // from a pass's last byte to the next pass's first, no mark grown
    std::vector<double> insideGapsMs;       // between the bytes of one pass
    std::vector<double> moveGapsMs;         // from the last byte of a pass in which a mark grew to the next pass's first
    std::vector<double> takenGapsMs;        // the same gaps as the receiving process read the bytes
    std::vector<double> plainPassesMs;      // passes sending the pointer alone
    std::vector<double> askingPassesMs;     // passes that also asked for the token
    std::vector<double> movePassesMs;       // passes sending the pointer in which the peer's mark grew
    int movesSent = 0;                      // moves this end sent
    int frameFiles = 0;                     // frame files the program wrote, when it wrote them
    double firstByteMs = -1;                // from the program's start to its first byte of play read here, -1 for none
};

LinkPace MeasureLinkPace(double askingSeconds, double plainSeconds, bool window, bool privateCable = false);
// Runs the real program against this end of a TCP cable: first without telling it a token,
// then after sending one; every byte it sends is timestamped as the kernel receives it. With
// privateCable the program dials the TLS cable with a fresh secret and this end answers it; the
// bytes then come out of their records in this process, so only the gaps as read are measured.

LinkPace MeasureJoinPace(double askingSeconds, double plainSeconds);
// MeasureLinkPace's headless run on the private cable with the program joining (KELMO_COM1=tls-join) by an
// invitation that names this end's loopback port: the direct way; firstByteMs is the time to play.

LinkPace MeasureMappedJoinPace(double askingSeconds, double plainSeconds);
// MeasureJoinPace across two homes behind two routers, in network namespaces of the run's own (root only;
// else problem says it was skipped): this end listens in home 1, router 1 forwards its port by a DNAT rule as
// a mapping does, and the program joins from home 2 by an invitation naming router 1's public address.

LinkPace MeasureOnionJoinPace(double askingSeconds, double plainSeconds);
// MeasureJoinPace over a private Tor network in a network namespace of the run's own with loopback alone (root
// only; else problem says it was skipped): this end listens behind an onion its own tor published, and the program
// joins (KELMO_ONION=on) by an invitation naming that onion alone, through a tor of its own in the same network.

LinkPace MeasureMarksPace(double askingSeconds, double plainSeconds, bool window, bool frames);
// MeasureLinkPace's run in which, once the token is sent, this end moves at the start of every fourth
// pass, so the program grows the peer's mark in that pass; with frames it also writes every frame
// shown into a temporary directory (KELMO_FRAMES), counted and removed at the end.

LinkPace MeasureRecordingPace(double askingSeconds, double plainSeconds, uint64_t& recordedBytes,
                              double& recordedMinutes);
// MeasureLinkPace's headless run with the program recording into a temporary file (KELMO_RECORD); the file's
// size, and the minutes its frames' times cover, 0 when the recording could not be read whole (then problem says why).
