#ifndef ALGOS_HASHOIDS_H
#define ALGOS_HASHOIDS_H

// Dotted object identifiers of the digests, as the factory of CHash matches them.
namespace Algos
{

extern const char* pkiMD2;
extern const char* pkiMD4;
extern const char* pkiMD5;
extern const char* oiwsec_sha1;
extern const char* RIPEMD_160;
extern const char* RIPEMD_128;
extern const char* SHA_256;
extern const char* SHA_384;
extern const char* SHA_512;

} // namespace Algos

#endif
