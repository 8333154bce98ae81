#include "PIVLibrary/PIVDESKey.h"

#include "Cryptoki/CryptokiTypes.h"
#include "PIVCardModule.h"
#include "PIVLibrary/PIVKeyCommands.h"
#include "Toolbox/PcscStatus.h"

PIVDESKey::PIVDESKey(ICardModuleBase* module) : CDESKey(module), m_algorithmIdentifier(PIVAlgorithm::TDES)
{
    m_attributes.setBool(CKA_PRIVATE, 1);
    m_attributes.setBool(CKA_TOKEN, 1);
    setSize(128);
}

PIVDESKey::~PIVDESKey() {}

void PIVDESKey::setAlgoIdentifier(AlgoId identifier)
{
    m_algorithmIdentifier = identifier;
    if (identifier == 0x00 || identifier == 0x03 || identifier == 0x04)
        setSize(192);
    else
        setSize(128);
}

unsigned int PIVDESKey::getValueSize()
{
    return getSize() / 8;
}

unsigned int PIVDESKey::getObjectDefaultSize()
{
    return getValueSize();
}

// A secret key is not created or deleted on the card, only given a value.
unsigned int PIVDESKey::createObjectValue()
{
    return CKR_TOKEN_WRITE_PROTECTED;
}

unsigned int PIVDESKey::createFileAttrib()
{
    return CKR_TOKEN_WRITE_PROTECTED;
}

unsigned int PIVDESKey::removeObject()
{
    return CKR_TOKEN_WRITE_PROTECTED;
}

unsigned int PIVDESKey::readFileAttrib()
{
    return 0;
}

unsigned int PIVDESKey::readObjectValue()
{
    return 0;
}

unsigned int PIVDESKey::updateAttrib()
{
    return 0;
}

unsigned int PIVDESKey::updateValue()
{
    CBuffer value(0);
    getValue(value);
    m_algorithmIdentifier = PIVAlgorithm::TDES;
    PIVCardModule* module = dynamic_cast<PIVCardModule*>(m_cardModule);
    if (module == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    if (module->isWriteProtected())
        return CKR_TOKEN_WRITE_PROTECTED;
    // 5C 02 KR AI 53 L V.
    PIVTlv::Bytes field{0x5C, 0x02, static_cast<unsigned char>(getEFID() & 0xFF),
                        static_cast<unsigned char>(m_algorithmIdentifier)};
    PIVTlv::appendElement(field, 0x53, value.GetLPBYTE(), static_cast<size_t>(value.GetLength()));
    value.Empty();
    return PIVKeyCommands::sendImport(*module, field, true);
}

CCardObject* PIVDESKey::clone()
{
    PIVDESKey* copy = new PIVDESKey(m_cardModule);
    copy->copyObject(this);
    return copy;
}

void PIVDESKey::setObjectAttribut(const CBuffer&) {}

void PIVDESKey::getAttributeInfoField(CBuffer&) {}

// The key serves the card only: no operation for applications.
unsigned int PIVDESKey::encryptFinal(unsigned char*, unsigned int, unsigned char*, unsigned int*)
{
    return SCARD_E_UNEXPECTED;
}

unsigned int PIVDESKey::decryptFinal(unsigned char*, unsigned int, unsigned char*, unsigned int*)
{
    return SCARD_E_UNEXPECTED;
}

unsigned int PIVDESKey::_decryptBlockInit(const _MECHANISM_PARAM&)
{
    return SCARD_E_UNEXPECTED;
}

unsigned int PIVDESKey::_decryptBlock(unsigned char*, unsigned int, unsigned char**, unsigned int*)
{
    return SCARD_E_UNEXPECTED;
}

unsigned int PIVDESKey::_decryptBlockFinal()
{
    return 0;
}

unsigned int PIVDESKey::_encryptBlock(const unsigned char*, unsigned char*, unsigned int)
{
    return SCARD_E_UNEXPECTED;
}

unsigned int PIVDESKey::_encryptBlockInit(const _MECHANISM_PARAM&)
{
    return SCARD_E_UNEXPECTED;
}

unsigned int PIVDESKey::_encryptBlockFinal()
{
    return 0;
}

unsigned int PIVDESKey::_macBlockFinal()
{
    return 0;
}

unsigned int PIVDESKey::_macBlockInit(const _MECHANISM_PARAM&)
{
    return 0;
}

unsigned int PIVDESKey::_macBlock(const unsigned char*, unsigned int, unsigned char*)
{
    return SCARD_E_UNEXPECTED;
}
