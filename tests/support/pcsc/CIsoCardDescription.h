// What a generic ISO 7816-4 virtual card holds: its ATR, its file system
// (MF, DFs and applications, EFs with contents or records) and its PINs.
//
// Filled in code, or parsed from a small text form, one item per line:
//
//   # comment
//   atr 3B 8A 80 01 56 45 4C 4B 41 2D 49 53 4F 31 17
//   option data-without-le        # T=1: answer data even to a command without Le
//   df 3F00/5015 aid=A000000063504B43532D3135 [fci=HEX] [fcp=HEX]
//   df 3F00/aid:A000000308000010000100        # an application without FID
//   ef 3F00/5015/5031 [size=N] [data=HEX|"text"] [sfi=N] [read=R] [update=R] [fci=] [fcp=]
//   records 3F00/2F00 fixed|variable|cyclic length=N [max=N] [sfi=N] [read=R] [update=R]
//   record 3F00/2F00 HEX|"text"   # appends a record
//   pin 81 value="1234" [tries=3] [unblock=82] [min=N] [max=N]
//
// A path starts at the MF (3F00); each further element is a FID (four hex
// digits) or aid:HEX for a DF known by name only. Parents come first. Access
// rules R are always, never or pin:REF. Numbers are decimal or 0x-hex.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "CCardFile.h"
#include "CPinObject.h"

namespace pcsctest
{

class CIsoCardDescription
{
public:
    // T=1, historical bytes "VELKA-ISO1".
    static Bytes getDefaultAtr();

    Bytes atr;
    std::unique_ptr<CCardFile> mf;
    std::map<std::uint8_t, CPinObject> pins;
    bool dataWithoutLe = false;

    // An empty MF and the default ATR.
    CIsoCardDescription();
    CIsoCardDescription(const CIsoCardDescription& other);
    CIsoCardDescription& operator=(const CIsoCardDescription& other);
    CIsoCardDescription(CIsoCardDescription&&) = default;
    CIsoCardDescription& operator=(CIsoCardDescription&&) = default;

    // Adds a PIN with all its tries left.
    CPinObject& addPin(std::uint8_t reference, Bytes value, unsigned tries = 3,
                       std::uint8_t unblockReference = 0);
    // The file at "3F00/..." or nullptr.
    CCardFile* findFile(const std::string& path) const;

    // False with a message naming the line on a bad description.
    static bool parse(const std::string& text, CIsoCardDescription& out, std::string* error);
    static bool load(const std::string& path, CIsoCardDescription& out, std::string* error);
};

} // namespace pcsctest
