// pcsc_sandbox_probe: one sandbox in a process of its own, for tests that
// need two sandboxes at once (a process talks to one pcscd only).
//
//   pcsc_sandbox_probe READERS READER ATR ROUNDS
//
// Starts a sandbox with READERS readers, inserts an ISO card with ATR into
// READER, prints "ready", waits for a line on stdin, then runs ROUNDS
// write/read rounds with a pattern of its own and checks what it reads back,
// the reader list and the ATR. Prints "ok" and exits 0, prints "error ..."
// and exits 1, or exits 77 where the sandbox is not permitted.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "CHex.h"
#include "CIsoCard.h"
#include "CPcscClient.h"
#include "CPcscSandbox.h"
#include "CVpcdConnection.h"

using namespace pcsctest;

namespace
{

int error(const std::string& message)
{
    std::cout << "error " << message << std::endl;
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5)
        return error("usage: pcsc_sandbox_probe READERS READER ATR ROUNDS");
    CPcscSandbox::Options options;
    options.readers = static_cast<unsigned>(std::atoi(argv[1]));
    const unsigned reader = static_cast<unsigned>(std::atoi(argv[2]));
    Bytes atr;
    if (!CHex::parse(argv[3], atr))
        return error("bad ATR");
    const int rounds = std::atoi(argv[4]);

    CPcscSandbox sandbox(options);
    if (!sandbox.start())
    {
        std::cout << "unavailable " << sandbox.getError() << std::endl;
        return sandbox.isUnavailable() ? 77 : 1;
    }
    CIsoCardDescription description;
    description.atr = atr;
    description.mf->addChild(CCardFile::makeTransparent(0x0101, {}, 64));
    CIsoCard card(description);
    auto inserted = sandbox.insertCard(reader, card);
    if (!inserted)
        return error(sandbox.getError());

    CPcscClient client;
    std::vector<std::string> names;
    if (client.listReaders(names) != SCARD_S_SUCCESS || names != sandbox.getReaderNames())
        return error("reader list is not the sandbox's own");
    if (client.connect(sandbox.getReaderName(reader)) != SCARD_S_SUCCESS)
        return error("connect failed");
    std::cout << "ready" << std::endl;
    std::string go;
    std::getline(std::cin, go);

    if (client.exchange(CHex::bytes("00 A4 00 0C 02 01 01")).status != sw::OK)
        return error("select failed");
    for (int round = 0; round < rounds; ++round)
    {
        // A pattern of this probe's own: ATR bytes and the round number.
        Bytes pattern(64);
        for (std::size_t i = 0; i < pattern.size(); ++i)
            pattern[i] = static_cast<std::uint8_t>(atr[i % atr.size()] + round + i);
        Bytes update = CHex::bytes("00 D6 00 00 40");
        update.insert(update.end(), pattern.begin(), pattern.end());
        if (client.exchange(update).status != sw::OK)
            return error("update failed in round " + std::to_string(round));
        const CCardResponse read = client.exchange(CHex::bytes("00 B0 00 00 40"));
        if (read.status != sw::OK || read.data != pattern)
            return error("read back another card's data in round " + std::to_string(round));
        Bytes seen;
        if (client.status(seen) != SCARD_S_SUCCESS || seen != atr)
            return error("ATR " + CHex::toString(seen) + " is not this probe's");
    }
    std::cout << "ok" << std::endl;
    return 0;
}
