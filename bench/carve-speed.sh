#!/usr/bin/env bash
# Speed benchmark of qrt-recover (carving on) against PhotoRec on a card formatted in a camera.
#
#   bench/carve-speed.sh [WORK_FOLDER] [RUNS]
#
# Builds (once) a 2 GiB FAT32 card image with 16 KiB clusters holding about 100 MB of real photos
# (ImageMagick, with EXIF written by exiftool) and clips (ffmpeg), formats it again as a camera does
# (mkfs.fat writes only its boot area, tables and root) and writes three new photos. Then times both
# tools alternately RUNS times each (default 3), each into a fresh output folder, and prints the
# median times, their ratio, the peak memory of each and how many of the old files each got back
# byte for byte. PhotoRec comes with the Debian package testdisk.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh

work=${1:-build/bench}
runs=${2:-3}
qrt=${QRT_RECOVER:-build/bin/qrt-recover}
for tool in "$qrt" photorec mkfs.fat mcopy convert exiftool ffmpeg /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done
mkdir -p "$work"
image="$work/camera-2g.img"
originals="$work/camera-originals"
export MTOOLS_SKIP_CHECK=1

make_image() {
    rm -rf "$originals" "$image"
    mkdir -p "$originals"
    mkfs.fat -C -F 32 -s 32 -n CAMERA "$image" 2097152 > /dev/null
    convert -size 160x120 plasma: "$work/thumb.jpg"
    for i in $(seq 1 30); do
        local f="$originals/IMG_$(printf '%04d' "$i").JPG"
        convert -size 1400x1050 -seed "$i" xc: +noise Random -quality 90 "$f"
        exiftool -q -overwrite_original -Make=Canon -DateTimeOriginal="2021:06:$(printf '%02d' $((i % 28 + 1))) 12:00:00" \
            "-ThumbnailImage<=$work/thumb.jpg" "$f"
    done
    for i in 1 2 3; do
        ffmpeg -nostdin -loglevel error -f lavfi -i "testsrc=duration=8:size=1280x720:rate=25" -f lavfi \
            -i "sine=frequency=$((200 * i)):duration=8" -vf noise=alls=40:allf=t -pix_fmt yuv420p -c:v libx264 -b:v 8M -c:a aac \
            -metadata creation_time=2021-06-0${i}T10:00:00Z -y "$originals/MVI_000$i.MP4"
    done
    mmd -i "$image" ::/DCIM ::/DCIM/100CANON
    mcopy -i "$image" "$originals"/* ::/DCIM/100CANON/
    # The camera formats the card and takes three photos.
    mkfs.fat -F 32 -s 32 -n CAMERA "$image" > /dev/null
    mmd -i "$image" ::/DCIM ::/DCIM/100CANON
    for i in 1 2 3; do
        convert -size 1400x1050 -seed $((100 + i)) xc: +noise Random -quality 90 "$work/new.jpg"
        mcopy -i "$image" "$work/new.jpg" "::/DCIM/100CANON/IMG_010$i.JPG"
    done
    rm -f "$work/new.jpg" "$work/thumb.jpg"
}

if [ ! -f "$image" ]; then
    echo "Building $image ..."
    make_image
fi
old=$(find "$originals" -type f | wc -l)
old_bytes=$(du -cb "$originals"/* | tail -1 | cut -f1)
echo "Image: $image, 2 GiB FAT32 formatted in a camera: $old old files ($old_bytes bytes), 3 new photos"

# How many old files a tool's output holds byte for byte.
recovered() {
    local out=$1
    find "$out" -type f -exec md5sum {} + | cut -d' ' -f1 | sort -u > "$work/got.md5"
    (cd "$originals" && md5sum ./* | cut -d' ' -f1 | sort -u) | comm -12 - "$work/got.md5" | wc -l
}

qrt_times=() pr_times=() qrt_rss=0 pr_rss=0
for run in $(seq 1 "$runs"); do
    read -r t r < <(timed "$work/out-qrt" "$qrt" --quiet "$image" "$work/out-qrt")
    qrt_times+=("$t"); ((r > qrt_rss)) && qrt_rss=$r
    # PhotoRec writes into recup folders below a folder that must exist.
    read -r t2 r2 < <(timed "$work/out-pr" sh -c 'mkdir -p "$1" && exec photorec /d "$1/rec" /cmd "$2" \
        wholespace,fileopt,everything,enable,search' photorec "$work/out-pr" "$image")
    pr_times+=("$t2"); ((r2 > pr_rss)) && pr_rss=$r2
    echo "run $run: qrt-recover ${t} s, photorec ${t2} s"
done
qrt_files=$(find "$work/out-qrt" -type f ! -name 'SavedFilesLog*' | wc -l)
pr_files=$(find "$work/out-pr" -type f -path '*rec.*' ! -name report.xml | wc -l)
qrt_old=$(recovered "$work/out-qrt")
pr_old=$(recovered "$work/out-pr")
rm -rf "$work/out-qrt" "$work/out-pr"

mq=$(median "${qrt_times[@]}")
mp=$(median "${pr_times[@]}")
fat_kib=$(python3 -c "import struct,sys; b=open(sys.argv[1],'rb').read(64); print(struct.unpack_from('<I',b,36)[0]*struct.unpack_from('<H',b,11)[0]//1024)" "$image")
echo
echo "files written:  qrt-recover ${qrt_files}, photorec ${pr_files}"
echo "old files back byte for byte: qrt-recover ${qrt_old} of ${old}, photorec ${pr_old} of ${old}"
echo "median time:    qrt-recover ${mq} s, photorec ${mp} s, ratio qrt/photorec $(awk -v a="$mq" -v b="$mp" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
echo "peak memory:    qrt-recover ${qrt_rss} KiB, photorec ${pr_rss} KiB (bound: 64 MiB + one FAT copy of ${fat_kib} KiB = $((65536 + fat_kib)) KiB)"
