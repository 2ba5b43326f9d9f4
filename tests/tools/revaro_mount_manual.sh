#!/bin/bash
# The manual page of revaro-mount formats without a warning and names every
# option and -o setting that revaro-mount --help lists:
#   revaro_mount_manual.sh PATH-OF-REVARO-MOUNT MANUAL
set -euo pipefail
tool=$1 manual=$2
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
errors=$(groff -ww -z -man "$manual" 2>&1) || fail "groff: $errors"
[ -z "$errors" ] || fail "groff: $errors"
help=$("$tool" --help)
# Options (-f, --help) and the settings after -o (plain, block=, ...).
options=$({
  grep -oE -- '(^|[ ,])--?[a-zA-Z][-a-zA-Z]*' <<<"$help" | tr -d ' ,'
  grep -oE -- '-o [a-z_]+=?' <<<"$help" | sed 's/^-o //'
} | sort -u)
[ "$(wc -l <<<"$options")" -ge 8 ] || fail "too few options found in --help: $options"
# The page escapes its hyphens.
text=$(sed 's/\\-/-/g' "$manual")
while read -r option; do
  grep -qF -- "$option" <<<"$text" || fail "the manual page lacks $option"
done <<<"$options"
"$tool" --version | grep -qF "$(sed -n 's/^\.TH [^"]*"[^"]*" "revaro \([0-9.]*\)".*/\1/p' "$manual")" ||
  fail "the manual page's version is not the program's"
echo "the manual page covers revaro-mount --help"
