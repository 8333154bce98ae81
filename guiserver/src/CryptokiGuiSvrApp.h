#ifndef VELKA_CRYPTOKIGUISVRAPP_H
#define VELKA_CRYPTOKIGUISVRAPP_H

#include <wx/app.h>

// The dialog server program: one hidden frame that serves the dialog socket
// of this user. It ends when it cannot listen there.
class CryptokiGuiSvrApp : public wxApp
{
public:
    bool OnInit() override;
};

#endif
