#!/usr/bin/python3
"""Key pairs generated one after another in one process, each then used.

keypair_sequence.py MODULE PIN KIND:ID...  (KIND: ec256, ec384 or rsa2048)

Every pair is generated first; then every private key signs a SHA-256
digest with its own mechanism, and the public-key handle C_GenerateKeyPair
returned verifies it in the same session. One line per key:
  KEY <id> <kind> <signature length> verified|REFUSED
and the public key as SubjectPublicKeyInfo in pub-<id>.der, for a verifier
in another process. Exit status 0 when every key signed and verified.
"""
import hashlib
import sys

import PyKCS11
from PyKCS11.LowLevel import CKA_CLASS, CKA_EC_PARAMS, CKA_EC_POINT, CKA_ID, CKA_KEY_TYPE, \
    CKA_LABEL, CKA_MODULUS, CKA_MODULUS_BITS, CKA_PRIVATE, CKA_PUBLIC_EXPONENT, CKA_SIGN, CKA_TOKEN, \
    CKA_VERIFY, CKK_EC, CKK_RSA, CKM_ECDSA, CKM_EC_KEY_PAIR_GEN, CKM_RSA_PKCS_KEY_PAIR_GEN, \
    CKM_SHA256_RSA_PKCS, CKO_PRIVATE_KEY, CKO_PUBLIC_KEY

CURVES = {
    "ec256": bytes.fromhex("06082a8648ce3d030107"),
    "ec384": bytes.fromhex("06052b81040022"),
}
EC_ALGORITHM = bytes.fromhex("06072a8648ce3d0201")
RSA_ALGORITHM = bytes.fromhex("06092a864886f70d0101010500")


def der(tag, body):
    n = len(body)
    if n < 0x80:
        length = bytes([n])
    else:
        raw = n.to_bytes((n.bit_length() + 7) // 8, "big")
        length = bytes([0x80 | len(raw)]) + raw
    return bytes([tag]) + length + body


def integer(value):
    value = bytes(value).lstrip(b"\0")
    if not value or value[0] & 0x80:
        value = b"\0" + value
    return der(0x02, value)


def octets(value):
    # CKA_EC_POINT is the point wrapped in an OCTET STRING.
    value = bytes(value)
    if value[0] == 0x04 and value[1] == 0x81:
        return value[3:]
    if value[0] == 0x04 and value[1] == len(value) - 2:
        return value[2:]
    return value


def main():
    module, pin, keys = sys.argv[1], sys.argv[2], sys.argv[3:]
    lib = PyKCS11.PyKCS11Lib()
    lib.load(module)
    slot = lib.getSlotList(tokenPresent=True)[0]
    session = lib.openSession(slot, PyKCS11.CKF_SERIAL_SESSION | PyKCS11.CKF_RW_SESSION)
    session.login(pin)
    made = []
    for key in keys:
        kind, ident = key.split(":")
        ident_bytes = bytes.fromhex(ident)
        common = [(CKA_TOKEN, True), (CKA_ID, ident_bytes), (CKA_LABEL, "sequence-" + ident)]
        if kind == "rsa2048":
            public = common + [(CKA_CLASS, CKO_PUBLIC_KEY), (CKA_KEY_TYPE, CKK_RSA), (CKA_VERIFY, True),
                               (CKA_MODULUS_BITS, 2048), (CKA_PUBLIC_EXPONENT, (1, 0, 1))]
            private = common + [(CKA_CLASS, CKO_PRIVATE_KEY), (CKA_KEY_TYPE, CKK_RSA), (CKA_PRIVATE, True),
                                (CKA_SIGN, True)]
            mechanism = PyKCS11.Mechanism(CKM_RSA_PKCS_KEY_PAIR_GEN, None)
        else:
            public = common + [(CKA_CLASS, CKO_PUBLIC_KEY), (CKA_KEY_TYPE, CKK_EC), (CKA_VERIFY, True),
                               (CKA_EC_PARAMS, CURVES[kind])]
            private = common + [(CKA_CLASS, CKO_PRIVATE_KEY), (CKA_KEY_TYPE, CKK_EC), (CKA_PRIVATE, True),
                                (CKA_SIGN, True)]
            mechanism = PyKCS11.Mechanism(CKM_EC_KEY_PAIR_GEN, None)
        pub, priv = session.generateKeyPair(public, private, mecha=mechanism)
        made.append((kind, ident, pub, priv))

    data = b"signed in one process after every key was made"
    failures = 0
    for kind, ident, pub, priv in made:
        if kind == "rsa2048":
            mechanism = PyKCS11.Mechanism(CKM_SHA256_RSA_PKCS, None)
            message = data
            modulus, exponent = session.getAttributeValue(pub, [CKA_MODULUS, CKA_PUBLIC_EXPONENT])
            spki = der(0x30, der(0x30, RSA_ALGORITHM) +
                       der(0x03, b"\0" + der(0x30, integer(modulus) + integer(exponent))))
        else:
            mechanism = PyKCS11.Mechanism(CKM_ECDSA, None)
            message = hashlib.sha256(data).digest()
            point = session.getAttributeValue(pub, [CKA_EC_POINT])[0]
            spki = der(0x30, der(0x30, EC_ALGORITHM + CURVES[kind]) + der(0x03, b"\0" + octets(point)))
        with open("pub-%s.der" % ident, "wb") as out:
            out.write(spki)
        try:
            signature = bytes(session.sign(priv, message, mechanism))
            verified = session.verify(pub, message, signature, mechanism)
        except PyKCS11.PyKCS11Error as error:
            print("KEY %s %s error %s" % (ident, kind, error))
            failures += 1
            continue
        print("KEY %s %s %d %s" % (ident, kind, len(signature), "verified" if verified else "REFUSED"))
        failures += 0 if verified else 1
    session.logout()
    session.closeSession()
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
