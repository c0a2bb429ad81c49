# shellcheck shell=bash
# Sourced by the scripts that install Debian packages (install-deps.sh, windows/install-deps.sh).

# install_missing [APT_OPTION...] -- PACKAGE...: installs those of the packages that are not
# installed yet, in one apt-get install with the options given (after -y -qq), as root through
# sudo when not root; the package lists are updated first. Nothing runs when all are there.
install_missing() {
  local options=() missing=() p sudo=""
  while [ $# -gt 0 ] && [ "$1" != -- ]; do options+=("$1"); shift; done
  shift
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${options[@]}" "${missing[@]}"
}
