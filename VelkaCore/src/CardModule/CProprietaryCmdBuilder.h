#ifndef VELKA_CPROPRIETARYCMDBUILDER_H
#define VELKA_CPROPRIETARYCMDBUILDER_H

#include "Toolbox/CISOCmdBuilder.h"

// The proprietary command set the Sorvan 2.2 and Parvis Classic builders
// share, byte for byte. Only RESIZE BINARY overrides the base; the others
// are additions. The base's virtual ReadComponent and DeleteRecord stay
// visible beside them: layout profiles and key objects call those.
class CProprietaryCmdBuilder : public CISOCmdBuilder
{
public:
    CProprietaryCmdBuilder();
    ~CProprietaryCmdBuilder() override;

    CAPDUCommand InvalidatePin(unsigned char reference);
    CAPDUCommand GetFileList(unsigned short length);
    CAPDUCommand ResizeBinary(unsigned short size) override;
    using CISOCmdBuilder::ResizeBinary;
    CAPDUCommand DeleteRecord(unsigned char record);
    using CISOCmdBuilder::DeleteRecord;
    // The text is not part of the command.
    CAPDUCommand ReadComponent(unsigned char p1, unsigned char p2, CString unused, unsigned short length);
    using CISOCmdBuilder::ReadComponent;
    // The length goes out as Le; the command has no data.
    CAPDUCommand UpdateComponent(unsigned char p1, unsigned char p2, unsigned short length);
    // These two stand beside the base's virtual forms on purpose: the
    // maker's commands are built from their own text, and code that holds
    // the base builder keeps the ISO forms.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Woverloaded-virtual"
    CAPDUCommand ChangeReferenceData(unsigned char p1, unsigned char p2, CString hex);
    CAPDUCommand ManageSecurityEnvironment(unsigned char p1, unsigned char p2, CString hex);
#pragma GCC diagnostic pop
    CAPDUCommand PerformSecurityOperation(unsigned char p1, unsigned char p2, CString hex);

protected:
    // A data-carrying command from hexadecimal text (its bytes wiped after).
    CAPDUCommand withHexData(unsigned char ins, unsigned char p1, unsigned char p2, const CString& hex,
                             const char* name);
};

#endif
