#!/usr/bin/env bash
# man_check.sh PAGE[=PROGRAM]...
# Checks manual pages as man shows them: each PAGE (groff, or gzip-compressed groff as
# installed) renders with groff's man macros without a single warning, and its NAME
# line gives man's index (lexgrog) the name and a description. With =PROGRAM, the
# options that `PROGRAM --help` lists and the options that the page describes (its
# .TP entries) are the same: none missing from the page, none that the program lacks.
# Runs the programs: call it inside tests/netns-run.
set -uo pipefail
fail=0
check() { if eval "$2"; then echo "ok   $1"; else echo "FAIL $1"; fail=1; fi; }
work=$(mktemp -d /tmp/zem-man.XXXXXX)
trap 'rm -rf "$work"' EXIT

for pair in "$@"; do
  page=${pair%%=*}
  program=
  [ "$pair" != "$page" ] && program=${pair#*=}
  name=$(basename "$page" .gz)
  if [[ "$page" == *.gz ]]; then
    gzip -dc "$page" > "$work/$name"
  else
    cp "$page" "$work/$name"
  fi
  text=$work/$name
  groff -ww -z -man "$text" >"$work/groff.txt" 2>&1
  status=$?
  check "$name: groff -ww -z -man is silent (status $status$( [ -s "$work/groff.txt" ] && printf ': %s' "$(head -3 "$work/groff.txt" | tr '\n' ' ')"))" \
    '[ $status -eq 0 ] && [ ! -s "$work/groff.txt" ]'
  whatis=$(lexgrog "$text" 2>&1)
  check "$name: the NAME line gives a name and a description ($whatis)" \
    '[[ "$whatis" == *": \"${name%.*} - "?* ]]'
  [ -n "$program" ] || continue

  # --help: the options are the words "--NAME" (or "-X, --NAME") at the start of a line.
  "$program" --help </dev/null >"$work/help.txt" 2>&1
  status=$?
  check "$name: $(basename "$program") --help ends with status 0 ($status)" '[ $status -eq 0 ]'
  grep -oE '^[[:space:]]+(-[[:alnum:]], )?--[[:alnum:]][[:alnum:]-]*' "$work/help.txt" |
    grep -oE -- '--[[:alnum:]-]+' | sort -u > "$work/help-options"
  # The page: ".B \-\-NAME" or ".BI \-\-NAME ..." as the first line of a .TP entry.
  awk '/^\.TP/ { tag = 1; next }
       tag && match($0, /^\.BI? \\-\\-[[:alnum:]][[:alnum:]\\-]*/) {
         option = substr($0, RSTART, RLENGTH); sub(/^\.BI? /, "", option)
         gsub(/\\-/, "-", option); print option }
       { tag = 0 }' "$text" | sort -u > "$work/page-options"
  missing=$(comm -23 "$work/help-options" "$work/page-options" | tr '\n' ' ')
  extra=$(comm -13 "$work/help-options" "$work/page-options" | tr '\n' ' ')
  count=$(wc -l < "$work/help-options")
  check "$name: every one of the $count options of --help is described (missing: ${missing:-none})" \
    '[ "$count" -gt 0 ] && [ -z "$missing" ]'
  check "$name: the page describes no option that --help lacks (${extra:-none})" '[ -z "$extra" ]'
done
exit $fail
