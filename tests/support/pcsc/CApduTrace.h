// Append-only APDU trace file shared by the cards of one sandbox.
//
// Every line goes out in one write() on an O_APPEND descriptor, so cards in
// threads and card processes can share the file without interleaving lines.
#pragma once

#include <string>

#include "VcardTypes.h"

namespace pcsctest
{

class CApduTrace
{
public:
    explicit CApduTrace(const std::string& path);
    ~CApduTrace();
    CApduTrace(const CApduTrace&) = delete;
    CApduTrace& operator=(const CApduTrace&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    const std::string& getPath() const { return m_path; }
    // Everything written so far, by every writer of the file.
    std::string readText() const;

    void writeLine(const std::string& label, const std::string& text);
    // A command or response; with `headerOnly` only its first five bytes are shown.
    void writeApdu(const std::string& label, const char* direction, const Bytes& apdu, bool headerOnly);

private:
    std::string m_path;
    int m_fd = -1;
};

} // namespace pcsctest
