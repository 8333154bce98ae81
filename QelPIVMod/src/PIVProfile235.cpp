/*
 * Takes the key containers from the card's own announcement and empties a card by overwriting its
 * keys and certificates with empty values. readContainerIndex runs the discovery first and adds
 * containers from its result; showsKeySlot then decides how a slot without a certificate appears.
 * cleanToken sends its writes one by one through putEmpty and finally clears the logical view.
 */
#include "PIVProfile235.h"

#include "IReader.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "PIVCardModule.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CAPDUResponse.h"

namespace
{

const int kMinimumContent = 4;
// Two header bytes, seven policies and the rest of the object's value.
const int kChvObjectLength = 28;
const int kChvPolicies = 7;
const unsigned char kGetResponseClass = 0x00;

const unsigned char kKeySlots[] = {0x9A, 0x9B, 0x9C, 0x9D, 0x9E};
const unsigned char kFirstRetiredKey = 0x82;
const unsigned char kLastRetiredKey = 0x95;
const unsigned int kCertificates[] = {0x5FC105, 0x5FC101, 0x5FC10A, 0x5FC10B};
// The key history object 5FC10C sits before these and stays.
const unsigned int kFirstRetiredCertificate = 0x5FC10D;
const unsigned int kLastRetiredCertificate = 0x5FC120;

// An empty value under the tag; what the card answers does not matter.
void putEmpty(PIVCardModule& module, IReader& reader, const CString& data)
{
    // PutDataCommand needs the PIV builder; with another builder type nothing is sent.
    PIVCmdBuilder* builder = dynamic_cast<PIVCmdBuilder*>(module.getApduBuilder());
    if (builder == nullptr)
        return;
    builder->SetDefaultClassId(0x00);
    CAPDUCommand command = builder->PutDataCommand(0x3F, 0xFF, data);
    CAPDUResponse answer;
    CAPDUResponse status;
    reader.transmitSecureAPDU(&module, command, answer, status, kGetResponseClass, 0, 0);
}

} // namespace

PIVProfile235::PIVProfile235(ICardModuleBase* module) : PIVPersonalisationDesc(module) {}

PIVProfile235::~PIVProfile235() = default;

unsigned int PIVProfile235::readContainerIndex(short)
{
    PIVCardModule* module = getPIVModule();
    if (module == nullptr)
        return 0;
    const unsigned int status = module->readKeyContainerDiscovery();
    // A failed discovery is passed up before any container is added; without a module the result
    // is 0 and nothing is added.
    if (status != 0)
        return status;
    addAnnouncedKeys(*module);
    return 0;
}

// Content under four bytes is cut to length 0, which marks the slot as having no certificate;
// three bytes become none, four stay.
bool PIVProfile235::showsKeySlot(PIVCardModule&, CBuffer& data)
{
    // Every announced key is shown, with the record's algorithm when there
    // is no certificate.
    if (data.GetLength() < kMinimumContent)
        data.SetLength(0);
    return true;
}

unsigned int PIVProfile235::readCHVManagement(ChvManagementInfo& info)
{
    return readChvObject(info, kChvObjectLength, kChvPolicies, false);
}

unsigned int PIVProfile235::cleanToken(PinHolder*, unsigned int)
{
    PIVCardModule* module = getPIVModule();
    IReader* reader = module != nullptr ? module->getReader() : nullptr;
    if (reader != nullptr)
    {
        CString data;
        for (unsigned char reference : kKeySlots)
        {
            // Slot 9A gives 5C029A025300: a two-byte tag 9A02, then 53 with length 0.
            data.Format("5C02%02X025300", reference);
            putEmpty(*module, *reader, data);
        }
        // Covers 82 to 95 inclusive, 20 slots, matching the 20 retired certificates 5FC10D to
        // 5FC120 below.
        for (unsigned int reference = kFirstRetiredKey; reference <= kLastRetiredKey; ++reference)
        {
            data.Format("5C02%02X025300", reference);
            putEmpty(*module, *reader, data);
        }
        for (unsigned int tag : kCertificates)
        {
            // Certificate tags take three bytes, so 5FC105 gives 5C035FC1055300.
            data.Format("5C03%06X5300", tag);
            putEmpty(*module, *reader, data);
        }
        for (unsigned int tag = kFirstRetiredCertificate; tag <= kLastRetiredCertificate; ++tag)
        {
            data.Format("5C03%06X5300", tag);
            putEmpty(*module, *reader, data);
        }
    }
    // Outside the reader check, so the view ends empty with or without a reader.
    m_logicalCardView->removeAllContainer();
    m_logicalCardView->removeAllObject();
    return 0;
}
