// Attribute-file readers and attribute conversions on arbitrary bytes.
#include <cstdint>
#include <vector>

#include "Objects/CAttribute.h"
#include "Objects/CCardObject.h"
#include "Objects/CTemplate.h"
#include "Toolbox/CBuffer.h"

namespace
{
volatile unsigned long sink;
}

// The first byte is the attribute type, the second modulo 5 its kind, and the rest serves twice,
// as the attribute's value and as an attribute file: 2A 07 ... gives type 0x2A and kind 2.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const unsigned int type = data[0];
    const int kind = data[1] % 5;
    std::vector<unsigned char> in(data + 2, data + size);
    const unsigned char* p = in.empty() ? nullptr : in.data();
    const int n = static_cast<int>(in.size());

    // An attribute of any kind holding any bytes.
    CAttribute attribute(type, p, n, kind);
    sink = attribute.asInteger();
    sink = attribute.asInteger(7);
    sink = attribute.asBool();
    sink = attribute.asBool(1);
    _CRYPTO_DATE date = attribute.asDate();
    sink = date.year[0];
    CString text = attribute.asString();
    CBuffer buffer(0);
    attribute.asBuffer(buffer);
    unsigned char out[16];
    unsigned int outLength = sizeof(out);
    attribute.getValue(out, &outLength);
    // Reset because the call above may have changed it; this time there is no output buffer at
    // all.
    outLength = 0;
    attribute.getValue(nullptr, &outLength);
    CTemplate tpl;
    tpl.setAttribute(attribute);
    CTemplate copy(tpl);
    // Looked up in the copy, so what is read has been through the template's copy constructor.
    if (CAttribute* a = copy.getAttribute(type))
        sink = a->equals(attribute);

    // An attribute file read field by field; the first byte picks each form.
    CCardObject object(nullptr);
    CBuffer file(p, n);
    unsigned short pos = 0;
    // Each round uses up at least the pick byte, and the cap of 64 ends the loop whatever the
    // field readers do.
    for (int i = 0; i < 64 && pos < n; i++)
    {
        unsigned char pick = file[pos];
        pos = static_cast<unsigned short>(pos + 1);
        unsigned short word = 0;
        CBuffer field(0);
        bool ok;
        switch (pick % 4)
        {
        case 0:
            ok = object.extractWord(file, pos, word);
            break;
        case 1:
        case 2:
            ok = object.extractBuffer(file, pos, field, pick % 4, 0);
            break;
        default:
            // The buffer form is tried only when the date is refused. A pick of 0x17 lands here
            // (23 % 4 is 3) and passes 5 as the last argument.
            ok = object.extractDate(file, pos, date) || object.extractBuffer(file, pos, field, 0, pick >> 2);
            break;
        }
        if (!ok)
            break;
        for (int j = 0; j < field.GetLength(); j++)
            sink = field.GetLPBYTE()[j];
    }
    return 0;
}
