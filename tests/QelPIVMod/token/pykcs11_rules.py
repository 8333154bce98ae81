#!/usr/bin/python3
"""PKCS#11 2.20 answers of the provider seen through PyKCS11 on the first
token. PyKCS11 always passes a length pointer, so the one call it cannot
make (C_Digest without one) goes through ctypes to the same library.
Usage: pykcs11_rules.py provider"""
import ctypes
import hashlib
import sys

import PyKCS11


class Mechanism(ctypes.Structure):
    _fields_ = [("mechanism", ctypes.c_ulong), ("parameter", ctypes.c_void_p), ("length", ctypes.c_ulong)]


def expect(what, got, wanted):
    if got != wanted:
        print("%s: 0x%X, not 0x%X" % (what, got, wanted))
        sys.exit(1)


def error_of(call):
    try:
        call()
    except PyKCS11.PyKCS11Error as error:
        return error.value
    return PyKCS11.CKR_OK


def main():
    library = PyKCS11.PyKCS11Lib()
    library.load(sys.argv[1])
    slot = library.getSlotList(tokenPresent=True)[0]
    session = library.openSession(slot)

    # C_GenerateRandom of no bytes is a success.
    expect("C_GenerateRandom of 0 bytes", error_of(lambda: session.generateRandom(0)), PyKCS11.CKR_OK)

    # A digest the token does not list fails at C_DigestInit.
    expect("C_DigestInit of an unlisted mechanism",
           error_of(lambda: session.digestSession(PyKCS11.Mechanism(PyKCS11.CKM_RIPEMD160, None))),
           PyKCS11.CKR_MECHANISM_INVALID)

    # C_Digest without a length pointer fails and ends the digest.
    raw = ctypes.CDLL(sys.argv[1])
    handle = ctypes.c_ulong(session.session.value())
    sha256 = Mechanism(PyKCS11.CKM_SHA256, None, 0)
    data = b"the message"
    expect("C_DigestInit", raw.C_DigestInit(handle, ctypes.byref(sha256)), PyKCS11.CKR_OK)
    out = ctypes.create_string_buffer(32)
    expect("C_Digest without a length pointer", raw.C_Digest(handle, data, ctypes.c_ulong(len(data)), out, None),
           PyKCS11.CKR_ARGUMENTS_BAD)
    # The next digest starts and gives the right value.
    digest = bytes(session.digest(data, PyKCS11.Mechanism(PyKCS11.CKM_SHA256, None)))
    if digest != hashlib.sha256(data).digest():
        print("the digest after the failed call is wrong")
        return 1

    session.closeSession()
    print("all rules held")
    return 0


sys.exit(main())
