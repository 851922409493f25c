#!/usr/bin/env bash
# The installed program: installs the build into a DESTDIR, builds its Debian package and checks
# what both hold, validates the desktop entry and the AppStream metadata, then starts the
# installed executable from another folder on a fixture library, on the X display this runs
# under. It must start as an installed program (launch line bundle=true, the data folder's .env
# and artifact root, ffmpeg found through the extended search path although its own PATH has no
# ffmpeg), draw the library's rows, open its window with the desktop entry's class and an icon,
# end with status 0 on SIGTERM, and write nothing beside itself or in the folder it was started
# from.
# Usage: installed_program_test.sh <build dir> <fixture library tool>
set -euo pipefail
build=$1
fixture=$2
app=com.quillfen.orvane

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
for tool in desktop-file-validate appstreamcli cpack dpkg-deb dpkg-shlibdeps xwininfo xprop; do
    command -v "$tool" >/dev/null || fail "$tool is missing: run scripts/install-deps.sh"
done
[ -n "${DISPLAY:-}" ] || fail "needs an X display (run under xvfb-run)"

# Outside the build tree: a program inside it is a development build.
work=$(mktemp -d "${TMPDIR:-/tmp}/orvane-installed-XXXXXX")
pid=
cleanup() {
    if [ -n "$pid" ]; then kill -KILL "$pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
started=$(date +%s%N)
step() { echo "[$(( ($(date +%s%N) - started) / 1000000 )) ms] $*"; }

# The install rules.
root=$work/root
DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null
expected=(usr/bin/orvane "usr/share/applications/$app.desktop" "usr/share/metainfo/$app.metainfo.xml"
    "usr/share/icons/hicolor/scalable/apps/$app.svg" usr/share/doc/orvane/copyright usr/share/doc/orvane/changelog.gz)
for size in 48 64 128 256 512; do expected+=("usr/share/icons/hicolor/${size}x${size}/apps/$app.png"); done
expected_list=$(printf '%s\n' "${expected[@]}" | sort)
installed_files() { (cd "$root" && find . ! -type d | sed 's|^\./||' | sort); }
[ "$(installed_files)" = "$expected_list" ] || fail "the install holds other files:
$(installed_files)"
[ -x "$root/usr/bin/orvane" ] || fail "the program is not executable"
for size in 48 64 128 256 512; do
    png=$root/usr/share/icons/hicolor/${size}x${size}/apps/$app.png
    read -r w h < <(od -An -N8 -j16 -tu1 "$png" | awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
    [ "$w x $h" = "$size x $size" ] || fail "$png is $w x $h"
done
step "installed into a DESTDIR"

# The desktop entry and the metadata, alone and as the installed tree.
entry=$root/usr/share/applications/$app.desktop
metainfo=$root/usr/share/metainfo/$app.metainfo.xml
out=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $out"
[ -z "$out" ] || fail "desktop-file-validate: $out"
appstreamcli validate --no-net "$metainfo" >"$work/appstream.txt" 2>&1 || fail "$(cat "$work/appstream.txt")"
wm_class=$(sed -n 's/^StartupWMClass=//p' "$entry")
[ "$(sed -n 's/^Icon=//p' "$entry")" = "$app" ] || fail "the desktop entry names another icon"
[ "$(sed -n 's/^Exec=//p' "$entry")" = orvane ] || fail "the desktop entry starts another program"
grep -q "<launchable type=\"desktop-id\">$app.desktop</launchable>" "$metainfo" || fail "the metadata names another desktop entry"
step "validated the desktop entry and the metadata"

# The release the metadata and the changelog name is the version the program reports.
mkdir -p "$work/home"
version=$(HOME=$work/home XDG_DATA_HOME=$work/data "$root/usr/bin/orvane" --version)
version=${version#orvane }
release=$(grep -o '<release version="[^"]*"' "$metainfo" | head -n 1 | cut -d'"' -f2)
[ "$release" = "$version" ] || fail "the metadata's newest release is $release, the program reports $version"
changelog=$(gzip -dc "$root/usr/share/doc/orvane/changelog.gz" | head -n 1)
[ "$changelog" = "orvane ($version) stable; urgency=medium" ] || fail "the changelog begins: $changelog"

# The package holds what the install rules install, and depends on what the program runs with.
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.txt" 2>&1 || fail "$(cat "$work/cpack.txt")"
deb=$work/package/orvane_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "no $deb: $(ls "$work/package")"
contents=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' | sort)
[ "$contents" = "$expected_list" ] || fail "the package holds other files:
$contents"
depends=$(dpkg-deb --field "$deb" Depends)
for needed in libc6 libglfw3 libmpv2 libcurl4 libsystemd0 libsecret-1-0 librsvg2-2 libcairo2 ffmpeg fonts-inter fonts-noto-color-emoji xdg-utils; do
    [[ ", $depends," == *", $needed "* || ", $depends," == *", $needed,"* ]] || fail "Depends lacks $needed: $depends"
done
recommends=$(dpkg-deb --field "$deb" Recommends)
[[ "$recommends" == *gnome-keyring* && "$recommends" == *zenity* ]] || fail "Recommends: $recommends"
if command -v lintian >/dev/null; then
    lintian --fail-on error "$deb" >"$work/lintian.txt" 2>&1 || fail "lintian: $(cat "$work/lintian.txt")"
fi
step "built $(basename "$deb")"

# A fixture library in the data folder, and a .env there that the installed program must load.
data_home=$work/data
data=$data_home/orvane
# The newest video has a recording and no video has a thumbnail: the window extracts them.
XDG_DATA_HOME=$data_home "$fixture" --data-dir "$data" --videos 12 --media 1 --no-thumbnails >/dev/null
printf 'ORVANE_INSTALLED_PROGRAM_CHECK=1\n' >"$data/.env"
step "generated the fixture library"

# Started from another folder with a PATH that leads to no ffmpeg: only the search path an
# installed program extends finds it.
mkdir -p "$work/elsewhere" "$work/bin"
output=$work/output.txt
(cd "$work/elsewhere" && exec env -i HOME="$work/home" XDG_DATA_HOME="$data_home" PATH="$work/bin" \
    DISPLAY="$DISPLAY" ${XAUTHORITY:+XAUTHORITY="$XAUTHORITY"} "$root/usr/bin/orvane" >"$output" 2>&1) &
pid=$!
wait_until() {
    local what=$1
    shift
    for _ in $(seq 2000); do
        if "$@"; then return 0; fi
        kill -0 "$pid" 2>/dev/null || fail "the program ended before $what: $(cat "$output")"
        sleep 0.01
    done
    fail "no $what after 20 s: $(cat "$output")"
}
log=$data/logs/desktop.log
has_launch_line() { grep -q 'launch bundle=' "$log" 2>/dev/null; }
wait_until "launch line" has_launch_line
launch=$(grep -o 'launch bundle=.*' "$log")
want="launch bundle=true env='$data/.env' settings='$data/desktop-settings.json' db='$data/db/orvane-local.db' artifacts='$data/artifacts' log='$data/logs/desktop.log'"
[ "$launch" = "$want" ] || fail "the launch line is
  $launch
not
  $want"
grep -qF "[orvane-desktop] Loaded bundled app environment from '$data/.env'." "$output" ||
    fail "the data folder's .env was not loaded: $(cat "$output")"

has_rows() { grep -qE 'first library rows drawn rows=[1-9]' "$log"; }
wait_until "library rows" has_rows
has_refresh() { grep -q 'first refresh drawn' "$log"; }
wait_until "the first refresh's achievements and charts" has_refresh
thumbnails=$work/home/.cache/orvane/desktop-thumbnails
has_thumbnail() { compgen -G "$thumbnails/*.jpg" >/dev/null; }
wait_until "thumbnail extracted with ffmpeg" has_thumbnail
step "drew $(grep -oE 'rows=[0-9]+' "$log" | head -n 1) and extracted $(ls "$thumbnails" | wc -l) thumbnails"

main_window() { xwininfo -root -tree | grep -E "\"Orvane\": \(\"[^\"]*\" \"$wm_class\"\)" | awk '{print $1}' | head -n 1; }
has_window() { [ -n "$(main_window)" ]; }
wait_until "window of class $wm_class" has_window
window=$(main_window)
step "window $window is open"
[ "$(xprop -id "$window" WM_CLASS)" = "WM_CLASS(STRING) = \"$app\", \"$wm_class\"" ] ||
    fail "WM_CLASS: $(xprop -id "$window" WM_CLASS)"
# _NET_WM_ICON: width, height and ARGB pixels, for each size. The smallest must show something.
icon_sizes() {
    xprop -id "$window" -notype -f _NET_WM_ICON 32c ' = $0+\n' _NET_WM_ICON | tr -d ',' | awk '
        $1 == "_NET_WM_ICON" { for (i = 3; i <= NF; ++i) v[n++] = $i }
        END {
            for (i = 0; i + 1 < n; i += 2 + w * h) {
                w = v[i]; h = v[i + 1]; visible = 0
                for (p = i + 2; p < i + 2 + w * h; ++p) if (v[p] >= 2147483648) ++visible
                printf "%dx%d:%d ", w, h, visible
            }
        }'
}
has_icon() { [ -n "$(icon_sizes)" ]; }
wait_until "window icon" has_icon
sizes=$(icon_sizes)
[[ "$sizes" == 32x32:* ]] || fail "_NET_WM_ICON sizes: $sizes"
visible=${sizes%% *}
visible=${visible#*:}
[ "$visible" -gt 500 ] || fail "the 32 pixel icon shows $visible opaque pixels: $sizes"
step "window class $wm_class, icon $sizes"

kill -TERM "$pid"
# Ended: a zombie, or already reaped by this shell (its status is still kept for wait).
ended() {
    local state
    state=$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null) || true
    [ -z "$state" ] || [ "$state" = Z ]
}
for _ in $(seq 500); do
    ended && break
    sleep 0.01
done
ended || fail "the program did not end within 5 s of SIGTERM"
status=0
wait "$pid" || status=$?
pid=
[ "$status" = 0 ] || fail "the program ended with status $status: $(cat "$output")"
step "ended with status 0"

[ "$(installed_files)" = "$expected_list" ] || fail "the program wrote beside itself: $(installed_files)"
[ -z "$(ls -A "$work/elsewhere")" ] || fail "the program wrote in its working folder: $(ls -A "$work/elsewhere")"
[ -d "$data/artifacts" ] || fail "no artifact root in the data folder"
