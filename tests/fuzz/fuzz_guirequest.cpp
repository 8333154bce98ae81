// The PIN dialog protocol's readers on arbitrary text: the request line as
// the dialog server reads it (its command, then text and integer values in
// an order the input picks), and the server's reply as the client reads it.
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "CRequestLine.h"
#include "Toolbox/CGuiProtocol.h"
#include "Toolbox/CGuiRequest.h"
#include "Toolbox/CSecureString.h"

namespace
{
volatile size_t sink;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const unsigned char order = data[0];
    switch (order % 3)
    {
    case 0:
    {
        CGuiRequest request(text.c_str());
        sink = request.getCommand().size();
        std::vector<unsigned char> value;
        for (int i = 0; i < 8; ++i)
        {
            if ((order >> (i % 7)) & 2)
                sink = static_cast<size_t>(request.nextInteger());
            else if (request.nextText(value))
                sink = value.size();
        }
        break;
    }
    case 1:
    {
        CRequestLine line(text.c_str());
        sink = line.getCommand().size();
        for (int i = 0; i < 8; ++i)
        {
            if ((order >> (i % 7)) & 2)
                sink = static_cast<size_t>(line.GetIntegerParam());
            else
                sink = line.GetStringParam().length();
        }
        break;
    }
    default:
    {
        std::vector<char> reply(text.begin(), text.end());
        reply.push_back(0);
        std::list<CSecureString> results;
        sink = static_cast<size_t>(CGuiProtocol::parseReply(reply.data(), results));
        sink = results.size();
        break;
    }
    }
    return 0;
}
