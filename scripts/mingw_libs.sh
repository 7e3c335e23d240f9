#!/usr/bin/env bash
# Builds the libraries that launcher.exe and kit_extract.exe carry (libarchive's
# read side with liblzma and bzip2, and the zstd and FLAC decoders that CHD
# images need; zlib comes from libz-mingw-w64-dev) from
# Debian's own source packages, with our 64-bit MinGW toolchain, into
# $KIT_BUILD/deps/mingw64. The sources are fetched with apt-get source through
# an apt configuration of our own under $KIT_BUILD/deps/apt, so the machine's
# apt set-up is never changed, and apt checks their signatures. A finished
# build is kept and reused: it is redone only when the pins or the toolchain
# change. A pinned version that the archive no longer holds gives way to the
# newest one of the same Debian release, with one line that says so.
#   KIT_LIB_PINS  package=version ... in place of the pins below (for the tests)
#   KIT_LIB_JOBS  parallel compile jobs (default 6)
set -euo pipefail
KIT_ROOT=$(cd "$(dirname "$0")/.." && pwd)
KIT_BUILD=${KIT_BUILD:-$KIT_ROOT/build}

# The one place where the versions are pinned: one Debian source package a line.
PINNED=(
  libarchive=3.6.2-1+deb12u5
  xz-utils=5.4.1-1+deb12u2
  bzip2=1.0.8-5
  libzstd=1.5.4+dfsg2-5
  flac=1.4.2+ds-2
)
read -r -a pins <<<"${KIT_LIB_PINS:-${PINNED[*]}}"

deps=$KIT_BUILD/deps
prefix=$deps/mingw64
stamp=$prefix/.built
cross=x86_64-w64-mingw32

# What the libraries are built with: a build made by other compilers is made again.
toolchain_line() {
  printf 'toolchain'
  dpkg-query -W -f=' ${Package}=${Version}' gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 \
    mingw-w64-x86-64-dev libz-mingw-w64-dev cmake make 2>/dev/null || true
  echo
}
wanted="pinned ${pins[*]}
$(toolchain_line)"

# A finished build is reused when it was made for these pins with this
# toolchain and its libraries still have the bytes it recorded.
if [ -f "$stamp" ] && [ "$(head -n 2 "$stamp")" = "$wanted" ] &&
   (cd "$prefix" && grep '^[0-9a-f]\{64\}  ' "$stamp" | sha256sum -c --quiet --strict >/dev/null 2>&1); then
  echo "mingw_libs: reusing the build of $(sed -n 's/^taken //p' "$stamp")"
  exit 0
fi
jobs=${KIT_LIB_JOBS:-6}
apt=$deps/apt
src=$deps/src
mkdir -p "$apt/sources" "$apt/lists/partial" "$apt/cache/archives/partial"

# The machine's own Debian sources, as deb-src, with the same key.
cat >"$apt/sources/debian-src.sources" <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
aptopts=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$apt/sources"
         -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache" -o Debug::NoLocking=1)
apt-get "${aptopts[@]}" -q update >"$apt/update.log" 2>&1 || {
  cat "$apt/update.log" >&2
  echo "mingw_libs: could not read Debian's source lists (above)" >&2
  exit 1
}

# The archive keeps only the newest version of a package in each suite: a pin
# that has left it gives way to the newest version that the release still holds.
newest_version() { # versions...
  local best=$1 v
  for v in "$@"; do
    if dpkg --compare-versions "$v" gt "$best"; then best=$v; fi
  done
  echo "$best"
}
taken=()
for pin in "${pins[@]}"; do
  pkg=${pin%%=*} version=${pin#*=}
  mapfile -t held < <(apt-cache "${aptopts[@]}" showsrc --only-source "$pkg" 2>/dev/null | sed -n 's/^Version: //p')
  if [ "${#held[@]}" -eq 0 ]; then
    echo "mingw_libs: Debian's archive holds no source package named $pkg" >&2
    exit 1
  fi
  if [[ " ${held[*]} " != *" $version "* ]]; then
    newest=$(newest_version "${held[@]}")
    echo "mingw_libs: $pkg pinned $version, taken $newest (the pinned version is no longer in the archive)"
    version=$newest
  fi
  taken+=("$pkg=$version")
done

echo "mingw_libs: building ${taken[*]}"
rm -rf "$prefix" "$src" "$deps/obj"
mkdir -p "$src" "$prefix/lib" "$prefix/include"
(cd "$src" && apt-get "${aptopts[@]}" -q source "${taken[@]}" >/dev/null 2>&1) || {
  # Run again with its output, so that the reason (a signature, a download) is seen.
  (cd "$src" && apt-get "${aptopts[@]}" source "${taken[@]}")
  exit 1
}

toolchain=$KIT_ROOT/cmake/mingw64.cmake
common=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release
        -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF)

# liblzma
xz=$(ls -d "$src"/xz-utils-*/)
cmake -S "$xz" -B "$deps/obj/xz" "${common[@]}" >/dev/null
cmake --build "$deps/obj/xz" -j "$jobs" --target liblzma >/dev/null
cp "$deps/obj/xz/liblzma.a" "$prefix/lib/"
cp -r "$xz/src/liblzma/api/lzma" "$xz/src/liblzma/api/lzma.h" "$prefix/include/"

# bzip2: its library is seven C files and a header.
bz=$(ls -d "$src"/bzip2-*/)
mkdir -p "$deps/obj/bzip2"
objs=()
for f in blocksort huffman crctable randtable compress decompress bzlib; do
  $cross-gcc-posix -O2 -D_FILE_OFFSET_BITS=64 -c "$bz/$f.c" -o "$deps/obj/bzip2/$f.o"
  objs+=("$deps/obj/bzip2/$f.o")
done
$cross-ar rcs "$prefix/lib/libbz2.a" "${objs[@]}"
cp "$bz/bzlib.h" "$prefix/include/"

# zstd: the decompressor alone (CHD images are only read), with its own
# Makefile. Its assembly Huffman decoder serves Linux and macOS only (zstd
# takes the C one elsewhere); ZSTD_NO_ASM keeps the file out of the build.
zs=$(ls -d "$src"/libzstd-*/)
make -C "$zs/lib" -j "$jobs" libzstd.a CC=$cross-gcc-posix AR=$cross-ar \
  ZSTD_LIB_COMPRESSION=0 ZSTD_LIB_DICTBUILDER=0 ZSTD_LIB_DEPRECATED=0 ZSTD_LEGACY_SUPPORT=0 \
  ZSTD_NO_ASM=1 MOREFLAGS=-D_FILE_OFFSET_BITS=64 >/dev/null
cp "$zs/lib/libzstd.a" "$prefix/lib/"
cp "$zs/lib/zstd.h" "$zs/lib/zstd_errors.h" "$prefix/include/"

# libFLAC: the C library alone, without Ogg. Code that links it defines
# FLAC__NO_DLL. The stack protector would need libssp, which nothing else links.
fl=$(ls -d "$src"/flac-*/)
cmake -S "$fl" -B "$deps/obj/flac" "${common[@]}" -DWITH_OGG=OFF -DBUILD_CXXLIBS=OFF \
  -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF -DBUILD_DOCS=OFF -DINSTALL_MANPAGES=OFF \
  -DWITH_STACK_PROTECTOR=OFF -DINSTALL_PKGCONFIG_MODULES=OFF -DINSTALL_CMAKE_CONFIG_MODULE=OFF >/dev/null
cmake --build "$deps/obj/flac" -j "$jobs" --target FLAC >/dev/null
cp "$deps/obj/flac/src/libFLAC/libFLAC.a" "$prefix/lib/"
mkdir -p "$prefix/include/FLAC"
cp "$fl"/include/FLAC/*.h "$prefix/include/FLAC/"

# libarchive: the library alone, with the decoders above and nothing else.
la=$(ls -d "$src"/libarchive-*/)
off=()
for o in ENABLE_TEST ENABLE_TAR ENABLE_CPIO ENABLE_CAT ENABLE_OPENSSL ENABLE_LIBXML2 ENABLE_EXPAT \
         ENABLE_LZ4 ENABLE_ZSTD ENABLE_LZO ENABLE_MBEDTLS ENABLE_NETTLE ENABLE_ICONV ENABLE_CNG \
         ENABLE_ACL ENABLE_XATTR ENABLE_LIBB2 ENABLE_PCREPOSIX ENABLE_INSTALL; do
  off+=(-D$o=OFF)
done
# CMake 3.25 crashes on libarchive's ZLIB_WINAPI try-run when cross-compiling;
# its answer for our zlib is known.
cmake -S "$la" -B "$deps/obj/libarchive" "${common[@]}" "${off[@]}" \
  -DENABLE_ZLIB=ON -DENABLE_BZip2=ON -DENABLE_LZMA=ON \
  -DZLIB_WINAPI_EXITCODE=1 -DZLIB_WINAPI_EXITCODE__TRYRUN_OUTPUT= \
  -DZLIB_LIBRARY=/usr/$cross/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/$cross/include \
  -DBZIP2_LIBRARIES="$prefix/lib/libbz2.a" -DBZIP2_INCLUDE_DIR="$prefix/include" \
  -DLIBLZMA_LIBRARY="$prefix/lib/liblzma.a" -DLIBLZMA_INCLUDE_DIR="$prefix/include" \
  -DCMAKE_C_FLAGS="-DLZMA_API_STATIC" >/dev/null
cmake --build "$deps/obj/libarchive" -j "$jobs" --target archive_static >/dev/null
cp "$deps/obj/libarchive/libarchive/libarchive.a" "$prefix/lib/libarchive.a" 2>/dev/null ||
  cp "$deps/obj/libarchive/libarchive/libarchive_static.a" "$prefix/lib/libarchive.a"
cp "$la/libarchive/archive.h" "$la/libarchive/archive_entry.h" "$prefix/include/"
# The licences that ship with the kit's documentation.
mkdir -p "$prefix/licences"
cp "$la/COPYING" "$prefix/licences/libarchive.txt"
cp "$xz/COPYING" "$prefix/licences/xz.txt"
cp "$bz/LICENSE" "$prefix/licences/bzip2.txt"
cp "$zs/LICENSE" "$prefix/licences/zstd.txt"
cp "$fl/COPYING.Xiph" "$prefix/licences/flac.txt"
rm -rf "$deps/obj"
# The versions built, for the release's notices and its build record.
printf '%s\n' "${taken[@]}" | tr '=' ' ' >"$prefix/versions.txt"
{
  echo "$wanted"
  echo "taken ${taken[*]}"
  (cd "$prefix" && sha256sum lib/*.a)
} >"$stamp"
