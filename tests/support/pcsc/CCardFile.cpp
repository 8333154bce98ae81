/*
 * Builds and searches the file tree of a virtual card. The make functions return loose nodes,
 * addChild() hands them to their DF and links them back to it, and the find functions look at
 * direct children only. Raw pointers given out stay valid while the tree owns the node, even when
 * a child list grows, because only the owning pointers move.
 */
#include "CCardFile.h"

namespace pcsctest
{

std::unique_ptr<CCardFile> CCardFile::makeDf(std::optional<std::uint16_t> fid, Bytes aid)
{
    auto f = std::make_unique<CCardFile>();
    f->type = Type::Df;
    f->fid = fid;
    f->aid = std::move(aid);
    return f;
}

std::unique_ptr<CCardFile> CCardFile::makeTransparent(std::uint16_t fid, Bytes content, std::size_t size)
{
    auto f = std::make_unique<CCardFile>();
    f->type = Type::Transparent;
    f->fid = fid;
    f->content = std::move(content);
    // The size can only enlarge the file: 4 content bytes with size 10 get 6 zero bytes, while a
    // size below 4 cuts nothing.
    if (size > f->content.size())
        f->content.resize(size, 0x00);
    return f;
}

std::unique_ptr<CCardFile> CCardFile::makeRecordFile(Type type, std::uint16_t fid, std::size_t recordLength,
                                                     std::vector<Bytes> records, std::size_t maxRecords)
{
    auto f = std::make_unique<CCardFile>();
    f->type = type;
    f->fid = fid;
    f->recordLength = recordLength;
    f->records = std::move(records);
    f->maxRecords = maxRecords;
    return f;
}

CCardFile* CCardFile::addChild(std::unique_ptr<CCardFile> child)
{
    child->m_parent = this;
    m_children.push_back(std::move(child));
    return m_children.back().get();
}

std::unique_ptr<CCardFile> CCardFile::removeChild(const CCardFile* child)
{
    for (auto it = m_children.begin(); it != m_children.end(); ++it)
    {
        if (it->get() == child)
        {
            // Ownership has to leave the slot before erase(), which would otherwise destroy the
            // file.
            std::unique_ptr<CCardFile> removed = std::move(*it);
            m_children.erase(it);
            removed->m_parent = nullptr;
            return removed;
        }
    }
    return nullptr;
}

CCardFile* CCardFile::findChild(std::uint16_t id) const
{
    for (const auto& c : m_children)
        if (c->fid && *c->fid == id)
            return c.get();
    return nullptr;
}

// Compares the whole name; SELECT by DF name does its own prefix search over collect().
CCardFile* CCardFile::findChildByAid(const Bytes& name) const
{
    for (const auto& c : m_children)
        if (c->isDf() && !c->aid.empty() && c->aid == name)
            return c.get();
    return nullptr;
}

CCardFile* CCardFile::findChildBySfi(std::uint8_t id) const
{
    for (const auto& c : m_children)
        if (!c->isDf() && c->sfi == id)
            return c.get();
    return nullptr;
}

// Appends to the list without clearing it first.
void CCardFile::collect(std::vector<CCardFile*>& out)
{
    out.push_back(this);
    for (const auto& c : m_children)
        c->collect(out);
}

// Attributes are copied one by one, so a new member of the class must be added here too. Children
// are cloned recursively, and addChild() points them at the copy instead of at the original
// parent.
std::unique_ptr<CCardFile> CCardFile::clone() const
{
    auto copy = std::make_unique<CCardFile>();
    copy->type = type;
    copy->fid = fid;
    copy->aid = aid;
    copy->sfi = sfi;
    copy->fci = fci;
    copy->fcp = fcp;
    copy->content = content;
    copy->records = records;
    copy->recordLength = recordLength;
    copy->maxRecords = maxRecords;
    copy->read = read;
    copy->update = update;
    for (const auto& c : m_children)
        copy->addChild(c->clone());
    return copy;
}

} // namespace pcsctest
