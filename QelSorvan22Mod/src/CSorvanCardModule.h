#ifndef VELKA_CSORVANCARDMODULE_H
#define VELKA_CSORVANCARDMODULE_H

#include "ICardModule.h"

// What the Sorvan card family shares: token information with the PIN-state
// flags, the firmware version, the PIN-state query through the layout
// profile and the selection of an EF with its size. Never made on its own.
class CSorvanCardModule : public ICardModule
{
public:
    ~CSorvanCardModule() override;

    CISOCmdBuilder* getApduBuilder() override;
    unsigned int getTokenInfo(CK_TOKEN_INFO* info, VirtualSlotMode mode) override;
    unsigned int isPinVerified(const wchar_t* name, unsigned int* tries) override;
    unsigned int _selectFile(unsigned int fid, unsigned int& size) override;
    using ICardModule::_selectFile;
    unsigned int _getVersion(unsigned char& major, unsigned char& minor) override;
    virtual bool isValidPinLength(PinHolder* pin);

protected:
    CSorvanCardModule();

    // Full exchange: GET RESPONSE with the command's own class, as the
    // family's cards want it; 0 or the transport status.
    unsigned int exchange(CAPDUCommand& command, CAPDUResponse& data, CAPDUResponse& status);

private:
    // Sets the COUNT_LOW, FINAL_TRY or LOCKED bit of a credential from the card's answer.
    void applyPinState(const wchar_t* name, CK_FLAGS countLow, CK_FLAGS finalTry, CK_FLAGS locked);
};

#endif
