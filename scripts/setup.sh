#!/usr/bin/env bash
# Installs every tool the build and the tests use, on Debian 12, as root.
# Safe to run again: it installs only what is missing.
set -euo pipefail

need_root() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: run as root (packages must be installed: $*)" >&2
    exit 1
  fi
}

# Packages, by the command or file that shows each one is present.
declare -A wanted=(
  [cmake]=/usr/bin/cmake
  [ninja-build]=/usr/bin/ninja
  [g++]=/usr/bin/g++
  [g++-multilib]=/usr/lib/gcc/x86_64-linux-gnu/12/32/libstdc++.so
  [qemu-user-static]=/usr/bin/qemu-i386-static
  [g++-mingw-w64-i686]=/usr/bin/i686-w64-mingw32-g++
  [g++-mingw-w64-x86-64]=/usr/bin/x86_64-w64-mingw32-g++
  [wine64]=/usr/lib/wine/wine64
  [wine32:i386]=/usr/lib/wine/wine
  [wine32-preloader:i386]=/usr/lib/wine/wine-preloader
  [libgtest-dev]=/usr/src/googletest/CMakeLists.txt
  [libbenchmark-dev]=/usr/include/benchmark/benchmark.h
  [binutils-mingw-w64-i686]=/usr/bin/i686-w64-mingw32-objdump
  [python3-pefile]=/usr/lib/python3/dist-packages/pefile.py
  [pkg-config]=/usr/bin/pkg-config
  [libsndfile1-dev]=/usr/include/sndfile.h
  [sox]=/usr/bin/sox
  [espeak-ng]=/usr/bin/espeak-ng
  [clang]=/usr/bin/clang++
  [libclang-rt-14-dev]=/usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.fuzzer-x86_64.a
  [valgrind]=/usr/bin/valgrind
  # Real plug-ins of this interface, test data for the checker (black boxes).
  [dpf-plugins-vst]=/usr/lib/vst/3BandEQ-vst.so
  [zam-plugins]=/usr/lib/vst/ZamComp-vst.so
  [lsp-plugins-vst]=/usr/lib/vst/lsp-plugins/compressor-stereo.so
  [iem-plugin-suite-vst]=/usr/lib/x86_64-linux-gnu/iem-plugin-suite/vst/libStereoEncoder.so
)

missing=()
for pkg in "${!wanted[@]}"; do
  [ -e "${wanted[$pkg]}" ] || missing+=("$pkg")
done

if [ ${#missing[@]} -gt 0 ]; then
  need_root "${missing[@]}"
  export DEBIAN_FRONTEND=noninteractive
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Google Benchmark's sources, from which the cross targets build their own
# library (Debian ships it built for this machine only), as GoogleTest's
# sources serve every target.
if [ ! -e /usr/src/benchmark/CMakeLists.txt ]; then
  need_root "benchmark sources"
  sources=/etc/apt/sources.list.d/debian-sources.sources
  if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ &&
     ! grep -qs '^deb-src ' /etc/apt/sources.list; then
    printf '%s\n' 'Types: deb-src' 'URIs: http://deb.debian.org/debian' 'Suites: bookworm' \
      'Components: main' 'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg' >"$sources"
    apt-get update -q
  fi
  download=$(mktemp -d)
  chown _apt "$download" 2>/dev/null || true
  (cd "$download" && apt-get source -q --download-only benchmark)
  mkdir -p /usr/src/benchmark
  tar -xzf "$download"/benchmark_*.orig.tar.gz -C /usr/src/benchmark --strip-components=1
  rm -rf "$download"
fi

# 32-bit Linux programs: hand them to qemu when the kernel cannot run them.
probe_dir=$(mktemp -d)
trap 'rm -rf "$probe_dir"' EXIT
printf 'int main(){return 0;}\n' > "$probe_dir/p.c"
gcc -m32 "$probe_dir/p.c" -o "$probe_dir/p"
if ! "$probe_dir/p" 2>/dev/null; then
  need_root "binfmt_misc registration"
  if [ ! -e /proc/sys/fs/binfmt_misc/register ]; then
    mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
  fi
  if [ ! -e /proc/sys/fs/binfmt_misc/qemu-i386 ]; then
    printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:F' \
      > /proc/sys/fs/binfmt_misc/register
  fi
  "$probe_dir/p" || { echo "setup: 32-bit programs still cannot run" >&2; exit 1; }
fi
echo "setup: all tools present"
