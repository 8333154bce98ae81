// Base of every virtual card: the card side of the vpcd protocol.
//
// vpcd sends either a control byte or a command APDU; the card answers the
// get-ATR control byte and every APDU, and nothing else. Power off, power on
// and reset all end the card's session, so all three clear its volatile
// state (selection, security status, pending data), as a real card's
// power-up does. A subclass supplies the ATR and the APDU processing; the
// transport (CVpcdConnection) only moves messages.
//
// The card is driven from its connection's thread. Tests that look at or
// change a card's state from another thread take getMutex() first.
#pragma once

#include <mutex>
#include <string>

#include "VcardTypes.h"

namespace pcsctest
{

class CApduTrace;

class CVirtualCard
{
public:
    // vpcd control bytes.
    static constexpr std::uint8_t CTRL_POWER_OFF = 0x00;
    static constexpr std::uint8_t CTRL_POWER_ON = 0x01;
    static constexpr std::uint8_t CTRL_RESET = 0x02;
    static constexpr std::uint8_t CTRL_GET_ATR = 0x04;
    // A vpcd frame carries at most 65535 bytes: data plus SW1 SW2.
    static constexpr std::size_t MAX_RESPONSE_DATA = 0xFFFF - 2;

    virtual ~CVirtualCard();

    virtual Bytes getAtr() const = 0;

    // One vpcd message in; true when `reply` must be sent back.
    bool handleMessage(const Bytes& message, Bytes& reply, CApduTrace* trace, const std::string& label);

    std::recursive_mutex& getMutex() const { return m_mutex; }

    // A card whose answer chain never ends: every answer with data ends in
    // 61 00 and every GET RESPONSE gives 256 bytes and 61 00 again.
    void setEndlessResponseChain(bool endless)
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_endlessChain = endless;
    }
    // GET RESPONSE commands answered so by now.
    unsigned getEndlessChainAnswers() const
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        return m_endlessAnswers;
    }

protected:
    // One command APDU exactly as the application gave it to SCardTransmit;
    // returns data followed by SW1 SW2.
    virtual Bytes processApdu(const Bytes& command) = 0;

    // Power events; the default of each clears the volatile state.
    virtual void onPowerOff();
    virtual void onPowerOn();
    virtual void onReset();
    virtual void clearVolatileState();

    // Commands and answers whose bodies must stay out of traces (PINs, keys,
    // decrypted data). The default hides VERIFY, CHANGE REFERENCE DATA and
    // RESET RETRY COUNTER carrying data.
    virtual bool isSecretCommand(const Bytes& command) const;
    virtual bool isSecretResponse(const Bytes& command) const;

private:
    mutable std::recursive_mutex m_mutex;
    bool m_endlessChain = false;
    unsigned m_endlessAnswers = 0;
};

} // namespace pcsctest
