// One file of a virtual card's file system: a DF (with children, optionally
// an application with a DF name) or an EF, transparent or record based.
//
// Attributes are plain members: a description fills them, the card changes
// contents and records while it runs. The tree owns its children; parents
// are linked by addChild.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "VcardTypes.h"

namespace pcsctest
{

class CCardFile
{
public:
    enum class Type
    {
        Df,
        Transparent,
        LinearFixed,
        LinearVariable,
        Cyclic
    };

    // Access condition of reading or updating an EF.
    struct Access
    {
        enum class Kind
        {
            Always,
            Never,
            Pin
        };
        Kind kind = Kind::Always;
        std::uint8_t pin = 0; // PIN reference that must be verified
    };

    static constexpr std::size_t DEFAULT_MAX_RECORDS = 254;

    Type type = Type::Df;
    std::optional<std::uint16_t> fid; // an application may have none
    Bytes aid;                        // DF name
    std::uint8_t sfi = 0;             // short EF identifier, 0 = none
    Bytes fci, fcp;                   // answers to SELECT; empty = built from the attributes
    Bytes content;                    // transparent EF: the whole file, its size is the file size
    std::vector<Bytes> records;       // record EF; a cyclic EF keeps record 1 (newest) first
    std::size_t recordLength = 0;     // fixed and cyclic: every record; variable: the maximum
    std::size_t maxRecords = DEFAULT_MAX_RECORDS;
    Access read, update;

    static std::unique_ptr<CCardFile> makeDf(std::optional<std::uint16_t> fid, Bytes aid = {});
    static std::unique_ptr<CCardFile> makeTransparent(std::uint16_t fid, Bytes content, std::size_t size = 0);
    static std::unique_ptr<CCardFile> makeRecordFile(Type type, std::uint16_t fid, std::size_t recordLength,
                                                     std::vector<Bytes> records = {},
                                                     std::size_t maxRecords = DEFAULT_MAX_RECORDS);

    bool isDf() const { return type == Type::Df; }
    bool isRecordFile() const { return type != Type::Df && type != Type::Transparent; }

    CCardFile* addChild(std::unique_ptr<CCardFile> child);
    // Unlinks the child and hands it over; nullptr when it is none of ours.
    std::unique_ptr<CCardFile> removeChild(const CCardFile* child);
    const std::vector<std::unique_ptr<CCardFile>>& getChildren() const { return m_children; }
    CCardFile* getParent() const { return m_parent; }
    CCardFile* findChild(std::uint16_t fid) const;
    CCardFile* findChildByAid(const Bytes& aid) const;
    CCardFile* findChildBySfi(std::uint8_t sfi) const;
    // Depth-first, this file first.
    void collect(std::vector<CCardFile*>& out);

    // Deep copy; the copy has no parent.
    std::unique_ptr<CCardFile> clone() const;

private:
    std::vector<std::unique_ptr<CCardFile>> m_children;
    CCardFile* m_parent = nullptr;
};

} // namespace pcsctest
