#!/usr/bin/env bash
# Installs everything the build and the tests need on a Debian 12 machine, as root.
# Idempotent: when every package and the zstd and libdeflate sources are present it only checks
# and returns.
set -euo pipefail

packages=(
  g++-mingw-w64-x86-64 g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  libz-mingw-w64-dev wine wine64 googletest libgtest-dev libzstd-dev zlib1g-dev zstd
  cmake ninja-build g++ libcli11-dev libicu-dev libssl-dev clang-14 libclang-rt-14-dev dpkg-dev gnuplot-nox
  osslsigncode openssl xvfb x11-utils imagemagick
)

# Where the upstream zstd and libdeflate sources (from Debian's source packages) are kept;
# outside git.
deps_dir=${PYXARO_DEPS_DIR:-/var/cache/pyxaro-onefile}

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

updated=0
apt_update() {
  if [ "$updated" -eq 0 ]; then
    "${sudo_cmd[@]}" apt-get update -qq
    updated=1
  fi
}

if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  apt_update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# A deb-src entry with the same URI and suite as the machine's main Debian entry, so that
# `apt-get source` can fetch the upstream zstd and libdeflate sources for the Windows build.
src_list=/etc/apt/sources.list.d/pyxaro-onefile-src.sources
add_src_list() {
  if [ ! -f "$src_list" ]; then
    uri=http://deb.debian.org/debian
    suite=bookworm
    signed=/usr/share/keyrings/debian-archive-keyring.gpg
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
      # The first stanza of the deb822 file is the main archive.
      uri=$(awk '/^URIs:/{print $2; exit}' /etc/apt/sources.list.d/debian.sources)
      suite=$(awk '/^Suites:/{print $2; exit}' /etc/apt/sources.list.d/debian.sources)
    elif [ -f /etc/apt/sources.list ]; then
      read -r _ uri suite _ < <(grep -E '^deb\s' /etc/apt/sources.list | grep -v security | head -n 1)
    fi
    printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: main\nSigned-By: %s\n' \
      "$uri" "$suite" "$signed" | "${sudo_cmd[@]}" tee "$src_list" >/dev/null
    updated=0
  fi
  apt_update
}

if ! ls "$deps_dir"/zstd-*/lib/zstd.h >/dev/null 2>&1; then
  add_src_list
  mkdir -p "$deps_dir"
  (cd "$deps_dir" && apt-get source -qq --download-only libzstd >/dev/null &&
    dpkg-source -x --skip-patches "$(ls -t libzstd_*.dsc | head -n 1)" >/dev/null 2>&1 || true)
  # dpkg-source names the folder libzstd-<version>; keep a stable zstd-<version> name.
  for d in "$deps_dir"/libzstd-*/; do
    [ -d "$d" ] || continue
    v=$(basename "$d"); v=${v#libzstd-}
    rm -rf "$deps_dir/zstd-$v"
    mv "$d" "$deps_dir/zstd-$v"
  done
  ls "$deps_dir"/zstd-*/lib/zstd.h >/dev/null 2>&1 || { echo "setup: zstd source not found in $deps_dir" >&2; exit 1; }
fi
# libdeflate's CRC-32 (carry-less multiplication where the processor has it), compiled into the
# launcher from Debian's libdeflate source package; dpkg-source names the folder
# libdeflate-<version> already.
if ! ls "$deps_dir"/libdeflate-*/lib/crc32.c >/dev/null 2>&1; then
  add_src_list
  mkdir -p "$deps_dir"
  (cd "$deps_dir" && apt-get source -qq --download-only libdeflate >/dev/null &&
    dpkg-source -x --skip-patches "$(ls -t libdeflate_*.dsc | head -n 1)" >/dev/null 2>&1 || true)
  ls "$deps_dir"/libdeflate-*/lib/crc32.c >/dev/null 2>&1 ||
    { echo "setup: libdeflate source not found in $deps_dir" >&2; exit 1; }
fi
echo "setup: ready (zstd source: $(ls -d "$deps_dir"/zstd-* | head -n 1)," \
  "libdeflate source: $(ls -d "$deps_dir"/libdeflate-*/ | head -n 1 | sed 's:/$::'))"
