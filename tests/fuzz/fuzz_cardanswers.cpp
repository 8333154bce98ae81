// The framework's readers of card answers on arbitrary bytes: the SELECT
// answer template (both forms), the BER-TLV searches, and GET RESPONSE
// aggregation under command chaining with the card's answers as slices of
// the input (two-byte length, then data and status word).
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "CardModule/BerTlv.h"
#include "CardModule/CCommandApduBuffer.h"
#include "CardModule/CCommandChainingLayer.h"
#include "CardModule/CFCIData.h"
#include "CardModule/CFCIParser.h"
#include "CardModule/CResponseAggregationLayer.h"
#include "CardModule/CResponseApduBuffer.h"
#include "CardModule/IApduStackLayer.h"
#include "Toolbox/CBuffer.h"

namespace
{

volatile unsigned int sink;

// The card: each command takes the next slice; 6F00 once they run out.
class CSliceCard : public IApduStackLayer
{
public:
    CSliceCard(const std::vector<unsigned char>& input) : m_input(input), m_at(0) {}

    IResponseApdu* transmit(const ICommandApdu& command) override
    {
        std::vector<unsigned char> body(command.getNc());
        command.getCData(body.data());
        if (m_input.size() - m_at < 2)
            return new CResponseApduBuffer(0x6F00);
        size_t length = (static_cast<size_t>(m_input[m_at]) << 8) | m_input[m_at + 1];
        m_at += 2;
        if (length > m_input.size() - m_at)
            length = m_input.size() - m_at;
        const unsigned char* p = m_input.data() + m_at;
        m_at += length;
        if (length < 2)
            return new CResponseApduBuffer(0x6F00);
        return new CResponseApduBuffer(p, static_cast<uint32_t>(length - 2),
                                       static_cast<uint16_t>((p[length - 2] << 8) | p[length - 1]));
    }

private:
    const std::vector<unsigned char>& m_input;
    size_t m_at;
};

void fci(const std::vector<unsigned char>& in, bool minidriver)
{
    CBuffer buffer(in.empty() ? nullptr : in.data(), static_cast<int>(in.size()));
    CFCIParser parser;
    if (minidriver)
        parser.parseForMinidriver(buffer);
    else
        parser.parse(buffer);
    for (unsigned int tag = 0; tag < 0x100; ++tag)
        if (const CFCIData* element = parser.getElement(static_cast<unsigned char>(tag)))
        {
            CBuffer value(0);
            element->getData(value);
            for (int i = 0; i < value.GetLength(); ++i)
                sink = value[i];
        }
}

// A found element lies wholly inside the bytes searched; its last value
// byte is read so ASan sees any that does not.
void touch(const unsigned char* p, uint32_t n, uint32_t at, uint32_t tb, uint32_t vl, uint32_t lb)
{
    if (at == TLV_NOT_FOUND)
        return;
    if (static_cast<uint64_t>(at) + tb + lb + vl > n)
        abort();
    if (vl > 0)
        sink = p[at + tb + lb + vl - 1];
}

void tlv(const std::vector<unsigned char>& in)
{
    const unsigned char* p = in.empty() ? nullptr : in.data();
    const uint32_t n = static_cast<uint32_t>(in.size());
    uint32_t tb = 0, vl = 0, lb = 0;
    if (getTagLength(p, n, tb, vl, lb) != 0)
        touch(p, n, 0, tb, vl, lb);
    // The searches the modules make of card objects and templates.
    static const uint32_t kOuter[] = {0x53, 0x70, 0x7F21, 0x7F49, 0x7C, 0x6F, 0x62, 0x61};
    static const uint32_t kInner[] = {0x86, 0x81, 0x82, 0x5F37, 0x7F49, 0x4F, 0x79, 0x83};
    for (uint32_t outer : kOuter)
        for (uint32_t inner : kInner)
        {
            touch(p, n, tlvFindBERTag(outer, inner, p, n, tb, vl, lb), tb, vl, lb);
            touch(p, n, tlvFindBERTag(outer, 0x7F49, inner, p, n, tb, vl, lb), tb, vl, lb);
        }
    for (uint32_t tag : kInner)
    {
        touch(p, n, tlvFindBERNext(tag, p, n, tb, vl, lb), tb, vl, lb);
        const unsigned char* found = getValueWithTag(p, n, tag, vl, tb, lb);
        if (found != nullptr)
            touch(p, n, static_cast<uint32_t>(found - p), tb, vl, lb);
    }
    if (n > 0)
    {
        const uint32_t offset = getTlvValueOffset(p, n);
        if (offset != TLV_NOT_FOUND && offset > n)
            abort();
        sink = tlvIntegerValue(p, n < 4 ? n : 4);
    }
}

void chained(const std::vector<unsigned char>& in, unsigned char shape)
{
    CSliceCard card(in);
    CResponseAggregationLayer aggregation(card);
    CCommandChainingLayer chaining(aggregation, (shape & 1) ? 255 : 0xFFFF);
    // A command long enough to be chained, with the largest Ne of its form.
    std::vector<unsigned char> body((shape & 2) ? 600 : 16, 0xA5);
    CCommandApduBuffer command(0x00, 0xCB, 0x3F, 0xFF, static_cast<uint32_t>(body.size()), body.data());
    command.setNe((shape & 4) ? 65536 : 256);
    for (int round = 0; round < 3; ++round)
    {
        std::unique_ptr<IResponseApdu> answer(chaining.transmit(command));
        const unsigned char* data = answer->getRDataPtr();
        for (uint32_t i = 0; data != nullptr && i < answer->getNa(); ++i)
            sink = data[i];
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    std::vector<unsigned char> in(data + 1, data + size);
    switch (data[0] % 4)
    {
    case 0:
        fci(in, false);
        break;
    case 1:
        fci(in, true);
        break;
    case 2:
        tlv(in);
        break;
    default:
        chained(in, static_cast<unsigned char>(data[0] >> 2));
        break;
    }
    return 0;
}
