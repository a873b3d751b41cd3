#!/usr/bin/env bash
# The README as an operator reads it: within 500 lines, with what went to docs/ one link away. Every
# link of README.md and docs/*.md to a file of the checkout reaches it, and one to a section ("#...")
# reaches a heading of that file (its anchor as GitHub makes it: lower case, blanks as "-", signs
# dropped). "What the system does not do" names the mail that is not sent again, with the Alarm Log's
# status text as the server writes it and the check box of the receiver's alternative server as the
# console captions it; it and "No mail arrived?" name the logs' 3000 rows a day with the server's count
# of the rows dropped; the first alert's group step and "No mail arrived?" name the cut of the
# concatenated message with the console's captions; "No mail arrived?" links the listeners' restart to
# the settings that count at a start; the SMTP listener's example subject is a case of its event line;
# "No mail arrived?" and docs/operation.md name a queue held back, in the server's words.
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

# The logs' 3000 rows a day, in "What the system does not do" and in "No mail arrived?", with the count
# of dropped rows in the words the server writes it.
no_mail=$(sed -n '/^## No mail arrived?$/,/^## /p' "$readme" | tr '\n' ' ' | tr -s ' ')
for section in "$not_done" "$no_mail"; do
  grep -q -F '3000 rows a day' <<<"$section" && grep -q -F ' dropped since the last check.' <<<"$section" ||
    fail "\"$(cut -c 1-40 <<<"$section")...\" does not name the logs' 3000 rows a day and where the drops are counted"
done
grep -q -F '"Event log (3000 rows a day)"' "$src/server/logs/log_index.h" &&
  grep -q -F '"Alarm log (3000 rows a day)"' "$src/server/logs/log_index.h" &&
  grep -q -F '" dropped since the last check."' "$src/server/runtime/errors.cpp" ||
  fail "the server counts the rows past 3000 a day in other words than the README's"
# The concatenated message's cut, at the first alert's group step and in "No mail arrived?", with the
# console's captions and the mail server's default.
step7=$(sed -n '/^7\. The support group:/,/^8\. /p' "$readme" | tr '\n' ' ' | tr -s ' ')
for section in "$step7" "$no_mail"; do
  for said in '"Concat all Events into one Message and truncate"' '**Send one Message for each Event**' \
    "**Max Characters** (2000)"; do
    grep -q -F -- "$said" <<<"$section" || fail "\"$(cut -c 1-40 <<<"$section")...\" does not say $said"
  done
done
grep -q -F 'QStringLiteral("Concat all Events into one Message and truncate")' "$src/console/sources/check_interval_pane.cpp" &&
  grep -q -F 'QStringLiteral("Send one Message for each Event but limit to")' "$src/console/sources/check_interval_pane.cpp" &&
  grep -q -F '{"MaxChar", number(2000)}' "$src/console/settings/mail_server_pane.cpp" ||
  fail "the console's message handling or the mail server's Max Characters is not what the README says"
# "No mail arrived?" sends a reader of the syslog and mail listeners to the settings that count at a start.
grep -q -F '(docs/operation.md#which-settings-take-effect-when)' <<<"$no_mail" ||
  fail "\"No mail arrived?\" does not link the listeners' restart to \"Which settings take effect when\""
# The SMTP listener's example subject is one the event line's cases show.
subject=$(sed -n '/^### Mail to the SMTP listener$/,/^### /p' "$readme" | tr '\n' ' ' | grep -o -E 'subject reads [^`]*`[^`]+`' |
  sed -e 's/.*`\(.*\)`/\1/')
[ -n "$subject" ] && grep -q -F "\"$subject\", {\"T\", \"2 - Major\"" "$src/tests/server/intake/smtp_mail_test.cpp" ||
  fail "the README's example subject \"$subject\" is no case of SmtpMailEventLine"

# A queue held back behind a copy whose record fails: "No mail arrived?" names the warning and links to
# docs/operation.md, whose example is in the words the server writes and which says what to check.
grep -q -F '"... held back behind <copy>, which cannot be renamed to record what is made ..."' <<<"$no_mail" &&
  grep -q -F '(docs/operation.md#a-queue-held-back)' <<<"$no_mail" ||
  fail "\"No mail arrived?\" does not name a queue held back and where to read on"
held=$(sed -n '/^### A queue held back$/,/^## /p' "$src/docs/operation.md")
example=$(grep -o -E '^\[107\] Drop-file lines held back behind [^ ]+, which cannot be renamed to record what is made \(Event\.log; a restart before then makes its lines since its last record again\): [0-9]+ wait for the next check\.$' <<<"$held" || true)
[ -n "$example" ] || fail "docs/operation.md gives no example of the held-back warning in the server's words"
grep -q -F '"Drop-file lines"' "$src/server/intake/drop_file.cpp" &&
  grep -q -F '" held back behind " + behind + ", which cannot be renamed to record what is made (" +' \
    "$src/server/runtime/queue_take.cpp" &&
  grep -q -F '"; a restart before then makes its lines since its last record again"' \
    "$src/server/runtime/queue_take.cpp" && grep -q -F '" wait for the next check."' "$src/server/runtime/errors.cpp" ||
  fail "the server says a queue held back in other words than docs/operation.md"
for check in 'df -h' 'lsattr' 'chattr -i' 'findmnt'; do
  grep -q -F -- "$check" <<<"$held" || fail "docs/operation.md's held-back passage does not say to check with $check"
done

# A command the guides give to run as the service's account keeps nothing of root's terminal: each line
# of a code block that runs one with runuser runs it in a session of its own, reading nothing from the
# terminal (setsid -w ... </dev/null or a file), or on a terminal of its own (runuser --pty).
as_account_lines=0
for file in "$readme" "$src"/docs/*.md; do
  while IFS= read -r line; do
    as_account_lines=$((as_account_lines + 1))
    [[ $line == *"runuser --pty "* ]] ||
      { [[ $line == *"setsid -w runuser "* ]] && [[ $line =~ \ \<[^\ ] ]]; } ||
      fail "${file#"$src"/} runs a command as the account on root's terminal: $line"
  done < <(awk '/^```/ { code = !code; next } code' "$file" | grep -E '(^|[^[:alnum:]-])runuser ' || true)
done
[ "$as_account_lines" -ge 9 ] || fail "only $as_account_lines lines of the guides run a command as the account: the reading is broken"

[ "$failures" = 0 ] || exit 1
echo "README.md: $lines lines; $links links of README.md and docs/ reach their files and sections; the mail" \
  "that is not sent again, the logs' 3000 rows a day, the concatenated message's cut and an example" \
  "subject of the SMTP listener are named; $as_account_lines commands of the guides as the account keep" \
  "nothing of root's terminal"
