/*
 * Stands in for an RSA private key without doing any cryptography: input is gathered into one
 * block of at most getBlockLength() bytes, and the block hooks echo it or return a scripted
 * answer. signInit decides whether signUpdate feeds a digest or the stage's work buffer, and
 * signFinal turns whichever was used into the block for _signBlock. Decryption gathers in
 * stage().workBuffer() as well, so signing and decrypting should not be interleaved on one key.
 * Sign with recovery bypasses both the buffer and the digest.
 */
#include "objects/CFakePrivateKey.h"

#include <cstring>

#include "Objects/CHash.h"
#include "Objects/RsaMechanism.h"
#include "Toolbox/Win32Status.h"

namespace
{
// Length and buffer failures answer Win32 codes, while signInit refuses a mechanism with PKCS#11
// CKR_ codes, so a test has to compare against the right family.
const unsigned int kBadLength = ERROR_BAD_LENGTH;
const unsigned int kBufferTooSmall = ERROR_NOT_ENOUGH_MEMORY;
} // namespace

// The recorder is borrowed and must outlive the key, since the destructor deletes only the digest.
CFakePrivateKey::CFakePrivateKey(ICardModuleBase* module, CCallRecorder* recorder)
    : CPrivateKey(module), m_recorder(recorder), m_digest(nullptr), m_signature(0), m_useSignature(false),
      m_signBlockStatus(0), m_signBlockFinalCalls(0), m_decryptBlockInitCalls(0), m_decryptBlockFinalCalls(0)
{
    m_attributes.setInteger(CKA_KEY_TYPE, CKK_RSA);
}

CFakePrivateKey::~CFakePrivateKey()
{
    delete m_digest;
}

// The copy shares the module and recorder but starts with empty recordings, no digest and no
// scripted signature or status, because those members belong to this class and are not carried
// over here.
CCardObject* CFakePrivateKey::clone()
{
    CFakePrivateKey* copy = new CFakePrivateKey(m_cardModule, m_recorder);
    copy->copyObject(this);
    return copy;
}

unsigned int CFakePrivateKey::signInit(const _MECHANISM_PARAM& mechanism)
{
    recordCall(m_recorder, "key.signInit");
    // The old digest goes before the mechanism is checked, so a refused signInit cannot leave a
    // hash from an earlier signature behind.
    delete m_digest;
    m_digest = nullptr;
    unsigned int hash = RsaMechanism::hashOfSignMechanism(mechanism.mechanism);
    // A zero hash means the mechanism does not hash, which is accepted only for the two raw RSA
    // mechanisms.
    if (hash == 0 && mechanism.mechanism != CKM_RSA_PKCS && mechanism.mechanism != CKM_RSA_X_509)
        return CKR_MECHANISM_INVALID;
    if (mechanism.pParameter != nullptr || mechanism.ulParameterLen != 0)
        return CKR_MECHANISM_PARAM_INVALID;
    // The argument is const, so the mechanism is changed in a copy. For a hashing mechanism the
    // hook then sees CKM_RSA_PKCS, because the hash is computed here and not by the hook.
    _MECHANISM_PARAM copy = mechanism;
    if (hash != 0)
    {
        m_digest = CHash::createHash(hash);
        m_digest->digestInit(updateFlagForSign(0));
        copy.mechanism = CKM_RSA_PKCS;
    }
    stage().workBuffer().Empty();
    _signBlockInit(copy);
    return 0;
}

// Hashed data can have any length, as it goes to the digest and leaves the work buffer alone. Raw
// data must fit one block in total: with a 256-byte block, updates of 200 and 56 bytes succeed and
// one more byte answers kBadLength.
unsigned int CFakePrivateKey::signUpdate(unsigned char* data, unsigned int length)
{
    if (m_digest != nullptr)
        return m_digest->digestUpdate(data, length);
    stage().workBuffer() += CBuffer(data, static_cast<int>(length));
    return static_cast<unsigned int>(stage().workBuffer().GetLength()) > getBlockLength() ? kBadLength : 0;
}

unsigned int CFakePrivateKey::signFinal(unsigned char* data, unsigned int length, unsigned char* signature,
                                        unsigned int* signatureLength, short prepared)
{
    recordCall(m_recorder, "key.signFinal");
    unsigned int blockLength = getBlockLength();
    // A size query and a too small buffer both return before the digest or work buffer is touched,
    // so the caller can repeat the call with the same data and a larger buffer.
    if (signature == nullptr)
    {
        *signatureLength = blockLength;
        return 0;
    }
    if (*signatureLength < blockLength)
    {
        *signatureLength = blockLength;
        return kBufferTooSmall;
    }
    // Prepared data is already the complete block: it replaces whatever was staged and the digest
    // is not consulted.
    if (prepared)
    {
        stage().workBuffer().SetBuffer(data, static_cast<int>(length));
    }
    else if (m_digest != nullptr)
    {
        RsaMechanism::digestInfo(*m_digest, data, length, stage().workBuffer());
    }
    else if (length != 0)
        stage().workBuffer() += CBuffer(data, static_cast<int>(length));
    unsigned int blockSize = static_cast<unsigned int>(stage().workBuffer().GetLength());
    // This check covers all three ways of filling the buffer, so _signBlock never receives an
    // empty or oversized block from here.
    if (blockSize == 0 || blockSize > blockLength)
        return kBadLength;
    // The block hooks take the buffer address in their pointer-to-pointer argument.
    unsigned int status = _signBlock(stage().workBuffer().GetLPBYTE(), blockSize,
                                     reinterpret_cast<unsigned char**>(signature), signatureLength);
    if (status == 0)
    {
        // The capacity check above guarantees room for a full block, so a short result can be
        // widened in place. With a 256-byte block, a 20-byte result ends up at offset 236 and the
        // reported length must cover the whole field.
        RsaMechanism::alignToBlock(signature, signatureLength, blockLength);
        _signBlockFinal();
    }
    // The staged block is dropped whether or not the hook succeeded, whereas _signBlockFinal runs
    // only after success.
    stage().workBuffer().Empty();
    return status;
}

// The mechanism reaches the hook unfiltered and unchanged, unlike in signInit.
unsigned int CFakePrivateKey::signRecoverInit(const _MECHANISM_PARAM& mechanism)
{
    return _signBlockInit(mechanism);
}

unsigned int CFakePrivateKey::signRecoverFinal(const unsigned char* data, unsigned int length,
                                               unsigned char* out, unsigned int* outLength)
{
    const unsigned int blockLength = getBlockLength();
    if (out == nullptr)
    {
        *outLength = blockLength;
        return 0;
    }
    if (*outLength < blockLength)
    {
        *outLength = blockLength;
        return kBufferTooSmall;
    }
    if (length == 0 || length > blockLength)
        return kBadLength;
    // The hook takes a non-const pointer, so the data is copied into a local block. The result is
    // not aligned: 20 bytes in give 20 bytes out unless a signature is scripted.
    CBuffer block(data, static_cast<int>(length));
    const unsigned int status =
        _signBlock(block.GetLPBYTE(), length, reinterpret_cast<unsigned char**>(out), outLength);
    if (status == 0)
        _signBlockFinal();
    return status;
}

// An abort also counts as a final call, so signBlockFinalCalls() rises here as it does after a
// successful signature.
unsigned int CFakePrivateKey::signAbort()
{
    stage().workBuffer().Empty();
    _signBlockFinal();
    return 0;
}

// Ciphertext is only collected here; the output arguments are ignored and nothing is written
// before decryptFinal.
unsigned int CFakePrivateKey::decryptUpdate(unsigned char* data, unsigned int length, unsigned char*,
                                            unsigned int*)
{
    stage().workBuffer() += CBuffer(data, static_cast<int>(length));
    return static_cast<unsigned int>(stage().workBuffer().GetLength()) > getBlockLength() ? kBadLength : 0;
}

unsigned int CFakePrivateKey::decryptFinal(unsigned char* data, unsigned int length, unsigned char* out,
                                           unsigned int* outLength)
{
    // Working on a copy keeps the staged ciphertext intact during a size query, so the following
    // real call can pass the same last piece without it being appended twice.
    CBuffer input(stage().workBuffer());
    if (length != 0)
        input += CBuffer(data, static_cast<int>(length));
    unsigned int inputLength = static_cast<unsigned int>(input.GetLength());
    if (inputLength == 0 || inputLength > getBlockLength())
        return kBadLength;
    unsigned int status =
        _decryptBlock(input.GetLPBYTE(), inputLength, reinterpret_cast<unsigned char**>(out), outLength);
    // Only a call with an output buffer ends the operation, and it does so whatever status the
    // hook returned.
    if (out != nullptr)
    {
        stage().workBuffer().Empty();
        _decryptBlockFinal();
    }
    return status;
}

unsigned int CFakePrivateKey::_decryptBlockInit(const _MECHANISM_PARAM&)
{
    recordCall(m_recorder, "key._decryptBlockInit");
    ++m_decryptBlockInitCalls;
    return 0;
}

unsigned int CFakePrivateKey::_decryptBlock(unsigned char* input, unsigned int inputLength,
                                            unsigned char** output, unsigned int* outputLength)
{
    recordCall(m_recorder, "key._decryptBlock");
    // Recording comes before the output checks, so a size query followed by the real decryption
    // leaves two entries in decryptBlocks().
    m_decryptBlocks.push_back(CBuffer(input, static_cast<int>(inputLength)));
    unsigned char* out = reinterpret_cast<unsigned char*>(output);
    if (out == nullptr)
    {
        *outputLength = inputLength;
        return 0;
    }
    if (*outputLength < inputLength)
    {
        *outputLength = inputLength;
        return kBufferTooSmall;
    }
    std::memcpy(out, input, inputLength);
    *outputLength = inputLength;
    return 0;
}

unsigned int CFakePrivateKey::_decryptBlockFinal()
{
    recordCall(m_recorder, "key._decryptBlockFinal");
    ++m_decryptBlockFinalCalls;
    return 0;
}

unsigned int CFakePrivateKey::_signBlockInit(const _MECHANISM_PARAM& mechanism)
{
    recordCall(m_recorder, "key._signBlockInit");
    m_signInitMechanisms.push_back(mechanism.mechanism);
    return 0;
}

unsigned int CFakePrivateKey::_signBlock(unsigned char* input, unsigned int inputLength,
                                         unsigned char** output, unsigned int* outputLength)
{
    recordCall(m_recorder, "key._signBlock");
    // The block is stored before the scripted status is looked at, so tests can inspect the input
    // of a failed signature too. The stored copy also serves as the default result below.
    m_signBlocks.push_back(CBuffer(input, static_cast<int>(inputLength)));
    if (m_signBlockStatus != 0)
        return m_signBlockStatus;
    // The output argument carries the caller's buffer address.
    unsigned char* out = reinterpret_cast<unsigned char*>(output);
    const CBuffer& result = m_useSignature ? m_signature : m_signBlocks.back();
    unsigned int resultLength = static_cast<unsigned int>(result.GetLength());
    // On this failure *outputLength keeps the caller's capacity and is not set to the needed size,
    // unlike in _decryptBlock.
    if (resultLength > *outputLength)
        return kBufferTooSmall;
    if (resultLength != 0)
        std::memcpy(out, result.GetLPBYTE(), resultLength);
    *outputLength = resultLength;
    return 0;
}

unsigned int CFakePrivateKey::_signBlockFinal()
{
    recordCall(m_recorder, "key._signBlockFinal");
    ++m_signBlockFinalCalls;
    return 0;
}
