#ifndef VELKA_CIASCMDBUILDER_H
#define VELKA_CIASCMDBUILDER_H

#include "Toolbox/CBuffer.h"
#include "Toolbox/CISOCmdBuilder.h"
#include "Toolbox/CString.h"

class CSecurityPolicyTemplate;

// The IAS-ECC commands beyond the interindustry ones. Nothing here talks to
// the card; hexadecimal arguments are converted to bytes, and the converted
// copies, which may hold PIN blocks, are wiped.
class CIASCmdBuilder : public CISOCmdBuilder
{
public:
    CIASCmdBuilder();
    ~CIASCmdBuilder() override;

    using CISOCmdBuilder::ChangeReferenceData;
    using CISOCmdBuilder::CreateFile;
    using CISOCmdBuilder::DeleteFile;
    using CISOCmdBuilder::ExternalAuthenticate;
    using CISOCmdBuilder::ResizeBinary;

    CAPDUCommand MSE_SET(CSecurityPolicyTemplate& crt);
    CAPDUCommand MseSet(unsigned char p1, unsigned char p2, const CString& data);
    // Case 1 without data.
    CAPDUCommand ExternalAuthenticate(unsigned char p1, unsigned char p2, const CString& data,
                                      unsigned short le);
    CAPDUCommand PerformInternalAuthClienServerForAuth(unsigned char p1, unsigned char p2,
                                                       const CString& data);
    CAPDUCommand PSOComputeDigitalSignature(const unsigned char* data, unsigned short length);
    // Every piece but the last carries the chaining bit.
    CAPDUCommand PSODecipher(bool last, const unsigned char* data, unsigned short length);
    // The PIN blocks are formatted by the caller.
    CAPDUCommand ChangeReferenceData(bool local, unsigned char reference, const CString& oldBlock,
                                     const CString& newBlock);
    CAPDUCommand ChangeReferenceData(bool local, unsigned char reference, const unsigned char* oldBlock,
                                     unsigned short oldLength, const unsigned char* newBlock,
                                     unsigned short newLength);
    CAPDUCommand GetDataForSDO(const CBuffer& query);
    // Every piece but the last carries the chaining bit.
    CAPDUCommand PutDataForSDO(const CBuffer& data, bool last);
    // A working transparent EF of that size under the security attributes
    // (hexadecimal text), used both as compact and as expanded form.
    CAPDUCommand CreateFile(unsigned int size, unsigned int fileId, const CString& securityAttributes);
    // Deletes the current file: the identifier only names it in the trace.
    CAPDUCommand DeleteFile(unsigned int fileId);
    // Resizes the current file.
    CAPDUCommand ResizeBinary(unsigned short size) override;
    CAPDUCommand GenerateKeyPair(unsigned char sdoClass, unsigned char reference);
};

#endif
