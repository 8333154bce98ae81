#ifndef VELKA_CRYPTOKIGUISVRFRAME_H
#define VELKA_CRYPTOKIGUISVRFRAME_H

#include <sys/types.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/socket.h>

#include <vector>

class wxDialog;
class wxTextCtrl;
class CRequestLine;

// The hidden frame of the dialog server: owns the listening socket, greets
// each client of our own user and serves its requests with one modal dialog
// each. A request of another connection may be served on top of a dialog;
// each connection's loss takes down only its own dialog.
class CryptokiGuiSvrFrame : public wxFrame
{
public:
    static constexpr int kServerId = 100;
    static constexpr int kSocketId = 101;

    explicit CryptokiGuiSvrFrame(const wxString& socketPath);
    ~CryptokiGuiSvrFrame() override;

    bool isListening() const;
    wxString getLog() const;
    // The dialog of the innermost request being served, if any.
    wxDialog* getCurrentDialog() const;

    void OnQuit(wxCommandEvent& event);
    void OnServerEvent(wxSocketEvent& event);
    void OnSocketEvent(wxSocketEvent& event);
    // Serves one request; false when the connection was lost meanwhile.
    bool ReceiveData(wxSocketBase* socket);

private:
    struct ServedRequest
    {
        wxSocketBase* socket;
        wxDialog* dialog;
        bool lost;
        // The modal loop of its dialog, known once a request is served on
        // top of it; an outer loop can only be left once it runs again.
        wxEventLoopBase* loop;
        bool mustLeaveLoop;
    };

    bool openListener(const wxString& path);
    void log(const wxString& text);
    // Shows the dialog as the request's own; its result, wxID_CANCEL when
    // the connection was lost.
    int showModal(ServedRequest& request, wxDialog* dialog);
    void endDialog(ServedRequest& request);
    // Destroys the request's dialog once it is shown and answered.
    void closeDialog(ServedRequest& request);
    // Writes the reply unless the connection is gone.
    void reply(ServedRequest& request, const char* text, size_t length);
    // "O " and one or two values; "E 1" when that would not fit the reply
    // buffer. The buffer is wiped.
    void replyValues(ServedRequest& request, const char* first, const char* second);

    void serveGetPin(ServedRequest& request, CRequestLine& line);
    void serveGetPinCombo(ServedRequest& request, CRequestLine& line);
    void serveGetMultiPin(ServedRequest& request, CRequestLine& line);
    void serveDisplayMessage(ServedRequest& request, CRequestLine& line);
    void serveDisplayPinPad(ServedRequest& request, CRequestLine& line);

    wxSocketServer* m_server;
    wxTextCtrl* m_log;
    std::vector<ServedRequest*> m_served;
    wxString m_socketPath;
    bool m_listening;
    dev_t m_socketDevice;
    ino_t m_socketInode;

    wxDECLARE_EVENT_TABLE();
};

#endif
