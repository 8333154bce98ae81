#ifndef VELKA_TEST_CFAKEPERSODESC_H
#define VELKA_TEST_CFAKEPERSODESC_H

#include <functional>
#include <map>
#include <string>

#include "PersoDef/IP15PersonalisationDesc.h"
#include "objects/CCallRecorder.h"
#include "objects/CStubPersoDesc.h"

// PKCS#15 layout profile double: the object lifecycle of the PKCS#15
// profile (object hooks, then the object directory) with every call
// recorded. The directory and container-list writers answer scripted
// statuses (0 unless scripted) and createCertificate asks a factory the
// test may set.
class CFakePersoDesc : public CStubPersoDesc<IP15PersonalisationDesc>
{
public:
    explicit CFakePersoDesc(ICardModuleBase* module = nullptr, CCallRecorder* recorder = nullptr);
    ~CFakePersoDesc() override;

    unsigned int goFromDefaultDFToVELKADF() override;
    unsigned int goFromVELKADFToDefaultDF() override;
    CCertificate* createCertificate() override;
    unsigned int createObject(CCardObject* object) override;
    unsigned int removeObject(CCardObject* object) override;
    unsigned int updateObject(CCardObject* object) override;
    unsigned int updateObjectPrivateList(CCardObject* object, short add) override;
    unsigned int updateObjectPublicList(CCardObject* object, short add) override;
    unsigned int updateObjectContainerList(CKeyContainer* container, short update,
                                           short smartCardLogon) override;

    void setCardModule(ICardModuleBase* module) { m_cardModule = module; }
    void setCertificateFactory(std::function<CCertificate*()> factory) { m_certificateFactory = factory; }
    // Status of the named writer ("updateObjectPrivateList", "updateObjectPublicList",
    // "updateObjectContainerList") from now on.
    void scriptStatus(const std::string& call, unsigned int status) { m_statuses[call] = status; }

    CCardObject* lastListedObject() const { return m_lastListed; }
    short lastListAdd() const { return m_lastListAdd; }
    CKeyContainer* lastContainer() const { return m_lastContainer; }
    short lastContainerUpdate() const { return m_lastContainerUpdate; }
    short lastSmartCardLogon() const { return m_lastSmartCardLogon; }

private:
    unsigned int statusOf(const std::string& call) const;

    CCallRecorder* m_recorder;
    std::function<CCertificate*()> m_certificateFactory;
    std::map<std::string, unsigned int> m_statuses;
    CCardObject* m_lastListed;
    short m_lastListAdd;
    CKeyContainer* m_lastContainer;
    short m_lastContainerUpdate;
    short m_lastSmartCardLogon;
};

#endif
