/*
 * Passes the module to PIVManagementKey, which supplies the key's behaviour.
 */
#include "PIVLibrary/PIVAESKey.h"

PIVAESKey::PIVAESKey(ICardModuleBase* module) : PIVManagementKey(module) {}

PIVAESKey::~PIVAESKey() {}
