/*
 * Implements the management key once for AES and 3DES, with the differences drawn from the Traits
 * row. The path that reaches the card is updateValue, which packs the value held by the object
 * into an import field and sends it. Creating and removing are refused, and the cryptographic
 * hooks either fail or do nothing.
 */
#include "PIVLibrary/PIVManagementKey.h"

#include "PIVCardModule.h"
#include "PIVLibrary/PIVAESKey.h"
#include "PIVLibrary/PIVDESKey.h"
#include "PIVLibrary/PIVKeyCommands.h"

// The 128 bits are a fixed starting value, not derived from the identifier; setAlgoIdentifier
// later sets both together.
template <class Key, class Traits>
PIVManagementKey<Key, Traits>::PIVManagementKey(ICardModuleBase* module)
    : Traits::Base(module), m_algorithmIdentifier(Traits::algorithm)
{
    this->m_attributes.setBool(CKA_PRIVATE, 1);
    this->m_attributes.setBool(CKA_TOKEN, 1);
    this->setSize(128);
}

template <class Key, class Traits> PIVManagementKey<Key, Traits>::~PIVManagementKey() {}

template <class Key, class Traits> void PIVManagementKey<Key, Traits>::setAlgoIdentifier(AlgoId identifier)
{
    m_algorithmIdentifier = identifier;
    // For an AES key, identifier 0A gives 192 bits, and getValueSize then reports 24 bytes.
    this->setSize(Traits::sizeOf(identifier));
}

template <class Key, class Traits> unsigned int PIVManagementKey<Key, Traits>::getValueSize()
{
    return this->getSize() / 8;
}

template <class Key, class Traits> unsigned int PIVManagementKey<Key, Traits>::getObjectDefaultSize()
{
    return getValueSize();
}

// A secret key is not created or deleted on the card, only given a value.
template <class Key, class Traits> unsigned int PIVManagementKey<Key, Traits>::createObjectValue()
{
    return CKR_TOKEN_WRITE_PROTECTED;
}

template <class Key, class Traits> unsigned int PIVManagementKey<Key, Traits>::createFileAttrib()
{
    return CKR_TOKEN_WRITE_PROTECTED;
}

template <class Key, class Traits> unsigned int PIVManagementKey<Key, Traits>::removeObject()
{
    return CKR_TOKEN_WRITE_PROTECTED;
}

// The card is not asked in either case: the AES row refuses, the 3DES row reports success.
template <class Key, class Traits> unsigned int PIVManagementKey<Key, Traits>::readFileAttrib()
{
    return Traits::readFileAttribStatus;
}

// Success says nothing about the value here, since none is read from the card.
template <class Key, class Traits> unsigned int PIVManagementKey<Key, Traits>::readObjectValue()
{
    return 0;
}

template <class Key, class Traits> unsigned int PIVManagementKey<Key, Traits>::updateAttrib()
{
    return 0;
}

// The identifier is put back to Traits::algorithm before anything can fail, so one chosen through
// setAlgoIdentifier does not reach the field, and getAlgoIdentifier reports the Traits value
// afterwards. The size stays as it was.
template <class Key, class Traits> unsigned int PIVManagementKey<Key, Traits>::updateValue()
{
    CBuffer value(0);
    this->getValue(value);
    m_algorithmIdentifier = Traits::algorithm;
    PIVCardModule* module = dynamic_cast<PIVCardModule*>(this->m_cardModule);
    if (module == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    if (module->isWriteProtected())
        return CKR_TOKEN_WRITE_PROTECTED;
    // 5C 02 KR AI 53 L V.
    PIVTlv::Bytes field{0x5C, 0x02, static_cast<unsigned char>(this->getEFID() & 0xFF),
                        static_cast<unsigned char>(m_algorithmIdentifier)};
    // The low byte of the EFID is the key reference. For reference 9B and a value of 24 bytes the
    // field reads 5C 02 9B, the identifier, 53 18, then the value.
    PIVTlv::appendElement(field, 0x53, value.GetLPBYTE(), static_cast<size_t>(value.GetLength()));
    // This copy of the key is dropped as soon as the field holds it.
    value.Empty();
    return PIVKeyCommands::sendImport(*module, field, true);
}

// Creates the concrete Key, not the template, so the copy keeps its class. The new object passes
// to the caller.
template <class Key, class Traits> CCardObject* PIVManagementKey<Key, Traits>::clone()
{
    Key* copy = new Key(this->m_cardModule);
    copy->copyObject(this);
    return copy;
}

template <class Key, class Traits> void PIVManagementKey<Key, Traits>::setObjectAttribut(const CBuffer&) {}

template <class Key, class Traits> void PIVManagementKey<Key, Traits>::getAttributeInfoField(CBuffer&) {}

// The key serves the card only: no operation for applications.
template <class Key, class Traits>
unsigned int PIVManagementKey<Key, Traits>::encryptFinal(unsigned char*, unsigned int, unsigned char*,
                                                         unsigned int*)
{
    return SCARD_E_UNEXPECTED;
}

template <class Key, class Traits>
unsigned int PIVManagementKey<Key, Traits>::decryptFinal(unsigned char*, unsigned int, unsigned char*,
                                                         unsigned int*)
{
    return SCARD_E_UNEXPECTED;
}

template <class Key, class Traits>
unsigned int PIVManagementKey<Key, Traits>::_decryptBlockInit(const _MECHANISM_PARAM&)
{
    return SCARD_E_UNEXPECTED;
}

template <class Key, class Traits>
unsigned int PIVManagementKey<Key, Traits>::_decryptBlock(unsigned char*, unsigned int, unsigned char**,
                                                          unsigned int*)
{
    return SCARD_E_UNEXPECTED;
}

// The closing steps return 0 because the block hooks leave nothing to finish.
template <class Key, class Traits> unsigned int PIVManagementKey<Key, Traits>::_decryptBlockFinal()
{
    return 0;
}

template <class Key, class Traits>
unsigned int PIVManagementKey<Key, Traits>::_encryptBlock(const unsigned char*, unsigned char*, unsigned int)
{
    return SCARD_E_UNEXPECTED;
}

template <class Key, class Traits>
unsigned int PIVManagementKey<Key, Traits>::_encryptBlockInit(const _MECHANISM_PARAM&)
{
    return SCARD_E_UNEXPECTED;
}

template <class Key, class Traits> unsigned int PIVManagementKey<Key, Traits>::_encryptBlockFinal()
{
    return 0;
}

template <class Key, class Traits> unsigned int PIVManagementKey<Key, Traits>::_macBlockFinal()
{
    return 0;
}

// With the 3DES row the start of a MAC succeeds and the refusal comes from _macBlock; with the AES
// row it comes here.
template <class Key, class Traits>
unsigned int PIVManagementKey<Key, Traits>::_macBlockInit(const _MECHANISM_PARAM&)
{
    return Traits::macBlockInitStatus;
}

template <class Key, class Traits>
unsigned int PIVManagementKey<Key, Traits>::_macBlock(const unsigned char*, unsigned int, unsigned char*)
{
    return SCARD_E_UNEXPECTED;
}

// The member bodies live in this source, and the header declares both instances extern, so users
// of the two keys link against these lines. A further Key and Traits pair needs its own line here.
// Both key classes must be complete at this point, because clone creates them.
template class PIVManagementKey<PIVAESKey, PIVAESKeyTraits>;
template class PIVManagementKey<PIVDESKey, PIVDESKeyTraits>;
