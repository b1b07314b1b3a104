#!/usr/bin/env bash
# Installs the Debian packages Pello's build and tests need, if any is missing.
#   tools/install-deps.sh build     compiler, CMake, Perl headers
#   tools/install-deps.sh test      + GoogleTest, Google Benchmark, clang's fuzzer
#                                     runtime, and the independent references
#                                     (Pillow, giflib's tools, X11 bitmaps, gifsicle,
#                                     pngquant as the quantiser's judge, NumPy,
#                                     Cairo for the paths' cross-check),
#                                     and what the distribution check runs
#                                     (cpanm, local::lib, the POD and Changes
#                                     checkers, pkg-config)
#   tools/install-deps.sh peers     + what the side-by-side benchmarks run
set -euo pipefail
level=${1:-test}
packages=(g++ make cmake perl)   # Debian's perl brings its headers (libperl5.xx)
# PNG: libspng reads, zlib deflates, libdeflate inflates, all found by pkg-config
packages+=(pkg-config libspng-dev zlib1g-dev libdeflate-dev)
# Photos: libjpeg-turbo reads JPEG, libwebp (and its demuxer) reads WebP
packages+=(libjpeg62-turbo-dev libwebp-dev)
case $level in
  build) ;;
  test) packages+=(googletest libgtest-dev libbenchmark-dev clang libclang-rt-14-dev
                   python3 python3-pil giflib-tools xbitmaps gifsicle
                   cpanminus liblocal-lib-perl libtest-pod-perl libtest-pod-coverage-perl
                   libcpan-changes-perl pkg-config pngcheck pngquant python3-numpy libjpeg-turbo-progs webp
                   python3-skimage libcairo2-dev) ;;
  peers) packages+=(googletest libgtest-dev libbenchmark-dev clang libclang-rt-14-dev
                    python3 python3-pil giflib-tools xbitmaps build-essential libgif-dev
                    libimager-perl xfonts-base gifsicle hyperfine
                    pngcheck libpng-dev libvips-tools python3-numpy python3-skimage pngquant libcairo2-dev) ;;
  *) echo "usage: $0 build|test|peers" >&2; exit 2 ;;
esac
# netpbm's xbmtopbm judges the XBM reader in the X11 bitmaps cross-check.
[ "$level" = build ] || packages+=(netpbm)
# The built-in fonts' generator, checked by the test command, reads X11's
# misc-fixed fonts through pcf2bdf.
[ "$level" = build ] || packages+=(xfonts-base pcf2bdf)
# Scalable text: FreeType and HarfBuzz for every build, DejaVu Sans for its
# tests and the demo, and Pillow's text layout library for the cross-check.
packages+=(pkg-config libfreetype-dev libharfbuzz-dev fonts-dejavu-core)
[ "$level" = build ] || packages+=(libraqm0)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
sudo=
[ "$(id -u)" -eq 0 ] || sudo=sudo
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
