// The engine's object operations: who may create, copy, change and destroy
// what, the key containers kept consistent when a key or certificate goes,
// attribute reads with the vendor credential query.
#include <limits.h>

#include <memory>
#include <set>
#include <vector>

#include "CAttributeRules.h"
#include "CCryptoki.h"
#include "CP11Utils.h"
#include "CPkcs11Option.h"
#include "CSession.h"
#include "CToken.h"
#include "Cryptoki/CryptokiVendor.h"
#include "ICardModuleBase.h"
#include "LogicalCardView/CKeyContainer.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CAttribute.h"
#include "Objects/CCertificate.h"
#include "Objects/CCryptoObject.h"
#include "Objects/CKeyPair.h"
#include "Objects/CObjectFactory.h"
#include "Objects/CPrivateKey.h"
#include "Objects/CPublicKey.h"
#include "Objects/CTemplate.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/Win32Status.h"

namespace
{

// Slot numbers passed from FindContainer() to destroyObject(); kSlotNone goes with a null
// container.
const unsigned int kSlotNone = 0;
const unsigned int kSlotExchange = 1;
const unsigned int kSlotSignature = 2;
// The object model's 32-bit form of an unavailable length. It needs its own constant because
// CK_UNAVAILABLE_INFORMATION is all ones in a CK_ULONG, and widening 0xFFFFFFFF to 64 bits gives
// 0x00000000FFFFFFFF, which is a different value.
const unsigned int kUnavailable32 = 0xFFFFFFFFu;

// The PIN states of the credential query that still carry a try count.
bool reportsTries(unsigned int status)
{
    // A wrong or blocked PIN counts as an answer here, so the caller gets the counter with CKR_OK
    // instead of an error.
    return status == 0 || status == static_cast<unsigned int>(SCARD_W_WRONG_CHV) ||
           status == static_cast<unsigned int>(SCARD_W_CHV_BLOCKED);
}

// Finds an entry that claims a length but has no buffer. A null pointer with length 0 is an empty
// value and passes.
bool anyNullValue(const CK_ATTRIBUTE* attributes, CK_ULONG count)
{
    for (CK_ULONG i = 0; i < count; ++i)
        if (attributes[i].ulValueLen != 0 && attributes[i].pValue == nullptr)
            return true;
    return false;
}

// The caller owns the result. A null array or count 0 gives an empty template. The cast to int
// keeps the value because the callers refuse counts above INT_MAX first.
CTemplate* templateOf(CK_ATTRIBUTE* attributes, CK_ULONG count)
{
    CTemplate* values = new CTemplate();
    if (attributes != nullptr && count != 0)
        values->setTemplate(attributes, static_cast<int>(count));
    return values;
}

// The two entries of a credential query, the only ones of an output
// template that carry input; every other buffer is the caller's to be
// filled and is not read.
CTemplate* credentialQueryOf(const CK_ATTRIBUTE* attributes, CK_ULONG count)
{
    // The entries are copied, but their pValue still points into the caller's memory.
    std::vector<CK_ATTRIBUTE> query;
    for (CK_ULONG i = 0; attributes != nullptr && i < count; ++i)
    {
        const CK_ATTRIBUTE& entry = attributes[i];
        // An entry with a null pValue is a question about the length, so a caller that asks how
        // long CKA_CLASS is does not start a credential query. The exact size test means a full
        // CK_ULONG is there to be read.
        if ((entry.type == CKA_CLASS || entry.type == CKA_CREDENTIAL_TYPE) && entry.pValue != nullptr &&
            entry.ulValueLen == sizeof(CK_ULONG))
            query.push_back(entry);
    }
    CTemplate* values = new CTemplate();
    if (!query.empty())
        values->setTemplate(query.data(), static_cast<int>(query.size()));
    return values;
}

// An attribute missing from the template counts as false.
bool templateBool(CTemplate& values, unsigned int type)
{
    CAttribute* attribute = values.getAttribute(type);
    return attribute != nullptr && attribute->asBool();
}

// The container and slot of the object's card module that hold the object,
// exchange slot before signature slot; none for other classes or an object
// without card module.
CKeyContainer* FindContainer(CCryptoObject* object, unsigned int& slot, CKeyContainer* after = nullptr)
{
    // Set before the first return, so the caller's slot is defined when nothing is found.
    slot = kSlotNone;
    ICardModuleBase* module = object->getICardModule();
    CLogicalCardView* view = module != nullptr ? module->getLogicalCardView() : nullptr;
    if (view == nullptr)
        return nullptr;
    const unsigned long objectClass = object->getObjectClass();
    const unsigned int efid = object->getEFID();
    // The view keeps the position of its own walk, since getNextContainer() takes no argument.
    // Collecting the list first separates that walk from the calls made on the containers below.
    std::vector<CKeyContainer*> containers;
    for (CKeyContainer* c = view->getAllContainer(); c != nullptr; c = view->getNextContainer())
        containers.push_back(c);
    // With after given, containers up to and including it are skipped, so a caller can go on from
    // its last hit: for A, B, C and after = A the search starts at B. If after is no longer in the
    // view, the result is null.
    bool started = after == nullptr;
    for (CKeyContainer* container : containers)
    {
        if (!started)
        {
            started = container == after;
            continue;
        }
        for (unsigned int s : {kSlotExchange, kSlotSignature})
        {
            CKeyPair* pair = s == kSlotExchange ? container->getExchangeKey() : container->getSignatureKey();
            bool held = false;
            if (objectClass == CKO_CERTIFICATE)
            {
                CCertificate* certificate = s == kSlotExchange ? container->getExchangeCertificate()
                                                               : container->getSignatureCertificate();
                // The container may hold a different certificate object with the same EFID, so
                // either the pointer or the EFID is enough. Keys are compared by EFID alone. The
                // caller must therefore not assume that what the container holds is the object
                // itself.
                held = certificate != nullptr &&
                       (static_cast<CCryptoObject*>(certificate) == object || certificate->getEFID() == efid);
            }
            else if (objectClass == CKO_PRIVATE_KEY && pair != nullptr)
                held = pair->getPrivateKey() != nullptr && pair->getPrivateKey()->getEFID() == efid;
            else if (objectClass == CKO_PUBLIC_KEY && pair != nullptr)
                held = pair->getPublicKey() != nullptr && pair->getPublicKey()->getEFID() == efid;
            if (held)
            {
                slot = s;
                return container;
            }
        }
    }
    return nullptr;
}

// Keys a container took as copies are deleted with it; the view's own
// objects stay where they are.
void releaseCopies(CKeyContainer* container, CLogicalCardView* view)
{
    // What the view lists is collected before a pair is emptied; a key missing from this set is
    // taken to belong to the container alone.
    std::set<CCryptoObject*> held;
    for (CCryptoObject* o = view->getAllObject(); o != nullptr; o = view->getNextObject())
        held.insert(o);
    // A set, because the same key object may be reached through both pairs and must be deleted
    // once.
    std::set<CCryptoObject*> copies;
    for (CKeyPair* pair : {container->getExchangeKey(), container->getSignatureKey()})
    {
        if (pair == nullptr)
            continue;
        for (CCryptoObject* key : {static_cast<CCryptoObject*>(pair->getPrivateKey()),
                                   static_cast<CCryptoObject*>(pair->getPublicKey())})
            if (key != nullptr && held.count(key) == 0)
                copies.insert(key);
        // The pair lets go of its keys before the deletes below, so it is not left pointing at
        // freed objects.
        pair->assignKey(nullptr, nullptr, 1);
    }
    for (CCryptoObject* copy : copies)
        delete copy;
}

} // namespace

// Takes a status that may be a CKR_ code or come from another family, such as the SCARD_ and
// ERROR_ codes seen in this file, and gives a CKR_ code.
CK_RV CCryptoki::objectStatus(unsigned int status)
{
    // What the object model and the engine's own rules give in PKCS#11
    // terms passes as it is; the rest is converted.
    switch (status)
    {
    // CKR_SESSION_READ_ONLY, for example, comes out unchanged, while a SCARD_ code goes on to
    // sessionStatus(). A further CKR_ code that the object model starts to return has to be listed
    // here to pass unconverted.
    case CKR_ATTRIBUTE_READ_ONLY:
    case CKR_ATTRIBUTE_SENSITIVE:
    case CKR_ATTRIBUTE_TYPE_INVALID:
    case CKR_ATTRIBUTE_VALUE_INVALID:
    case CKR_TEMPLATE_INCONSISTENT:
    case CKR_KEY_SIZE_RANGE:
    case CKR_KEY_UNEXTRACTABLE:
    case CKR_KEY_FUNCTION_NOT_PERMITTED:
    case CKR_SESSION_READ_ONLY:
    case CKR_FUNCTION_FAILED:
    case CKR_GENERAL_ERROR:
    case CKR_ARGUMENTS_BAD:
    case CKR_PIN_INVALID:
    case CKR_DOMAIN_PARAMS_INVALID:
    case CKR_WRAPPED_KEY_LEN_RANGE:
        return status;
    default:
        return sessionStatus(status);
    }
}

// Public objects pass at once. A private one needs the normal user's login, so a security
// officer's login is not enough, and a token object also needs checkAndRetoreAuthentication() to
// return 0. With waivable set, the token's specific creation condition can lift both demands;
// createObject() asks for that, while copyObject() and destroyObject() do not.
bool CCryptoki::mayWritePrivate(CToken* token, CCryptoObject* object, bool waivable)
{
    if (!object->isPrivate())
        return true;
    if (waivable && token->useSpecificCreationCondition(object) != 0)
        return true;
    if (token->getLoginUser() != CKU_USER)
        return false;
    return !object->isToken() || token->checkAndRetoreAuthentication(true) == 0;
}

CK_RV CCryptoki::giveNewEFID(CToken* token, CCryptoObject* object)
{
    // Reset first, so getNewEFID() does not see a number the object brought along, for instance
    // from the object it was cloned from.
    object->initializeEFID(0);
    unsigned int index = 0;
    if (!token->getNewEFID(object, index))
        return CKR_GENERAL_ERROR;
    // Index 0 becomes 1, so the object does not end up with the 0 that was set above as a start
    // value; an index of 7 stays 7.
    object->initializeEFID(index == 0 ? 1 : index);
    return CKR_OK;
}

// A key whose value the caller supplied has existed outside the token, so PKCS#11 has
// CKA_ALWAYS_SENSITIVE and CKA_NEVER_EXTRACTABLE false for it. Objects that are not a CKey, such
// as certificates, are left as they are.
void CCryptoki::markMadeOutside(CCryptoObject* object)
{
    CKey* key = dynamic_cast<CKey*>(object);
    if (key == nullptr)
        return;
    key->setAlwaysSensitive(0);
    key->setNeverExtractable(0);
}

CK_RV CCryptoki::createObject(CK_SESSION_HANDLE handle, CK_ATTRIBUTE* attributes, CK_ULONG count,
                              CK_OBJECT_HANDLE* object)
{
    if (attributes == nullptr || count == 0 || object == nullptr || count > INT_MAX)
    {
        // Even for bad arguments the engine's state is asked first, so a caller that has not
        // initialised it gets that status and not CKR_ARGUMENTS_BAD.
        CEntry entry(*this);
        return entry.ready() != CKR_OK ? entry.ready() : CKR_ARGUMENTS_BAD;
    }
    // Has to come before templateOf(), which hands the same values to the template.
    if (CP11Utils::hasOverlongValue(attributes, count))
    {
        CEntry entry(*this);
        return entry.ready() != CKR_OK ? entry.ready() : CKR_ATTRIBUTE_VALUE_INVALID;
    }
    // Built before the entry and, as locals go in reverse order, destroyed after it. The count is
    // already known to fit an int.
    std::unique_ptr<CTemplate> values(templateOf(attributes, count));
    CEntry entry(*this);
    if (entry.ready() != CKR_OK)
        return entry.ready();
    *object = 0;
    CSession* session = nullptr;
    CK_RV rv = entry.session(handle, session);
    if (rv != CKR_OK)
        return rv;
    if (anyNullValue(attributes, count))
        return CKR_ATTRIBUTE_VALUE_INVALID;
    if (!values->isAttributePresent(CKA_CLASS))
        return CKR_TEMPLATE_INCOMPLETE;
    CToken* token = session->getToken();
    if (token == nullptr)
        return CKR_TOKEN_NOT_PRESENT;

    CObjectFactory* factory = token->getObjectFactory(*values);
    CryptokiTemplate callerTemplate = {attributes, static_cast<unsigned int>(count)};
    // Owns the new object until the session has taken it, so the early returns below delete it. No
    // matching factory and a factory that makes nothing both end as CKR_TEMPLATE_INCOMPLETE.
    std::unique_ptr<CCryptoObject> created(
        factory != nullptr
            ? dynamic_cast<CCryptoObject*>(factory->getInstance(callerTemplate, token->getICardModule()))
            : nullptr);
    if (created == nullptr)
        return CKR_TEMPLATE_INCOMPLETE;
    created->setRead(1);
    markMadeOutside(created.get());
    // Asks the finished object and not the template, since the caller may have left CKA_TOKEN out.
    // The same holds for the private test that follows.
    if (created->isToken() && session->isReadOnly())
        return CKR_SESSION_READ_ONLY;
    if (!mayWritePrivate(token, created.get(), true))
        return CKR_USER_NOT_LOGGED_IN;
    created->setCardModule(token->getICardModule());
    const bool tokenObject = templateBool(*values, CKA_TOKEN);
    if (tokenObject)
    {
        rv = giveNewEFID(token, created.get());
        if (rv != CKR_OK)
            return rv;
    }
    // The EFID and card module are set by now, so the session receives an object that is complete.
    // On failure it is still owned here and is deleted on return.
    const unsigned int status = session->createObject(created.get());
    if (status != 0)
        return objectStatus(status);
    // The view holds it now.
    CCryptoObject* added = created.release();
    if (added->isToken())
        token->addInContainer(added);
    *object = added->getObjectIndex();
    return CKR_OK;
}

// Clones the source, applies the template to the clone, and then decides from the clone's own
// state whether it becomes a token or a session object. The source is not changed, and a failure
// at any step discards the clone.
CK_RV CCryptoki::copyObject(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE source, CK_ATTRIBUTE* attributes,
                            CK_ULONG count, CK_OBJECT_HANDLE* newObject)
{
    if ((attributes == nullptr && count != 0) || newObject == nullptr || count > INT_MAX)
    {
        CEntry entry(*this);
        return entry.ready() != CKR_OK ? entry.ready() : CKR_ARGUMENTS_BAD;
    }
    if (CP11Utils::hasOverlongValue(attributes, count))
    {
        CEntry entry(*this);
        return entry.ready() != CKR_OK ? entry.ready() : CKR_ATTRIBUTE_VALUE_INVALID;
    }
    std::unique_ptr<CTemplate> values(templateOf(attributes, count));
    CEntry entry(*this);
    CSession* session = nullptr;
    CK_RV rv = entry.session(handle, session);
    if (rv != CKR_OK)
        return rv;
    CCryptoObject* original = nullptr;
    rv = findVisibleObject(session, source, original);
    if (rv != CKR_OK)
        return rv;
    std::unique_ptr<CCryptoObject> copy(dynamic_cast<CCryptoObject*>(original->clone()));
    if (copy == nullptr)
        return CKR_GENERAL_ERROR;

    // Making the copy unmodifiable waits until the loop has ended, so the order of the template
    // does not matter: with the unmodifiable entry first and a label second, the label is still
    // set on a modifiable copy.
    bool unmodifiable = false;
    for (CAttribute* wanted = values->getFirstAttribute(); wanted != nullptr;
         wanted = values->getNextAttribute())
    {
        CAttributeRules::CopyAction action = CAttributeRules::CopyKeep;
        // Judged against the copy as changed so far and not against the source, so an earlier
        // entry can affect what a later one may do.
        rv = CAttributeRules::copyRule(copy.get(), *wanted, action);
        if (rv != CKR_OK)
            return rv;
        switch (action)
        {
        case CAttributeRules::CopySet:
        {
            const unsigned int status = copy->setAttribute(*wanted);
            if (status != 0)
                return objectStatus(status);
            break;
        }
        case CAttributeRules::CopyMakeToken:
            copy->setToken(1);
            break;
        case CAttributeRules::CopyMakePrivate:
            copy->setPrivate(1);
            break;
        case CAttributeRules::CopyMakeUnmodifiable:
            unmodifiable = true;
            break;
        case CAttributeRules::CopyKeep:
            break;
        }
    }
    if (unmodifiable)
        copy->setModifiable(0);

    CToken* token = session->getToken();
    if (token == nullptr)
        return CKR_TOKEN_NOT_PRESENT;
    copy->setCardModule(token->getICardModule());
    unsigned int status = 0;
    // Tested after the template was applied, so a session object copied with a request to make it
    // a token object needs a read-write session, the login rules for private objects and an EFID
    // of its own.
    if (copy->isToken())
    {
        if (session->isReadOnly())
            return CKR_SESSION_READ_ONLY;
        if (!mayWritePrivate(token, copy.get(), false))
            return CKR_USER_NOT_LOGGED_IN;
        rv = giveNewEFID(token, copy.get());
        if (rv != CKR_OK)
            return rv;
        status = session->createObject(copy.get());
    }
    else
        status = session->addObject(copy.get());
    // The copy is released to the session after success alone; on failure it is still owned here
    // and is deleted on return.
    if (status != 0)
        return objectStatus(status);
    *newObject = copy.release()->getObjectIndex();
    return CKR_OK;
}

// Works in three stages: the access checks, then taking the object out of the key containers that
// refer to it, then the deletion by the session. The containers have to come before the deletion
// because they are found through the object's class, EFID and card module, which are gone
// afterwards.
CK_RV CCryptoki::destroyObject(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE objectHandle)
{
    CEntry entry(*this);
    CSession* session = nullptr;
    CK_RV rv = entry.session(handle, session);
    if (rv != CKR_OK)
        return rv;
    if (session->getToken() == nullptr)
        return CKR_TOKEN_NOT_PRESENT;
    CCryptoObject* object = session->getObject(static_cast<unsigned int>(objectHandle));
    if (object == nullptr)
        return CKR_OBJECT_HANDLE_INVALID;
    if (!object->isModifiable())
        return CKR_TOKEN_WRITE_PROTECTED;
    bool expired = false;
    const bool logged = session->isUserLogged(expired);
    if (expired)
        m_logEvent.WriteInformationEvent("The session was expired.");
    // Private objects need a login whatever the option says; the option extends the demand to
    // public ones.
    if (!logged && (object->isPrivate() || gPkcs11Option.isAuthenticationRequiredForDeletion() != 0))
        return CKR_USER_NOT_LOGGED_IN;
    CToken* token = session->getToken();
    if (object->isToken())
    {
        if (session->isReadOnly())
            return CKR_SESSION_READ_ONLY;
        if (token == nullptr)
            return CKR_TOKEN_NOT_PRESENT;
        if (!mayWritePrivate(token, object, false))
            return CKR_USER_NOT_LOGGED_IN;
    }

    // An object without CKA_CLASS gets 0, which is CKO_DATA, and so passes by both container
    // branches.
    const unsigned long objectClass =
        object->getAttribute(CKA_CLASS) != nullptr ? object->getObjectClass() : 0;
    ICardModuleBase* module = object->getICardModule();
    CLogicalCardView* view = module != nullptr ? module->getLogicalCardView() : nullptr;
    if (objectClass == CKO_PRIVATE_KEY && object->isToken() && token != nullptr && view != nullptr)
    {
        // findContainer() starts afresh on each turn and can return a container that was kept. The
        // failed second insert then ends the loop, which would otherwise run on forever.
        std::set<CKeyContainer*> done;
        for (CKeyContainer* container = token->findContainer(object);
             container != nullptr && done.insert(container).second; container = token->findContainer(object))
        {
            // A container that holds another pair keeps it, without this key.
            CKeyPair* exchange = container->getExchangeKey();
            CKeyPair* signature = container->getSignatureKey();
            if (exchange != nullptr && signature != nullptr)
            {
                // With two pairs present the container must survive. If the exchange private key
                // does not have this EFID, the signature pair is chosen, and it is tested again
                // below, so a key is dropped on a match and not by elimination.
                const bool inExchange = exchange->getPrivateKey() != nullptr &&
                                        exchange->getPrivateKey()->getEFID() == object->getEFID();
                CKeyPair* pair = inExchange ? exchange : signature;
                // The half with the matching EFID is replaced by null and the other half is passed
                // back in, so a private key that goes leaves its public key in the pair.
                if (pair->getPrivateKey() != nullptr && pair->getPrivateKey()->getEFID() == object->getEFID())
                    pair->assignKey(pair->getPublicKey(), nullptr, 1);
                else if (pair->getPublicKey() != nullptr &&
                         pair->getPublicKey()->getEFID() == object->getEFID())
                    pair->assignKey(nullptr, pair->getPrivateKey(), 1);
                module->updateObjectContainerList(container, 1, 0);
                continue;
            }
            // A container with one pair at most goes as a whole. The list update and
            // releaseCopies() still need it, so its removal from the view comes last.
            module->updateObjectContainerList(container, 0, 0);
            releaseCopies(container, view);
            view->removeContainer(container->getIndex());
            // It has left the view, so its pointer must not count as visited; a container made
            // later could have the same address. Kept containers stay in the set to stop the loop.
            done.erase(container);
        }
    }
    else if (objectClass == CKO_PUBLIC_KEY || objectClass == CKO_CERTIFICATE)
    {
        // Passing the last container back as after makes the search move forward, so the loop ends
        // even if a container still matches.
        unsigned int slot = kSlotNone;
        for (CKeyContainer* container = FindContainer(object, slot); container != nullptr;
             container = FindContainer(object, slot, container))
        {
            if (objectClass == CKO_PUBLIC_KEY)
            {
                CKeyPair* pair =
                    slot == kSlotExchange ? container->getExchangeKey() : container->getSignatureKey();
                // The hit may rest on an equal EFID, so this can be another object than the one
                // being destroyed. If it is the same one, it is just detached here and left to
                // deleteObject() at the end.
                CPublicKey* held = pair->getPublicKey();
                if (held != nullptr &&
                    (static_cast<CCryptoObject*>(held) == object || held->getEFID() == object->getEFID()))
                {
                    if (slot == kSlotExchange)
                        container->assignExchangeRSAPublicKey(nullptr);
                    else
                        container->assignSignatureRSAPublicKey(nullptr);
                    // A different key object with this EFID is either listed in the view or a copy
                    // that belongs to the container. A copy is deleted here, as nothing refers to
                    // it once it is detached; deleting a listed one would leave the view with a
                    // pointer to freed memory.
                    if (static_cast<CCryptoObject*>(held) != object && view != nullptr)
                    {
                        bool inView = false;
                        for (CCryptoObject* o = view->getAllObject(); o != nullptr && !inView;
                             o = view->getNextObject())
                            inView = o == held;
                        if (!inView)
                            delete held;
                    }
                }
            }
            else
            {
                CCertificate* held = slot == kSlotExchange ? container->getExchangeCertificate()
                                                           : container->getSignatureCertificate();
                // A separate certificate object with the same EFID leaves the view as well, or it
                // would stay behind after the deletion. The object itself is excluded, because
                // deleteObject() below still has to find it by its handle.
                if (held != nullptr && static_cast<CCryptoObject*>(held) != object && module != nullptr &&
                    view != nullptr)
                    view->removeObject(held);
                if (slot == kSlotExchange)
                    container->assignExchangeCertificate(nullptr);
                else
                    container->assignSignatureCertificate(nullptr);
            }
        }
    }
    return objectStatus(session->deleteObject(static_cast<unsigned int>(objectHandle)));
}

// The caller's size is written on success alone and stays as it was after an error.
CK_RV CCryptoki::getObjectSize(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE objectHandle, CK_ULONG* size)
{
    CEntry entry(*this);
    if (entry.ready() != CKR_OK)
        return entry.ready();
    if (size == nullptr)
        return CKR_ARGUMENTS_BAD;
    CSession* session = nullptr;
    CK_RV rv = entry.session(handle, session);
    if (rv != CKR_OK)
        return rv;
    CCryptoObject* object = nullptr;
    rv = findVisibleObject(session, objectHandle, object);
    if (rv != CKR_OK)
        return rv;
    *size = object->getObjectSize();
    return CKR_OK;
}

// Answers two kinds of request. A template that carries CKA_CLASS with CKO_CREDENTIAL and a
// CKA_CREDENTIAL_TYPE is a question about a PIN, answered by the card module without looking at
// the object handle. Anything else reads attributes of the object behind the handle.
CK_RV CCryptoki::getAttributeValue(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE objectHandle,
                                   CK_ATTRIBUTE* attributes, CK_ULONG count)
{
    if ((attributes == nullptr && count != 0) || count > INT_MAX)
    {
        CEntry entry(*this);
        return entry.ready() != CKR_OK ? entry.ready() : CKR_ARGUMENTS_BAD;
    }
    // Just the class and credential type are taken as input. Treating the whole array as a
    // template would read output buffers that the caller need not have filled.
    std::unique_ptr<CTemplate> values(credentialQueryOf(attributes, count));
    CEntry entry(*this);
    CSession* session = nullptr;
    CK_RV rv = entry.session(handle, session);
    if (rv != CKR_OK)
        return rv;

    CAttribute* askedClass = values->getAttribute(CKA_CLASS);
    CAttribute* credential = values->getAttribute(CKA_CREDENTIAL_TYPE);
    CToken* token = session->getToken();
    if (askedClass != nullptr && askedClass->asInteger() == CKO_CREDENTIAL && credential != nullptr &&
        token != nullptr && token->getICardModule() != nullptr)
    {
        if (count == 0)
            return CKR_ATTRIBUTE_VALUE_INVALID;
        const wchar_t* name =
            CP11Utils::convertCredentialName(static_cast<unsigned int>(credential->asInteger()));
        // The result when the template has no CKA_TRY_COUNTER entry to answer.
        unsigned int status = static_cast<unsigned int>(SCARD_E_INVALID_VALUE);
        for (CK_ULONG i = 0; i < count; ++i)
        {
            if (attributes[i].type != CKA_TRY_COUNTER)
                continue;
            unsigned int tries = 0;
            status = token->getICardModule()->isPinVerified(name, &tries);
            // ulValueLen is both input and output, so the caller's room is saved before the needed
            // size replaces it. With a 4-byte unsigned int, a caller that offers 2 bytes finds 4
            // in the entry and nothing is written to its buffer; the same goes for a null pValue.
            const CK_ULONG room = attributes[i].ulValueLen;
            attributes[i].ulValueLen = sizeof(unsigned int);
            if (reportsTries(status) && room >= sizeof(unsigned int) && attributes[i].pValue != nullptr)
            {
                *static_cast<unsigned int*>(attributes[i].pValue) = tries;
                return CKR_OK;
            }
        }
        return objectStatus(status);
    }

    CCryptoObject* object = nullptr;
    rv = findVisibleObject(session, objectHandle, object);
    if (rv != CKR_OK)
        return rv;
    unsigned int status = session->refreshObject(object);
    if (status != 0)
        return objectStatus(status);

    // Holds the first error while the loop goes on, as PKCS#11 wants the remaining entries handled
    // even if one is sensitive or unknown. With a sensitive attribute first and an unknown type
    // second, the call returns CKR_ATTRIBUTE_SENSITIVE, and later readable entries are still
    // filled.
    CK_RV result = CKR_OK;
    for (CK_ULONG i = 0; i < count; ++i)
    {
        // The object model takes a 32-bit length. A 64-bit length of 0x100000000 would be cut to 0
        // by a plain cast and make the buffer look empty; clamping gives 0xFFFFFFFF.
        unsigned int length = attributes[i].ulValueLen > UINT_MAX
                                  ? UINT_MAX
                                  : static_cast<unsigned int>(attributes[i].ulValueLen);
        status = object->getAttributeValue(static_cast<unsigned int>(attributes[i].type),
                                           attributes[i].pValue, &length);
        if (status == 0)
        {
            // On success the object has put the actual length here, and its 32-bit mark for
            // unavailable is turned into the full-width PKCS#11 value.
            attributes[i].ulValueLen = length == kUnavailable32 ? CK_UNAVAILABLE_INFORMATION : length;
            continue;
        }
        // Marks the entry that failed, so the caller can tell it from the filled ones when the
        // call as a whole returns an error.
        attributes[i].ulValueLen = CK_UNAVAILABLE_INFORMATION;
        CK_RV attributeResult = 0;
        // The object model may answer with a Win32 code or a CKR_ code, so both forms are
        // accepted. A status outside these two groups ends the call at once and leaves the later
        // entries as the caller passed them.
        if (status == ERROR_INVALID_ACCESS || status == CKR_ATTRIBUTE_SENSITIVE)
            attributeResult = CKR_ATTRIBUTE_SENSITIVE;
        else if (status == ERROR_INVALID_DATA || status == CKR_ATTRIBUTE_TYPE_INVALID)
            attributeResult = CKR_ATTRIBUTE_TYPE_INVALID;
        else
            return objectStatus(status);
        if (result == CKR_OK)
            result = attributeResult;
    }
    return result;
}

// Applies the template in two passes, first on a clone and then on the object, and hands the
// result to the session. The first pass finds a refused attribute while the real object is still
// unchanged.
CK_RV CCryptoki::setAttributeValue(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE objectHandle,
                                   CK_ATTRIBUTE* attributes, CK_ULONG count)
{
    if ((attributes == nullptr && count != 0) || count > INT_MAX)
    {
        CEntry entry(*this);
        return entry.ready() != CKR_OK ? entry.ready() : CKR_ARGUMENTS_BAD;
    }
    if (CP11Utils::hasOverlongValue(attributes, count))
    {
        CEntry entry(*this);
        return entry.ready() != CKR_OK ? entry.ready() : CKR_ATTRIBUTE_VALUE_INVALID;
    }
    std::unique_ptr<CTemplate> values(templateOf(attributes, count));
    CEntry entry(*this);
    CSession* session = nullptr;
    CK_RV rv = entry.session(handle, session);
    if (rv != CKR_OK)
        return rv;
    CCryptoObject* object = nullptr;
    rv = findVisibleObject(session, objectHandle, object);
    if (rv != CKR_OK)
        return rv;
    // The object's own state is checked before the session's, so an unmodifiable token object in a
    // read-only session gives CKR_ATTRIBUTE_READ_ONLY.
    if (!object->isModifiable())
        return CKR_ATTRIBUTE_READ_ONLY;
    if (object->isToken() && session->isReadOnly())
        return CKR_SESSION_READ_ONLY;
    CToken* token = session->getToken();
    if (token == nullptr)
        return CKR_TOKEN_NOT_PRESENT;

    // A trial on a copy first: either every attribute is taken or none.
    {
        std::unique_ptr<CCryptoObject> trial(dynamic_cast<CCryptoObject*>(object->clone()));
        if (trial == nullptr)
            return CKR_GENERAL_ERROR;
        for (CAttribute* wanted = values->getFirstAttribute(); wanted != nullptr;
             wanted = values->getNextAttribute())
        {
            // Checked against the trial with the earlier entries already applied, so entries that
            // depend on each other are judged in the order in which the second pass sets them.
            rv = CAttributeRules::checkChange(trial.get(), *wanted);
            if (rv != CKR_OK)
                return rv;
            const unsigned int status = trial->setAttribute(*wanted);
            if (status != 0)
                return objectStatus(status);
        }
    }
    session->refreshObject(object);
    // The walk starts again from the first attribute. The rules are not asked a second time, as
    // the whole template has passed them on the trial.
    for (CAttribute* wanted = values->getFirstAttribute(); wanted != nullptr;
         wanted = values->getNextAttribute())
    {
        const unsigned int status = object->setAttribute(*wanted);
        if (status != 0)
            return objectStatus(status);
    }
    // Until here the new values are in the object alone. A token object is offered to the
    // containers after the update has succeeded, and the status of that step then becomes the
    // result of the call.
    unsigned int status = session->updateObject(object);
    if (status == 0 && object->isToken())
        status = token->addInContainer(object);
    return objectStatus(status);
}
