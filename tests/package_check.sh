#!/usr/bin/env bash
# package_check.sh BUILD_DIR VERSION: checks the Debian package that scripts/package.sh
# left in BUILD_DIR, without installing it: lintian finds no errors, and unpacked into
# a temporary root its programs report the version, its manual pages render (the study
# file's, tav-study(5), describing every key), the README is there, the examples' scripts
# run from a copy of the examples folder with the package's commands on PATH and refuse
# to write into the documentation folder, its commands find their Portuguese messages,
# its menu entry is valid and starts a program
# of the package, and its launcher makes the built-in basins in a fresh data folder and
# opens the window under a virtual X server.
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
for program in "$bin/tav-batch" "$bin/tav-study" "$bin/tav-make-basins" "$bin/tav-report" \
  "$bin/tav" "$root/usr/lib/tav/Pro_TAV"; do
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

# The commands have manual pages that render without warnings and name them, and the
# study file has its own, tav-study(5).
for entry in tav.1 tav-batch.1 tav-make-basins.1 tav-study.1 tav-study.5 tav-report.1; do
  name="${entry%.*}"
  page="$root/usr/share/man/man${entry##*.}/$entry.gz"
  if [ ! -f "$page" ]; then
    fail "no manual page $entry"
    continue
  fi
  # Without a pager man leaves bold as overstrikes; the sed takes them out.
  if ! LC_ALL=C.UTF-8 MANPAGER=cat MANWIDTH=80 man --warnings -l -Tutf8 "$page" 2>"$work/page.err" \
      | sed 's/.\x08//g' >"$work/page.txt"; then
    fail "man -l fails on $entry.gz: $(cat "$work/page.err")"
  elif [ -s "$work/page.err" ]; then
    fail "man -l warns on $entry.gz: $(cat "$work/page.err")"
  elif ! grep -A1 "^NAME" "$work/page.txt" | tail -n 1 | grep -q "^ *$name "; then
    fail "$entry.gz renders without a NAME line for $name"
  else
    pass "man -l renders $entry.gz"
  fi
  cp "$work/page.txt" "$work/$entry.txt"
done

# tav-study(5) describes every key of a study file and the check.
if [ -f "$work/tav-study.5.txt" ]; then
  missing=""
  for key in name model network "[layers]" file band reclass values dem scale vector attribute \
    layer encoding resample exclude colours "[grid]" like extent pixel crs clip clip_layer \
    clip_where "[model]" combination offset weights classes from to colour "[zones]" where \
    --check --values; do
    grep -qF -- "$key" "$work/tav-study.5.txt" || missing="$missing $key"
  done
  if [ -z "$missing" ]; then
    pass "tav-study(5) describes every key of a study file and --check"
  else
    fail "tav-study(5) does not describe:$missing"
  fi
fi

# The messages' catalogue is installed, and the installed commands find it beside them:
# a missing study under LANGUAGE=pt_BR is told in Portuguese, by tav-batch and tav-study.
if [ -s "$root/usr/share/locale/pt_BR/LC_MESSAGES/tav.mo" ]; then
  pass "the Portuguese catalogue is installed"
else
  fail "no /usr/share/locale/pt_BR/LC_MESSAGES/tav.mo in the package"
fi
for program in tav-batch tav-study; do
  said="$(cd "$work" && LANGUAGE=pt_BR LC_ALL=C.UTF-8 "$bin/$program" nada.toml 2>&1 || true)"
  if echo "$said" | grep -q "Não é possível abrir o arquivo"; then
    pass "$program speaks Portuguese under LANGUAGE=pt_BR"
  else
    fail "$program under LANGUAGE=pt_BR said: $said"
  fi
done

# The README and the recommended packages the examples' data scripts need.
doc="$root/usr/share/doc/tav"
if [ -s "$doc/README.md" ] && head -n 1 "$doc/README.md" | grep -q "^# TAV"; then
  pass "the README is installed in /usr/share/doc/tav"
else
  fail "no README.md in /usr/share/doc/tav"
fi
recommends="$(dpkg-deb -f "$deb" Recommends)"
for package in python3-gdal python3-numpy; do
  if echo ", $recommends," | grep -q ", $package[ ,(]"; then
    pass "the package recommends $package"
  else
    fail "the package does not recommend $package (Recommends: $recommends)"
  fi
done

# The examples run from a copy of the examples folder with the package's commands on
# PATH, and write nothing into the documentation folder.
doc_state() { find "$root/usr/share/doc" -printf '%p %s %T@ %m\n' | sort | sha256sum; }
doc_before="$(doc_state)"
examples="$work/exemplos"
cp -r "$doc/examples" "$examples"
run_example() { # name, then the command, run in the copy with the package's commands first on PATH
  local what="$1"
  shift
  if (cd "$examples" && PATH="$bin:$PATH" "$@") >"$work/example.log" 2>&1; then
    pass "$what"
  else
    fail "$what fails: $(tail -n 5 "$work/example.log")"
  fi
}
run_example "make-example-study.sh makes the Rio Belém study's layers in the copy" \
  bash make-example-study.sh
run_example "tav-batch --check runs the Rio Belém study" tav-batch --check rio_belem/estudo.toml
run_example "tav-batch runs the Rio Belém study" \
  tav-batch -q --stats=belem.csv --out belem.tif rio_belem/estudo.toml
run_example "make-data.py without an argument makes the data beside the studies of the copy" \
  /usr/bin/python3 proprio/make-data.py
run_example "make-maps.sh makes the six maps of the copy" bash proprio/make-maps.sh
run_example "the raw data's make-maps.sh makes its data and two maps in the copy" \
  bash dados_brutos/make-maps.sh
for made in rio_belem/solo.tif belem.tif belem.csv proprio/dados/dem.tif proprio/dados/solos.gpkg \
  proprio/mapas/crepani_5.png proprio/mapas/ross_emergente.csv proprio/mapas/crepani_completo.png \
  proprio/mapas/ahp.csv dados_brutos/dados/solos.shp dados_brutos/mapas/crepani.png; do
  [ -s "$examples/$made" ] || fail "the examples made no $made in the copy"
done

# Run where they are installed, by a user who cannot write there, the scripts refuse and
# say to copy the folder. (As root, that user is nobody.)
as_user=()
[ "$(id -u)" -eq 0 ] && as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
chmod 755 "$work"
chmod -R a-w "$doc"
for script in "bash make-example-study.sh" "/usr/bin/python3 proprio/make-data.py" \
  "bash proprio/make-maps.sh" "/usr/bin/python3 dados_brutos/make-data.py" \
  "bash dados_brutos/make-maps.sh"; do
  # shellcheck disable=SC2086
  if (cd "$doc/examples" && PATH="$bin:$PATH" "${as_user[@]}" $script) >"$work/example.log" 2>&1; then
    fail "$script writes into the documentation folder"
  elif ! grep -q "copy" "$work/example.log"; then
    fail "$script fails in the documentation folder without saying to copy it: $(cat "$work/example.log")"
  else
    pass "$script in the documentation folder says: $(grep copy "$work/example.log" | head -n 1)"
  fi
done
chmod -R u+w "$doc"
if [ "$(doc_state)" = "$doc_before" ]; then
  pass "the examples wrote nothing into the documentation folder"
else
  fail "the examples changed the documentation folder"
fi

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
