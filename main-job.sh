#!/bin/sh
# The provider at work, as a demonstration: builds what it needs (the build's
# output goes to a log file), starts a private pcscd with six virtual
# readers, a virtual card in the first, a virtual PIV card in the second, a
# virtual Sorvan V3 card in the third, a virtual Sorvan 2.2 card in the
# fourth, a virtual minidriver-layout card in the fifth and a virtual Parvis
# Classic card with secure messaging in the sixth, and shows step by
# step through
# pkcs11-tool the library, the slots and the tokens. The first card is
# identified and served by the test card module (QelTestMod), the PIV card by
# the PIV module (QelPIVMod), the Sorvan V3 card by its module
# (QelSorvanV3Mod), the Sorvan 2.2 card by its module (QelSorvan22Mod), the
# minidriver-layout card by QelMSFTMod, the Parvis Classic card by its module
# (QelParvisClassicMod), all named in the settings file next to the program, which
# also holds the Sorvan V3 test transport key (SorvanV3/TransportKey) that
# opens the card's SCP01 channel for its PIN commands, and the Parvis Classic
# test key-encryption key (ParvisClassic/KeyEncryptionKey) that opens the
# secure-messaging keys of the card's key file. The first card holds an RSA key pair
# made for the run: pkcs11-tool lists the objects after a login and signs
# with SHA256-RSA-PKCS on the card, and OpenSSL checks the signature against
# the public half. On the PIV card pkcs11-tool lists the keys and
# certificates after a PIN login and signs with its PIV Authentication key
# (9A), and OpenSSL checks that signature against the certificate
# pkcs11-tool read from the card. On the Sorvan V3 card pkcs11-tool logs in
# under the secure channel, generates an RSA key pair on the card, signs with
# SHA256-RSA-PKCS, and OpenSSL checks the signature against the public half
# pkcs11-tool read from the card. On the Sorvan 2.2 card it makes an RSA key
# pair and lists the objects after a login. Onto the minidriver-layout card
# pkcs11-tool imports an RSA key made for the run, signs with it on the card
# after a PIN login, and OpenSSL checks the signature against the key's
# public half; it also generates a P-256 key pair on the card and lists the
# keys from a new process. On the Parvis Classic card it writes a data
# object under the secured PIN login and lists the objects after a login.
# A summary ends it: the tokens seen and the
# signatures verified.
# With real readers no pcscd of our own is needed: install (see README.md).
#
# VELKA_BUILD_DIR picks another build tree (default build/release);
# VELKA_MAIN_JOB_NO_BUILD=1 uses it as it is; JOBS sets the build's
# parallelism (default: the number of processors); VELKA_PKCS11_PRELOAD is
# preloaded into pkcs11-tool (the sanitizer runtime of a sanitizer build).
set -eu
cd "$(dirname "$0")"
BUILD=${VELKA_BUILD_DIR:-build/release}
if [ -z "${VELKA_MAIN_JOB_NO_BUILD:-}" ]; then
    mkdir -p "$BUILD"
    log=$BUILD/main-job-build.log
    echo "Building the provider, the PIV module and the test harness in $BUILD (output in $log)"
    if ! { cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release &&
        cmake --build "$BUILD" -j "${JOBS:-$(nproc)}" --target QelCryptoki QelPIVMod QelSorvanV3Mod QelSorvan22Mod \
            QelMSFTMod QelParvisClassicMod velka_pcsc_run \
            velka_test_card_module QelReaderStd QelReaderPCSC2 QelReaderVirtualKeyBoard_dll QelSoftMod; } \
        >"$log" 2>&1; then
        tail -n 30 "$log"
        echo "The build failed; its whole output is in $log" >&2
        exit 1
    fi
fi
BUILD=$(cd "$BUILD" && pwd)

# The application's folder: the program, the provider and its modules, the
# settings and the card's description.
HOST=$(mktemp -d "${TMPDIR:-/tmp}/velka-main-job-XXXXXX")
trap 'rm -rf "$HOST"' EXIT
cp /usr/bin/pkcs11-tool "$HOST/"
for library in "$BUILD"/libQel*.so "$BUILD/QelPIVMod/libQelPIVMod.so" "$BUILD/QelSorvanV3Mod/libQelSorvanV3Mod.so" \
    "$BUILD/QelSorvan22Mod/libQelSorvan22Mod.so" "$BUILD/QelMSFTMod/libQelMSFTMod.so" \
    "$BUILD/QelParvisClassicMod/libQelParvisClassicMod.so" \
    "$BUILD/tests/support/module/libQelTestMod.so"; do
    ln -s "$library" "$HOST/"
done
cat >"$HOST/QELMiddlewareConf.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<Middleware>
  <Configuration>
    <!-- The virtual card's test key, not a real card's. -->
    <SorvanV3 TransportKey="404142434445464748494A4B4C4D4E4F"/>
    <!-- The virtual Parvis Classic card's test key-encryption key. -->
    <ParvisClassic KeyEncryptionKey="0F1E2D3C4B5A69788796A5B4C3D2E1F0"/>
  </Configuration>
  <SmartCard>
    <Test ATR="3B 8A 80 01 56 45 4C 4B 41 2D 49 53 4F 31 17" ATRMask="FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF"
          Library="QelTestMod" Aid="A000000077010800"/>
    <PIV ATR="3B 8C 80 01 56 45 4C 4B 41 2D 50 49 56 00 00 00 00" ATRMask="FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF 00 00"
         Library="QelPIVMod" Aid="A000000308000010000100"/>
    <SorvanV3 ATR="3B 89 80 01 56 45 4C 4B 41 2D 53 56 33 46" ATRMask="FF FF FF FF FF FF FF FF FF FF FF FF FF FF"
              Library="QelSorvanV3Mod" Aid="A0000000770100700A1000F100000100"/>
    <Sorvan22 ATR="3B 8A 80 01 56 45 4C 4B 41 2D 53 56 32 32 76" ATRMask="FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF"
              Library="QelSorvan22Mod" Aid="A000000077010303"/>
    <MSFT ATR="3B 8C 80 01 56 45 4C 4B 41 2D 4D 53 46 54 00 00 00" ATRMask="FF FF FF FF FF FF FF FF FF FF FF FF FF FF 00 00 00"
          Library="QelMSFTMod" Aid="A000000308000010000100"/>
    <ParvisClassic ATR="3B 8A 80 01 56 45 4C 4B 41 2D 50 56 43 31 07" ATRMask="FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF"
                   Library="QelParvisClassicMod" Aid="A0000000770103000610000000000002"/>
  </SmartCard>
</Middleware>
XML
cat >"$HOST/card.txt" <<'CARD'
df 3F00/aid:A000000077010800
pin 80 value="1234"
pin 81 value="12345678"
CARD

openssl genrsa -out "$HOST/card-key.pem" 2048 2>/dev/null
openssl rsa -in "$HOST/card-key.pem" -pubout -out "$HOST/card-key.pub.pem" 2>/dev/null
openssl genrsa -out "$HOST/msft-key.pem" 2048 2>/dev/null
openssl rsa -in "$HOST/msft-key.pem" -outform DER -out "$HOST/msft-key.der" 2>/dev/null
openssl rsa -in "$HOST/msft-key.pem" -pubout -out "$HOST/msft-key.pub.pem" 2>/dev/null
printf 'Signed on the card by the main job.\n' >"$HOST/data.txt"

# The steps run in the sandbox; their output is kept for the summary.
status=0
{
    "$BUILD/tests/pcsc/velka_pcsc_run" --readers 6 --card "0=$HOST/card.txt" --card-key "$HOST/card-key.pem" \
        --piv-card 1 --sorvan-card 2 --sorvan22-card 3 --minidriver-card 4 --parvis-card 5 -- sh -c '
set -e
tool() {
    echo "\$ pkcs11-tool --module $*"
    if [ -n "${VELKA_PKCS11_PRELOAD:-}" ]; then
        LD_PRELOAD="$VELKA_PKCS11_PRELOAD" "$0" --module "$@"
    else
        "$0" --module "$@"
    fi
}
# pkcs11-tool leaks some of what it lists, writes or exports (certificate subjects,
# data object fields, an exported public key); under a sanitizer build that
# leak is the client'"'"'s, not ours.
tool_listing_objects() {
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" tool "$@"
}
step() {
    printf "\n== %s\n" "$*"
}
step "1. The library"
tool "$1" --show-info
step "2. The readers, each a slot, with the token its card became"
tool "$1" --list-slots
step "3. The test card: its objects after a login, a signature made on the card, checked by OpenSSL"
tool "$1" --login --pin 1234 --list-objects
tool "$1" --login --pin 1234 --sign --id 01 -m SHA256-RSA-PKCS -i "$2/data.txt" -o "$2/data.sig"
echo "\$ openssl dgst -sha256 -verify card-key.pub.pem -signature data.sig data.txt"
openssl dgst -sha256 -verify "$2/card-key.pub.pem" -signature "$2/data.sig" "$2/data.txt"
step "4. The PIV card: keys and certificates after a PIN login, a signature with the PIV Authentication key, checked by OpenSSL against the card'"'"'s certificate"
tool_listing_objects "$1" --slot-index 1 --login --pin 123456 --list-objects
tool "$1" --slot-index 1 --login --pin 123456 --sign --id 0101 -m SHA256-RSA-PKCS -i "$2/data.txt" -o "$2/piv.sig"
tool "$1" --slot-index 1 --read-object --type cert --id 0101 -o "$2/piv-cert.der"
echo "\$ openssl x509 -inform DER -in piv-cert.der -pubkey -noout >piv-key.pub.pem"
openssl x509 -inform DER -in "$2/piv-cert.der" -pubkey -noout >"$2/piv-key.pub.pem"
echo "\$ openssl dgst -sha256 -verify piv-key.pub.pem -signature piv.sig data.txt"
openssl dgst -sha256 -verify "$2/piv-key.pub.pem" -signature "$2/piv.sig" "$2/data.txt"
step "5. The Sorvan V3 card: a login whose VERIFY travels in the SCP01 channel, a key pair made on the card, a signature checked by OpenSSL"
tool "$1" --slot-index 2 --login --pin 1234 --keypairgen --key-type rsa:2048 --id 10 --label main-job
tool_listing_objects "$1" --slot-index 2 --login --pin 1234 --list-objects
tool "$1" --slot-index 2 --login --pin 1234 --sign --id 10 -m SHA256-RSA-PKCS -i "$2/data.txt" -o "$2/sorvan.sig"
tool_listing_objects "$1" --slot-index 2 --read-object --type pubkey --id 10 -o "$2/sorvan-key.der"
echo "\$ openssl dgst -sha256 -verify sorvan-key.der -keyform DER -signature sorvan.sig data.txt"
openssl dgst -sha256 -verify "$2/sorvan-key.der" -keyform DER -signature "$2/sorvan.sig" "$2/data.txt"
step "6. The Sorvan 2.2 card: a key pair made on the card, then its objects after a login"
tool "$1" --slot-index 3 --login --pin 1234 --keypairgen --key-type rsa:2048 --id 45 --label "Main job key"
tool_listing_objects "$1" --slot-index 3 --login --pin 1234 --list-objects
step "7. The minidriver-layout card: an RSA key imported, a signature made on the card and checked by OpenSSL, a P-256 key pair generated on the card, the keys listed again"
tool_listing_objects "$1" --slot-index 4 --login --pin 123456 --write-object "$2/msft-key.der" --type privkey --id 00 --label imported
tool "$1" --slot-index 4 --login --pin 123456 --sign --id 00 -m SHA256-RSA-PKCS -i "$2/data.txt" -o "$2/msft.sig"
echo "\$ openssl dgst -sha256 -verify msft-key.pub.pem -signature msft.sig data.txt"
openssl dgst -sha256 -verify "$2/msft-key.pub.pem" -signature "$2/msft.sig" "$2/data.txt"
tool_listing_objects "$1" --slot-index 4 --login --pin 123456 --keypairgen --key-type EC:prime256v1 --label generated
tool_listing_objects "$1" --slot-index 4 --login --pin 123456 --list-objects
step "8. The Parvis Classic card: a data object written under the secured PIN login, then its objects after a login"
tool_listing_objects "$1" --slot-index 5 --login --pin 1234 --write-object "$2/data.txt" --type data --label "Main job notes"
tool_listing_objects "$1" --slot-index 5 --login --pin 1234 --list-objects' \
        "$HOST/pkcs11-tool" "$HOST/libQelCryptoki.so" "$HOST" 2>&1 || echo $? >"$HOST/status"
} | tee "$HOST/steps.log"
[ ! -f "$HOST/status" ] || status=$(cat "$HOST/status")

# "<reader>: <label or model>, serial <number>" for each token of step 2.
tokens=$(sed -n '/^== 2\./,/^== 3\./p' "$HOST/steps.log" | awk '
    /^Slot / { reader = $0; sub(/^Slot [^:]*: /, "", reader); label = ""; model = "" }
    /^  token label/ { label = $0; sub(/^[^:]*: */, "", label) }
    /^  token model/ { model = $0; sub(/^[^:]*: */, "", model) }
    /^  serial num/ { serial = $0; sub(/^[^:]*: */, "", serial)
        printf "  %s: %s, serial %s\n", reader, label != "" ? label : model, serial; count++ }
    END { if (count == 0) print "  none" }')
verified=$(grep -cx 'Verified OK' "$HOST/steps.log" || true)
echo
echo "== Summary"
echo "Tokens seen:"
printf '%s\n' "$tokens"
echo "Signatures verified by OpenSSL: $verified of 4"
if [ "$status" -ne 0 ]; then
    echo "A step failed (status $status)." >&2
    exit "$status"
fi
