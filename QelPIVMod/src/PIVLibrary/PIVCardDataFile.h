#ifndef VELKA_PIV_PIVCARDDATAFILE_H
#define VELKA_PIV_PIVCARDDATAFILE_H

#include "PIVLibrary/PIVCardData.h"

// The PACS data object, kept by the card in an elementary file: the EFID's
// low seven bits are its short file identifier.
class PIVCardDataFile : public PIVCardData
{
public:
    explicit PIVCardDataFile(ICardModuleBase* module);
    ~PIVCardDataFile() override;

    void setEFID(unsigned int efid) override;
    unsigned int readObjectValue() override;
    unsigned int updateValue() override;
    CCardObject* clone() override;
    unsigned int getTag() override;

    // P1 of READ BINARY and UPDATE BINARY: the short file identifier.
    unsigned char getShortFileParameter();
};

#endif
