/*
 * Binds a reader to a PIV card, selects the applet, finds its version, picks the matching profile
 * and decides whether secure messaging runs. setReader has to come first, because the later steps
 * reach the card through the reader. instanciatePersoDesc then ties the rest together: version,
 * profile object, discovery object, channel and, where needed, pairing. The AID, the applet
 * version and the adapter's channel state are shared by these steps, and the version and discovery
 * data are kept once read. The settings are read in the constructor only, so later changes do not
 * reach an existing module.
 */
#include "PIVCardModule.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "CardModule/BerTlv.h"
#include "CardModule/COpacityReaderAdapter.h"
#include "IReader.h"
#include "PIVPersonalisationDesc.h"
#include "PIVProfile232.h"
#include "PIVProfile234.h"
#include "PIVProfile235.h"
#include "PIVProfile240.h"
#include "PIVSecureMessagingRule.h"
#include "PersoDef/IPersonalisationDesc.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/CSettingKey.h"
#include "Toolbox/CVelkaSettings.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/Win32Status.h"

const char* const PIVCardModule::DEFAULT_APPLET_AID = "A000000308000010000100";

namespace
{

const unsigned int MAX_KEY_CONTAINERS = 20;
const unsigned int TAG_DISCOVERY = 0x7E;
const unsigned int TAG_AID = 0x4F;
const unsigned int TAG_PIN_USAGE_POLICY = 0x5F2F;
const unsigned char GET_RESPONSE_CLASS = 0x00;

// Writes two upper-case digits per byte, so A0 00 becomes "A000", the text form in which AIDs are
// kept and compared here.
CString hexText(const unsigned char* bytes, unsigned int length)
{
    CString text;
    for (unsigned int i = 0; i < length; ++i)
    {
        CString pair;
        pair.Format("%02X", bytes[i]);
        text += pair;
    }
    return text;
}

} // namespace

PIVCardModule::PIVCardModule()
    : m_protectedPathWithBiometry(1), m_dataDiscoveryEnabled(0), m_offCardCertEnabled(1),
      m_retiredCertDiscoveryEnabled(1), m_symmetricKeyDiscoveryEnabled(1), m_smWithContactCard(0),
      m_httpTimeout(5000), m_pinUsagePolicy(0), m_discoveryRead(0), m_appletVersion(0),
      m_profileKind(PIVProfileChoice::PROFILE_NPIVP), m_profileId(PIVProfileChoice::PIVProfile232),
      m_currentAccessCondition(AccessCondition::never), m_freshUserVerify(false), m_keyAccessCondition(0),
      m_gaKeyReference(0), m_gaAlgorithm(0), m_chvInfo(), m_storedAdminPin(nullptr)
{
    m_maxKeyContainers = MAX_KEY_CONTAINERS;
    memset(&m_tokenInfo, 0, sizeof(m_tokenInfo));
    // A starting value: readDiscoverObject replaces it when the card names a different AID.
    setAid(DEFAULT_APPLET_AID);
    m_cacheStorage.setModificationCheckAllowed(1);

    m_dataDiscoveryEnabled = VelkaSettings.getBool(VelkaKeys::PivDataDiscoveryEnabled);
    m_offCardCertEnabled = VelkaSettings.getBool(VelkaKeys::PivOffCardCertEnabled);
    m_retiredCertDiscoveryEnabled =
        VelkaSettings.getBool(VelkaKeys::PivRetiredX509CertificateDiscoveryEnabled);
    m_symmetricKeyDiscoveryEnabled = VelkaSettings.getBool(VelkaKeys::PivSymmetricKeyDiscoveryEnabled);
    m_protectedPathWithBiometry = VelkaSettings.getBool(VelkaKeys::Pkcs11ProtectedPathWithBiometryEnabled);
    // Replaces the 5000 of the initialiser in any case; atoi gives 0 for text that does not begin
    // with a number.
    m_httpTimeout = atoi(VelkaSettings.getValue(VelkaKeys::PivHTTPTimeout).GetBuffer());
    // PIV/DisableSM wins; SecureMessaging/Disable is asked only without it.
    const bool pivDisableSM = VelkaSettings.getBool(VelkaKeys::PivDisableSM) != 0;
    const bool smDisable = !pivDisableSM && VelkaSettings.getBool(VelkaKeys::SecureMessagingDisable) != 0;
    m_smDisabled = PIVSecureMessagingRule::isDisabled(pivDisableSM, smDisable) ? 1 : 0;
    m_smWithContactCard = VelkaSettings.getBool(VelkaKeys::PivEnableSMWithContactCard);
}

PIVCardModule::~PIVCardModule()
{
    m_mutex.lock();
    // The profile was built with a pointer to this module, so it is deleted while the module's
    // members still exist.
    delete m_persoDesc;
    m_persoDesc = nullptr;
    forgetStoredAdminPin();
    m_mutex.unlock();
}

const char* PIVCardModule::getDLLModuleName()
{
    return "QelPIVMod";
}

const char* PIVCardModule::getCardName()
{
    return "PIV";
}

COpacityReaderAdapter* PIVCardModule::getOpacityAdapter()
{
    // Gives null when there is no reader or it is of another kind, so callers test the result
    // before using the stack.
    return dynamic_cast<COpacityReaderAdapter*>(m_reader);
}

short PIVCardModule::isContactLess()
{
    if (m_reader == nullptr)
        return 0;
    // Either sign is enough: a contactless reader name, or the reader's own answer when the name
    // does not tell.
    if (PIVSecureMessagingRule::isContactlessReaderName(m_reader->getName()))
        return 1;
    return m_reader->isContactLess() != 0 ? 1 : 0;
}

void PIVCardModule::setReader(IReader* reader)
{
    COpacityReaderAdapter* adapter = COpacityReaderAdapter::rebind(m_reader, reader, {});
    if (adapter == nullptr)
        return;
    if (m_smDisabled)
    {
        adapter->getStack().smRequired(false);
        return;
    }
    // The first argument can be a fixed false because the disabled case has already returned
    // above.
    if (PIVSecureMessagingRule::isRequiredAtBinding(false, isContactLess() != 0, m_smWithContactCard != 0))
    {
        adapter->getStack().smRequired(true);
        // Learns the suite; a card that does not answer is found out later.
        _selectApplication();
    }
    else
    {
        adapter->getStack().smRequired(false);
    }
}

unsigned int PIVCardModule::_selectApplication()
{
    if (m_reader == nullptr)
        return SCARD_E_UNEXPECTED;
    const CString aid = getAid();
    // The builder is a shared member that getApduBuilder also hands out, so the class is set again
    // before each command built here.
    m_apduBuilder.SetDefaultClassId(0x00);
    CAPDUCommand command = m_apduBuilder.SelectFile(0x04, 0x00, aid, 0);
    CAPDUResponse data;
    CAPDUResponse status;
    const unsigned int sent = m_reader->transmitAPDU(command, data, status, GET_RESPONSE_CLASS, false, false);
    if (sent != 0)
        return sent;
    // transmitAPDU tells whether the exchange worked, the status word whether the card accepted
    // the command; data is used only after both checks give 0.
    const unsigned int result = analyseSW(status);
    if (result != 0)
        return result;
    COpacityReaderAdapter* adapter = getOpacityAdapter();
    if (!m_smDisabled && adapter != nullptr)
    {
        // The suite is recorded; the channel stays off until the profile is
        // chosen, and a later re-selection (before every login) leaves it as
        // it was, so that PINs never go in plain over a protected link.
        const bool wasOn = adapter->getStack().isSmEnabled();
        adapter->setupSm(PIVProfileChoice::cipherSuiteFromSelect(data.GetLPBYTE(),
                                                                 static_cast<uint32_t>(data.GetLength())));
        if (!wasOn)
            adapter->disableSm();
    }
    return 0;
}

unsigned int PIVCardModule::reInitCardStatus()
{
    // The result of the selection is not passed on; the caller gets 0 either way.
    _selectApplication();
    return 0;
}

unsigned int PIVCardModule::_getVersion(unsigned char& major, unsigned char& minor)
{
    if (m_appletVersion != 0)
    {
        // Undoes the packing in getAppletVersion: 234 gives major 2 and minor 34.
        major = static_cast<unsigned char>(m_appletVersion / 100);
        minor = static_cast<unsigned char>(m_appletVersion % 100);
        return 0;
    }
    if (m_reader == nullptr)
        return SCARD_E_UNEXPECTED;
    m_apduBuilder.SetDefaultClassId(0x00);
    CAPDUCommand command = m_apduBuilder.GetDataCommand(0x3F, 0xFF, CString("5C023FF0"), 0);
    CAPDUResponse data;
    CAPDUResponse status;
    unsigned int result = m_reader->transmitAPDU(command, data, status, GET_RESPONSE_CLASS, false, false);
    // The status word is looked at only after a successful exchange. If either step fails, major
    // and minor are left as the caller set them.
    if (result == 0)
        result = analyseSW(status);
    if (result == 0)
        PIVProfileChoice::appletVersionFromData(data.GetLPBYTE(), static_cast<size_t>(data.GetLength()),
                                                major, minor);
    return result;
}

int PIVCardModule::getAppletVersion()
{
    if (m_appletVersion != 0)
        return m_appletVersion;
    unsigned char major = 0;
    unsigned char minor = 0;
    // 0 stands for "not known yet": a failed read leaves it at 0, so the next call asks the card
    // again.
    if (_getVersion(major, minor) == 0)
        m_appletVersion = major * 100 + minor;
    return m_appletVersion;
}

short PIVCardModule::isNPIVP()
{
    return m_profileKind == PIVProfileChoice::PROFILE_NPIVP ? 1 : 0;
}

short PIVCardModule::isSPE()
{
    return m_profileKind == PIVProfileChoice::PROFILE_SPE ? 1 : 0;
}

short PIVCardModule::isWriteProtected()
{
    // The constructor starts with the NPIVP kind, so the module counts as write protected until
    // instanciatePersoDesc has worked out the real one.
    return isNPIVP();
}

unsigned int PIVCardModule::readDiscoverObject()
{
    // The flag is set only once a non-empty object has arrived; after an error or an empty object
    // the next call reads again.
    if (m_discoveryRead)
        return 0;
    CBuffer object;
    const unsigned int result = readDataObject(TAG_DISCOVERY, object);
    if (result != 0)
        return result;
    if (object.GetLength() == 0)
        return 0;
    // Set before parsing, so an object whose elements break off early is not fetched a second
    // time.
    m_discoveryRead = 1;
    const unsigned char* data = object.GetLPBYTE();
    const uint32_t length = static_cast<uint32_t>(object.GetLength());
    // 7E and a one-byte length, then the elements.
    for (uint32_t at = 2; at < length;)
    {
        uint32_t tagBytes = 0;
        uint32_t valueLength = 0;
        uint32_t lengthBytes = 0;
        const uint32_t tag = getTagLength(data + at, length - at, tagBytes, valueLength, lengthBytes);
        // Tag 0 means no usable element was found; the rest of the object is then ignored.
        if (tag == 0)
            break;
        const unsigned char* value = data + at + tagBytes + lengthBytes;
        if (tag == TAG_AID)
        {
            const CString aid = hexText(value, valueLength);
            // Case is ignored because hexText writes upper case while the stored AID may have been
            // set in either.
            if (aid.CompareNoCase(static_cast<const char*>(getAid())) != 0)
                setAid(aid);
            // Runs whether or not the AID changed, and _selectApplication keeps a channel that was
            // off switched off.
            _selectApplication();
        }
        else if (tag == TAG_PIN_USAGE_POLICY && valueLength >= 2)
        {
            // High byte first: 40 10 becomes 0x4010. The length test above keeps value[1] inside
            // the element.
            m_pinUsagePolicy = static_cast<unsigned short>(value[0] * 256 + value[1]);
        }
        // Steps over the whole element, known or not: 5F 2F 02 40 10 has 2 tag bytes, 1 length
        // byte and 2 value bytes, so at grows by 5.
        at += tagBytes + lengthBytes + valueLength;
    }
    return 0;
}

unsigned int PIVCardModule::instanciatePersoDesc()
{
    // The version has to be known before a profile is chosen; if it cannot be read it stays 0, and
    // profileForVersion gets that.
    if (m_appletVersion == 0)
        getAppletVersion();
    m_profileId = PIVProfileChoice::profileForVersion(m_appletVersion);
    // An existing profile object is kept: a repeated call works out m_profileId again but creates
    // nothing new.
    if (m_persoDesc == nullptr)
    {
        switch (m_profileId)
        {
        case PIVProfileChoice::PIVProfile234:
            m_persoDesc = new PIVProfile234(this);
            break;
        case PIVProfileChoice::PIVProfile235:
            m_persoDesc = new PIVProfile235(this);
            break;
        case PIVProfileChoice::PIVProfile240:
            m_persoDesc = new PIVProfile240(this);
            break;
        default:
            m_persoDesc = new PIVProfile232(this);
            break;
        }
    }
    // Needs the version and the ATR, and must precede the isSPE question below, which reads
    // m_profileKind.
    m_profileKind = PIVProfileChoice::profileKindFor(m_appletVersion, m_atr.GetLPBYTE(),
                                                     static_cast<size_t>(m_atr.GetLength()));
    // A failure here does not stop the set-up; the result is held back and returned at the end,
    // unless pairing returns its own.
    const unsigned int result = readDiscoverObject();
    PIVPersonalisationDesc* profile = dynamic_cast<PIVPersonalisationDesc*>(m_persoDesc);
    if (profile == nullptr)
        return SCARD_E_UNSUPPORTED_FEATURE;
    if (m_offCardCertEnabled != 0)
        profile->findOnlineCertificates(m_httpTimeout);
    profile->readCHVManagement(m_chvInfo);
    // The empty braces zero the fields, so an input that is not assigned below reads as false.
    PIVSecureMessagingRule::Inputs inputs{};
    // m_smDisabled already combines the PIV setting and the general secure messaging setting.
    inputs.pivDisableSM = m_smDisabled != 0;
    inputs.contactlessReader = isContactLess() != 0;
    inputs.smWithContactCard = m_smWithContactCard != 0;
    inputs.spe = isSPE() != 0;
    COpacityReaderAdapter* adapter = getOpacityAdapter();
    if (PIVSecureMessagingRule::isOn(inputs) && adapter != nullptr)
    {
        // Enabled before pairing, so that pairWithCard starts with the channel already switched
        // on.
        adapter->enableSm();
        // A virtual contact interface that wants the pairing code.
        if (isPairingCodeRequired() && isContactLess())
            return pairWithCard();
    }
    return result;
}

CObjectFactory* PIVCardModule::getObjectFactory()
{
    return &m_objectFactory;
}

CISOCmdBuilder* PIVCardModule::getApduBuilder()
{
    return &m_apduBuilder;
}
