/*
 * Declares a builder whose methods each return a finished CAPDUCommand, using the class byte held
 * by the ISO base. Data arguments are hexadecimal text that already has the encoding the card
 * expects. The builder keeps no trace of earlier commands in this class, so the calls have no
 * order among themselves; only a change of the default class affects those that follow.
 */
#ifndef VELKA_PIVCMDBUILDER_H
#define VELKA_PIVCMDBUILDER_H

#include "Toolbox/CISOCmdBuilder.h"
#include "Toolbox/CString.h"

// The PIV commands and the maker's own. Several share a name with an ISO
// builder but take other arguments: a caller holding the concrete type
// reaches the PIV form, one holding a CISOCmdBuilder the ISO slot.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Woverloaded-virtual"
#endif
class PIVCmdBuilder : public CISOCmdBuilder
{
public:
    PIVCmdBuilder();
    ~PIVCmdBuilder() override;

    CAPDUCommand GetDataCommand(unsigned char p1, unsigned char p2, CString data);
    // Pass le when the reply length should be stated in the command; the overload above leaves it
    // out.
    CAPDUCommand GetDataCommand(unsigned char p1, unsigned char p2, CString data, unsigned short le);
    CAPDUCommand PutDataCommand(unsigned char p1, unsigned char p2, CString data);
    CAPDUCommand GeneralAuthenticateCommand(unsigned char algorithm, unsigned char keyReference,
                                            CString data);
    // This overload asks for extended length, for replies longer than a short Le can request.
    CAPDUCommand GeneralAuthenticateCommand(unsigned char algorithm, unsigned char keyReference, CString data,
                                            unsigned short le);
    CAPDUCommand GenerateKeyPairCommand(unsigned char p1, unsigned char p2, CString data);
    CAPDUCommand GenerateRSAKeyPair(unsigned char keyReference, CString data);
    CAPDUCommand GetPublicKey(unsigned char keyReference);
    CAPDUCommand VerifyPIN(unsigned char reference, CString data);
    // The specific flag is accepted but not used.
    CAPDUCommand VerifyBioCommand(bool specific, unsigned char reference, CString data);
    CAPDUCommand ChangeReferenceDataCommand(unsigned char p1, unsigned char reference, CString data);
    CAPDUCommand ResetRetryCounterCommand(unsigned char p1, unsigned char reference, CString data);
    CAPDUCommand SelectCommand(unsigned char p1, unsigned char p2, CString data, unsigned short le);
    CAPDUCommand ManageSecurityEnvironment(unsigned char p1, unsigned char p2, CString data);
    CAPDUCommand PerformSecurityOperation(unsigned char p1, unsigned char p2, CString data);
    CAPDUCommand InitializeUpdate(CString data);
    CAPDUCommand GiveRandom(CString data);
    // The text must contain the body to write, because deletion is a PUT DATA instruction.
    CAPDUCommand DeleteFile(unsigned char p1, unsigned char p2, CString data);
    CAPDUCommand DeleteBSO(CString data);
    CAPDUCommand InvalidatePin(unsigned char reference);
    CAPDUCommand GetFileList(unsigned short le);
    using CISOCmdBuilder::ResizeBinary;
    // Overriding one overload would hide the base's others, so the using line above must stay.
    CAPDUCommand ResizeBinary(unsigned short size) override;
    CAPDUCommand DeleteRecord(unsigned char record);
    CAPDUCommand ReadComponent(unsigned char p1, unsigned char p2, CString unused, unsigned short le);
    CAPDUCommand UpdateComponent(unsigned char p1, unsigned char p2, unsigned short count);
    CAPDUCommand GetUID();
};
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

#endif
