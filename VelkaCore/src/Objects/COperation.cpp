/*
 * Guards a single operation slot: init claims it and fails while it is taken, even for the same
 * type, so reset has to release it first.
 */
#include "Objects/COperation.h"

COperation::COperation() : m_active(0), m_type(OP_NONE) {}

COperation::~COperation() {}

bool COperation::init(OpType type)
{
    if (m_active)
        return false;
    m_type = type;
    m_active = 1;
    return true;
}

bool COperation::reset()
{
    if (!m_active)
        return false;
    m_type = OP_NONE;
    m_active = 0;
    return true;
}

bool COperation::isInitialized(OpType type) const
{
    if (type == OP_NONE)
        return m_active != 0;
    return m_active != 0 && m_type == type;
}
