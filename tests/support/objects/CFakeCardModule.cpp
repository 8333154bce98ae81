/*
 * Runs each object operation in a fixed order: log the call, open a reader transaction, let the
 * profile or the object do the work, bring the logical card view into line, close the transaction.
 * If the transaction cannot be opened, the operation ends early with the reader's status. A
 * missing reader or profile skips its steps and counts as success. Random bytes come from a
 * formula over a running position, with scripted failures checked first.
 */
#include "objects/CFakeCardModule.h"

#include <PCSC/pcsclite.h>

#include "IReader.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CCryptoObject.h"
#include "PersoDef/IPersonalisationDesc.h"

CFakeCardModule::CFakeCardModule(IReader* reader, IPersonalisationDesc* profile, CCallRecorder* recorder)
    : m_reader(reader), m_profile(profile), m_factory(nullptr), m_recorder(recorder), m_builder(0x00),
      m_pssSupported(false), m_reAuthStatus(0), m_reAuthCalls(0), m_lastReAuthReset(false),
      m_lastReAuthMode(0), m_randomPosition(0), m_randomCalls(0), m_randomFailure(0), m_randomFailuresLeft(0)
{
}

CFakeCardModule::~CFakeCardModule() {}

IReader* CFakeCardModule::getReader()
{
    return m_reader;
}

IPersonalisationDesc* CFakeCardModule::getPersoDesc()
{
    return m_profile;
}

CObjectFactory* CFakeCardModule::getObjectFactory()
{
    return m_factory;
}

CLogicalCardView* CFakeCardModule::getLogicalCardView()
{
    return m_profile != nullptr ? m_profile->getLogicalCardView() : nullptr;
}

CISOCmdBuilder* CFakeCardModule::getApduBuilder()
{
    return &m_builder;
}

unsigned int CFakeCardModule::enter()
{
    // Without a reader there is nothing to lock, so the lifecycle call goes on; leave() skips its
    // half in the same way.
    if (m_reader == nullptr)
        return 0;
    bool reset = false;
    unsigned int status = m_reader->beginTransaction(reset);
    // No transaction is open at this point, so callers return at once and must not call leave().
    if (status != 0)
        return status;
    // Runs inside the transaction just opened. The answer is not passed on: enter() gives 0
    // whatever status was scripted for re-authentication.
    if (reset)
        _reAuthenticate(true, 0);
    return 0;
}

void CFakeCardModule::leave()
{
    if (m_reader != nullptr)
        m_reader->endTransaction();
}

unsigned int CFakeCardModule::updateObjectContainerList(CKeyContainer* container, short update,
                                                        short smartCardLogon)
{
    recordCall(m_recorder, "module.updateObjectContainerList");
    unsigned int status = enter();
    if (status != 0)
        return status;
    status =
        m_profile != nullptr ? m_profile->updateObjectContainerList(container, update, smartCardLogon) : 0;
    leave();
    return status;
}

unsigned int CFakeCardModule::createObject(CCardObject* object)
{
    recordCall(m_recorder, "module.createObject");
    unsigned int status = enter();
    if (status != 0)
        return status;
    CLogicalCardView* view = getLogicalCardView();
    CCryptoObject* cryptoObject = dynamic_cast<CCryptoObject*>(object);
    // The presence check comes before the profile, so a duplicate causes no card work. Both
    // branches fall through to leave(), which keeps the transaction balanced.
    if (view != nullptr && view->isObjectAlreadyPresent(cryptoObject))
        status = kObjectAlreadyPresent;
    else if (m_profile != nullptr)
        status = m_profile->createObject(object);
    leave();
    return status;
}

unsigned int CFakeCardModule::removeObject(CCardObject* object)
{
    recordCall(m_recorder, "module.removeObject");
    // Null is answered before enter(): the call is logged, but no transaction is opened.
    if (object == nullptr)
        return 0;
    unsigned int status = enter();
    if (status != 0)
        return status;
    if (m_profile != nullptr)
        status = m_profile->removeObject(object);
    // The view drops the object only once the profile has succeeded, so a failed removal leaves it
    // listed. Card objects that are not CCryptoObject cast to null and skip the view.
    if (status == 0)
    {
        CLogicalCardView* view = getLogicalCardView();
        CCryptoObject* cryptoObject = dynamic_cast<CCryptoObject*>(object);
        if (view != nullptr && cryptoObject != nullptr)
            view->removeObject(cryptoObject);
    }
    leave();
    return status;
}

unsigned int CFakeCardModule::updateObject(CCardObject* object)
{
    recordCall(m_recorder, "module.updateObject");
    unsigned int status = enter();
    if (status != 0)
        return status;
    if (m_profile != nullptr)
        status = m_profile->updateObject(object);
    // A failed update leaves the view and the profile's list as they were.
    if (status == 0)
    {
        CLogicalCardView* view = getLogicalCardView();
        CCryptoObject* cryptoObject = dynamic_cast<CCryptoObject*>(object);
        if (view != nullptr && cryptoObject != nullptr)
            view->updateObject(cryptoObject);
        if (m_profile != nullptr && cryptoObject != nullptr)
            m_profile->updateObjectList(cryptoObject, 1);
    }
    leave();
    return status;
}

unsigned int CFakeCardModule::readObject(CCardObject* object)
{
    recordCall(m_recorder, "module.readObject");
    unsigned int status = enter();
    if (status != 0)
        return status;
    if (object != nullptr)
        status = object->readObject();
    leave();
    return status;
}

unsigned int CFakeCardModule::_reAuthenticate(bool afterReset, VirtualSlotMode mode)
{
    recordCall(m_recorder, "module._reAuthenticate");
    ++m_reAuthCalls;
    m_lastReAuthReset = afterReset;
    m_lastReAuthMode = mode;
    return m_reAuthStatus;
}

// Position 0 gives 0x3B, position 1 gives 0x9D + 0x3B = 0xD8, and position 2 gives 0x175, cut to
// 0x75. The multiplier is odd, so 256 consecutive positions give each byte value once before the
// sequence repeats.
unsigned char CFakeCardModule::randomByteAt(unsigned long n)
{
    return static_cast<unsigned char>((n * 0x9D + 0x3B) & 0xFF);
}

// Replaces an earlier script instead of adding to it; a count of 0 cancels what was left.
void CFakeCardModule::failNextRandom(unsigned int status, int count)
{
    m_randomFailure = status;
    m_randomFailuresLeft = count;
}

unsigned int CFakeCardModule::_generateRandom(unsigned char* buffer, unsigned int length)
{
    recordCall(m_recorder, "module._generateRandom");
    ++m_randomCalls;
    // A failed draw uses up one scripted failure but does not move the position, so the next good
    // draw continues the sequence without a gap.
    if (m_randomFailuresLeft > 0)
    {
        --m_randomFailuresLeft;
        return m_randomFailure;
    }
    // A null buffer succeeds without using up positions, though it has already been counted and
    // could have met a scripted failure.
    if (buffer == nullptr)
        return 0;
    for (unsigned int i = 0; i < length; ++i)
        buffer[i] = randomByteAt(m_randomPosition++);
    return 0;
}

short CFakeCardModule::isRSAPSSSupported()
{
    return m_pssSupported ? 1 : 0;
}

short CFakeCardModule::isAuthenticate()
{
    return m_userAuthenticated ? 1 : 0;
}

short CFakeCardModule::isAuthenticateAdmin()
{
    return m_adminAuthenticated ? 1 : 0;
}

unsigned int CFakeCardModule::_selectFile(unsigned int, unsigned int& size)
{
    size = 0;
    return static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND);
}

unsigned int CFakeCardModule::_readRecord(unsigned char, unsigned char**, unsigned int* length)
{
    if (length != nullptr)
        *length = 0;
    return static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND);
}

unsigned int CFakeCardModule::_updateBinary(unsigned int, unsigned char*, unsigned int, short)
{
    return static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND);
}

unsigned int CFakeCardModule::_readFile(const char*, const char*, unsigned char**, unsigned int* length,
                                        short)
{
    if (length != nullptr)
        *length = 0;
    return static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND);
}
