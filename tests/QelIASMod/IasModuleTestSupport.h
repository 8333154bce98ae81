#ifndef VELKA_TEST_IASMODULETESTSUPPORT_H
#define VELKA_TEST_IASMODULETESTSUPPORT_H

#include <memory>
#include <string>
#include <vector>

#include "IASLibrary/CIASPersonalisationDesc.h"
#include "Objects/ObjectTypes.h"
#include "cards/ias/CIasEccCard.h"
#include "objects/CFakeReader.h"

class CP15AuthenticationPwdObject;

// The engine's reader in front of the virtual IAS-ECC card: raw exchanges
// go to the card, as the module's reader adapter sends them.
class CCardWire : public CFakeReader
{
public:
    explicit CCardWire(pcsctest::CIasEccCard& card);

    unsigned int transmitData(LPCBYTE command, DWORD commandLength, LPBYTE response,
                              LPDWORD responseLength) override;
    // The commands as they left, wrapped or not.
    std::vector<pcsctest::Bytes> wire;
    // One command straight to the card, outside the module: data then SW.
    pcsctest::Bytes exchange(const pcsctest::Bytes& command);

private:
    pcsctest::CIasEccCard& m_card;
};

// The IAS-ECC profile over the card image's PIN objects (the PKCS#15
// reading is not its subject): PIN blocks are the ASCII digits padded to
// the stored length; the token information reads answer as told.
class CIasTestProfile : public CIASPersonalisationDesc
{
public:
    CIasTestProfile(ICardModuleBase* module, const pcsctest::CIasCardImage& image);
    ~CIasTestProfile() override;

    unsigned int formatPinBlock(PinHolder* pin, unsigned int length, CBuffer& block,
                                CP15AuthenticationPwdObject* descriptor) override;
    bool validatePinValue(CP15AuthenticationPwdObject* descriptor, PinHolder* pin,
                          unsigned int length) override;
    unsigned int readTokenInfo(CK_TOKEN_INFO* info) override;
    unsigned int readTokenInfoQualified(CK_TOKEN_INFO* info) override;

    unsigned int tokenInfoResult = 0;
    int tokenInfoReads = 0;

private:
    void addPins(const pcsctest::CIasCardImage& image, const pcsctest::Bytes& aid, AdfType adf);

    std::vector<std::unique_ptr<CP15AuthenticationPwdObject>> m_descriptors;
};

std::string hexOf(const pcsctest::Bytes& bytes);

#endif
