#ifndef PENNON_IPINPANEL_H
#define PENNON_IPINPANEL_H

#include <string>

#include "npapi/SecretPin.h"

// One attempt's panel: the PIN panel, or on a pin-pad reader the panel
// that counts down while the reader collects the PIN.
class IPinPanel
{
public:
    // The pin-pad panel's countdown starts here and gives up at zero.
    static constexpr int kCountdownStart = 30;

    virtual ~IPinPanel() = default;

    virtual void setMinPinLen(unsigned long minPinLen) = 0;
    virtual void setName(const std::string& commonName) = 0;
    virtual void setMessage(const std::string& message) = 0;
    // The page asking, as one plain line.
    virtual void setOrigin(const std::string& origin) = 0;
    // Pin pad: the countdown ticks while the panel runs.
    virtual void startCountdown() = 0;
    // Runs the panel modally, brought to the front; the panel is closed and
    // its countdown stopped when this returns. True when stopped (OK, the
    // pin-pad worker's end), false when aborted.
    virtual bool runModal() = 0;
    // PIN panel: what the field holds; the field is emptied.
    virtual SecretPin takePin() = 0;
    // From any thread: ends the modal run with stop or abort, also a run
    // that has not begun yet.
    virtual void endFromWorker(bool abort) = 0;
};

#endif
