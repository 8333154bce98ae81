#!/bin/sh
# The provider at work: builds libQelCryptoki, starts a private pcscd with two
# virtual readers and a virtual card in the first, and shows through
# pkcs11-tool the library information, the slots, the slots with a token and
# the token: the card is identified and served by the test card module
# (QelTestMod), named in the settings file next to the program.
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
    cmake --build "$BUILD" --target QelCryptoki velka_pcsc_run velka_test_card_module QelReaderStd \
        QelReaderPCSC2 QelReaderVirtualKeyBoard_dll QelSoftMod
fi
BUILD=$(cd "$BUILD" && pwd)

# The application's folder: the program, the provider and its modules, the
# settings and the card's description.
HOST=$(mktemp -d "${TMPDIR:-/tmp}/velka-main-job-XXXXXX")
trap 'rm -rf "$HOST"' EXIT
cp /usr/bin/pkcs11-tool "$HOST/"
for library in "$BUILD"/libQel*.so "$BUILD/tests/support/module/libQelTestMod.so"; do
    ln -s "$library" "$HOST/"
done
cat >"$HOST/QELMiddlewareConf.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<Middleware>
  <Configuration/>
  <SmartCard>
    <Test ATR="3B 8A 80 01 56 45 4C 4B 41 2D 49 53 4F 31 17" ATRMask="FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF"
          Library="QelTestMod" Aid="A000000077010800"/>
  </SmartCard>
</Middleware>
XML
cat >"$HOST/card.txt" <<'CARD'
df 3F00/aid:A000000077010800
pin 80 value="1234"
pin 81 value="12345678"
CARD

"$BUILD/tests/pcsc/velka_pcsc_run" --readers 2 --card "0=$HOST/card.txt" --card-manager -- sh -c '
set -e
for query in --show-info --list-slots --list-token-slots; do
    echo "\$ pkcs11-tool --module $1 $query"
    if [ -n "${VELKA_PKCS11_PRELOAD:-}" ]; then
        LD_PRELOAD="$VELKA_PKCS11_PRELOAD" "$0" --module "$1" $query
    else
        "$0" --module "$1" $query
    fi
done' "$HOST/pkcs11-tool" "$HOST/libQelCryptoki.so"
