#!/usr/bin/env bash
# Speed benchmark of qrt-recover against The Sleuth Kit's tsk_recover -e on the same exFAT card image.
#
#   bench/exfat-speed.sh [WORK_FOLDER] [RUNS]
#
# Builds (once) a 2 GiB exFAT image (mkfs.exfat, 32 KiB clusters, as cameras format SDXC cards)
# holding about 700 MB of files in camera, video, music and document folders, written through the
# exfat-fuse driver on a loop device, with every fifth file deleted; then times both tools
# alternately RUNS times each (default 3), each into a fresh output folder, and prints the median
# times, their ratio and the peak memory of each tool (from /usr/bin/time -v). Writing the image
# needs root (the loop device and the mount). tsk_recover comes with the Debian package sleuthkit:
# scripts/install-deps.sh --bench installs it.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh

work=${1:-build/bench}
runs=${2:-3}
qrt=${QRT_RECOVER:-build/bin/qrt-recover}
for tool in "$qrt" tsk_recover mkfs.exfat mount.exfat-fuse losetup /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done
mkdir -p "$work"
work=$(cd "$work" && pwd)
image="$work/card-2g-exfat.img"

make_image() {
    local files="$work/files" mnt="$work/mnt" dev
    rm -rf "$files" "$image"
    mkdir -p "$files" "$mnt"
    truncate -s 2G "$image"
    mkfs.exfat -c 32K -L BENCHCARD "$image" > /dev/null
    dev=$(losetup -f --show "$image")
    # The loop device goes once the driver has let it go: then the image holds everything.
    trap 'umount "$mnt" 2>/dev/null || true; losetup -d "$dev" 2>/dev/null || true' EXIT
    mount.exfat-fuse "$dev" "$mnt" > /dev/null
    # name size: the files of one folder.
    fill() {
        local folder=$1 prefix=$2 count=$3 min=$4 max=$5 ext=$6
        mkdir -p "$mnt/$folder"
        for i in $(seq 1 "$count"); do
            local size=$((min + (RANDOM * 32768 + RANDOM) % (max - min + 1)))
            head -c "$size" /dev/urandom > "$mnt/$folder/$(printf '%s%04d.%s' "$prefix" "$i" "$ext")"
        done
    }
    for cam in 100CANON 101CANON 102CANON 103CANON; do
        fill "DCIM/$cam" IMG_ 30 1500000 5500000 JPG
    done
    fill Videos MOV_ 4 30000000 45000000 MP4
    fill Music track 12 2500000 5500000 mp3
    for sub in Letters Invoices Notes School; do
        fill "Documents/$sub" doc 200 8000 200000 txt
    done
    # Every fifth file is deleted.
    (cd "$mnt" && find . -type f | sort | awk 'NR % 5 == 0' | while read -r f; do rm "$f"; done)
    umount "$mnt"
    losetup -d "$dev"
    for _ in $(seq 1 100); do
        [ -z "$(losetup -j "$image")" ] && break
        sleep 0.1
    done
    trap - EXIT
    rmdir "$mnt"
    rm -rf "$files"
}

if [ ! -f "$image" ]; then
    [ "$(id -u)" -eq 0 ] || { echo "writing the exFAT image needs root (loop device and mount)" >&2; exit 2; }
    echo "Building $image ..."
    make_image
fi
echo "Image: $image, 2 GiB exFAT, 32 KiB clusters, every fifth file deleted"

race_tsk "$image" "$runs"
count() { find "$1" -type f ! -name 'SavedFilesLog*' | wc -l; }
bytes() { find "$1" -type f ! -name 'SavedFilesLog*' -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }'; }
qrt_live=$(find "$work/out-qrt" -type f ! -name 'SavedFilesLog*' ! -path '*/~*' | wc -l)
qrt_deleted=$(find "$work/out-qrt/~DeletedFiles" -type f 2>/dev/null | wc -l)
echo
echo "files written:  qrt-recover $(count "$work/out-qrt") (${qrt_live} live, ${qrt_deleted} deleted; $(bytes "$work/out-qrt") bytes), tsk_recover $(count "$work/out-tsk") ($(bytes "$work/out-tsk") bytes)"
rm -rf "$work/out-qrt" "$work/out-tsk"

mq=$(median "${qrt_times[@]}")
mt=$(median "${tsk_times[@]}")
echo "median time:    qrt-recover ${mq} s, tsk_recover -e ${mt} s, ratio qrt/tsk $(awk -v a="$mq" -v b="$mt" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
echo "peak memory:    qrt-recover ${qrt_rss} KiB, tsk_recover ${tsk_rss} KiB"
