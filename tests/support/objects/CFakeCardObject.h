#ifndef VELKA_TEST_CFAKECARDOBJECT_H
#define VELKA_TEST_CFAKECARDOBJECT_H

#include <deque>
#include <map>
#include <string>

#include "Objects/CCryptoObject.h"
#include "objects/CCallRecorder.h"

// A PKCS#11 object whose card hooks only record themselves ("object.<hook>")
// and answer scripted statuses: each hook answers the statuses queued for it
// in order, then 0.
class CFakeCardObject : public CCryptoObject
{
public:
    explicit CFakeCardObject(ICardModuleBase* module = nullptr, CCallRecorder* recorder = nullptr);
    ~CFakeCardObject() override;

    CCardObject* clone() override;
    unsigned int createObjectValue() override;
    unsigned int createFileAttrib() override;
    unsigned int readObjectValue() override;
    unsigned int readFileAttrib() override;
    unsigned int removeObject() override;
    unsigned int updateAttrib() override;
    unsigned int updateValue() override;

    void queueStatus(const std::string& hook, unsigned int status) { m_statuses[hook].push_back(status); }
    void setRecorder(CCallRecorder* recorder) { m_recorder = recorder; }
    // Sizes a successful read reports.
    void setReadSizes(unsigned int attributeSize, unsigned int valueSize);

private:
    unsigned int hook(const std::string& name);

    CCallRecorder* m_recorder;
    std::map<std::string, std::deque<unsigned int>> m_statuses;
    unsigned int m_readAttributeSize;
    unsigned int m_readValueSize;
};

#endif
