/*
 * Passes the module to the base template, which does the work.
 */
#include "PIVLibrary/PIVRSAPublicKey.h"

PIVRSAPublicKey::PIVRSAPublicKey(ICardModuleBase* module) : CViewRSAPublicKey(module) {}

PIVRSAPublicKey::~PIVRSAPublicKey() {}
