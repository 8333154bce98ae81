#!/bin/sh
# Runs the README's main-job command and checks what pkcs11-tool showed: the
# library, both virtual readers as slots, the card in the first one and the
# PIV card in the second as tokens, their key objects (and the PIV card's
# certificates), a signature made on each card that OpenSSL verified, the
# Sorvan 2.2 card as a token whose key pair made on the card is listed, and
# the summary naming them.
out=$("$1/main-job.sh" 2>&1)
rc=$?
printf '%s\n' "$out"
[ $rc -eq 0 ] || exit $rc
for expected in 'Manufacturer     VORMAX' 'Slot 0 (0x0): Velka Virtual Reader 0 00 00' \
    'Slot 1 (0x1): Velka Virtual Reader 0 00 01' 'token manufacturer : VORMAX' 'token model        : Nimbo v8.1' \
    'serial num         : 012AB3FF00000000' 'Private Key Object; RSA' 'Public Key Object; RSA 2048 bits' \
    'Using signature algorithm SHA256-RSA-PKCS' 'Verified OK' 'token label        : PIV (NPIVP Profile)' \
    'Certificate Object; type = X.509 cert' 'label:      Private Key for PIV Authentication' \
    'label:      Public Key for PIV Authentication' 'Signatures verified by OpenSSL: 2 of 2' \
    '  Velka Virtual Reader 0 00 01: PIV (NPIVP Profile), serial ' \
    '  Velka Virtual Reader 1 00 01: Sorvan Test Token, serial ' 'label:      Main job key'; do
    printf '%s\n' "$out" | grep -qF "$expected" || { echo "missing: $expected"; exit 1; }
done
# One verified signature from each card.
[ "$(printf '%s\n' "$out" | grep -cx 'Verified OK')" -eq 2 ] || { echo "missing: a second Verified OK"; exit 1; }
