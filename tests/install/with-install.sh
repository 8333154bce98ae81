#!/bin/sh
# with-install.sh STAGE INSTALL_ROOT P11KIT_MODULE_DIR -- COMMAND [ARGUMENT...]
# Runs COMMAND in a mount namespace of its own in which what `cmake --install`
# staged under STAGE (with DESTDIR) shows at its real places: the install
# root beside what the machine has there, and p11-kit's module folder with
# only the staged module file (the machine's modules stay out of the test:
# p11-kit-trust, for one, hangs at load under a preloaded sanitizer runtime).
# /dev/log is a socket of the test's. The machine's folders stay as they are.
set -eu
if [ "${1:-}" != --mounted ]; then
    exec unshare -m --propagation private "$0" --mounted "$@"
fi
shift
stage=$1 root=$2 p11kit=$3
shift 4

# Overlays the staged copy of a folder onto its first ancestor that exists
# here; the staged files win, the machine's stay visible.
show_staged() {
    at=$1
    while [ ! -d "$at" ]; do at=$(dirname "$at"); done
    [ -d "$stage$at" ] || return 0
    mount -t overlay velka-install -o "lowerdir=$stage$at:$at" "$at"
}
show_staged "$root"
if [ -d "$p11kit" ]; then
    mount --bind "$stage$p11kit" "$p11kit"
else
    show_staged "$p11kit"
fi

# A writable /dev over the machine's, so that the test can bind /dev/log; the
# shared-memory and terminal mounts come back on top of it.
scratch=$(mktemp -d "$stage/dev-XXXXXX")
mkdir "$scratch/old" "$scratch/upper" "$scratch/work"
mount --rbind /dev "$scratch/old"
mount -t overlay velka-dev -o "lowerdir=/dev,upperdir=$scratch/upper,workdir=$scratch/work" /dev
for sub in shm pts mqueue; do
    if mountpoint -q "$scratch/old/$sub"; then
        mount --rbind "$scratch/old/$sub" "/dev/$sub"
    fi
done
exec "$@"
