# bash completion for revaro: its commands, each command's options, the
# settings after "mount -o", and file names. Installed as
# share/bash-completion/completions/revaro; works without the
# bash-completion package too (source it from ~/.bashrc).

_revaro_options() {
  local common="-h --help -q --quiet"
  local walk="-r --recursive -L --follow-links"
  case $1 in
    pack) echo "$common -o --output --block-size --format --codec --level --no-dictionary --no-checksums --force-compress -f --force $walk -T --threads -v --verbose --raw" ;;
    unpack) echo "$common -c --stdout -o --output -f --force $walk -T --threads -v --verbose --raw" ;;
    cp) echo "$common --plain --compressed --block-size --format --codec --level --no-dictionary --no-checksums -f --force -T --threads -v --verbose --raw" ;;
    cat) echo "$common --raw" ;;
    info) echo "$common --json $walk --raw" ;;
    check) echo "$common --all --json --compressed $walk --raw" ;;
    compact) echo "$common -f --force $walk -T --threads -v --verbose --raw" ;;
    mount) echo "-h --help -f -o -d -s" ;;
    *) echo "-h --help --version -q --quiet -t --test" ;;
  esac
}

# File names for the word being completed; directories only with "-d".
_revaro_files() {
  if declare -F _filedir >/dev/null; then
    if [[ $1 == -d ]]; then _filedir -d; else _filedir; fi
    return
  fi
  local IFS=$'\n'
  if [[ $1 == -d ]]; then
    COMPREPLY=($(compgen -d -- "$cur"))
  else
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
  compopt -o filenames 2>/dev/null
}

_revaro() {
  local cur prev
  COMPREPLY=()
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD - 1]}

  # The command: the first word that is no option (-t and --test are check).
  local command="" i word
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    case $word in
      -t | --test) command=check; break ;;
      -*) ;;
      *) command=$word; break ;;
    esac
  done

  if [[ -z $command ]]; then
    if [[ $cur == -* ]]; then
      COMPREPLY=($(compgen -W "$(_revaro_options)" -- "$cur"))
    else
      COMPREPLY=($(compgen -W "pack unpack cp cat info check compact mount" -- "$cur"))
    fi
    return
  fi

  # Values of the options that take one. After "--" every word is a file.
  local ended=""
  for ((i = i + 1; i < COMP_CWORD; i++)); do
    [[ ${COMP_WORDS[i]} == -- ]] && ended=1
  done
  if [[ -z $ended ]]; then
    case $command:$prev in
      mount:-o)
        # Settings separated by commas: complete the last one.
        local done_part="" last=$cur
        if [[ $cur == *,* ]]; then done_part=${cur%,*},; last=${cur##*,}; fi
        COMPREPLY=($(compgen -P "$done_part" -W "plain block= checksums nochecksums cache= allow_other ro" -- "$last"))
        [[ ${COMPREPLY[0]-} == *= ]] && compopt -o nospace 2>/dev/null
        return ;;
      *:--block-size)
        COMPREPLY=($(compgen -W "16384 32768 64512" -- "$cur"))
        return ;;
      *:--format)
        COMPREPLY=($(compgen -W "1 2" -- "$cur"))
        return ;;
      *:--codec)
        COMPREPLY=($(compgen -W "native zstd lz4" -- "$cur"))
        return ;;
      *:-T | *:--threads | *:--level)
        return ;;
      pack:-o | pack:--output | unpack:-o | unpack:--output)
        _revaro_files
        return ;;
    esac
    if [[ $cur == -* ]]; then
      COMPREPLY=($(compgen -W "$(_revaro_options "$command")" -- "$cur"))
      return
    fi
  fi
  if [[ $command == mount ]]; then
    _revaro_files -d
  else
    _revaro_files
  fi
}

complete -F _revaro revaro
