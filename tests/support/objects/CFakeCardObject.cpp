/*
 * Stands in for the card side of an object by sending each card hook through hook(), which logs
 * the name and takes the next scripted status. Reads also set the configured size, but only when
 * their status is 0.
 */
#include "objects/CFakeCardObject.h"

CFakeCardObject::CFakeCardObject(ICardModuleBase* module, CCallRecorder* recorder)
    : CCryptoObject(module), m_recorder(recorder), m_readAttributeSize(0), m_readValueSize(0)
{
}

CFakeCardObject::~CFakeCardObject() {}

CCardObject* CFakeCardObject::clone()
{
    // The copy logs to the same recorder but starts without queued statuses and with both read
    // sizes 0.
    CFakeCardObject* copy = new CFakeCardObject(m_cardModule, m_recorder);
    copy->copyObject(this);
    return copy;
}

unsigned int CFakeCardObject::hook(const std::string& name)
{
    recordCall(m_recorder, "object." + name);
    // An unscripted name gets an empty queue here. With 5 and 0 queued, three calls answer 5, 0,
    // 0.
    std::deque<unsigned int>& queue = m_statuses[name];
    if (queue.empty())
        return 0;
    unsigned int status = queue.front();
    queue.pop_front();
    return status;
}

void CFakeCardObject::setReadSizes(unsigned int attributeSize, unsigned int valueSize)
{
    m_readAttributeSize = attributeSize;
    m_readValueSize = valueSize;
}

unsigned int CFakeCardObject::createObjectValue()
{
    return hook("createObjectValue");
}

unsigned int CFakeCardObject::createFileAttrib()
{
    return hook("createFileAttrib");
}

unsigned int CFakeCardObject::readObjectValue()
{
    unsigned int status = hook("readObjectValue");
    if (status == 0)
        setValueSize(m_readValueSize);
    return status;
}

unsigned int CFakeCardObject::readFileAttrib()
{
    unsigned int status = hook("readFileAttrib");
    if (status == 0)
        setAttributSize(m_readAttributeSize);
    return status;
}

unsigned int CFakeCardObject::removeObject()
{
    return hook("removeObject");
}

unsigned int CFakeCardObject::updateAttrib()
{
    return hook("updateAttrib");
}

unsigned int CFakeCardObject::updateValue()
{
    return hook("updateValue");
}
