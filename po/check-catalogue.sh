#!/usr/bin/env bash
# Fails when a message marked in the sources has no Portuguese translation in
# po/pt_BR.po, when one is fuzzy or its numbered places (%1 …) differ from the
# message's, or when the catalogue keeps a message the sources no longer have:
# check-catalogue.sh SOURCE_DIR.
set -euo pipefail
source_dir=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
catalogue=$source_dir/po/pt_BR.po

bash "$source_dir/po/extract-messages.sh" "$work/tav.pot" "$source_dir"
status=0
# Every message of the sources, translated and not fuzzy.
if ! msgcmp "$catalogue" "$work/tav.pot" 2>"$work/missing"; then
  echo "Messages without a translation in po/pt_BR.po:" >&2
  cat "$work/missing" >&2
  status=1
fi
# No message the sources no longer have, obsolete or not.
if ! msgcmp --use-untranslated "$work/tav.pot" "$catalogue" 2>"$work/extra"; then
  echo "Messages in po/pt_BR.po that the sources no longer have:" >&2
  cat "$work/extra" >&2
  status=1
fi
if [ -n "$(msgattrib --only-obsolete "$catalogue")" ]; then
  echo "po/pt_BR.po keeps obsolete messages (#~); remove them:" >&2
  msgattrib --only-obsolete "$catalogue" >&2
  status=1
fi
# Each translation with the same numbered places as its message, and a valid header.
if ! msgfmt --check --statistics -o /dev/null "$catalogue" 2>"$work/check"; then
  cat "$work/check" >&2
  status=1
fi
exit $status
