/*
 * Entry points of the module image: they load the settings, hand out card modules, look up dialog
 * texts and close the trace log. getCardModule and DllInit both go through loadModuleSettings, so
 * either may come first. At unload the destructor of gDllHandler runs DllExit, even if a caller
 * has already called that export.
 */
#include "QelPIVMod.h"

#include <mutex>

#include "PIVCardModule.h"
#include "Toolbox/CLogger.h"
#include "Toolbox/CVelkaSettings.h"

void* hResource = nullptr;

namespace
{

// Only its destructor matters: it closes the trace log when the image unloads.
class DllHandler
{
public:
    ~DllHandler() { DllExit(); }
};

// Shared by all callers of loadModuleSettings: threads arriving during the first load wait until
// it has finished.
std::once_flag settingsOnce;
DllHandler gDllHandler;

} // namespace

void loadModuleSettings()
{
    // VelkaSettings lives in another unit of this image, so it is loaded at
    // first use rather than from a static initialiser that might run first.
    std::call_once(settingsOnce, []() { VelkaSettings.load(); });
}

ICardModuleBase* getCardModule()
{
    loadModuleSettings();
    // A new module for each call; the image keeps no pointer to it, so its lifetime is in the
    // caller's hands.
    return new PIVCardModule();
}

int DllInit()
{
    loadModuleSettings();
    // call_once drops the result of the load it runs, so load is called again to get a value to
    // return.
    return VelkaSettings.load();
}

void DllExit()
{
    // The last line must be written before close shuts the log.
    CLogger::getInstance(__FILE__, __LINE__)->writeLogs(SEV_INFO, "QelPIVMod.dll DLL PROCESS DETACH\r\n");
    CLogger::close();
}

// Returns string literals, which live as long as the image is loaded and must not be freed or
// changed.
const char* WQ_LoadStringFromId(unsigned int id)
{
    switch (id)
    {
    case 1000:
        return "Password";
    case 1001:
        return "Admin. password";
    case 1002:
        return "New password";
    case 1003:
        return "Enter the new admin. password";
    case 1004:
        return "Confirm the new password";
    case 1005:
        return "Confirm the new admin. password";
    case 1006:
        return "Change password";
    case 1007:
        return "Cardholder verification";
    case 1250:
        return "You must enter a number between 1 and 9";
    case 1251:
        return "The first and the second passwords are different. Please confirm the new password";
    case 9000:
        return "VORMAX - Error";
    case 9001:
        return "VORMAX - Warning";
    case 9002:
        return "The new password must be different from the old one. Please enter a new value";
    case 9004:
        return "The new password does not fulfilled all the constraints of the PIN policy";
    case 9005:
        // 9005 to 9008, 9010 and 9011 are printf formats that take one int; changing the
        // placeholder means changing the code that fills it.
        return "- %d different character(s) compared to the old one\t";
    case 9006:
        return "- %d uppercase letter(s)\t\t\t\t";
    case 9007:
        return "- %d digit(s)    \t\t\t\t\t";
    case 9008:
        return "- %d special character(s)\t\t\t\t";
    case 9009:
        return "OK";
    case 9010:
        return "Min password length : %d";
    case 9011:
        return "Max password length : %d";
    case 9012:
        return "Unblock password";
    case 9013:
        return "Please enter the password";
    case 9014:
        return "Signature password";
    case 9015:
        return "Enter the new signature password";
    case 9016:
        return "Retype the signature password";
    case 9017:
        return "Signature admin. password";
    case 9019:
        return "Password type";
    case 9022:
        return "Pairing Code";
    case 9023:
        return "Pairing Code verification";
    // As unsigned values, -2 and -1 become 0xFFFFFFFE and 0xFFFFFFFF, so these two cannot collide
    // with the small numbers above.
    case 0xFFFFFFFEu:
        return "Remaining tries:";
    case 0xFFFFFFFFu:
        return "Cancel";
    default:
        // Unassigned numbers such as 9003 or 9018 end here, so callers must expect null.
        return nullptr;
    }
}
