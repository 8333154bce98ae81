#ifndef VELKA_TEST_CMEMORYCARD_H
#define VELKA_TEST_CMEMORYCARD_H

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

// An ISO 7816-4 file system held in memory: directories with an
// identifier, a name and optionally an application identifier, and
// transparent or record files. It keeps the current selection like a card
// does, and can be scripted to fail: reads refused for security (EF by EF),
// every write refused, a file missing, a read that returns fewer bytes than
// the file holds.
class CMemoryCard
{
public:
    typedef std::vector<unsigned char> Bytes;

    struct Node
    {
        unsigned int fileId = 0;
        std::string name;
        bool directory = false;
        Bytes aid;                  // directories selectable by name
        bool recordFile = false;    // files
        Bytes content;              // transparent files
        std::vector<Bytes> records; // record files
        Node* parent = nullptr;
        std::vector<std::unique_ptr<Node>> children;
    };

    CMemoryCard();

    Node* getRoot() { return m_root.get(); }

    Node* addDirectory(Node* parent, unsigned int fileId, const std::string& name,
                       const Bytes& aid = Bytes());
    // Replaces a file of that identifier in the directory.
    Node* addFile(Node* parent, unsigned int fileId, const std::string& name, const Bytes& content);
    Node* addRecordFile(Node* parent, unsigned int fileId, const std::string& name,
                        const std::vector<Bytes>& records);

    // Deletes the child of that identifier; false when there is none.
    bool removeChild(Node* directory, unsigned int fileId);

    // Direct children; names are compared without regard to letter case.
    Node* findChild(Node* directory, unsigned int fileId);
    Node* findChild(Node* directory, const std::string& name);
    Node* findDirectoryByAid(const Bytes& aid);

    // Selection, as the card keeps it.
    Node* getCurrentDirectory() { return m_currentDirectory; }
    Node* getCurrentFile() { return m_currentFile; }
    void setCurrentDirectory(Node* directory);
    void setCurrentFile(Node* file) { m_currentFile = file; }

    // Scripted failures.
    void denyRead(Node* file) { m_readDenied.insert(file); }
    void setWritesDenied(bool denied) { m_writesDenied = denied; }
    void setMissing(Node* node) { m_missing.insert(node); }
    void setShortRead(Node* file, unsigned int bytes) { m_shortReads[file] = bytes; }
    void clearFailures();

    bool isReadDenied(Node* file) const { return m_readDenied.count(file) != 0; }
    bool areWritesDenied() const { return m_writesDenied; }
    bool isMissing(Node* node) const { return node == nullptr || m_missing.count(node) != 0; }
    // The bytes a read of the whole file gives (a record file: its records
    // one after another), cut by a scripted short read.
    Bytes readableContent(Node* file) const;

    // Counts of the commands the card answered, for tests to check.
    int readCount = 0;
    int writeCount = 0;

private:
    Node* addChild(Node* parent, std::unique_ptr<Node> node);

    std::unique_ptr<Node> m_root;
    Node* m_currentDirectory;
    Node* m_currentFile;
    std::set<Node*> m_readDenied;
    std::set<Node*> m_missing;
    std::map<Node*, unsigned int> m_shortReads;
    bool m_writesDenied;
};

#endif
