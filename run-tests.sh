#!/bin/sh
# Installs what is missing, checks formatting, includes and layering, then
# builds and runs every test twice: as shipped (Release) and under
# AddressSanitizer + UndefinedBehaviorSanitizer, runs the engine's thread
# tests under ThreadSanitizer, then fuzzes for a bounded time.
set -eu
cd "$(dirname "$0")"
ROOT=$(pwd)

missing=""
for p in $(grep -v '^#' tools/debian-packages.txt); do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
    if [ "$(id -u)" = 0 ]; then
        apt-get update -qq
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing
    else
        echo "Missing packages. Run as root:" >&2
        echo "  apt-get install -y$missing" >&2
        exit 1
    fi
fi

# Source checks first: they take seconds and say exactly what is wrong.
tools/format-tree --check
tools/qualify-includes --check
tools/check-layers

JOBS=${JOBS:-$(nproc)}
# A client the package list installs (pkcs11-tool, the libp11 engine) that
# is missing fails its tests here instead of skipping them.
export VELKA_REQUIRE_CLIENTS=1
run() {
    dir=$1; shift
    cmake -S "$ROOT" -B "$dir" -G Ninja "$@"
    cmake --build "$dir" -j "$JOBS"
    ctest --test-dir "$dir" -j "$JOBS" --output-on-failure --timeout 900
}

run build/release -DCMAKE_BUILD_TYPE=Release
# A forbidden include, quoted or angled, fails both the layering check and
# the compile against the layer's include tree.
tools/check-layers-probe build/release
# LeakSanitizer does not follow __tls_get_addr: its record of dynamic TLS
# goes stale when images are loaded and unloaded again (each test reloads
# the provider and its modules), and walking a stale entry now and then
# crashed its tracer after the test had passed. Static TLS stays a root.
export ASAN_OPTIONS=detect_leaks=1:intercept_tls_get_addr=0 UBSAN_OPTIONS=print_stacktrace=1
run build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELKA_SANITIZE=ON -DVELKA_BUILD_BENCH=OFF
# The thread tests once more under ThreadSanitizer: the programs that
# velka_discover_tests marks THREADS, without the tests that drive a real
# client (those cannot load a ThreadSanitizer build).
cmake -S "$ROOT" -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELKA_TSAN=ON -DVELKA_BUILD_BENCH=OFF
cmake --build build/tsan -j "$JOBS" --target velka_thread_tests
TSAN_OPTIONS="suppressions=$ROOT/tests/support/tsan.supp" ctest --test-dir build/tsan -j "$JOBS" \
    --output-on-failure --timeout 300 -L threads -LE clients --no-tests=error
# The libFuzzer harnesses, built with clang, 30 s each, as many at once as
# there are processors.
tools/run-fuzz 30
echo "All tests passed (Release, ASan/UBSan, the thread tests under TSan) and the fuzz runs found nothing."
