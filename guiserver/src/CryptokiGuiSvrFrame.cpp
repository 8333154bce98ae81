/*
 * Listens on a Unix socket and answers each request by showing a dialog and writing back its
 * result. OnServerEvent accepts and greets a client, OnSocketEvent reacts to its data or loss, and
 * ReceiveData passes one request to a serve method. A modal dialog runs its own event loop, so
 * these handlers can be re-entered while a request waits. m_served tracks the requests in
 * progress, innermost last; its entries live on the call stack of ReceiveData.
 */
#include "CryptokiGuiSvrFrame.h"

#include <openssl/crypto.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <wx/combobox.h>
#include <wx/image.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/sckaddr.h>
#include <wx/textctrl.h>

#include <algorithm>

#include "CRequestLine.h"
#include "CSecretUtf8.h"
#include "P11MultiPinDialog.h"
#include "P11PinComboDialog.h"
#include "P11PinDialog.h"
#include "P11PinPadDialog.h"
#include "Toolbox/CGuiChannel.h"
#include "Toolbox/CGuiProtocol.h"

namespace
{

const size_t kBufferSize = CGuiProtocol::kBufferSize;

// True when a server already answers at the path.
bool isServedElsewhere(const char* path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd == -1)
        return false;
    struct sockaddr_un address;
    memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path, sizeof(address.sun_path) - 1);
    bool answered = connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return answered;
}

} // namespace

wxBEGIN_EVENT_TABLE(CryptokiGuiSvrFrame, wxFrame) EVT_MENU(wxID_EXIT, CryptokiGuiSvrFrame::OnQuit)
    EVT_SOCKET(CryptokiGuiSvrFrame::kServerId, CryptokiGuiSvrFrame::OnServerEvent)
        EVT_SOCKET(CryptokiGuiSvrFrame::kSocketId, CryptokiGuiSvrFrame::OnSocketEvent) wxEND_EVENT_TABLE()

            CryptokiGuiSvrFrame::CryptokiGuiSvrFrame(const wxString& socketPath)
    : wxFrame(nullptr, wxID_ANY, _("CryptokiGui Server"), wxDefaultPosition, wxSize(0, 0),
              wxBORDER_NONE | wxFRAME_NO_TASKBAR),
      m_server(nullptr), m_log(nullptr), m_listening(false), m_socketDevice(0), m_socketInode(0)
{
    // Once per process, though a process may build more than one frame.
    if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr)
        wxInitAllImageHandlers();
    // Created before the listener because log() writes to it whether or not listening succeeds.
    m_log = new wxTextCtrl(this, wxID_ANY, _("CryptokiGui Server\n"), wxDefaultPosition, wxDefaultSize,
                           wxTE_MULTILINE | wxTE_READONLY);
    if (openListener(socketPath))
    {
        log(_("Server listening.\n\n"));
        m_server->SetEventHandler(*this, kServerId);
        m_server->SetNotify(wxSOCKET_CONNECTION_FLAG);
        m_server->Notify(true);
    }
    else
    {
        log(_("Could not listen at the specified port !\n\n"));
    }
}

CryptokiGuiSvrFrame::~CryptokiGuiSvrFrame()
{
    for (ServedRequest* request : m_served)
        endDialog(*request);
    if (m_server != nullptr)
    {
        m_server->Notify(false);
        delete m_server;
        m_server = nullptr;
    }
    // Only our own socket file goes; another instance may have replaced it.
    struct stat st;
    if (m_listening && lstat(m_socketPath.fn_str(), &st) == 0 && st.st_dev == m_socketDevice &&
        st.st_ino == m_socketInode)
        unlink(m_socketPath.fn_str());
}

bool CryptokiGuiSvrFrame::openListener(const wxString& path)
{
    m_socketPath = path;
    wxCharBuffer name = path.fn_str();
    struct sockaddr_un probe;
    // The array must hold the path and its terminating zero, so a length equal to its size is
    // refused too: of the 108 bytes on Linux, 107 are left for the path.
    if (path.empty() || strlen(name.data()) >= sizeof(probe.sun_path))
        return false;
    struct stat st;
    // lstat examines the path itself, so a symbolic link counts as something other than a socket
    // and is refused, not followed.
    if (lstat(name, &st) == 0)
    {
        // Never take over a live server, nor remove what is not a socket.
        if (!S_ISSOCK(st.st_mode) || st.st_uid != geteuid() || isServedElsewhere(name))
            return false;
        // Binding fails while a file exists at the path, so the leftover of a dead server goes
        // first.
        unlink(name);
    }
    wxUNIXaddress address;
    address.Filename(path);
    // The mask applies while binding creates the socket file, leaving group and others no
    // permission bits (0777 becomes 0700). It covers the whole process, so the previous one is
    // restored at once.
    mode_t previous = umask(077);
    m_server = new wxSocketServer(address, wxSOCKET_NONE);
    umask(previous);
    if (!m_server->IsOk() || lstat(name, &st) != 0)
        return false;
    m_socketDevice = st.st_dev;
    m_socketInode = st.st_ino;
    m_listening = true;
    return true;
}

bool CryptokiGuiSvrFrame::isListening() const
{
    return m_listening;
}

wxString CryptokiGuiSvrFrame::getLog() const
{
    return m_log->GetValue();
}

wxDialog* CryptokiGuiSvrFrame::getCurrentDialog() const
{
    // Walks from the newest request back and skips those without a dialog, such as a message box,
    // which is never recorded.
    for (auto it = m_served.rbegin(); it != m_served.rend(); ++it)
    {
        if ((*it)->dialog != nullptr)
            return (*it)->dialog;
    }
    return nullptr;
}

void CryptokiGuiSvrFrame::log(const wxString& text)
{
    m_log->AppendText(text);
    // The hidden log is also the program's standard error; it never holds
    // an entered value.
    fputs(text.utf8_str(), stderr);
    fflush(stderr);
}

void CryptokiGuiSvrFrame::OnQuit(wxCommandEvent&)
{
    Close(true);
}

void CryptokiGuiSvrFrame::OnServerEvent(wxSocketEvent& event)
{
    wxString entry = _("OnServerEvent: ");
    if (event.GetSocketEvent() == wxSOCKET_CONNECTION)
        entry += _("wxSOCKET_CONNECTION\n");
    else
        entry += _("Unexpected event !\n");
    log(entry);

    // Accept(false) does not wait, so a client that has already gone gives null instead of
    // blocking the event loop.
    wxSocketBase* socket = m_server->Accept(false);
    if (socket == nullptr)
    {
        log(_("Error: couldn't accept a new connection\n\n"));
        return;
    }
    // A client of another user sees nothing, not even the greeting.
    if (!CGuiChannel::isPeerOwnUser(static_cast<int>(socket->GetSocket())))
    {
        log(_("Refused a client of another user\n\n"));
        socket->Destroy();
        return;
    }
    log(_("New client connection accepted\n\n "));
    socket->Write(CGuiProtocol::kGreeting, static_cast<wxUint32>(strlen(CGuiProtocol::kGreeting)));
    socket->SetEventHandler(*this, kSocketId);
    socket->SetNotify(wxSOCKET_INPUT_FLAG | wxSOCKET_LOST_FLAG);
    socket->Notify(true);
}

void CryptokiGuiSvrFrame::OnSocketEvent(wxSocketEvent& event)
{
    wxSocketBase* socket = event.GetSocket();
    wxString entry = _("OnSocketEvent: ");
    switch (event.GetSocketEvent())
    {
    case wxSOCKET_INPUT:
        entry += _("wxSOCKET_INPUT\n");
        break;
    case wxSOCKET_LOST:
        entry += _("wxSOCKET_LOST\n");
        break;
    default:
        entry += _("Unexpected event !\n");
        break;
    }
    log(entry);

    if (event.GetSocketEvent() == wxSOCKET_INPUT)
    {
        // Input events stay off while the request is served. Otherwise the dialog's loop could
        // deliver this client's next data and nest a second request on the same connection. Loss
        // is still reported.
        socket->SetNotify(wxSOCKET_LOST_FLAG);
        // False means the wxSOCKET_LOST branch has already called Destroy on this socket from
        // within the dialog's loop, so it must not be used again.
        if (ReceiveData(socket))
            socket->SetNotify(wxSOCKET_INPUT_FLAG | wxSOCKET_LOST_FLAG);
    }
    else if (event.GetSocketEvent() == wxSOCKET_LOST)
    {
        log(_("Deleting socket.\n\n"));
        // When the client's own dialog is up, this runs inside that dialog's loop. The flag is set
        // before the socket goes, so the waiting call treats the result as a cancel and writes
        // nothing.
        for (ServedRequest* request : m_served)
        {
            if (request->socket == socket)
            {
                request->lost = true;
                endDialog(*request);
            }
        }
        socket->Destroy();
    }
}

// Suppose A's dialog is up and B's is on top. Losing B ends the active loop directly. Losing A
// hides its dialog and sets mustLeaveLoop; once B is done and A's loop runs again, ReceiveData
// schedules its exit and A's ShowModal returns.
void CryptokiGuiSvrFrame::endDialog(ServedRequest& request)
{
    if (request.dialog == nullptr || !request.dialog->IsModal())
        return;
    // The toolkit hides a dialog at once but leaves only the running modal
    // loop; an outer one is left when the requests above it are done.
    if (request.loop != nullptr && request.loop != wxEventLoopBase::GetActive())
        request.mustLeaveLoop = true;
    request.dialog->EndModal(wxID_CANCEL);
}

int CryptokiGuiSvrFrame::showModal(ServedRequest& request, wxDialog* dialog)
{
    // Stored even when the client is already lost, because closeDialog destroys the dialog it
    // finds here.
    request.dialog = dialog;
    if (request.lost)
        return wxID_CANCEL;
    int result = dialog->ShowModal();
    // The client may vanish during ShowModal, so the flag is read again; an OK then still counts
    // as a cancel and no PIN is encoded.
    return request.lost ? wxID_CANCEL : result;
}

void CryptokiGuiSvrFrame::closeDialog(ServedRequest& request)
{
    // Needs a prior showModal, which sets the pointer. It is cleared first so that endDialog and
    // getCurrentDialog no longer find a dialog on its way out; Destroy may defer the deletion
    // itself to the event loop.
    wxDialog* dialog = request.dialog;
    request.dialog = nullptr;
    dialog->Destroy();
}

void CryptokiGuiSvrFrame::reply(ServedRequest& request, const char* text, size_t length)
{
    if (!request.lost)
        request.socket->Write(text, static_cast<wxUint32>(length));
}

void CryptokiGuiSvrFrame::replyValues(ServedRequest& request, const char* first, const char* second)
{
    char buffer[kBufferSize];
    const char* values[] = {first, second};
    size_t length = CGuiProtocol::buildReply(values, second != nullptr ? 2 : 1, buffer, sizeof(buffer));
    reply(request, buffer, length);
    OPENSSL_cleanse(buffer, sizeof(buffer));
}

bool CryptokiGuiSvrFrame::ReceiveData(wxSocketBase* socket)
{
    ServedRequest request = {socket, nullptr, false, nullptr, false};
    // This request has not opened a loop yet, so the active one still belongs to the request
    // beneath. It is recorded for endDialog to compare with later.
    if (!m_served.empty() && m_served.back()->loop == nullptr)
        m_served.back()->loop = wxEventLoopBase::GetActive();
    m_served.push_back(&request);

    char* buffer = new char[kBufferSize];
    // Zeroing the buffer and reading one byte less than its size keeps the data terminated,
    // however much arrives.
    memset(buffer, 0, kBufferSize);
    socket->Read(buffer, kBufferSize - 1);
    log(wxString::Format(_("Client says: %d\n"), static_cast<int>(socket->LastCount())));
    log(_("Sending the data back\n"));

    {
        CRequestLine line(buffer);
        OPENSSL_cleanse(buffer, kBufferSize);
        const std::string& command = line.getCommand();
        if (command == "GETPINVALUE" || command == "GETPAIRINGCODEVALUE")
            serveGetPin(request, line);
        else if (command == "GETPINCOMBOVALUE")
            serveGetPinCombo(request, line);
        else if (command == "GETMULTIPINVALUE")
            serveGetMultiPin(request, line);
        else if (command == "DISPLAYMESSAGE")
            serveDisplayMessage(request, line);
        else if (command == "DISPLAYPINPAD")
            serveDisplayPinPad(request, line);
    }
    delete[] buffer;

    m_served.erase(std::remove(m_served.begin(), m_served.end(), &request), m_served.end());
    if (!m_served.empty())
    {
        // This is now the request directly beneath. Only one level is unwound here: with A, B and
        // C stacked and both A and B lost, C's return releases B, and B's return then releases A.
        ServedRequest* outer = m_served.back();
        if (outer->mustLeaveLoop && outer->loop == wxEventLoopBase::GetActive())
        {
            outer->mustLeaveLoop = false;
            outer->loop->ScheduleExit(wxID_CANCEL);
        }
    }
    return !request.lost;
}

void CryptokiGuiSvrFrame::serveGetPin(ServedRequest& request, CRequestLine& line)
{
    // Each call takes the next parameter, so these lines follow the order of the request. They
    // cannot move into the constructor call below, since C++ does not fix the order in which
    // arguments are evaluated.
    wxString title = line.GetStringParam();
    wxString message = line.GetStringParam();
    wxString pinLabel = line.GetStringParam();
    long tries = line.GetIntegerParam();
    long minLength = line.GetIntegerParam();
    long maxLength = line.GetIntegerParam();
    wxString cancelLabel = line.GetStringParam();
    wxString triesLabel = line.GetStringParam();
    P11PinDialog* dialog =
        new P11PinDialog(title, message, pinLabel, tries, minLength, maxLength, cancelLabel, triesLabel);
    int result = showModal(request, dialog);
    if (result == wxID_OK)
    {
        // Reading the PIN empties the field, and the encoded copies are wiped at the end of this
        // block, after the reply is written.
        CSecretUtf8 pin(dialog->getPinField());
        replyValues(request, pin.getBase64(), nullptr);
    }
    else
    {
        dialog->getPinField()->Clear();
        log(_("Cancel\n"));
        reply(request, CGuiProtocol::kCancelled, strlen(CGuiProtocol::kCancelled));
    }
    closeDialog(request);
}

void CryptokiGuiSvrFrame::serveGetPinCombo(ServedRequest& request, CRequestLine& line)
{
    wxString title = line.GetStringParam();
    wxString message = line.GetStringParam();
    wxString pinTypeLabel = line.GetStringParam();
    wxString pinLabel = line.GetStringParam();
    long tries = line.GetIntegerParam();
    long minLength = line.GetIntegerParam();
    long maxLength = line.GetIntegerParam();
    wxString cancelLabel = line.GetStringParam();
    wxString triesLabel = line.GetStringParam();
    long choiceEnabled = line.GetIntegerParam();
    long preselected = line.GetIntegerParam();
    P11PinComboDialog* dialog = new P11PinComboDialog(title, message, pinTypeLabel, pinLabel, tries,
                                                      minLength, maxLength, cancelLabel, triesLabel);
    wxComboBox* list = dialog->getPinTypeList();
    // Only the lowest bit counts: 1 and 3 enable the list, 0 and 2 lock it, and -1 enables it
    // because its lowest bit is set.
    list->Enable((choiceEnabled & 1) != 0);
    // The list has two items; any other index leaves it without a choice.
    if (preselected >= 0 && preselected < static_cast<long>(list->GetCount()))
        list->SetSelection(static_cast<int>(preselected));
    int result = showModal(request, dialog);
    if (result == wxID_OK)
    {
        // The index goes out in the same form as the PIN: choice 1 becomes the text "1", which is
        // MQ== in base64.
        CSecretUtf8 index(wxString::Format(wxT("%d"), list->GetSelection()));
        CSecretUtf8 pin(dialog->getPinField());
        replyValues(request, index.getBase64(), pin.getBase64());
    }
    else
    {
        dialog->getPinField()->Clear();
        reply(request, CGuiProtocol::kCancelled, strlen(CGuiProtocol::kCancelled));
    }
    closeDialog(request);
}

void CryptokiGuiSvrFrame::serveGetMultiPin(ServedRequest& request, CRequestLine& line)
{
    wxString title = line.GetStringParam();
    wxString message = line.GetStringParam();
    wxString oldLabel = line.GetStringParam();
    wxString newLabel = line.GetStringParam();
    wxString confirmLabel = line.GetStringParam();
    long tries = line.GetIntegerParam();
    long minLength = line.GetIntegerParam();
    long maxLength = line.GetIntegerParam();
    wxString cancelLabel = line.GetStringParam();
    P11MultiPinDialog* dialog = new P11MultiPinDialog(title, message, oldLabel, newLabel, confirmLabel, tries,
                                                      minLength, maxLength, cancelLabel);
    int result = showModal(request, dialog);
    if (result == wxID_OK)
    {
        CSecretUtf8 oldPin(dialog->getOldPinField());
        CSecretUtf8 newPin(dialog->getNewPinField());
        replyValues(request, oldPin.getBase64(), newPin.getBase64());
    }
    else
    {
        log(_("Cancel\n"));
        reply(request, CGuiProtocol::kCancelled, strlen(CGuiProtocol::kCancelled));
    }
    // Both outcomes need this: after OK the confirmation is still in its field, and after a cancel
    // all three may hold text.
    for (wxTextCtrl* field :
         {dialog->getOldPinField(), dialog->getNewPinField(), dialog->getConfirmPinField()})
        field->Clear();
    closeDialog(request);
}

void CryptokiGuiSvrFrame::serveDisplayMessage(ServedRequest& request, CRequestLine& line)
{
    wxString message = line.GetStringParam();
    wxString caption = line.GetStringParam();
    wxString kind = line.GetStringParam();
    long style = wxOK | wxCENTRE | wxSTAY_ON_TOP;
    if (kind == wxT("ERROR"))
        style |= wxICON_ERROR;
    else if (kind == wxT("WARNING"))
        style |= wxICON_WARNING;
    else
        style |= wxICON_NONE;
    wxMessageBox(message, caption, style, nullptr);
    reply(request, CGuiProtocol::kDone, strlen(CGuiProtocol::kDone));
}

void CryptokiGuiSvrFrame::serveDisplayPinPad(ServedRequest& request, CRequestLine& line)
{
    wxString title = line.GetStringParam();
    wxString message = line.GetStringParam();
    long tries = line.GetIntegerParam();
    // Unlike the other requests, this one is answered before its dialog appears, so the client can
    // carry on while the notice is up. The dialog's result is not sent; a client takes the notice
    // down by closing its connection, which leads to endDialog.
    reply(request, CGuiProtocol::kDone, strlen(CGuiProtocol::kDone));
    P11PinPadDialog* dialog = new P11PinPadDialog(title, message, tries);
    showModal(request, dialog);
    closeDialog(request);
}
