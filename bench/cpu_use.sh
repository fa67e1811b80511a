#!/bin/sh
# What a running program costs while it waits: linked by a TCP cable to a silent peer (one
# that accepts and sends nothing), headless and then in a window (under Xvfb when no desktop
# is there), each for SECONDS (default 60); last, the window with a pointer that moves every
# pass, so that every frame is drawn. Reads utime + stime of the program from /proc/PID/stat
# before and after, its run time as the scheduler counts it, and how often each of its threads woke.
set -eu
cd "$(dirname "$0")/.."
SECONDS_TO_RUN=${1:-60}
BUILD=${KELMO_BENCH_BUILD:-build-bench}
SETTLE=3

if [ ! -x "$BUILD/kelmo" ] || [ ! -f "$BUILD/run/kelmo.ini" ]; then
    scripts/setup-deps --bench
    cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DKELMO_BENCH=ON >/dev/null
fi
cmake --build "$BUILD" -j2 --target kelmo assets >/dev/null
command -v socat >/dev/null || { echo "cpu_use.sh needs socat (scripts/setup-deps --tests)" >&2; exit 1; }

TICKS=$(getconf CLK_TCK)
WORK=$(mktemp -d)
PIDS=""
cleanup() {
    for p in $PIDS; do kill "$p" 2>/dev/null || true; done
    rm -rf "$WORK"
}
trap cleanup EXIT INT TERM

# utime + stime of a process, in clock ticks (the name field holds no spaces here).
cpu_ticks() {
    awk '{ print $14 + $15 }' "/proc/$1/stat"
}

# Time on a CPU of all threads, in nanoseconds, as the scheduler counts it (not sampled by ticks).
run_nanoseconds() {
    cat /proc/"$1"/task/*/schedstat | awk '{ s += $1 } END { printf "%.0f", s }'
}

# Context switches of every thread, one "name count" line each.
thread_switches() {
    for t in /proc/"$1"/task/*; do
        name=$(cat "$t/comm")
        awk -v n="$name" -v id="${t##*/}" '/^(non)?voluntary_ctxt_switches/ { s += $2 } END { print id, n, s }' "$t/status"
    done
}

# Whether a TCP connection to that loopback port is established.
connected() {
    awk -v p="$(printf '%04X' "$1")" '$3 ~ ":" p "$" && $4 == "01" { found = 1 } END { exit !found }' /proc/net/tcp
}

free_port() {
    echo $((20000 + ($$ + $(date +%N | sed 's/^0*//;s/^$/0/')) % 30000))
}

# measure LABEL VIDEO OTHER-PROCESS GOAL [SCRIPTED-INPUT]
measure() {
    label=$1
    video=$2
    other=${3:-}
    input=${5:-}
    port=$(free_port)
    socat -u TCP-LISTEN:"$port",bind=127.0.0.1,reuseaddr OPEN:/dev/null &
    peer=$!
    PIDS="$PIDS $peer"
    sleep 0.3
    if [ -n "$input" ]; then
        (cd "$BUILD/run" && exec env KELMO_VIDEO="$video" KELMO_COM1=tcp:127.0.0.1:"$port" KELMO_INPUT="$input" \
            ./../kelmo) 2>"$WORK/stderr" &
    else
        (cd "$BUILD/run" && exec env KELMO_VIDEO="$video" KELMO_COM1=tcp:127.0.0.1:"$port" ./../kelmo) \
            2>"$WORK/stderr" &
    fi
    game=$!
    PIDS="$PIDS $game"
    sleep "$SETTLE"
    if ! kill -0 "$game" 2>/dev/null; then
        echo "$label: the program did not run: $(cat "$WORK/stderr")"
        return
    fi
    if ! connected "$port"; then
        echo "$label: the program never reached its peer"
        return
    fi
    before=$(cpu_ticks "$game")
    run_before=$(run_nanoseconds "$game")
    other_before=0
    [ -n "$other" ] && other_before=$(cpu_ticks "$other")
    thread_switches "$game" >"$WORK/switches.before"
    start=$(date +%s.%N)
    sleep "$SECONDS_TO_RUN"
    after=$(cpu_ticks "$game")
    run_after=$(run_nanoseconds "$game")
    end=$(date +%s.%N)
    other_after=0
    [ -n "$other" ] && other_after=$(cpu_ticks "$other")
    thread_switches "$game" >"$WORK/switches.after"
    kill "$game"
    code=0
    wait "$game" || code=$?
    kill "$peer" 2>/dev/null || true
    wait "$peer" 2>/dev/null || true
    awk -v l="$label" -v b="$before" -v a="$after" -v t="$TICKS" -v s="$start" -v e="$end" -v g="$4" '
        BEGIN { w = e - s; p = (a - b) / t / w * 100;
                printf "%s: %.2f %% of one core over %.1f s (%d ticks of 1/%d s)", l, p, w, a - b, t;
                if (g > 0) printf "   goal under %s %%: %s", g, p < g ? "met" : "MISSED";
                printf "\n" }'
    awk -v b="$run_before" -v a="$run_after" -v s="$start" -v e="$end" '
        BEGIN { printf "    run time counted by the scheduler: %.3f %% of one core\n", (a - b) / 1e9 / (e - s) * 100 }'
    join "$WORK/switches.before" "$WORK/switches.after" | awk -v s="$start" -v e="$end" '
        { printf "    thread %-16s woke %7.1f times a second\n", $2, ($5 - $3) / (e - s) }'
    if [ -n "$other" ]; then
        awk -v b="$other_before" -v a="$other_after" -v t="$TICKS" -v w="$SECONDS_TO_RUN" '
            BEGIN { printf "    the X server beside it: %.2f %% of one core\n", (a - b) / t / w * 100 }'
    fi
    [ "$code" = 0 ] || echo "    the program ended with $code when asked to stop"
}

echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
measure "headless, silent peer" none "" 1

if [ -n "${DISPLAY:-}" ]; then
    measure "in the window on $DISPLAY, silent peer" window "" 3
elif command -v Xvfb >/dev/null; then
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$WORK/display" 2>/dev/null &
    xserver=$!
    PIDS="$PIDS $xserver"
    for _ in 1 2 3 4 5 6 7 8 9 10; do [ -s "$WORK/display" ] && break; sleep 0.5; done
    DISPLAY=:$(cat "$WORK/display")
    export DISPLAY
    measure "in the window under Xvfb, silent peer" window "$xserver" 3
    # A pointer that moves every pass, so every frame is new and drawn.
    awk -v n="$(( SECONDS_TO_RUN * 10 + 200 ))" 'BEGIN { for (i = 0; i < n; ++i) print (7 * i) % 300, (5 * i) % 190, 0 }' \
        >"$WORK/moving.txt"
    measure "in the window under Xvfb, pointer moving every pass" window "$xserver" 3 "$WORK/moving.txt"
else
    echo "in the window: not measured (no DISPLAY and no Xvfb)"
fi
