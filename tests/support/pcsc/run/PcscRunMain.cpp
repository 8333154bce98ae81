// velka_pcsc_run: runs one command against a private pcscd with virtual
// readers and cards, for the README's main-job command and end-to-end tests.
//
//   velka_pcsc_run [--readers N] [--card K[=DESCRIPTION]]... [--card-manager] [--card-key PEM]
//                  [--piv-card K]... [--sorvan-card K]... [--minidriver-card K]...
//                  [--sorvan22-card K]... [--parvis-card K]... -- COMMAND [ARGUMENT...]
//
// Starts a sandbox with N readers (default 2), puts a card into each reader K
// named by --card (the generic ISO card with the default ATR, or the card of
// a CIsoCardDescription file), runs COMMAND with PCSCLITE_CSOCK_NAME pointing
// at the sandbox, then removes the cards and stops pcscd. Without --card,
// reader 0 gets the default card. With --card-manager the cards also answer
// a card manager's identification (CPLC of a "Nimbo v8.1", serial 012AB3FF);
// with --card-key they also hold the RSA key pair of that PEM file, as the
// test card module's card (CKeyPairCard.h). --piv-card puts the virtual PIV
// card (CPivCard.h: its default keys, PIN 123456, a self-signed certificate
// for each key) into reader K instead, --sorvan-card the virtual Sorvan V3
// card (CSorvanV3Card.h: its PKCS#15 application, user PIN 1234, SO PIN
// 87654321, all three PINs under SCP01 keyed by the test transport key
// 404142434445464748494A4B4C4D4E4F), --minidriver-card the virtual
// minidriver-layout card (CMinidriverCard.h: ATR historical bytes
// "VELKA-MSFT", PIN 123456, administrator value 0102030405060708, no key
// yet, an empty file directory with cardcf, mscp/cmapfile and mkci),
// --sorvan22-card the virtual Sorvan 2.2 card (CSorvan22Card.h: user PIN
// 1234, SO PIN 87654321, one container with an RSA 2048 key pair made for
// the run, labelled "sorvan22-key" with CKA_ID 01, and a public data object
// "sorvan22-notes"), --parvis-card the virtual Parvis Classic card with
// secure messaging on (CParvisClassicCard.h: user PIN 1234, PUK 12345678,
// its key file 8008 written under the test key-encryption key
// 0F1E2D3C4B5A69788796A5B4C3D2E1F0, which the command's settings must give
// as ParvisClassic/KeyEncryptionKey).
// Exits with the command's status, 77 where
// the sandbox is not permitted, 2 on bad arguments, 1 on any other failure.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "CIdentificationCard.h"
#include "CIsoCard.h"
#include "CIsoCardDescription.h"
#include "CPcscSandbox.h"
#include "CVpcdConnection.h"
#include "cards/keypair/CKeyPairCard.h"
#include "cards/minidriver/CMinidriverCard.h"
#include "cards/parvis/CParvisClassicCard.h"
#include "cards/piv/CPivCard.h"
#include "cards/sorvan/CSorvanV3Card.h"
#include "cards/sorvan22/CSorvan22Card.h"

using namespace pcsctest;

namespace
{

struct CardRequest
{
    unsigned reader = 0;
    std::string description;
};

int usage(const char* program)
{
    std::fprintf(stderr,
                 "usage: %s [--readers N] [--card K[=DESCRIPTION]]... [--card-manager] [--card-key PEM] "
                 "[--piv-card K]... [--sorvan-card K]... [--minidriver-card K]... [--sorvan22-card K]... "
                 "[--parvis-card K]... -- COMMAND [ARGUMENT...]\n",
                 program);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    CPcscSandbox::Options options;
    std::vector<CardRequest> requests;
    std::vector<unsigned> pivReaders;
    std::vector<unsigned> sorvanReaders;
    std::vector<unsigned> minidriverReaders;
    std::vector<unsigned> sorvan22Readers;
    std::vector<unsigned> parvisReaders;
    bool cardManager = false;
    std::string keyFile;
    int first = -1;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--")
        {
            first = i + 1;
            break;
        }
        if (arg == "--readers" && i + 1 < argc)
        {
            const long readers = std::strtol(argv[++i], nullptr, 10);
            if (readers < 1 || readers > static_cast<long>(CPcscSandbox::MAX_READERS))
                return usage(argv[0]);
            options.readers = static_cast<unsigned>(readers);
        }
        else if (arg == "--card-manager")
        {
            cardManager = true;
        }
        else if (arg == "--card-key" && i + 1 < argc)
        {
            cardManager = true;
            keyFile = argv[++i];
        }
        else if (arg == "--piv-card" && i + 1 < argc)
        {
            pivReaders.push_back(static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10)));
        }
        else if (arg == "--sorvan-card" && i + 1 < argc)
        {
            sorvanReaders.push_back(static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10)));
        }
        else if (arg == "--minidriver-card" && i + 1 < argc)
        {
            minidriverReaders.push_back(static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10)));
        }
        else if (arg == "--sorvan22-card" && i + 1 < argc)
        {
            sorvan22Readers.push_back(static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10)));
        }
        else if (arg == "--parvis-card" && i + 1 < argc)
        {
            parvisReaders.push_back(static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10)));
        }
        else if (arg == "--card" && i + 1 < argc)
        {
            const std::string value = argv[++i];
            CardRequest request;
            const std::string::size_type equals = value.find('=');
            request.reader =
                static_cast<unsigned>(std::strtoul(value.substr(0, equals).c_str(), nullptr, 10));
            if (equals != std::string::npos)
                request.description = value.substr(equals + 1);
            requests.push_back(request);
        }
        else
        {
            return usage(argv[0]);
        }
    }
    if (first < 0 || first >= argc)
        return usage(argv[0]);
    if (requests.empty() && pivReaders.empty() && sorvanReaders.empty() && minidriverReaders.empty() &&
        sorvan22Readers.empty() && parvisReaders.empty())
        requests.push_back(CardRequest());
    for (const std::vector<unsigned>* readers :
         {&pivReaders, &sorvanReaders, &minidriverReaders, &sorvan22Readers, &parvisReaders})
        for (unsigned reader : *readers)
            if (reader >= options.readers)
                return usage(argv[0]);

    EVP_PKEY* key = nullptr;
    if (!keyFile.empty() && (key = CKeyPairCard::loadKey(keyFile)) == nullptr)
    {
        std::fprintf(stderr, "%s: no RSA private key\n", keyFile.c_str());
        return 2;
    }
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> keyHolder(key, EVP_PKEY_free);
    std::vector<std::unique_ptr<CIsoCard>> cards;
    for (const CardRequest& request : requests)
    {
        if (request.reader >= options.readers)
            return usage(argv[0]);
        CIsoCardDescription description;
        std::string error;
        if (!request.description.empty() &&
            !CIsoCardDescription::load(request.description, description, &error))
        {
            std::fprintf(stderr, "%s: %s\n", request.description.c_str(), error.c_str());
            return 2;
        }
        if (key != nullptr)
            cards.push_back(std::make_unique<CKeyPairCard>(
                description, makeCplc(0x4790, 0x6B64, 0x8231, 0x6090, 0x009B, 0x012AB3FF),
                Bytes{0xDF, 0x64, 0x02, 0x12, 0x34}, key));
        else if (cardManager)
            cards.push_back(std::make_unique<CIdentificationCard>(
                description, makeCplc(0x4790, 0x6B64, 0x8231, 0x6090, 0x009B, 0x012AB3FF),
                Bytes{0xDF, 0x64, 0x02, 0x12, 0x34}));
        else
            cards.push_back(std::make_unique<CIsoCard>(description));
    }

    CPcscSandbox sandbox(options);
    if (!sandbox.start())
    {
        std::fprintf(stderr, "velka_pcsc_run: %s\n", sandbox.getError().c_str());
        return sandbox.isUnavailable() ? 77 : 1;
    }
    std::vector<std::unique_ptr<pivcard::CPivCard>> pivCards;
    for (size_t i = 0; i < pivReaders.size(); ++i)
    {
        pivCards.push_back(std::make_unique<pivcard::CPivCard>(pivcard::PivCardDescription()));
        pivCards.back()->addCertificates({0x9A, 0x9C, 0x9D, 0x9E}, {});
    }
    std::vector<std::unique_ptr<sorvancard::CSorvanV3Card>> sorvanCards;
    sorvancard::CSorvanV3Card::Options sorvanOptions;
    sorvanOptions.smPins = {sorvancard::CSorvanV3Card::USER, sorvancard::CSorvanV3Card::SIGNATURE,
                            sorvancard::CSorvanV3Card::ADMIN};
    for (size_t i = 0; i < sorvanReaders.size(); ++i)
        sorvanCards.push_back(std::make_unique<sorvancard::CSorvanV3Card>(sorvanOptions));
    std::vector<std::unique_ptr<minidrivercard::CMinidriverCard>> minidriverCards;
    for (size_t i = 0; i < minidriverReaders.size(); ++i)
        minidriverCards.push_back(std::make_unique<minidrivercard::CMinidriverCard>(
            minidrivercard::MinidriverCardDescription::emptyToken()));
    std::vector<std::unique_ptr<sorvan22card::CSorvan22Card>> sorvan22Cards;
    for (size_t i = 0; i < sorvan22Readers.size(); ++i)
    {
        sorvan22card::Sorvan22CardDescription personalised;
        EVP_PKEY* made = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048));
        if (made == nullptr)
            return 1;
        personalised.addKeyPair(made, {0x01}, "sorvan22-key", "sorvan22-container");
        EVP_PKEY_free(made);
        const std::string notes = "Notes on the virtual Sorvan 2.2 card.";
        personalised.addData("sorvan22-notes", "velka_pcsc_run", Bytes(notes.begin(), notes.end()), false);
        sorvan22Cards.push_back(std::make_unique<sorvan22card::CSorvan22Card>(personalised));
    }
    std::vector<std::unique_ptr<parviscard::CParvisClassicCard>> parvisCards;
    for (size_t i = 0; i < parvisReaders.size(); ++i)
    {
        parviscard::ParvisClassicCardDescription secured =
            parviscard::ParvisClassicCardDescription::secureMessaging();
        secured.label = "Parvis Classic";
        parvisCards.push_back(std::make_unique<parviscard::CParvisClassicCard>(secured));
    }
    std::vector<std::pair<unsigned, CVirtualCard*>> placed;
    for (size_t i = 0; i < requests.size(); ++i)
        placed.emplace_back(requests[i].reader, cards[i].get());
    for (size_t i = 0; i < pivReaders.size(); ++i)
        placed.emplace_back(pivReaders[i], pivCards[i].get());
    for (size_t i = 0; i < sorvanReaders.size(); ++i)
        placed.emplace_back(sorvanReaders[i], sorvanCards[i].get());
    for (size_t i = 0; i < minidriverReaders.size(); ++i)
        placed.emplace_back(minidriverReaders[i], minidriverCards[i].get());
    for (size_t i = 0; i < sorvan22Readers.size(); ++i)
        placed.emplace_back(sorvan22Readers[i], sorvan22Cards[i].get());
    for (size_t i = 0; i < parvisReaders.size(); ++i)
        placed.emplace_back(parvisReaders[i], parvisCards[i].get());
    std::vector<std::unique_ptr<CVpcdConnection>> inserted;
    for (const auto& [reader, card] : placed)
    {
        inserted.push_back(sandbox.insertCard(reader, *card));
        if (!inserted.back())
        {
            std::fprintf(stderr, "velka_pcsc_run: %s\n", sandbox.getError().c_str());
            return 1;
        }
    }
    std::fflush(nullptr);

    const pid_t child = fork();
    if (child < 0)
    {
        std::perror("velka_pcsc_run: fork");
        return 1;
    }
    if (child == 0)
    {
        execvp(argv[first], argv + first);
        std::perror(argv[first]);
        _exit(127);
    }
    int status = 0;
    pid_t waited;
    do
        waited = waitpid(child, &status, 0);
    while (waited < 0 && errno == EINTR);
    inserted.clear();
    sandbox.stop();
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 1;
}
