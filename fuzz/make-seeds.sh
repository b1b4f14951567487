#!/usr/bin/env bash
# Writes the seed corpora of the fuzz targets: small FAT volumes made by mkfs.fat and filled by
# mtools (long names, nested and deleted directories, deleted and fragmented files, damaged boot
# sectors, a partitioned card), the allocation tables of cards of real sizes holding large fragmented
# files and tables of long chains, small disks partitioned by sfdisk, sgdisk and fdisk, and the
# signature database with sample files.
#   fuzz/make-seeds.sh [folder]      (default: build-fuzz/seeds)
# Each target gets <folder>/<target>/; the inputs follow the formats the targets describe at the top
# of their sources. Nothing here is committed: the corpora are made anew whenever needed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
out=${1:-$root/build-fuzz/seeds}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export MTOOLS_SKIP_CHECK=1

rm -rf "$out"
mkdir -p "$out"/{boot_record,fat_chains,directory,signatures,recovery,partitions,extents,carving}

mk() { # mk IMAGE SIZE_KIB MKFS_ARGS...
    local image=$1 size=$2
    shift 2
    rm -f "$image"
    mkfs.fat -C "$@" "$image" "$size" >/dev/null
}
put() { # put IMAGE VOLUME_PATH BYTES_COUNT SEED
    python3 -c "import random,sys; r=random.Random($4); sys.stdout.buffer.write(bytes(r.randrange(256) for _ in range($3)))" \
        >"$work/file.bin"
    mcopy -o -i "$1" "$work/file.bin" "::/$2"
}
text() { # text IMAGE VOLUME_PATH TEXT
    printf '%s' "$3" >"$work/file.txt"
    mcopy -o -i "$1" "$work/file.txt" "::/$2"
}

# A tree every volume gets: short and long names, nested directories, a file per directory, a
# deleted file, a deleted directory with its contents, and a file fragmented by deletions.
fill() { # fill IMAGE
    local i=$1
    mmd -i "$i" ::/DOCS ::/DOCS/Deeper ::/DOCS/Deeper/Deepest "::/Long directory name here"
    text "$i" README.TXT "read me"
    text "$i" "DOCS/A letter with a long name.txt" "Dear card, please keep my files."
    put "$i" DOCS/PHOTO.JPG 3000 1
    put "$i" "DOCS/Deeper/data file.bin" 1500 2
    text "$i" "DOCS/Deeper/Deepest/END.TXT" "the end"
    put "$i" "Long directory name here/x.bin" 700 3
    put "$i" GAP1.BIN 1024 4
    put "$i" KEEP.BIN 600 5
    put "$i" GAP2.BIN 1024 6
    mdel -i "$i" ::/GAP1.BIN ::/GAP2.BIN
    put "$i" FRAGMENT.BIN 4000 7
    mmd -i "$i" ::/OLD ::/OLD/SUB
    text "$i" OLD/gone.txt "deleted with its folder"
    put "$i" OLD/SUB/deep.bin 900 8
    mdeltree -i "$i" ::/OLD
    text "$i" "deleted file.txt" "this one was deleted"
    mdel -i "$i" "::/deleted file.txt"
}

mk "$work/fat12.img" 160 -F 12 -r 224 -s 1
fill "$work/fat12.img"
mk "$work/fat12b.img" 360 -F 12 -r 224 -s 2 -n CARD
fill "$work/fat12b.img"
mk "$work/fat16.img" 2200 -F 16 -r 512 -s 1
fill "$work/fat16.img"
mk "$work/fat16c.img" 4200 -F 16 -r 512 -s 2 -f 1
fill "$work/fat16c.img"
mk "$work/fat32.img" 34000 -F 32 -s 1 -f 1
fill "$work/fat32.img"
# Names at the edges: 255 UTF-16 characters, characters outside ASCII, dots.
mk "$work/names.img" 2200 -F 16 -r 512 -s 1
long=$(python3 -c "print('N' * 251 + '.txt')")
text "$work/names.img" "$long" "longest name"
text "$work/names.img" "Übergröße ½ €.txt" "non-ASCII"
text "$work/names.img" "..dots..txt" "dots"
mmd -i "$work/names.img" "::/a b c" "::/a b c/d e f"
text "$work/names.img" "a b c/d e f/x.y.z" "deep"

# Cards of a real size with large fragmented files, for the allocation-table target: small files
# fill the card, every second one is deleted, large files go into the gaps, every fourth small file
# is deleted, and one more large file goes into those gaps.
fragment() { # fragment IMAGE SMALL_KIB LARGE_KIB... LATE_KIB
    local i=$1 small=$2 n
    shift 2
    local sizes=("$@")
    for n in $(seq 1 40); do
        head -c $((small * 1024)) /dev/zero >"$work/f.bin"
        mcopy -i "$i" "$work/f.bin" "::/S$n.BIN"
    done
    for n in $(seq 1 2 40); do mdel -i "$i" "::/S$n.BIN"; done
    for n in $(seq 0 $((${#sizes[@]} - 2))); do
        head -c $((sizes[n] * 1024)) /dev/zero >"$work/f.bin"
        mcopy -i "$i" "$work/f.bin" "::/LARGE$n.BIN"
    done
    for n in $(seq 4 4 40); do mdel -i "$i" "::/S$n.BIN"; done
    head -c $((sizes[-1] * 1024)) /dev/zero >"$work/f.bin"
    mcopy -i "$i" "$work/f.bin" "::/LATE.BIN"
}
mk "$work/frag12.img" 2000 -F 12 -s 1
fragment "$work/frag12.img" 24 300 500 400
mk "$work/frag16.img" 16384 -F 16 -s 1
fragment "$work/frag16.img" 200 2500 4000 3000
mk "$work/frag32.img" 34000 -F 32 -s 1 -f 1
fragment "$work/frag32.img" 800 5000 8000 6000

python3 - "$work" "$out" "$root" <<'EOF'
import os, struct, sys, subprocess

work, out, root = sys.argv[1:4]

def read(p):
    with open(p, 'rb') as f:
        return f.read()

def write(p, data):
    with open(p, 'wb') as f:
        f.write(data)

def trimmed(data):
    """The image without its trailing zeros, cut at a sector boundary."""
    end = len(data.rstrip(b'\0'))
    return data[:(end + 511) // 512 * 512]

class Geometry:
    def __init__(self, data):
        self.bps, self.spc, self.reserved, self.fats, self.root_entries = struct.unpack_from('<HBHBH', data, 11)
        fat16 = struct.unpack_from('<H', data, 22)[0]
        self.fat_sectors = fat16 or struct.unpack_from('<I', data, 36)[0]
        self.bits = 32 if fat16 == 0 else (12 if b'FAT12' in data[54:62] else 16)
        self.fat = self.reserved * self.bps
        self.root = (self.reserved + self.fats * self.fat_sectors) * self.bps
        self.data = self.root + (self.root_entries * 32 + self.bps - 1) // self.bps * self.bps
        total = struct.unpack_from('<H', data, 19)[0] or struct.unpack_from('<I', data, 32)[0]
        self.clusters = (total - self.data // self.bps) // self.spc

images = {n: read(os.path.join(work, n + '.img')) for n in
          ('fat12', 'fat12b', 'fat16', 'fat16c', 'fat32', 'names')}

def small_fat32(data, clusters):
    """The FAT32 volume made to end after a number of clusters, as the tests make small FAT32 cards:
    mtools writes only volumes of 65525 clusters and more, so the full-size volume is filled and its
    total sectors are lowered in the boot sector and its backup, the free count of FSInfo is made
    unknown and the image ends with the volume. fsck.fat must find it sound."""
    img = bytearray(data)
    g = Geometry(img)
    total = g.reserved + g.fats * g.fat_sectors + clusters * g.spc
    for sector in (0, 6):
        struct.pack_into('<H', img, sector * g.bps + 19, 0)
        struct.pack_into('<I', img, sector * g.bps + 32, total)
    fsinfo = struct.unpack_from('<H', img, 48)[0]
    struct.pack_into('<II', img, fsinfo * g.bps + 488, 0xFFFFFFFF, 0xFFFFFFFF)
    img = bytes(img[:total * g.bps])
    p = os.path.join(work, 'small32.img')
    write(p, img)
    check = subprocess.run(['fsck.fat', '-n', p], capture_output=True, text=True)
    if check.returncode != 0:
        sys.exit('fsck.fat does not take the small FAT32 volume:\n' + check.stdout + check.stderr)
    os.unlink(p)
    return img

# The recovery target's FAT32 card: a small one, so that a run scans a few hundred clusters.
images['fat32-small'] = small_fat32(images['fat32'], 400)

# Damaged variants: sector 0 gone (the search finds no record, the rebuild takes over), FAT32 with
# only its backup boot sector, a FAT16 with its first FAT copy wiped, a card with a partition table.
def damaged():
    d = {}
    img = bytearray(images['fat16']); img[0:512] = bytes(512); d['fat16-noboot'] = bytes(img)
    img = bytearray(images['fat32-small']); img[0:512] = bytes(512); d['fat32-backup'] = bytes(img)
    img = bytearray(images['fat16']); g = Geometry(img)
    img[g.fat:g.fat + g.fat_sectors * g.bps] = bytes(g.fat_sectors * g.bps); d['fat16-fat0'] = bytes(img)
    vol = images['fat12b']
    mbr = bytearray(512)
    start, count = 63, len(vol) // 512
    mbr[446:462] = bytes([0, 1, 1, 0, 0x01, 0xFE, 0xFF, 0xFF]) + struct.pack('<II', start, count)
    mbr[510:512] = b'\x55\xaa'
    d['partitioned'] = bytes(mbr) + bytes((start - 1) * 512) + vol
    # A lost directory tree: the root's entries of DOCS wiped, its clusters left as they were.
    img = bytearray(images['fat12']); g = Geometry(img)
    for at in range(g.root, g.data, 32):
        if img[at:at + 4] == b'DOCS':
            img[at] = 0xE5
    d['fat12-lostdocs'] = bytes(img)
    # The same on FAT32, where the entry also loses its first cluster: nothing leads to the folder.
    img = bytearray(images['fat32-small']); g = Geometry(img)
    for at in range(g.data, g.data + g.spc * g.bps, 32):
        if img[at:at + 4] == b'DOCS':
            img[at] = 0xE5
            img[at + 20:at + 22] = bytes(2)
            img[at + 26:at + 28] = bytes(2)
    d['fat32-lostdocs'] = bytes(img)
    return d

all_images = dict(images)
all_images.update(damaged())

# The whole-run target gets the small FAT32 card in place of the full-size one.
for name, data in all_images.items():
    if name != 'fat32':
        write(os.path.join(out, 'recovery', name.replace('fat32-small', 'fat32')), trimmed(data))
    write(os.path.join(out, 'boot_record', name), data[:16384])

# Boot sectors of other sector sizes and cluster sizes, straight from mkfs.fat.
for i, (size, args) in enumerate([(4000, ['-F', '12', '-S', '1024']), (40000, ['-F', '16', '-S', '2048', '-s', '1']),
                                  (300000, ['-F', '32', '-S', '4096', '-s', '1']), (200000, ['-F', '16', '-s', '64']),
                                  (4000, ['-F', '12', '-s', '128', '-S', '4096'])]):
    p = os.path.join(work, 'b%d.img' % i)
    subprocess.run(['mkfs.fat', '-C'] + args + [p, str(size)], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    write(os.path.join(out, 'boot_record', 'sizes%d' % i), read(p)[:16384])
    os.unlink(p)

def spc_bits(spc):
    return {1: 0, 2: 1, 4: 2, 8: 3}.get(spc, 0)

# Directory seeds: mode, run length, then the volume from its root directory (FAT32: cluster 2).
for name in ('fat12', 'fat12b', 'fat16', 'fat16c', 'fat32', 'names', 'fat12-lostdocs'):
    data = all_images[name]
    g = Geometry(data)
    kind = {12: 0, 16: 1, 32: 3}[g.bits]
    start = g.data if g.bits == 32 else g.root
    body = data[start:start + 24 * 1024]
    for run in (1, 4):
        write(os.path.join(out, 'directory', '%s-run%d' % (name, run)),
              bytes([kind | spc_bits(g.spc) << 2, run - 1]) + body.rstrip(b'\0'))

# Chain seeds: mode, size, 16 parameter bytes, then records that write the table (the format at the
# top of fuzz_fat_chains.cpp). Real tables are written as records by encode_table; the hand-made ones
# describe chains straight away.
params = [bytes(16),
          struct.pack('<HBB', 2, 2, 4) + struct.pack('<HBB', 0xFFFF, 2 | 1 << 3, 255) +
          struct.pack('<HBB', 40, 2 | 2 << 3, 40) + struct.pack('<HBB', 7, 0 | 3 << 3 | 2 << 5, 9)]
EOC = {12: 0xFFF, 16: 0xFFFF, 32: 0x0FFFFFFF}

def entry(bits, value):
    return struct.pack('<I' if bits == 32 else '<H', value)

def rec(op, n=0, tail=b''):
    return bytes([op << 5 | n]) + tail

def chain(bits, length, last, step=1, down=False):
    """The record of a chain of length (at most 65536) clusters from the cursor on."""
    assert 1 <= length <= 65536
    return rec(2, (step - 1) | (16 if down else 0), struct.pack('<H', length - 1) + entry(bits, last))

def fill(bits, count, value):
    return rec(3, (count - 1) >> 16, struct.pack('<H', (count - 1) & 0xFFFF) + entry(bits, value))

def skip(count):
    return rec(4, (count - 1) >> 16, struct.pack('<H', (count - 1) & 0xFFFF))

def seek(cluster):
    return rec(5, cluster >> 16, struct.pack('<H', cluster & 0xFFFF))

def entries(data, g):
    """The entries of a volume's first FAT copy."""
    table = data[g.fat:g.fat + g.fat_sectors * g.bps]
    if g.bits == 12:
        n = len(table) * 2 // 3
        return [(table[c * 3 // 2] | table[c * 3 // 2 + 1] << 8) >> 4 if c & 1 else
                (table[c * 3 // 2] | table[c * 3 // 2 + 1] << 8) & 0xFFF for c in range(n)]
    w = g.bits // 8
    return [int.from_bytes(table[i:i + w], 'little') for i in range(0, len(table) - w + 1, w)]

def encode_table(bits, e):
    """Records that write the entries e from cluster 2 on: free stretches skipped, runs of clusters
    linked each to the next as chains, runs of one value as fills, short links as links, the rest as
    literals."""
    end = len(e)
    while end > 2 and e[end - 1] == 0:
        end -= 1
    out = bytearray()
    def short(x):
        return e[x] == EOC[bits] or (e[x] != 0 and e[x] != x and -128 <= e[x] - x <= 127)
    def run(x):
        """The clusters from x on linked each to the next, the last one included (at most 65536)."""
        r = x
        while r < end and e[r] == r + 1 and r - x < 65535:
            r += 1
        return r - x + 1 if r < end else 0
    def same(x):
        f = x
        while f < end and e[f] == e[x]:
            f += 1
        return f - x
    c = 2
    while c < end:
        if e[c] == 0:
            n = same(c)
            out += skip(n)
            c += n
        elif run(c) >= 4:
            n = run(c)
            out += chain(bits, n, e[c + n - 1])
            c += n
        elif same(c) >= 4:
            n = same(c)
            out += fill(bits, n, e[c])
            c += n
        else:
            kind = short(c)
            group = [c]
            while len(group) < 32:
                x = group[-1] + 1
                if x >= end or e[x] == 0 or short(x) != kind or run(x) >= 4 or same(x) >= 4:
                    break
                group.append(x)
            if kind:
                out += rec(1, len(group) - 1, bytes(0 if e[x] == EOC[bits] else (e[x] - x) & 0xFF for x in group))
            else:
                out += rec(0, len(group) - 1, b''.join(entry(bits, e[x]) for x in group))
            c = group[-1] + 1
    return bytes(out)

def header(bits, clusters, mode=0x10, p=params[0]):
    least = 4085 if bits == 16 else 1
    kind = {12: 0, 16: 1, 32: 3}[bits]
    return bytes([kind | mode]) + struct.pack('<I', clusters - least)[:3] + p

def chains_seed(name, data):
    write(os.path.join(out, 'fat_chains', name), data)

# The small cards of the other targets, and the wiped first copy of one.
for name in ('fat12', 'fat12b', 'fat16', 'fat32', 'fat16-fat0'):
    data = all_images[name]
    g = Geometry(data)
    for i, p in enumerate(params):
        chains_seed('%s-%d' % (name, i), header(g.bits, g.clusters, 0x10 | spc_bits(g.spc) << 2, p) +
                    encode_table(g.bits, entries(data, g)))

# Cards of a real size whose files were written into the gaps that deleted files left, so that their
# chains jump about the whole table (frag*.img from the shell part above).
for name in ('frag12', 'frag16', 'frag32'):
    data = read(os.path.join(work, name + '.img'))
    g = Geometry(data)
    table = encode_table(g.bits, entries(data, g))
    chains_seed(name, header(g.bits, g.clusters) + table)
    # The second copy of the card damaged: two entries lost and one linked into another chain.
    e = entries(data, g)
    used = [c for c in range(2, len(e)) if 2 <= e[c] < len(e)]
    damage = (seek(used[len(used) // 3]) + rec(0, 0, entry(g.bits, 0)) + seek(used[len(used) // 2]) +
              rec(0, 0, entry(g.bits, 0)) + seek(used[2 * len(used) // 3]) +
              rec(0, 0, entry(g.bits, e[used[len(used) // 4]])))
    chains_seed(name + '-copy1', header(g.bits, g.clusters) + table + rec(7) + damage)
    if g.bits == 12:
        chains_seed(name + '-collect', header(g.bits, g.clusters, p=params[1]) + table)

# Hand-made tables. A short cycle, a chain into itself, links out of range, the invalid link 1.
def literal(bits, values):
    return b''.join(rec(0, len(values[i:i + 32]) - 1, b''.join(entry(bits, v) for v in values[i:i + 32]))
                    for i in range(0, len(values), 32))
chains_seed('cycle16', header(16, 4200, p=params[1]) + literal(16, [3, 4, 5, 2, 1, 0xFFF7, 9000, 7, 7]))
chains_seed('cycle32', header(32, 65600, 0x50, params[1]) +
            literal(32, [3, 2, 0x1FFFFFFF, 5, 0x0FFFFFF7, 1]))
# Long chains that loop back: into their own middle, and a descending one round to its start with
# a second chain running into it.
chains_seed('loop16', header(16, 40000) + chain(16, 39990, 20000))
chains_seed('loop32', header(32, 69632) + seek(69000) + chain(32, 65536, 3464, down=True) + seek(3464) +
            chain(32, 3365, 69000, down=True) + seek(69100) + chain(32, 400, 50000))
chains_seed('loop12', header(12, 4084) + chain(12, 4000, 2) + seek(4050) + chain(12, 30, 4051, step=1))
# Tables full of one-cluster chains.
chains_seed('single12', header(12, 4084) + fill(12, 4084, EOC[12]))
chains_seed('single16', header(16, 65524) + fill(16, 65524, EOC[16]))
chains_seed('single32', header(32, 69632) + fill(32, 69632, EOC[32]))
# Long chains crossing each other: one on the even clusters and one on the odd ones going up, the
# first linked into the second halfway, and a third going down across both every third cluster.
chains_seed('cross32', header(32, 60000) + chain(32, 29000, EOC[32], step=2) + seek(3) +
            chain(32, 29000, EOC[32], step=2) + seek(29000) + literal(32, [29001]) + seek(59990) +
            chain(32, 19000, EOC[32], step=3, down=True))
chains_seed('cross16', header(16, 30000) + chain(16, 14000, EOC[16], step=2) + seek(3) +
            chain(16, 14000, EOC[16], step=2) + seek(29990) + chain(16, 9000, 2, step=3, down=True) +
            seek(100) + fill(16, 50, 0xFFF7))

# Signature seeds: FileIds.ini NUL FileIdChecks.ini NUL sample.
ids = read(os.path.join(root, 'data', 'FileIds.ini'))
checks = read(os.path.join(root, 'data', 'FileIdChecks.ini'))
samples = os.path.join(work, 'samples')
subprocess.run(['python3', os.path.join(root, 'tests', 'scripts', 'make_samples.py'), samples], check=True,
               stdout=subprocess.DEVNULL)
picked = sorted(os.listdir(os.path.join(samples, 'typed')))[::6] + \
         ['../unclaimed/' + n for n in sorted(os.listdir(os.path.join(samples, 'unclaimed')))[:3]]
for n in picked:
    sample = read(os.path.join(samples, 'typed', n))[:4096]
    write(os.path.join(out, 'signatures', 'shipped-' + os.path.basename(n)), ids + b'\0' + checks + b'\0' + sample)
small_ids = (b'[!!version+etc]\nversion=7\n[Main]\nItems=JPEG,ZIP,Text\n[JPEG]\nItems=hexJpegStart\n'
             b'FileExtensions=.JPG,jpe\n[ZIP]\nItems=hexZipLocal/hexZipEnd\nFileExtensions=zip\n'
             b'[Text]\nItems=textHtml,hexWild/textTail\n')
small_checks = (b'[!!version+etc]\nversion=7\n[!hexJpegStart]\n0=0:FFD8FF ; jpeg\n[!hexZipLocal]\n0=0:504B0304\n'
                b'Also=hexZipEnd\n[!hexZipEnd]\n0=0:504B0506\nAlso=hexZipLocal\n[!textHtml]\n0="<html"\n'
                b'1=*100-50:"ab"\n[!hexWild]\n0=1A:??00\n1=*2:`PK`\n[!textTail]\n0=-1024:"JFIF"\n')
for n, sample in [('jpeg', b'\xff\xd8\xff\xe0' + bytes(60) + b'JFIF'), ('zip', b'PK\x05\x06' + bytes(20)),
                  ('html', b'<HTML><body>' + b'ab' * 60), ('empty', b'')]:
    write(os.path.join(out, 'signatures', 'small-' + n), small_ids + b'\0' + small_checks + b'\0' + sample)
EOF

# Partition table seeds: tiny disks laid out by the real tools (sfdisk with logical partitions,
# sgdisk, fdisk on 4096-byte sectors) and a few damaged copies of them.
sfd() { # sfd IMAGE SIZE SCRIPT
    rm -f "$1"
    truncate -s "$2" "$1"
    printf '%s' "$3" | sfdisk -q --no-reread --no-tell-kernel "$1" >/dev/null
}
sfd "$work/p-two.img" 64K $'label: dos\nstart=2, size=40, type=6\nstart=42, size=80, type=c\n'
sfd "$work/p-logicals.img" 64K $'label: dos\nstart=2, size=10, type=6\nstart=16, size=100, type=5\nstart=18, size=10, type=6\nstart=32, size=10, type=b\nstart=48, size=10, type=83\n'
rm -f "$work/p-gpt.img" "$work/p-gpt4k.img"
truncate -s 64K "$work/p-gpt.img"
sgdisk -a 1 -n 1:34:+8K -t 1:0700 -n 2:0:+8K -t 2:8300 "$work/p-gpt.img" >/dev/null
truncate -s 256K "$work/p-gpt4k.img"
printf 'g\nn\n1\n8\n+32K\nt\n11\nn\n2\n\n+32K\nw\n' | fdisk -b 4096 "$work/p-gpt4k.img" >/dev/null
mkfs.fat -C "$work/p-fat.img" 1024 >/dev/null

# Each seed: sector size code, the device's sectors, how many of the input's sectors are its last
# ones, then its first and last sectors (the format fuzz_partitions.cpp describes).
python3 - "$work" "$out/partitions" <<'EOF'
import os, struct, sys
work, out = sys.argv[1:3]

def seed(name, image, sector=512, head=None, tail=0, patch=None):
    data = bytearray(open(os.path.join(work, image), 'rb').read())
    if patch:
        patch(data)
    sectors = len(data) // sector
    if head is None:
        head = sectors - tail
    code = {512: 0, 1024: 1, 2048: 2, 4096: 3}[sector]
    body = bytes(data[:head * sector]) + (bytes(data[(sectors - tail) * sector:]) if tail else b'')
    with open(os.path.join(out, name), 'wb') as f:
        f.write(struct.pack('<BIH', code, sectors, tail) + body)

def flip(at):
    def p(d):
        d[at] ^= 0x40
    return p

def loop(d):
    # The last extended boot record (sector 47) links back to the first (relative start 0).
    d[47 * 512 + 462:47 * 512 + 478] = bytes([0, 0, 0, 0, 5, 0, 0, 0]) + struct.pack('<II', 0, 16)

seed('mbr-two', 'p-two.img', head=1)
seed('mbr-logicals', 'p-logicals.img', head=64)
seed('mbr-logicals-loop', 'p-logicals.img', head=64, patch=loop)
seed('gpt', 'p-gpt.img', head=34, tail=33)
seed('gpt-primary-header-damaged', 'p-gpt.img', head=34, tail=33, patch=flip(512 + 60))
seed('gpt-primary-array-damaged', 'p-gpt.img', head=34, tail=33, patch=flip(1024 + 60))
seed('gpt-4096', 'p-gpt4k.img', sector=4096, head=6, tail=5)
seed('fat-boot-sector', 'p-fat.img', head=1)
EOF

# Structure walker and carving seeds: small real files of the formats the walkers know, made by the
# encoders when they are installed (each one that is missing leaves its formats out).
media="$work/media"
mkdir -p "$media"
(
    cd "$media"
    if command -v convert >/dev/null; then
        convert -size 96x64 -seed 1 plasma: photo.jpg
        command -v exiftool >/dev/null && convert -size 32x24 plasma: t.jpg &&
            exiftool -q -overwrite_original -DateTimeOriginal='2021:06:05 14:30:00' '-ThumbnailImage<=t.jpg' photo.jpg
        convert -size 64x48 -seed 2 plasma: -interlace Plane progressive.jpg
        for f in png gif bmp tif; do convert -size 40x30 -seed 3 plasma: "picture.$f"; done
        convert -size 40x30 -seed 4 plasma: picture.webp
        convert -size 32x24 gradient:red-blue picture.heic
    fi
    if command -v gs >/dev/null; then
        gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -o doc.pdf -c '72 720 moveto showpage'
        gs -q -dNOPAUSE -dBATCH -sDEVICE=eps2write -o doc.eps -c '10 10 moveto 20 20 lineto stroke showpage'
    fi
    python3 -c "import zipfile; z=zipfile.ZipFile('doc.docx','w',zipfile.ZIP_DEFLATED); z.writestr('[Content_Types].xml','<Types/>'); z.writestr('word/document.xml','<w:document>'+'text '*50+'</w:document>'); z.close()"
    # An EPUB: its "mimetype" entry first and stored; and a plain archive written to a pipe, where each
    # entry's sizes follow its data in a descriptor.
    python3 -c "import zipfile; z=zipfile.ZipFile('book.epub','w',zipfile.ZIP_DEFLATED); z.writestr(zipfile.ZipInfo('mimetype'),'application/epub+zip'); z.writestr('OEBPS/a.xhtml','<html>'+'word '*40+'</html>'); z.close()"
    command -v zip >/dev/null && printf 'piped %.0s' $(seq 1 60) | zip -q - - > archive.zip
    command -v sox >/dev/null && sox -n -r 8000 -c 1 sound.wav synth 0.2 sine 440
    if command -v ffmpeg >/dev/null; then
        ff() { ffmpeg -nostdin -loglevel error -y "$@" || true; }
        ff -f lavfi -i testsrc=duration=0.4:size=64x48:rate=5 -pix_fmt yuv420p -metadata creation_time=2021-06-05T14:30:00Z clip.mp4
        ff -f lavfi -i testsrc=duration=0.4:size=64x48:rate=5 -pix_fmt yuv420p clip.mov
        ff -f lavfi -i testsrc=duration=0.4:size=64x48:rate=5 clip.mkv
        ff -f lavfi -i testsrc=duration=0.4:size=64x48:rate=5 -c:v mjpeg clip.avi
        ff -f lavfi -i sine=duration=0.3 -metadata title=Song sound.mp3
        ff -f lavfi -i sine=duration=0.3 sound.ogg
        ff -f lavfi -i sine=duration=0.3 sound.flac
        # Written to a pipe: no total of samples, so the last frame is the one no other follows.
        ff -f lavfi -i sine=duration=0.3 -f flac - > piped.flac
        ff -f lavfi -i sine=duration=0.3 -c:a aac sound.m4a
        ff -f lavfi -i testsrc=duration=0.4:size=64x48:rate=5 -c:v libvpx -deadline realtime clip.webm
        ff -f lavfi -i testsrc=duration=0.4:size=176x144:rate=5 -c:v h263 clip.3gp
    fi
    printf '<html><body>%s</body></html>\n' "$(printf 'hello %.0s' $(seq 1 40))" > page.html
    printf 'a line of plain text %.0s\r\n' $(seq 1 30) > notes.txt
) >/dev/null 2>&1 || true
python3 - "$media" "$out" <<'EOF2'
import os, random, sys
media, out = sys.argv[1:3]
noise = random.Random(7)
formats = ["jpg", "png", "gif", "bmp", "tif", "cr2", "nef", "arw", "dng", "pef", "orf", "rw2", "pdf", "zip",
           "docx", "xlsx", "odt", "epub", "wav", "avi", "webp", "mp4", "mov", "m4a", "3gp", "heic", "cr3", "mp3",
           "ogg", "flac", "mkv", "webm", "html", "txt", "eps"]
files = sorted(f for f in os.listdir(media) if not f.startswith('t.'))
carve = b''
for name in files:
    data = open(os.path.join(media, name), 'rb').read()
    ext = name.rsplit('.', 1)[1]
    if not data:  # an encoder that failed part way
        continue
    with open(os.path.join(out, 'extents', name), 'wb') as f:
        f.write(bytes([formats.index(ext), 0]) + data)
    # Laid at 1 KiB cluster boundaries, with a cluster of noise between files.
    if len(carve) + len(data) < (1 << 20):
        carve += data + bytes(-len(data) % 1024) + noise.randbytes(1024)
with open(os.path.join(out, 'carving', 'camera-card'), 'wb') as f:
    f.write(carve)
EOF2

for t in boot_record fat_chains directory signatures recovery partitions extents carving; do
    printf '%-12s %3d seeds, %s\n' "$t" "$(ls "$out/$t" | wc -l)" "$(du -sh "$out/$t" | cut -f1)"
done

# exFAT seeds (the formats fuzz_exfat.cpp describes): the first bytes of cards made by mkfs.exfat,
# as made and with the main boot region damaged; and folders of entry sets written here by exFAT's
# rules (live and deleted sets, long and non-ASCII names, contiguous and chained
# files, a subfolder, a set whose checksum fails).
mkdir -p "$out/exfat"
if command -v mkfs.exfat >/dev/null; then
    for layout in "8M -c 4K" "64M -c 32K -L CARD" "40M -c 512"; do
        set -- $layout
        rm -f "$work/x.img" && truncate -s "$1" "$work/x.img" && shift
        mkfs.exfat "$@" "$work/x.img" >/dev/null
        name=$(echo "$layout" | tr -c 'A-Za-z0-9\n' '_')
        { printf '\0'; head -c 98304 "$work/x.img"; } >"$out/exfat/boot-$name"
        { printf '\0'; head -c 98304 "$work/x.img" | python3 -c "import sys; b=bytearray(sys.stdin.buffer.read()); b[600]^=1; sys.stdout.buffer.write(b)"; } >"$out/exfat/boot-$name-main-damaged"
    done
fi
python3 - "$out/exfat" <<'EOF3'
import os, struct, sys
out = sys.argv[1]

def checksum(entries, as_in_use=False):
    s = 0
    for i, b in enumerate(entries):
        if i in (2, 3):
            continue
        if as_in_use and i % 32 == 0:
            b |= 0x80
        s = ((s >> 1) | ((s & 1) << 15)) + b & 0xFFFF
    return s

def file_set(name, first, length, directory=False, contiguous=True, deleted=False, bad=False):
    units = name.encode('utf-16-le')
    count = (len(units) // 2 + 14) // 15
    f = bytearray(32); f[0] = 0x85; f[1] = 1 + count
    struct.pack_into('<H', f, 4, 0x10 if directory else 0x20)
    for at in (8, 12, 16):
        struct.pack_into('<I', f, at, (41 << 25) | (6 << 21) | (5 << 16) | (14 << 11) | (30 << 5))
    f[21] = 100; f[23] = 0xA4
    s = bytearray(32); s[0] = 0xC0; s[1] = 1 | (2 if contiguous else 0); s[3] = len(units) // 2
    struct.pack_into('<QIQ', s, 8, length, 0, 0)
    struct.pack_into('<IQ', s, 20, first, length)
    names = b''
    for k in range(count):
        e = bytearray(32); e[0] = 0xC1
        chunk = units[30 * k:30 * k + 30]
        e[2:2 + len(chunk)] = chunk
        names += bytes(e)
    entries = bytearray(bytes(f) + bytes(s) + names)
    struct.pack_into('<H', entries, 2, checksum(entries) ^ (1 if bad else 0))
    if deleted:
        for at in range(0, len(entries), 32):
            entries[at] &= 0x7F
    return bytes(entries)

# With clusters of 512 bytes the input begins 96 bytes into the root folder (cluster 4): cluster 8
# begins 1952 bytes into it.
folder = (file_set('DCIM', 8, 512, directory=True) + file_set('photo.jpg', 6, 3000) +
          file_set('\u590f\u4f11\u307f 2023.jpg', 12, 1200, deleted=True) +
          file_set('\U0001F389 party.txt', 14, 700, contiguous=False) +
          file_set('A file name long enough for three name entries.txt', 16, 0) +
          file_set('damaged.bin', 20, 900, bad=True) + file_set('Old folder', 22, 512, directory=True, deleted=True))
sub = file_set('inner.txt', 23, 100) + file_set('gone.txt', 24, 100, deleted=True)
for mode, pattern in ((0x01, 0xFF), (0x01 | 3 << 3, 0x55), (0x03, 0xF0)):
    body = folder + bytes(1952 - len(folder)) + sub
    with open(os.path.join(out, 'sets-%02x-%02x' % (mode, pattern)), 'wb') as f:
        f.write(bytes([mode, pattern]) + body)
EOF3
printf '%-12s %3d seeds, %s\n' exfat "$(ls "$out/exfat" | wc -l)" "$(du -sh "$out/exfat" | cut -f1)"
