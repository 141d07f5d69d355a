#!/usr/bin/env bash
# Brings po/pt_BR.po up to the sources: new messages come in untranslated, messages
# the sources dropped go. Translate the empty msgstr lines, then run the catalogue's
# test (ctest -R tav_catalogue_complete). With a second argument, FILE.po, its
# translations are taken first (msgcat --use-first).
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash po/extract-messages.sh "$work/tav.pot" .
cp po/pt_BR.po "$work/old.po"
if [ $# -ge 1 ]; then msgcat --use-first -o "$work/old.po" po/pt_BR.po "$1"; fi
msgmerge --quiet --no-fuzzy-matching --add-location=file --sort-by-file -o "$work/merged.po" \
  "$work/old.po" "$work/tav.pot"
msgattrib --no-obsolete -o po/pt_BR.po "$work/merged.po"
msgattrib --untranslated --no-obsolete po/pt_BR.po | grep -c '^msgid' | sed 's/^/untranslated (with the header): /' || true
