/*
 * Puts a virtual IAS-ECC card behind the reader and profile interfaces that the module works with.
 * A command from the module enters transmitData, is recorded in wire and goes on to the card's
 * message handler, while exchange reaches the same handler without a record. The profile is filled
 * once, in its constructor, with PIN objects decoded from the card image, first for the default
 * and then for the qualified application. Later PIN calls work from those descriptors, and token
 * information calls answer with a status the test sets.
 */
#include "IasModuleTestSupport.h"

#include <cstring>

#include "Codec/CAsn1Codec.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CCryptoObject.h"
#include "P15Objects/CP15AuthenticationPwdObject.h"
#include "Toolbox/CBuffer.h"
#include "Toolbox/CharArray.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/PinHolder.h"
#include "asn1/AuthenticationObjectsList.h"

using pcsctest::Bytes;

// Upper case, high half first and no separators: 5A 0A gives "5A0A". Tests compare the result with
// literals, so case matters.
std::string hexOf(const Bytes& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : bytes)
    {
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

CCardWire::CCardWire(pcsctest::CIasEccCard& card) : m_card(card)
{
    // The card is powered on before the first command; the reply to that is dropped.
    Bytes reply;
    m_card.handleMessage({pcsctest::CVirtualCard::CTRL_POWER_ON}, reply, nullptr, "ias");
}

Bytes CCardWire::exchange(const Bytes& command)
{
    Bytes reply;
    m_card.handleMessage(command, reply, nullptr, "ias");
    return reply;
}

unsigned int CCardWire::transmitData(LPCBYTE command, DWORD commandLength, LPBYTE response,
                                     LPDWORD responseLength)
{
    Bytes bytes(command, command + commandLength);
    // Recorded before the card answers, so a command whose reply is refused below still shows in
    // wire.
    wire.push_back(bytes);
    Bytes reply = exchange(bytes);
    // A reply holds at least the two status bytes. *responseLength is the buffer's capacity on
    // entry and the reply's length on success; a refusal leaves it unchanged, although the card
    // has already run the command.
    if (reply.size() < 2 || reply.size() > *responseLength)
        return SCARD_E_INSUFFICIENT_BUFFER;
    std::memcpy(response, reply.data(), reply.size());
    *responseLength = static_cast<DWORD>(reply.size());
    return 0;
}

CIasTestProfile::CIasTestProfile(ICardModuleBase* module, const pcsctest::CIasCardImage& image)
    : CIASPersonalisationDesc(module)
{
    // Set before addPins(), which hands this pointer to the credentials it creates.
    m_cardModule = module;
    setDefaultLocation(CString(hexOf(pcsctest::CIasCardImage::DEFAULT_AID).c_str()));
    setQualifiedLocation(CString(hexOf(pcsctest::CIasCardImage::QUALIFIED_AID).c_str()));
    addPins(image, pcsctest::CIasCardImage::DEFAULT_AID, ADF_DEFAULT);
    addPins(image, pcsctest::CIasCardImage::QUALIFIED_AID, ADF_QUALIFIED);
}

CIasTestProfile::~CIasTestProfile()
{
    // The credentials point at descriptors owned by m_descriptors. They leave the view here,
    // before that member is destroyed.
    if (CLogicalCardView* view = getLogicalCardView())
        view->removeAllCredential();
}

void CIasTestProfile::addPins(const pcsctest::CIasCardImage& image, const Bytes& aid, AdfType adf)
{
    const pcsctest::CCardFile* aodf = image.description.findFile("3F00/aid:" + hexOf(aid) + "/4401");
    // An application without a readable PIN directory adds no credential and reports nothing.
    if (aodf == nullptr)
        return;
    CAsn1Value<AuthenticationObjectsList_t> list(asn_DEF_AuthenticationObjectsList);
    if (!CAsn1Codec::decodeFileContent(aodf->content.data(), aodf->content.size(), list))
        return;
    for (int i = 0; i < list->list.count; ++i)
    {
        CCryptoObject* credential = new CCryptoObject(m_cardModule);
        auto descriptor = std::make_unique<CP15AuthenticationPwdObject>(credential);
        descriptor->InitFromP15ToP11(&list->list.array[i]->choice.pwd);
        // A bare pointer: the descriptor stays owned by this profile. Moving the unique_ptr into
        // m_descriptors does not change the address.
        credential->setObjectDesc(descriptor.get());
        credential->setAdfType(adf);
        getLogicalCardView()->addCredential(credential);
        m_descriptors.push_back(std::move(descriptor));
    }
}

unsigned int CIasTestProfile::formatPinBlock(PinHolder* pin, unsigned int, CBuffer& block,
                                             CP15AuthenticationPwdObject* descriptor)
{
    CharArray bytes;
    pin->GetPin(bytes);
    // Checked first, because the resize below would cut a longer PIN short without a word. With a
    // stored length of 8, "1234" becomes its four digits and four pad characters.
    if (bytes.size() > descriptor->getLength())
        return SCARD_E_INVALID_PARAMETER;
    Bytes padded(bytes.begin(), bytes.end());
    padded.resize(descriptor->getLength(), descriptor->getPadChar());
    block.SetBuffer(padded.data(), static_cast<int>(padded.size()));
    return 0;
}

bool CIasTestProfile::validatePinValue(CP15AuthenticationPwdObject*, PinHolder* pin, unsigned int)
{
    CharArray bytes;
    pin->GetPin(bytes);
    // An empty PIN passes, since no character fails the test.
    for (unsigned char c : bytes)
        if (c < '0' || c > '9')
            return false;
    return true;
}

unsigned int CIasTestProfile::readTokenInfo(CK_TOKEN_INFO* info)
{
    // Failed reads count as well, and they leave info untouched.
    ++tokenInfoReads;
    if (tokenInfoResult == 0)
    {
        // PKCS#11 labels are blank-padded and carry no terminating null.
        std::memset(info->label, ' ', sizeof(info->label));
        std::memcpy(info->label, "IAS card", 8);
        info->flags = CKF_RNG | CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED | CKF_TOKEN_INITIALIZED;
    }
    return tokenInfoResult;
}

unsigned int CIasTestProfile::readTokenInfoQualified(CK_TOKEN_INFO* info)
{
    // Both reads share one counter and one result.
    return readTokenInfo(info);
}
