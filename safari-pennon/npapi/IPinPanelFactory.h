#ifndef PENNON_IPINPANELFACTORY_H
#define PENNON_IPINPANELFACTORY_H

#include <memory>
#include <string>

#include "npapi/IPinPanel.h"

// The windows a sign request shows.
class IPinPanelFactory
{
public:
    virtual ~IPinPanelFactory() = default;

    // The PIN panel or the pin-pad panel with its prompt; null when it
    // cannot be made.
    virtual std::unique_ptr<IPinPanel> create(const std::string& prompt, bool pinpad) = 0;
    // The page's information text with buttons "OK" and "Cancel" and the
    // asking page's origin; true for OK.
    virtual bool confirmInfo(const std::string& info, const std::string& origin) = 0;
};

#endif
