#ifndef PENNON_PINPANEL_H
#define PENNON_PINPANEL_H

#include <functional>
#include <string>

#include "common/Pkcs11ModuleChoice.h"
#include "npapi/PennonDictionary.h"

class IPinPanelFactory;

// A "SIGN" request: the page's information confirmed, the token holding the
// chosen certificate found, the PIN asked for (on the keyboard or the
// reader's pin pad) and the hash signed, wrong PINs retried while tries
// remain. Main thread only.
class PINPanel
{
public:
    using ModuleChoice = std::function<Pkcs11ModuleChoice()>;

    // {"signature": hex, "result": "ok"}, otherwise {"result": code}. The
    // module is the one of the present card.
    static PennonDictionary show(const PennonDictionary& request, const std::string& cert,
                                 IPinPanelFactory& panels);
    // The same with the module chosen by the caller.
    static PennonDictionary show(const PennonDictionary& request, const std::string& cert,
                                 IPinPanelFactory& panels, const ModuleChoice& chooseModule);
};

#endif
