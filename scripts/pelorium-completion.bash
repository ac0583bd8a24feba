# bash completion for pelorium: commands, then each command's options as its
# --help lists them, so that the two never disagree.
_pelorium() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
  local commands="run new edit info key split"
  if [[ $COMP_CWORD -eq 1 ]]; then
    COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
    return
  fi
  local command=${COMP_WORDS[1]}
  if [[ $command == key && $COMP_CWORD -eq 2 ]]; then
    COMPREPLY=($(compgen -W "new check --help" -- "$cur"))
    return
  fi
  case $prev in
    -d|--delimiter|--output-delimiter) COMPREPLY=($(compgen -W "',' ';' '|' tab" -- "$cur")); return ;;
    --type|--header-line|--first-row|--first-line|--threads|--column|--key-string|--prefix-length|\
    --prefix-name|--length-name|--parts|--size|--preview-rows) return ;;
  esac
  if [[ $cur == -* ]]; then
    local help
    if [[ $command == key ]]; then
      help=$("${COMP_WORDS[0]}" key "${COMP_WORDS[2]}" --help 2>/dev/null)
    else
      help=$("${COMP_WORDS[0]}" "$command" --help 2>/dev/null)
    fi
    COMPREPLY=($(compgen -W "$(grep -oE -- '(^|[ ,])--?[A-Za-z][A-Za-z0-9-]*' <<<"$help" | tr -d ' ,')" -- "$cur"))
    return
  fi
  COMPREPLY=($(compgen -f -- "$cur"))
}
complete -o filenames -F _pelorium pelorium
