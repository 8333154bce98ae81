/*
 * Runs one signing call on its own thread and turns its outcome into a reply, a changed count of
 * tries or an abort, then ends the panel's modal run.
 */
#include "npapi/PinPadWorker.h"

#include "common/BaseException.h"
#include "common/Hex.h"
#include "common/Logger.h"
#include "common/PKCS11CardManager.h"
#include "npapi/IPinPanel.h"

// m_thread is the last member declared, so the thread starts only when the references it uses are
// bound.
PinPadWorker::PinPadWorker(const PKCS11CardManager& manager, const Token& token,
                           const std::vector<unsigned char>& hash, int& tries, PennonDictionary& reply,
                           IPinPanel& panel)
    : m_manager(manager), m_token(token), m_hash(hash), m_tries(tries), m_reply(reply), m_panel(panel),
      m_thread([this] { (*this)(); })
{
}

PinPadWorker::~PinPadWorker()
{
    join();
}

void PinPadWorker::join()
{
    if (m_thread.joinable())
        m_thread.join();
}

void PinPadWorker::operator()()
{
    bool abort = false;
    try
    {
        const std::vector<unsigned char> signature = m_manager.sign(m_token, m_hash, nullptr);
        m_reply = {{"signature", toHex(signature)}, {"result", "ok"}};
    }
    catch (const UserCancelledException&)
    {
        abort = true;
    }
    catch (const AuthenticationError&)
    {
        // The reply stays empty here, which tells the request to look at tries and perhaps ask
        // again.
        --m_tries;
    }
    catch (const PinBlockedException&)
    {
        m_tries = 0;
    }
    catch (const AuthenticationBadInput&)
    {
    }
    catch (const BaseException& e)
    {
        writeLogLine("operator()", __FILE__, __LINE__, "Exception: %s", e.what());
        m_reply = {{"result", e.code}};
    }
    catch (const std::exception& e)
    {
        // Nothing may leave the thread: the request answers instead.
        writeLogLine("operator()", __FILE__, __LINE__, "Exception: %s", e.what());
        m_reply = {{"result", "technical_error"}};
    }
    // Comes last, when reply and tries are settled. Only the user's cancel on the reader aborts;
    // errors stop the run normally so that their reply is read.
    m_panel.endFromWorker(abort);
}
