#!/usr/bin/env bash
# Makes the release: builds the kit's programs from a clean copy of the current
# commit and writes $KIT_BUILD/dist/kit-<version>.zip, beside it the Linux
# checker kit_check-<version>-linux-x86_64 (static, for a porting team's CI;
# not in the zip, which is the players' Windows kit) and $KIT_BUILD/dist/SHA256SUMS.
# Two runs on the same commit, in any folder and at any time, give the same bytes.
#   KIT_BUILD  build root (default <repo>/build); the package is built in
#              $KIT_BUILD/package, which each run empties first
#   KIT_DIST   where the zip and SHA256SUMS go (default $KIT_BUILD/dist)
#   KIT_JOBS   parallel compile jobs (default: every core)
# The static libraries from Debian's sources are fetched and built afresh for
# each package. With --reuse-libs (or KIT_REUSE_LIBS=1) they are kept in
# $KIT_BUILD/package-libs and reused while the commit pins the same source
# versions, the toolchain is the same and their bytes are those recorded.
#
# With --sign CERT.pfx the same zip is made a second time, kit-<version>-signed.zip,
# with every executable signed with Authenticode (osslsigncode, SHA-256) by the
# certificate and key of CERT.pfx; the unsigned zip stays as it is, reproducible,
# and SHA256SUMS lists both. The password comes from KIT_SIGN_PASS or from the
# first line of the file given with --sign-pass-file, never from the command
# line, where every user of the machine can read it. --timestamp URL has the
# signatures time-stamped by that RFC 3161 server, so that they stay valid
# after the certificate expires.
set -euo pipefail
usage="usage: package.sh [--reuse-libs] [--sign CERT.pfx [--sign-pass-file FILE] [--timestamp URL]]"
reuse_libs=${KIT_REUSE_LIBS:-0}
sign_cert="" sign_pass_file="" timestamp=""
value_of() { # option, the arguments left
  [ $# -ge 2 ] && [ -n "$2" ] || { echo "package: $1 needs a value ($usage)" >&2; exit 2; }
}
while [ $# -gt 0 ]; do
  case $1 in
    --reuse-libs) reuse_libs=1 ;;
    --sign) value_of "$@"; sign_cert=$2; shift ;;
    --sign-pass-file) value_of "$@"; sign_pass_file=$2; shift ;;
    --timestamp) value_of "$@"; timestamp=$2; shift ;;
    --sign-pass | --sign-pass=* | --pass | --pass=* | --password | --password=*)
      echo "package: a password is not taken on the command line, where other users can read it:" \
        "set KIT_SIGN_PASS or give --sign-pass-file FILE" >&2
      exit 2 ;;
    *) echo "package: unknown option $1 ($usage)" >&2; exit 2 ;;
  esac
  shift
done
if [ -z "$sign_cert" ] && [ -n "$sign_pass_file$timestamp" ]; then
  echo "package: --sign-pass-file and --timestamp go with --sign CERT.pfx" >&2
  exit 2
fi
KIT_ROOT=$(cd "$(dirname "$0")/.." && pwd)
KIT_BUILD=${KIT_BUILD:-$KIT_ROOT/build}
dist=${KIT_DIST:-$KIT_BUILD/dist}
work=$KIT_BUILD/package
jobs=${KIT_JOBS:-$(nproc)}
started=$(date +%s)

bash "$KIT_ROOT/scripts/deps.sh"

# The certificate and its password are checked before the build, so that a
# wrong password fails in a second, not after minutes. The password goes to
# openssl and osslsigncode in a file of this run that only its user can read.
sign_pass=""
if [ -n "$sign_cert" ]; then
  [ -f "$sign_cert" ] && [ -r "$sign_cert" ] \
    || { echo "package: cannot read the certificate $sign_cert" >&2; exit 2; }
  sign_cert=$(cd "$(dirname "$sign_cert")" && pwd)/$(basename "$sign_cert")
  mkdir -p "$KIT_BUILD"
  sign_dir=$(mktemp -d "$KIT_BUILD/sign.XXXXXX")
  trap 'rm -rf "$sign_dir"' EXIT
  sign_pass=$sign_dir/pass
  if [ -n "$sign_pass_file" ]; then
    [ -f "$sign_pass_file" ] && [ -r "$sign_pass_file" ] \
      || { echo "package: cannot read the password file $sign_pass_file" >&2; exit 2; }
    line=""
    IFS= read -r line <"$sign_pass_file" || true
    (umask 077 && printf '%s' "$line" >"$sign_pass")
  elif [ -n "${KIT_SIGN_PASS+set}" ]; then
    (umask 077 && printf '%s' "$KIT_SIGN_PASS" >"$sign_pass")
  else
    echo "package: --sign needs the certificate's password: set KIT_SIGN_PASS or give --sign-pass-file FILE" >&2
    exit 2
  fi
  # An older .pfx is encrypted with RC2 or 3DES, which OpenSSL 3 reads only with -legacy.
  if ! openssl pkcs12 -in "$sign_cert" -passin "file:$sign_pass" -noout 2>/dev/null \
     && ! openssl pkcs12 -legacy -in "$sign_cert" -passin "file:$sign_pass" -noout 2>/dev/null; then
    echo "package: cannot open the certificate $sign_cert: the password is wrong or the file is not a .pfx (PKCS#12) file; nothing is signed" >&2
    exit 2
  fi
fi

# A clone of the commit, not the working folder: what is not committed (and
# whatever an earlier build left) cannot reach the package, and the version
# that the build reads from git is the commit's.
commit=$(git -C "$KIT_ROOT" rev-parse --verify HEAD)
if [ -n "$(git -C "$KIT_ROOT" status --porcelain --untracked-files=no)" ]; then
  echo "package: the working folder has uncommitted changes; the package is built from commit $commit without them" >&2
fi
rm -rf "$work"
mkdir -p "$work" "$dist"
src=$work/src
git clone -q --no-hardlinks --no-checkout "$KIT_ROOT" "$src"
git -C "$src" checkout -q --detach "$commit"
# Every time that reaches the package is the commit's own.
SOURCE_DATE_EPOCH=$(git -C "$src" log -1 --format=%ct "$commit")
export SOURCE_DATE_EPOCH

b=$work/build
# The static libraries built from Debian's sources, in this build's own folder:
# fetched and built again, so nothing of another build reaches the package,
# unless a verified earlier build was asked for.
libs=$b
[ "$reuse_libs" = 1 ] && libs=$KIT_BUILD/package-libs
KIT_BUILD=$libs KIT_LIB_JOBS=$jobs bash "$src/scripts/mingw_libs.sh" >"$work/libs.log" 2>&1 \
  || { tail -40 "$work/libs.log" >&2; exit 1; }
grep -v '^mingw_libs: building' "$work/libs.log" | grep '^mingw_libs: ' || true
configure() { # name, toolchain, cmake options...
  local name=$1 toolchain=$2; shift 2
  cmake -S "$src" -B "$b/$name" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$src/cmake/$toolchain" -DKIT_LINK_MAPS=ON "$@" >"$work/configure-$name.log" \
    || { cat "$work/configure-$name.log" >&2; exit 1; }
}
# (grep reads the whole list: with -q it would stop early and fail the pipe.)
has_target() { ninja -C "$b/$1" -t targets all 2>/dev/null | grep "^$2: " >/dev/null; }
configure win64 mingw64.cmake -DKIT_MINGW_DEPS="$libs/deps/mingw64"
configure win32 mingw32.cmake
# The Linux kit_check: the same reading code over the platform layer's POSIX half.
cmake -S "$src" -B "$b/native" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ "-DCMAKE_CXX_FLAGS=-ffile-prefix-map=$src=." >"$work/configure-native.log" \
  || { cat "$work/configure-native.log" >&2; exit 1; }
targets64=(launcher kit_extract_tool)
has_target win64 kit_check && targets64+=(kit_check)
echo "package: building ${targets64[*]} kalyth_pad from $commit"
cmake --build "$b/win64" -j "$jobs" --target "${targets64[@]}" >"$work/build-win64.log" \
  || { tail -40 "$work/build-win64.log" >&2; exit 1; }
cmake --build "$b/win32" -j "$jobs" --target kalyth_pad >"$work/build-win32.log" \
  || { tail -40 "$work/build-win32.log" >&2; exit 1; }
linux_check=""
if has_target native kit_check; then
  cmake --build "$b/native" -j "$jobs" --target kit_check >"$work/build-native.log" \
    || { tail -40 "$work/build-native.log" >&2; exit 1; }
  linux_check=$b/native/launcher/kit_check
fi

version=$(sed -n 's/^#define KIT_VERSION "\(.*\)"$/\1/p' "$b/win64/generated/kit_version.h")
[ -n "$version" ] || { echo "package: no version in the build" >&2; exit 1; }

exes=(launcher.exe="$b/win64/launcher/launcher.exe"
      kalyth_pad.exe="$b/win32/pad/kalyth_pad.exe"
      kit_extract.exe="$b/win64/launcher/kit_extract.exe")
maps=(launcher.exe="$b/win64/launcher.map"
      kalyth_pad.exe="$b/win32/kalyth_pad.map"
      kit_extract.exe="$b/win64/kit_extract_tool.map")
check_line=""
if [[ " ${targets64[*]} " == *" kit_check "* ]]; then
  check_exe=$(find "$b/win64" -name kit_check.exe -print -quit)
  exes+=(kit_check.exe="$check_exe")
  maps+=(kit_check.exe="$b/win64/kit_check.map")
  check_line='kit_check.exe checks launcher.ini before it ships: "kit_check launcher.ini"\nprints one line per finding and exits with 0 when it finds nothing.'
fi

# The texts for the porting team, with Windows line ends for Notepad.
text=$work/text
mkdir -p "$text"
python3 "$src/scripts/release/notices.py" "$text/THIRD-PARTY-NOTICES.txt" "$libs" "${maps[@]}"
check_sed="s/@CHECK_LINE@/$check_line/"
[ -n "$check_line" ] || check_sed="/@CHECK_LINE@/d"
sed -e "s/@VERSION@/$version/" -e "$check_sed" "$src/scripts/release/README.txt" \
  | sed 's/$/\r/' >"$text/README.txt"
sed 's/$/\r/' "$src/LICENSE" >"$text/LICENSE"

# Every page of docs/, in name order (LC_ALL=C: the same order on every machine),
# then the relay's and the example's, each without what only the kit's own
# developers use (how it is built and tested here), which names files that
# are not in the zip.
kit_doc() { # zip name, source page
  mkdir -p "$(dirname "$text/$1")"
  python3 "$src/scripts/release/kit_doc.py" "$2" "$text/$1" || exit 1
  docs+=("$1=$text/$1")
}
docs=()
while IFS= read -r f; do
  kit_doc "docs/$f" "$src/docs/$f"
done < <(cd "$src/docs" && LC_ALL=C ls -1 -- *.md)
kit_doc docs/pad.md "$src/pad/README.md"
kit_doc docs/example.md "$src/example/README.md"

zip=$dist/kit-$version.zip
rm -f "$dist"/kit-*.zip "$dist"/kit_check-*-linux-x86_64 "$dist/SHA256SUMS" "$dist/BUILDINFO.txt"
make_zip() { # out.zip, executables as NAME=FILE...; the rest of the zip follows them
  local out=$1; shift
  python3 "$src/scripts/release/make_zip.py" "$out" \
  "$@" \
  launcher.ini="$src/example/launcher.ini" \
  seed_defaults.ini="$src/example/seed_defaults.ini" \
  README.txt="$text/README.txt" \
  LICENSE="$text/LICENSE" \
  THIRD-PARTY-NOTICES.txt="$text/THIRD-PARTY-NOTICES.txt" \
  "${docs[@]}"
}
make_zip "$zip" "${exes[@]}"
# Without its symbols: they name nothing a user needs, and only add to its size.
linux_name=""
if [ -n "$linux_check" ]; then
  linux_name=kit_check-$version-linux-x86_64
  strip --strip-all -o "$dist/$linux_name" "$linux_check"
  touch -d "@$SOURCE_DATE_EPOCH" "$dist/$linux_name"
fi
(cd "$dist" && sha256sum "kit-$version.zip" $linux_name >SHA256SUMS)

# The signed zip: the same members, each executable signed after the
# reproducible build, from the bytes the unsigned zip holds.
signed_zip=""
if [ -n "$sign_cert" ]; then
  signed=$work/signed
  mkdir -p "$signed"
  signed_exes=()
  for pair in "${exes[@]}"; do
    name=${pair%%=*}
    ts=()
    [ -z "$timestamp" ] || ts=(-ts "$timestamp")
    if ! osslsigncode sign -pkcs12 "$sign_cert" -readpass "$sign_pass" -h sha256 \
         -n "Game companion kit" "${ts[@]}" -in "${pair#*=}" -out "$signed/$name" >"$work/sign-$name.log" 2>&1; then
      tail -20 "$work/sign-$name.log" >&2
      what="osslsigncode refused it"
      [ -z "$timestamp" ] || what="osslsigncode refused it, or the time-stamp server $timestamp did not answer"
      echo "package: cannot sign $name ($what); no signed zip is made" >&2
      exit 1
    fi
    signed_exes+=("$name=$signed/$name")
  done
  signed_zip=kit-$version-signed.zip
  make_zip "$dist/$signed_zip" "${signed_exes[@]}"
  (cd "$dist" && sha256sum "kit-$version.zip" "$signed_zip" $linux_name >SHA256SUMS)
fi
# Beside the checksums: what the zip was built from.
{
  echo "kit-$version.zip, built from commit $commit"
  [ -z "$signed_zip" ] || echo "$signed_zip, the same with every executable signed (Authenticode)"
  [ -z "$linux_name" ] || echo "$linux_name, kit_check for Linux x86-64 (static), from the same commit"
  echo "Libraries built from Debian source packages:"
  sed 's/^/  /' "$libs/deps/mingw64/versions.txt"
  echo "Toolchain (Debian packages):"
  dpkg-query -W -f='  ${Package} ${Version}\n' gcc-mingw-w64-x86-64-posix gcc-mingw-w64-i686-posix \
    binutils-mingw-w64-x86-64 binutils-mingw-w64-i686 mingw-w64-x86-64-dev mingw-w64-i686-dev \
    libz-mingw-w64-dev | LC_ALL=C sort
  [ -z "$linux_name" ] || { echo "Toolchain of the Linux kit_check (Debian packages):"
    dpkg-query -W -f='  ${Package} ${Version}\n' clang libc6-dev libstdc++-12-dev binutils 2>/dev/null | LC_ALL=C sort; }
} >"$dist/BUILDINFO.txt"
echo "package: $zip ($(stat -c %s "$zip") bytes, $(( $(date +%s) - started )) s)"
[ -z "$signed_zip" ] || echo "package: $dist/$signed_zip ($(stat -c %s "$dist/$signed_zip") bytes)"
[ -z "$linux_name" ] || echo "package: $dist/$linux_name ($(stat -c %s "$dist/$linux_name") bytes)"
cat "$dist/SHA256SUMS"
cat "$dist/BUILDINFO.txt"
