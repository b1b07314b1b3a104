#!/usr/bin/env bash
# Runs the Perl test suite under valgrind's memcheck against the module built
# in build/: any invalid read or write, or use of uninitialised memory, fails
# the run. (Leaks are not counted: the interpreter itself does not free
# everything at exit.)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$top" -B "$top/build" >/dev/null
cmake --build "$top/build" -j"$(nproc)" --target pello_perl >/dev/null
cd "$top"
PERL5LIB="$top/build/perl:$top/lib" prove -j"$(nproc)" \
  --exec "valgrind -q --error-exitcode=99 --leak-check=no --track-origins=yes --suppressions=$top/tools/valgrind-perl.supp perl" t/
