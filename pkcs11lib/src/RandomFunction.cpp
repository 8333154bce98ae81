/*
 * Exports the library's two random-number calls, passing each one's arguments unchanged to the
 * shared cryptoki engine and returning its result. The body runs as a lambda inside exportGuard,
 * with one trace line before the engine call and one after it.
 */
#include "CCryptoki.h"
#include "ExportTrace.h"

CK_EXPORT CK_RV C_SeedRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSeed, CK_ULONG ulSeedLen)
{
    return exportGuard("C_SeedRandom",
                       [&]() -> CK_RV
                       {
                           // The casts cut the handle and length to the 32 bits that %X prints;
                           // the engine still gets the full values. A length of 0x100000010 would
                           // show as 0x00000010.
                           EXPORT_TRACE(SEV_INFO, "BEGIN C_SeedRandom(0x%.8X, 0x%.8lX, 0x%.8X)\r\n",
                                        static_cast<unsigned int>(hSession), exportNumber(pSeed),
                                        static_cast<unsigned int>(ulSeedLen));
                           CK_RV rv = cryptoki.seedRandom(hSession, pSeed, ulSeedLen);
                           EXPORT_TRACE_END("END   C_SeedRandom", rv);
                           return rv;
                       });
}

CK_EXPORT CK_RV C_GenerateRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR RandomData, CK_ULONG ulRandomLen)
{
    return exportGuard("C_GenerateRandom",
                       [&]() -> CK_RV
                       {
                           // Written before the engine fills RandomData, so this line cannot hold
                           // generated bytes.
                           EXPORT_TRACE(SEV_INFO, "BEGIN C_GenerateRandom(0x%.8X, 0x%.8lX, 0x%.8X)\r\n",
                                        static_cast<unsigned int>(hSession), exportNumber(RandomData),
                                        static_cast<unsigned int>(ulRandomLen));
                           CK_RV rv = cryptoki.generateRandom(hSession, RandomData, ulRandomLen);
                           EXPORT_TRACE_END("END   C_GenerateRandom", rv);
                           return rv;
                       });
}
