# Sourced by the scripts that need Debian packages.
#   install_missing NAME PKG...   installs those of PKG that are not installed, saying
#                                 "NAME: installing ..." first; a PKG:ARCH adds ARCH to dpkg's
#                                 architectures if it is not there yet
install_missing() {
  local name=$1; shift
  local missing=() p arch sudo=""
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  echo "$name: installing ${missing[*]}"
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  for arch in $(printf '%s\n' "$@" | sed -n 's/^[^:]*://p' | sort -u); do
    dpkg --print-foreign-architectures | grep -qx "$arch" || $sudo dpkg --add-architecture "$arch"
  done
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
}
