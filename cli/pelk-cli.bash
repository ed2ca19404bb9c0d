# bash completion for pelk-cli: its options, the values of --progress, and
# the conversion formats by extension as "pelk-cli --formats" lists them.
_pelk_cli() {
  local cur prev
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD-1]}
  case $prev in
    -o|--output-dir|--state-dir|--demo-root)
      COMPREPLY=($(compgen -d -- "$cur"))
      return ;;
    -a|--batch)
      COMPREPLY=($(compgen -f -X '!*.@(txt|xml|TXT|XML)' -- "$cur") $(compgen -d -- "$cur"))
      return ;;
    --progress)
      COMPREPLY=($(compgen -W "auto bar plain none" -- "$cur"))
      return ;;
    -f|--format)
      local formats
      formats=$("${COMP_WORDS[0]}" --formats 2>/dev/null | sed -n 's/.*(\*\.\([A-Za-z0-9]*\))$/\1/p' | sort -u)
      COMPREPLY=($(compgen -W "$formats" -- "$cur"))
      return ;;
    -j|--jobs|--convert-jobs)
      return ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "-o --output-dir -a --batch -j --jobs --convert-jobs -f --format --formats --force
      --state-dir --progress --debug --explain --update-definitions --list-services --json --print-path -q --quiet
      --demo --demo-root --version -h --help" -- "$cur"))
  fi
}
complete -o default -F _pelk_cli pelk-cli
