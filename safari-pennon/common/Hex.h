#ifndef PENNON_HEX_H
#define PENNON_HEX_H

#include <string>
#include <vector>

// Certificates, hashes and signatures travel to and from the page as hex.
std::string toHex(const std::vector<unsigned char>& bytes);
// Throws InvalidArgumentException "Hex is incorrect" on an odd length or a
// character that is not a hexadecimal digit.
std::vector<unsigned char> fromHex(const std::string& hex);

#endif
