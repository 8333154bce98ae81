// The IAS-ECC module's readers of card content on arbitrary bytes: the DH
// domain file and the public-key template of a GET DATA answer with its
// TLV walk.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "IASLibrary/CDhFile.h"
#include "IASLibrary/IasKeySupport.h"
#include "Toolbox/CBuffer.h"

namespace
{
volatile unsigned int sink;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    std::vector<unsigned char> in(data + 1, data + size);
    CBuffer content(in.empty() ? nullptr : in.data(), static_cast<int>(in.size()));
    if (data[0] % 2 == 0)
    {
        std::unique_ptr<CDhFile> file(CDhFile::fromBytes(content));
        if (file != nullptr)
            sink = static_cast<unsigned int>(file->getDomainCount());
        return 0;
    }
    const unsigned char* begin = nullptr;
    const unsigned char* end = nullptr;
    if (!IasKeySupport::publicTemplate(content, begin, end))
        return 0;
    const unsigned char* first = content.GetLPBYTE();
    if (begin < first || end > first + content.GetLength() || begin > end)
        abort();
    unsigned int tag = 0;
    const unsigned char* value = nullptr;
    unsigned int length = 0;
    while (IasKeySupport::nextTlv(begin, end, tag, value, length))
    {
        if (value < first || value + length > end)
            abort();
        if (length > 0)
            sink = value[length - 1];
    }
    return 0;
}
