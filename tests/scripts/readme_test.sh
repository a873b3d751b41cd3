#!/usr/bin/env bash
# The README as an operator reads it: within 500 lines, with what went to docs/ one link away. Every
# link of README.md and docs/*.md to a file of the checkout reaches it, and one to a section ("#...")
# reaches a heading of that file (its anchor as GitHub makes it: lower case, blanks as "-", signs
# dropped). "What the system does not do" names the mail that is not sent again, with the Alarm Log's
# status text as the server writes it and the check box of the receiver's alternative server as the
# console captions it.
# Usage: readme_test.sh
set -euo pipefail
src=${KESTROVA_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
readme=$src/README.md
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

lines=$(wc -l <"$readme")
[ "$lines" -le 500 ] || fail "README.md has $lines lines, more than 500"

# The anchors of a Markdown file's headings, one a line (code blocks left out).
anchors() {
  awk '/^```/ { code = !code; next } !code && /^#+ / { sub(/^#+ /, ""); print }' "$1" |
    tr '[:upper:]' '[:lower:]' | sed -e 's/[^a-z0-9 _-]//g' -e 's/ /-/g'
}
links=0
for file in "$readme" "$src"/docs/*.md; do
  folder=$(dirname "$file")
  # Each link target "](target)" outside code blocks and inline code, without a scheme.
  while IFS= read -r target; do
    links=$((links + 1))
    path=${target%%#*}
    anchor=
    [[ $target == *"#"* ]] && anchor=${target#*#}
    linked=$file
    [ -z "$path" ] || linked=$folder/$path
    if [ ! -e "$linked" ]; then
      fail "${file#"$src"/} links to $target: no such file"
    elif [ -n "$anchor" ] && ! anchors "$linked" | grep -q -x -F -e "$anchor"; then
      fail "${file#"$src"/} links to $target: ${linked#"$src"/} has no such section"
    fi
  done < <(awk '/^```/ { code = !code; next } !code { gsub(/`[^`]*`/, ""); print }' "$file" |
    grep -o -E '\]\([^)]+\)' | sed -e 's/^](//' -e 's/)$//' | grep -v -E '^[a-z]+:' || true)
done
[ "$links" -gt 20 ] || fail "only $links links found: the reading of links is broken"

# The refused mail in "What the system does not do", in the words of the server and the console.
not_done=$(sed -n '/^## What the system does not do$/,/^## /p' "$readme" | tr '\n' ' ' | tr -s ' ')
status='SMTP: Error when sending message. Error: '
grep -q -F "\"SMTP: Error when sending message. Error: 7\"" <<<"$not_done" &&
  grep -q -F 'is not sent again' <<<"$not_done" ||
  fail "\"What the system does not do\" does not name the mail that is not sent again"
grep -q -F "\"$status\"" "$src/server/delivery/mail.cpp" || fail "the server writes no status \"$status...\""
grep -q -F '**Use Alternative Mail Server**' <<<"$not_done" ||
  fail "\"What the system does not do\" does not name the alternative mail server's check box"
grep -q -F '.caption = "Use Alternative Mail Server"' "$src/console/receivers/receiver_fields.cpp" ||
  fail "the receiver's Mail pane has no check box \"Use Alternative Mail Server\""

[ "$failures" = 0 ] || exit 1
echo "README.md: $lines lines; $links links of README.md and docs/ reach their files and sections; the mail" \
  "that is not sent again is named"
