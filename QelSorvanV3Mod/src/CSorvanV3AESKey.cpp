/*
 * Passes the module on; the secret-key template base supplies the behaviour.
 */
#include "CSorvanV3AESKey.h"

CSorvanV3AESKey::CSorvanV3AESKey(ICardModuleBase* module) : CSorvanV3SecretKeyObject(module) {}

CSorvanV3AESKey::~CSorvanV3AESKey() {}
