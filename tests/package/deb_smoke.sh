#!/usr/bin/env bash
# Builds the Debian package of a built tree, unpacks it into a temporary root
# and checks what a user gets from it: the package's fields and dependencies,
# the files it installs, and that the unpacked programs run in packaged mode.
#
# deb_smoke.sh CPACK BUILD_DIR VERSION WITH_ENGINE(ON|OFF)
set -euo pipefail
CPACK=$1
BUILD=$2
VERSION=$3
WITH_ENGINE=$4
APP_ID=io.github.tunwick.Tunwick

WORK=$(mktemp -d "${TMPDIR:-/tmp}/tunwick-deb.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The package, written outside the build folder so that a user's own cpack
# output there is left alone.
if ! "$CPACK" -G DEB --config "$BUILD/CPackConfig.cmake" -B "$WORK/out" >"$WORK/cpack.log" 2>&1; then
    cat "$WORK/cpack.log"
    fail "cpack -G DEB failed"
fi
DEB="$WORK/out/tunwick_${VERSION}_$(dpkg --print-architecture).deb"
[[ -f $DEB ]] || fail "no $(basename "$DEB"); cpack wrote: $(ls "$WORK/out")"

field() { dpkg-deb -f "$DEB" "$1"; }
[[ $(field Package) == tunwick ]] || fail "Package is '$(field Package)'"
[[ $(field Version) == "$VERSION" ]] || fail "Version is '$(field Version)', the project's is $VERSION"
[[ $(field Section) == sound ]] || fail "Section is '$(field Section)'"
[[ -n $(field Maintainer) ]] || fail "no Maintainer"
DEPENDS=$(field Depends)
wanted=(libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 qt6-qpa-plugins libtag libsqlite3 ffmpeg yt-dlp gpgv)
if [[ $WITH_ENGINE == ON ]]; then
    wanted+=(libpython3 python3)
fi
for package in "${wanted[@]}"; do
    # A whole package name, or the start of one for the versioned library packages.
    grep -Eq "(^|[ ,|])${package}[^ ,]*" <<<"$DEPENDS" || fail "Depends lacks $package: $DEPENDS"
done

ROOT="$WORK/root"
dpkg-deb -x "$DEB" "$ROOT"
ROOT=$(realpath "$ROOT")
expected=(
    usr/bin/tunwick
    usr/bin/tunwick-cli
    "usr/share/applications/$APP_ID.desktop"
    "usr/share/metainfo/$APP_ID.metainfo.xml"
    "usr/share/icons/hicolor/scalable/apps/$APP_ID.svg"
    usr/share/doc/tunwick/copyright
    usr/share/man/man1/tunwick.1.gz
    usr/share/man/man1/tunwick-cli.1.gz
    usr/share/tunwick/resources/app.ico
    usr/share/tunwick/resources/splash_small.png
    usr/share/tunwick/keys/yt-dlp-release.gpg
)
for size in 16 32 48 64 128 256; do
    expected+=("usr/share/icons/hicolor/${size}x${size}/apps/$APP_ID.png")
done
for path in "${expected[@]}"; do
    [[ -s $ROOT/$path ]] || fail "the package lacks $path"
done
for size in 16 32 48 64 128 256; do
    # Width and height are the big-endian words at bytes 16 and 20 of a PNG.
    read -r width height < <(od -An -tu1 -j16 -N8 "$ROOT/usr/share/icons/hicolor/${size}x${size}/apps/$APP_ID.png" \
        | awk '{ print $1*16777216 + $2*65536 + $3*256 + $4, $5*16777216 + $6*65536 + $7*256 + $8 }')
    [[ "$width $height" == "$size $size" ]] || fail "the ${size}x${size} icon is ${width}x${height}"
done
grep -q "<release version=\"$VERSION\"" "$ROOT/usr/share/metainfo/$APP_ID.metainfo.xml" \
    || fail "the metainfo has no release $VERSION"
if ! appstreamcli validate-tree --no-net "$ROOT" >"$WORK/tree.log" 2>&1; then
    cat "$WORK/tree.log"
    fail "appstreamcli validate-tree failed on the installed tree"
fi

# The unpacked programs: the test build carries the sanitizers, whose leak
# report is not what is checked here.
export ASAN_OPTIONS=detect_leaks=0
export HOME="$WORK/home"
# Nothing here goes out to the network.
export TUNWICK_YTMUSIC_URL=http://127.0.0.1:9 TUNWICK_YOUTUBE_URL=http://127.0.0.1:9 TUNWICK_THUMBNAIL_URL=http://127.0.0.1:9 \
    TUNWICK_GITHUB_URL=http://127.0.0.1:9
mkdir -p "$HOME"
CLI="$ROOT/usr/bin/tunwick-cli"
[[ $("$CLI" --version) == "tunwick-cli $VERSION" ]] || fail "tunwick-cli --version says '$("$CLI" --version)'"
"$CLI" --help >"$WORK/help.txt" || fail "tunwick-cli --help failed"
gzip -dc "$ROOT/usr/share/man/man1/tunwick-cli.1.gz" | sed 's/\\-/-/g' >"$WORK/man.txt"
for option in $(grep -oE -- '(^|[ ,])--?[a-z][a-z0-9-]*' "$WORK/help.txt" | tr -d ' ,' | sort -u); do
    grep -qF -- "$option" "$WORK/man.txt" || fail "the manual page does not describe $option"
done

# The tools report of an installed Tunwick: the keyring is the package's, and
# nothing of Tunwick's own is installed yet.
"$CLI" --tools >"$WORK/tools.txt" || fail "tunwick-cli --tools failed: $(cat "$WORK/tools.txt")"
grep -q "^Tunwick's own yt-dlp: not installed" "$WORK/tools.txt" || fail "tunwick-cli --tools says: $(cat "$WORK/tools.txt")"

# The window, offscreen, quits by itself; its log names the resources it took.
QT_QPA_PLATFORM=offscreen TUNWICK_AUTOQUIT_MS=100 timeout 120 "$ROOT/usr/bin/tunwick" >"$WORK/gui.log" 2>&1 || {
    cat "$WORK/gui.log"
    fail "tunwick did not start and quit"
}
grep -q "window shown after" "$WORK/gui.log" || fail "tunwick never showed its window: $(cat "$WORK/gui.log")"
LOG="$HOME/.local/share/tunwick/app.log"
grep -qF "Application icon set from $ROOT/usr/share/tunwick/resources/app.ico" "$LOG" \
    || fail "tunwick did not take its icon from the package's share folder; its log: $(cat "$LOG")"

echo "$(basename "$DEB"): $(du -k "$DEB" | cut -f1) KiB, Depends: $DEPENDS"
