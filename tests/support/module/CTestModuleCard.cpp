/*
 * Simulates a card on top of CIsoCard, adding a file deletion command and a log of commands. A
 * command runs through the base class first and is logged afterwards, when its status is known.
 * The log, the file lookup and the PIN lookup take the card's recursive mutex, so a test can query
 * the card while commands arrive.
 */
#include "module/CTestModuleCard.h"

#include <mutex>

namespace pcsctest
{

CTestModuleCard::CTestModuleCard(const CIsoCardDescription& description, std::uint8_t userPin)
    : CIsoCard(description), m_userPin(userPin)
{
}

std::vector<CTestModuleCard::Exchange> CTestModuleCard::getExchanges() const
{
    std::lock_guard<std::recursive_mutex> lock(getMutex());
    return m_exchanges;
}

bool CTestModuleCard::hasFile(const std::string& path)
{
    std::lock_guard<std::recursive_mutex> lock(getMutex());
    if (path.compare(0, 4, "3F00") != 0)
        return false;
    // The live tree, not the description.
    CCardFile* node = &getMf();
    // Each step takes five characters, a slash and four hex digits. For 3F00/5000/0001 the loop
    // looks up 5000 at offset 4 and 0001 at offset 9; a missing child ends it with null.
    for (std::size_t at = 4; node != nullptr && at < path.size(); at += 5)
    {
        if (path[at] != '/' || at + 5 > path.size())
            return false;
        node = node->findChild(static_cast<std::uint16_t>(std::stoul(path.substr(at + 1, 4), nullptr, 16)));
    }
    return node != nullptr;
}

Bytes CTestModuleCard::getPinValue(std::uint8_t reference)
{
    std::lock_guard<std::recursive_mutex> lock(getMutex());
    CPinObject* pin = findPin(reference);
    return pin != nullptr ? pin->value : Bytes();
}

CCardResponse CTestModuleCard::processCommand(const CCommandApdu& command)
{
    CCardResponse response = CIsoCard::processCommand(command);
    std::lock_guard<std::recursive_mutex> lock(getMutex());
    m_exchanges.push_back({command.ins, command.p1, command.p2, response.status});
    return response;
}

bool CTestModuleCard::processSpecific(const CCommandApdu& command, CCardResponse& response)
{
    if (command.ins != 0xE4 || command.getClassWithoutChaining() != 0x00)
        return false;
    if (command.p1 > 0x02 || command.p2 != 0x00)
        response = CCardResponse(sw::WRONG_P1P2);
    else if (command.data.size() != 2)
        response = CCardResponse(sw::WRONG_LENGTH);
    else if (!isVerified(m_userPin))
        response = CCardResponse(sw::SECURITY_NOT_SATISFIED);
    else
    {
        CCardFile* df = getCurrentDf();
        CCardFile* file = df->findChild(static_cast<std::uint16_t>(command.data[0] << 8 | command.data[1]));
        if (file == nullptr || file->isDf())
            response = CCardResponse(sw::FILE_NOT_FOUND);
        else
        {
            // The DF becomes current again after the removal, so the current file cannot remain
            // the one just taken out of the tree.
            df->removeChild(file);
            setCurrent(df);
            response = CCardResponse(sw::OK);
        }
    }
    return true;
}

} // namespace pcsctest
