/*
 * Maps a generic secret key to and from its PKCS#15 record and keeps the key type OID in
 * m_keyTypeOid. InitFromP15ToP11 reads the common, key, secret key and type-specific attributes in
 * that order; GetP15Content fills them in the same order and then encodes the record. Each step
 * runs only if the ones before it succeeded.
 */
#include "P15Objects/CP15GenericSecretKeyObject.h"

#include "Toolbox/WinTypes.h"

#include "Codec/CAsn1Codec.h"
#include "Objects/CSecretKey.h"
#include "P15Objects/CP15SchemaFill.h"
#include "asn1/SecretKeyChoice.h"

CP15GenericSecretKeyObject::CP15GenericSecretKeyObject(CCryptoObject* object)
    : CP15SecretKeyObject(object), m_keyTypeOid(0)
{
}

CP15GenericSecretKeyObject::~CP15GenericSecretKeyObject() {}

CObjectDesc* CP15GenericSecretKeyObject::clone()
{
    // The copy shares the same m_object pointer; copyObject then brings over the OID and the base
    // class state. The caller receives a newly allocated object.
    CP15GenericSecretKeyObject* copy = new CP15GenericSecretKeyObject(m_object);
    copy->copyObject(this);
    return copy;
}

void CP15GenericSecretKeyObject::copyObject(CObjectDesc* source)
{
    CP15GenericSecretKeyObject* other = dynamic_cast<CP15GenericSecretKeyObject*>(source);
    // A source of another type is ignored as a whole, so not even the base class part is copied
    // from it.
    if (other == nullptr || other == this)
        return;
    m_keyTypeOid = other->m_keyTypeOid;
    CP15SecretKeyObject::copyObject(source);
}

unsigned int CP15GenericSecretKeyObject::getObjectKind()
{
    return kObjectKind;
}

unsigned int CP15GenericSecretKeyObject::InitFromP15ToP11(GenericSecretKey* entry)
{
    if (entry == nullptr)
        return kFailure;
    unsigned int status = CommonObjectAttributesToP11(&entry->commonObjectAttributes);
    if (status == ERROR_SUCCESS)
        status = CommonKeyAttributesToP11(&entry->classAttributes);
    // This part is optional in the record, hence the pointer; a record without it still goes on to
    // the type attributes.
    if (status == ERROR_SUCCESS && entry->subClassAttributes != nullptr)
        status = CommonSecretKeyAttributesToP11(entry->subClassAttributes);
    if (status == ERROR_SUCCESS)
        status = GenericSecretKeyAttributesToP11(&entry->typeAttributes);
    return status;
}

unsigned int
CP15GenericSecretKeyObject::GenericSecretKeyAttributesToP11(GenericSecretKeyAttributes* attributes)
{
    if (attributes != nullptr)
        m_keyTypeOid = CP15SchemaFill::octets(&attributes->keyTye);
    return ERROR_SUCCESS;
}

unsigned int
CP15GenericSecretKeyObject::GenericSecretKeyAttributesFromP11(GenericSecretKeyAttributes* attributes)
{
    if (attributes == nullptr)
        return ERROR_SUCCESS;
    CSecretKey* key = dynamic_cast<CSecretKey*>(m_object);
    // An OID already read or copied wins over the key's. One fetched from the key stays in
    // m_keyTypeOid, so getKeyTypeOID returns it afterwards and later writes do not ask the key
    // again.
    if (m_keyTypeOid.GetLength() == 0 && key != nullptr)
        key->getOID(m_keyTypeOid);
    CP15SchemaFill::setOctets(attributes->keyTye, m_keyTypeOid);
    return ERROR_SUCCESS;
}

unsigned int CP15GenericSecretKeyObject::SerializeToP15(SecretKeyChoice* entry, CBuffer& content)
{
    return serializeRecord(
        asn_DEF_SecretKeyChoice, entry, content, __FILE__,
        "Erreur during P15 Generic secret key serializing : Generic secret key Object NULL\n",
        "Erreur during P15 Generic secret key serializing\n");
}

unsigned int CP15GenericSecretKeyObject::GetP15Content(CBuffer& content)
{
    CAsn1Value<SecretKeyChoice_t> entry(asn_DEF_SecretKeyChoice);
    if (!entry.create())
        return SerializeToP15(nullptr, content);
    entry->present = SecretKeyChoice_PR_genericSecretKey;
    GenericSecretKey_t& key = entry->choice.genericSecretKey;
    unsigned int status = CommonObjectAttributesFromP11(&key.commonObjectAttributes);
    if (status == ERROR_SUCCESS)
        status = CommonKeyAttributesFromP11(&key.classAttributes);
    if (status == ERROR_SUCCESS)
    {
        // The optional part has to be allocated before it can be filled. It is always written,
        // although the reader accepts a record without it, and a failed allocation ends the write
        // with kFailure.
        key.subClassAttributes = CAsn1Codec::newMember<CommonSecretKeyAttributes_t>();
        status = key.subClassAttributes != nullptr ? CommonSecretKeyAttributesFromP11(key.subClassAttributes)
                                                   : kFailure;
    }
    if (status == ERROR_SUCCESS)
        status = GenericSecretKeyAttributesFromP11(&key.typeAttributes);
    if (status != ERROR_SUCCESS)
        return status;
    return SerializeToP15(entry.get(), content);
}
