#ifndef PENNON_WXPINPANELS_H
#define PENNON_WXPINPANELS_H

#include "npapi/IPinPanelFactory.h"

// The sign request's windows on screen: the PIN dialogs and the
// information alert.
class WxPinPanels : public IPinPanelFactory
{
public:
    // The pin-pad countdown steps once a second.
    WxPinPanels() = default;
    explicit WxPinPanels(int tickMs) : m_tickMs(tickMs) {}

    std::unique_ptr<IPinPanel> create(const std::string& prompt, bool pinpad) override;
    bool confirmInfo(const std::string& info, const std::string& origin) override;

private:
    int m_tickMs = 1000;
};

#endif
