// Token cleaning of CSorvanV3PersonalisationDesc.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "CSorvanV3Module.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Perso/CSorvanV3PersonalisationDesc.h"
#include "Toolbox/CBuffer.h"
#include "Toolbox/CharArray.h"
#include "Toolbox/PcscStatus.h"

namespace
{

// Empties the card of its objects by copying what must stay into memory, erasing the file system
// and writing the copies back. cleanToken does the work in two phases. The first reads the MF's
// files and then those of the application DF into SavedFile records, and the second runs INIT
// TOKEN and recreates the files in the same nesting, with the object directories left empty. Local
// lambdas share the module and one status value, so the first failure of a required step stops the
// steps after it. At the end the saved authentication objects are parsed again to refill the card
// view. selectFile and _resizeFile only forward to the module.
const unsigned int kKeyFile = 0x8008;
const unsigned int kKeyNeighbourFile = 0x1001;
const unsigned int kApplicationDf = 0x5015;
const unsigned int kCacheIdFile = 0x9999;
const unsigned int kContentBufferSize = 65536;
// The MF's two key files and the application come back with these FCPs.
const char* const kKeyFileFcp = "6215800200308201018302800886080000FFFF0006FFFF";
// Tag 83 inside the text carries 1001, so this FCP and kKeyNeighbourFile have to change together.
// The same holds for the other two FCPs and their identifiers.
const char* const kKeyNeighbourFcp = "6215800200188201018302100186080000000600060006";
const char* const kApplicationFcp = "620F820138830250158606000000000000";
// Written in place of a minidriver description that is empty or cannot be parsed.
const char* const kEmptyDescription = "300430003000";
const char* const kFreshCardCf = "30080406000000000000";

// Reads the text as hexadecimal without a prefix: "5015" gives 0x5015. Empty text gives 0, which
// cleanToken takes to mean that the profile names no such file.
unsigned int hexId(const CString& text)
{
    return text.GetLength() > 0
               ? static_cast<unsigned int>(std::strtoul(static_cast<const char*>(text), nullptr, 16))
               : 0;
}

// The identifier under tag 83 of an FCP 62 template; 0 when it has none.
unsigned int fidOfFcp(const CBuffer& fcp)
{
    const unsigned char* bytes = fcp.GetLPBYTE();
    const int length = fcp.GetLength();
    if (bytes == nullptr || length < 2 || bytes[0] != 0x62)
        return 0;
    // Walks the entries after the template's own tag and length, each with a one-byte tag and a
    // one-byte length. In 62 15 80 02 00 18 82 01 01 83 02 10 01, the walk goes from offset 2 to 6
    // to 9, where tag 83 with length 2 gives 0x10 << 8 | 0x01 = 0x1001.
    for (int at = 2; at + 2 <= length;)
    {
        const int size = bytes[at + 1];
        // An entry that claims more bytes than the buffer holds ends the search, so the value is
        // not read past the end.
        if (at + 2 + size > length)
            return 0;
        if (bytes[at] == 0x83 && size == 2)
            return static_cast<unsigned int>(bytes[at + 2] << 8 | bytes[at + 3]);
        at += 2 + size;
    }
    return 0;
}

// What is needed to make one file again: its FCP for the creation and, where it was asked for, its
// content. For optional files, present decides whether the second phase recreates them.
struct SavedFile
{
    unsigned int fid = 0;
    bool present = false;
    CBuffer fcp{0};
    CBuffer content{0};
};

} // namespace

unsigned int CSorvanV3PersonalisationDesc::selectFile(unsigned int fileId, CBuffer& fcp)
{
    return m_module != nullptr ? m_module->selectFile(fileId, fcp)
                               : static_cast<unsigned int>(SCARD_E_UNEXPECTED);
}

unsigned int CSorvanV3PersonalisationDesc::_resizeFile(unsigned int fileId, unsigned short size)
{
    return m_module != nullptr ? m_module->_resizeFile(fileId, size)
                               : static_cast<unsigned int>(SCARD_E_UNEXPECTED);
}

// Up to initToken a return leaves the card's files as they were. From there on the copies exist
// only in this method's locals, so anything new that must survive has to be read in the first
// phase.
unsigned int CSorvanV3PersonalisationDesc::cleanToken(PinHolder*, unsigned int)
{
    CSorvanV3Module* module = m_module;
    if (module == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    // One scratch buffer serves the reads in save and the read of the minidriver description, each
    // overwriting the one before.
    CharArray buffer(kContentBufferSize);
    // The FCP of a file, and its whole content when asked; the card
    // cache's copy goes once it is read.
    auto save = [&](unsigned int fid, bool withContent, SavedFile& file) -> unsigned int
    {
        file.fid = fid;
        unsigned int status = module->selectFile(fid, file.fcp);
        // Without content, a successful selection is enough to count the file as present. A failed
        // selection is returned as well, so callers with required files stop while callers with
        // optional files look at present alone.
        if (status != 0 || !withContent)
        {
            file.present = status == 0;
            return status;
        }
        unsigned char* bytes = buffer.data();
        unsigned int length = kContentBufferSize;
        status = module->_readFile(fid, &bytes, length, 0);
        module->deleteFileinStorage(fid);
        if (status != 0)
            return status;
        // The length is capped at the buffer's capacity, so a larger reported length cannot make
        // the copy run past it.
        file.content.SetBuffer(buffer.data(),
                               static_cast<int>(length < kContentBufferSize ? length : kContentBufferSize));
        file.present = true;
        return 0;
    };
    // The key files come straight from the card; only "not found" means absent.
    auto saveSecret = [&](unsigned int fid, CharArray& content, bool& present) -> unsigned int
    {
        present = false;
        const unsigned int status = module->readSecretFile(fid, content);
        // Absence is turned into success, so copying goes on and the second phase skips the file.
        // Any other error reaches the caller and stops the cleaning before the erase.
        if (status == static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND))
            return 0;
        present = status == 0;
        return status;
    };

    // Phase 1: the copies. A failure here leaves the card as it was.
    // The MF by 3F00, through the applet when the card was reset.
    unsigned int status = module->_selectApplication();
    SavedFile dir;
    if (status == 0)
        status = save(_getEFDirID(), true, dir);
    CharArray keyFile;
    CharArray keyNeighbour;
    bool keyFilePresent = false;
    bool keyNeighbourPresent = false;
    if (status == 0)
        status = saveSecret(kKeyFile, keyFile, keyFilePresent);
    if (status == 0)
        status = saveSecret(kKeyNeighbourFile, keyNeighbour, keyNeighbourPresent);
    // EF.DIR and the two key files are read while the MF is current, so the application DF is
    // selected only after them.
    if (status == 0)
        status = module->_selectDF(kApplicationDf);
    SavedFile described[3];
    // The order matters beyond this loop: the rebuild follows it, and index 2, the AODF, supplies
    // the PIN records parsed at the end.
    const unsigned int describedIds[3] = {_getCIAInfoID(), _getEFODId(), _getAODID()};
    for (int i = 0; i < 3 && status == 0; ++i)
        status = save(describedIds[i], true, described[i]);
    std::vector<SavedFile> directories;
    for (const CString& efid : {getDCODEfid(), getCDEfid(), getPrKDEfid(), getPuKDEfid(), getSKDEfid()})
    {
        if (status != 0)
            break;
        // A directory the profile does not name (an SKDF, say) is not there.
        if (hexId(efid) == 0)
            continue;
        directories.emplace_back();
        // Only the FCP is kept, which is how the directory comes back without its old records. A
        // directory that the profile names but that cannot be selected stops the cleaning.
        status = save(hexId(efid), false, directories.back());
    }
    if (status != 0)
        return status;

    SavedFile fileSystem;
    bool parsed = false;
    CBuffer cardId(0);
    CBuffer further(0);
    SavedFile minidriver[3];
    // From here on the copies are optional: a failure leaves the file marked absent and does not
    // touch status.
    if (save(KSP_EFID, false, fileSystem) == 0)
    {
        unsigned char* bytes = buffer.data();
        unsigned int length = kContentBufferSize;
        CBuffer description(0);
        if (module->_readFile(KSP_EFID, &bytes, length, 0) == 0)
            description.SetBuffer(
                buffer.data(), static_cast<int>(length < kContentBufferSize ? length : kContentBufferSize));
        module->deleteFileinStorage(KSP_EFID);
        short built = 0;
        // The description counts as usable only if it has bytes, parses without error and sets
        // built. Otherwise parsed stays false, the empty description is written and none of the
        // three minidriver files is recreated.
        if (description.GetLength() > 0 &&
            getMinidriverContent(description, cardId, further, minidriver[0].fcp, minidriver[2].fcp,
                                 minidriver[1].fcp, built) == 0 &&
            built)
        {
            parsed = true;
            // The call above fills the FCPs in the order 0, 2, 1, so the card identifier belongs
            // to index 0, the further content to 1 and the fixed fresh content to 2.
            minidriver[0].content = cardId;
            minidriver[1].content = further;
            minidriver[2].content.SetBuffer(CString(kFreshCardCf), true);
            for (SavedFile& file : minidriver)
            {
                file.present = file.fcp.GetLength() > 0;
                // The identifier serves only to drop the cached copy, and 0 means there is none to
                // drop.
                file.fid = fidOfFcp(file.fcp);
                if (file.fid != 0)
                    module->deleteFileinStorage(file.fid);
            }
            fileSystem.content = description;
        }
        else
        {
            fileSystem.content.SetBuffer(CString(kEmptyDescription), true);
        }
    }
    SavedFile cacheId;
    save(kCacheIdFile, false, cacheId);

    // Phase 2: erase and rebuild. A failure stops there and is answered.
    auto create = [&](CBuffer& fcp, const CBuffer* content) -> unsigned int
    {
        // The write directly follows the creation and passes no identifier from the copy, so it
        // counts on the new file being the current one.
        unsigned int result = module->createFile(fcp);
        if (result == 0 && content != nullptr && content->GetLength() > 0)
            result =
                module->_updateBinary(0u, content->GetLPBYTE(),
                                      static_cast<unsigned int>(content->GetLength()), static_cast<short>(0));
        return result;
    };
    auto createSecret = [&](const char* fcpText, const CharArray& content) -> unsigned int
    {
        // saveSecret keeps no FCP, so the key files are created from the constant texts.
        CBuffer fcp(0);
        fcp.SetBuffer(CString(fcpText), true);
        unsigned int result = module->createFile(fcp);
        if (result == 0 && !content.empty())
            result = module->writeSecretFile(content);
        return result;
    };

    // The first phase ended inside the application DF, so the MF is made current again before the
    // erase and the creation of its files.
    status = module->_selectApplication();
    if (status == 0)
        status = module->initToken();
    if (status == 0)
        status = create(dir.fcp, &dir.content);
    if (status == 0 && keyFilePresent)
        status = createSecret(kKeyFileFcp, keyFile);
    if (status == 0 && keyNeighbourPresent)
        status = createSecret(kKeyNeighbourFcp, keyNeighbour);
    // Reached after a failed step too, so both key copies are dropped before any later return.
    keyFile.clear();
    keyNeighbour.clear();
    if (status == 0)
    {
        CBuffer fcp(0);
        fcp.SetBuffer(CString(kApplicationFcp), true);
        status = module->createFile(fcp);
    }
    // Selected from the MF, whichever DF the card made current.
    if (status == 0)
        status = module->_selectApplication();
    if (status == 0)
        status = module->_selectDF(kApplicationDf);
    // Created with its old FCP but no content: the previous identifier is not written back.
    if (status == 0 && cacheId.present)
        status = create(cacheId.fcp, nullptr);
    for (int i = 0; i < 3 && status == 0; ++i)
        status = create(described[i].fcp, &described[i].content);
    if (status == 0 && fileSystem.present)
        status = create(fileSystem.fcp, &fileSystem.content);
    for (int i = 0; i < 3 && status == 0 && parsed; ++i)
        if (minidriver[i].present)
            status = create(minidriver[i].fcp, &minidriver[i].content);
    for (SavedFile& file : directories)
        if (status == 0)
            status = create(file.fcp, nullptr);
    if (status != 0)
        return status;

    // The PINs stay on the card: the view holds them again, once each.
    const CBuffer& aodf = described[2].content;
    CharArray records(static_cast<size_t>(aodf.GetLength()));
    if (!records.empty())
        std::memcpy(records.data(), aodf.GetLPBYTE(), records.size());
    if (CLogicalCardView* view = getLogicalCardView())
        view->removeAllCredential();
    // A directory file can be longer than its records, as UpdateP15ObjectFileDesc fills the rest
    // with FF, so the parser gets the length from recordsLength and not the file size.
    return parseAndStoreAuthenticationObjectChoice(
        records.data(), recordsLength(records.data(), static_cast<unsigned int>(records.size())));
}
