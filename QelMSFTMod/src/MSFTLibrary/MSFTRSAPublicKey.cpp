/*
 * Passes the module to its view base and adds nothing else.
 */
#include "MSFTLibrary/MSFTRSAPublicKey.h"

MSFTRSAPublicKey::MSFTRSAPublicKey(ICardModuleBase* module) : CViewRSAPublicKey(module) {}

MSFTRSAPublicKey::~MSFTRSAPublicKey() {}
