#ifndef VELKA_CKEYSLOTOBJECTFACTORY_H
#define VELKA_CKEYSLOTOBJECTFACTORY_H

#include "Objects/CObjectFactory.h"

class CCryptoObject;

// The factory steps of the modules whose keys live in card key slots (PIV
// and the minidriver layout): a session template (CKA_TOKEN false) goes to
// the software classes; a token template becomes the module's certificate,
// RSA or EC public or private key by class and key or certificate type; a
// four-byte object record (kind, identifier, size) becomes a key object.
// Private keys are handed out as their object-model part. Card modules
// rely on the order of the virtual operations; append only.
class CKeySlotObjectFactory : public CObjectFactory
{
public:
    static constexpr unsigned char RECORD_RSA_PUBLIC = 0x10;
    static constexpr unsigned char RECORD_EC_PUBLIC = 0x20;
    static constexpr unsigned char RECORD_RSA_PRIVATE = 0x30;
    static constexpr unsigned char RECORD_EC_PRIVATE = 0x40;

    // name: the traces' class name.
    explicit CKeySlotObjectFactory(const char* name);
    ~CKeySlotObjectFactory() override;

    CCardObject* getInstance(CTemplate& values, ICardModuleBase* module) override;
    CCardObject* getInstance(CryptokiTemplate& values, ICardModuleBase* module) override;
    // Record: kind, low byte of the identifier, size high byte, size low
    // byte; the key gets setEFID(kind * 256 + identifier), that value + 0x100
    // as attribute EFID, CKA_PRIVATE unless privateFlag is set, and the size.
    CCardObject* getInstance(ICardModuleBase* module, unsigned char* data, short privateFlag) override;
    using CObjectFactory::getInstance;
    CCardObject* instanciateObject(CTemplate& values, ICardModuleBase* module) override;

protected:
    virtual CCryptoObject* newCertificate(ICardModuleBase* module) = 0;
    virtual CCryptoObject* newRSAPublicKey(ICardModuleBase* module) = 0;
    virtual CCryptoObject* newECCPublicKey(ICardModuleBase* module) = 0;
    virtual CCryptoObject* newRSAPrivateKey(ICardModuleBase* module) = 0;
    virtual CCryptoObject* newECCPrivateKey(ICardModuleBase* module) = 0;
    // Classes beyond certificates and keys; none by default.
    virtual CCryptoObject* newOtherObject(unsigned long objectClass, ICardModuleBase* module);

private:
    CCryptoObject* build(CTemplate& values, ICardModuleBase* module);
    // format holds one %s: the name.
    void trace(const char* format) const;

    const char* m_name;
};

#endif
