#ifndef VELKA_CPARVISCLASSICCMDBUILDER_H
#define VELKA_CPARVISCLASSICCMDBUILDER_H

#include "CardModule/CProprietaryCmdBuilder.h"

// The Parvis Classic command builder: the proprietary set the family shares
// with Sorvan 2.2, plus key generation, BSO deletion and the host's random
// of a secure-messaging session.
class CParvisClassicCmdBuilder : public CProprietaryCmdBuilder
{
public:
    CParvisClassicCmdBuilder();
    ~CParvisClassicCmdBuilder() override;

    // The base's bytes under the card's own command name.
    CAPDUCommand GenerateRSAKeyPair(const CString& parameters) override;
    CAPDUCommand DeleteBSO(const CString& reference);
    CAPDUCommand GiveRandom(const CString& random);
};

#endif
