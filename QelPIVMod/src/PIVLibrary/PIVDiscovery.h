#ifndef VELKA_PIV_PIVDISCOVERY_H
#define VELKA_PIV_PIVDISCOVERY_H

#include <cstddef>
#include <string>
#include <vector>

#include "PIVLibrary/DataContainerInfo.h"
#include "PIVLibrary/KeyContainerInfo.h"

// Readers of the objects a PIV card describes itself with. Each reads only
// within the bytes it is given.
namespace PIVDiscovery
{

// A discovery object whose body is not a whole number of records, or whose
// header does not fit the bytes read.
const unsigned int FORMAT_ERROR = 0xFFFFFFFF;
const size_t KEY_RECORD_SIZE = 12;
const size_t DATA_RECORD_SIZE = 9;

// The body of an object 'tag L ...' (one-byte length, 81 L or 82 L L): its
// offset and length; false when the header or the stated length does not
// fit. A body shorter than what was read ends at its stated length.
bool objectBody(const unsigned char* data, size_t length, size_t& offset, size_t& bodyLength);

// Appends the records of 3FF7 or 3FF6 to the list; 0 or FORMAT_ERROR, and
// then nothing is appended.
unsigned int parseKeyContainers(const unsigned char* data, size_t length, std::vector<KeyContainerInfo>& out);
unsigned int parseDataContainers(const unsigned char* data, size_t length,
                                 std::vector<DataContainerInfo>& out);

// The key history object (5FC10C): C1 keys with on-card certificates, C2
// keys with off-card certificates, F3 the URL of the off-card ones. Only
// the elements present are written.
void parseKeyHistory(const unsigned char* data, size_t length, int& onCard, int& offCard, std::string& url);

} // namespace PIVDiscovery

#endif
