/*
 * Hands the card module to the secret-key base and adds nothing.
 */
#include "CSorvanV3DESKey.h"

CSorvanV3DESKey::CSorvanV3DESKey(ICardModuleBase* module) : CSorvanV3SecretKeyObject(module) {}

CSorvanV3DESKey::~CSorvanV3DESKey() {}
