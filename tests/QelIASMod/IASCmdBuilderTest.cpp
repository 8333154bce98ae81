/*
 * Compares the card commands made by CIASCmdBuilder with byte strings written in hex. A table row
 * holds a callable that makes one command; the first test runs it on a fresh builder and checks
 * the bytes and the command name. For most MSE SET rows the data comes from a security policy
 * template, whose algorithm can be set from a PKCS #11 mechanism, so later tests check that
 * mapping and the template content directly.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Cryptoki/CryptokiTypes.h"
#include "IASLibrary/CIASCmdBuilder.h"
#include "IASLibrary/CSecurityPolicyAuthenticateChallenge.h"
#include "IASLibrary/CSecurityPolicyClientServerAuthTemplate.h"
#include "IASLibrary/CSecurityPolicyConfidentialityTemplate.h"
#include "IASLibrary/CSecurityPolicyDigitalSignatureTemplate.h"
#include "IASLibrary/CSecurityPolicyHashTemplate.h"
#include "TestHex.h"
#include "Toolbox/PcscStatus.h"

namespace
{

std::vector<unsigned char> bytesOf(const CBuffer& buffer)
{
    return std::vector<unsigned char>(buffer.GetLPBYTE(), buffer.GetLPBYTE() + buffer.GetLength());
}

// The result of SetAlgoId is dropped here; a refused mechanism would show up in the command as
// algorithm 00.
CSecurityPolicyDigitalSignatureTemplate dst(unsigned long mechanism, unsigned int key)
{
    CSecurityPolicyDigitalSignatureTemplate crt(key);
    crt.SetAlgoId(mechanism);
    return crt;
}

CSecurityPolicyHashTemplate ht(unsigned long mechanism)
{
    CSecurityPolicyHashTemplate crt;
    crt.SetAlgoId(mechanism);
    return crt;
}

// build gets the builder by reference so that a row can change its state first, as the RESIZE row
// does with the class byte.
struct Vector
{
    const char* what;
    std::function<CAPDUCommand(CIASCmdBuilder&)> build;
    const char* bytes;
    const char* name;
};

const unsigned char block[] = {0x01, 0x02, 0x03};

std::vector<Vector> vectors()
{
    // Expected bytes are CLA INS P1 P2, then the data length, the data and, in some commands, a
    // final length byte for the answer. Two arguments alter header bits: a piece that is not the
    // last turns class 00 into 10, and a local reference 01 becomes 81 in P2, while the global
    // reference 02 stays 02.
    return {
        {"MSE SET of an ECDSA-SHA256 signature template",
         [](CIASCmdBuilder& b)
         {
             // The algorithm is 0xFF140800, so tag 80 carries four bytes. With the key reference
             // 84 01 81 the data is 6 + 3 = 9 bytes long.
             auto crt = dst(CKM_ECDSA_SHA256, 0x81);
             return b.MSE_SET(crt);
         },
         "00 22 41 B6 09 80 04 FF 14 08 00 84 01 81", "MSE_SET"},
        {"MSE SET of an RSA SHA-256 signature template",
         [](CIASCmdBuilder& b)
         {
             // 0x42 fits in one byte, so the data is only 3 + 3 = 6 bytes long.
             auto crt = dst(CKM_SHA256_RSA_PKCS, 0x84);
             return b.MSE_SET(crt);
         },
         "00 22 41 B6 06 80 01 42 84 01 84", "MSE_SET"},
        {"MSE SET of an ECDSA-SHA512 signature template",
         [](CIASCmdBuilder& b)
         {
             auto crt = dst(CKM_ECDSA_SHA512, 0x02);
             return b.MSE_SET(crt);
         },
         "00 22 41 B6 09 80 04 FF 16 08 00 84 01 02", "MSE_SET"},
        {"MSE SET of a client/server authentication template",
         [](CIASCmdBuilder& b)
         {
             // Without a SetAlgoId call the constructor alone has to supply algorithm 02. P2
             // follows the template type, here A4 instead of B6.
             CSecurityPolicyClientServerAuthTemplate crt(0x82);
             return b.MSE_SET(crt);
         },
         "00 22 41 A4 06 80 01 02 84 01 82", "MSE_SET"},
        {"MSE SET of a confidentiality template",
         [](CIASCmdBuilder& b)
         {
             CSecurityPolicyConfidentialityTemplate crt(0x83);
             return b.MSE_SET(crt);
         },
         "00 22 41 B8 06 80 01 1A 84 01 83", "MSE_SET"},
        {"MSE SET of a hash template",
         [](CIASCmdBuilder& b)
         {
             // This template has no key reference, so the data is the three-byte algorithm object
             // alone.
             auto crt = ht(CKM_SHA_1);
             return b.MSE_SET(crt);
         },
         "00 22 41 AA 03 80 01 10", "MSE_SET"},
        {"MSE SET of the challenge template",
         [](CIASCmdBuilder& b)
         {
             // Two things differ from the templates above: P1 is 81 instead of 41, and the
             // reference is under tag 83 instead of 84.
             CSecurityPolicyAuthenticateChallenge crt;
             return b.MSE_SET(crt);
         },
         "00 22 81 A4 06 80 01 9C 83 01 01", "MSE_SET"},
        {"MSE SET from text", [](CIASCmdBuilder& b) { return b.MseSet(0xC1, 0xA4, CString("8401818001AB")); },
         "00 22 C1 A4 06 84 01 81 80 01 AB", "MSE_SET"},
        {"EXTERNAL AUTHENTICATE with data",
         [](CIASCmdBuilder& b) { return b.ExternalAuthenticate(0x00, 0x00, CString("A1A2"), 0x10); },
         "00 82 00 00 02 A1 A2 10", "EXTERNAL AUTHENTICATE"},
        // Case 1: the header and the zero P3 the foundation stores for it.
        {"EXTERNAL AUTHENTICATE without data",
         [](CIASCmdBuilder& b) { return b.ExternalAuthenticate(0x00, 0x00, CString(), 0x10); },
         "00 82 00 00 00", "EXTERNAL AUTHENTICATE"},
        {"client/server authentication",
         [](CIASCmdBuilder& b)
         { return b.PerformInternalAuthClienServerForAuth(0x00, 0x00, CString("0102")); },
         "00 88 00 00 02 01 02 00", "AUTH CLIENT SERVER FOR AUTH"},
        {"PSO COMPUTE DIGITAL SIGNATURE",
         [](CIASCmdBuilder& b) { return b.PSOComputeDigitalSignature(block, 3); },
         "00 2A 9E 9A 03 01 02 03 00", "PSO Compute Dignital Signature"},
        {"PSO DECIPHER, a first piece", [](CIASCmdBuilder& b) { return b.PSODecipher(false, block, 3); },
         "10 2A 80 86 03 01 02 03 00", "PSO Decipher"},
        {"PSO DECIPHER, the last piece", [](CIASCmdBuilder& b) { return b.PSODecipher(true, block, 2); },
         "00 2A 80 86 02 01 02 00", "PSO Decipher"},
        {"CHANGE REFERENCE DATA from text, local",
         [](CIASCmdBuilder& b)
         { return b.ChangeReferenceData(true, 0x01, CString("3132"), CString("333435")); },
         "00 24 00 81 05 31 32 33 34 35", "CHANGE REFERENCE DATA"},
        {"CHANGE REFERENCE DATA from bytes, global",
         [](CIASCmdBuilder& b) { return b.ChangeReferenceData(false, 0x02, block, 1, block + 1, 2); },
         "00 24 00 02 03 01 02 03", "CHANGE REFERENCE DATA"},
        {"GET DATA for an SDO",
         [](CIASCmdBuilder& b) { return b.GetDataForSDO(CBuffer(CString("4D087006BF810102A080"))); },
         "00 CB 3F FF 0A 4D 08 70 06 BF 81 01 02 A0 80 00", "GET DATA FOR SDO"},
        {"PUT DATA, a first piece",
         [](CIASCmdBuilder& b) { return b.PutDataForSDO(CBuffer(CString("70AB")), false); },
         "10 DB 3F FF 02 70 AB", "PUT DATA"},
        {"PUT DATA, the last piece",
         [](CIASCmdBuilder& b) { return b.PutDataForSDO(CBuffer(CString("CD")), true); }, "00 DB 3F FF 01 CD",
         "PUT DATA"},
        {"CREATE FILE",
         [](CIASCmdBuilder& b)
         {
             // The lengths nest: 4 + 3 + 4 + 2 + 10 = 23 = 0x17 bytes inside tag 62, and its two
             // header bytes make 0x19. Size and file id are written high byte first, and the text
             // 0102 appears twice, under 8C and 9C.
             unsigned int size = 0x0100, fid = 0x7001;
             return b.CreateFile(size, fid, CString("0102"));
         },
         "00 E0 00 00 19 62 17 80 02 01 00 82 01 01 83 02 70 01 88 00 A1 08 8C 02 01 02 9C 02 01 02",
         "CREATE FILE"},
        {"DELETE FILE", [](CIASCmdBuilder& b) { return b.DeleteFile(0x7001u); }, "00 E4 00 00 00",
         "DELETE FILE"},
        {"RESIZE, whatever the class",
         [](CIASCmdBuilder& b)
         {
             // The expected first byte is still 00, so RESIZE must ignore the class set here.
             b.SetDefaultClassId(0x80);
             return b.ResizeBinary(static_cast<unsigned short>(0x0234));
         },
         "00 01 00 00 02 02 34", "RESIZE CURRENT FILE"},
        {"GENERATE KEY PAIR", [](CIASCmdBuilder& b) { return b.GenerateKeyPair(0x9F, 0x04); },
         "00 47 00 00 05 70 03 BF 9F 04 00", "RSA KEY PAIR GENERATION"},
    };
}

TEST(IASCmdBuilderTest, CommandsMatchTheirVectors)
{
    for (const Vector& v : vectors())
    {
        // A new builder per row keeps the class byte set by the RESIZE row from reaching the row
        // after it.
        CIASCmdBuilder builder;
        CAPDUCommand command = v.build(builder);
        EXPECT_EQ(bytesOf(command), velkatest::fromHex(v.bytes)) << v.what;
        EXPECT_STREQ(command.GetCmdName(), v.name) << v.what;
    }
}

TEST(IASCmdBuilderTest, CommandsTakeTheClassByte)
{
    CIASCmdBuilder builder;
    builder.SetDefaultClassId(0x0C);
    // The chaining bit joins the class in use: 0x0C with 0x10 gives 0x1C.
    EXPECT_EQ(bytesOf(builder.PSODecipher(false, block, 1)), velkatest::fromHex("1C 2A 80 86 01 01 00"));
    EXPECT_EQ(bytesOf(builder.DeleteFile(0u)), velkatest::fromHex("0C E4 00 00 00"));
}

TEST(IASCmdBuilderTest, ResizeIsReachedThroughTheIsoBuilder)
{
    CIASCmdBuilder builder;
    // A caller that holds only the base reference must get the same layout as the RESIZE row of
    // the table.
    CISOCmdBuilder& iso = builder;
    EXPECT_EQ(bytesOf(iso.ResizeBinary(static_cast<unsigned short>(0x0100))),
              velkatest::fromHex("00 01 00 00 02 01 00"));
}

TEST(IASCmdBuilderTest, UnknownMechanismsClearTheAlgorithm)
{
    CSecurityPolicyDigitalSignatureTemplate signature(0x81);
    // An accepted mechanism comes first, so that the zero checked below shows a cleared value and
    // not an untouched initial one.
    EXPECT_EQ(signature.SetAlgoId(CKM_ECDSA_SHA1), 0u);
    EXPECT_EQ(signature.SetAlgoId(CKM_SHA384_RSA_PKCS), static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER));
    EXPECT_EQ(signature.getAlgorithmReference(), 0u);
    // Algorithm 0 is still written, as 80 01 00, and the key reference 81 survives the refused
    // call.
    EXPECT_EQ(std::string(signature.GetContent()), "800100840181");

    CSecurityPolicyHashTemplate hash;
    EXPECT_EQ(hash.SetAlgoId(CKM_SHA256), 0u);
    EXPECT_EQ(std::string(hash.GetContent()), "800140");
    EXPECT_EQ(hash.SetAlgoId(CKM_ECDSA_SHA256), static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER));
    EXPECT_EQ(hash.getAlgorithmReference(), 0u);
}

TEST(IASCmdBuilderTest, SignatureAlgorithmsOfEveryMechanism)
{
    const struct
    {
        // The RSA and plain hash mechanisms share a value, 0x12 for SHA-1 and 0x42 for SHA-256.
        // The ECDSA values differ from each other in their second byte alone.
        unsigned long mechanism;
        unsigned int algorithm;
    } table[] = {{CKM_SHA1_RSA_PKCS, 0x12},      {CKM_SHA_1, 0x12},
                 {CKM_SHA256_RSA_PKCS, 0x42},    {CKM_SHA256, 0x42},
                 {CKM_ECDSA_SHA1, 0xFF110800},   {CKM_ECDSA_SHA224, 0xFF130800},
                 {CKM_ECDSA_SHA256, 0xFF140800}, {CKM_ECDSA_SHA384, 0xFF150800},
                 {CKM_ECDSA_SHA512, 0xFF160800}};
    for (const auto& row : table)
    {
        // A fresh template per row, so that a value left by the previous mechanism cannot satisfy
        // the check.
        CSecurityPolicyDigitalSignatureTemplate crt(1);
        EXPECT_EQ(crt.SetAlgoId(row.mechanism), 0u) << row.mechanism;
        EXPECT_EQ(crt.getAlgorithmReference(), row.algorithm) << row.mechanism;
    }
}

} // namespace
