// velka_vcard: a generic ISO 7816-4 virtual card as a program of its own.
//
//   velka_vcard --port N [--netns PATH] [--trace FILE] [--label TEXT] DESCRIPTION
//
// Inserts the card described in DESCRIPTION (CIsoCardDescription's text
// form) into the vpcd reader on 127.0.0.1:N, in the network namespace PATH
// (e.g. /proc/<pcscd pid>/ns/net) when given. It runs until pcscd closes the
// connection; killing it removes the card.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "CApduTrace.h"
#include "CIsoCard.h"
#include "CIsoCardDescription.h"
#include "CVpcdConnection.h"

using namespace pcsctest;

int main(int argc, char** argv)
{
    std::string description, netns, trace, label = "vcard";
    long port = -1;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--port" && hasValue)
            port = std::strtol(argv[++i], nullptr, 0);
        else if (arg == "--netns" && hasValue)
            netns = argv[++i];
        else if (arg == "--trace" && hasValue)
            trace = argv[++i];
        else if (arg == "--label" && hasValue)
            label = argv[++i];
        else if (arg[0] != '-' && description.empty())
            description = arg;
        else
            port = -2;
    }
    if (port <= 0 || port > 65535 || description.empty())
    {
        std::fprintf(stderr, "usage: %s --port N [--netns PATH] [--trace FILE] [--label TEXT] DESCRIPTION\n",
                     argv[0]);
        return 2;
    }
    CIsoCardDescription parsed;
    std::string error;
    if (!CIsoCardDescription::load(description, parsed, &error))
    {
        std::fprintf(stderr, "%s: %s\n", description.c_str(), error.c_str());
        return 2;
    }
    int netnsFd = -1;
    if (!netns.empty() && (netnsFd = ::open(netns.c_str(), O_RDONLY | O_CLOEXEC)) < 0)
    {
        std::perror(netns.c_str());
        return 2;
    }
    CIsoCard card(parsed);
    std::shared_ptr<CApduTrace> traceFile;
    if (!trace.empty())
        traceFile = std::make_shared<CApduTrace>(trace);
    CVpcdConnection connection(card, traceFile, label);
    if (!connection.connect(static_cast<std::uint16_t>(port), netnsFd, &error))
    {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    connection.run();
    return 0;
}
