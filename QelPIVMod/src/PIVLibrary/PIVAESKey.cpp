#include "PIVLibrary/PIVAESKey.h"

#include "Cryptoki/CryptokiTypes.h"
#include "PIVCardModule.h"
#include "PIVLibrary/PIVKeyCommands.h"
#include "Toolbox/PcscStatus.h"

PIVAESKey::PIVAESKey(ICardModuleBase* module) : CAESKey(module), m_algorithmIdentifier(PIVAlgorithm::AES)
{
    m_attributes.setBool(CKA_PRIVATE, 1);
    m_attributes.setBool(CKA_TOKEN, 1);
    setSize(128);
}

PIVAESKey::~PIVAESKey() {}

void PIVAESKey::setAlgoIdentifier(AlgoId identifier)
{
    m_algorithmIdentifier = identifier;
    if (identifier == 0x0A || identifier == 0x0B)
        setSize(192);
    else if (identifier == 0x08 || identifier == 0x09)
        setSize(128);
    else
        setSize(256);
}

unsigned int PIVAESKey::getValueSize()
{
    return getSize() / 8;
}

unsigned int PIVAESKey::getObjectDefaultSize()
{
    return getValueSize();
}

// A secret key is not created or deleted on the card, only given a value.
unsigned int PIVAESKey::createObjectValue()
{
    return CKR_TOKEN_WRITE_PROTECTED;
}

unsigned int PIVAESKey::createFileAttrib()
{
    return CKR_TOKEN_WRITE_PROTECTED;
}

unsigned int PIVAESKey::removeObject()
{
    return CKR_TOKEN_WRITE_PROTECTED;
}

unsigned int PIVAESKey::readFileAttrib()
{
    return CKR_TOKEN_WRITE_PROTECTED;
}

unsigned int PIVAESKey::readObjectValue()
{
    return 0;
}

unsigned int PIVAESKey::updateAttrib()
{
    return 0;
}

unsigned int PIVAESKey::updateValue()
{
    CBuffer value(0);
    getValue(value);
    m_algorithmIdentifier = PIVAlgorithm::AES;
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

CCardObject* PIVAESKey::clone()
{
    PIVAESKey* copy = new PIVAESKey(m_cardModule);
    copy->copyObject(this);
    return copy;
}

void PIVAESKey::setObjectAttribut(const CBuffer&) {}

void PIVAESKey::getAttributeInfoField(CBuffer&) {}

// The key serves the card only: no operation for applications.
unsigned int PIVAESKey::encryptFinal(unsigned char*, unsigned int, unsigned char*, unsigned int*)
{
    return SCARD_E_UNEXPECTED;
}

unsigned int PIVAESKey::decryptFinal(unsigned char*, unsigned int, unsigned char*, unsigned int*)
{
    return SCARD_E_UNEXPECTED;
}

unsigned int PIVAESKey::_decryptBlockInit(const _MECHANISM_PARAM&)
{
    return SCARD_E_UNEXPECTED;
}

unsigned int PIVAESKey::_decryptBlock(unsigned char*, unsigned int, unsigned char**, unsigned int*)
{
    return SCARD_E_UNEXPECTED;
}

unsigned int PIVAESKey::_decryptBlockFinal()
{
    return 0;
}

unsigned int PIVAESKey::_encryptBlock(const unsigned char*, unsigned char*, unsigned int)
{
    return SCARD_E_UNEXPECTED;
}

unsigned int PIVAESKey::_encryptBlockInit(const _MECHANISM_PARAM&)
{
    return SCARD_E_UNEXPECTED;
}

unsigned int PIVAESKey::_encryptBlockFinal()
{
    return 0;
}

unsigned int PIVAESKey::_macBlockFinal()
{
    return 0;
}

unsigned int PIVAESKey::_macBlockInit(const _MECHANISM_PARAM&)
{
    return SCARD_E_UNEXPECTED;
}

unsigned int PIVAESKey::_macBlock(const unsigned char*, unsigned int, unsigned char*)
{
    return SCARD_E_UNEXPECTED;
}
