#!/usr/bin/env bash
# Installs what the named groups need and is missing: build, host, scan,
# mail, signed, windows, fuzz, bench. As root it uses apt-get; otherwise it names the
# packages to install and fails.
set -euo pipefail

packages_for() {
  case "$1" in
    build)   echo "cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev python3 ripmime systemd" ;;
    host)    echo "libcli11-dev nlohmann-json3-dev libssl-dev libmilter-dev pkg-config libmagic-dev libarchive-dev zip unzip p7zip-full tnef" ;;
    scan)    echo "clamav clamav-testfiles" ;;
    mail)    echo "postfix clamav-daemon clamav python3 bsdutils opendkim opendkim-tools python3-dkim strace" ;;
    signed)  echo "gnupg openssl python3 python3-dkim" ;;
    windows) echo "g++-mingw-w64-i686 wine wine32:i386 locales" ;;
    fuzz)    echo "clang libclang-rt-14-dev" ;;
    bench)   echo "ripmime altermime maildrop uudeview mpack gnuplot-nox time clamav-milter" ;;
    *) echo "setup.sh: unknown group $1" >&2; exit 2 ;;
  esac
}

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

groups=("$@")
[ ${#groups[@]} -gt 0 ] || groups=(build host)

missing=()
need_i386=0
for g in "${groups[@]}"; do
  # An unknown group ends the script here: the assignment carries the status
  # of the substitution, which a bare "for p in $(...)" would drop.
  packages=$(packages_for "$g") || exit
  for p in $packages; do
    installed "$p" || missing+=("$p")
    case "$p" in *:i386) need_i386=1 ;; esac
  done
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "setup.sh: please install: ${missing[*]}" >&2
  [ $need_i386 -eq 1 ] && echo "setup.sh: (wine32 needs: dpkg --add-architecture i386 && apt-get update)" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
# Postfix installed without questions and without a system configuration, so
# that nothing starts; the tests run private instances from their own folders.
if printf '%s\n' "${missing[@]}" | grep -qx postfix; then
  echo "postfix postfix/main_mailer_type select No configuration" | debconf-set-selections
fi
if [ $need_i386 -eq 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  apt-get update -qq
elif [ ! -e /var/lib/apt/periodic/update-success-stamp ] && [ -z "$(ls -A /var/lib/apt/lists 2>/dev/null | grep -v lock | head -1)" ]; then
  apt-get update -qq
fi
if ! apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null; then
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
