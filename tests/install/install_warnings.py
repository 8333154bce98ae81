#!/usr/bin/python3
"""install_warnings.py PROVIDER SLOT EXPECTED

Run where /dev/log may be bound (with-install.sh). Binds a private syslog
socket, asks the provider twice for the token of SLOT through PyKCS11 and
checks that the answer is CKR_TOKEN_NOT_RECOGNIZED both times and that the
provider wrote exactly one line to syslog, LOG_USER and warning, holding
EXPECTED."""
import socket
import sys

import PyKCS11

LOG_USER_WARNING = "<%d>" % (1 << 3 | 4)


def main():
    provider, slot, expected = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    log = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    log.bind("/dev/log")
    log.setblocking(False)

    library = PyKCS11.PyKCS11Lib()
    library.load(provider)
    answers = []
    for _ in range(2):
        try:
            library.getTokenInfo(slot)
            answers.append("CKR_OK")
        except PyKCS11.PyKCS11Error as error:
            answers.append(PyKCS11.CKR[error.value])

    # syslog(3) sends before it returns: every line is queued by now.
    lines = []
    while True:
        try:
            lines.append(log.recv(4096).decode("utf-8", "replace"))
        except BlockingIOError:
            break
    ours = [line for line in lines if "libQelCryptoki:" in line]
    print("token answers: %s" % ", ".join(answers))
    for line in ours:
        print("syslog: %s" % line)

    failures = []
    if answers != ["CKR_TOKEN_NOT_RECOGNIZED"] * 2:
        failures.append("the token is not CKR_TOKEN_NOT_RECOGNIZED")
    if len(ours) != 1:
        failures.append("%d syslog lines instead of one" % len(ours))
    elif expected not in ours[0] or not ours[0].startswith(LOG_USER_WARNING):
        failures.append("the syslog line is not a LOG_USER warning holding: " + expected)
    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
