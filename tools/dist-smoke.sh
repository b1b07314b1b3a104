#!/usr/bin/env bash
# Builds the distribution tarball and installs it the way a Perl user would,
# away from the repository:
#   1. copies the files git tracks into a scratch folder; there perl
#      Makefile.PL, make distcheck (which must find nothing amiss) and
#      make dist make Pello-VERSION.tar.gz; prints its file list and size;
#   2. cpanm installs the tarball alone, from a folder of its own, into a new
#      local library (-L): it builds the module and runs its t/ tests;
#   3. the tarball's author tests (xt/, RELEASE_TESTING=1) run against the
#      installed module;
#   4. tools/smoke-installed.pl, run with that local library, draws a scene,
#      writes it as a GIF and reads it back; Pillow decodes the same GIF and
#      must see the same colours.
# Everything happens in a temporary folder, removed at the end.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/pello-dist.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Nothing of the caller's Perl set-up may help the install along.
unset PERL5LIB PERL5OPT PERL_LOCAL_LIB_ROOT PERL_MM_OPT PERL_MB_OPT
export PERL_CPANM_HOME="$work/cpanm" MAKEFLAGS="-j${PELLO_JOBS:-8}"

src="$work/src"
mkdir -p "$src" "$work/dist"
(cd "$top" && git ls-files -z | tar --null -T - -cf -) | tar -xf - -C "$src"
(cd "$src" && perl Makefile.PL >/dev/null && make distcheck >"$work/distcheck.log" 2>&1) \
  || { cat "$work/distcheck.log" >&2; exit 1; }
if grep -E '^(Not in MANIFEST|No such file|Missing)' "$work/distcheck.log" >&2; then
  echo "dist-smoke: make distcheck found the problems above" >&2
  exit 1
fi
(cd "$src" && make dist >/dev/null)
version=$(cd "$src" && perl -MExtUtils::MakeMaker -e 'print MM->parse_version("lib/Pello.pm")')
tarball="Pello-$version.tar.gz"
mv "$src/$tarball" "$work/dist/"
echo "dist-smoke: $tarball, $(stat -c %s "$work/dist/$tarball") bytes, $(tar -tzf "$work/dist/$tarball" | grep -vc '/$') files:"
tar -tzf "$work/dist/$tarball" | grep -v '/$' | LC_ALL=C sort | sed 's/^/    /'

local_lib="$work/local"
build_log="$PERL_CPANM_HOME/latest-build/build.log"
if ! (cd "$work/dist" && cpanm --local-lib-contained "$local_lib" "./$tarball"); then
  cat "$build_log" >&2
  echo "dist-smoke: cpanm could not install $tarball (its build log is above)" >&2
  exit 1
fi
echo "dist-smoke: the t/ tests cpanm ran during the install:"
grep -E '^(t/.* \.\.+ |All tests successful|Files=|Result:)' "$build_log" | sed 's/^/    /'

echo "dist-smoke: the tarball's author tests (xt/, RELEASE_TESTING=1) against the installed module:"
(cd "$work/dist" && tar -xzf "$tarball" \
  && cd "Pello-$version" && RELEASE_TESTING=1 perl -Mlocal::lib="$local_lib" "$(command -v prove)" xt)

perl -Mlocal::lib="$local_lib" "$top/tools/smoke-installed.pl" "$local_lib" "$work/smoke"
/usr/bin/python3 - "$work/smoke" <<'PY'
import sys
from PIL import Image
out = sys.argv[1]
image = Image.open(out + ".gif")
rgb = image.convert("RGB").tobytes()
want = open(out + ".rgb", "rb").read()
if rgb != want:
    first = next(i for i in range(min(len(rgb), len(want))) if rgb[i] != want[i]) // 3 if len(rgb) == len(want) else -1
    sys.exit("dist-smoke: Pillow decodes the GIF differently (first differing pixel %d)" % first)
print("dist-smoke: Pillow decodes the installed module's GIF to the same %dx%d colours" % image.size)
PY
