#ifndef VELKA_ICARDMODULEBASE_H
#define VELKA_ICARDMODULEBASE_H

class IReader;
class IPersonalisationDesc;
class CObjectFactory;
class CLogicalCardView;
class CISOCmdBuilder;
class CKeyContainer;
class CCardObject;

// 0 plain slot, 1 primary slot, 2 second-PIN slot.
typedef int VirtualSlotMode;

// What the core asks of a card module. Status results are unsigned 32-bit codes, 0 for success.
class ICardModuleBase
{
public:
    virtual ~ICardModuleBase() {}

    virtual IReader* getReader() = 0;
    virtual IPersonalisationDesc* getPersoDesc() = 0;
    virtual CObjectFactory* getObjectFactory() = 0;
    virtual CLogicalCardView* getLogicalCardView() = 0;
    virtual CISOCmdBuilder* getApduBuilder() = 0;
    virtual unsigned int updateObjectContainerList(CKeyContainer* container, short update,
                                                   short smartCardLogon) = 0;
    virtual unsigned int createObject(CCardObject* object) = 0;
    virtual unsigned int removeObject(CCardObject* object) = 0;
    virtual unsigned int updateObject(CCardObject* object) = 0;
    virtual unsigned int readObject(CCardObject* object) = 0;
    virtual unsigned int _reAuthenticate(bool afterReset, VirtualSlotMode mode) = 0;
    virtual unsigned int _generateRandom(unsigned char* buffer, unsigned int length) = 0;
    virtual short isRSAPSSSupported() = 0;
    // Set when a key of the card asks for user consent (a qualified signature).
    virtual void setQualifiedSignatureAvailable(short available) = 0;
    virtual short isQualifiedSignatureAvailable() = 0;
};

#endif
