#!/bin/sh
# Runs the README's main-job command and checks what pkcs11-tool showed: the
# library, the six virtual readers as slots, the card in the first one, the
# PIV card in the second, the Sorvan V3 card in the third, the Sorvan 2.2
# card in the fourth, the minidriver-layout card in the fifth and the Parvis
# Classic card in the sixth as tokens, their key objects (and the PIV card's
# certificates, the Parvis Classic card's data object), a signature made on
# each signing card that OpenSSL verified, and the summary naming them.
out=$("$1/main-job.sh" 2>&1)
rc=$?
printf '%s\n' "$out"
[ $rc -eq 0 ] || exit $rc
for expected in 'Manufacturer     VORMAX' 'Slot 0 (0x0): Velka Virtual Reader 0 00 00' \
    'Slot 1 (0x1): Velka Virtual Reader 0 00 01' 'token manufacturer : VORMAX' 'token model        : Nimbo v8.1' \
    'Slot 2 (0x2): Velka Virtual Reader 1 00 00' 'token label        : Sorvan V3 Test Token' \
    'serial num         : 012AB3FF00000000' 'Private Key Object; RSA' 'Public Key Object; RSA 2048 bits' \
    'Using signature algorithm SHA256-RSA-PKCS' 'Verified OK' 'token label        : PIV (NPIVP Profile)' \
    'Certificate Object; type = X.509 cert' 'label:      Private Key for PIV Authentication' \
    'label:      Public Key for PIV Authentication' 'Signatures verified by OpenSSL: 4 of 4' \
    '  Velka Virtual Reader 0 00 01: PIV (NPIVP Profile), serial ' \
    '  Velka Virtual Reader 1 00 00: Sorvan V3 Test Token, serial ' 'label:      main-job' \
    '  Velka Virtual Reader 1 00 01: Sorvan Test Token, serial ' 'label:      Main job key' \
    '  Velka Virtual Reader 2 00 00: Parvis MSFT Smart Card, serial ' 'Public Key Object; EC  EC_POINT 256 bits' \
    '  Velka Virtual Reader 2 00 01: Parvis Classic, serial ' "label:          'Main job notes'"; do
    printf '%s\n' "$out" | grep -qF "$expected" || { echo "missing: $expected"; exit 1; }
done
# One verified signature from each signing card.
[ "$(printf '%s\n' "$out" | grep -cx 'Verified OK')" -eq 4 ] || { echo "missing: a Verified OK of each card"; exit 1; }
