/*
 * Carries one sign request from checking its fields to a reply holding a signature or a result
 * code. The page's information is confirmed first, then a module is chosen and its tokens are
 * searched for the given certificate. After that each attempt gets a new panel, and the PIN goes
 * to the card either from the panel's field or from the reader through a PinPadWorker. The local
 * count of tries links the attempts: a wrong PIN lowers it, a blocked PIN sets it to zero, and the
 * loop ends there.
 */
#include "npapi/PINPanel.h"

#include <memory>
#include <optional>
#include <vector>

#include "common/BaseException.h"
#include "common/Hex.h"
#include "common/Logger.h"
#include "common/PKCS11CardManager.h"
#include "common/PKCS11Path.h"
#include "common/Translations.h"
#include "npapi/CertificateValues.h"
#include "npapi/IPinPanelFactory.h"
#include "npapi/PanelText.h"
#include "npapi/PinPadWorker.h"

namespace
{

const char kFunction[] = "+[PINPanel show:cert:]";
const size_t kMaxInfoLength = 500;

PennonDictionary result(const std::string& code)
{
    return {{"result", code}};
}

// A missing key reads as empty text, so callers treat absent and empty alike.
std::string valueOf(const PennonDictionary& dictionary, const std::string& key)
{
    auto it = dictionary.find(key);
    return it != dictionary.end() ? it->second : std::string();
}

// A non-zero signingBit() selects the signing prompt with the module's signPinName; otherwise the
// authentication prompt and authPinName are used.
std::string promptFor(const CertificateValues& values, const Pkcs11ModuleChoice& module, bool pinpad)
{
    if (values.signingBit() != 0)
        return paneltext::withPinName(Translations::translate(pinpad ? "sign PIN pinpad" : "sign PIN"),
                                      module.signPinName);
    return paneltext::withPinName(Translations::translate(pinpad ? "auth PIN pinpad" : "auth PIN"),
                                  module.authPinName);
}

std::string triesLine(bool firstAttempt, int tries)
{
    const std::string prefix = firstAttempt ? std::string() : Translations::translate("incorrect PIN2");
    return prefix + Translations::translate("tries left") + " " + std::to_string(tries);
}

} // namespace

PennonDictionary PINPanel::show(const PennonDictionary& request, const std::string& cert,
                                IPinPanelFactory& panels)
{
    return show(request, cert, panels, [] { return getPkcs11ModulePath(); });
}

PennonDictionary PINPanel::show(const PennonDictionary& request, const std::string& cert,
                                IPinPanelFactory& panels, const ModuleChoice& chooseModule)
{
    auto hashEntry = request.find("hash");
    // Two hex digits make one byte, so a hash text of odd length such as "abc" is refused before
    // anything is shown.
    if (hashEntry == request.end() || request.find("cert") == request.end() ||
        paneltext::utf16Length(hashEntry->second) % 2 != 0)
        return result("invalid_argument");
    const std::string origin = paneltext::oneLine(valueOf(request, "origin"));
    const std::string info = valueOf(request, "info");
    if (!info.empty())
    {
        // Exactly 500 units are still shown; 501 are answered with technical_error and no window.
        if (paneltext::utf16Length(info) > kMaxInfoLength)
            return result("technical_error");
        if (!panels.confirmInfo(info, origin))
            return result("user_cancel");
    }

    // Chosen only after the confirmation, so a request the user declines never looks for a module.
    const Pkcs11ModuleChoice module = chooseModule();
    // Declared before everything that uses it, so it goes last: after the
    // pin-pad worker has been joined.
    std::unique_ptr<PKCS11CardManager> manager;
    std::vector<unsigned char> hash;
    std::optional<Token> chosen;
    try
    {
        hash = fromHex(hashEntry->second);
        manager = std::make_unique<PKCS11CardManager>(module.path);
        const std::vector<unsigned char> certificate = fromHex(cert);
        for (const Token& token : manager->tokens())
        {
            // The whole encoded certificate must match byte for byte, and the first token that has
            // it wins. The token is copied out, so it stays usable after the loop over the list.
            if (token.cert == certificate)
            {
                chosen = token;
                break;
            }
        }
    }
    catch (const BaseException& e)
    {
        writeLogLine(kFunction, __FILE__, __LINE__, "Exception: %s", e.what());
        return result(e.code);
    }
    if (!chosen)
        return result("invalid_argument");
    const Token& token = *chosen;

    const CertificateValues values(token.cert);
    int tries = token.retry;
    bool firstAttempt = true;
    // A token with no tries left is reported as blocked without opening a panel.
    if (tries < 1)
        return result("pin_blocked");
    // With one try left, a wrong PIN brings the count to 0 and the loop falls through to
    // pin_blocked. Input the card code refuses as AuthenticationBadInput costs no try and leads to
    // another panel.
    while (tries > 0)
    {
        std::unique_ptr<IPinPanel> panel =
            panels.create(promptFor(values, module, token.pinpad), token.pinpad);
        if (!panel)
            return result("technical_error");
        panel->setMinPinLen(token.minPinLen);
        panel->setName(values.commonName());
        panel->setOrigin(origin);
        // Starting from 3 tries, the first panel has no message; after one wrong PIN the next
        // shows the "incorrect PIN2" text followed by the tries line ending in 2.
        if (tries <= 2)
            panel->setMessage(triesLine(firstAttempt, tries));

        // After the panel, so it is joined before the panel goes.
        PennonDictionary workerReply;
        std::unique_ptr<PinPadWorker> worker;
        if (token.pinpad)
        {
            panel->startCountdown();
            worker = std::make_unique<PinPadWorker>(*manager, token, hash, tries, workerReply, *panel);
        }
        // Both the countdown and the worker are running by now; should the worker finish first,
        // the panel keeps its answer and ends as soon as it is modal.
        const bool stopped = panel->runModal();
        // Only after this join may tries and workerReply be read. It waits for the card's answer
        // even when the user has cancelled or the countdown has run out.
        if (worker)
            worker->join();
        if (!stopped)
            return result("user_cancel");

        if (token.pinpad)
        {
            // An empty reply means the worker met a wrong, blocked or refused PIN; tries then
            // decides whether another panel follows.
            if (!workerReply.empty())
                return workerReply;
        }
        else
        {
            try
            {
                // The PIN lives only inside this try block, so it is wiped before a next panel is
                // made, also when sign() throws.
                const SecretPin pin = panel->takePin();
                const std::vector<unsigned char> signature = manager->sign(token, hash, pin.c_str());
                return {{"signature", toHex(signature)}, {"result", "ok"}};
            }
            catch (const AuthenticationBadInput&)
            {
            }
            catch (const AuthenticationError&)
            {
                --tries;
            }
            catch (const PinBlockedException&)
            {
                tries = 0;
            }
            catch (const BaseException& e)
            {
                writeLogLine(kFunction, __FILE__, __LINE__, "Exception: %s", e.what());
                return result(e.code);
            }
        }
        firstAttempt = false;
    }
    return result("pin_blocked");
}
