/*
 * Keeps a card module's objects in a cache, filed under the card id that a hook supplies and the
 * object's own id. Two cache identifiers decide whether a copy may be served when checks are on:
 * m_cacheId, which _getCacheID reads from the card, and the one the cache holds for that card. A
 * mismatch on reading discards the card's entries. _updateCacheID moves the card, m_cacheId and
 * the cache to a new common value.
 */
#include "CardModule/CCardCacheStorage.h"

#include <string.h>

#include "CardModule/CGlobalCache.h"
#include "Toolbox/WinTypes.h"

using namespace GlobalCacheLayout;

CCardCacheStorage::CCardCacheStorage(const Hooks& hooks)
    : m_hooks(hooks), m_cache(nullptr), m_active(0), m_check(0), m_checkAllowed(0)
{
    memset(m_cacheId, 0, sizeof(m_cacheId));
}

CCardCacheStorage::~CCardCacheStorage()
{
    releaseCache();
}

void CCardCacheStorage::releaseCache()
{
    if (m_cache != nullptr)
    {
        m_cache->finalize();
        delete m_cache;
        m_cache = nullptr;
    }
}

void CCardCacheStorage::setCache(CGlobalCache* cache)
{
    // Attaching the same cache again must do nothing: releaseCache would delete the very object
    // about to be kept.
    if (cache == m_cache)
        return;
    releaseCache();
    m_cache = cache;
}

unsigned int CCardCacheStorage::initializeCache()
{
    return m_cache != nullptr ? m_cache->initialize(m_active) : ERROR_SUCCESS;
}

void CCardCacheStorage::setCacheModificationCheck(short check)
{
    // Depends on the permission at this moment, so setModificationCheckAllowed has to come first;
    // allowing checks later does not bring back a value stored as 0.
    m_check = m_checkAllowed ? check : 0;
}

void CCardCacheStorage::setCacheId(const unsigned char* cacheId)
{
    if (cacheId != nullptr)
        memcpy(m_cacheId, cacheId, sizeof(m_cacheId));
}

void CCardCacheStorage::cardId(unsigned char* out) const
{
    // Without a source the card id stays zero, which the cache never serves.
    memset(out, 0, kCardIdSize);
    if (m_hooks.getCardId)
        m_hooks.getCardId(out);
}

short CCardCacheStorage::writeFileinStorage(unsigned int id, unsigned char* data, unsigned int length)
{
    if (!m_active || m_cache == nullptr)
        return 0;
    unsigned char card[kCardIdSize];
    cardId(card);
    return m_cache->addObject(card, m_cacheId, id, data, length) != nullptr ? 1 : 0;
}

short CCardCacheStorage::readFileinStorage(unsigned int id, unsigned char* buffer, unsigned int& length)
{
    if (!m_active || m_cache == nullptr)
        return 0;
    unsigned char card[kCardIdSize];
    cardId(card);
    // With checks off the copy is served without comparing identifiers.
    if (!m_check || isCacheUptodate(card))
        return m_cache->getObject(card, id, buffer, length);
    // The card changed under another process: none of its copies can be trusted.
    m_cache->deleteSmardCard(card);
    return 0;
}

short CCardCacheStorage::deleteFileinStorage(unsigned int id)
{
    if (!m_active || m_cache == nullptr)
        return 0;
    unsigned char card[kCardIdSize];
    cardId(card);
    return m_cache->removeObject(card, id) ? 1 : 0;
}

short CCardCacheStorage::isFileinStorage(unsigned int id)
{
    // Unlike the read, write and delete calls, this one does not look at m_active.
    if (m_cache == nullptr)
        return 0;
    unsigned char card[kCardIdSize];
    cardId(card);
    return m_cache->isObjectExist(card, id);
}

short CCardCacheStorage::isCacheUptodate(const unsigned char* cardId)
{
    // An inactive cache counts as up to date, but an active switch with no cache attached, or no
    // identifier held for the card, does not.
    if (!m_active)
        return 1;
    unsigned char stored[kCacheIdSize];
    if (m_cache == nullptr || !m_cache->getCacheID(cardId, stored))
        return 0;
    return memcmp(stored, m_cacheId, kCacheIdSize) == 0 ? 1 : 0;
}

unsigned int CCardCacheStorage::_getCacheID()
{
    if (!m_active || !m_check)
        return ERROR_SUCCESS;
    unsigned char read[kCacheIdSize] = {0};
    // Without the card's identifier, changes could not be noticed, so a failed read switches
    // caching off for this module. The caller still gets success.
    if (m_hooks.readCacheID && m_hooks.readCacheID(read) == ERROR_SUCCESS)
        memcpy(m_cacheId, read, kCacheIdSize);
    else
        m_active = 0;
    return ERROR_SUCCESS;
}

unsigned int CCardCacheStorage::_updateCacheID()
{
    if (!m_active || !m_check || m_cache == nullptr || !m_hooks.generateRandom || !m_hooks.updateCacheID)
        return ERROR_SUCCESS;
    unsigned char fresh[kCacheIdSize] = {0};
    if (m_hooks.generateRandom(fresh, kCacheIdSize) != ERROR_SUCCESS)
        return ERROR_SUCCESS;
    // The card is written first. If that fails, m_cacheId and the cache both keep the old
    // identifier and still agree with each other.
    if (m_hooks.updateCacheID(fresh) != ERROR_SUCCESS)
        return ERROR_SUCCESS;
    // The module keeps step with its card, so its own copies stay current.
    memcpy(m_cacheId, fresh, kCacheIdSize);
    unsigned char card[kCardIdSize];
    cardId(card);
    m_cache->setCacheID(card, fresh);
    return ERROR_SUCCESS;
}
