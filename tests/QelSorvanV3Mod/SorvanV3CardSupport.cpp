/*
 * Joins a virtual Sorvan V3 card, its reader and the module into one bench, with PIN objects built
 * by hand. CSorvanBench loads the settings, attaches the reader and then gives the module a
 * profile, where PINs are looked up by name and PIN blocks are formatted. A challenge put in
 * fixedChallenge replaces the host's own draw, so the host side of a channel opening can be
 * repeated.
 */
#include "SorvanV3CardSupport.h"

#include <cstring>

#include "TestHex.h"
#include "Toolbox/CVelkaSettings.h"
#include "Toolbox/CharArray.h"

namespace sorvantest
{

sorvancard::CSorvanV3Card::Options smCard()
{
    sorvancard::CSorvanV3Card::Options options;
    options.smPins = {sorvancard::CSorvanV3Card::USER, sorvancard::CSorvanV3Card::SIGNATURE,
                      sorvancard::CSorvanV3Card::ADMIN};
    return options;
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

CTestPin::CTestPin(unsigned int reference, bool secureMessaging, unsigned char storedLength, bool padded)
    : CP15AuthenticationPwdObject(nullptr)
{
    m_pinReference = reference;
    m_minLength = 4;
    m_maxLength = 16;
    m_storedLength = storedLength;
    m_padChar = 0xFF;
    m_pwdType = 1;
    m_flags = static_cast<unsigned short>(kInitialized | (padded ? kNeedsPadding : 0));
    m_secureMessaging = secureMessaging ? 1 : 0;
}

CTestSorvanProfile::CTestSorvanProfile(CSorvanV3Module* module) : CSorvanV3PersonalisationDesc(module) {}

CP15AuthenticationPwdObject* CTestSorvanProfile::getAuthenticationPwdObject(const wchar_t* name)
{
    // A std::wstring cannot be built from a null pointer, so null is replaced before the
    // comparisons.
    const std::wstring kind = name != nullptr ? name : L"";
    if (kind == L"user")
        return user.get();
    if (kind == L"signature")
        return signature.get();
    if (kind == L"admin")
        return admin.get();
    return nullptr;
}

CP15AuthenticationPwdObject* CTestSorvanProfile::getAuthenticationPwdObject(const wchar_t* name,
                                                                            CCryptoObject** object)
{
    // No crypto object goes with a test PIN; the caller's pointer is cleared so that it holds no
    // old value.
    if (object != nullptr)
        *object = nullptr;
    return getAuthenticationPwdObject(name);
}

unsigned int CTestSorvanProfile::formatPinBlock(PinHolder* pin, unsigned int length, CBuffer& block,
                                                CP15AuthenticationPwdObject* descriptor)
{
    CharArray digits;
    pin->GetPin(digits);
    // The length cuts the digits but never extends them: "8426" with length 4 gives 38 34 32 36,
    // and a padded length of 8 then adds four pad bytes.
    digits.resize(std::min<size_t>(digits.size(), length));
    block.SetBuffer(digits.data(), static_cast<int>(digits.size()));
    if (descriptor->needsPadding())
        while (block.GetLength() < descriptor->getPinPaddedLength())
            block += descriptor->getPadChar();
    return 0;
}

bool CTestSorvanModule::drawHostChallenge(unsigned char* challenge)
{
    // Only a challenge of exactly 8 bytes is used; an empty one or any other size falls back to
    // the module's own draw.
    if (fixedChallenge.size() != 8)
        return CSorvanV3Module::drawHostChallenge(challenge);
    std::memcpy(challenge, fixedChallenge.data(), 8);
    return true;
}

Bytes CSorvanBench::block(const std::string& digits, unsigned char length, bool padded)
{
    Bytes out(digits.begin(), digits.end());
    // The resize also cuts: with padding, digits beyond the length are dropped.
    if (padded)
        out.resize(length, 0xFF);
    return out;
}

CSorvanBench::CSorvanBench(const sorvancard::CSorvanV3Card::Options& options, const std::string& settings,
                           bool userSm, unsigned char userLength, bool userPadded)
    : card(options), reader(card)
{
    VelkaSettings.load((std::string(VELKA_TEST_DATA_DIR "/fixtures/") + settings).c_str());
    module.setReader(&reader);
    CTestSorvanProfile* profile = new CTestSorvanProfile(&module);
    profile->user.reset(new CTestPin(sorvancard::CSorvanV3Card::USER, userSm, userLength, userPadded));
    profile->signature.reset(new CTestPin(sorvancard::CSorvanV3Card::SIGNATURE, true, 8, true));
    profile->admin.reset(new CTestPin(sorvancard::CSorvanV3Card::ADMIN, true, 8, true));
    module.setPersoDesc(profile);
}

CSorvanBench::~CSorvanBench()
{
    // The reader belongs to the bench, so the module lets go of it before the members are
    // destroyed.
    module.setReader(nullptr);
}

} // namespace sorvantest
