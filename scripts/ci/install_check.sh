#!/usr/bin/env bash
# Installs a build into a staging directory and runs the installed program headless for 2 s, then
# builds the Debian package with CPack and checks that lintian finds nothing wrong with it and that
# apt accepts it.
# usage: scripts/ci/install_check.sh [BUILD_DIR]   (default build/, already built)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "install: $*" >&2; exit 1; }

stage=$work/stage
DESTDIR=$stage cmake --install "$build" --prefix /usr > "$work/install.log" || { cat "$work/install.log"; exit 1; }
man=usr/share/man/man6/fixedpoint.6.gz
doc=usr/share/doc/fixedpoint
for f in usr/bin/fixedpoint $man $doc/README.md $doc/copyright $doc/changelog.gz \
         usr/share/applications/fixedpoint.desktop usr/share/icons/hicolor/64x64/apps/fixedpoint.png \
         usr/share/icons/hicolor/256x256/apps/fixedpoint.png; do
  [ -s "$stage/$f" ] || fail "$f is not installed"
done
# Every file in docs/ that the README names, where its links find it (the manual page where man does).
for f in $(grep -oE 'docs/[A-Za-z0-9_.-]+' README.md | sort -u); do
  case $f in
    docs/fixedpoint.6) installed=$man ;;
    *) installed=$doc/$f ;;
  esac
  [ -s "$stage/$installed" ] || fail "the README names $f, but $installed is not installed"
done
identify -format '%wx%h\n' "$stage/usr/share/icons/hicolor/256x256/apps/fixedpoint.png" | grep -qx 256x256 ||
  fail "the 256x256 icon is not 256x256"

# The installed program, headless for 2 s: a WAV of 2 s, the same samples as the build's program.
"$stage/usr/bin/fixedpoint" --record "$work/installed.wav" --to 2 2> "$work/err.txt" || { cat "$work/err.txt"; fail "the installed program failed"; }
"$build/fixedpoint" --record "$work/built.wav" --to 2 2> /dev/null
size=$(stat -c %s "$work/installed.wav")
[ "$size" -eq $((44 + 2 * 44100 * 4)) ] || fail "a 2 s WAV of $size bytes"
cmp -s "$work/installed.wav" "$work/built.wav" || fail "the installed program's WAV differs from the build's"

warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$stage/$man" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "the man page: $warnings"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$stage/usr/share/applications/fixedpoint.desktop" || fail "the desktop entry is not valid"
fi
echo "install: staged $(cd "$stage" && find . -type f | wc -l) files; the installed program recorded 2 s, the same as the build's"

# The Debian package: its files are the staged ones, its Depends come from dpkg-shlibdeps, and apt
# accepts it (resolving those Depends against Debian's archive, without installing it).
(cd "$build" && cpack -G DEB -B "$work/package" > "$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack failed"; }
deb=$(ls "$work"/package/fixedpoint_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends == *libc6* && $depends == *libpng16* ]] || fail "the package's Depends look wrong: $depends"
diff <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' | sort) \
     <(cd "$stage" && find . -type f | sed 's|^\./||' | sort) > "$work/diff.txt" ||
  { cat "$work/diff.txt"; fail "the package's files differ from the staged install"; }
# lintian: no error, and no warning that the package does not override with its reason.
command -v lintian >/dev/null || fail "lintian is not installed (scripts/ci/setup_ci.sh installs it)"
lintian --fail-on error,warning "$deb" > "$work/lintian.txt" 2>&1 ||
  { cat "$work/lintian.txt"; fail "lintian finds fault with $(basename "$deb")"; }
LC_ALL=C apt-get install -s -q "$deb" > "$work/apt.txt" 2>&1 || { cat "$work/apt.txt"; fail "apt does not accept $(basename "$deb")"; }
grep -q "^Inst fixedpoint " "$work/apt.txt" || { cat "$work/apt.txt"; fail "apt would not install fixedpoint"; }
echo "install: $(basename "$deb") ($(stat -c %s "$deb") bytes), Depends: $depends; lintian and apt accept it"
if [ -n "${FIXEDPOINT_KEEP_DEB:-}" ]; then
  cp "$deb" "$FIXEDPOINT_KEEP_DEB"
  echo "install: package copied to $FIXEDPOINT_KEEP_DEB"
fi
