#!/usr/bin/env bash
# Builds the Debian packages of a built tree (tunwick and tunwick-cli), unpacks
# them into a temporary root and checks what a user gets from them: the
# packages' fields and dependencies (the command-line one without the widget
# stack), the files each installs, and that the unpacked programs run in
# packaged mode, tunwick-cli also on its own.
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

# The packages, written outside the build folder so that a user's own cpack
# output there is left alone.
if ! "$CPACK" -G DEB --config "$BUILD/CPackConfig.cmake" -B "$WORK/out" >"$WORK/cpack.log" 2>&1; then
    cat "$WORK/cpack.log"
    fail "cpack -G DEB failed"
fi
ARCH=$(dpkg --print-architecture)
DEB="$WORK/out/tunwick_${VERSION}_$ARCH.deb"
CLI_DEB="$WORK/out/tunwick-cli_${VERSION}_$ARCH.deb"
for deb in "$DEB" "$CLI_DEB"; do
    [[ -f $deb ]] || fail "no $(basename "$deb"); cpack wrote: $(ls "$WORK/out")"
done

field() { dpkg-deb -f "$1" "$2"; }
# has_depends DEB PACKAGE...: a whole package name, or the start of one for the
# versioned library packages.
has_depends() {
    local deb=$1 package
    shift
    for package in "$@"; do
        grep -Eq "(^|[ ,|])${package}[^ ,]*" <<<"$(field "$deb" Depends)" \
            || fail "$(basename "$deb") Depends lacks $package: $(field "$deb" Depends)"
    done
}
for deb in "$DEB" "$CLI_DEB"; do
    [[ $(field "$deb" Version) == "$VERSION" ]] || fail "Version is '$(field "$deb" Version)', the project's is $VERSION"
    [[ $(field "$deb" Section) == sound ]] || fail "Section is '$(field "$deb" Section)'"
    [[ -n $(field "$deb" Maintainer) ]] || fail "no Maintainer"
done
[[ $(field "$DEB" Package) == tunwick ]] || fail "Package is '$(field "$DEB" Package)'"
[[ $(field "$CLI_DEB" Package) == tunwick-cli ]] || fail "Package is '$(field "$CLI_DEB" Package)'"
cli_wanted=(libqt6core6 libqt6network6 libtag libsqlite3 ffmpeg yt-dlp gpgv)
if [[ $WITH_ENGINE == ON ]]; then
    cli_wanted+=(libpython3 python3)
fi
has_depends "$CLI_DEB" "${cli_wanted[@]}"
has_depends "$DEB" libqt6core6 libqt6gui6 libqt6widgets6 qt6-qpa-plugins
grep -Fq "tunwick-cli (= $VERSION)" <<<"$(field "$DEB" Depends)" \
    || fail "tunwick does not depend on tunwick-cli of its own version: $(field "$DEB" Depends)"
# The command-line package is for machines without a desktop: no widget stack.
if grep -Eq "libqt6(gui|widgets)|qt6-qpa-plugins|libgl|libopengl" <<<"$(field "$CLI_DEB" Depends)"; then
    fail "tunwick-cli depends on graphical libraries: $(field "$CLI_DEB" Depends)"
fi
DEPENDS=$(field "$DEB" Depends)

# Each file in the package it belongs to.
contents() { dpkg-deb -c "$1" | awk '{ print $6 }' | sed 's|^\./||'; }
cli_files=(
    usr/bin/tunwick-cli
    usr/share/doc/tunwick-cli/copyright
    usr/share/man/man1/tunwick-cli.1.gz
    usr/share/tunwick/keys/yt-dlp-release.gpg
)
gui_files=(
    usr/bin/tunwick
    "usr/share/applications/$APP_ID.desktop"
    "usr/share/metainfo/$APP_ID.metainfo.xml"
    "usr/share/icons/hicolor/scalable/apps/$APP_ID.svg"
    usr/share/doc/tunwick/copyright
    usr/share/man/man1/tunwick.1.gz
    usr/share/tunwick/resources/app.ico
    usr/share/tunwick/resources/splash_small.png
)
for path in "${cli_files[@]}"; do
    grep -qxF "$path" <(contents "$CLI_DEB") || fail "tunwick-cli lacks $path"
    if grep -qxF "$path" <(contents "$DEB"); then
        fail "tunwick holds $path too"
    fi
done
for path in "${gui_files[@]}"; do
    grep -qxF "$path" <(contents "$DEB") || fail "tunwick lacks $path"
done
# The in-process engine's interpreter, beside the libraries, in tunwick-cli.
if [[ $WITH_ENGINE == ON ]]; then
    grep -Eqx "usr/lib/(.+/)?tunwick/ytdlp_engine\.so" <(contents "$CLI_DEB") \
        || fail "tunwick-cli lacks the engine's module: $(contents "$CLI_DEB" | grep -F ytdlp_engine)"
fi

# The command-line package alone, as a home server gets it, is in packaged
# mode: it takes the keyring it brings.
CLI_ROOT="$WORK/cli-root"
dpkg-deb -x "$CLI_DEB" "$CLI_ROOT"
CLI_ROOT=$(realpath "$CLI_ROOT")

ROOT="$WORK/root"
dpkg-deb -x "$CLI_DEB" "$ROOT"
dpkg-deb -x "$DEB" "$ROOT"
ROOT=$(realpath "$ROOT")
expected=("${cli_files[@]}" "${gui_files[@]}")
for size in 16 32 48 64 128 256; do
    expected+=("usr/share/icons/hicolor/${size}x${size}/apps/$APP_ID.png")
done
for path in "${expected[@]}"; do
    [[ -s $ROOT/$path ]] || fail "the packages lack $path"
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
# nothing of Tunwick's own is installed yet; the same with tunwick-cli alone.
for cli in "$CLI" "$CLI_ROOT/usr/bin/tunwick-cli"; do
    "$cli" --tools >"$WORK/tools.txt" || fail "$cli --tools failed: $(cat "$WORK/tools.txt")"
    grep -q "^Tunwick's own yt-dlp: not installed" "$WORK/tools.txt" || fail "$cli --tools says: $(cat "$WORK/tools.txt")"
done
# An installed program that asks its engine loads the module installed with it.
if [[ $WITH_ENGINE == ON ]] && grep -qF "could not be loaded" "$HOME/.local/share/tunwick/app.log"; then
    fail "the installed engine does not load: $(grep -F "could not be loaded" "$HOME/.local/share/tunwick/app.log")"
fi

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
echo "$(basename "$CLI_DEB"): $(du -k "$CLI_DEB" | cut -f1) KiB, Depends: $(field "$CLI_DEB" Depends)"
