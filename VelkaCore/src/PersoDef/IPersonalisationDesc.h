#ifndef VELKA_IPERSONALISATIONDESC_H
#define VELKA_IPERSONALISATIONDESC_H

class ICardModuleBase;
class CLogicalCardView;
class CCardObject;
class CCryptoObject;
class CCertificate;
class CKeyContainer;

// Layout profile of a card module: how the card is organised, and the way
// objects reach the card's files and directories. It owns the logical card
// view that reading the card fills. Status results are 0 for success.
class IPersonalisationDesc
{
public:
    explicit IPersonalisationDesc(ICardModuleBase* module);
    virtual ~IPersonalisationDesc();

    // Profiles whose card keeps the container list under the product DF
    // select it here and return to the default DF afterwards.
    virtual unsigned int goFromDefaultDFToVELKADF();
    virtual unsigned int goFromVELKADFToDefaultDF();
    virtual CLogicalCardView* getLogicalCardView();
    // A new, empty certificate of the module's own class, descriptor attached.
    virtual CCertificate* createCertificate() = 0;
    virtual unsigned int createObject(CCardObject* object) = 0;
    virtual unsigned int removeObject(CCardObject* object) = 0;
    virtual unsigned int updateObject(CCardObject* object);
    // Adds (1) or removes (0) the object in the card's private or public list.
    virtual unsigned int updateObjectList(CCryptoObject* object, short add);
    virtual unsigned int updateObjectPrivateList(CCardObject* object, short add) = 0;
    virtual unsigned int updateObjectPublicList(CCardObject* object, short add) = 0;
    virtual unsigned int updateObjectContainerList(CKeyContainer* container, short update,
                                                   short smartCardLogon) = 0;

protected:
    CLogicalCardView* m_logicalCardView;
    ICardModuleBase* m_cardModule;

private:
    IPersonalisationDesc(const IPersonalisationDesc&) = delete;
    IPersonalisationDesc& operator=(const IPersonalisationDesc&) = delete;
};

#endif
