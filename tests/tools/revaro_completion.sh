#!/bin/bash
# The bash completion of revaro loads, completes the commands, offers every
# option each command's --help lists, the settings after "mount -o", and
# file names, with and without the bash-completion package:
#   revaro_completion.sh PATH-OF-REVARO COMPLETION
set -uo pipefail
REVARO=$(realpath "$1") || exit 1
COMPLETION=$(realpath "$2") || exit 1
WORK=$(mktemp -d "${TMPDIR:-/tmp}/revaro_completion.XXXXXX") || exit 1
trap 'rm -rf "$WORK"' EXIT
cd "$WORK" || exit 1
mkdir subdir
touch report.txt

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The completions offered for a command line whose last word is being
# completed, one a line, as bash computes them: offered [SETUP] WORD...
offered() {
  local setup=$1
  shift
  bash --norc --noprofile -c '
    '"$setup"'
    source "$0" || exit 1
    [[ $(complete -p revaro) == *"-F _revaro"* ]] || { echo "not registered" >&2; exit 1; }
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    _revaro revaro "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}"
  ' "$COMPLETION" "$@"
}

# has LIST WORD...: LIST (one a line) holds every WORD.
has() {
  local list=$1 word
  shift
  for word; do
    grep -qxF -- "$word" <<<"$list" || fail "no $word among: $(tr '\n' ' ' <<<"$list")"
  done
}

setups=("")
for library in /usr/share/bash-completion/bash_completion; do
  [ -r "$library" ] && setups+=("source $library")
done
for setup in "${setups[@]}"; do
  if [ -n "$setup" ]; then echo "with: $setup"; else echo "without the bash-completion package"; fi
  commands=$(offered "$setup" revaro "") || fail "the script does not load"
  has "$commands" pack unpack cp cat info check compact mount
  [ "$(offered "$setup" revaro pa)" = pack ] || fail "pa does not complete to pack"
  has "$(offered "$setup" revaro -)" --help --version --quiet --test
  # Every option of each command's help, short and long.
  for command in pack unpack cp cat info check compact mount; do
    options=$("$REVARO" "$command" --help | sed -n '/^Options:/,/^$/p' |
      grep -E '^  -' | awk '{ print $1 }' | tr ',' '\n')
    [ -n "$options" ] || fail "no options in $command --help"
    # The line after mount goes to revaro-mount as it is, which takes no -q.
    [ "$command" = mount ] && options=$(grep -vxE -- '-q|--quiet' <<<"$options")
    # shellcheck disable=SC2086
    has "$(offered "$setup" revaro -q "$command" -)" $options
  done
  has "$(offered "$setup" revaro -t -)" --all --compressed --json
  has "$(offered "$setup" revaro mount -o "")" plain block= nochecksums cache= allow_other
  has "$(offered "$setup" revaro mount -o plain,no)" plain,nochecksums
  has "$(offered "$setup" revaro pack --block-size "")" 16384 32768 64512
  has "$(offered "$setup" revaro pack -r rep)" report.txt
  has "$(offered "$setup" revaro pack -o "")" report.txt subdir
  [ -z "$(offered "$setup" revaro cat -- -)" ] || fail "options offered after --"
  [ "$(offered "$setup" revaro mount sub)" = subdir ] || fail "mount offers no directory"
  [ -z "$(offered "$setup" revaro pack -T "")" ] || fail "a thread count offered file names"
done
echo "the completion of revaro works"
