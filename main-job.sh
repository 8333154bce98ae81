#!/bin/sh
# The provider at work: builds libQelCryptoki, starts a private pcscd with two
# virtual readers and a virtual card in the first, and shows through
# pkcs11-tool the library information, the slots and the slots with a token.
# With real readers no pcscd of our own is needed: point any PKCS#11
# application at build/release/libQelCryptoki.so.
#
# VELKA_BUILD_DIR picks another build tree (default build/release);
# VELKA_MAIN_JOB_NO_BUILD=1 uses it as it is; VELKA_PKCS11_PRELOAD is
# preloaded into pkcs11-tool (the sanitizer runtime of a sanitizer build).
set -eu
cd "$(dirname "$0")"
BUILD=${VELKA_BUILD_DIR:-build/release}
if [ -z "${VELKA_MAIN_JOB_NO_BUILD:-}" ]; then
    cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$BUILD" --target QelCryptoki velka_pcsc_run
fi
BUILD=$(cd "$BUILD" && pwd)
exec "$BUILD/tests/pcsc/velka_pcsc_run" --readers 2 --card 0 -- sh -c '
set -e
for query in --show-info --list-slots --list-token-slots; do
    echo "\$ pkcs11-tool --module $0 $query"
    if [ -n "${VELKA_PKCS11_PRELOAD:-}" ]; then
        LD_PRELOAD="$VELKA_PKCS11_PRELOAD" pkcs11-tool --module "$0" $query
    else
        pkcs11-tool --module "$0" $query
    fi
done' "$BUILD/libQelCryptoki.so"
