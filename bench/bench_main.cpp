// Runs the benchmarks, then the pace of a real link, and prints each figure
// beside its limit, all measured in this one run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {
// A benchmark's name without the options it was run with.
std::string BaseName(const std::string& name) {
    const size_t options = name.find('/');
    if (options == std::string::npos) return name;
    // BM_ComposeFrame/40 keeps its argument; /min_time:1.000, /iterations:100 and the like go.
    const bool argument = options + 1 < name.size() && name[options + 1] >= '0' && name[options + 1] <= '9';
    return name.substr(0, argument ? name.find('/', options + 1) : options);
}

// Keeps the median real time of every benchmark, in seconds.
class FigureReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if (!median && !single) continue;
            const double perUnit = benchmark::GetTimeUnitMultiplier(run.time_unit);
            seconds[BaseName(run.run_name.str())] = run.GetAdjustedRealTime() / perUnit;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double Get(const std::string& name) const {
        const auto it = seconds.find(name);
        return it == seconds.end() ? 0 : it->second;
    }
    std::map<std::string, double> seconds;
};

std::string Time(double seconds) {
    char text[32];
    if (seconds >= 1e-3) std::snprintf(text, sizeof text, "%.2f ms", seconds * 1e3);
    else if (seconds >= 1e-6) std::snprintf(text, sizeof text, "%.2f us", seconds * 1e6);
    else std::snprintf(text, sizeof text, "%.1f ns", seconds * 1e9);
    return text;
}

const char* Verdict(bool met) {
    return met ? "met" : "MISSED";
}

// One figure against a baseline measured in the same run; goal 0 means the figure has none.
void Ratio(const char* figure, double measured, const char* baseline, double base, double goal, const char* note = "") {
    if (measured <= 0 || base <= 0) {
        std::printf("  %-44s not measured\n", figure);
        return;
    }
    const double ratio = measured / base;
    std::printf("  %-44s %10s = %7.2f x %s (%s)", figure, Time(measured).c_str(), ratio, baseline, Time(base).c_str());
    if (goal > 0) std::printf("   goal <= %g: %s", goal, Verdict(ratio <= goal));
    std::printf("%s\n", note);
}

// One figure against a fixed limit.
void Below(const char* figure, double measured, double limit) {
    if (measured <= 0) {
        std::printf("  %-44s not measured\n", figure);
        return;
    }
    std::printf("  %-44s %10s   goal < %s: %s\n", figure, Time(measured).c_str(), Time(limit).c_str(),
                Verdict(measured < limit));
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t i = static_cast<size_t>(std::ceil(p / 100 * v.size())) - 1;
    return v[std::min(i, v.size() - 1)];
}

void Within(const char* what, const std::vector<double>& values, double target, double tolerance) {
    if (values.empty()) {
        std::printf("  %-36s none seen\n", what);
        return;
    }
    const double median = Percentile(values, 50), p99 = Percentile(values, 99);
    const double longest = *std::max_element(values.begin(), values.end());
    const double shortest = *std::min_element(values.begin(), values.end());
    const bool met = std::fabs(median - target) <= tolerance && std::fabs(p99 - target) <= tolerance;
    std::printf("  %-36s %4zu: median %7.3f ms, p99 %7.3f ms (min %7.3f, max %7.3f)   goal %g +- %.2f ms: %s\n", what,
                values.size(), median, p99, shortest, longest, target, tolerance, Verdict(met));
}

void Gaps(const char* what, const std::vector<double>& gaps) {
    if (gaps.empty()) return;
    const double median = Percentile(gaps, 50), p99 = Percentile(gaps, 99);
    const double longest = *std::max_element(gaps.begin(), gaps.end());
    const double shortest = *std::min_element(gaps.begin(), gaps.end());
    std::printf("  %-36s %4zu: median %7.3f ms (goal 20 +- 0.5: %s), p99 %7.3f ms (goal 20 +- 2: %s)\n", what,
                gaps.size(), median, Verdict(std::fabs(median - 20) <= 0.5), p99, Verdict(std::fabs(p99 - 20) <= 2));
    std::printf("  %-36s       min %7.3f ms, max %7.3f ms\n", "", shortest, longest);
}

// A figure with no goal: how it spreads.
void Spread(const char* what, const std::vector<double>& values) {
    if (values.empty()) {
        std::printf("  %-36s none seen\n", what);
        return;
    }
    std::printf("  %-36s %4zu: median %7.3f ms, p99 %7.3f ms (min %7.3f, max %7.3f)\n", what, values.size(),
                Percentile(values, 50), Percentile(values, 99), *std::min_element(values.begin(), values.end()),
                *std::max_element(values.begin(), values.end()));
}

// The peer's marks growing: the pass in which one grows, and the bytes of the messages around it;
// with frames, the program also writes every frame shown, which the bytes' pace must not feel.
void MarksPace(double seconds, bool window, bool frames) {
    const std::string where = window ? "in the window (" + PrepareWindowDriver() + ")" : "headless";
    std::printf("\nThe pace while marks grow: the real program, %s, its pointer moving every frame, dials a\n"
                "TCP cable on loopback; once the token is sent this end moves at the start of every fourth pass,\n"
                "so the program grows the peer's mark in that pass.%s\n",
                where.c_str(), frames ? " It writes every frame shown (KELMO_FRAMES, a temporary directory)." : "");
    const LinkPace pace = MeasureMarksPace(seconds * 0.4, seconds * 0.6, window, frames);
    if (!pace.problem.empty()) {
        std::printf("  not measured: %s\n", pace.problem.c_str());
        return;
    }
    Gaps("gaps between bytes inside a pass", pace.insideGapsMs);
    Gaps("  at a pass boundary, no mark grown", pace.frameGapsMs);
    // In a window each frame of the growth waits for a refresh of the display: that gap has no goal.
    if (window) Spread("  after a pass in which a mark grew", pace.moveGapsMs);
    else Gaps("  after a pass in which a mark grew", pace.moveGapsMs);
    Within("pass sending the pointer", pace.plainPassesMs, 120, 120 * 0.03);
    Spread("pass in which a mark grew", pace.movePassesMs);
    if (frames) std::printf("  %-36s %4d (%d moves sent)\n", "frame files written", pace.frameFiles, pace.movesSent);
}

// The plain TCP cable and the private one, one after the other in this run, as the receiving process reads them.
void PrivatePace(double seconds) {
    std::printf("\nThe private cable beside the plain one: the real program, headless, dials each on loopback\n"
                "in turn, %.0f s each; the gaps between bytes as this process reads them.\n", seconds);
    const LinkPace plain = MeasureLinkPace(seconds * 0.4, seconds * 0.6, false, false);
    const LinkPace tls = MeasureLinkPace(seconds * 0.4, seconds * 0.6, false, true);
    if (!plain.problem.empty()) std::printf("  plain cable not measured: %s\n", plain.problem.c_str());
    else Gaps("plain TCP cable, as read", plain.takenGapsMs);
    if (!tls.problem.empty()) std::printf("  private cable not measured: %s\n", tls.problem.c_str());
    else Gaps("private TLS cable, as read", tls.takenGapsMs);
}

// Joining with an invitation on one way: how long from the start of --join to the first pass of play read
// here, and the pace of the bytes on that way as this process reads them.
// The pace goal holds on the direct and mapped ways; through tor's relays the gaps only spread (goal false).
void JoinFigures(const char* way, const LinkPace& pace, bool goal = true) {
    if (!pace.problem.empty()) {
        std::printf("  not measured: %s\n", pace.problem.c_str());
        return;
    }
    std::printf("  %-36s %8.1f ms\n", "from --join to the first pass read", pace.firstByteMs);
    if (goal) Gaps((std::string(way) + " way, as read").c_str(), pace.takenGapsMs);
    else Spread((std::string(way) + " way, as read").c_str(), pace.takenGapsMs);
}

void JoinPace(double seconds) {
    std::printf("\nJoining with an invitation, the direct way: the real program, headless, joins (--join) an\n"
                "invitation naming this end on loopback; %.0f s.\n", seconds);
    JoinFigures("direct", MeasureJoinPace(seconds * 0.4, seconds * 0.6));
}

// The same across two homes behind two routers, through router 1's public address: the mapped way.
void MappedJoinPace(double seconds) {
    std::printf("\nJoining with an invitation, the mapped way: the real program, headless, in home 2 behind its router,\n"
                "joins (--join) an invitation naming router 1's public address, which forwards to this end in home 1;\n"
                "%.0f s.\n", seconds);
    JoinFigures("mapped", MeasureMappedJoinPace(seconds * 0.4, seconds * 0.6));
}

// The same through an onion over a private Tor network on loopback in a namespace of the run's own: the onion way.
void OnionJoinPace(double seconds) {
    std::printf("\nJoining with an invitation, the onion way: this end listens behind an onion its own tor published on a\n"
                "private Tor network (a namespace of this run's own, loopback alone); the real program, headless, joins\n"
                "(--join, KELMO_ONION=on) an invitation naming the onion alone, through a tor of its own there; %.0f s.\n"
                "The time to play includes the program's tor joining the network. No pace goal through tor.\n", seconds);
    JoinFigures("onion", MeasureOnionJoinPace(seconds * 0.4, seconds * 0.6), false);
}

void Pace(double seconds, bool window) {
    const std::string where = window ? "in the window (" + PrepareWindowDriver() + ")" : "headless";
    std::printf("\nThe pace of a real link: the real program, %s, its pointer moving every pass, dials a TCP\n"
                "cable on loopback; every byte it sends is timestamped as it arrives (the kernel's receive stamp,\n"
                "on CLOCK_MONOTONIC's scale). %.0f s without a token for it, then %.0f s after one.\n",
                where.c_str(), seconds * 0.4, seconds * 0.6);
    const LinkPace pace = MeasureLinkPace(seconds * 0.4, seconds * 0.6, window);
    if (!pace.problem.empty()) {
        std::printf("  not measured: %s\n", pace.problem.c_str());
        return;
    }
    Gaps("gaps between bytes on the line", pace.gapsMs);
    Gaps("  of them, those holding a frame", pace.frameGapsMs);
    Gaps("  as read by the receiving process", pace.takenGapsMs);
    Within("pass sending the pointer", pace.plainPassesMs, 120, 120 * 0.03);
    Within("pass also asking for the token", pace.askingPassesMs, 140, 140 * 0.03);
}

// The same run while the program records: writing the recording must not move the bytes on the line.
void RecordingPace(double seconds) {
    std::printf("\nThe pace while recording: the same run, headless, the program recording into a temporary file\n"
                "(KELMO_RECORD) as it goes, %.0f s without a token for it, then %.0f s after one.\n",
                seconds * 0.4, seconds * 0.6);
    uint64_t bytes = 0;
    double minutes = 0;
    const LinkPace pace = MeasureRecordingPace(seconds * 0.4, seconds * 0.6, bytes, minutes);
    if (!pace.problem.empty()) {
        std::printf("  not measured: %s\n", pace.problem.c_str());
        return;
    }
    Gaps("gaps between bytes, recording", pace.gapsMs);
    // The frame is checksummed and written in its pass: its cost shows in the gap after the pass.
    Gaps("  of them, those holding a frame", pace.frameGapsMs);
    if (!pace.gapsMs.empty()) {
        const double median = Percentile(pace.gapsMs, 50);
        std::printf("  %-36s %+7.3f ms from 20 ms   goal within 0.5 ms: %s\n", "  the median gap", median - 20,
                    Verdict(std::fabs(median - 20) <= 0.5));
    }
    Within("pass sending the pointer, recording", pace.plainPassesMs, 120, 120 * 0.03);
    Within("pass asking for the token, recording", pace.askingPassesMs, 140, 140 * 0.03);
    if (minutes > 0)
        std::printf("  %-36s %8.0f bytes (%llu bytes over %.2f min; an hour: %.0f kB)\n",
                    "a minute of recording, pointer moving", bytes / minutes, static_cast<unsigned long long>(bytes),
                    minutes, bytes / minutes * 60 / 1024);
}

// Takes --pace_seconds=N (0 leaves the link out), --pace_window=0 (the window's pace left out),
// --pace_marks_only=1 (only the runs in which marks grow and frame files are written) and
// --pace_joins_only=1 (only the joins with an invitation, one for each way).
double TakeOption(std::vector<char*>& args, const char* name, double fallback) {
    const size_t length = std::strlen(name);
    double value = fallback;
    for (auto it = args.begin(); it != args.end();) {
        if (!std::strncmp(*it, name, length) && (*it)[length] == '=') {
            value = std::atof(*it + length + 1);
            it = args.erase(it);
        } else {
            ++it;
        }
    }
    return value;
}
}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    const double paceSeconds = TakeOption(args, "--pace_seconds", 20);
    const bool paceWindow = TakeOption(args, "--pace_window", 1) != 0;
    const bool marksOnly = TakeOption(args, "--pace_marks_only", 0) != 0;
    const bool joinsOnly = TakeOption(args, "--pace_joins_only", 0) != 0;
    // Three repetitions, and their medians, unless asked otherwise.
    static char repetitions[] = "--benchmark_repetitions=3";
    static char aggregates[] = "--benchmark_report_aggregates_only=true";
    args.insert(args.begin() + 1, {repetitions, aggregates});
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;

    FigureReporter r;
    benchmark::RunSpecifiedBenchmarks(&r);

    const double twoCopies = r.Get("BM_CopyTwoImages"), oneCopy = r.Get("BM_CopyImage");
    std::printf("\nEach figure beside its limit, measured in this run (real time, median of the repetitions):\n");
    Ratio("ComposeFrame, no chat lines", r.Get("BM_ComposeFrame/0"), "two 64000-byte copies", twoCopies, 3);
    Ratio("ComposeFrame, two chat lines of 40", r.Get("BM_ComposeFrame/40"), "two 64000-byte copies", twoCopies, 3);
    Ratio("ComposeFrame, two chat lines of 255", r.Get("BM_ComposeFrame/255"), "two 64000-byte copies", twoCopies, 3);
    // Eight frames, each at ComposeFrame's goal; the eight copies of the mark are small beside them.
    Ratio("AnimateMark, a square (eight frames)", r.Get("BM_AnimateMark/0"), "two 64000-byte copies", twoCopies, 24);
    Ratio("AnimateMark, a circle (eight frames)", r.Get("BM_AnimateMark/1"), "two 64000-byte copies", twoCopies, 24);
    Ratio("DrawText, a full 255-character line", r.Get("BM_DrawTextFullLine"), "a copy of its cells, 16320 bytes",
          r.Get("BM_CopyTextCells"), 0);
    Ratio("PresentFrame in the window, in the pass", r.Get("BM_PresentFrameIntoTexture"), "a 64000-byte copy",
          oneCopy, 0);
    if (r.Get("BM_PresentFrameIntoTexture") > 0)
        std::printf("  %-44s %s; a pass may add 3 %% of 120 ms = 3.6 ms: %s\n", "", VideoDriverInUse().c_str(),
                    Verdict(r.Get("BM_PresentFrameIntoTexture") <= 3.6e-3));
    Ratio("  drawn and on screen, in the pause", r.Get("BM_PresentFrameOnScreen"), "a 64000-byte copy",
          oneCopy, 0);
    if (r.Get("BM_PresentFrameOnScreen") > 0)
        std::printf("  %-44s fits in the 20 ms pause after the next byte: %s\n", "",
                    Verdict(r.Get("BM_PresentFrameOnScreen") < 20e-3));
    Ratio("PresentFrame, the frame already on screen", r.Get("BM_PresentFrameUnchanged"), "a 64000-byte copy", oneCopy,
          0);
    Ratio("PollLink, a full ring (255 bytes waiting)", r.Get("BM_PollLinkFullRing"), "a 255-byte copy",
          r.Get("BM_CopyRingBytes"), 10);
    Ratio("", r.Get("BM_PollLinkFullRing"), "the bytes taken one by one by RingGet",
          r.Get("BM_TakeRingBytesOneByOne"), 10);
    // A pass is the drain and one frame; it has no limit of its own beyond theirs.
    Ratio("RunPass, headless, a full ring waiting", r.Get("BM_RunPassFullRing"), "two 64000-byte copies", twoCopies,
          0);

    Below("the computer's decision, easy", r.Get("BM_ChooseCell/0"), 10e-6);
    Below("the computer's decision, normal", r.Get("BM_ChooseCell/1"), 10e-6);
    Below("the computer's decision, perfect", r.Get("BM_ChooseCell/2"), 10e-6);

    if (paceSeconds > 0 && joinsOnly) {
        JoinPace(paceSeconds);
        MappedJoinPace(paceSeconds);
        OnionJoinPace(paceSeconds);
        return 0;
    }
    if (paceSeconds > 0 && !marksOnly) {
        Pace(paceSeconds, false);
        RecordingPace(paceSeconds);
        PrivatePace(paceSeconds);
        JoinPace(paceSeconds);
        MappedJoinPace(paceSeconds);
        OnionJoinPace(paceSeconds);
        if (paceWindow) Pace(paceSeconds, true);
    }
    if (paceSeconds > 0) {
        MarksPace(paceSeconds, false, true);
        MarksPace(paceSeconds, false, false);
        if (paceWindow) MarksPace(paceSeconds, true, false);
    }
    return 0;
}
