// The minidriver card's private keys on a scripted reader: import pieces,
// the host-built signing blocks, unpadding, ECDSA answers, repetitions and
// removal.
#include <gtest/gtest.h>

#include "MSFTLibrary/MSFTECCPrivateKey.h"
#include "MSFTLibrary/MSFTRSAPrivateKey.h"
#include "module/MsftTestReader.h"
#include "objects/PivKeyMaterial.h"

namespace
{

using namespace msfttest;
using pivtest::bignum;
using pivtest::Pkey;

// The SCARD constants are signed on some platforms; the casts let them be compared with the
// unsigned status values.
const unsigned int kInvalid = static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
const unsigned int kUnexpected = static_cast<unsigned int>(SCARD_E_UNEXPECTED);

// The data field of a short or extended command.
Bytes dataOf(const Bytes& apdu)
{
    // Five bytes are the header and one length byte, so there is no data field.
    if (apdu.size() <= 5)
        return Bytes();
    // A fifth byte other than 0 is a one-byte length. A trailing Le byte is left out, because just
    // the announced bytes are copied.
    if (apdu[4] != 0x00)
        return Bytes(apdu.begin() + 5, apdu.begin() + 5 + apdu[4]);
    // Extended form: after the 00 come two length bytes, high byte first. 01 0C gives 268, the
    // size of the modulus piece of a 2048-bit key.
    const size_t n = (static_cast<size_t>(apdu[5]) << 8) | apdu[6];
    return Bytes(apdu.begin() + 7, apdu.begin() + 7 + static_cast<long>(n));
}

// The size is compared first, since std::equal would otherwise read past the end of a shorter
// command.
bool startsWith(const Bytes& bytes, const Bytes& prefix)
{
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// The RSA GENERAL AUTHENTICATE answer of a 128-byte result.
Bytes rsa1024Answer(const Bytes& result)
{
    // 83 is 131: the 128 bytes of the result and the three bytes 82 81 80 in front of them. The
    // status is already part of the answer, so callers pass an empty one to the reader.
    return cat({fromHex("7C 81 83 82 81 80"), result, fromHex("90 00")});
}

_MECHANISM_PARAM mechanism(unsigned long type)
{
    // The braces clear the remaining fields, so the mechanism carries no parameter. This matters
    // because a parameter can make an init fail.
    _MECHANISM_PARAM m{};
    m.mechanism = type;
    return m;
}

class MSFTPrivateKeyTest : public MsftModuleFixture
{
protected:
    void SetUp() override
    {
        MsftModuleFixture::SetUp();
        // The keys below require condition 1. With it verified here, an operation is not held up
        // by a missing PIN.
        module.setCurAccessCondition(AccessCondition(1));
    }
    // A key of the card in slot reference with an OpenSSL key's components.
    void fill(MSFTRSAPrivateKey& key, EVP_PKEY* rsa, unsigned char reference, unsigned int bits)
    {
        key.setEFID(reference);
        key.setSize(bits);
        key.setAc(AccessCondition(1), AccessCondition(1));
        pivtest::setRsaComponents(key, rsa);
    }
    // Returns the recorded commands with the given instruction byte, in the order sent, so that
    // other commands in between do not disturb a count.
    std::vector<Bytes> commandsWith(unsigned char ins)
    {
        std::vector<Bytes> out;
        for (const Bytes& apdu : reader.sent)
            if (apdu.size() > 1 && apdu[1] == ins)
                out.push_back(apdu);
        return out;
    }
    unsigned int sign(MSFTRSAPrivateKey& key, const Bytes& input, Bytes& out)
    {
        // One byte more than the modulus, so that a length reported by the key can be told apart
        // from the size of the buffer.
        out.assign(key.getSize() / 8 + 1, 0);
        unsigned int length = static_cast<unsigned int>(out.size());
        // The parameter has the type of a pointer to a pointer, but the key writes the signature
        // straight into the memory it points to. The buffer's own address is passed, not the
        // address of a pointer to it.
        const unsigned int status =
            key._signBlock(const_cast<unsigned char*>(input.data()), static_cast<unsigned int>(input.size()),
                           reinterpret_cast<unsigned char**>(out.data()), &length);
        // On failure the result is emptied, so that the zeros of the buffer are not taken for a
        // signature.
        out.resize(status == 0 ? length : 0);
        return status;
    }
    unsigned int lastLength = 0;
};

TEST_F(MSFTPrivateKeyTest, ImportPiecesAndTheirLengths)
{
    const struct
    {
        unsigned int bits;
        unsigned char reference;
        unsigned char algorithm;
        // In the first row 53 81 83 announces 131 bytes: 41 81 80 and the 128 bytes of the
        // modulus. In the second, 82 01 04 is 260: four bytes of tag and length and then 256.
        const char* modulusHead;
    } rows[] = {
        {1024, 0x05, 0x06, "5C 02 05 06 53 81 83 41 81 80"},
        {2048, 0x02, 0x07, "5C 02 02 07 53 82 01 04 41 82 01 00"},
    };
    for (const auto& row : rows)
    {
        reader.sent.clear();
        // Commands without a script succeed, so the import runs to its end and the record shows
        // what was sent.
        reader.unscripted = [](const Bytes&) { return Bytes{0x90, 0x00}; };
        Pkey rsa = pivtest::rsaKey(row.bits);
        MSFTRSAPrivateKey key(&module);
        fill(key, rsa.get(), row.reference, row.bits);
        ASSERT_EQ(key.createKey(), 0u) << row.bits;
        // One command for the slot and nine for the pieces.
        ASSERT_EQ(reader.sent.size(), 10u);
        // The slot first, under class 80.
        EXPECT_EQ(reader.sent[0],
                  cat({fromHex("80 F2 00 01 07"), {row.reference}, fromHex("02 00 02 02 02 02")}));
        // The pieces go out in the order of their tags. With the slot command at index 0, the
        // modulus 41 is at index 3, the first prime 42 at index 4, and the empty ends 39 and 47 at
        // 1 and 9.
        const unsigned char tags[] = {0x39, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47};
        for (size_t i = 0; i < 9; ++i)
        {
            const Bytes data = dataOf(reader.sent[i + 1]);
            EXPECT_TRUE(startsWith(reader.sent[i + 1], fromHex("00 DB 3F FF")));
            ASSERT_GT(data.size(), 6u);
            EXPECT_TRUE(startsWith(data, cat({fromHex("5C 02"), {row.reference, row.algorithm}})));
            // 53 holds one component in the shortest length forms.
            const size_t inner = data[5] == 0x81 ? 7 : data[5] == 0x82 ? 8 : 6;
            EXPECT_EQ(data[inner], tags[i]);
        }
        const Bytes modulus = dataOf(reader.sent[3]);
        const Bytes head = fromHex(row.modulusHead);
        EXPECT_TRUE(startsWith(modulus, head)) << row.bits;
        EXPECT_EQ(Bytes(modulus.begin() + static_cast<long>(head.size()), modulus.end()),
                  bignum(rsa.get(), OSSL_PKEY_PARAM_RSA_N, row.bits / 8));
        // The ends carry no value; the CRT parts are half the modulus.
        EXPECT_EQ(dataOf(reader.sent[1]),
                  cat({fromHex("5C 02"), {row.reference, row.algorithm}, fromHex("53 02 39 00")}));
        EXPECT_EQ(dataOf(reader.sent[9]),
                  cat({fromHex("5C 02"), {row.reference, row.algorithm}, fromHex("53 02 47 00")}));
        const Bytes p = dataOf(reader.sent[4]);
        // The prime fills the end of the piece: 1024 / 16 is 64 bytes, half of the 128-byte
        // modulus.
        EXPECT_EQ(Bytes(p.end() - static_cast<long>(row.bits / 16), p.end()),
                  bignum(rsa.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, row.bits / 16));
        // The CKA_ID became the container index.
        CBuffer id(0);
        key.getID(id);
        ASSERT_EQ(id.GetLength(), 1);
        // Containers count from 0 and references from 1, so the key in reference 05 has the index
        // 4.
        EXPECT_EQ(id.GetLPBYTE()[0], row.reference - 1);
    }
}

TEST_F(MSFTPrivateKeyTest, EcImportAndItsLongValue)
{
    reader.unscripted = [](const Bytes&) { return Bytes{0x90, 0x00}; };
    Pkey ec = pivtest::ecKey("P-256");
    MSFTECCPrivateKey key(&module);
    key.setEFID(0x03);
    // Identifier 11 alone sets the size to 256; setSize is not called.
    key.setAlgoIdentifier(0x11);
    EXPECT_EQ(key.getSize(), 256u);
    pivtest::setEcComponents(key, ec.get(), 32);
    ASSERT_EQ(key.createKey(), 0u);
    ASSERT_EQ(reader.sent.size(), 5u);
    // Index 2 is the public point. 43 is 67 bytes: 51 41 and the 65 bytes of an uncompressed
    // point, whose first byte is the 04 that ends the expected prefix.
    const Bytes point = dataOf(reader.sent[2]);
    EXPECT_TRUE(startsWith(point, fromHex("5C 02 03 11 53 43 51 41 04")));
    EXPECT_EQ(Bytes(point.begin() + 8, point.end()), pivtest::ecPoint(ec.get()));
    // Four bytes of slot and identifier, two for 53 and its length, two for the tag and length of
    // the value, and the 32 bytes themselves: 40.
    EXPECT_EQ(dataOf(reader.sent[3]).size(), 4u + 2 + 2 + 32);

    // A private value of 256 bytes goes as 30 bytes under class 10, then the rest.
    reader.sent.clear();
    // The longer value needs three-byte lengths for 53 and for its own tag, so the piece grows to
    // 4 + 4 + 4 + 256 = 268 bytes. It is cut into 30 and 238, which makes six commands where there
    // were five.
    pivtest::set(key, CKA_VALUE, Bytes(256, 0x5A));
    ASSERT_EQ(key.createKey(), 0u);
    ASSERT_EQ(reader.sent.size(), 6u);
    // Bit 10 of the class marks a chained command with more to follow; the last part goes back to
    // class 00.
    EXPECT_EQ(reader.sent[3][0], 0x10);
    EXPECT_EQ(dataOf(reader.sent[3]).size(), 30u);
    EXPECT_EQ(reader.sent[4][0], 0x00);
    EXPECT_EQ(dataOf(reader.sent[3]).size() + dataOf(reader.sent[4]).size(), 4u + 4 + 4 + 256);

    // No private value: refused before anything is sent.
    reader.sent.clear();
    MSFTECCPrivateKey bare(&module);
    bare.setEFID(0x03);
    bare.setAlgoIdentifier(0x11);
    // The slot and the identifier are both set, so the refusal comes from the missing components.
    EXPECT_EQ(bare.createKey(), kInvalid);
    EXPECT_TRUE(reader.sent.empty());
}

TEST_F(MSFTPrivateKeyTest, IncompleteOrUnaddressedKeysSendNothing)
{
    Pkey rsa = pivtest::rsaKey(1024);
    MSFTRSAPrivateKey noPrime(&module);
    fill(noPrime, rsa.get(), 0x04, 1024);
    // An empty component counts as missing.
    pivtest::set(noPrime, CKA_PRIME_2, Bytes());
    EXPECT_EQ(noPrime.createKey(), static_cast<unsigned int>(CKR_TEMPLATE_INCOMPLETE));
    MSFTRSAPrivateKey zeroCoefficient(&module);
    fill(zeroCoefficient, rsa.get(), 0x04, 1024);
    // 64 bytes is the right length for this coefficient, but a value made of zeros is treated like
    // a missing one.
    pivtest::set(zeroCoefficient, CKA_COEFFICIENT, Bytes(64, 0x00));
    EXPECT_EQ(zeroCoefficient.createKey(), static_cast<unsigned int>(CKR_TEMPLATE_INCOMPLETE));

    // Reference 0 or identifier 0: every card operation refuses.
    MSFTRSAPrivateKey noSlot(&module);
    // The RSA components are complete, so that the reference 0 is the one thing wrong with this
    // key. The EC key below has a valid reference and an identifier of 0.
    fill(noSlot, rsa.get(), 0x00, 1024);
    MSFTECCPrivateKey noAlgorithm(&module);
    noAlgorithm.setEFID(0x02);
    noAlgorithm.setAlgoIdentifier(0x00);
    Bytes out(256);
    unsigned int length = 256;
    unsigned char input[32] = {0};
    EXPECT_EQ(noSlot.createKey(), kInvalid);
    EXPECT_EQ(noSlot.removeObject(), kInvalid);
    EXPECT_EQ(noSlot._signBlockInit(mechanism(CKM_RSA_PKCS)), kInvalid);
    EXPECT_EQ(noSlot._decryptBlockInit(mechanism(CKM_RSA_PKCS)), kInvalid);
    EXPECT_EQ(noSlot._decryptBlock(out.data(), 128, reinterpret_cast<unsigned char**>(out.data()), &length),
              kInvalid);
    EXPECT_EQ(noAlgorithm.createKey(), kInvalid);
    EXPECT_EQ(noAlgorithm.removeObject(), kInvalid);
    EXPECT_EQ(noAlgorithm._signBlockInit(mechanism(CKM_ECDSA)), kInvalid);
    EXPECT_EQ(noAlgorithm.deriveKey(0, 32, input, &length, out.data()), kInvalid);
    EXPECT_TRUE(reader.sent.empty());
}

TEST_F(MSFTPrivateKeyTest, IdentifiersFromTheKeySize)
{
    MSFTRSAPrivateKey key(&module);
    // The size alone determines the identifier: 2048 gives 07.
    key.setSize(2048);
    EXPECT_EQ(key.getIdentifier(), 0x07u);
    MSFTRSAPrivateKey sized(&module);
    // Setting the modulus sets the size too: 128 bytes are 1024 bits, which selects identifier 06.
    pivtest::set(sized, CKA_MODULUS, Bytes(128, 0xC1));
    EXPECT_EQ(sized.getIdentifier(), 0x06u);
    EXPECT_EQ(sized.getSize(), 1024u);
    // The argument is an index from 0, which becomes reference 1 on top of the base 0x3000.
    sized.initializeEFID(0);
    EXPECT_EQ(sized.getEFID(), 0x3001u);
    sized.setEFID(0x07);
    EXPECT_EQ(sized.getEFID(), 0x3007u);

    const struct
    {
        unsigned int bits;
        // 256 and 384 have identifiers of their own; 224 and 521 both get 0E.
        unsigned int identifier;
    } curves[] = {{224, 0x0E}, {256, 0x11}, {384, 0x14}, {521, 0x0E}};
    for (const auto& curve : curves)
    {
        MSFTECCPrivateKey ec(&module);
        ec.setSize(curve.bits);
        EXPECT_EQ(ec.getIdentifier(), curve.identifier) << curve.bits;
    }
    MSFTECCPrivateKey p384(&module);
    p384.setAlgoIdentifier(0x14);
    EXPECT_EQ(p384.getSize(), 384u);
    EXPECT_EQ(p384.getValueSize(), 120u);
    // The derive flag selects between two key specifications for the same curve: 7 is ECDHE and 4
    // is ECDSA for P-384.
    p384.setDerive(1);
    EXPECT_EQ(p384.getKeySpec(), 7u);
    p384.setDerive(0);
    EXPECT_EQ(p384.getKeySpec(), 4u);
}

TEST_F(MSFTPrivateKeyTest, AccessConditionsByInterface)
{
    MSFTRSAPrivateKey both(&module);
    both.setAc(AccessCondition(0x04), AccessCondition(0x04));
    MSFTRSAPrivateKey contactless(&module);
    // The first condition applies over contacts and the second over the contactless interface.
    // This key has the specific condition 04 just as the second, so the answer depends on the
    // reader.
    contactless.setAc(AccessCondition(0x02), AccessCondition(0x04));
    EXPECT_TRUE(both.isSpecificAc());
    EXPECT_FALSE(contactless.isSpecificAc());
    reader.contactless = 1;
    // The reader is handed to the module again after its flag has changed, before the answers for
    // the contactless interface are checked.
    module.setReader(&reader);
    EXPECT_TRUE(both.isSpecificAc());
    EXPECT_TRUE(contactless.isSpecificAc());
}

TEST_F(MSFTPrivateKeyTest, SigningBlocks)
{
    Pkey rsa = pivtest::rsaKey(1024);
    MSFTRSAPrivateKey key(&module);
    fill(key, rsa.get(), 0x02, 1024);
    const Bytes signature(128, 0x3C);
    reader.answer("00 87 06 02", rsa1024Answer(signature), "");
    // The DigestInfo header for SHA-1 has 15 bytes and the digest has 20. The block is therefore 2
    // + 90 + 1 + 35 = 128 bytes, the length of the modulus.
    const Bytes digestInfo = cat({fromHex("30 21 30 09 06 05 2B 0E 03 02 1A 05 00 04 14"), Bytes(20, 0xAB)});
    ASSERT_EQ(digestInfo.size(), 35u);

    // PKCS#1: 00 01, 90 bytes FF, 00, the DigestInfo.
    ASSERT_EQ(key._signBlockInit(mechanism(CKM_RSA_PKCS)), 0u);
    Bytes out;
    ASSERT_EQ(sign(key, digestInfo, out), 0u);
    EXPECT_EQ(out, signature);
    const Bytes typeOne = cat({fromHex("00 01"), Bytes(90, 0xFF), {0x00}, digestInfo});
    // 85 is 133 bytes: the empty 82 00, the three bytes 81 81 80 and the block of 128. The empty
    // 82 asks the card for the result.
    EXPECT_EQ(dataOf(reader.sent.back()), cat({fromHex("7C 81 85 82 00 81 81 80"), typeOne}));

    // X.509: zeros in front, no padding; the next PKCS#1 init clears the mark.
    ASSERT_EQ(key._signBlockInit(mechanism(CKM_RSA_X_509)), 0u);
    ASSERT_EQ(sign(key, Bytes(5, 0x11), out), 0u);
    EXPECT_EQ(dataOf(reader.sent.back()),
              cat({fromHex("7C 81 85 82 00 81 81 80"), Bytes(123, 0x00), Bytes(5, 0x11)}));
    ASSERT_EQ(key._signBlockInit(mechanism(CKM_RSA_PKCS)), 0u);
    ASSERT_EQ(sign(key, digestInfo, out), 0u);
    EXPECT_EQ(dataOf(reader.sent.back()), cat({fromHex("7C 81 85 82 00 81 81 80"), typeOne}));

    // Too long for either block: refused unsent.
    const size_t before = reader.sent.size();
    // PKCS#1 needs 11 bytes for the marks and at least eight bytes of padding, so 128 - 11 = 117
    // is the longest input and 118 is refused. Without padding the limit is the modulus itself,
    // and 129 is one byte over it.
    EXPECT_EQ(sign(key, Bytes(118, 0x01), out), static_cast<unsigned int>(CKR_DATA_LEN_RANGE));
    ASSERT_EQ(key._signBlockInit(mechanism(CKM_RSA_X_509)), 0u);
    EXPECT_EQ(sign(key, Bytes(129, 0x01), out), static_cast<unsigned int>(CKR_DATA_LEN_RANGE));
    EXPECT_EQ(reader.sent.size(), before);

    // PSS and a parameter on X.509: refused at the init, and the refusal stands.
    EXPECT_EQ(key._signBlockInit(mechanism(CKM_RSA_PKCS_PSS)),
              static_cast<unsigned int>(CKR_MECHANISM_INVALID));
    EXPECT_EQ(sign(key, digestInfo, out), static_cast<unsigned int>(CKR_MECHANISM_INVALID));
    unsigned char parameter = 0;
    _MECHANISM_PARAM raw = mechanism(CKM_RSA_X_509);
    // The pointer and the length are both set, so this is a real parameter; raw RSA takes none.
    raw.pParameter = &parameter;
    raw.ulParameterLen = 1;
    EXPECT_EQ(key._signBlockInit(raw), static_cast<unsigned int>(CKR_MECHANISM_PARAM_INVALID));
}

TEST_F(MSFTPrivateKeyTest, RefusedOperationsAreRepeatedOnce)
{
    Pkey rsa = pivtest::rsaKey(1024);
    MSFTRSAPrivateKey key(&module);
    fill(key, rsa.get(), 0x02, 1024);
    const struct
    {
        const char* status;
        unsigned int result;
    } rows[] = {{"69 82", static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION)}, {"69 84", SW_6984}};
    for (const auto& row : rows)
    {
        reader.answer("00 87 06 02", row.status);
        reader.sent.clear();
        ASSERT_EQ(key._signBlockInit(mechanism(CKM_RSA_PKCS)), 0u);
        Bytes out;
        EXPECT_EQ(sign(key, Bytes(20, 0x01), out), row.result) << row.status;
        // The first attempt and one repetition. The card answers both with the same status, and
        // that status is what the caller gets.
        EXPECT_EQ(commandsWith(0x87).size(), 2u) << row.status;

        reader.sent.clear();
        // Deciphering follows the same rule of one repetition as signing, with its own init and
        // buffers.
        ASSERT_EQ(key._decryptBlockInit(mechanism(CKM_RSA_PKCS)), 0u);
        Bytes cipher(128, 0x42);
        Bytes plain(128);
        unsigned int length = 128;
        EXPECT_EQ(
            key._decryptBlock(cipher.data(), 128, reinterpret_cast<unsigned char**>(plain.data()), &length),
            row.result)
            << row.status;
        EXPECT_EQ(commandsWith(0x87).size(), 2u) << row.status;
    }
}

TEST_F(MSFTPrivateKeyTest, DecipheringUnpadsAsTheInitSays)
{
    Pkey rsa = pivtest::rsaKey(1024);
    MSFTRSAPrivateKey key(&module);
    fill(key, rsa.get(), 0x02, 1024);
    const Bytes message = fromHex("48 65 6C 6C 6F");
    // 00 02, nonZero padding bytes, 00, then the rest of the block ending in the message.
    const auto typeTwo = [&](size_t nonZero)
    {
        // With 120 padding bytes the head is 2 + 120 + 1 = 123 bytes, just what the five-byte
        // message leaves free, so the resize adds nothing. With 7 the head is 10 bytes, and 113
        // bytes 01 stand between the separator and the message.
        Bytes body = cat({fromHex("00 02"), Bytes(nonZero, 0x7F), {0x00}});
        body.resize(128 - message.size(), 0x01);
        return cat({body, message});
    };
    const Bytes good = typeTwo(120);
    Bytes cipher(128, 0x42);
    // Runs one init and one decryption on a scripted card result. With query set it passes a null
    // buffer. The length is kept in lastLength, because plain is left empty after a query.
    const auto decrypt = [&](unsigned long type, const Bytes& answer, Bytes& plain, bool query = false)
    {
        reader.answer("00 87 06 02", rsa1024Answer(answer), "");
        EXPECT_EQ(key._decryptBlockInit(mechanism(type)), 0u);
        // The filler EE differs from the expected bytes, so output that was not written shows up
        // in the comparison.
        plain.assign(128, 0xEE);
        unsigned int length = 128;
        const unsigned int status = key._decryptBlock(
            cipher.data(), 128, query ? nullptr : reinterpret_cast<unsigned char**>(plain.data()), &length);
        plain.resize(status == 0 && !query ? length : 0);
        lastLength = length;
        return status;
    };
    Bytes plain;
    ASSERT_EQ(decrypt(CKM_RSA_PKCS, good, plain), 0u);
    EXPECT_EQ(plain, message);
    // X.509: the whole block; a length query gives the block's length.
    ASSERT_EQ(decrypt(CKM_RSA_X_509, good, plain), 0u);
    EXPECT_EQ(plain, good);
    ASSERT_EQ(decrypt(CKM_RSA_PKCS, good, plain, true), 0u);
    EXPECT_EQ(lastLength, 128u);

    // Broken padding: no 00 02, fewer than eight padding bytes, no separator.
    Bytes typeOne = good;
    // typeOne has the block type of a signature. shortPadding is a correct block but for its seven
    // padding bytes. noSeparator starts properly but has no 00 after its second byte.
    typeOne[1] = 0x01;
    Bytes shortPadding = typeTwo(7);
    Bytes noSeparator(128, 0x5A);
    noSeparator[0] = 0x00;
    noSeparator[1] = 0x02;
    for (const Bytes& broken : {typeOne, shortPadding, noSeparator})
        EXPECT_EQ(decrypt(CKM_RSA_PKCS, broken, plain),
                  static_cast<unsigned int>(CKR_ENCRYPTED_DATA_INVALID));
    // Eight padding bytes are enough.
    const Bytes eight = typeTwo(8);
    ASSERT_EQ(decrypt(CKM_RSA_PKCS, eight, plain), 0u);
    // Two mark bytes, eight of padding and the separator make 11, so the message is the remaining
    // 117 bytes.
    EXPECT_EQ(plain, Bytes(eight.begin() + 11, eight.end()));

    // A ciphertext shorter than the modulus is refused unsent.
    reader.sent.clear();
    // The buffer is large enough for a full result; the 127-byte ciphertext is what causes the
    // refusal.
    unsigned int length = 128;
    Bytes out(128);
    EXPECT_EQ(key._decryptBlock(cipher.data(), 127, reinterpret_cast<unsigned char**>(out.data()), &length),
              static_cast<unsigned int>(SCARD_E_INSUFFICIENT_BUFFER));
    EXPECT_TRUE(reader.sent.empty());
    EXPECT_EQ(key._decryptBlockInit(mechanism(CKM_RSA_PKCS_OAEP)),
              static_cast<unsigned int>(CKR_MECHANISM_INVALID));
}

TEST_F(MSFTPrivateKeyTest, EcdsaAnswersBecomeRAndS)
{
    MSFTECCPrivateKey key(&module);
    key.setEFID(0x03);
    key.setAlgoIdentifier(0x11);
    key.setAc(AccessCondition(1), AccessCondition(1));
    // The value of r starts with 81, whose high bit would make a DER INTEGER negative, so a 00
    // precedes it and it takes 33 bytes. s has 31 bytes, one fewer than the curve's 32.
    const Bytes r = cat({{0x00, 0x81}, Bytes(31, 0x22)});
    const Bytes s = Bytes(31, 0x33);
    const Bytes der = cat({fromHex("30 44 02 21"), r, fromHex("02 1F"), s});
    // The lengths are written as single bytes, so this holds for short values. The 70-byte
    // signature becomes 7C 48 82 46.
    const auto answerWith = [&](const Bytes& value)
    {
        reader.answer("00 87 11 03",
                      cat({{0x7C, static_cast<unsigned char>(value.size() + 2), 0x82,
                            static_cast<unsigned char>(value.size())},
                           value}),
                      "90 00");
    };
    const Bytes digest(32, 0x01);
    ASSERT_EQ(key._signBlockInit(mechanism(CKM_ECDSA)), 0u);
    answerWith(der);
    Bytes out(64, 0xEE);
    unsigned int length = 64;
    ASSERT_EQ(key._signBlock(const_cast<unsigned char*>(digest.data()), 32,
                             reinterpret_cast<unsigned char**>(out.data()), &length),
              0u);
    EXPECT_EQ(length, 64u);
    // Each half is exactly 32 bytes: r loses its leading 00, and s gains one in front.
    EXPECT_EQ(out, cat({Bytes(r.begin() + 1, r.end()), {0x00}, s}));

    // Not two INTEGERs, or one too long for the curve: the caller's buffer stays.
    const Bytes bad[] = {fromHex("30 03 02 01 01"),
                         cat({fromHex("30 46 02 21"), r, fromHex("02 21 01"), Bytes(32, 0x44)}),
                         fromHex("04 02 01 02")};
    // The first answer holds one INTEGER, the second has an s of 33 significant bytes for a
    // 32-byte curve, and the third does not start with a SEQUENCE.
    for (const Bytes& answer : bad)
    {
        answerWith(answer);
        // Refilled for each answer, so that a half-written result, such as a valid r in front of a
        // bad s, would be noticed.
        out.assign(64, 0xEE);
        length = 64;
        EXPECT_EQ(key._signBlock(const_cast<unsigned char*>(digest.data()), 32,
                                 reinterpret_cast<unsigned char**>(out.data()), &length),
                  kUnexpected);
        EXPECT_EQ(out, Bytes(64, 0xEE));
    }
    // A buffer too small: the length needed.
    answerWith(der);
    // One byte short of the 64 that r and s need. The call fails but puts the required length in
    // place of the 63.
    length = 63;
    EXPECT_EQ(key._signBlock(const_cast<unsigned char*>(digest.data()), 32,
                             reinterpret_cast<unsigned char**>(out.data()), &length),
              static_cast<unsigned int>(SCARD_E_INSUFFICIENT_BUFFER));
    EXPECT_EQ(length, 64u);
    // The EC key takes no RSA mechanism for signing, and it refuses deciphering both at the init
    // and at the operation.
    EXPECT_EQ(key._signBlockInit(mechanism(CKM_RSA_PKCS)), static_cast<unsigned int>(CKR_MECHANISM_INVALID));
    unsigned int unused = 0;
    EXPECT_EQ(key._decryptBlockInit(mechanism(CKM_RSA_PKCS)), kUnexpected);
    EXPECT_EQ(key._decryptBlock(out.data(), 1, nullptr, &unused), kUnexpected);
}

TEST_F(MSFTPrivateKeyTest, RemovalCountsNotFoundAsDone)
{
    const struct
    {
        const char* status;
        // 6A 82 and 6A 88 say that there was nothing to delete, which is the wanted end state. The
        // other errors leave the key's state in doubt and must reach the caller.
        bool done;
    } rows[] = {{"90 00", true}, {"6A 82", true}, {"6A 88", true}, {"6A 80", false}, {"69 82", false}};
    // A counted deletion goes on to the container's records, so the module is bound to the card's
    // profile before the loop.
    ASSERT_EQ(bindProfile(), 0u);
    for (const auto& row : rows)
    {
        reader.sent.clear();
        reader.answer("00 EE", row.status);
        MSFTECCPrivateKey key(&module);
        key.setEFID(0x04);
        key.setAlgoIdentifier(0x14);
        EXPECT_EQ(key.removeObject() == 0, row.done) << row.status;
        // Only a deletion that counts goes on to the container's records.
        EXPECT_EQ(reader.sent.size() > 2, row.done) << row.status;
        ASSERT_GE(reader.sent.size(), 2u);
        // The first command addresses the key itself, identifier 14 in slot 04, with a one-byte
        // challenge; the deletion EE follows it. These two are sent in each row, including those
        // whose deletion fails.
        EXPECT_EQ(reader.sent[0], fromHex("00 87 14 04 07 7C 05 81 01 00 82 00 00"));
        EXPECT_EQ(reader.sent[1][1], 0xEE);
    }
}

} // namespace
