/*
 * Drives one card module through a full session against a simulated card whose answers come from
 * the fuzz input. prepare runs once per process and sets up the settings, the environment and the
 * fixed random streams. fuzz then restarts the streams for each input, builds a reader and a
 * module, and passes both to run. run initialises the module, reads objects, logs in, uses and
 * creates keys, writes data and changes PINs, then takes everything down. Statuses are mostly just
 * traced, so that a refused step doesn't keep the later ones from being tried.
 */
#include "CModuleDriver.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "CFixedRandom.h"
#include "CFuzzReader.h"
#include "Cryptoki/CryptokiTypes.h"
#include "ICardModuleBase.h"
#include "IReader.h"
#include "LogicalCardView/CKeyContainer.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CAttribute.h"
#include "Objects/CCryptoObject.h"
#include "Objects/CKeyPair.h"
#include "Objects/CObjectFactory.h"
#include "Objects/CPrivateKey.h"
#include "Objects/CPublicKey.h"
#include "Objects/CTemplate.h"
#include "Objects/ObjectTypes.h"
#include "Toolbox/CBuffer.h"
#include "Toolbox/CString.h"
#include "Toolbox/CVelkaSettings.h"
#include "Toolbox/PinHolder.h"

namespace
{

const OBJINITIALIZE kInitialiseObjects = 1;
const unsigned int kSignatureSpec = 2;
const wchar_t kUser[] = L"user";

// A DigestInfo of SHA-256 and a digest; a P-256 point (the generator).
const unsigned char kDigestInfo[] = {
    0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00,
    0x04, 0x20, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x20};
const unsigned char kPeerPoint[] = {
    0x04, 0x6B, 0x17, 0xD1, 0xF2, 0xE1, 0x2C, 0x42, 0x47, 0xF8, 0xBC, 0xE6, 0xE5, 0x63, 0xA4, 0x40, 0xF2,
    0x77, 0x03, 0x7D, 0x81, 0x2D, 0xEB, 0x33, 0xA0, 0xF4, 0xA1, 0x39, 0x45, 0xD8, 0x98, 0xC2, 0x96, 0x4F,
    0xE3, 0x42, 0xE2, 0xFE, 0x1A, 0x7F, 0x9B, 0x8E, 0xE7, 0xEB, 0x4A, 0x7C, 0x0F, 0x9E, 0x16, 0x2B, 0xCE,
    0x33, 0x57, 0x6B, 0x31, 0x5E, 0xCE, 0xCB, 0xB6, 0x40, 0x68, 0x37, 0xBF, 0x51, 0xF5};

// VELKA_FUZZ_DRIVER_TRACE set: each step and its status on stderr, to see
// how far a seed takes a module.
unsigned int step(const char* name, unsigned int status)
{
    static const bool trace = getenv("VELKA_FUZZ_DRIVER_TRACE") != nullptr;
    if (trace)
        std::fprintf(stderr, "driver: %s -> %08X\n", name, status);
    return status;
}

unsigned int pinLength(const std::string& pin)
{
    return static_cast<unsigned int>(pin.size());
}

// The view keeps the position of the walk itself, as getNextObject takes no argument. Collecting
// the pointers first lets callers work on an object without disturbing a walk in progress.
std::vector<CCryptoObject*> objectsOf(CLogicalCardView* view)
{
    std::vector<CCryptoObject*> out;
    if (view != nullptr)
        for (CCryptoObject* o = view->getAllObject(); o != nullptr; o = view->getNextObject())
            out.push_back(o);
    return out;
}

// Compares addresses, not contents. The functions below use it to find out who owns an object
// after a module call.
bool heldByView(CLogicalCardView* view, CCryptoObject* object)
{
    for (CCryptoObject* o : objectsOf(view))
        if (o == object)
            return true;
    return false;
}

// Runs the operations that suit the key type: signature and key agreement for EC, signature and
// decryption for anything else. The results are discarded, since only the module's handling of the
// answers matters.
void useKey(CPrivateKey* key)
{
    unsigned char out[1024];
    unsigned int outLength = sizeof(out);
    if (key->getKeyType() == CKK_EC)
    {
        _MECHANISM_PARAM ecdsa = {CKM_ECDSA, 0, nullptr};
        // Skips the 19-byte DigestInfo prefix, because ECDSA signs the bare digest: 51 - 19 = 32
        // bytes.
        if (step("ECDSA sign init", key->signInit(ecdsa)) == 0)
            step("ECDSA sign",
                 key->signFinal(const_cast<unsigned char*>(kDigestInfo) + 19, 32, out, &outLength, 0));
        // signFinal gets this by address and may have changed it, so the full room is restored.
        outLength = sizeof(out);
        step("ECDH", key->deriveKey(CKM_ECDH1_DERIVE, sizeof(kPeerPoint),
                                    const_cast<unsigned char*>(kPeerPoint), &outLength, out));
        return;
    }
    _MECHANISM_PARAM pkcs = {CKM_RSA_PKCS, 0, nullptr};
    if (step("RSA sign init", key->signInit(pkcs)) == 0)
        step("RSA sign", key->signFinal(const_cast<unsigned char*>(kDigestInfo), sizeof(kDigestInfo), out,
                                        &outLength, 0));
    unsigned int block = key->getBlockLength();
    // The block size comes from the key, whose data may come from the input. Zero or more than out
    // can hold ends the attempt here.
    if (block == 0 || block > sizeof(out))
        return;
    std::vector<unsigned char> cipher(block, 0x5A);
    // A zero first byte keeps the number below a modulus that fills the block, as RSA needs.
    cipher[0] = 0x00;
    outLength = sizeof(out);
    if (step("RSA decipher init", key->decryptInit(pkcs)) == 0)
        step("RSA decipher", key->decryptFinal(cipher.data(), block, out, &outLength));
}

CCryptoObject* build(ICardModuleBase* module, CTemplate& values)
{
    CObjectFactory* factory = module->getObjectFactory();
    // Null when the module has no factory or the factory yields no CCryptoObject, so callers have
    // to test the result.
    return factory != nullptr ? dynamic_cast<CCryptoObject*>(factory->getInstance(values, module)) : nullptr;
}

// C_GenerateKeyPair on the token: a container, the two halves from the
// module's factory, the card's generation.
void generateKeyPair(ICardModuleBase* module, unsigned int bits,
                     std::vector<std::unique_ptr<CCryptoObject>>& kept)
{
    CLogicalCardView* view = module->getLogicalCardView();
    if (view == nullptr)
        return;
    CKeyContainer* container = module->createContainer(static_cast<unsigned char>(view->getFreeIndex()));
    if (container == nullptr)
        return;
    const CK_ULONG publicClass = CKO_PUBLIC_KEY;
    const CK_ULONG privateClass = CKO_PRIVATE_KEY;
    const CK_ULONG rsa = CKK_RSA;
    const CK_BBOOL yes = CK_TRUE;
    const CK_ULONG modulusBits = bits;
    // 65537 as big-endian bytes: 01 00 01.
    const unsigned char exponent[] = {0x01, 0x00, 0x01};
    // The same id in both templates ties the two halves together.
    const unsigned char id[] = {0x46};
    CTemplate publicValues;
    publicValues.setAttribute(CAttribute(CKA_CLASS, &publicClass, sizeof(publicClass)));
    publicValues.setAttribute(CAttribute(CKA_KEY_TYPE, &rsa, sizeof(rsa)));
    publicValues.setAttribute(CAttribute(CKA_TOKEN, &yes, sizeof(yes)));
    publicValues.setAttribute(CAttribute(CKA_MODULUS_BITS, &modulusBits, sizeof(modulusBits)));
    publicValues.setAttribute(CAttribute(CKA_PUBLIC_EXPONENT, exponent, sizeof(exponent)));
    publicValues.setAttribute(CAttribute(CKA_ID, id, sizeof(id)));
    CTemplate privateValues;
    privateValues.setAttribute(CAttribute(CKA_CLASS, &privateClass, sizeof(privateClass)));
    privateValues.setAttribute(CAttribute(CKA_KEY_TYPE, &rsa, sizeof(rsa)));
    privateValues.setAttribute(CAttribute(CKA_TOKEN, &yes, sizeof(yes)));
    privateValues.setAttribute(CAttribute(CKA_PRIVATE, &yes, sizeof(yes)));
    privateValues.setAttribute(CAttribute(CKA_SIGN, &yes, sizeof(yes)));
    privateValues.setAttribute(CAttribute(CKA_ID, id, sizeof(id)));
    // Owned here until it is known whether the view has taken the objects. An early return frees
    // them.
    std::unique_ptr<CCryptoObject> publicObject(build(module, publicValues));
    std::unique_ptr<CCryptoObject> privateObject(build(module, privateValues));
    CPublicKey* pub = dynamic_cast<CPublicKey*>(publicObject.get());
    CPrivateKey* priv = dynamic_cast<CPrivateKey*>(privateObject.get());
    if (pub == nullptr || priv == nullptr)
        return;
    const unsigned int index = view->getNewFreeRsaKeyPairIndex(container, 1);
    // Both halves get the same index, so they name the same key on the card.
    for (CKey* half : {static_cast<CKey*>(pub), static_cast<CKey*>(priv)})
    {
        half->initializeEFID(index);
        half->setSize(bits);
        half->setCardModule(module);
        half->setGeneratedOnBoard(1);
    }
    // The container must know the pair before the module generates into it.
    container->createKeyPair(kSignatureSpec, bits, pub, priv);
    const unsigned int status =
        step("key generation", module->generateContKeys(container, kSignatureSpec, bits, nullptr));
    // The view may have taken neither half, one or both, depending on how far the generation got,
    // so each is looked up separately.
    const bool pubHeld = heldByView(view, pub);
    const bool privHeld = heldByView(view, priv);
    // After a failure the container can still point at a half that the view didn't take. Such a
    // half is destroyed when kept is cleared, before the module is, so the container's pointer to
    // it is replaced by null first.
    if (status != 0 && (!pubHeld || !privHeld))
    {
        CKeyPair* pair = container->getSignatureKey();
        if (pair != nullptr && (pair->getPublicKey() == pub || pair->getPrivateKey() == priv))
            pair->assignKey(pubHeld ? pub : nullptr, privHeld ? priv : nullptr, 1);
    }
    // What the view holds is no longer this function's to delete. What it doesn't hold goes to
    // kept and lives until the session ends, because the module may still refer to it.
    if (pubHeld)
        publicObject.release();
    else
        kept.push_back(std::move(publicObject));
    if (privHeld)
        privateObject.release();
    else
        kept.push_back(std::move(privateObject));
    // priv stays valid in both cases, since moving the unique_ptr doesn't move the object.
    if (status == 0)
        useKey(priv);
}

// C_CreateObject of a token data object.
void writeDataObject(ICardModuleBase* module, std::vector<std::unique_ptr<CCryptoObject>>& kept)
{
    const CK_ULONG dataClass = CKO_DATA;
    const CK_BBOOL yes = CK_TRUE;
    const char label[] = "fuzz";
    // A small DER value, a SEQUENCE holding the INTEGER 42.
    const unsigned char value[] = {0x30, 0x03, 0x02, 0x01, 0x2A};
    CTemplate values;
    values.setAttribute(CAttribute(CKA_CLASS, &dataClass, sizeof(dataClass)));
    values.setAttribute(CAttribute(CKA_TOKEN, &yes, sizeof(yes)));
    // Leaves out the terminating zero, so the label is four bytes.
    values.setAttribute(CAttribute(CKA_LABEL, label, sizeof(label) - 1));
    values.setAttribute(CAttribute(CKA_VALUE, value, sizeof(value)));
    std::unique_ptr<CCryptoObject> created(build(module, values));
    if (created == nullptr)
        return;
    created->setCardModule(module);
    CLogicalCardView* view = module->getLogicalCardView();
    // Clears the low byte and keeps the rest, so 0x1234 would become 0x1200; the object's index is
    // counted from there.
    unsigned int base = created->getEFID() & ~0xFFu;
    unsigned int index = 1;
    for (CCryptoObject* other : objectsOf(view))
        if (other->getEFID() == base + index)
            ++index;
    created->initializeEFID(index);
    step("data object", module->createObject(created.get()));
    // Ownership is settled as for the key halves: the view's if it holds the object, otherwise
    // kept for the rest of the session.
    if (heldByView(view, created.get()))
        created.release();
    else
        kept.push_back(std::move(created));
}

} // namespace

void CModuleDriver::prepare(const std::string& configuration)
{
    // mkdtemp replaces the X characters in place, so this has to be a writable array. The fresh
    // folder keeps processes running side by side from sharing a settings file.
    char folder[] = "/tmp/velka-fuzz-XXXXXX";
    if (mkdtemp(folder) == nullptr)
        abort();
    const std::string path = std::string(folder) + "/" + CVelkaSettings::kFileName;
    {
        // The inner block closes the stream, which writes the file out before it is loaded.
        std::ofstream out(path);
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Middleware><Configuration>"
               "<CacheData Activate=\"0\"/><PIV OffCardCertEnabled=\"0\"/>"
            << configuration << "</Configuration></Middleware>\n";
    }
    VelkaSettings.load(folder);
    // The file goes first because rmdir removes only empty folders.
    std::remove(path.c_str());
    // The PIN dialogs a module opens find no server: none of the user's
    // own may answer a fuzzed session.
    setenv("XDG_RUNTIME_DIR", "/nonexistent/velka-fuzz", 1);
    rmdir(folder);
    // The in-memory PIN key is drawn at the first PIN: drawn here, it does
    // not take host bytes from whichever input comes first.
    PinHolder warm("0000", 4);
    // Comes after the PIN key is drawn, so that draw uses the ordinary generator and not the fixed
    // streams.
    CFixedRandom::install();
}

int CModuleDriver::fuzz(const Factory& factory, const Script& script, const uint8_t* data, std::size_t size)
{
    // Must come before the module exists, so that each input meets the same random bytes and a
    // crash can be reproduced from the input alone.
    CFixedRandom::restart();
    CFuzzReader* reader = new CFuzzReader(data, size);
    ICardModuleBase* module = factory();
    if (module != nullptr)
        run(module, *reader, script);
    // run has deleted the module by now, so nothing of it still uses the reader. With no module
    // the reader is simply released.
    reader->Release();
    return 0;
}

// Takes ownership of the module and deletes it at the end, but only borrows the reader.
void CModuleDriver::run(ICardModuleBase* module, IReader& reader, const Script& script)
{
    T_ATR atrBytes;
    reader.getATR(atrBytes);
    module->setAtr(CBuffer(atrBytes.bAtr, static_cast<int>(atrBytes.dwAtrLen)));
    if (!script.aid.empty())
        module->setAid(CString(script.aid.c_str()));
    // Caching is off because an answer served from a cache would use up no slice, and the
    // following slices would go to the wrong commands.
    module->setActivateSmartCardCache(0);
    module->setCacheModificationCheck(0);
    module->setReader(&reader);
    // Declared outside the session block so that its objects outlive all the module calls, logout
    // included.
    std::vector<std::unique_ptr<CCryptoObject>> kept;
    if (step("initialize", module->initialize(kInitialiseObjects)) == 0)
    {
        CK_TOKEN_INFO info = {};
        step("token information", module->getTokenInfo(&info, static_cast<VirtualSlotMode>(0)));
        // Only token objects that initialisation left unread are fetched.
        for (CCryptoObject* object : objectsOf(module->getLogicalCardView()))
            if (object->isToken() && !object->isRead())
                step("read object", module->readObject(object));

        unsigned int tries = 0;
        PinHolder user(script.userPin.c_str(), pinLength(script.userPin));
        module->isPinVerified(kUser, &tries);
        if (step("login", module->authenticatePin(kUser, &user, pinLength(script.userPin), &tries)) == 0)
        {
            for (CCryptoObject* object : objectsOf(module->getLogicalCardView()))
                if (CPrivateKey* key = dynamic_cast<CPrivateKey*>(object))
                    useKey(key);
            // Key generation and the data object are tried only after a login that succeeded. The
            // PIN steps below run even without one.
            generateKeyPair(module, script.keyBits, kept);
            writeDataObject(module, kept);
        }
        PinHolder fresh(script.newPin.c_str(), pinLength(script.newPin));
        // Changed and changed back, so a card recorded twice takes the same PIN.
        if (step("PIN change", module->changeAuthenticator(kUser, &user, pinLength(script.userPin), &fresh,
                                                           pinLength(script.newPin), 0, 0, &tries)) == 0)
            step("PIN change back",
                 module->changeAuthenticator(kUser, &fresh, pinLength(script.newPin), &user,
                                             pinLength(script.userPin), 0, 0, &tries));
        PinHolder unblock(script.unblockPin.c_str(), pinLength(script.unblockPin));
        // The unblock sets the user PIN to the value it had at the start, in line with the change
        // back above.
        step("PIN unblock", module->unblockPin(kUser, &unblock, pinLength(script.unblockPin), &user,
                                               pinLength(script.userPin), 0, 0));
        module->logout();
    }
    // The order matters: the kept objects were given a pointer to the module, so they go while it
    // still exists. The module then lets go of the reader before it is deleted.
    kept.clear();
    module->setReader(nullptr);
    delete module;
}
