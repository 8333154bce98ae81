#ifndef VELKA_CCARDOBJECT_H
#define VELKA_CCARDOBJECT_H

#include "ICardModuleBase.h"
#include "Objects/ObjectTypes.h"
#include "Toolbox/CBuffer.h"

class CObjectDesc;

// Root of every object that lives on a card: where it lives (value and
// attribute files), its sizes, its card module and the create, read, update
// and remove lifecycle. The base touches no card: each step that does is a
// hook that reports success here and that card modules override.
// Card modules rely on the order of the virtual operations; append only.
class CCardObject
{
public:
    explicit CCardObject(ICardModuleBase* module);
    CCardObject(ICardModuleBase* module, unsigned int efid, unsigned int size);
    CCardObject(ICardModuleBase* module, unsigned int efid, unsigned int size, unsigned int attributeEfid,
                short initialized, short read, short attributesUpToDate, short valueUpToDate);
    virtual ~CCardObject();

    virtual void setEFID(unsigned int efid);
    virtual void setAttributeEFID(unsigned int efid);
    virtual void setObjectType(unsigned int type);
    virtual void initializeEFID(unsigned int efid);
    virtual void setSize(unsigned int size);
    virtual void setCardModule(ICardModuleBase* module);
    virtual void copyObject(CCardObject* source);
    virtual ICardModuleBase* getICardModule();
    virtual unsigned int getEFID();
    virtual unsigned int getObjectType();
    virtual unsigned int getAttributeEFID();
    virtual unsigned int getSize();
    virtual unsigned int getObjectSize();
    virtual unsigned int getValueSize();
    virtual unsigned int getAttributeSize();
    virtual short isInitialize();
    virtual short isRead();
    virtual short isCurrentlyReading();
    virtual short isQualified();
    virtual void setRead(short read);
    virtual short isAttributUpToDate();
    virtual short isValueUpToDate();
    virtual void forceToRead();
    virtual void setValueSize(unsigned int size);
    virtual void setAttributSize(unsigned int size);

    // Big-endian attribute-file helpers. The extract forms return false and
    // leave pos and the output alone when the source is too short.
    virtual void appendWord(CBuffer& buffer, unsigned short word);
    virtual void appendBuffer(CBuffer& buffer, const CBuffer& data, unsigned short lengthForm);
    virtual void appendDate(CBuffer& buffer, const _CRYPTO_DATE& date);
    virtual bool extractWord(const CBuffer& source, unsigned short& pos, unsigned short& word);
    virtual bool extractBuffer(const CBuffer& source, unsigned short& pos, CBuffer& out,
                               unsigned short lengthForm, unsigned short fixedLength);
    virtual bool extractDate(const CBuffer& source, unsigned short& pos, _CRYPTO_DATE& date);

    virtual unsigned int createObjectValue();
    virtual unsigned int createObject();
    virtual unsigned int createFileAttrib();
    virtual unsigned int readObject();
    virtual unsigned int readObjectValue();
    virtual unsigned int readFileAttrib();
    virtual unsigned int removeObject();
    virtual unsigned int updateObject(short force);
    virtual unsigned int updateAttrib();
    virtual unsigned int updateValue();
    virtual unsigned int generateKey();
    virtual unsigned int deriveKey(unsigned int mechanism, unsigned int flags, unsigned char* data,
                                   unsigned int* length, unsigned char* out);
    virtual CCardObject* clone();
    virtual CObjectDesc* getObjectDesc();
    virtual unsigned int getUserConsent();

    AdfType getAdfType() const;
    void setAdfType(AdfType type);
    void setQualified(short qualified);
    void setVirtualMode(VirtualSlotMode mode);
    VirtualSlotMode getVirtualMode() const;
    // Attaches the PKCS#15 descriptor (not owned; see CCryptoObject::copyObject).
    void setObjectDesc(CObjectDesc* descriptor);

    // Status a hook reports when the card already holds the file.
    static constexpr unsigned int kFileExists = 80;

protected:
    unsigned int m_efid;
    unsigned int m_attributeEfid;
    unsigned int m_size;
    unsigned int m_attributeSize;
    unsigned int m_valueSize;
    short m_initialized;
    short m_read;
    short m_currentlyReading;
    short m_attributesUpToDate;
    short m_valueUpToDate;
    short m_qualified;
    unsigned int m_objectType;
    ICardModuleBase* m_cardModule;
    CObjectDesc* m_descriptor;
    AdfType m_adfType;
    VirtualSlotMode m_virtualMode;

private:
    CCardObject(const CCardObject&) = delete;
    CCardObject& operator=(const CCardObject&) = delete;
};

#endif
