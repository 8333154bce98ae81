/*
 * Creates the probe object on first use and returns that one.
 */
#include "ProbeCore.h"

CProbeSingleton& CProbeSingleton::getInstance()
{
    static CProbeSingleton instance;
    return instance;
}
