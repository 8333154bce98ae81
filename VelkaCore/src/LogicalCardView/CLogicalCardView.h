#ifndef VELKA_CLOGICALCARDVIEW_H
#define VELKA_CLOGICALCARDVIEW_H

#include <map>

class CCryptoObject;

// In-memory view of one card. This holds the object store: every PKCS#11
// object of the token under its handle, owned by the view. Handles come
// from a counter that starts at 1 and only grows, so none is reused.
class CLogicalCardView
{
public:
    CLogicalCardView();
    virtual ~CLogicalCardView();

    void addObject(CCryptoObject* object);
    CCryptoObject* getObject(unsigned int handle);
    // Takes the object out of the store and deletes it.
    void removeObject(CCryptoObject* object);
    void removeAllObject();
    void removeAllSessionObject(unsigned int sessionId);
    // The stored object with the same handle takes over the given values.
    void updateObject(CCryptoObject* object);
    // A token object of the same class and CKA_ID is already held.
    bool isObjectAlreadyPresent(CCryptoObject* candidate);
    CCryptoObject* getObjectByEFID(unsigned int efid);
    CCryptoObject* getAllObject();
    CCryptoObject* getNextObject();

private:
    CLogicalCardView(const CLogicalCardView&) = delete;
    CLogicalCardView& operator=(const CLogicalCardView&) = delete;

    typedef std::map<unsigned int, CCryptoObject*> ObjectMap;

    ObjectMap m_objects;
    ObjectMap::iterator m_objectCursor;
    unsigned int m_nextHandle;
};

#endif
