#!/usr/bin/env bash
# The options a program's --help lists and those its manual page lists must be
# the same: an option added to one and not the other fails here.
# Usage: check-man-options.sh <program> <manual page> [section, default OPTIONS]
# Options are read from --help lines that start with "-" after the indent, and
# from the section's lines that start with "-" at the page's tag indent.
set -euo pipefail
program=$1
page=$2
section=${3:-OPTIONS}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*"; exit 1; }

# "-h, --help  show..." -> -h and --help; "--level=N" and "--level N" -> --level.
option_names() {
  sed -E 's/^ +//; s/  .*//' | grep -oE '(^|, )--?[A-Za-z0-9][A-Za-z0-9-]*' | sed -E 's/^, //' | sort -u
}

"$program" --help >"$work/help"
grep -E '^ +-' "$work/help" | option_names >"$work/help.options"
[ -s "$work/help.options" ] || fail "found no options in $program --help"

# -E ascii: plain hyphens; a wide page keeps every option on one line.
MANWIDTH=200 man -E ascii -P cat -l "$page" >"$work/page" 2>"$work/man.log" || { cat "$work/man.log"; fail "man cannot show $page"; }
awk -v s="$section" '$0 == s {inside = 1; next} /^[A-Z]/ {inside = 0} inside' "$work/page" \
  | grep -E '^       -' | option_names >"$work/page.options" || true
[ -s "$work/page.options" ] || fail "found no options in the $section section of $page"

diff -u --label "$program --help" --label "$page" "$work/help.options" "$work/page.options" \
  || fail "--help and the manual page list different options (- only in --help, + only in the page)"
echo "options agree: $(tr '\n' ' ' <"$work/help.options")"
