/*
 * Runs a PKCS#15 card module against a virtual IAS-ECC card inside the test process. The module
 * builds an APDU, the reader hands its bytes to the card as a message, and the reply is split into
 * data and status word, which the module then analyses. The profile gets its PIN objects by
 * decoding the card image when it is constructed, so the module's PIN queries can find them by
 * name afterwards. Most of the profile's token operations send nothing to the card: they record
 * their call and return a status the test can predict.
 */
#include "P15ModuleTestSupport.h"

#include "Codec/CAsn1Codec.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CCryptoObject.h"
#include "P15Objects/CP15AuthenticationPwdObject.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/CharArray.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/PinHolder.h"
#include "asn1/AuthenticationObjectsList.h"

using pcsctest::Bytes;

namespace
{

// Writes two uppercase digits per byte, high nibble first, so the byte 0x4F becomes "4F". The
// result serves both as a path component in the card image and as the AID text.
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

// A null holder reads as an empty PIN, so the callers below need no null check of their own.
std::string pinText(PinHolder* pin)
{
    if (pin == nullptr)
        return "";
    CharArray bytes;
    pin->GetPin(bytes);
    return std::string(bytes.begin(), bytes.end());
}

} // namespace

// Powers the card on at once, so the first APDU finds it running. The reply to the control message
// is dropped.
CIasCardReader::CIasCardReader(pcsctest::CIasEccCard& card) : m_card(card)
{
    Bytes reply;
    m_card.handleMessage({pcsctest::CVirtualCard::CTRL_POWER_ON}, reply, nullptr, "ias");
}

Bytes CIasCardReader::exchange(const Bytes& command)
{
    Bytes reply;
    m_card.handleMessage(command, reply, nullptr, "ias");
    return reply;
}

// Returns 0 once the card has answered with a status word, whatever that word says; a refusal by
// the card is for the caller to find in the status.
unsigned int CIasCardReader::transmitAPDU(CAPDUCommand& command, CAPDUResponse& response,
                                          CAPDUResponse& status, unsigned char, bool, bool)
{
    Bytes bytes(command.GetLPBYTE(), command.GetLPBYTE() + command.GetLength());
    // A case 1 command travels as its four header bytes.
    if (command.GetCase() == 1)
        bytes.resize(4);
    // Recorded before the exchange, so a command that gets no usable answer is still listed.
    m_sent.push_back(bytes);
    Bytes reply = exchange(bytes);
    // Two bytes are the least a reply can hold, SW1 and SW2. Without this check the indexing below
    // would run before the start of the buffer.
    if (reply.size() < 2)
        return SCARD_E_NOT_TRANSACTED;
    // SW1 is the high byte: a reply ending in 63 C2 gives 0x63C2.
    const unsigned long sw = static_cast<unsigned long>(reply[reply.size() - 2] << 8 | reply.back());
    response.SetBuffer(reply.data(), static_cast<int>(reply.size() - 2));
    response.SetStatus(sw);
    // The status response carries the status word alone, while the other response carries the data
    // as well.
    status.Empty();
    status.SetStatus(sw);
    return 0;
}

// The list of sent commands survives the reset, so a test can count across it.
void CIasCardReader::resetCard()
{
    Bytes reply;
    m_card.handleMessage({pcsctest::CVirtualCard::CTRL_RESET}, reply, nullptr, "ias");
    scriptCardReset();
}

// The default application is read before the qualified one, and each PIN is tagged with the
// application it came from.
CTestP15Profile::CTestP15Profile(ICardModuleBase* module, const pcsctest::CIasCardImage& image)
    : IP15PersonalisationDesc(module)
{
    addPins(image, pcsctest::CIasCardImage::DEFAULT_AID, ADF_DEFAULT);
    addPins(image, pcsctest::CIasCardImage::QUALIFIED_AID, ADF_QUALIFIED);
}

CTestP15Profile::~CTestP15Profile()
{
    // The credentials go with the view, before their descriptors.
    if (CLogicalCardView* view = getLogicalCardView())
        view->removeAllCredential();
}

// Finds the file 4401 under the application's directory and turns each entry into a credential. A
// missing file or one that does not decode adds no PINs and raises no error.
void CTestP15Profile::addPins(const pcsctest::CIasCardImage& image, const Bytes& aid, AdfType adf)
{
    const pcsctest::CCardFile* aodf = image.description.findFile("3F00/aid:" + hexOf(aid) + "/4401");
    if (aodf == nullptr)
        return;
    CAsn1Value<AuthenticationObjectsList_t> list(asn_DEF_AuthenticationObjectsList);
    if (!CAsn1Codec::decodeFileContent(aodf->content.data(), aodf->content.size(), list))
        return;
    for (int i = 0; i < list->list.count; ++i)
    {
        // The view receives the credential, while its descriptor stays owned by m_descriptors. The
        // credential only holds a raw pointer to it, so the descriptor must live longer.
        CCryptoObject* credential = new CCryptoObject(m_cardModule);
        auto descriptor = std::make_unique<CP15AuthenticationPwdObject>(credential);
        descriptor->InitFromP15ToP11(&list->list.array[i]->choice.pwd);
        credential->setObjectDesc(descriptor.get());
        credential->setAdfType(adf);
        getLogicalCardView()->addCredential(credential);
        m_descriptors.push_back(std::move(descriptor));
    }
}

// Counts the attempt before throwing, so a test can tell that removal was tried although it never
// succeeds.
unsigned int CTestP15Profile::removeObject(CCardObject*)
{
    ++removedObjects;
    throw std::runtime_error("the card refuses");
}

// Pads the PIN on the right up to the stored length. With a stored length of 8, "1234" becomes 31
// 32 33 34 and four pad characters; a text longer than 8 is refused and the block is left as it
// was.
unsigned int CTestP15Profile::formatPinBlock(PinHolder* pin, unsigned int, CBuffer& block,
                                             CP15AuthenticationPwdObject* descriptor)
{
    std::string text = pinText(pin);
    if (text.size() > descriptor->getLength())
        return SCARD_E_INVALID_PARAMETER;
    Bytes bytes(text.begin(), text.end());
    bytes.resize(descriptor->getLength(), descriptor->getPadChar());
    block.SetBuffer(bytes.data(), static_cast<int>(bytes.size()));
    return 0;
}

// Only the digits 0 to 9 pass. An empty or null PIN passes too, because the loop finds nothing to
// reject.
bool CTestP15Profile::validatePinValue(CP15AuthenticationPwdObject*, PinHolder* pin, unsigned int)
{
    for (char c : pinText(pin))
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Every type other than ADF_QUALIFIED gets the default application's AID.
CString CTestP15Profile::getAdfAid(unsigned int adfType)
{
    return CString(hexOf(adfType == ADF_QUALIFIED ? pcsctest::CIasCardImage::QUALIFIED_AID
                                                  : pcsctest::CIasCardImage::DEFAULT_AID)
                       .c_str());
}

unsigned int CTestP15Profile::unlockPin(PinHolder*, unsigned int, PinHolder* newPin, unsigned int,
                                        unsigned int kind)
{
    calls.push_back("unlockPin");
    lastNewPin = pinText(newPin);
    lastKind = kind;
    return 0;
}

unsigned int CTestP15Profile::initializePin(const wchar_t*, PinHolder* pin, unsigned int)
{
    calls.push_back("initializePin");
    lastNewPin = pinText(pin);
    return 0;
}

unsigned int CTestP15Profile::cleanToken(PinHolder*, unsigned int)
{
    calls.push_back("cleanToken");
    return cleanStatus;
}

// The mode is part of the recorded text, so a mode of 2 is logged as "listObjects 2".
unsigned int CTestP15Profile::listObjects(OBJINITIALIZE mode)
{
    calls.push_back("listObjects " + std::to_string(mode));
    return 0;
}

// Takes a reference on the reader before keeping the pointer.
CTestP15Module::CTestP15Module(IReader* reader, const pcsctest::CIasCardImage& image)
{
    reader->AddRef();
    m_reader = reader;
    m_persoDesc = new CTestP15Profile(this, image);
}

CTestP15Module::~CTestP15Module() {}

// P1 0x04 selects by DF name and P2 0x0C asks for no response data. A transport error is returned
// ahead of the status word, which means nothing in that case.
unsigned int CTestP15Module::_selectDF(CString aid)
{
    m_cmdBuilder.SetDefaultClassId(0x00);
    CAPDUCommand command = m_cmdBuilder.SelectFileNoResponse(0x04, 0x0C, aid);
    CAPDUResponse response;
    CAPDUResponse status;
    unsigned int result = m_reader->transmitAPDU(command, response, status, 0x60, false, false);
    return result != 0 ? result : analyseSW(status);
}

// A VERIFY without data asks for the PIN's state and presents no value. An unknown name or a
// transport error returns early and leaves the tries untouched.
unsigned int CTestP15Module::isPinVerified(const wchar_t* name, unsigned int* tries)
{
    CP15AuthenticationPwdObject* pin = profile()->getAuthenticationPwdObject(name);
    if (pin == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    CAPDUCommand query = m_cmdBuilder.Verify(
        pin->isLocal(), static_cast<unsigned char>(pin->GetP15PinReference()), nullptr, 0);
    CAPDUResponse response;
    CAPDUResponse status;
    unsigned int result = m_reader->transmitAPDU(query, response, status, 0x60, false, false);
    if (result != 0)
        return result;
    // A status of 63 C2 means two tries are left, held in the low nibble of SW2. Other answers
    // carry no counter and give 0xFFFFFFFF.
    if (tries != nullptr)
        *tries = (status.GetSW1() == 0x63) ? (status.GetSW2() & 0x0F) : 0xFFFFFFFF;
    return analyseSW(status);
}
