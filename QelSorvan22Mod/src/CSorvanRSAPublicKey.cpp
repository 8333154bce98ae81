/*
 * Keeps an RSA public key on the card as a key EF with an attribute EF, in the DF chosen by the
 * object's private flag. Writing stores the modulus as component 1 and the exponent as component
 * 2; readObjectValue fetches them back through readModulus and readExponent, which both rest on
 * readComponent. These three helpers work in the current DF, so changeDF has to come first, and
 * the methods that enter the DF here leave it again with _selectParent. The attribute EF is
 * handled by CSorvanObjectStorage with a record written by CRSAPublicKeyRecord.
 */
#include "CSorvanRSAPublicKey.h"

#include <algorithm>
#include <cstring>

#include "CSorvan22CardModule.h"
#include "CSorvanObjectStorage.h"
#include "CardModule/AttributeRecords/CRSAPublicKeyRecord.h"
#include "IReader.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/PcscStatus.h"

namespace
{

const char* const kKeyAccess = "00FF00FF00FFFFFF";
const char* const kAttributeAccess = "00000000FFFFFFFF";
const unsigned int kOneRead = 255;
const unsigned char kFirstPart = 0x20;
const unsigned char kSecondPart = 0xE0;
// A 256-byte component plus two; readModulus takes the two off again for its limit.
const int kComponentRoom = 256 + 2;

} // namespace

CSorvanRSAPublicKey::CSorvanRSAPublicKey(ICardModuleBase* module) : CRSAPublicKey(module)
{
    setToken(1);
}

CSorvanRSAPublicKey::~CSorvanRSAPublicKey() {}

// Key EF 0x1005 gets attribute EF 0x1105; the shared low byte ties them together.
void CSorvanRSAPublicKey::setEFID(unsigned int efid)
{
    CRSAPublicKey::setEFID(efid);
    setAttributeEFID(ATTRIBUTE_EFID + (efid & 0xFF));
}

void CSorvanRSAPublicKey::initializeEFID(unsigned int index)
{
    setEFID(VALUE_EFID + index);
}

// Without a stored size the modulus decides: 128 bytes give 1024. An object with neither yields 0.
unsigned int CSorvanRSAPublicKey::keyBits()
{
    if (getSize() != 0)
        return getSize();
    CBuffer modulus(0);
    getModulus(modulus);
    return static_cast<unsigned int>(modulus.GetLength()) * 8;
}

// The modulus plus 32 bytes for the rest: 2048 bits give 256 + 32 = 288.
unsigned int CSorvanRSAPublicKey::getValueSize()
{
    return keyBits() / 8 + 32;
}

unsigned int CSorvanRSAPublicKey::changeDF()
{
    return CSorvanObjectStorage::enterObjectDF(m_cardModule, isPrivate());
}

// Once the file exists, a failed component write has it deleted, so that a half-filled key EF does
// not stay behind; the error returned is that of the write, not of the deletion.
unsigned int CSorvanRSAPublicKey::createObjectValue()
{
    CSorvan22CardModule* card = CSorvanObjectStorage::sorvan(m_cardModule);
    if (card == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    unsigned int status = changeDF();
    if (status != 0)
        return status;
    status =
        card->_createFile(CSorvanObjectStorage::RSA_PUBLIC_KEY_FILE, m_efid, keyBits(), CString(kKeyAccess));
    if (status == 0)
    {
        CBuffer modulus(0), exponent(0);
        getModulus(modulus);
        getPublicExponent(exponent);
        status = card->_updatePublicKeyComponent(1, modulus);
        if (status == 0)
            status = card->_updatePublicKeyComponent(2, exponent);
        if (status != 0)
            card->_deleteFile(m_efid);
    }
    card->_selectParent();
    return status;
}

unsigned int CSorvanRSAPublicKey::createFileAttrib()
{
    CBuffer record(0);
    getAttributeInfoField(record);
    return CSorvanObjectStorage::createRecord(m_cardModule, CSorvanObjectStorage::dfOf(isPrivate()), *this,
                                              record, CString(kAttributeAccess));
}

// Expects the key EF to be selected already. Data is appended to out just when both the
// transmission and the check of the status word succeed, which lets readModulus join two parts in
// one buffer.
unsigned int CSorvanRSAPublicKey::readComponent(unsigned char number, unsigned char offset, unsigned short le,
                                                CBuffer& out)
{
    CISOCmdBuilder* builder = m_cardModule->getApduBuilder();
    IReader* reader = m_cardModule->getReader();
    if (builder == nullptr || reader == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    builder->SetDefaultClassId(0x80);
    CAPDUCommand command = builder->ReadComponent(number, offset, le);
    CAPDUResponse data;
    data.SetLength(kComponentRoom);
    CAPDUResponse status;
    unsigned int result = reader->transmitAPDU(command, data, status, 0x80, false, true);
    if (result == 0)
        result = m_cardModule->analyseSW(status);
    if (result == 0)
        out += data;
    return result;
}

unsigned int CSorvanRSAPublicKey::readModulus(unsigned char* buffer, unsigned int* length)
{
    if (buffer == nullptr || length == nullptr)
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    unsigned int status = m_cardModule->_selectFile(m_efid);
    if (status != 0)
        return status;
    CBuffer modulus(0);
    // Order matters, as the parts are appended: an expected length of 256 is split into 32 + 224,
    // while 128 is read at once with a length of 0.
    if (*length > kOneRead)
    {
        status = readComponent(1, 0x00, kFirstPart, modulus);
        if (status == 0)
            status = readComponent(1, kFirstPart, kSecondPart, modulus);
    }
    else
    {
        status = readComponent(1, 0x00, 0, modulus);
    }
    if (status != 0)
        return status;
    // The buffer holds the card's longest modulus, 256 bytes.
    if (modulus.GetLength() > kComponentRoom - 2)
        return static_cast<unsigned int>(SCARD_E_INSUFFICIENT_BUFFER);
    std::memcpy(buffer, modulus.GetLPBYTE(), static_cast<size_t>(modulus.GetLength()));
    *length = static_cast<unsigned int>(modulus.GetLength());
    return 0;
}

// Selects the key EF itself, so it does not rely on readModulus having run; the DF must already be
// current.
unsigned int CSorvanRSAPublicKey::readExponent(unsigned char* buffer, unsigned int* length)
{
    if (buffer == nullptr || length == nullptr)
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    unsigned int status = m_cardModule->_selectFile(m_efid);
    if (status != 0)
        return status;
    CBuffer exponent(0);
    status = readComponent(2, 0x00, 0, exponent);
    if (status != 0)
        return status;
    std::memcpy(buffer, exponent.GetLPBYTE(), static_cast<size_t>(exponent.GetLength()));
    *length = static_cast<unsigned int>(exponent.GetLength());
    return 0;
}

// The size reported by the selection tells readModulus whether to read in two parts. The modulus
// is set as soon as it arrives, so if the exponent then fails, the object keeps the new modulus
// and the error is returned.
unsigned int CSorvanRSAPublicKey::readObjectValue()
{
    unsigned int status = changeDF();
    if (status != 0)
        return status;
    unsigned int size = 0;
    status = m_cardModule->_selectFile(m_efid, size);
    unsigned char component[kComponentRoom] = {};
    unsigned int length = size;
    if (status == 0)
        status = readModulus(component, &length);
    if (status == 0)
    {
        CBuffer modulus(component, static_cast<int>(length));
        setModulus(modulus);
        length = sizeof(component);
        status = readExponent(component, &length);
    }
    if (status == 0)
    {
        CBuffer exponent(component, static_cast<int>(length));
        setPublicExponent(exponent);
    }
    m_cardModule->_selectParent();
    return status;
}

// Unlike in the private key, a refused read is passed on without verifying the PIN again here.
unsigned int CSorvanRSAPublicKey::readFileAttrib()
{
    return CSorvanObjectStorage::readRecord(m_cardModule, CSorvanObjectStorage::dfOf(isPrivate()), *this);
}

unsigned int CSorvanRSAPublicKey::removeObject()
{
    return CSorvanObjectStorage::removeObject(m_cardModule, CSorvanObjectStorage::dfOf(isPrivate()), *this);
}

unsigned int CSorvanRSAPublicKey::updateAttrib()
{
    CBuffer record(0);
    getAttributeInfoField(record);
    return CSorvanObjectStorage::updateRecord(m_cardModule, CSorvanObjectStorage::dfOf(isPrivate()), *this,
                                              record);
}

// An object without a modulus has nothing to write and reports success. Otherwise the EF is
// deleted and the DF left before createObjectValue, which enters the DF and creates the file
// itself.
unsigned int CSorvanRSAPublicKey::updateValue()
{
    CBuffer modulus(0);
    getModulus(modulus);
    if (modulus.GetLength() == 0)
        return 0;
    unsigned int status = changeDF();
    if (status != 0)
        return status;
    status = m_cardModule->_deleteFile(m_efid);
    m_cardModule->_selectParent();
    return status != 0 ? status : createObjectValue();
}

CCardObject* CSorvanRSAPublicKey::clone()
{
    CSorvanRSAPublicKey* copy = new CSorvanRSAPublicKey(m_cardModule);
    copy->copyObject(this);
    return copy;
}

// An estimate from the variable fields plus 16 bytes: a label of 10, an ID of 20 and a subject of
// 100 give 146.
unsigned int CSorvanRSAPublicKey::getObjectDefaultSize()
{
    CBuffer label(0), id(0), subject(0);
    getLabel(label);
    getID(id);
    getSubject(subject);
    return static_cast<unsigned int>(label.GetLength() + id.GetLength() + subject.GetLength() + 16);
}

void CSorvanRSAPublicKey::getAttributeInfoField(CBuffer& record)
{
    CRSAPublicKeyRecord::write(*this, record);
}

void CSorvanRSAPublicKey::setObjectAttribut(const CBuffer& attributes)
{
    unsigned short pos = 0;
    CRSAPublicKeyRecord::read(*this, attributes, pos);
}
