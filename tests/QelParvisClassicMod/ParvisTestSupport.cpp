/*
 * Joins a virtual Parvis Classic card, its reader and the card module into one bench, and picks
 * commands out of those the reader has recorded.
 */
#include "ParvisTestSupport.h"

#include "Toolbox/CVelkaSettings.h"

namespace parvistest
{

Bytes bytesOf(const CBuffer& buffer)
{
    const unsigned char* p = buffer.GetLPBYTE();
    return buffer.GetLength() > 0 ? Bytes(p, p + buffer.GetLength()) : Bytes();
}

CParvisBench::CParvisBench(const ParvisClassicCardDescription& description, const std::string& settings)
    : card(description), reader(card, "parvis")
{
    VelkaSettings.load((std::string(VELKA_TEST_DATA_DIR "/fixtures/") + settings).c_str());
    module.setReader(&reader);
    module._selectApplication();
    module.initialize(0);
    // Drops the commands of the set-up, so a test sees only those it causes itself.
    reader.clearExchanges();
}

CParvisBench::~CParvisBench()
{
    // The module is destroyed before the reader; detaching first keeps its destructor from using
    // the reader.
    module.setReader(nullptr);
}

std::vector<std::string> CParvisBench::commands() const
{
    std::vector<std::string> kept;
    // Position 10 is the first digit after the length byte: 00A40200020000 is dropped, while
    // 00A40200025011 is kept.
    for (const std::string& command : reader.sent)
        if (command.compare(0, 8, "00A40200") != 0 || command.find_first_not_of('0', 10) != std::string::npos)
            kept.push_back(command);
    return kept;
}

std::vector<std::string> CParvisBench::sentWith(const std::string& prefix) const
{
    std::vector<std::string> matching;
    for (const std::string& command : reader.sent)
        if (command.compare(0, prefix.size(), prefix) == 0)
            matching.push_back(command);
    return matching;
}

} // namespace parvistest
