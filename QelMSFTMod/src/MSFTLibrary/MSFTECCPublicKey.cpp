/*
 * Passes construction to the view key base, which supplies the behaviour.
 */
#include "MSFTLibrary/MSFTECCPublicKey.h"

MSFTECCPublicKey::MSFTECCPublicKey(ICardModuleBase* module) : CViewECCPublicKey(module) {}

MSFTECCPublicKey::~MSFTECCPublicKey() {}
