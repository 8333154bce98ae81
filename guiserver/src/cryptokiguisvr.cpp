/*
 * Supplies the program's entry point, which creates and runs CryptokiGuiSvrApp.
 */
#include "CryptokiGuiSvrApp.h"

wxIMPLEMENT_APP(CryptokiGuiSvrApp);
