#!/usr/bin/env bash
# Builds the Debian package in a build tree and checks it: the files it installs, its dependencies,
# the menu entry and the polkit action that starts the wizard, the icons, and that qrt-recover run
# from the unpacked package finds its signature database and recovers a card.
#
#   scripts/check-package.sh [BUILD-DIR]     (default: build, configured and built by ./test.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$(realpath "${1:-build}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "check-package: $*" >&2
    exit 1
}

cmake --build "$build" >/dev/null
rm -f "$build"/qrtwizard_*.deb
(cd "$build" && cpack -G DEB >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack failed"; }
debs=("$build"/qrtwizard_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then fail "expected one qrtwizard_*.deb in $build"; fi
deb=${debs[0]}
echo "check-package: $(basename "$deb")"

# Exactly these files, nothing else (no test programs, libraries or build leftovers).
action=com.morvask.qrtwizard
cat >"$work/expected" <<EOF
/usr/bin/qrt-recover
/usr/bin/qrtwizard
/usr/share/applications/qrtwizard.desktop
/usr/share/icons/hicolor/128x128/apps/qrtwizard.png
/usr/share/icons/hicolor/256x256/apps/qrtwizard.png
/usr/share/icons/hicolor/48x48/apps/qrtwizard.png
/usr/share/polkit-1/actions/$action.policy
/usr/share/qrtwizard/FileIdChecks.ini
/usr/share/qrtwizard/FileIds.ini
EOF
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./|/|' | LC_ALL=C sort >"$work/files"
diff -u "$work/expected" "$work/files" || fail "unexpected file list (- expected, + packaged)"

depends=$(dpkg-deb -f "$deb" Depends)
for need in libqt6widgets6 libcurl4 libblkid1 qt6-qpa-plugins pkexec; do
    [[ "$depends" == *"$need"* ]] || fail "Depends lacks $need: $depends"
done

dpkg-deb -x "$deb" "$work/root"
desktop="$work/root/usr/share/applications/qrtwizard.desktop"
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$desktop" || fail "desktop-file-validate rejects the menu entry"
else
    echo "check-package: desktop-file-validate not installed, skipped"
fi

# The menu entry, the polkit action and the icons agree with each other and with the package.
python3 - "$work/root" "$action" <<'PY'
import configparser, struct, sys, xml.etree.ElementTree as ET
root, action = sys.argv[1], sys.argv[2]
def fail(msg):
    sys.exit("check-package: " + msg)
entry = configparser.ConfigParser(interpolation=None)
entry.optionxform = str
entry.read(root + "/usr/share/applications/qrtwizard.desktop")
e = entry["Desktop Entry"]
if e.get("Name") != "QRT Wizard": fail("menu entry Name is %r" % e.get("Name"))
if e.get("Categories") != "System;Utility;": fail("menu entry Categories is %r" % e.get("Categories"))
exec_line = e.get("Exec", "").split()
if exec_line != ["pkexec", "/usr/bin/qrtwizard"]: fail("menu entry Exec is %r" % e.get("Exec"))
policy = ET.parse(root + "/usr/share/polkit-1/actions/%s.policy" % action).getroot()
node = policy.find("action[@id='%s']" % action)
if node is None: fail("no polkit action " + action)
notes = {a.get("key"): a.text for a in node.findall("annotate")}
if notes.get("org.freedesktop.policykit.exec.path") != exec_line[1]:
    fail("polkit exec.path %r is not the menu entry's program" % notes.get("org.freedesktop.policykit.exec.path"))
if notes.get("org.freedesktop.policykit.exec.allow_gui") != "true": fail("polkit action does not allow a GUI")
if node.findtext("defaults/allow_active") != "auth_admin_keep": fail("active sessions do not get auth_admin_keep")
for side in (48, 128, 256):
    name = "/usr/share/icons/hicolor/%dx%d/apps/%s.png" % (side, side, e.get("Icon"))
    try:
        head = open(root + name, "rb").read(24)
    except OSError:
        fail("no icon " + name)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or struct.unpack(">II", head[16:24]) != (side, side):
        fail("%s is not a %dx%d PNG" % (name, side, side))
PY

# qrt-recover from the unpacked package: its database is in ../share/qrtwizard, not beside it.
recover="$work/root/usr/bin/qrt-recover"
"$recover" --help >/dev/null || fail "qrt-recover --help failed"
"$root/scripts/make-demo-image.sh" "$work/card.img" >/dev/null
"$recover" "$work/card.img" "$work/out" >"$work/recover.log" 2>&1 || { cat "$work/recover.log"; fail "recovery failed"; }
[ -f "$work/out/DCIM/100CAMRA/IMG_0001.JPG" ] || fail "a live file of the card was not recovered"
# The photo whose directory entry is gone is named by its content only with the database loaded.
if [ ! -f "$work/out/~LostFiles/UnknownFile0.jpg" ]; then
    cat "$work/recover.log"
    fail "the lost photo was not named by content: the installed qrt-recover lacks its database"
fi
echo "check-package: passed"
