#ifndef PENNON_PANELTEXT_H
#define PENNON_PANELTEXT_H

#include <cstddef>
#include <string>

// Text rules of the host's panels. Lengths count UTF-16 units, as the page's
// texts are measured.
namespace paneltext
{

size_t utf16Length(const std::string& utf8);
size_t utf16Length(const std::wstring& text);

// Only the characters Unicode counts as decimal digits, in order.
std::wstring digitsOnly(const std::wstring& text);

// A page's text made one plain line: line breaks and other control
// characters become spaces.
std::string oneLine(const std::string& utf8);

// Every "@PIN@" replaced by name.
std::string withPinName(std::string text, const std::string& name);

} // namespace paneltext

#endif
