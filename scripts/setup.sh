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

# The Debian packages the build and the tests use, asked of dpkg by name.
packages=(
  cmake ninja-build g++ g++-multilib qemu-user-static
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-i686
  wine64 wine32:i386 wine32-preloader:i386
  libgtest-dev libbenchmark-dev python3-pefile pkg-config
  # The Python module, its tests, and pip install . without a download.
  pybind11-dev python3-dev python3-numpy python3-pytest python3-setuptools python3-wheel
  python3-pip python3-venv
  libsndfile1-dev libflac-dev libsoxr-dev libsmf-dev libglib2.0-dev
  sox espeak-ng bc clang clang-format clang-tidy libclang-rt-14-dev valgrind doxygen
  # The Debian package, its man pages and its checks.
  dpkg-dev help2man lintian groff-base bash-completion
  # Real plug-ins of this interface, test data for the tools (black boxes).
  dpf-plugins-vst zam-plugins lsp-plugins-vst iem-plugin-suite-vst dragonfly-reverb-vst
)

installed() { [ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null)" = installed ]; }

missing=()
for pkg in "${packages[@]}"; do
  installed "$pkg" || missing+=("$pkg")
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
