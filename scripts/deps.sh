#!/usr/bin/env bash
# Installs, with apt-get, whatever the build and the tests need and this machine lacks.
set -euo pipefail

need=()
have_cmd() { command -v "$1" >/dev/null 2>&1; }
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

have_cmd x86_64-w64-mingw32-g++-posix || need+=(g++-mingw-w64-x86-64)
have_cmd i686-w64-mingw32-g++-posix   || need+=(g++-mingw-w64-i686)
have_cmd cmake                        || need+=(cmake)
have_cmd ninja                        || need+=(ninja-build)
have_cmd g++                          || need+=(g++)
have_cmd clang++                      || need+=(clang)
have_cmd python3                      || need+=(python3)
have_cmd git                          || need+=(git)
have_cmd wine                         || need+=(wine)
have_pkg wine64                       || need+=(wine64)
have_pkg wine32:i386                  || need+=(wine32:i386)
have_pkg fonts-wine                   || need+=(fonts-wine)
have_cmd Xvfb                         || need+=(xvfb)
have_cmd xauth                        || need+=(xauth)
have_cmd xdpyinfo                     || need+=(x11-utils)
have_cmd import                       || need+=(imagemagick)
[ -d /usr/src/googletest ]            || need+=(googletest)
have_cmd bsdtar                       || need+=(libarchive-tools)
have_pkg libarchive-dev               || need+=(libarchive-dev)
have_pkg libzstd-dev                  || need+=(libzstd-dev)
have_pkg libflac-dev                  || need+=(libflac-dev)
have_pkg nettle-dev                   || need+=(nettle-dev)
have_pkg zlib1g-dev                   || need+=(zlib1g-dev)
have_pkg libz-mingw-w64-dev           || need+=(libz-mingw-w64-dev)
have_pkg libzstd-dev                  || need+=(libzstd-dev)
have_pkg libflac-dev                  || need+=(libflac-dev)
have_cmd dpkg-source                  || need+=(dpkg-dev)
have_cmd chdman                       || need+=(mame-tools)
have_cmd xorriso                      || need+=(xorriso)
have_cmd genisoimage                  || need+=(genisoimage)
have_cmd 7z                           || need+=(p7zip-full)
[ -x /usr/bin/time ]                  || need+=(time)
have_cmd openssl                      || need+=(openssl)
have_cmd osslsigncode                 || need+=(osslsigncode)
[ -f /usr/include/X11/Xlib.h ]        || need+=(libx11-dev)
ls /usr/lib/llvm-14/lib/clang/14*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 \
                                      || need+=(libclang-rt-14-dev)

if [ ${#need[@]} -eq 0 ]; then
  exit 0
fi

echo "deps: installing ${need[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo

# Another installation may be running (on a fresh machine, both README commands
# started at once), and apt fails at once on a lock it cannot take. apt waits
# for dpkg's lock itself when given DPkg::Lock::Timeout, but not for the package
# lists' lock that update takes: a call that failed on a lock is made again,
# until KIT_APT_WAIT seconds (default 900) have passed.
wait_s=${KIT_APT_WAIT:-900}
apt() {
  local deadline=$(( $(date +%s) + wait_s )) err rc told=""
  err=$(mktemp)
  while :; do
    rc=0
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout="$wait_s" "$@" 2>"$err" || rc=$?
    if [ "$rc" -ne 0 ] && [ "$(date +%s)" -lt "$deadline" ] \
       && grep -q -e 'Could not get lock' -e 'Unable to lock' -e 'Unable to acquire the dpkg frontend lock' "$err"; then
      [ -n "$told" ] || echo "deps: another package installation holds apt's lock; waiting for it" >&2
      told=1
      sleep 2
      continue
    fi
    cat "$err" >&2
    rm -f "$err"
    return "$rc"
  done
}

case " ${need[*]} " in
  *":i386 "*) $SUDO dpkg --add-architecture i386 ;;
esac
apt update -q
apt install -y -q --no-install-recommends "${need[@]}"
