#!/usr/bin/python3
"""A triple-DES key made on the token, then used as an application would.

des3_operations.py MODULE PIN KEY IV DATA   (hexadecimal key, IV and data)

After a login, C_CreateObject makes a token DES3 key of KEY; the data is
enciphered with CKM_DES3_ECB and CKM_DES3_CBC (IV), and MACed with
CKM_DES3_MAC. One line per result, for the caller to compare:
  ECB <hex>
  CBC <hex>
  MAC <hex>
Exit status 0 when every operation answered.
"""
import sys

import PyKCS11
from PyKCS11.LowLevel import CKA_CLASS, CKA_DECRYPT, CKA_ENCRYPT, CKA_KEY_TYPE, CKA_LABEL, CKA_PRIVATE, \
    CKA_SIGN, CKA_TOKEN, CKA_VALUE, CKA_VERIFY, CKK_DES3, CKM_DES3_CBC, CKM_DES3_ECB, CKM_DES3_MAC, \
    CKO_SECRET_KEY


def main():
    module, pin, key, iv, data = sys.argv[1:6]
    library = PyKCS11.PyKCS11Lib()
    library.load(module)
    slot = library.getSlotList(tokenPresent=True)[0]
    session = library.openSession(slot, PyKCS11.CKF_SERIAL_SESSION | PyKCS11.CKF_RW_SESSION)
    session.login(pin)
    handle = session.createObject([
        (CKA_CLASS, CKO_SECRET_KEY), (CKA_KEY_TYPE, CKK_DES3), (CKA_TOKEN, True), (CKA_PRIVATE, True),
        (CKA_LABEL, "des3"), (CKA_VALUE, bytes.fromhex(key)), (CKA_ENCRYPT, True), (CKA_DECRYPT, True),
        (CKA_SIGN, True), (CKA_VERIFY, True)])
    plain = bytes.fromhex(data)
    ecb = bytes(session.encrypt(handle, plain, PyKCS11.Mechanism(CKM_DES3_ECB, None)))
    print("ECB " + ecb.hex())
    cbc = bytes(session.encrypt(handle, plain, PyKCS11.Mechanism(CKM_DES3_CBC, bytes.fromhex(iv))))
    print("CBC " + cbc.hex())
    mac = bytes(session.sign(handle, plain, PyKCS11.Mechanism(CKM_DES3_MAC, None)))
    print("MAC " + mac.hex())
    session.logout()
    session.closeSession()


if __name__ == "__main__":
    main()
