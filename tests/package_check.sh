#!/usr/bin/env bash
# package_check.sh BUILD_DIR VERSION: checks the Debian package that scripts/package.sh
# left in BUILD_DIR, without installing it: lintian finds no errors, and unpacked into
# a temporary root its programs report the version, its manual pages render, its menu
# entry is valid and starts a program of the package, and its launcher makes the
# built-in basins in a fresh data folder and opens the window under a virtual X server.
#
# Exits 77 (skipped) when there is no package. With TAV_PACKAGE_SHOT=FILE.png set, it
# keeps a screenshot of the window.
set -euo pipefail

build="${1:?usage: package_check.sh BUILD_DIR VERSION}"
version="${2:?usage: package_check.sh BUILD_DIR VERSION}"
deb="$build/tav_${version}_$(dpkg --print-architecture).deb"
if [ ! -f "$deb" ]; then
  echo "No package $deb; make it with: bash scripts/package.sh" >&2
  exit 77
fi

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
pass() { echo "ok: $*"; }

work="$(mktemp -d)"
window_pid=""
cleanup() {
  [ -n "$window_pid" ] && kill "$window_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# lintian: no errors. Warnings and notes are printed for whoever reads the log.
if lintian --fail-on error --display-level ">=warning" "$deb" >"$work/lintian.log" 2>&1; then
  pass "lintian finds no errors"
else
  fail "lintian reports errors"
fi
grep -v "running with root privileges" "$work/lintian.log" >&2 || true

root="$work/root"
dpkg-deb -x "$deb" "$root"
bin="$root/usr/bin"

# Every program reports the package's version (the launcher hands the question to the window's).
for program in "$bin/tav-batch" "$bin/tav-make-basins" "$bin/tav-report" "$bin/tav" \
               "$root/usr/lib/tav/Pro_TAV"; do
  name="$(basename "$program")"
  expected="$name $version"
  [ "$name" = tav ] && expected="Pro_TAV $version"
  if [ ! -x "$program" ]; then
    fail "$name is not in the package"
  elif ! output="$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" --version 2>&1)"; then
    fail "$name --version fails: $output"
  elif [ "$output" != "$expected" ]; then
    fail "$name --version says \"$output\", not \"$expected\""
  else
    pass "$name --version: $output"
  fi
done

# The changelog's latest entry is this version's.
changelog="$root/usr/share/doc/tav/changelog.gz"
if [ ! -f "$changelog" ]; then
  fail "no changelog"
else
  zcat "$changelog" >"$work/changelog"
  latest="$(dpkg-parsechangelog -l "$work/changelog" -S Version)"
  if [ "$latest" = "$version" ]; then
    pass "changelog's latest entry is $version"
  else
    fail "changelog's latest entry is $latest, not $version: add an entry to packaging/changelog"
  fi
fi

# The commands have manual pages that render without warnings and name them.
for name in tav tav-batch tav-make-basins tav-study tav-report; do
  page="$root/usr/share/man/man1/$name.1.gz"
  if [ ! -f "$page" ]; then
    fail "no manual page for $name"
    continue
  fi
  # Without a pager man leaves bold as overstrikes; the sed takes them out.
  if ! LC_ALL=C.UTF-8 MANPAGER=cat MANWIDTH=80 man --warnings -l -Tutf8 "$page" 2>"$work/page.err" \
      | sed 's/.\x08//g' >"$work/page.txt"; then
    fail "man -l fails on $name.1.gz: $(cat "$work/page.err")"
  elif [ -s "$work/page.err" ]; then
    fail "man -l warns on $name.1.gz: $(cat "$work/page.err")"
  elif ! grep -A1 "^NAME" "$work/page.txt" | tail -n 1 | grep -q "^ *$name "; then
    fail "$name.1.gz renders without a NAME line for $name"
  else
    pass "man -l renders $name.1.gz"
  fi
done

# The menu entry is valid, starts a program of the package and has its icon.
desktop="$root/usr/share/applications/tav.desktop"
if ! desktop-file-validate "$desktop" >"$work/desktop.log" 2>&1; then
  fail "desktop-file-validate rejects tav.desktop: $(cat "$work/desktop.log")"
else
  pass "desktop-file-validate accepts tav.desktop"
fi
exec_command="$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")"
if [ -n "$exec_command" ] && [ -x "$bin/$exec_command" ]; then
  pass "the menu entry runs /usr/bin/$exec_command, which is in the package"
else
  fail "the menu entry runs \"$exec_command\", which is not in the package's /usr/bin"
fi
icon="$(sed -n 's/^Icon=//p' "$desktop")"
for size in 48 256; do
  png="$root/usr/share/icons/hicolor/${size}x$size/apps/$icon.png"
  if [ -f "$png" ] && [ "$(file -b "$png" | cut -d, -f1,2)" = "PNG image data, $size x $size" ]; then
    pass "icon $icon at ${size}x$size"
  else
    fail "no ${size}x$size PNG icon $icon: $(file -b "$png" 2>&1)"
  fi
done

# The launcher, started with a fresh data folder under a virtual X server: it makes the
# built-in basins there and the window opens and stays open.
export XDG_DATA_HOME="$work/xdg data"
mkdir -p "$XDG_DATA_HOME"
cat >"$work/start.sh" <<'EOF'
# Runs inside xvfb-run: starts the launcher, waits for the window, keeps it for a while.
launcher="$1"
shot="$2"
"$launcher" >"$WORK/launcher.log" 2>&1 &
pid=$!
echo "$pid" >"$WORK/pid"
for _ in $(seq 1 240); do
  if xwininfo -root -tree 2>/dev/null | grep -q '"Vizaz: Quelmira - TAV"'; then
    sleep 3
    kill -0 "$pid" 2>/dev/null || exit 3
    [ "$(cat "/proc/$pid/comm")" = "Pro_TAV" ] || exit 4
    [ "$(readlink "/proc/$pid/cwd")" = "$XDG_DATA_HOME/tav" ] || exit 5
    [ -n "$shot" ] && import -window root "$shot"
    kill "$pid"
    wait "$pid" 2>/dev/null
    exit 0
  fi
  kill -0 "$pid" 2>/dev/null || exit 2
  sleep 0.5
done
exit 1
EOF
set +e
env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY WORK="$work" \
  xvfb-run -a -s "-screen 0 1280x800x24" bash "$work/start.sh" "$bin/tav" "${TAV_PACKAGE_SHOT:-}"
status=$?
set -e
case $status in
  0) pass "the launcher opened the window \"Vizaz: Quelmira - TAV\" and it stayed open" ;;
  1) fail "the launcher's window did not appear within two minutes" ;;
  2) fail "the launcher ended before its window appeared" ;;
  3) fail "the window closed within three seconds" ;;
  4) fail "the launcher's process did not become Pro_TAV" ;;
  5) fail "the window was not started in the data folder $XDG_DATA_HOME/tav" ;;
  *) fail "xvfb-run failed with status $status" ;;
esac
[ $status -eq 0 ] || cat "$work/launcher.log" >&2

basins="$XDG_DATA_HOME/tav/TAV/BD"
for basin in Rio_Belem Rio_Cotia Rio_Irai; do
  missing=""
  for layer in cobertura_vegetal Antropica Clima Rocha APP Declividade Solo Vazio; do
    [ -s "$basins/$basin/$layer.bmp" ] || missing="$missing $layer.bmp"
  done
  if [ -z "$missing" ]; then
    pass "the launcher made $basin in the data folder"
  else
    fail "$basins/$basin lacks$missing"
  fi
done

if [ $failures -ne 0 ]; then
  echo "$failures package check(s) failed for $deb" >&2
  exit 1
fi
echo "The package $deb passes its checks."
