/*
 * Adds the X.509 parts to the shared certificate file steps: comparison by identifier as well as
 * by certificate, and an identifier that comes from the modulus, the file number or a key object.
 */
#include "CSorvanV3Certificate.h"

#include "Objects/CRSAPublicKey.h"
#include "P15Objects/P15KeySupport.h"
#include "Toolbox/CBuffer.h"
#include "Toolbox/CString.h"

CSorvanV3Certificate::CSorvanV3Certificate(ICardModuleBase* module)
    : CSorvanV3CertificateFile(module, SorvanV3ObjectFiles::OFFSET_WHOLE_FILE)
{
}

CSorvanV3Certificate::~CSorvanV3Certificate() {}

CCardObject* CSorvanV3Certificate::clone()
{
    CSorvanV3Certificate* copy = new CSorvanV3Certificate(m_cardModule);
    copy->copyObject(this);
    return copy;
}

bool CSorvanV3Certificate::getCrossRefAutId(char&)
{
    // No PIN is reported even for a private certificate, and the argument is not written.
    return false;
}

bool CSorvanV3Certificate::isEqual(CCryptoObject* other)
{
    if (!CCertificate::isEqual(other))
        return false;
    CBuffer mine(0);
    CBuffer theirs(0);
    getID(mine);
    other->getID(theirs);
    // Compare signals equality with 1, not 0. Two empty identifiers count as equal without calling
    // it.
    return mine.GetLength() == theirs.GetLength() && (mine.GetLength() == 0 || mine.Compare(theirs) == 1);
}

void CSorvanV3Certificate::manageGetId(CBuffer& id)
{
    id = CBuffer(0);
    CBuffer modulus(0);
    getModulus(modulus);
    if (modulus.GetLength() > 0)
    {
        P15KeySupport::sha1(modulus, id);
        return;
    }
    // Without a modulus the identifier depends on the file, so the EFID must be set first; EFID
    // 0x3405 contributes 0x05.
    P15KeySupport::defaultKeyId(m_cardModule, "", static_cast<unsigned char>(getEFID() & 0xFF), id);
}

void CSorvanV3Certificate::UpdateIDFromKeyId(CRSAPublicKey* key)
{
    if (key == nullptr)
        return;
    CBuffer id(0);
    key->getID(id);
    // Taking over the key's identifier lets the certificate and its key be paired by equal IDs.
    setID(id);
}
