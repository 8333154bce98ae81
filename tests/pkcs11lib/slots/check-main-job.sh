#!/bin/sh
# Runs the README's main-job command and checks what pkcs11-tool showed: the
# library, both virtual readers as slots, the card in the first one and the
# PIV card in the second and the minidriver-layout card in the fourth as
# tokens, their key objects (and the PIV card's certificates), a signature
# made on each of these cards that OpenSSL verified, and the summary.
out=$("$1/main-job.sh" 2>&1)
rc=$?
printf '%s\n' "$out"
[ $rc -eq 0 ] || exit $rc
for expected in 'Manufacturer     VORMAX' 'Slot 0 (0x0): Velka Virtual Reader 0 00 00' \
    'Slot 1 (0x1): Velka Virtual Reader 0 00 01' 'token manufacturer : VORMAX' 'token model        : Nimbo v8.1' \
    'serial num         : 012AB3FF00000000' 'Private Key Object; RSA' 'Public Key Object; RSA 2048 bits' \
    'Using signature algorithm SHA256-RSA-PKCS' 'Verified OK' 'token label        : PIV (NPIVP Profile)' \
    'Certificate Object; type = X.509 cert' 'label:      Private Key for PIV Authentication' \
    'label:      Public Key for PIV Authentication' 'Signatures verified by OpenSSL: 3 of 3' \
    'token label        : Parvis MSFT Smart Card' 'Public Key Object; EC  EC_POINT 256 bits' \
    '  Velka Virtual Reader 0 00 01: PIV (NPIVP Profile), serial '; do
    printf '%s\n' "$out" | grep -qF "$expected" || { echo "missing: $expected"; exit 1; }
done
# One verified signature from each signing card.
[ "$(printf '%s\n' "$out" | grep -cx 'Verified OK')" -eq 3 ] || { echo "missing: a third Verified OK"; exit 1; }
