// The recorder's doors: the one place each service's question is answered (by the host, then
// recorded, or by the recording), the one place what the game gives the host passes, and the
// door of the received bytes. The mode lives here alone.
#include "platform/host.h"
#include "platform/line/line.h"
#include "platform/record/host_answers.h"
#include "platform/record/recorder.h"
#include "platform/record/sides.h"
#include "platform/start/host_config.h"

namespace {

// Whether the host's answers pass through, go into a recording, or come out of one (KELMO_RECORD,
// KELMO_REPLAY); Off until RecorderOpen writes it, once, before the line's reader thread starts.
enum class RecordMode : uint8_t { Off, Record, Replay };
RecordMode recordMode = RecordMode::Off;

// The host's own answer: a new service is a question here and its room's answer beside it.
Answer HostAnswer(const Question& question) {
    Answer a{};
    switch (question.kind) {
        case Asked::Time: a.time = HostTimeOfDay(); break;
        case Asked::Random: a.drawn = HostRandomBelow(question.below); break;
        case Asked::Mouse:
            a.registers = question.registers;
            HostMouseDriver(a.registers);
            break;
        case Asked::KeyWaiting: a.yes = HostKeyWaiting(); break;
        case Asked::Key: a.key = HostReadKey(); break;
        case Asked::Quit: a.yes = QuitSignalled(); break;
        case Asked::Settings:
            a.length = HostReadTextLine(question.file, question.name, question.buffer, question.size);
            break;
        case Asked::File: HostReadExactly(question.file, question.name, question.buffer, question.size); break;
    }
    return a;
}

}  // namespace

void RecorderOpen() {
    // ReadHostConfig refuses the two together.
    if (hostConfig.replayPath) {
        recordMode = RecordMode::Replay;
        ReplayOpen();
    } else if (hostConfig.recordPath) {
        recordMode = RecordMode::Record;
        RecordOpen();
    }
}

bool RecorderReplaying() {
    return recordMode == RecordMode::Replay;
}

void RecorderDescribe(char* out, size_t size) {
    if (recordMode == RecordMode::Replay) ReplayDescribe(out, size);
    else if (size > 0) out[0] = '\0';
}

Answer AskHost(const Question& question) {
    switch (recordMode) {
        case RecordMode::Off: break;
        case RecordMode::Record: {
            const Answer answer = HostAnswer(question);
            RecordAnswer(question, answer);
            return answer;
        }
        case RecordMode::Replay:
            // The game's files are still the host's to read: the replay checks them against the recording.
            if (question.kind == Asked::File) HostAnswer(question);
            return ReplayAnswer(question);
    }
    return HostAnswer(question);
}

void TellHost(const Telling& told) {
    switch (recordMode) {
        case RecordMode::Off: break;
        case RecordMode::Record: RecordTold(told); break;
        case RecordMode::Replay: ReplayTold(told); break;
    }
}

void LineDeliver(uint8_t value) {
    // While recording, the main thread hands each byte over at a service of its own.
    if (recordMode == RecordMode::Record) RecordReceived(value);
    else LineHandOver(value);
}
