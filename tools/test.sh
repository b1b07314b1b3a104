#!/usr/bin/env bash
# Builds Pello and runs every test:
#   0. the generated fonts checked against their generator (tools/gen_fonts.py --check)
#   1. the C++ unit tests, cross-checks, fuzz replays and Perl tests (CMake/CTest)
#   2. the same again with AddressSanitizer and UndefinedBehaviorSanitizer,
#      then the threaded C++ tests with ThreadSanitizer
#   3. the classic route: perl Makefile.PL && make && make test
#   4. each fuzzer for a short, bounded time (PELLO_FUZZ_SECONDS, default 20)
#   5. the distribution: MANIFEST checked against git, then the tarball of
#      make dist installed with cpanm into a temporary local library (its t/
#      tests run there), its author tests and a smoke script run against it
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash tools/install-deps.sh test
jobs=$(nproc)
werror=OFF
[ "${CI:-}" = true ] && werror=ON
passed=0

echo "== generated sources: the built-in fonts are what tools/gen_fonts.py makes"
python3 tools/gen_fonts.py --check
passed=$((passed + 1))

echo "== build and test"
cmake -S . -B build -DPELLO_WERROR=$werror >/dev/null
cmake --build build -j"$jobs"
(cd build && ctest --output-on-failure -j"$jobs")
passed=$((passed + 1))

echo "== build and test with ASan and UBSan"
cmake -S . -B build-asan -DPELLO_SANITIZE=ON -DPELLO_WERROR=$werror >/dev/null
cmake --build build-asan -j"$jobs"
(cd build-asan && ctest --output-on-failure -j"$jobs")
passed=$((passed + 1))

# The tests of everything that runs on helper threads, under ThreadSanitizer
# (a fork with threads alive is outside what it follows: WorkersFork runs in
# the other builds).
echo "== threaded tests with ThreadSanitizer"
tsan_tests=(test_workers test_line_batch test_path_batch test_draw test_copy test_png test_gif_read)
cmake -S . -B build-tsan -DPELLO_TSAN=ON -DPELLO_WERROR=$werror >/dev/null
cmake --build build-tsan -j"$jobs" --target "${tsan_tests[@]}"
for t in "${tsan_tests[@]}"; do
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 build-tsan/$t --gtest_filter=-WorkersFork.* --gtest_brief=1
done
passed=$((passed + 1))

echo "== classic build: perl Makefile.PL && make && make test"
classic="$top/build-classic"
rm -rf "$classic" && mkdir -p "$classic"
tar --exclude='./build*' --exclude='./.git' --exclude='./gallery' -cf - . | tar -xf - -C "$classic"
(cd "$classic" && perl Makefile.PL >/dev/null && make -j"$jobs" >/dev/null && make test)
(cd "$classic" && perl -Mblib -MPello -e 'print join(",", Pello::Image->new(100,50)->getBounds), "\n"') | grep -qx '100,50'
passed=$((passed + 1))

echo "== fuzzing, ${PELLO_FUZZ_SECONDS:-20}s per target"
bash fuzz/run.sh "${PELLO_FUZZ_SECONDS:-20}"
passed=$((passed + 1))

echo "== distribution: MANIFEST, make dist, cpanm install of the tarball, author tests, smoke"
bash tools/check-manifest.sh
bash tools/dist-smoke.sh
passed=$((passed + 1))

echo "suites: $passed passed, 0 failed"
