#ifndef VELKA_CSORVANV3CMDBUILDER_H
#define VELKA_CSORVANV3CMDBUILDER_H

#include "Toolbox/CBuffer.h"
#include "Toolbox/CISOCmdBuilder.h"
#include "Toolbox/CString.h"

// The Sorvan V3 applet's commands beyond the interindustry ones. Hexadecimal
// arguments become command bytes; the converted copies, which may hold PIN
// blocks or key templates, are wiped.
class CSorvanV3CmdBuilder : public CISOCmdBuilder
{
public:
    CSorvanV3CmdBuilder();
    ~CSorvanV3CmdBuilder() override;

    using CISOCmdBuilder::ChangeReferenceData;
    using CISOCmdBuilder::Verify;

    // The card masks P2 itself: neither form ever sets the local bit 0x80.
    CAPDUCommand Verify(bool local, unsigned char reference, unsigned char* data,
                        unsigned short length) override;
    // Non-const text: a slot of its own, not the base's text form.
    virtual CAPDUCommand Verify(bool local, unsigned char reference, CString& data);

    CAPDUCommand ManageSecurityEnvironment(unsigned char p1, unsigned char p2, const CString& data) override;

    CAPDUCommand InitToken(unsigned char cla);
    CAPDUCommand ChangeReferenceData(unsigned char reference, const CString& oldPin, const CString& newPin);
    CAPDUCommand ChangeReferenceData(unsigned char reference, const unsigned char* oldBlock,
                                     unsigned short oldLength, const unsigned char* newBlock,
                                     unsigned short newLength);
    // Always class 80; the default class is left as it is.
    CAPDUCommand ResetVerificationFlag(unsigned char reference);
    CAPDUCommand resizeBinary(unsigned short fid, unsigned short size);
    // Pieces that are not the last carry the chaining bit 0x10.
    CAPDUCommand PutKey(const CBuffer& data, bool last);
    using CISOCmdBuilder::PutKey;
    CAPDUCommand GenerateAsymmetricKeyPair(const CString& data);
    CAPDUCommand PSO(unsigned char p1, unsigned char p2, const unsigned char* data, unsigned short length,
                     bool last);
    CAPDUCommand initSign(unsigned char keyReference, unsigned char algorithm);
    CAPDUCommand PSOComputeDigitalSignature(const unsigned char* data, unsigned short length);
    CAPDUCommand initdecipher(unsigned char keyReference, unsigned char algorithm);
    CAPDUCommand PSOComputeDecipher(const unsigned char* data, unsigned short length, bool last);
    CAPDUCommand InitializeUpdate(const CString& hostChallenge);

private:
    unsigned char chained(bool last) const;
    CAPDUCommand securityEnvironment(unsigned char p2, unsigned char keyReference, unsigned char algorithm);
};

#endif
