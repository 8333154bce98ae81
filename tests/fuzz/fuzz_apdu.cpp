// Command and response APDU field readers on arbitrary bytes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/CBuffer.h"

namespace
{
volatile unsigned int sink;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool extended = data[0] & 1;
    std::vector<unsigned char> in(data + 1, data + size);
    unsigned char* p = in.empty() ? nullptr : in.data();
    const unsigned int n = static_cast<unsigned int>(in.size());

    // Bytes as a card or a caller hands them over, read in either length form.
    CAPDUCommand cmd(0, 0, 0, 0, 0, extended);
    cmd = CBuffer(p, static_cast<int>(n));
    sink = cmd.GetCLA() ^ cmd.GetINS() ^ cmd.GetP1() ^ cmd.GetP2();
    const unsigned int lc = cmd.GetLc();
    const unsigned char* body = cmd.GetData();
    if (body != nullptr)
        for (unsigned int i = 0; i < lc; i++)
            sink = body[i];
    sink = cmd.GetLe();
    CAPDUCommand case3;
    cmd.CastToCase3(case3);
    CAPDUCommand copy(cmd);
    if (data[0] & 2)
        copy.SetLc(data[0]);
    body = copy.GetData();
    if (body != nullptr)
        for (unsigned int i = 0; i < copy.GetLc(); i++)
            sink = body[i];
    copy.SetLe(data[0]);
    sink = copy.GetLe();

    // Response: the last two bytes are the status word.
    if (n >= 2)
    {
        CAPDUResponse response((static_cast<unsigned long>(p[n - 2]) << 8) | p[n - 1], p, n - 2);
        sink = response.GetSW1() ^ response.GetSW2();
        response.AddData(p, n / 2);
        CAPDUResponse other(response);
        if (!(other == response))
            abort();
    }
    return 0;
}
