#!/bin/sh
# Writes the Debian changelog of the package from CHANGELOG.md to stdout:
# each "## <version> (<YYYY-MM-DD>)" heading becomes an entry dated that day
# (so the same file always gives the same changelog), each "- " line an item.
# Usage: changelog.sh <CHANGELOG.md> <package> <maintainer>
set -eu
source=$1
package=$2
maintainer=$3

entry_open=false
close_entry() {
    if $entry_open; then
        printf '\n -- %s  %s\n' "$maintainer" "$date"
    fi
}
while IFS= read -r line; do
    case "$line" in
    "## "*)
        close_entry
        $entry_open && echo
        version=$(printf '%s\n' "$line" | sed -n 's/^## \([0-9][0-9A-Za-z.+~-]*\) (\([0-9]\{4\}-[0-9]\{2\}-[0-9]\{2\}\))$/\1/p')
        day=$(printf '%s\n' "$line" | sed -n 's/^## [^ ]* (\([0-9-]*\))$/\1/p')
        if [ -z "$version" ] || [ -z "$day" ]; then
            echo "changelog.sh: not '## <version> (<YYYY-MM-DD>)': $line" >&2
            exit 1
        fi
        date=$(LC_ALL=C date -u -R -d "$day 00:00:00")
        printf '%s (%s) unstable; urgency=medium\n\n' "$package" "$version"
        entry_open=true
        ;;
    "- "*)
        $entry_open && printf '  * %s\n' "${line#- }"
        ;;
    "  "*)
        $entry_open && printf '    %s\n' "${line#  }"
        ;;
    esac
done <"$source"
close_entry
