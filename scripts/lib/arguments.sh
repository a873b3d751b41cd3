# shellcheck shell=bash
# How the scripts of scripts/ take their arguments (sourced, not run): --help or -h anywhere prints the
# script's usage (its function `usage`) on standard output and ends it with status 0, before it does
# anything; `refuse` says on standard error what is wrong and where the usage is, and ends the script
# with status 2.

help_if_asked() {
  local arg
  for arg in "$@"; do
    case "$arg" in -h | --help)
      usage
      exit 0
      ;;
    esac
  done
}

refuse() {
  echo "${0##*/}: $*" >&2
  echo "Run scripts/${0##*/} --help for the usage." >&2
  exit 2
}
