/*
 * Exports the PKCS#11 functions for signing, verifying, encrypting, digesting and key management,
 * and hands each call to the global cryptoki engine. Each function has the same shape: exportGuard
 * gets the function's name and a lambda, and the lambda traces the arguments, calls the engine,
 * traces the result and returns it. Nothing is checked or changed here, so null pointers and
 * lengths reach the engine as the application gave them. No state is kept here either; an
 * operation started by an Init call lives behind the session handle, and the later calls find it
 * there.
 */
#include "CCryptoki.h"
#include "ExportTrace.h"

// Starts a signing operation on the session; C_Sign then finishes it in one call, or C_SignUpdate
// and C_SignFinal do so in parts.
CK_EXPORT CK_RV C_SignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey)
{
    // The lambda captures the parameters by reference. That holds because it is run within this
    // call; it must not be stored for later, when the parameters are gone.
    return exportGuard("C_SignInit",
                       [&]() -> CK_RV
                       {
                           // The format is printf style, so the number and width of the values
                           // must match the placeholders. Pointers go through exportNumber to fit
                           // %lX. The .8 is a minimum number of digits: handle 1 prints as
                           // 0x00000001, and a longer value is not cut.
                           EXPORT_TRACE(SEV_INFO, "BEGIN C_SignInit(0x%.8lX,0x%.8lX,0x%.8lX)\r\n", hSession,
                                        exportNumber(pMechanism), hKey);
                           // Traced before the engine runs, so the log shows the mechanism even
                           // when the call then fails.
                           exportTraceMechanism(pMechanism);
                           CK_RV rv = cryptoki.signInit(hSession, pMechanism, hKey);
                           // The result is held in rv so that it can be traced and then returned
                           // unchanged.
                           EXPORT_TRACE_END("END   C_SignInit ", rv);
                           return rv;
                       });
}

// Starts signing with data recovery, where the signature itself carries the data. PKCS#11 has no
// update or final step for it, so C_SignRecover is the one call that follows.
CK_EXPORT CK_RV C_SignRecoverInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                  CK_OBJECT_HANDLE hKey)
{
    return exportGuard("C_SignRecoverInit",
                       [&]() -> CK_RV
                       {
                           EXPORT_TRACE(SEV_INFO, "BEGIN C_SignRecoverInit(0x%.8lX,0x%.8lX,0x%.8lX)\r\n",
                                        hSession, exportNumber(pMechanism), hKey);
                           CK_RV rv = cryptoki.signRecoverInit(hSession, pMechanism, hKey);
                           EXPORT_TRACE_END("END   C_SignRecoverInit ", rv);
                           return rv;
                       });
}

// Starts encryption with the given key. The data follows either whole through C_Encrypt or in
// parts through C_EncryptUpdate and C_EncryptFinal. The combined digest and sign update calls also
// rely on this operation.
CK_EXPORT CK_RV C_EncryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey)
{
    return exportGuard("C_EncryptInit",
                       [&]() -> CK_RV
                       {
                           EXPORT_TRACE(SEV_INFO, "BEGIN C_EncryptInit(0x%.8lX,0x%.8lX,0x%.8lX)\r\n",
                                        hSession, exportNumber(pMechanism), hKey);
                           exportTraceMechanism(pMechanism);
                           CK_RV rv = cryptoki.encryptInit(hSession, pMechanism, hKey);
                           EXPORT_TRACE_END("END   C_EncryptInit ", rv);
                           return rv;
                       });
}

// The counterpart of C_EncryptInit: C_Decrypt takes the whole ciphertext, C_DecryptUpdate and
// C_DecryptFinal take it in parts. The mechanism and its parameters have to match those used for
// encryption, which makes the mechanism trace useful for comparing two logs.
CK_EXPORT CK_RV C_DecryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey)
{
    return exportGuard("C_DecryptInit",
                       [&]() -> CK_RV
                       {
                           EXPORT_TRACE(SEV_INFO, "BEGIN C_DecryptInit(0x%.8lX,0x%.8lX,0x%.8lX)\r\n",
                                        hSession, exportNumber(pMechanism), hKey);
                           exportTraceMechanism(pMechanism);
                           CK_RV rv = cryptoki.decryptInit(hSession, pMechanism, hKey);
                           EXPORT_TRACE_END("END   C_DecryptInit ", rv);
                           return rv;
                       });
}

// Starts a signature check. The signature itself is not given here but at the end, to C_Verify or
// C_VerifyFinal.
CK_EXPORT CK_RV C_VerifyInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey)
{
    return exportGuard("C_VerifyInit",
                       [&]() -> CK_RV
                       {
                           EXPORT_TRACE(SEV_INFO, "BEGIN C_VerifyInit(0x%.8lX,0x%.8lX,0x%.8lX)\r\n", hSession,
                                        exportNumber(pMechanism), hKey);
                           exportTraceMechanism(pMechanism);
                           CK_RV rv = cryptoki.verifyInit(hSession, pMechanism, hKey);
                           EXPORT_TRACE_END("END   C_VerifyInit ", rv);
                           return rv;
                       });
}

// Prepares the check of a signature that contains its data. C_VerifyRecover completes it and hands
// that data back.
CK_EXPORT CK_RV C_VerifyRecoverInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                    CK_OBJECT_HANDLE hKey)
{
    return exportGuard("C_VerifyRecoverInit",
                       [&]() -> CK_RV
                       {
                           EXPORT_TRACE(SEV_INFO, "BEGIN C_VerifyRecoverInit(0x%.8lX,0x%.8lX,0x%.8lX)\r\n",
                                        hSession, exportNumber(pMechanism), hKey);
                           exportTraceMechanism(pMechanism);
                           CK_RV rv = cryptoki.verifyRecoverInit(hSession, pMechanism, hKey);
                           EXPORT_TRACE_END("END   C_VerifyRecoverInit ", rv);
                           return rv;
                       });
}

// A digest needs no key, so unlike the other Init calls this one has two values to trace. The
// session alone links it to the update and final calls that follow.
CK_EXPORT CK_RV C_DigestInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism)
{
    return exportGuard("C_DigestInit",
                       [&]() -> CK_RV
                       {
                           EXPORT_TRACE(SEV_INFO, "BEGIN C_DigestInit(0x%.8lX,0x%.8lX)\r\n", hSession,
                                        exportNumber(pMechanism));
                           exportTraceMechanism(pMechanism);
                           CK_RV rv = cryptoki.digestInit(hSession, pMechanism);
                           EXPORT_TRACE_END("END   C_DigestInit ", rv);
                           return rv;
                       });
}

// Feeds the value of a secret key into the running digest, as C_DigestUpdate does with plain
// bytes. The application passes a handle and never has to hold the key's bytes.
CK_EXPORT CK_RV C_DigestKey(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hKey)
{
    return exportGuard("C_DigestKey",
                       [&]() -> CK_RV
                       {
                           // Both arguments are plain handles, so neither needs exportNumber.
                           EXPORT_TRACE(SEV_INFO, "BEGIN C_DigestKey(0x%.8lX,0x%.8lX)\r\n", hSession, hKey);
                           CK_RV rv = cryptoki.digestKey(hSession, hKey);
                           EXPORT_TRACE_END("END   C_DigestKey ", rv);
                           return rv;
                       });
}

// Adds one part to the digest begun by C_DigestInit. How the data is split does not matter to the
// result: "ab" followed by "c" gives the same digest as "abc" at once.
CK_EXPORT CK_RV C_DigestUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen)
{
    return exportGuard("C_DigestUpdate",
                       [&]() -> CK_RV
                       {
                           EXPORT_TRACE(SEV_INFO, "BEGIN C_DigestUpdate(0x%.8lX,0x%.8lX,0x%.8lX)\r\n",
                                        hSession, exportNumber(pPart), ulPartLen);
                           CK_RV rv = cryptoki.digestUpdate(hSession, pPart, ulPartLen);
                           EXPORT_TRACE_END("END   C_DigestUpdate ", rv);
                           return rv;
                       });
}

// Adds one part of the data to be signed. It yields no output, hence there is no output buffer;
// the signature comes from C_SignFinal.
CK_EXPORT CK_RV C_SignUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen)
{
    return exportGuard("C_SignUpdate",
                       [&]() -> CK_RV
                       {
                           EXPORT_TRACE(SEV_INFO, "BEGIN C_SignUpdate(0x%.8lX,0x%.8lX,0x%.8lX)\r\n", hSession,
                                        exportNumber(pPart), ulPartLen);
                           CK_RV rv = cryptoki.signUpdate(hSession, pPart, ulPartLen);
                           EXPORT_TRACE_END("END   C_SignUpdate ", rv);
                           return rv;
                       });
}

// Adds one part of the data whose signature is being checked. The parts must arrive in the order
// in which they were signed, since the check covers them as one message.
CK_EXPORT CK_RV C_VerifyUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen)
{
    return exportGuard("C_VerifyUpdate",
                       [&]() -> CK_RV
                       {
                           // The part shows up in the log as a number and a length, not as its
                           // content.
                           EXPORT_TRACE(SEV_INFO, "BEGIN C_VerifyUpdate(0x%.8lX,0x%.8lX,0x%.8lX)\r\n",
                                        hSession, exportNumber(pPart), ulPartLen);
                           CK_RV rv = cryptoki.verifyUpdate(hSession, pPart, ulPartLen);
                           EXPORT_TRACE_END("END   C_VerifyUpdate ", rv);
                           return rv;
                       });
}

// Ends a check made in parts. The signature is input here, so its length is passed by value,
// unlike the length pointers of the other Final calls.
CK_EXPORT CK_RV C_VerifyFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen)
{
    return exportGuard("C_VerifyFinal",
                       [&]() -> CK_RV
                       {
                           EXPORT_TRACE(SEV_INFO, "BEGIN C_VerifyFinal(0x%.8lX,0x%.8lX,0x%.8lX)\r\n",
                                        hSession, exportNumber(pSignature), ulSignatureLen);
                           // A signature that does not match is reported through this return code
                           // alone, as there is no other output. The code must therefore reach the
                           // caller unchanged.
                           CK_RV rv = cryptoki.verifyFinal(hSession, pSignature, ulSignatureLen);
                           EXPORT_TRACE_END("END   C_VerifyFinal ", rv);
                           return rv;
                       });
}

// Ends a digest made in parts. In PKCS#11 a null pOut asks just for the size, and the operation
// stays open for a second call with a buffer. The null is passed on as it is, so that the engine
// can tell the two cases apart.
CK_EXPORT CK_RV C_DigestFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOut, CK_ULONG_PTR pulOutLen)
{
    return exportGuard("C_DigestFinal",
                       [&]() -> CK_RV
                       {
                           // exportValue is evaluated before the engine call, so the line reflects
                           // the length on entry and not one the engine writes back.
                           EXPORT_TRACE(SEV_INFO, "BEGIN C_DigestFinal(0x%.8lX,0x%.8lX,0x%.8lX)\r\n",
                                        hSession, exportNumber(pOut), exportValue(pulOutLen));
                           CK_RV rv = cryptoki.digestFinal(hSession, pOut, pulOutLen);
                           EXPORT_TRACE_END("END   C_DigestFinal ", rv);
                           return rv;
                       });
}

// Returns the signature over the parts given to C_SignUpdate. The length pointer works both ways:
// on entry it holds the size of the buffer, on return the size of the signature. For a 256-byte
// RSA signature, a 100-byte buffer is too small and the call has to be repeated.
CK_EXPORT CK_RV C_SignFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOut, CK_ULONG_PTR pulOutLen)
{
    return exportGuard("C_SignFinal",
                       [&]() -> CK_RV
                       {
                           EXPORT_TRACE(SEV_INFO, "BEGIN C_SignFinal(0x%.8lX,0x%.8lX,0x%.8lX)\r\n", hSession,
                                        exportNumber(pOut), exportValue(pulOutLen));
                           CK_RV rv = cryptoki.signFinal(hSession, pOut, pulOutLen);
                           EXPORT_TRACE_END("END   C_SignFinal ", rv);
                           return rv;
                       });
}

// Collects what the updates held back, such as a last padded block. An application that skips this
// call can lose the end of its ciphertext.
CK_EXPORT CK_RV C_EncryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOut, CK_ULONG_PTR pulOutLen)
{
    return exportGuard("C_EncryptFinal",
                       [&]() -> CK_RV
                       {
                           EXPORT_TRACE(SEV_INFO, "BEGIN C_EncryptFinal(0x%.8lX,0x%.8lX,0x%.8lX)\r\n",
                                        hSession, exportNumber(pOut), exportValue(pulOutLen));
                           CK_RV rv = cryptoki.encryptFinal(hSession, pOut, pulOutLen);
                           EXPORT_TRACE_END("END   C_EncryptFinal ", rv);
                           return rv;
                       });
}

// Delivers the last plaintext. With a padding mechanism the padding can be checked only here, so
// an error may still come up after every C_DecryptUpdate has succeeded.
CK_EXPORT CK_RV C_DecryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOut, CK_ULONG_PTR pulOutLen)
{
    return exportGuard("C_DecryptFinal",
                       [&]() -> CK_RV
                       {
                           EXPORT_TRACE(SEV_INFO, "BEGIN C_DecryptFinal(0x%.8lX,0x%.8lX,0x%.8lX)\r\n",
                                        hSession, exportNumber(pOut), exportValue(pulOutLen));
                           CK_RV rv = cryptoki.decryptFinal(hSession, pOut, pulOutLen);
                           EXPORT_TRACE_END("END   C_DecryptFinal ", rv);
                           return rv;
                       });
}

// Checks a signature over data given in one piece, in place of C_VerifyUpdate and C_VerifyFinal.
// Both buffers are input, so both lengths are passed by value.
CK_EXPORT CK_RV C_Verify(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                         CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen)
{
    return exportGuard(
        "C_Verify",
        [&]() -> CK_RV
        {
            EXPORT_TRACE(SEV_INFO, "BEGIN C_Verify(0x%.8lX,0x%.8lX,0x%.8lX,0x%.8lX,0x%.8lX)\r\n", hSession,
                         exportNumber(pData), ulDataLen, exportNumber(pSignature), ulSignatureLen);
            // Data comes before signature. The two pairs have the same types, so the compiler
            // would accept them swapped.
            CK_RV rv = cryptoki.verify(hSession, pData, ulDataLen, pSignature, ulSignatureLen);
            EXPORT_TRACE_END("END   C_Verify ", rv);
            return rv;
        });
}

// Digests one buffer in a single call after C_DigestInit. The output rules are those of
// C_DigestFinal: SHA-256, for instance, needs a 32-byte pOut however long the input is.
CK_EXPORT CK_RV C_Digest(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pIn, CK_ULONG ulInLen, CK_BYTE_PTR pOut,
                         CK_ULONG_PTR pulOutLen)
{
    return exportGuard(
        "C_Digest",
        [&]() -> CK_RV
        {
            EXPORT_TRACE(SEV_INFO, "BEGIN C_Digest(0x%.8lX,0x%.8lX,0x%.8lX,0x%.8lX,0x%.8lX)\r\n", hSession,
                         exportNumber(pIn), ulInLen, exportNumber(pOut), exportValue(pulOutLen));
            CK_RV rv = cryptoki.digest(hSession, pIn, ulInLen, pOut, pulOutLen);
            EXPORT_TRACE_END("END   C_Digest ", rv);
            return rv;
        });
}

// Signs in one call with the operation from C_SignRecoverInit. As the signature has to carry the
// data, the mechanism limits the input length: PKCS #1 v1.5 padding takes at least 11 bytes, so a
// 256-byte RSA key has room for 245.
CK_EXPORT CK_RV C_SignRecover(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pIn, CK_ULONG ulInLen, CK_BYTE_PTR pOut,
                              CK_ULONG_PTR pulOutLen)
{
    return exportGuard(
        "C_SignRecover",
        [&]() -> CK_RV
        {
            EXPORT_TRACE(SEV_INFO, "BEGIN C_SignRecover(0x%.8lX,0x%.8lX,0x%.8lX,0x%.8lX,0x%.8lX)\r\n",
                         hSession, exportNumber(pIn), ulInLen, exportNumber(pOut), exportValue(pulOutLen));
            CK_RV rv = cryptoki.signRecover(hSession, pIn, ulInLen, pOut, pulOutLen);
            EXPORT_TRACE_END("END   C_SignRecover ", rv);
            return rv;
        });
}

// Encrypts a whole message and ends the operation. The ciphertext can be longer than the input:
// AES-CBC with padding turns 16 bytes into 32, because a full block of padding is added. Callers
// should size pOut by a length query and not by ulInLen.
CK_EXPORT CK_RV C_Encrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pIn, CK_ULONG ulInLen, CK_BYTE_PTR pOut,
                          CK_ULONG_PTR pulOutLen)
{
    return exportGuard(
        "C_Encrypt",
        [&]() -> CK_RV
        {
            EXPORT_TRACE(SEV_INFO, "BEGIN C_Encrypt(0x%.8lX,0x%.8lX,0x%.8lX,0x%.8lX,0x%.8lX)\r\n", hSession,
                         exportNumber(pIn), ulInLen, exportNumber(pOut), exportValue(pulOutLen));
            CK_RV rv = cryptoki.encrypt(hSession, pIn, ulInLen, pOut, pulOutLen);
            EXPORT_TRACE_END("END   C_Encrypt ", rv);
            return rv;
        });
}

// Encrypts one part and leaves the operation open. The output may be shorter than the input, since
// a block cipher can keep an incomplete block for later: with 16-byte blocks, 20 bytes in may give
// 16 out, with 4 waiting for the next part.
CK_EXPORT CK_RV C_EncryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pIn, CK_ULONG ulInLen,
                                CK_BYTE_PTR pOut, CK_ULONG_PTR pulOutLen)
{
    return exportGuard(
        "C_EncryptUpdate",
        [&]() -> CK_RV
        {
            EXPORT_TRACE(SEV_INFO, "BEGIN C_EncryptUpdate(0x%.8lX,0x%.8lX,0x%.8lX,0x%.8lX,0x%.8lX)\r\n",
                         hSession, exportNumber(pIn), ulInLen, exportNumber(pOut), exportValue(pulOutLen));
            CK_RV rv = cryptoki.encryptUpdate(hSession, pIn, ulInLen, pOut, pulOutLen);
            EXPORT_TRACE_END("END   C_EncryptUpdate ", rv);
            return rv;
        });
}

// Decrypts a whole message and ends the operation. The plaintext may turn out shorter than the
// ciphertext once padding is removed, so the caller must use the length written back through
// pulOutLen, not the size of its buffer.
CK_EXPORT CK_RV C_Decrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pIn, CK_ULONG ulInLen, CK_BYTE_PTR pOut,
                          CK_ULONG_PTR pulOutLen)
{
    return exportGuard(
        "C_Decrypt",
        [&]() -> CK_RV
        {
            EXPORT_TRACE(SEV_INFO, "BEGIN C_Decrypt(0x%.8lX,0x%.8lX,0x%.8lX,0x%.8lX,0x%.8lX)\r\n", hSession,
                         exportNumber(pIn), ulInLen, exportNumber(pOut), exportValue(pulOutLen));
            CK_RV rv = cryptoki.decrypt(hSession, pIn, ulInLen, pOut, pulOutLen);
            EXPORT_TRACE_END("END   C_Decrypt ", rv);
            return rv;
        });
}

// Decrypts one part. With padding, the last full block may be held back until C_DecryptFinal,
// since only then is it known to be the last one. A part can therefore succeed with less output
// than expected.
CK_EXPORT CK_RV C_DecryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pIn, CK_ULONG ulInLen,
                                CK_BYTE_PTR pOut, CK_ULONG_PTR pulOutLen)
{
    return exportGuard(
        "C_DecryptUpdate",
        [&]() -> CK_RV
        {
            EXPORT_TRACE(SEV_INFO, "BEGIN C_DecryptUpdate(0x%.8lX,0x%.8lX,0x%.8lX,0x%.8lX,0x%.8lX)\r\n",
                         hSession, exportNumber(pIn), ulInLen, exportNumber(pOut), exportValue(pulOutLen));
            CK_RV rv = cryptoki.decryptUpdate(hSession, pIn, ulInLen, pOut, pulOutLen);
            EXPORT_TRACE_END("END   C_DecryptUpdate ", rv);
            return rv;
        });
}

// Runs two operations over the same plaintext: it is added to the digest and encrypted into pOut.
// C_DigestInit and C_EncryptInit must both have been called on the session, and each operation
// needs its own Final call afterwards.
CK_EXPORT CK_RV C_DigestEncryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pIn, CK_ULONG ulInLen,
                                      CK_BYTE_PTR pOut, CK_ULONG_PTR pulOutLen)
{
    return exportGuard(
        "C_DigestEncryptUpdate",
        [&]() -> CK_RV
        {
            EXPORT_TRACE(SEV_INFO, "BEGIN C_DigestEncryptUpdate(0x%.8lX,0x%.8lX,0x%.8lX,0x%.8lX,0x%.8lX)\r\n",
                         hSession, exportNumber(pIn), ulInLen, exportNumber(pOut), exportValue(pulOutLen));
            // A single engine call serves both operations, so one return code stands for the pair.
            CK_RV rv = cryptoki.digestEncryptUpdate(hSession, pIn, ulInLen, pOut, pulOutLen);
            EXPORT_TRACE_END("END   C_DigestEncryptUpdate ", rv);
            return rv;
        });
}

// The reverse of C_DigestEncryptUpdate: pIn is ciphertext, and the digest runs over the plaintext
// recovered from it. The digest thus equals the one made while encrypting, provided the same data
// comes back.
CK_EXPORT CK_RV C_DecryptDigestUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pIn, CK_ULONG ulInLen,
                                      CK_BYTE_PTR pOut, CK_ULONG_PTR pulOutLen)
{
    return exportGuard(
        "C_DecryptDigestUpdate",
        [&]() -> CK_RV
        {
            EXPORT_TRACE(SEV_INFO, "BEGIN C_DecryptDigestUpdate(0x%.8lX,0x%.8lX,0x%.8lX,0x%.8lX,0x%.8lX)\r\n",
                         hSession, exportNumber(pIn), ulInLen, exportNumber(pOut), exportValue(pulOutLen));
            CK_RV rv = cryptoki.decryptDigestUpdate(hSession, pIn, ulInLen, pOut, pulOutLen);
            EXPORT_TRACE_END("END   C_DecryptDigestUpdate ", rv);
            return rv;
        });
}

// Signs and encrypts one part in the same step. The signature covers the plaintext in pIn, not the
// ciphertext written to pOut. It needs active signing and encryption operations, and C_SignFinal
// and C_EncryptFinal to end them.
CK_EXPORT CK_RV C_SignEncryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pIn, CK_ULONG ulInLen,
                                    CK_BYTE_PTR pOut, CK_ULONG_PTR pulOutLen)
{
    return exportGuard(
        "C_SignEncryptUpdate",
        [&]() -> CK_RV
        {
            EXPORT_TRACE(SEV_INFO, "BEGIN C_SignEncryptUpdate(0x%.8lX,0x%.8lX,0x%.8lX,0x%.8lX,0x%.8lX)\r\n",
                         hSession, exportNumber(pIn), ulInLen, exportNumber(pOut), exportValue(pulOutLen));
            CK_RV rv = cryptoki.signEncryptUpdate(hSession, pIn, ulInLen, pOut, pulOutLen);
            EXPORT_TRACE_END("END   C_SignEncryptUpdate ", rv);
            return rv;
        });
}

// Decrypts one part and adds the recovered plaintext to a running signature check. The plaintext
// is handed out part by part before the check has an answer; that comes with C_VerifyFinal.
CK_EXPORT CK_RV C_DecryptVerifyUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pIn, CK_ULONG ulInLen,
                                      CK_BYTE_PTR pOut, CK_ULONG_PTR pulOutLen)
{
    return exportGuard(
        "C_DecryptVerifyUpdate",
        [&]() -> CK_RV
        {
            EXPORT_TRACE(SEV_INFO, "BEGIN C_DecryptVerifyUpdate(0x%.8lX,0x%.8lX,0x%.8lX,0x%.8lX,0x%.8lX)\r\n",
                         hSession, exportNumber(pIn), ulInLen, exportNumber(pOut), exportValue(pulOutLen));
            CK_RV rv = cryptoki.decryptVerifyUpdate(hSession, pIn, ulInLen, pOut, pulOutLen);
            EXPORT_TRACE_END("END   C_DecryptVerifyUpdate ", rv);
            return rv;
        });
}

// Here pIn is the signature and pOut receives the data recovered from it. The return code says
// whether the signature is valid, so the output means something only when the call succeeded.
CK_EXPORT CK_RV C_VerifyRecover(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pIn, CK_ULONG ulInLen,
                                CK_BYTE_PTR pOut, CK_ULONG_PTR pulOutLen)
{
    return exportGuard(
        "C_VerifyRecover",
        [&]() -> CK_RV
        {
            EXPORT_TRACE(SEV_INFO, "BEGIN C_VerifyRecover(0x%.8lX,0x%.8lX,0x%.8lX,0x%.8lX,0x%.8lX)\r\n",
                         hSession, exportNumber(pIn), ulInLen, exportNumber(pOut), exportValue(pulOutLen));
            CK_RV rv = cryptoki.verifyRecover(hSession, pIn, ulInLen, pOut, pulOutLen);
            EXPORT_TRACE_END("END   C_VerifyRecover ", rv);
            return rv;
        });
}

// Signs a whole message in one call after C_SignInit, with the same length query as C_SignFinal.
// An application commonly calls it twice, first with a null pOut for the size, and both calls
// appear in the log.
CK_EXPORT CK_RV C_Sign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pIn, CK_ULONG ulInLen, CK_BYTE_PTR pOut,
                       CK_ULONG_PTR pulOutLen)
{
    return exportGuard(
        "C_Sign",
        [&]() -> CK_RV
        {
            // This format has a blank before the fourth value, which the similar lines above lack;
            // a tool that reads the log by exact text has to allow for it.
            EXPORT_TRACE(SEV_INFO, "BEGIN C_Sign(0x%.8lX,0x%.8lX,0x%.8lX, 0x%.8lX,0x%.8lX)\r\n", hSession,
                         exportNumber(pIn), ulInLen, exportNumber(pOut), exportValue(pulOutLen));
            CK_RV rv = cryptoki.sign(hSession, pIn, ulInLen, pOut, pulOutLen);
            EXPORT_TRACE_END("END   C_Sign ", rv);
            return rv;
        });
}

// Creates a secret key from a mechanism and a template. ulCount is the number of attributes in
// pTemplate, not a size in bytes. The new object's handle comes back through phKey.
CK_EXPORT CK_RV C_GenerateKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                              CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phKey)
{
    return exportGuard("C_GenerateKey",
                       [&]() -> CK_RV
                       {
                           EXPORT_TRACE(SEV_INFO,
                                        "BEGIN C_GenerateKey(0x%.8lX,0x%.8lX,0x%.8lX,0x%.8lX,0x%.8lX)\r\n",
                                        hSession, exportNumber(pMechanism), exportNumber(pTemplate), ulCount,
                                        exportValue(phKey));
                           exportTraceMechanism(pMechanism);
                           // The template is traced apart from the BEGIN line, which holds just
                           // its number and its count.
                           exportTraceTemplate("Object template = \r\n", pTemplate, ulCount, false);
                           CK_RV rv = cryptoki.generateKey(hSession, pMechanism, pTemplate, ulCount, phKey);
                           EXPORT_TRACE_END("END   C_GenerateKey ", rv);
                           return rv;
                       });
}

// Creates a public and a private key in one call. Each half has its own template and count, so an
// attribute meant for both keys has to appear in both templates.
CK_EXPORT CK_RV C_GenerateKeyPair(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                  CK_ATTRIBUTE_PTR pPublicKeyTemplate, CK_ULONG ulPublicKeyAttributeCount,
                                  CK_ATTRIBUTE_PTR pPrivateKeyTemplate, CK_ULONG ulPrivateKeyAttributeCount,
                                  CK_OBJECT_HANDLE_PTR phPublicKey, CK_OBJECT_HANDLE_PTR phPrivateKey)
{
    return exportGuard("C_GenerateKeyPair",
                       [&]() -> CK_RV
                       {
                           // The two adjacent string literals are joined by the compiler into one
                           // format with eight placeholders, matching the eight values below. A
                           // value added here needs a placeholder in one of the halves.
                           EXPORT_TRACE(SEV_INFO,
                                        "BEGIN C_GenerateKeyPair(0x%.8lX, 0x%.8lX, 0x%.8lX, 0x%.8lX, "
                                        "0x%.8lX, 0x%.8lX, 0x%.8lX, 0x%.8lX)\r\n",
                                        hSession, exportNumber(pMechanism), exportNumber(pPublicKeyTemplate),
                                        ulPublicKeyAttributeCount, exportNumber(pPrivateKeyTemplate),
                                        ulPrivateKeyAttributeCount, exportValue(phPublicKey),
                                        exportValue(phPrivateKey));
                           exportTraceMechanism(pMechanism);
                           // The public template is traced first, in the order of the parameters;
                           // the headings tell the two apart in the log.
                           exportTraceTemplate("Public Key template = \r\n", pPublicKeyTemplate,
                                               ulPublicKeyAttributeCount, false);
                           exportTraceTemplate("Private Key template = \r\n", pPrivateKeyTemplate,
                                               ulPrivateKeyAttributeCount, false);
                           // Templates and handles go public first, private second. The types are
                           // the same on both sides, so a mix-up would compile without a warning.
                           CK_RV rv = cryptoki.generateKeyPair(
                               hSession, pMechanism, pPublicKeyTemplate, ulPublicKeyAttributeCount,
                               pPrivateKeyTemplate, ulPrivateKeyAttributeCount, phPublicKey, phPrivateKey);
                           EXPORT_TRACE_END("END   C_GenerateKeyPair ", rv);
                           return rv;
                       });
}

// Exports the key hKey in a form encrypted under hWrappingKey. The result is a byte string, so
// pWrappedKey and its length follow the size query rules of the other output buffers.
CK_EXPORT CK_RV C_WrapKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                          CK_OBJECT_HANDLE hWrappingKey, CK_OBJECT_HANDLE hKey, CK_BYTE_PTR pWrappedKey,
                          CK_ULONG_PTR pulWrappedKeyLen)
{
    return exportGuard(
        "C_WrapKey",
        [&]() -> CK_RV
        {
            EXPORT_TRACE(SEV_INFO,
                         "BEGIN C_WrapKey(0x%.8lX, 0x%.8lX, 0x%.8lX, 0x%.8lX, 0x%.8lX, 0x%.8lX)\r\n",
                         hSession, exportNumber(pMechanism), hWrappingKey, hKey, exportNumber(pWrappedKey),
                         exportValue(pulWrappedKeyLen));
            exportTraceMechanism(pMechanism);
            // The wrapping key comes before the key being wrapped. Both are plain object handles,
            // so the order here is the only thing that keeps their roles apart.
            CK_RV rv =
                cryptoki.wrapKey(hSession, pMechanism, hWrappingKey, hKey, pWrappedKey, pulWrappedKeyLen);
            EXPORT_TRACE_END("END   C_WrapKey ", rv);
            return rv;
        });
}

// Takes a wrapped key and makes a new key object from it. The bytes supply the key's value and the
// template supplies further attributes, which is why both are passed. On success the application
// gets a handle, not the key's bytes.
CK_EXPORT CK_RV C_UnwrapKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                            CK_OBJECT_HANDLE hUnwrappingKey, CK_BYTE_PTR pWrappedKey,
                            CK_ULONG ulWrappedKeyLen, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulAttributeCount,
                            CK_OBJECT_HANDLE_PTR phKey)
{
    return exportGuard(
        "C_UnwrapKey",
        [&]() -> CK_RV
        {
            // The line has seven placeholders for seven values: the template's number follows
            // directly after that of the wrapped key.
            EXPORT_TRACE(
                SEV_INFO,
                "BEGIN C_UnwrapKey(0x%.8lX, 0x%.8lX, 0x%.8lX, 0x%.8lX, 0x%.8lX, 0x%.8lX, 0x%.8lX)\r\n",
                hSession, exportNumber(pMechanism), hUnwrappingKey, exportNumber(pWrappedKey),
                exportNumber(pTemplate), ulAttributeCount, exportValue(phKey));
            exportTraceMechanism(pMechanism);
            exportTraceTemplate("Key template = \r\n", pTemplate, ulAttributeCount, false);
            CK_RV rv = cryptoki.unwrapKey(hSession, pMechanism, hUnwrappingKey, pWrappedKey, ulWrappedKeyLen,
                                          pTemplate, ulAttributeCount, phKey);
            EXPORT_TRACE_END("END   C_UnwrapKey ", rv);
            return rv;
        });
}

// Makes a new key from the existing key hBaseKey. The mechanism and its parameters decide how the
// value is computed, and the template describes the new object, not the base key.
CK_EXPORT CK_RV C_DeriveKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                            CK_OBJECT_HANDLE hBaseKey, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulAttributeCount,
                            CK_OBJECT_HANDLE_PTR phKey)
{
    return exportGuard(
        "C_DeriveKey",
        [&]() -> CK_RV
        {
            EXPORT_TRACE(SEV_INFO,
                         "BEGIN C_DeriveKey(0x%.8lX, 0x%.8lX, 0x%.8lX, 0x%.8lX, 0x%.8lX, 0x%.8lX)\r\n",
                         hSession, exportNumber(pMechanism), hBaseKey, exportNumber(pTemplate),
                         ulAttributeCount, exportValue(phKey));
            exportTraceMechanism(pMechanism);
            // The last argument is true here, while the other template traces pass false.
            exportTraceTemplate("new Key template = \r\n", pTemplate, ulAttributeCount, true);
            CK_RV rv = cryptoki.deriveKey(hSession, pMechanism, hBaseKey, pTemplate, ulAttributeCount, phKey);
            EXPORT_TRACE_END("END   C_DeriveKey ", rv);
            return rv;
        });
}
