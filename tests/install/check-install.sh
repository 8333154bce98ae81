#!/bin/sh
# check-install.sh BUILD_DIR INSTALL_ROOT P11KIT_MODULE_DIR PCSC_RUN
# Installs the build into a temporary folder (DESTDIR) and checks the layout,
# then, with the staged files shown at their real places in a mount namespace
# of their own (with-install.sh) and a virtual PIV card in the private pcscd:
# pkcs11-tool on the installed provider and on the installed wrapper sees
# the PIV token and no token for an unknown card; p11-kit and GnuTLS list the provider's module with that
# token; NSS
# (modutil -add), OpenSSH (ssh-keygen -D, ssh-agent -P and ssh-add -s) and
# OpenSSL through libp11 (a pkcs11: URI) use it as the README says; and a
# missing or refused settings file, a missing card module and a library
# without the module export each leave the card unrecognised with one syslog
# line naming the file.
# VELKA_PKCS11_PRELOAD is preloaded into the clients (the sanitizer runtime
# of a sanitizer build).
set -eu
build=$1 root=$2 p11kit=$3 pcsc_run=$4
here=$(cd "$(dirname "$0")" && pwd)
stage=$(mktemp -d "${TMPDIR:-/tmp}/velka-install-XXXXXX")
trap 'rm -rf "$stage"' EXIT
fail() { echo "FAILED: $*"; exit 1; }

echo "\$ DESTDIR=$stage cmake --install $build"
DESTDIR=$stage cmake --install "$build" >"$stage/install.log" || { cat "$stage/install.log"; fail "install"; }
lib=$root/lib
provider=$lib/libQelCryptoki.so
for file in "$provider" "$lib/libQelPIVMod.so" "$lib/libQelIASMod.so" "$lib/libQelSoftMod.so" \
    "$lib/libQelReaderStd.so" "$lib/libBioUtilities.so" "$lib/libQelPKCS11Wrapper.so" \
    "$lib/libQelReaderStdFRA.so" "$lib/libQelReaderPCSC2ITA.so" "$root/bin/WQCryptokiGuiSvr" \
    "$root/bin/TamsakTokenNotify" "$root/bin/PennonApp" \
    "$root/QELMiddlewareConf.xml" "$p11kit/velka.module"; do
    [ -f "$stage$file" ] || fail "not installed: $file"
done
grep -qx "module: $provider" "$stage$p11kit/velka.module" || fail "velka.module names another module"
# A second install keeps the user's settings.
echo '<!-- edited -->' >>"$stage$root/QELMiddlewareConf.xml"
DESTDIR=$stage cmake --install "$build" >"$stage/install.log"
grep -q 'edited' "$stage$root/QELMiddlewareConf.xml" || fail "a second install replaced the settings"
cp "$stage$root/QELMiddlewareConf.xml" "$stage/settings.xml"

cp /usr/bin/ssh-agent "$stage/ssh-agent" # without its set-group-id bit, the preload reaches the helper
printf '#!/bin/sh\necho 123456\n' >"$stage/askpass"
chmod +x "$stage/askpass"
printf 'Signed with the installed provider.\n' >"$stage/data.txt"

# Runs in the sandbox, once per check, each in its own mount namespace.
cat >"$stage/clients.sh" <<'CLIENTS'
set -eu
stage=$1 provider=$2 lib=$3
run() {
    echo "\$ $*"
    if [ -n "${VELKA_PKCS11_PRELOAD:-}" ]; then
        LD_PRELOAD="$VELKA_PKCS11_PRELOAD" ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" "$@"
    else
        "$@"
    fi
}
run pkcs11-tool --module "$provider" --list-token-slots
run pkcs11-tool --module "$provider" --list-slots
run pkcs11-tool --module "$provider" --read-object --type cert --id 0101 -o "$stage/piv-cert.der"
# The wrapper opens the installed provider.
run pkcs11-tool --module "$lib/libQelPKCS11Wrapper.so" --list-token-slots
# p11-kit's proxy reads the same module files as every p11-kit-aware program.
run pkcs11-tool --module "$(pkg-config --variable=proxy_module p11-kit-1)" --list-token-slots
# p11-kit's own program hangs at start, and p11tool at exit, when a sanitizer
# runtime is preloaded; the proxy above covers a sanitizer build.
if [ -z "${VELKA_PKCS11_PRELOAD:-}" ]; then
    run p11-kit list-modules
    run p11tool --list-tokens
fi

db=sql:$stage/nssdb
mkdir "$stage/nssdb"
run certutil -N -d "$db" --empty-password
run modutil -dbdir "$db" -add velka -libfile "$provider" -mechanisms FRIENDLY -force
# modutil ends with an error on the unknown card's slot; the PIV token counts.
run modutil -dbdir "$db" -list velka || true

run ssh-keygen -D "$provider"
eval "$(run "$stage/ssh-agent" -s -a "$stage/agent.sock" -P "$lib/*" | grep -v '^\$')"
agent_status=0
SSH_ASKPASS="$stage/askpass" SSH_ASKPASS_REQUIRE=force DISPLAY=:0 run ssh-add -s "$provider" &&
    run ssh-add -l || agent_status=$?
kill "$SSH_AGENT_PID"
[ $agent_status -eq 0 ]

uri='pkcs11:id=%01%01;type=private'
PKCS11_MODULE_PATH="$provider" run openssl dgst -engine pkcs11 -keyform engine -sign "$uri" \
    -passin pass:123456 -sha256 -out "$stage/data.sig" "$stage/data.txt"
openssl x509 -inform DER -in "$stage/piv-cert.der" -pubkey -noout >"$stage/piv-key.pub.pem"
run openssl dgst -sha256 -verify "$stage/piv-key.pub.pem" -signature "$stage/data.sig" "$stage/data.txt"
CLIENTS

in_sandbox() {
    "$pcsc_run" --readers 2 --piv-card 0 --card 1 -- "$here/with-install.sh" "$stage" "$root" "$p11kit" -- "$@"
}

out=$(in_sandbox sh "$stage/clients.sh" "$stage" "$provider" "$lib" 2>&1) || { printf '%s\n' "$out"; fail "a client"; }
printf '%s\n' "$out"
expect() {
    for expected in "$@"; do
        printf '%s\n' "$out" | grep -qF -- "$expected" || fail "missing: $expected"
    done
}
expect 'token label        : PIV (NPIVP Profile)' '(token not recognized)' 'Token Name: PIV (NPIVP Profile)' \
    'Verified OK'
# Directly, through the wrapper and through p11-kit's proxy.
[ "$(printf '%s\n' "$out" | grep -c 'token label        : PIV (NPIVP Profile)')" -ge 4 ] ||
    fail "the wrapper or p11-kit's proxy shows no PIV token"
[ -n "${VELKA_PKCS11_PRELOAD:-}" ] || expect "velka: $provider" '    token: PIV (NPIVP Profile)' \
    '	Label: PIV (NPIVP Profile)'
[ "$(printf '%s\n' "$out" | grep -c '^ssh-rsa ')" -ge 1 ] || fail "ssh-keygen -D showed no key"
printf '%s\n' "$out" | grep -q '^[0-9]* SHA256:.*(RSA)$' || fail "the agent holds no key of the card"

# The set-up faults, each in a fresh process: one syslog line, and the card
# present but not recognised.
warns() {
    echo "# $1"
    shift
    if ! in_sandbox sh -c 'if [ -n "${VELKA_PKCS11_PRELOAD:-}" ]; then
            # Python links no C++ runtime of its own; the sanitizer needs it there first.
            export LD_PRELOAD="$VELKA_PKCS11_PRELOAD libstdc++.so.6" \
                ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
        fi
        exec /usr/bin/python3 "$@"' install-warnings "$here/install_warnings.py" "$provider" 0 "$@" 2>&1; then
        fail "the set-up fault above"
    fi
}
settings=$stage$root/QELMiddlewareConf.xml
module=$stage$lib/libQelPIVMod.so
rm "$settings"
warns "no settings file" "settings file $root/QELMiddlewareConf.xml not found"
echo 'not a settings file' >"$settings"
warns "a settings file that is none" "settings file $root/QELMiddlewareConf.xml refused"
cp "$stage/settings.xml" "$settings"
mv "$module" "$stage/piv-module.so"
warns "the PIV module missing" "card module $lib/libQelPIVMod.so cannot be loaded ("
cp "$stage$lib/libBioUtilities.so" "$module"
warns "a library without the module export" "card module $lib/libQelPIVMod.so cannot be loaded (no getCardModule export)"
echo "The installed provider, its p11-kit module file and the README's clients all worked."
