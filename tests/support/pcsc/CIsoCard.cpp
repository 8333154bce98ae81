/*
 * Simulates an ISO 7816-4 card over a cloned file tree and PIN table. processApdu() is the way in:
 * it parses, serves GET RESPONSE, joins chained parts and passes one whole command to
 * processCommand(), whose answer finish() and deliver() fit to the protocol and the expected
 * length. The handlers share the current DF, EF and record and the set of verified PINs, which
 * select, file access by short identifier and the PIN commands change. File contents and PIN
 * counters outlast a power-up, whereas restoreDescription() resets them too.
 */
#include "CIsoCard.h"

#include <algorithm>

namespace pcsctest
{

namespace
{

// Writes the shortest BER length form: 127 gives 7F, 200 gives 81 C8, 300 gives 82 01 2C. Two
// length bytes are the maximum, so values must stay below 65536.
void appendLength(Bytes& out, std::size_t length)
{
    if (length < 0x80)
    {
        out.push_back(static_cast<std::uint8_t>(length));
    }
    else if (length < 0x100)
    {
        out.push_back(0x81);
        out.push_back(static_cast<std::uint8_t>(length));
    }
    else
    {
        out.push_back(0x82);
        out.push_back(static_cast<std::uint8_t>(length >> 8));
        out.push_back(static_cast<std::uint8_t>(length));
    }
}

void appendTlv(Bytes& out, std::uint8_t tag, const Bytes& value)
{
    out.push_back(tag);
    appendLength(out, value.size());
    out.insert(out.end(), value.begin(), value.end());
}

// Big-endian, keeping only the low 16 bits.
Bytes twoBytes(std::size_t v)
{
    return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

std::uint16_t counter(unsigned triesLeft)
{
    // The count has to fit the low four bits of the status word, hence the cap at 15.
    return static_cast<std::uint16_t>(sw::COUNTER | std::min(triesLeft, 15u));
}

std::uint16_t moreData(std::size_t left)
{
    // The low byte tells how much is left: 44 bytes give 2C, and 256 or more give 00.
    return static_cast<std::uint16_t>(sw::MORE_DATA | (left >= 256 ? 0 : left));
}

bool startsWith(const Bytes& value, const Bytes& prefix)
{
    // The size test comes first because std::equal() reads as many bytes of the value as the
    // prefix has.
    return value.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), value.begin());
}

} // namespace

CIsoCard::CIsoCard(const CIsoCardDescription& description)
    : m_description(description), m_t0(!offersT1(description.atr)), m_random(std::random_device{}())
{
    // The card works on its own copy, so that commands changing files leave the description intact
    // for restoreDescription(). The description must have an MF.
    m_mf = m_description.mf->clone();
    m_pins = m_description.pins;
    clearVolatileState();
}

// Walks the interface bytes of the ATR. The high half of T0, and of each TD after it, tells which
// of TA, TB, TC and TD follow; the low half of a TD names a protocol. For 3B 80 80 01 the first TD
// is 80 (T=0, another TD follows) and the second is 01, so the result is true. A chain that ends
// or runs past the bytes without naming T=1 gives false.
bool CIsoCard::offersT1(const Bytes& atr)
{
    if (atr.size() < 2)
        return false;
    std::uint8_t y = atr[1] >> 4;
    std::size_t i = 2;
    for (;;)
    {
        i += (y & 1) + ((y >> 1) & 1) + ((y >> 2) & 1); // TA, TB, TC
        if (!(y & 8) || i >= atr.size())
            return false;
        const std::uint8_t td = atr[i++];
        if ((td & 0x0F) == 1)
            return true;
        y = td >> 4;
    }
}

Bytes CIsoCard::getAtr() const
{
    return m_description.atr;
}

void CIsoCard::restoreDescription()
{
    std::lock_guard<std::recursive_mutex> lock(getMutex());
    // The old tree is destroyed here, so clearVolatileState() must follow before anything uses the
    // current DF or EF, which still point into it.
    m_mf = m_description.mf->clone();
    m_pins = m_description.pins;
    clearVolatileState();
}

int CIsoCard::getTriesLeft(std::uint8_t pinReference) const
{
    std::lock_guard<std::recursive_mutex> lock(getMutex());
    const auto it = m_pins.find(pinReference);
    // -1 tells an unknown reference from a PIN with no tries left.
    return it == m_pins.end() ? -1 : static_cast<int>(it->second.triesLeft);
}

// Forgets what a card loses without power: selection, verified PINs, unfetched answer data, a
// half-sent chain and the last challenge. The PIN table and the file contents are not touched.
void CIsoCard::clearVolatileState()
{
    // After power-up the MF is the current DF.
    m_currentDf = m_mf.get();
    m_currentEf = nullptr;
    m_currentRecord = 0;
    m_verified.clear();
    dropPending();
    m_chaining = false;
    m_chainData.clear();
    m_challenge.clear();
}

void CIsoCard::dropPending()
{
    m_hasPending = false;
    m_pending.clear();
    m_pendingStatus = sw::OK;
}

void CIsoCard::setCurrent(CCardFile* file)
{
    if (file->isDf())
    {
        m_currentDf = file;
        m_currentEf = nullptr;
    }
    else
    {
        // Selecting an EF also makes its parent the current DF, so later lookups by identifier
        // start beside it. The EF must have a parent, since the current DF is used without a null
        // check.
        m_currentDf = file->getParent();
        m_currentEf = file;
    }
    // 0 means no current record; record commands with P1 0 then fail until a record has been
    // addressed.
    m_currentRecord = 0;
}

CPinObject* CIsoCard::findPin(std::uint8_t reference)
{
    const auto it = m_pins.find(reference);
    return it == m_pins.end() ? nullptr : &it->second;
}

void CIsoCard::setVerified(std::uint8_t reference, bool verified)
{
    if (verified)
        m_verified.insert(reference);
    else
        m_verified.erase(reference);
}

bool CIsoCard::isAccessGranted(const CCardFile::Access& access) const
{
    switch (access.kind)
    {
    case CCardFile::Access::Kind::Always:
        return true;
    case CCardFile::Access::Kind::Never:
        return false;
    case CCardFile::Access::Kind::Pin:
        return isVerified(access.pin);
    }
    // A kind outside the enumeration is refused.
    return false;
}

// ---------------------------------------------------------------------------
// Transport: parsing, chaining, fitting answers to Ne, GET RESPONSE

Bytes CIsoCard::processApdu(const Bytes& raw)
{
    CCommandApdu command;
    if (!CCommandApdu::parse(raw, command))
    {
        // A malformed command also ends a chain. Its collected bytes may stay behind, but the next
        // chain clears them when it starts.
        dropPending();
        m_chaining = false;
        return CCardResponse(sw::WRONG_LENGTH).toBytes();
    }
    if (command.cla == 0xFF)
    {
        dropPending();
        m_chaining = false;
        return CCardResponse(sw::CLA_NOT_SUPPORTED).toBytes();
    }
    // In the middle of a chain this instruction is not served here and has to pass the chain check
    // like any other command.
    if (command.ins == 0xC0 && !m_chaining)
        return getResponse(command).toBytes();
    // Any other command gives up data left for GET RESPONSE.
    dropPending();

    // A card whose answersChainLinks() accepts the command gets each part as it came, without
    // joining.
    if (!answersChainLinks(command) && (m_chaining || command.isChained()))
    {
        // Every part must repeat the header of the first one, apart from the chaining bit. A part
        // with class 00 can therefore close a chain begun with class 10, but a different P2 breaks
        // it off.
        if (m_chaining &&
            (command.getClassWithoutChaining() != m_chainHead.getClassWithoutChaining() ||
             command.ins != m_chainHead.ins || command.p1 != m_chainHead.p1 || command.p2 != m_chainHead.p2))
        {
            m_chaining = false;
            m_chainData.clear();
            return CCardResponse(sw::LAST_OF_CHAIN_EXPECTED).toBytes();
        }
        if (!m_chaining)
        {
            m_chaining = true;
            m_chainHead = command;
            m_chainData.clear();
        }
        // Checked before the bytes are added, so the collected data never exceeds the limit. Going
        // over it drops the whole chain, not only this part.
        if (m_chainData.size() + command.data.size() > MAX_COMMAND_DATA)
        {
            m_chaining = false;
            m_chainData.clear();
            return CCardResponse(sw::WRONG_LENGTH).toBytes();
        }
        m_chainData.insert(m_chainData.end(), command.data.begin(), command.data.end());
        if (command.isChained())
            return CCardResponse(sw::OK).toBytes();
        // The last part: its header and Le stand for the whole command.
        command.data.swap(m_chainData);
        m_chainData.clear();
        m_chaining = false;
    }
    // A joined command arrives here with the class byte of its last part, which has no chaining
    // bit, so handlers can't tell it from a single command.
    return finish(command, processCommand(command));
}

// Decides how an answer leaves the card. Without data only the status goes out. With data but no
// Le, T=0 announces the data for GET RESPONSE, while T=1 drops it or sends it, as dataWithoutLe
// says. With an Le, deliver() does the fitting.
Bytes CIsoCard::finish(const CCommandApdu& command, CCardResponse response)
{
    // Only normal and warning answers carry data.
    const std::uint8_t sw1 = response.status >> 8;
    if (sw1 != 0x90 && sw1 != 0x62 && sw1 != 0x63 && !keepsDataOnError(command))
        response.data.clear();
    if (response.data.empty())
        return response.toBytes();
    if (!command.hasLe)
    {
        if (m_t0)
        {
            // T=0 sends a case 4 command without its Le: announce the data.
            m_hasPending = true;
            m_pendingStatus = response.status;
            const std::size_t n = response.data.size();
            m_pending = std::move(response.data);
            // The whole answer waits and its real status is held back until the data has been
            // fetched: 16 bytes are announced with a low byte of 10.
            return CCardResponse(moreData(n)).toBytes();
        }
        if (!m_description.dataWithoutLe)
            return CCardResponse(response.status).toBytes();
        return deliver(std::move(response.data), response.status, 256, false, false);
    }
    // Under T=0 an Le of 00 counts as exact too. Under T=1 the flag has no effect, because
    // deliver() looks at it only for T=0.
    return deliver(std::move(response.data), response.status, command.ne, !command.neIsMax || m_t0, false);
}

// Cuts an answer to the expected length and keeps the rest for GET RESPONSE. If the limit is 256
// and 300 bytes are ready, 256 go out and 44 wait, announced as 2C; the final status comes with
// the last piece.
Bytes CIsoCard::deliver(Bytes data, std::uint16_t status, std::size_t ne, bool exactLe, bool keepOnWrongLe)
{
    // Under T=0 an Le the card cannot meet is answered with the right one.
    if (m_t0 && exactLe && data.size() < ne && data.size() < 256)
    {
        const std::uint16_t wrongLe = static_cast<std::uint16_t>(sw::WRONG_LE | data.size());
        // After GET RESPONSE the data exists nowhere else and must be kept for the repeated
        // request. An ordinary command is simply sent again and run again.
        if (keepOnWrongLe)
        {
            m_hasPending = true;
            m_pending = std::move(data);
            m_pendingStatus = status;
        }
        return CCardResponse(wrongLe).toBytes();
    }
    const std::size_t limit = std::min(ne, MAX_RESPONSE_DATA);
    if (data.size() > limit)
    {
        m_hasPending = true;
        m_pending.assign(data.begin() + static_cast<std::ptrdiff_t>(limit), data.end());
        m_pendingStatus = status;
        data.resize(limit);
        return CCardResponse(std::move(data), moreData(m_pending.size())).toBytes();
    }
    return CCardResponse(std::move(data), status).toBytes();
}

CCardResponse CIsoCard::getResponse(const CCommandApdu& command)
{
    if (!m_hasPending)
        return CCardResponse(sw::CONDITIONS_NOT_SATISFIED);
    // A faulty GET RESPONSE costs the waiting data; the terminal has to repeat the original
    // command.
    if (command.p1 || command.p2 || !command.data.empty())
    {
        dropPending();
        return CCardResponse(command.data.empty() ? sw::WRONG_P1P2 : sw::WRONG_LENGTH);
    }
    if (!command.hasLe)
    {
        dropPending();
        return CCardResponse(sw::WRONG_LENGTH);
    }
    Bytes data = std::move(m_pending);
    const std::uint16_t status = m_pendingStatus;
    // Data and status are taken out first, because this resets both. It must also come before
    // deliver(), which may store a remainder that would be wiped here.
    dropPending();
    const Bytes wire = deliver(std::move(data), status, command.ne, !command.neIsMax || m_t0, true);
    CCardResponse response;
    // deliver() returns wire bytes, so the last two are turned back into a status. There are at
    // least two, as toBytes() adds them to every answer.
    response.data.assign(wire.begin(), wire.end() - 2);
    response.status = static_cast<std::uint16_t>(wire[wire.size() - 2] << 8 | wire.back());
    return response;
}

// ---------------------------------------------------------------------------
// Dispatch

bool CIsoCard::processSpecific(const CCommandApdu&, CCardResponse&)
{
    return false;
}

CCardResponse CIsoCard::processCommand(const CCommandApdu& command)
{
    CCardResponse response;
    // Asked first so that a derived card can serve proprietary classes, other channels or secure
    // messaging, which the checks below refuse.
    if (processSpecific(command, response))
        return response;
    if (command.isProprietaryClass())
        return CCardResponse(sw::CLA_NOT_SUPPORTED);
    if (command.getChannel() != 0)
        return CCardResponse(sw::CHANNEL_NOT_SUPPORTED);
    if (command.hasSecureMessaging())
        return CCardResponse(sw::SM_NOT_SUPPORTED);
    switch (command.ins)
    {
    case 0xA4:
        return select(command);
    case 0xB0:
        return readBinary(command);
    case 0xD6:
        return updateBinary(command);
    case 0xB2:
        return readRecord(command);
    case 0xDC:
        return updateRecord(command);
    case 0xE2:
        return appendRecord(command);
    case 0x20:
        return verify(command);
    case 0x24:
        return changeReferenceData(command);
    case 0x2C:
        return resetRetryCounter(command);
    case 0x84:
        return getChallenge(command);
    default:
        return CCardResponse(sw::INS_NOT_SUPPORTED);
    }
}

// ---------------------------------------------------------------------------
// SELECT

CCardFile* CIsoCard::findByFid(std::uint16_t fid) const
{
    if (fid == 0x3F00)
        return m_mf.get();
    CCardFile* df = m_currentDf;
    if (df->fid && *df->fid == fid)
        return df;
    if (CCardFile* child = df->findChild(fid))
        return child;
    if (CCardFile* parent = df->getParent())
    {
        if (parent->fid && *parent->fid == fid)
            return parent;
        return parent->findChild(fid);
    }
    return nullptr;
}

// Takes one two-byte identifier per level, and every file but the last must be a DF. An empty path
// returns the start, which is how the path 3F00 alone selects the MF. An odd last byte would be
// ignored, but select() refuses such paths beforehand.
CCardFile* CIsoCard::walkPath(CCardFile* from, const Bytes& path) const
{
    CCardFile* node = from;
    for (std::size_t i = 0; i + 1 < path.size(); i += 2)
    {
        if (!node->isDf())
            return nullptr;
        node = node->findChild(static_cast<std::uint16_t>(path[i] << 8 | path[i + 1]));
        if (!node)
            return nullptr;
    }
    return node;
}

// P1 chooses how the file is named, and P2 the form of the answer and which match is wanted. The
// target is worked out completely before anything changes, so a failed SELECT keeps the old
// selection.
CCardResponse CIsoCard::select(const CCommandApdu& command)
{
    const std::uint8_t answer = command.p2 & 0x0C;
    const std::uint8_t occurrence = command.p2 & 0x03;
    // The answer bits are 00 for FCI, 04 for FCP and 0C for no data; 08 is refused.
    if ((command.p2 & 0xF0) || answer == 0x08)
        return CCardResponse(sw::WRONG_P1P2);
    // Next occurrence (2) is the only one supported besides the first, and only with a DF name.
    if (occurrence && !(command.p1 == 0x04 && occurrence == 0x02))
        return CCardResponse(sw::WRONG_P1P2);
    const Bytes& data = command.data;
    auto fidOf = [&]() { return static_cast<std::uint16_t>(data[0] << 8 | data[1]); };
    CCardFile* target = nullptr;
    switch (command.p1)
    {
    case 0x00:
        if (data.empty())
            target = m_mf.get();
        else if (data.size() == 2)
            target = findByFid(fidOf());
        else
            return CCardResponse(sw::NC_INCONSISTENT);
        break;
    case 0x01:
    case 0x02:
        if (data.size() != 2)
            return CCardResponse(sw::NC_INCONSISTENT);
        target = m_currentDf->findChild(fidOf());
        // P1 01 accepts only a DF and 02 only an EF; a child of the other kind counts as not
        // found.
        if (target && target->isDf() != (command.p1 == 0x01))
            target = nullptr;
        break;
    case 0x03:
        if (!data.empty())
            return CCardResponse(sw::NC_INCONSISTENT);
        // The MF has no parent, so going up from it ends in file not found.
        target = m_currentDf->getParent();
        break;
    case 0x04:
    {
        if (data.empty() || data.size() > 16)
            return CCardResponse(sw::NC_INCONSISTENT);
        std::vector<CCardFile*> all, matches;
        m_mf->collect(all);
        // A leading part of the DF name is enough, so several applications can match; they stay in
        // depth-first order. A DF without a name never matches, as the data is not empty here.
        for (CCardFile* f : all)
            if (f->isDf() && startsWith(f->aid, data))
                matches.push_back(f);
        if (occurrence == 0x02)
        {
            // The next match after the current DF, the first when it is none.
            auto it = std::find(matches.begin(), matches.end(), m_currentDf);
            // With matches A and B, repeated calls give A, then B, then file not found, since each
            // hit becomes the current DF the next call starts from.
            target = it == matches.end() ? (matches.empty() ? nullptr : matches.front())
                                         : (it + 1 == matches.end() ? nullptr : *(it + 1));
        }
        else if (!matches.empty())
        {
            target = matches.front();
        }
        break;
    }
    case 0x08:
    case 0x09:
    {
        if (data.empty() || data.size() % 2)
            return CCardResponse(sw::NC_INCONSISTENT);
        Bytes path = data;
        // The MF may be written at the start of an absolute path or left out. The size test above
        // ensures that both bytes exist.
        if (command.p1 == 0x08 && path[0] == 0x3F && path[1] == 0x00)
            path.erase(path.begin(), path.begin() + 2);
        target = walkPath(command.p1 == 0x08 ? m_mf.get() : m_currentDf, path);
        break;
    }
    default:
        return CCardResponse(sw::WRONG_P1P2);
    }
    if (!target)
        return CCardResponse(sw::FILE_NOT_FOUND);
    setCurrent(target);
    if (answer == 0x0C)
        return CCardResponse(sw::OK);
    return CCardResponse(answer == 0x04 ? buildFcp(*target) : buildFci(*target), sw::OK);
}

// A stored FCP is returned unchanged; otherwise one is built from the attributes. A 16-byte
// transparent EF 2F00 without short identifier gives 62 0E, then 80 02 00 10, 82 01 01, 83 02 2F
// 00 and 8A 01 05.
Bytes CIsoCard::buildFcp(const CCardFile& file) const
{
    if (!file.fcp.empty())
        return file.fcp;
    Bytes body;
    switch (file.type)
    {
    case CCardFile::Type::Df:
        appendTlv(body, 0x82, {0x38});
        break;
    case CCardFile::Type::Transparent:
        appendTlv(body, 0x80, twoBytes(file.content.size()));
        appendTlv(body, 0x82, {0x01});
        break;
    default:
    {
        const std::uint8_t descriptor = file.type == CCardFile::Type::LinearFixed      ? 0x02
                                        : file.type == CCardFile::Type::LinearVariable ? 0x04
                                                                                       : 0x06;
        // The size is the room for all records the file may hold, while the count in the
        // descriptor below is of those present now.
        appendTlv(body, 0x80, twoBytes(file.recordLength * file.maxRecords));
        // descriptor, data coding, maximum record size (2 bytes), number of records
        appendTlv(body, 0x82,
                  {descriptor, 0x21, static_cast<std::uint8_t>(file.recordLength >> 8),
                   static_cast<std::uint8_t>(file.recordLength),
                   static_cast<std::uint8_t>(file.records.size())});
        break;
    }
    }
    if (file.fid)
        appendTlv(body, 0x83, twoBytes(*file.fid));
    if (!file.aid.empty())
        appendTlv(body, 0x84, file.aid);
    if (file.sfi)
        appendTlv(body, 0x88, {file.sfi});
    appendTlv(body, 0x8A, {0x05}); // life cycle: operational, activated
    Bytes fcp;
    appendTlv(fcp, 0x62, body);
    return fcp;
}

Bytes CIsoCard::buildFci(const CCardFile& file) const
{
    if (!file.fci.empty())
        return file.fci;
    // Without an own FCI the card answers the FCP objects in an FCI template.
    Bytes fcp = file.fcp.empty() ? buildFcp(file) : file.fcp;
    Bytes fci = fcp;
    // Only the outer tag changes; length and content are those of the FCP.
    fci[0] = 0x6F;
    return fci;
}

// ---------------------------------------------------------------------------
// Transparent EFs

std::uint16_t CIsoCard::binaryTarget(const CCommandApdu& command, CCardFile*& file, std::size_t& offset)
{
    if (command.p1 & 0x80)
    {
        if (command.p1 & 0x60)
            return sw::WRONG_P1P2;
        file = m_currentDf->findChildBySfi(command.p1 & 0x1F);
        if (!file)
            return sw::FILE_NOT_FOUND;
        setCurrent(file);
        offset = command.p2;
    }
    else
    {
        file = m_currentEf;
        if (!file)
            return sw::NO_CURRENT_EF;
        offset = static_cast<std::size_t>((command.p1 & 0x7F) << 8 | command.p2);
    }
    return file->type == CCardFile::Type::Transparent ? sw::OK : sw::INCOMPATIBLE_FILE;
}

CCardResponse CIsoCard::readBinary(const CCommandApdu& command)
{
    CCardFile* file = nullptr;
    std::size_t offset = 0;
    if (const std::uint16_t status = binaryTarget(command, file, offset); status != sw::OK)
        return CCardResponse(status);
    if (!isAccessGranted(file->read))
        return CCardResponse(sw::SECURITY_NOT_SATISFIED);
    if (!command.hasLe || !command.data.empty())
        return CCardResponse(sw::WRONG_LENGTH);
    // Also covers an empty file, where even offset 0 lies outside.
    if (offset >= file->content.size())
        return CCardResponse(sw::OFFSET_OUTSIDE);
    // With 100 bytes in the file, offset 90 and Le 20, the last 10 bytes come back with the
    // end-of-file status; Le 00 returns the same bytes with OK.
    const std::size_t n = std::min(command.ne, file->content.size() - offset);
    Bytes data(file->content.begin() + static_cast<std::ptrdiff_t>(offset),
               file->content.begin() + static_cast<std::ptrdiff_t>(offset + n));
    // "All available bytes" (Le 00) is met by a short read; an exact Le is not.
    return CCardResponse(std::move(data), n < command.ne && !command.neIsMax ? sw::END_OF_FILE : sw::OK);
}

CCardResponse CIsoCard::updateBinary(const CCommandApdu& command)
{
    CCardFile* file = nullptr;
    std::size_t offset = 0;
    if (const std::uint16_t status = binaryTarget(command, file, offset); status != sw::OK)
        return CCardResponse(status);
    if (!isAccessGranted(file->update))
        return CCardResponse(sw::SECURITY_NOT_SATISFIED);
    if (command.data.empty())
        return CCardResponse(sw::WRONG_LENGTH);
    if (offset >= file->content.size())
        return CCardResponse(sw::OFFSET_OUTSIDE);
    // Updates never enlarge the file and are never done in part: at offset 90 of 100 bytes, 10
    // bytes fit and 11 are refused with nothing written.
    if (offset + command.data.size() > file->content.size())
        return CCardResponse(sw::NOT_ENOUGH_SPACE);
    std::copy(command.data.begin(), command.data.end(),
              file->content.begin() + static_cast<std::ptrdiff_t>(offset));
    return CCardResponse(sw::OK);
}

// ---------------------------------------------------------------------------
// Record EFs

std::uint16_t CIsoCard::recordTarget(const CCommandApdu& command, CCardFile*& file)
{
    const std::uint8_t sfi = command.p2 >> 3;
    if (sfi == 0x1F)
        return sw::WRONG_P1P2;
    if (sfi)
    {
        file = m_currentDf->findChildBySfi(sfi);
        if (!file)
            return sw::FILE_NOT_FOUND;
        // Selecting the EF again would reset the current record, and a following command with P1 0
        // would no longer find it.
        if (file != m_currentEf)
            setCurrent(file);
    }
    else
    {
        file = m_currentEf;
        if (!file)
            return sw::NO_CURRENT_EF;
    }
    return file->isRecordFile() ? sw::OK : sw::INCOMPATIBLE_FILE;
}

// No record may be empty or longer than recordLength. Fixed and cyclic files need exactly that
// length, so with 20 a 19-byte record fits only a variable file.
std::uint16_t CIsoCard::checkRecordLength(const CCardFile& file, std::size_t length) const
{
    if (length == 0 || length > file.recordLength)
        return sw::WRONG_LENGTH;
    if (file.type != CCardFile::Type::LinearVariable && length != file.recordLength)
        return sw::WRONG_LENGTH;
    return sw::OK;
}

// Mode 4 reads one record, mode 5 all from that record to the last. P1 0 means the current record,
// which changes only when the read gets past all checks.
CCardResponse CIsoCard::readRecord(const CCommandApdu& command)
{
    const std::uint8_t mode = command.p2 & 0x07;
    if (mode != 0x04 && mode != 0x05)
        return CCardResponse(sw::WRONG_P1P2);
    CCardFile* file = nullptr;
    if (const std::uint16_t status = recordTarget(command, file); status != sw::OK)
        return CCardResponse(status);
    if (!isAccessGranted(file->read))
        return CCardResponse(sw::SECURITY_NOT_SATISFIED);
    if (!command.hasLe || !command.data.empty())
        return CCardResponse(sw::WRONG_LENGTH);
    const std::size_t number = command.p1 ? command.p1 : m_currentRecord;
    if (number == 0 || number > file->records.size())
        return CCardResponse(sw::RECORD_NOT_FOUND);
    m_currentRecord = number;
    if (mode == 0x04)
    {
        const Bytes& record = file->records[number - 1];
        return CCardResponse(record,
                             record.size() < command.ne && !command.neIsMax ? sw::END_OF_FILE : sw::OK);
    }
    // The records are joined without separators and may exceed Ne; deliver() then keeps the rest
    // for GET RESPONSE.
    Bytes all;
    for (std::size_t i = number - 1; i < file->records.size(); ++i)
        all.insert(all.end(), file->records[i].begin(), file->records[i].end());
    return CCardResponse(std::move(all), sw::OK);
}

CCardResponse CIsoCard::updateRecord(const CCommandApdu& command)
{
    if ((command.p2 & 0x07) != 0x04)
        return CCardResponse(sw::WRONG_P1P2);
    CCardFile* file = nullptr;
    if (const std::uint16_t status = recordTarget(command, file); status != sw::OK)
        return CCardResponse(status);
    if (!isAccessGranted(file->update))
        return CCardResponse(sw::SECURITY_NOT_SATISFIED);
    const std::size_t number = command.p1 ? command.p1 : m_currentRecord;
    if (number == 0 || number > file->records.size())
        return CCardResponse(sw::RECORD_NOT_FOUND);
    if (const std::uint16_t status = checkRecordLength(*file, command.data.size()); status != sw::OK)
        return CCardResponse(status);
    // Replaces the whole record, so in a variable file its length may change. Only existing
    // records can be updated; new ones come from appendRecord().
    file->records[number - 1] = command.data;
    m_currentRecord = number;
    return CCardResponse(sw::OK);
}

CCardResponse CIsoCard::appendRecord(const CCommandApdu& command)
{
    if (command.p1 || (command.p2 & 0x07))
        return CCardResponse(sw::WRONG_P1P2);
    CCardFile* file = nullptr;
    if (const std::uint16_t status = recordTarget(command, file); status != sw::OK)
        return CCardResponse(status);
    if (!isAccessGranted(file->update))
        return CCardResponse(sw::SECURITY_NOT_SATISFIED);
    if (const std::uint16_t status = checkRecordLength(*file, command.data.size()); status != sw::OK)
        return CCardResponse(status);
    if (file->type == CCardFile::Type::Cyclic)
    {
        // The new record becomes record 1; the oldest falls off a full file.
        file->records.insert(file->records.begin(), command.data);
        // With room for three, the records C B A become D C B after D is appended.
        if (file->records.size() > file->maxRecords)
            file->records.pop_back();
        m_currentRecord = 1;
    }
    else
    {
        // A full linear file refuses the record, since nothing in it may be displaced.
        if (file->records.size() >= file->maxRecords)
            return CCardResponse(sw::NOT_ENOUGH_SPACE);
        file->records.push_back(command.data);
        m_currentRecord = file->records.size();
    }
    return CCardResponse(sw::OK);
}

// ---------------------------------------------------------------------------
// PINs

bool CIsoCard::matchesPin(const CPinObject& pin, const Bytes& candidate) const
{
    return candidate == pin.value;
}

// Spends a try on a wrong value and refills the counter on a right one; from 3 tries a miss
// reports 2. A miss also withdraws an earlier verification. Success does not mark the PIN
// verified, which is left to the caller, because a resetting code checked here must not count as
// verified.
std::uint16_t CIsoCard::checkPin(CPinObject& pin, const Bytes& candidate)
{
    // Comes before the comparison, so even the right value can't revive a blocked PIN and the
    // counter is not lowered further.
    if (pin.isBlocked())
        return sw::BLOCKED;
    if (matchesPin(pin, candidate))
    {
        pin.triesLeft = pin.maxTries;
        return sw::OK;
    }
    --pin.triesLeft;
    setVerified(pin.reference, false);
    return counter(pin.triesLeft);
}

// P1 FF withdraws the verification and takes no data. P1 00 checks the value, or only reports the
// state when there is none: OK if verified, otherwise the tries left.
CCardResponse CIsoCard::verify(const CCommandApdu& command)
{
    if (command.p1 != 0x00 && command.p1 != 0xFF)
        return CCardResponse(sw::WRONG_P1P2);
    CPinObject* pin = findPin(command.p2);
    if (!pin)
        return CCardResponse(sw::REF_NOT_FOUND);
    if (command.p1 == 0xFF)
    {
        if (!command.data.empty())
            return CCardResponse(sw::WRONG_LENGTH);
        setVerified(pin->reference, false);
        return CCardResponse(sw::OK);
    }
    if (command.data.empty())
    {
        // Asks for the status without spending a try.
        if (pin->isBlocked())
            return CCardResponse(sw::BLOCKED);
        return CCardResponse(isVerified(pin->reference) ? sw::OK : counter(pin->triesLeft));
    }
    const std::uint16_t status = checkPin(*pin, command.data);
    if (status == sw::OK)
        setVerified(pin->reference, true);
    return CCardResponse(status);
}

// P1 00 proves knowledge of the old value within the command; P1 01 relies on an earlier VERIFY.
CCardResponse CIsoCard::changeReferenceData(const CCommandApdu& command)
{
    if (command.p1 > 0x01)
        return CCardResponse(sw::WRONG_P1P2);
    CPinObject* pin = findPin(command.p2);
    if (!pin)
        return CCardResponse(sw::REF_NOT_FOUND);
    if (pin->isBlocked())
        return CCardResponse(sw::BLOCKED);
    Bytes newValue;
    if (command.p1 == 0x00)
    {
        // Old value then new value; the card knows where the old one ends.
        const std::size_t oldLength = pin->value.size();
        // With a stored PIN of 4 bytes, 8 bytes of data split into 4 old and 4 new. Four or fewer
        // leave no new value and are refused before a try is spent.
        if (command.data.size() <= oldLength)
            return CCardResponse(sw::WRONG_LENGTH);
        const Bytes old(command.data.begin(), command.data.begin() + static_cast<std::ptrdiff_t>(oldLength));
        if (const std::uint16_t status = checkPin(*pin, old); status != sw::OK)
            return CCardResponse(status);
        newValue.assign(command.data.begin() + static_cast<std::ptrdiff_t>(oldLength), command.data.end());
    }
    else
    {
        if (!isVerified(pin->reference))
            return CCardResponse(sw::SECURITY_NOT_SATISFIED);
        newValue = command.data;
    }
    // Tested after the old value, so a new one of bad length changes nothing in the PIN, though
    // the correct old value has already refilled the counter.
    if (newValue.size() < pin->minLength || newValue.size() > pin->maxLength)
        return CCardResponse(sw::WRONG_DATA);
    pin->value = newValue;
    pin->triesLeft = pin->maxTries;
    setVerified(pin->reference, true);
    return CCardResponse(sw::OK);
}

// Unblocks a PIN with the help of a second PIN, the one unblockReference names; 0 means that the
// PIN can't be unblocked. P1 tells whether the resetting code is in the data or was verified
// before, and whether a new value comes along.
CCardResponse CIsoCard::resetRetryCounter(const CCommandApdu& command)
{
    if (command.p1 > 0x03)
        return CCardResponse(sw::WRONG_P1P2);
    CPinObject* pin = findPin(command.p2);
    if (!pin)
        return CCardResponse(sw::REF_NOT_FOUND);
    CPinObject* puk = pin->unblockReference ? findPin(pin->unblockReference) : nullptr;
    if (!puk)
        return CCardResponse(sw::CONDITIONS_NOT_SATISFIED);
    Bytes newValue;
    bool setValue = false;
    switch (command.p1)
    {
    case 0x00: // resetting code, then the new PIN
    case 0x01:
    { // resetting code only
        const std::size_t pukLength = puk->value.size();
        // The stored code's length marks the split. With a new PIN there must be more data than
        // that, without one exactly as much.
        if (command.p1 == 0x00 ? command.data.size() <= pukLength : command.data.size() != pukLength)
            return CCardResponse(sw::WRONG_LENGTH);
        const Bytes code(command.data.begin(), command.data.begin() + static_cast<std::ptrdiff_t>(pukLength));
        // A wrong code uses up a try of the resetting code, not of the PIN.
        if (const std::uint16_t status = checkPin(*puk, code); status != sw::OK)
            return CCardResponse(status);
        if (command.p1 == 0x00)
        {
            newValue.assign(command.data.begin() + static_cast<std::ptrdiff_t>(pukLength),
                            command.data.end());
            setValue = true;
        }
        break;
    }
    case 0x02: // new PIN, the resetting code verified before
    case 0x03: // nothing, the resetting code verified before
        if (!isVerified(puk->reference))
            return CCardResponse(sw::SECURITY_NOT_SATISFIED);
        // True in both bad cases: P1 02 without a new PIN and P1 03 with data.
        if ((command.p1 == 0x02) == command.data.empty())
            return CCardResponse(sw::WRONG_LENGTH);
        newValue = command.data;
        setValue = command.p1 == 0x02;
        break;
    }
    if (setValue)
    {
        // A bad length returns before the counter below is refilled, so a blocked PIN remains
        // blocked.
        if (newValue.size() < pin->minLength || newValue.size() > pin->maxLength)
            return CCardResponse(sw::WRONG_DATA);
        pin->value = newValue;
    }
    pin->triesLeft = pin->maxTries;
    // Unblocking is no verification; the PIN must still be presented before files it protects can
    // be used.
    setVerified(pin->reference, false);
    return CCardResponse(sw::OK);
}

// ---------------------------------------------------------------------------
// GET CHALLENGE

CCardResponse CIsoCard::getChallenge(const CCommandApdu& command)
{
    if (command.p1 || command.p2)
        return CCardResponse(sw::WRONG_P1P2);
    if (!command.hasLe || !command.data.empty())
        return CCardResponse(sw::WRONG_LENGTH);
    // Le sets the length, up to the response limit. The bytes are also kept in m_challenge until
    // the next challenge or a power-up.
    m_challenge.resize(std::min(command.ne, MAX_RESPONSE_DATA));
    for (auto& b : m_challenge)
        b = static_cast<std::uint8_t>(m_random());
    return CCardResponse(m_challenge, sw::OK);
}

} // namespace pcsctest
