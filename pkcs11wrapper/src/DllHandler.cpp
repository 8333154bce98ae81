/*
 * Ties DllInit and DllExit to the lifetime of one object.
 */
#include "DllHandler.h"

#include "QelPKCS11Wrapper.h"

DllHandler::DllHandler()
{
    DllInit();
}

DllHandler::~DllHandler()
{
    DllExit();
}
