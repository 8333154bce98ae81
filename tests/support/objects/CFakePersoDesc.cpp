/*
 * Logs the profile calls a test wants to see and splits them in two kinds. Object creation,
 * removal and update go on into the real IP15PersonalisationDesc code, while list updates stop
 * here, keep their arguments and answer a status set by the test.
 */
#include "objects/CFakePersoDesc.h"

CFakePersoDesc::CFakePersoDesc(ICardModuleBase* module, CCallRecorder* recorder)
    : CStubPersoDesc<IP15PersonalisationDesc>(module), m_recorder(recorder), m_lastListed(nullptr),
      m_lastListAdd(-1), m_lastContainer(nullptr), m_lastContainerUpdate(-1), m_lastSmartCardLogon(-1)
{
}

CFakePersoDesc::~CFakePersoDesc() {}

unsigned int CFakePersoDesc::statusOf(const std::string& call) const
{
    // Looks up without inserting. A status is not used up, so it repeats on every call until
    // changed.
    auto it = m_statuses.find(call);
    return it == m_statuses.end() ? 0 : it->second;
}

unsigned int CFakePersoDesc::goFromDefaultDFToVELKADF()
{
    recordCall(m_recorder, "profile.goFromDefaultDFToVELKADF");
    return 0;
}

unsigned int CFakePersoDesc::goFromVELKADFToDefaultDF()
{
    recordCall(m_recorder, "profile.goFromVELKADFToDefaultDF");
    return 0;
}

CCertificate* CFakePersoDesc::createCertificate()
{
    recordCall(m_recorder, "profile.createCertificate");
    // Null when no factory was set.
    return m_certificateFactory ? m_certificateFactory() : nullptr;
}

unsigned int CFakePersoDesc::createObject(CCardObject* object)
{
    recordCall(m_recorder, "profile.createObject");
    // The qualified name picks the IP15 implementation directly, passing over any override in the
    // stub template between.
    return IP15PersonalisationDesc::createObject(object);
}

unsigned int CFakePersoDesc::removeObject(CCardObject* object)
{
    recordCall(m_recorder, "profile.removeObject");
    return IP15PersonalisationDesc::removeObject(object);
}

unsigned int CFakePersoDesc::updateObject(CCardObject* object)
{
    recordCall(m_recorder, "profile.updateObject");
    return IP15PersonalisationDesc::updateObject(object);
}

unsigned int CFakePersoDesc::updateObjectPrivateList(CCardObject* object, short add)
{
    // The log shows 1 for any nonzero add, while m_lastListAdd keeps the exact value.
    recordCall(m_recorder, std::string("profile.updateObjectPrivateList(") + (add ? "1" : "0") + ")");
    m_lastListed = object;
    m_lastListAdd = add;
    return statusOf("updateObjectPrivateList");
}

unsigned int CFakePersoDesc::updateObjectPublicList(CCardObject* object, short add)
{
    recordCall(m_recorder, std::string("profile.updateObjectPublicList(") + (add ? "1" : "0") + ")");
    m_lastListed = object;
    m_lastListAdd = add;
    return statusOf("updateObjectPublicList");
}

unsigned int CFakePersoDesc::updateObjectContainerList(CKeyContainer* container, short update,
                                                       short smartCardLogon)
{
    recordCall(m_recorder, "profile.updateObjectContainerList");
    // Arguments are kept even when the scripted status is a failure.
    m_lastContainer = container;
    m_lastContainerUpdate = update;
    m_lastSmartCardLogon = smartCardLogon;
    return statusOf("updateObjectContainerList");
}
