#!/usr/bin/env bash
# Writes the template of the program's messages (every text marked with Tr or TrLater
# in the sources) to OUT.pot: extract-messages.sh OUT.pot SOURCE_DIR. The build makes
# the template with it, and the catalogue's test compares po/pt_BR.po with it.
set -euo pipefail
out=$1
source_dir=$2
cd "$source_dir"
mapfile -t files < <(find app data models study report ui tools view \
  \( -name '*.cpp' -o -name '*.h' \) -print | LC_ALL=C sort)
xgettext --language=C++ --qt --from-code=UTF-8 --keyword= --keyword=Tr --keyword=TrLater \
  --flag=Tr:1:qt-format --flag=TrLater:1:qt-format \
  --package-name=TAV --msgid-bugs-address=tav@example.org --add-location=file \
  --sort-by-file -o "$out" "${files[@]}"
# An empty template when nothing is marked yet.
[ -f "$out" ] || : > "$out"
