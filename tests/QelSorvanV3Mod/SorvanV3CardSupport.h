#ifndef VELKA_TEST_SORVANV3CARDSUPPORT_H
#define VELKA_TEST_SORVANV3CARDSUPPORT_H

#include <memory>
#include <string>
#include <vector>

#include "CSorvanV3Module.h"
#include "P15Objects/CP15AuthenticationPwdObject.h"
#include "Perso/CSorvanV3PersonalisationDesc.h"
#include "cards/common/CVirtualCardReader.h"
#include "cards/sorvan/CSorvanV3Card.h"

namespace sorvantest
{

using pcsctest::Bytes;

// A card whose three PINs travel under secure messaging.
sorvancard::CSorvanV3Card::Options smCard();
Bytes cat(std::initializer_list<Bytes> parts);

// A reader whose card is the virtual Sorvan V3 card, driven directly; the
// reader's own secure transmit does the wrapping.
class CSorvanCardReader : public CVirtualCardReader
{
public:
    explicit CSorvanCardReader(sorvancard::CSorvanV3Card& card) : CVirtualCardReader(card, "sorvan") {}
};

// A PIN object as the card's AODF would give it.
class CTestPin : public CP15AuthenticationPwdObject
{
public:
    CTestPin(unsigned int reference, bool secureMessaging, unsigned char storedLength, bool padded);
};

// The Sorvan V3 profile over PIN objects the test gives; PIN blocks are the
// ASCII digits, padded with FF to the stored length when the PIN pads.
class CTestSorvanProfile : public CSorvanV3PersonalisationDesc
{
public:
    explicit CTestSorvanProfile(CSorvanV3Module* module);

    CP15AuthenticationPwdObject* getAuthenticationPwdObject(const wchar_t* name) override;
    CP15AuthenticationPwdObject* getAuthenticationPwdObject(const wchar_t* name,
                                                            CCryptoObject** object) override;
    unsigned int formatPinBlock(PinHolder* pin, unsigned int length, CBuffer& block,
                                CP15AuthenticationPwdObject* descriptor) override;
    using CSorvanV3PersonalisationDesc::getAuthenticationPwdObject;

    std::unique_ptr<CTestPin> user;
    std::unique_ptr<CTestPin> signature;
    std::unique_ptr<CTestPin> admin;
};

// The module with a host challenge the test chooses (none: random).
class CTestSorvanModule : public CSorvanV3Module
{
public:
    Bytes fixedChallenge;
    CTestSorvanProfile* profile() const { return static_cast<CTestSorvanProfile*>(m_persoDesc); }
    bool smKeysLoaded() const { return m_smKeysLoaded != 0; }
    void setReaderMethods(_SPECIFICREADERMETHOD* methods) { m_readerMethods = methods; }
    // The module no longer counts itself logged in: no silent re-verification.
    void forgetLogin() { m_authenticated = 0; }

protected:
    bool drawHostChallenge(unsigned char* challenge) override;
};

// Card, reader, module and profile together; the settings of the fixture
// folder (transport, wrongkey, none) are loaded first.
class CSorvanBench
{
public:
    CSorvanBench(const sorvancard::CSorvanV3Card::Options& options, const std::string& settings,
                 bool userSm = true, unsigned char userLength = 8, bool userPadded = true);
    ~CSorvanBench();

    // The PIN block the test profile makes of the digits.
    static Bytes block(const std::string& digits, unsigned char length, bool padded);

    sorvancard::CSorvanV3Card card;
    CSorvanCardReader reader;
    CTestSorvanModule module;
};

} // namespace sorvantest

#endif
