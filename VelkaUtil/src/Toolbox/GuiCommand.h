#ifndef VELKA_GUICOMMAND_H
#define VELKA_GUICOMMAND_H

#include <list>

#include "Toolbox/CSecureString.h"
#include "Toolbox/tCallParam.h"

// Client side of the PIN dialog protocol: one request line, one reply.
// Result 0: the server answered "O" (values in results); 1: cancelled or no
// server; 6: any other failure. With keepOpen and a place for the socket the
// connection is left open for HideGuiDialog, and only then is the socket
// stored there.
int ExecuteGuiCommand(const char* command, const std::list<tCallParam>& params,
                      std::list<CSecureString>& results, bool keepOpen, int* socketOut);

// Ends the dialog of a connection left open.
int HideGuiDialog(int socket);

// Shows a message through the server and returns once the user closed it
// (at once without a server). Flags 0x10: error, 0x20: warning.
void MessageBox(void* window, const char* text, const char* caption, unsigned int flags);

#endif
