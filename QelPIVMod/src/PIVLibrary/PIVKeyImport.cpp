/*
 * Turns an RSA or EC private key into a list of PUT DATA fields and sends them to the card in
 * order. rsaPieces and ecPieces build the list through importField, with the components between an
 * empty start element and an empty end element. sendAll hands the pieces to sendImport until one
 * fails, sendImport splits long ones in two, and putData builds and transmits each command. The
 * start element has to stay first, because sendAll leaves the status of piece 0 unchecked.
 */
#include "PIVLibrary/PIVKeyImport.h"

#include "ICardModule.h"
#include "IReader.h"
#include "Objects/CRSAPrivateKey.h"
#include "PIVLibrary/PIVCmdBuilder.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/PcscStatus.h"

namespace PIVKeyImport
{

namespace
{
// GET RESPONSE with the command's own class.
const unsigned char COMMAND_CLASS = 0x60;
const unsigned char CLA_PLAIN = 0x00;
const unsigned char CLA_CHAINED = 0x10;
const size_t FIRST_CHAIN_PART = 30;

// The return value tells only whether the transmission worked; the card's verdict comes back in
// status for the caller to examine. A missing reader or a builder of another type ends the call
// before any hex copy of the data is made.
unsigned int putData(ICardModule& module, unsigned char cla, const unsigned char* data, size_t length,
                     CAPDUResponse& status)
{
    IReader* reader = module.getReader();
    PIVCmdBuilder* builder = dynamic_cast<PIVCmdBuilder*>(module.getApduBuilder());
    if (reader == nullptr)
        return SCARD_E_NO_SMARTCARD;
    if (builder == nullptr)
        return SCARD_E_UNEXPECTED;
    CString text = PIVTlv::hexText(data, length);
    builder->SetDefaultClassId(cla);
    CAPDUCommand command = builder->PutDataCommand(0x3F, 0xFF, text);
    // The class is a setting of the module's builder, so it goes back to 00 once the command is
    // built; left at 10 it would carry over to the next command.
    builder->SetDefaultClassId(CLA_PLAIN);
    PIVTlv::wipe(text);
    CAPDUResponse answer;
    const unsigned int sent =
        reader->transmitSecureAPDU(&module, command, answer, status, COMMAND_CLASS, 0, 0);
    // The command holds the key; CBuffer storage is wiped on release.
    command.Empty();
    return sent;
}

} // namespace

// With size 4, 00 01 02 becomes 00 00 01 02. The value 00 00 fails because stripping leaves
// nothing, and five significant bytes fail as too long. On failure out is left untouched.
bool padded(const CBuffer& value, size_t size, PIVTlv::Bytes& out)
{
    const unsigned char* bytes = value.GetLPBYTE();
    size_t length = static_cast<size_t>(value.GetLength());
    // The length is tested first, so an empty value is never dereferenced.
    while (length > 0 && bytes[0] == 0x00)
    {
        ++bytes;
        --length;
    }
    if (length == 0 || length > size)
        return false;
    out.assign(size - length, 0x00);
    out.insert(out.end(), bytes, bytes + length);
    return true;
}

// A derived size stays in the key, where rsaPieces later takes its widths from. A modulus of 128
// bytes gives 1024 and RSA_1024; other sizes give RSA.
AlgoId rsaIdentifier(CRSAPrivateKey& key)
{
    if (key.getSize() == 0)
    {
        CBuffer modulus(0);
        key.getModulus(modulus);
        key.setSize(static_cast<unsigned int>(modulus.GetLength()) * 8);
    }
    return key.getSize() == 1024 ? PIVAlgorithm::RSA_1024 : PIVAlgorithm::RSA;
}

PIVTlv::Bytes importField(unsigned char keyReference, unsigned char algorithm, unsigned int innerTag,
                          const unsigned char* value, size_t length)
{
    PIVTlv::Bytes inner = PIVTlv::element(innerTag, value, length);
    PIVTlv::Bytes field{0x5C, 0x02, keyReference, algorithm};
    // For tag 39 without a value, reference 9A and algorithm 07, the field is 5C 02 9A 07 53 02 39
    // 00.
    PIVTlv::appendElement(field, 0x53, inner.data(), inner.size());
    PIVTlv::wipe(inner);
    return field;
}

unsigned int sendImport(ICardModule& module, PIVTlv::Bytes& field, bool checkStatus, size_t chainFrom)
{
    CAPDUResponse status;
    unsigned int sent = 0;
    // The second command must have something to carry, so a field of exactly 30 bytes goes out
    // whole even when chainFrom is 30. One of 100 bytes is split into 30 and 70.
    if (chainFrom != 0 && field.size() >= chainFrom && field.size() > FIRST_CHAIN_PART)
    {
        CAPDUResponse first;
        sent = putData(module, CLA_CHAINED, field.data(), FIRST_CHAIN_PART, first);
        if (sent == 0)
            sent = putData(module, CLA_PLAIN, field.data() + FIRST_CHAIN_PART,
                           field.size() - FIRST_CHAIN_PART, status);
    }
    else
    {
        sent = putData(module, CLA_PLAIN, field.data(), field.size(), status);
    }
    PIVTlv::wipe(field);
    if (sent != 0 || !checkStatus)
        return sent;
    return module.analyseSW(status);
}

unsigned int sendAll(ICardModule& module, std::vector<PIVTlv::Bytes>& pieces, size_t chainFrom,
                     size_t chainedPiece)
{
    unsigned int result = 0;
    // The loop runs on after a failure, without sending, so that the remaining pieces are wiped
    // too.
    for (size_t i = 0; i < pieces.size(); ++i)
    {
        const size_t chain = chainedPiece == kEveryPiece || chainedPiece == i ? chainFrom : 0;
        if (result == 0)
            result = sendImport(module, pieces[i], i != 0, chain);
        PIVTlv::wipe(pieces[i]);
    }
    return result;
}

namespace
{

// Empty or zeros only.
bool isAbsent(const CBuffer& value)
{
    const unsigned char* bytes = value.GetLPBYTE();
    for (int i = 0; i < value.GetLength(); ++i)
        if (bytes[i] != 0x00)
            return false;
    return true;
}

} // namespace

unsigned int rsaPieces(CRSAPrivateKey& key, unsigned char keyReference, unsigned char algorithm,
                       unsigned int absentPart, std::vector<PIVTlv::Bytes>& pieces)
{
    CBuffer exponent(0);
    CBuffer modulus(0);
    key.getPublicExponent(exponent);
    key.getModulus(modulus);
    PIVTlv::Bytes paddedModulus;
    // The key needs its size by now: with size 0 no modulus fits and the call fails here.
    if (exponent.GetLength() == 0 || !padded(modulus, key.getSize() / 8, paddedModulus))
        return SCARD_E_INVALID_PARAMETER;
    CBuffer parts[5] = {CBuffer(0), CBuffer(0), CBuffer(0), CBuffer(0), CBuffer(0)};
    key.getPrimeP(parts[0]);
    key.getPrimeQ(parts[1]);
    key.getExponentP(parts[2]);
    key.getExponentQ(parts[3]);
    key.getCoefficient(parts[4]);
    std::vector<PIVTlv::Bytes> paddedParts(5);
    unsigned int result = 0;
    // At 2048 bits each CRT part is padded to 128 bytes. padded fails alike for missing and
    // overlong parts, so isAbsent tells them apart. An absentPart of 0 lets the loop go on, and
    // that part becomes an empty element.
    for (size_t i = 0; i < 5 && result == 0; ++i)
        if (!padded(parts[i], key.getSize() / 16, paddedParts[i]))
            result = isAbsent(parts[i]) ? absentPart : SCARD_E_INVALID_PARAMETER;
    if (result == 0)
    {
        // The caller's list is replaced only after all components have passed, so a failed call
        // leaves it as it was.
        pieces.clear();
        pieces.push_back(importField(keyReference, algorithm, 0x39, nullptr, 0));
        pieces.push_back(importField(keyReference, algorithm, 0x40, exponent.GetLPBYTE(),
                                     static_cast<size_t>(exponent.GetLength())));
        pieces.push_back(
            importField(keyReference, algorithm, 0x41, paddedModulus.data(), paddedModulus.size()));
        for (unsigned int i = 0; i < 5; ++i)
            pieces.push_back(
                importField(keyReference, algorithm, 0x42 + i, paddedParts[i].data(), paddedParts[i].size()));
        pieces.push_back(importField(keyReference, algorithm, 0x47, nullptr, 0));
    }
    for (PIVTlv::Bytes& part : paddedParts)
        PIVTlv::wipe(part);
    return result;
}

// Point and private value go in as given, without the stripping and padding of the RSA path, so
// their length is up to the caller.
std::vector<PIVTlv::Bytes> ecPieces(unsigned char keyReference, unsigned char algorithm, const CBuffer& point,
                                    const CBuffer& value)
{
    std::vector<PIVTlv::Bytes> pieces;
    pieces.push_back(importField(keyReference, algorithm, 0x50, nullptr, 0));
    pieces.push_back(importField(keyReference, algorithm, 0x51, point.GetLPBYTE(),
                                 static_cast<size_t>(point.GetLength())));
    pieces.push_back(importField(keyReference, algorithm, 0x52, value.GetLPBYTE(),
                                 static_cast<size_t>(value.GetLength())));
    pieces.push_back(importField(keyReference, algorithm, 0x53, nullptr, 0));
    return pieces;
}

} // namespace PIVKeyImport
