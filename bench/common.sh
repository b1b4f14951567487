# Shared by the speed benchmarks: one timed run of a command, and the median of a list of times.
# The caller sets $work (the benchmark's folder).

# One timed run into a fresh output folder $1 of the command that follows: prints
# "seconds max_rss_kib".
timed() {
    local out=$1
    shift
    rm -rf "$out"
    # The previous run's writes go to the disk first, so they do not slow this one down.
    sync
    /usr/bin/time -v -o "$work/time.txt" "$@" > /dev/null 2> "$work/stderr.txt" || {
        echo "failed: $*" >&2
        cat "$work/stderr.txt" >&2
        exit 1
    }
    local wall rss
    wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time.txt")
    rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")
    awk -v w="$wall" -v r="$rss" 'BEGIN { n = split(w, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; printf "%.2f %d\n", s, r }'
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Times qrt-recover ($qrt) and tsk_recover -e on image $1 alternately, $2 runs each, into
# $work/out-qrt and $work/out-tsk: sets qrt_times, tsk_times (seconds) and qrt_rss, tsk_rss (peak KiB).
race_tsk() {
    local image=$1 runs=$2 run t r t2 r2
    qrt_times=() tsk_times=() qrt_rss=0 tsk_rss=0
    for run in $(seq 1 "$runs"); do
        read -r t r < <(timed "$work/out-qrt" "$qrt" --quiet "$image" "$work/out-qrt")
        qrt_times+=("$t"); ((r > qrt_rss)) && qrt_rss=$r
        read -r t2 r2 < <(timed "$work/out-tsk" tsk_recover -e "$image" "$work/out-tsk")
        tsk_times+=("$t2"); ((r2 > tsk_rss)) && tsk_rss=$r2
        echo "run $run: qrt-recover ${t} s, tsk_recover -e ${t2} s"
    done
}
