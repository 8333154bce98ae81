/*
 * Passes the module to the base class and adds nothing else.
 */
#include "PIVLibrary/PIVECCPublicKey.h"

PIVECCPublicKey::PIVECCPublicKey(ICardModuleBase* module) : CViewECCPublicKey(module) {}

PIVECCPublicKey::~PIVECCPublicKey() {}
