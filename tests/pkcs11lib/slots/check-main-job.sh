#!/bin/sh
# Runs the README's main-job command and checks what pkcs11-tool showed: the
# library, both virtual readers as slots, the card in the first one as a
# token.
out=$("$1/main-job.sh" 2>&1)
rc=$?
printf '%s\n' "$out"
[ $rc -eq 0 ] || exit $rc
for expected in 'Manufacturer     VORMAX' 'Slot 0 (0x0): Velka Virtual Reader 0 00 00' \
    'Slot 1 (0x1): Velka Virtual Reader 0 00 01' 'token manufacturer : VORMAX' 'token model        : Nimbo v8.1' \
    'serial num         : 012AB3FF00000000'; do
    printf '%s\n' "$out" | grep -qF "$expected" || { echo "missing: $expected"; exit 1; }
done
