/*
 * Keeps a tree of directories and files and the current selection that card commands work on. Each
 * node is owned by its parent's child list, while the selection, the parent links and the failure
 * scripts are plain pointers into the tree. Lookups skip nodes scripted as missing, though these
 * stay in the tree and return after clearFailures. Read and write refusals are only recorded here;
 * the code that plays the card commands has to ask for them.
 */
#include "p15card/CMemoryCard.h"

#include <algorithm>
#include <cctype>

namespace
{

bool sameName(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
    {
        // The cast matters: tolower is undefined for negative values, which a plain char above
        // 0x7F can be.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Searches depth first, the node before its children, and needs the whole identifier to match; a
// leading part isn't enough.
CMemoryCard::Node* findAid(CMemoryCard::Node* node, const CMemoryCard::Bytes& aid)
{
    if (node->directory && !node->aid.empty() && node->aid == aid)
        return node;
    for (auto& child : node->children)
    {
        if (CMemoryCard::Node* found = findAid(child.get(), aid))
            return found;
    }
    return nullptr;
}

} // namespace

CMemoryCard::CMemoryCard() : m_root(new Node()), m_currentFile(nullptr), m_writesDenied(false)
{
    m_root->fileId = 0x3F00;
    m_root->name = "MF";
    m_root->directory = true;
    // The root is selected from the start and is the one node of the tree without a parent.
    m_currentDirectory = m_root.get();
}

// A null parent means the root. A child with the same identifier is destroyed first with its
// subtree, so pointers to it become invalid; an equal name alone replaces nothing.
CMemoryCard::Node* CMemoryCard::addChild(Node* parent, std::unique_ptr<Node> node)
{
    if (parent == nullptr)
        parent = m_root.get();
    auto& children = parent->children;
    children.erase(std::remove_if(children.begin(), children.end(),
                                  [&](const std::unique_ptr<Node>& c) { return c->fileId == node->fileId; }),
                   children.end());
    node->parent = parent;
    children.push_back(std::move(node));
    // The node lives behind a unique_ptr, so this pointer stays good when the list grows and moves
    // its elements.
    return children.back().get();
}

bool CMemoryCard::removeChild(Node* directory, unsigned int fileId)
{
    Node* child = findChild(directory, fileId);
    if (child == nullptr)
        return false;
    // The selection has to leave the child before the erase frees it: the file becomes unselected,
    // and the directory falls back to the one that held it.
    if (m_currentFile == child)
        m_currentFile = nullptr;
    if (m_currentDirectory == child)
        m_currentDirectory = directory;
    auto& children = child->parent->children;
    children.erase(std::remove_if(children.begin(), children.end(),
                                  [&](const std::unique_ptr<Node>& c) { return c.get() == child; }),
                   children.end());
    return true;
}

CMemoryCard::Node* CMemoryCard::addDirectory(Node* parent, unsigned int fileId, const std::string& name,
                                             const Bytes& aid)
{
    std::unique_ptr<Node> node(new Node());
    node->fileId = fileId;
    node->name = name;
    node->directory = true;
    node->aid = aid;
    return addChild(parent, std::move(node));
}

CMemoryCard::Node* CMemoryCard::addFile(Node* parent, unsigned int fileId, const std::string& name,
                                        const Bytes& content)
{
    std::unique_ptr<Node> node(new Node());
    node->fileId = fileId;
    node->name = name;
    node->content = content;
    return addChild(parent, std::move(node));
}

CMemoryCard::Node* CMemoryCard::addRecordFile(Node* parent, unsigned int fileId, const std::string& name,
                                              const std::vector<Bytes>& records)
{
    std::unique_ptr<Node> node(new Node());
    node->fileId = fileId;
    node->name = name;
    node->recordFile = true;
    node->records = records;
    return addChild(parent, std::move(node));
}

CMemoryCard::Node* CMemoryCard::findChild(Node* directory, unsigned int fileId)
{
    if (directory == nullptr)
        return nullptr;
    for (auto& child : directory->children)
    {
        if (child->fileId == fileId && !isMissing(child.get()))
            return child.get();
    }
    return nullptr;
}

CMemoryCard::Node* CMemoryCard::findChild(Node* directory, const std::string& name)
{
    if (directory == nullptr)
        return nullptr;
    for (auto& child : directory->children)
    {
        if (sameName(child->name, name) && !isMissing(child.get()))
            return child.get();
    }
    return nullptr;
}

CMemoryCard::Node* CMemoryCard::findDirectoryByAid(const Bytes& aid)
{
    Node* found = findAid(m_root.get(), aid);
    // isMissing also answers true for null, so this covers a failed search as well as a scripted
    // one.
    return isMissing(found) ? nullptr : found;
}

void CMemoryCard::setCurrentDirectory(Node* directory)
{
    m_currentDirectory = directory != nullptr ? directory : m_root.get();
    // Changing directory drops the selected file, so a read needs a new file selection first.
    m_currentFile = nullptr;
}

// Lifts the scripted failures only; contents, selection and counters stay as they are.
void CMemoryCard::clearFailures()
{
    m_readDenied.clear();
    m_missing.clear();
    m_shortReads.clear();
    m_writesDenied = false;
}

CMemoryCard::Bytes CMemoryCard::readableContent(Node* file) const
{
    Bytes bytes;
    if (file == nullptr)
        return bytes;
    if (file->recordFile)
    {
        for (const Bytes& record : file->records)
            bytes.insert(bytes.end(), record.begin(), record.end());
    }
    else
        bytes = file->content;
    auto cut = m_shortReads.find(file);
    // A limit only shortens: 10 bytes with a limit of 4 give the first 4, with a limit of 20 all
    // 10.
    if (cut != m_shortReads.end() && cut->second < bytes.size())
        bytes.resize(cut->second);
    return bytes;
}
