/*
 * Holds the steps that key objects share: selecting an application, deleting a key, asking whether
 * one exists and parsing the public template the card returns. Module and profile are found by
 * dynamic_cast, and a missing one ends as SCARD_E_UNEXPECTED. Status 0 is success, and removeKey
 * and keyExists stop at the first other value. The TLV readers copy nothing: they return pointers
 * into the caller's buffer, which must outlive them.
 */
#include "IASLibrary/IasKeySupport.h"

#include <cstdio>
#include <cstring>

#include "IASLibrary/CIASCardModule.h"
#include "IASLibrary/CIASPersonalisationDesc.h"
#include "Objects/CCardObject.h"
#include "Objects/CCryptoObject.h"
#include "Toolbox/CString.h"
#include "Toolbox/PcscStatus.h"

namespace IasKeySupport
{

CIASCardModule* module(ICardModuleBase* base)
{
    return dynamic_cast<CIASCardModule*>(base);
}

CIASPersonalisationDesc* profile(ICardModuleBase* base)
{
    // A dynamic_cast accepts null, as module relies on, but the getPersoDesc call does not, hence
    // the test.
    return base != nullptr ? dynamic_cast<CIASPersonalisationDesc*>(base->getPersoDesc()) : nullptr;
}

CBuffer hexTemplate(const char* format, unsigned int first, unsigned int second)
{
    char text[256];
    // The filled text must fit in 255 characters, since snprintf cuts the rest. A format with a
    // single placeholder simply ignores the second value.
    std::snprintf(text, sizeof(text), format, first, second);
    return CBuffer(CString(text));
}

unsigned int selectKeyAdf(CCardObject& key)
{
    ICardModuleBase* base = key.getICardModule();
    CIASPersonalisationDesc* desc = profile(base);
    if (base == nullptr || desc == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    // An ADF type other than the qualified one falls back to the default application.
    return base->_selectDF(desc->getAdfAid(key.getAdfType() == ADF_QUALIFIED ? ADF_QUALIFIED : ADF_DEFAULT));
}

unsigned int selectDefaultAdf(ICardModuleBase* base)
{
    CIASPersonalisationDesc* desc = profile(base);
    if (base == nullptr || desc == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    return base->_selectDF(desc->getAdfAid(ADF_DEFAULT));
}

void reselectDefaultAfterUse(CCardObject& key)
{
    if (key.getVirtualMode() == 2 || key.getAdfType() == ADF_DEFAULT)
        return;
    // The status is dropped, so a failed reselection goes unreported.
    selectDefaultAdf(key.getICardModule());
}

unsigned int updateDirectory(CCryptoObject& key, bool added)
{
    CIASPersonalisationDesc* desc = profile(key.getICardModule());
    if (desc == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    return desc->UpdateP15ObjectFileDesc(&key, added);
}

namespace
{

// A BER length of one byte, 81 xx or 82 xx xx, and room for the value.
bool readLength(const unsigned char*& p, const unsigned char* end, unsigned int& size)
{
    if (p >= end)
        return false;
    size = *p++;
    if (size == 0x81 || size == 0x82)
    {
        // The low bits give the number of length bytes: 81 has one, 82 has two, so 82 01 00 yields
        // 256.
        const unsigned int count = size & 0x03;
        if (static_cast<size_t>(end - p) < count)
            return false;
        size = 0;
        for (unsigned int i = 0; i < count; ++i)
            size = (size << 8) | *p++;
    }
    else if (size > 0x80)
    {
        return false;
    }
    // Checking the value here lets callers add size to p without passing end.
    return static_cast<size_t>(end - p) >= size;
}

} // namespace

bool nextTlv(const unsigned char*& at, const unsigned char* end, unsigned int& tag,
             const unsigned char*& value, unsigned int& length)
{
    if (at >= end)
        return false;
    const unsigned char* p = at;
    tag = *p++;
    // Tags whose low five bits are all set go on in the next byte.
    if ((tag & 0x1F) == 0x1F)
    {
        if (p >= end)
            return false;
        // Both bytes stay in the tag, so 7F 49 is returned as 0x7F49.
        tag = (tag << 8) | *p++;
    }
    unsigned int size = 0;
    if (!readLength(p, end, size))
        return false;
    value = p;
    length = size;
    // The cursor moves only once the whole element fits. Repeated calls therefore walk
    // neighbouring elements, and a failed call leaves it where it was.
    at = p + size;
    return true;
}

bool publicTemplate(const CBuffer& reply, const unsigned char*& begin, const unsigned char*& end)
{
    const unsigned char* at = reply.GetLPBYTE();
    if (at == nullptr || reply.GetLength() <= 0)
        return false;
    const unsigned char* limit = at + reply.GetLength();
    unsigned int tag = 0;
    const unsigned char* value = nullptr;
    unsigned int length = 0;
    if (!nextTlv(at, limit, tag, value, length) || tag != 0x70)
        return false;
    // The SDO: the three-byte tag BF cc rr, then its length.
    const unsigned char* sdo = value;
    const unsigned char* sdoEnd = value + length;
    if (sdoEnd - sdo < 3 || sdo[0] != 0xBF)
        return false;
    // nextTlv reads tags of at most two bytes, so this three-byte tag is stepped over by hand.
    sdo += 3;
    unsigned int size = 0;
    if (!readLength(sdo, sdoEnd, size))
        return false;
    const unsigned char* body = sdo;
    // Only the first element inside the SDO is examined; 7F49 must come first.
    if (!nextTlv(body, sdo + size, tag, value, length) || tag != 0x7F49)
        return false;
    // The outputs are written only on success and point into the reply's own bytes.
    begin = value;
    end = value + length;
    return true;
}

unsigned int removeKey(CCryptoObject& key, const char* deletion, unsigned char reference)
{
    CIASCardModule* card = module(key.getICardModule());
    if (card == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    unsigned int status = selectKeyAdf(key);
    if (status != 0)
        return status;
    // The card object goes first: if its deletion fails, the directory still lists the key.
    status = card->deleteSDO(hexTemplate(deletion, reference));
    if (status != 0)
        return status;
    return updateDirectory(key, false);
}

unsigned int keyExists(ICardModuleBase* base, unsigned char sdoClass, unsigned char reference, bool& exists)
{
    // Set before any check, so the error returns leave a defined answer.
    exists = false;
    CIASCardModule* card = module(base);
    if (card == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    const unsigned int status = selectDefaultAdf(card);
    if (status != 0)
        return status;
    return card->isDOCPExist(sdoClass, reference, exists);
}

} // namespace IasKeySupport
