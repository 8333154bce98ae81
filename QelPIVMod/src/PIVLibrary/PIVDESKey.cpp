/*
 * Passes the module to PIVManagementKey, which supplies the key's behaviour.
 */
#include "PIVLibrary/PIVDESKey.h"

PIVDESKey::PIVDESKey(ICardModuleBase* module) : PIVManagementKey(module) {}

PIVDESKey::~PIVDESKey() {}
