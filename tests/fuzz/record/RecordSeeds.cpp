// Writes the seeds of the fuzz harnesses that read card and peer answers:
// each module harness's from a session of the engine's sequence with a
// virtual card (recorded, then replayed to check it still drives the
// module the same way), the card-answer harnesses' from the answers of
// those sessions, the descriptor harness's from the PKCS#15 test card, and
// the dialog harness's from the protocol's own builders.
//   record_fuzz_seeds <corpus folder>     (tests/fuzz/corpus)
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "CIdentificationCard.h"
#include "CIsoCardDescription.h"
#include "CParvisClassicCardModule.h"
#include "IASLibrary/CIASCardModule.h"
#include "IasObjectImage.h"
#include "PIVCardModule.h"
#include "Toolbox/CGuiProtocol.h"
#include "cards/ias/CIasCardImage.h"
#include "cards/ias/CIasEccCard.h"
#include "cards/keypair/CKeyPairCard.h"
#include "cards/parvis/CParvisClassicCard.h"
#include "cards/piv/CPivCard.h"
#include "driver/CFixedRandom.h"
#include "driver/CFuzzReader.h"
#include "driver/ModuleScripts.h"
#include "module/CTestCardModule.h"
#include "p15card/CP15TestCard.h"
#include "record/CRecordingReader.h"

using Bytes = std::vector<unsigned char>;

namespace
{

// Hex text for fromHex, 16 bytes here and 32 in the next constant; recordIas hands both to the
// card image.
const char kIasTransportKey[] = "0123456789ABCDEFFEDCBA9876543210";
const char kIasAuthKeys[] = "0016FA94EB6EA63F9D7951FD88FCA98B4703AB31C1BDE5D97696E0495805C94C";

// Set by main before anything is written; each harness folder is created below it.
std::string g_root;
// Turned on when a replay differs from its recording and never reset, so one bad session is enough
// for main to return 1.
bool g_failed = false;
// Exchanges of the piv-plain session, which uses no secure messaging, so the answers hold data a
// reader can parse.
std::vector<CRecordingReader::Exchange> g_pivAnswers;
// The counterpart of g_pivAnswers for the ias-plain session.
std::vector<CRecordingReader::Exchange> g_plainAnswers;
// Exchanges of every session in the order they ran. The GET RESPONSE search relies on neighbours
// in this list having been neighbours on the card.
std::vector<CRecordingReader::Exchange> g_allAnswers;
// The certificate of key 9A, overwritten for each PIV card, so the last card's remains for
// writeAnswerSeeds. 9A is not in the list of keys whose certificates are compressed.
Bytes g_certificate;

// Takes the digits in pairs, "4F01" giving 4F 01; a single digit left at the end is dropped. Text
// that is not hex makes std::stoul throw.
Bytes fromHex(const std::string& hex)
{
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Creates the harness folder if needed and replaces a seed of the same name. Seeds from an earlier
// run under other names stay, so a smaller run does not clear the folder.
void write(const std::string& harness, const std::string& name, const Bytes& bytes)
{
    const std::string folder = g_root + "/" + harness;
    // The result is ignored because from the second seed on the folder exists already.
    mkdir(folder.c_str(), 0755);
    std::ofstream(folder + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Puts the selector byte in front, which the harnesses read as data[0] to choose a reader before
// they take the rest as its input.
Bytes selected(unsigned char selector, const Bytes& body)
{
    Bytes out(body.size() + 1);
    out[0] = selector;
    std::copy(body.begin(), body.end(), out.begin() + 1);
    return out;
}

// Cuts off the two status bytes: 70 01 AA 90 00 becomes 70 01 AA. An answer too short to hold a
// status gives an empty result, which writeAnswerSeeds skips.
Bytes dataOf(const Bytes& answer)
{
    return answer.size() >= 2 ? Bytes(answer.begin(), answer.end() - 2) : Bytes();
}

// One session of the engine's sequence on the card, kept as a seed once
// its replay makes the same exchanges and uses the whole input.
std::vector<CRecordingReader::Exchange> record(pcsctest::CVirtualCard& card,
                                               const CModuleDriver::Factory& factory,
                                               const CModuleDriver::Script& script,
                                               const std::string& harness, const std::string& name)
{
    // Both runs start from the same random state. Without this restart and the one before the
    // replay, the module could send other random values the second time and leave the recorded
    // path.
    CFixedRandom::restart();
    CRecordingReader* recorder = new CRecordingReader(card);
    CModuleDriver::run(factory(), *recorder, script);
    // All that is needed later is copied out before Release, after which the recorder must not be
    // touched.
    const Bytes seed = recorder->getRecording();
    const unsigned int exchanges = recorder->exchanges();
    std::vector<CRecordingReader::Exchange> kept = recorder->getExchanges();
    recorder->Release();

    CFixedRandom::restart();
    CFuzzReader* replay = new CFuzzReader(seed.data(), seed.size());
    CModuleDriver::run(factory(), *replay, script);
    // The replay counts as the same when it made as many exchanges and left no recorded byte
    // unread. A module that gave up early would show fewer exchanges or a rest.
    const bool same = replay->exchanges() == exchanges && replay->unread() == 0;
    std::printf("%s/%s: %u exchanges, %zu bytes, replay %s (%u exchanges, %zu bytes unread)\n",
                harness.c_str(), name.c_str(), exchanges, seed.size(), same ? "the same" : "DIFFERS",
                replay->exchanges(), replay->unread());
    replay->Release();
    // With the variable set, every exchange is listed with its header bytes and status; a byte the
    // command or answer lacks is printed as 00.
    if (getenv("VELKA_RECORD_VERBOSE") != nullptr)
        for (const auto& e : kept)
            std::printf("  %02X %02X%02X%02X Lc=%zu -> %zu bytes %02X%02X\n",
                        e.command.size() > 0 ? e.command[0] : 0, e.command.size() > 1 ? e.command[1] : 0,
                        e.command.size() > 2 ? e.command[2] : 0, e.command.size() > 3 ? e.command[3] : 0,
                        e.command.size(), e.answer.size(),
                        e.answer.size() >= 2 ? e.answer[e.answer.size() - 2] : 0,
                        e.answer.size() >= 2 ? e.answer[e.answer.size() - 1] : 0);
    // A difference does not stop the run: the seed is still written, the other sessions follow,
    // and main reports the failure by its exit code.
    if (!same)
        g_failed = true;
    write(harness, name, seed);
    g_allAnswers.insert(g_allAnswers.end(), kept.begin(), kept.end());
    return kept;
}

// Records one session for each of three cards, which differ in the profile byte of their ATR and
// in their suite. Settings are prepared first because the module reads them while it runs.
void recordPiv()
{
    CModuleDriver::prepare(fuzzscripts::pivSettings());
    const struct
    {
        const char* name;
        unsigned char profile;
        unsigned char suite;
    } cards[] = {
        {"piv-opacity-p256", 0x04, 0x27}, {"piv-opacity-p384", 0x04, 0x2E}, {"piv-plain", 0x08, 0x27}};
    for (const auto& c : cards)
    {
        pivcard::PivCardDescription description;
        description.atr = pivcard::PivCardDescription::makeAtr(c.profile);
        description.aptSuite = c.suite;
        std::unique_ptr<pivcard::CPivCard> card;
        {
            // Building the card and its certificates draws random numbers too, so it happens on
            // the card's side, before record restarts the generator for the module.
            CFixedRandom::CardSide side;
            card = std::make_unique<pivcard::CPivCard>(description);
            // Certificates of every key, one compressed as some cards keep them.
            g_certificate = card->addCertificates({0x9A, 0x9C, 0x9D, 0x9E}, {0x9D})[0x9A];
        }
        auto answers = record(
            *card, [] { return new PIVCardModule(); }, fuzzscripts::piv(), "fuzz_module_piv", c.name);
        // Profile 0x08 belongs to the one card of the table that runs plain; the answers of the
        // other two are wrapped by secure messaging and would be of little use to the parsers.
        if (c.profile == 0x08)
            g_pivAnswers = answers;
    }
}

void recordIas()
{
    CModuleDriver::prepare(fuzzscripts::iasSettings());
    // The card as personalised, with and without secure messaging, and one
    // whose object directories take the generated key and the data object.
    for (int kind : {0, 1, 2})
    {
        // Kind 0 is the default image with secure messaging, 1 the same image without it, 2 the
        // object image with it.
        const bool sm = kind != 1;
        pcsctest::CIasCardImage image =
            kind == 2 ? iasobjects::makeObjectImage(false) : pcsctest::CIasCardImage::makeDefault();
        // The keys have to be in the image before the card is made, since the card is built from
        // the image below.
        if (sm)
            image.addSecureMessaging(fromHex(kIasTransportKey), fromHex(kIasAuthKeys));
        std::unique_ptr<pcsctest::CIasEccCard> card;
        {
            CFixedRandom::CardSide side;
            card = std::make_unique<pcsctest::CIasEccCard>(image);
        }
        const std::string name = kind == 0 ? "ias-secure-messaging" : kind == 1 ? "ias-plain" : "ias-objects";
        auto answers = record(
            *card, [] { return new CIASCardModule(); }, fuzzscripts::ias(), "fuzz_module_ias", name);
        // The same card once more: the token now holds what the first session made.
        if (kind == 2)
            record(
                *card, [] { return new CIASCardModule(); }, fuzzscripts::ias(), "fuzz_module_ias",
                name + "-again");
        if (!sm)
            g_plainAnswers = answers;
        // Each kind whose image has this file writes it under the same name, so the last one
        // stays. Selector 0 is even, which leads fuzz_ias to the DH file reader.
        if (const pcsctest::CCardFile* dh = image.description.findFile(
                "3F00/aid:" + std::string("E828BD080FF25057512056656C6B61") + "/D004"))
            write("fuzz_ias", "dh-file", selected(0, dh->content));
    }
}

// Runs two sessions on one card with its own RSA key pair. The module needs no settings here, so
// prepare is called without any.
void recordTestModule()
{
    CModuleDriver::prepare();
    pcsctest::CIsoCardDescription description;
    std::string error;
    pcsctest::CIsoCardDescription::parse(
        "df 3F00/aid:A000000077010800\npin 80 value=\"1234\"\npin 81 value=\"12345678\"\n", description,
        &error);
    std::unique_ptr<pcsctest::CKeyPairCard> card;
    {
        // Key generation is part of making the card, so it stays inside this scope together with
        // the card's construction.
        CFixedRandom::CardSide side;
        EVP_PKEY* key = EVP_RSA_gen(1024);
        card = std::make_unique<pcsctest::CKeyPairCard>(
            description, pcsctest::makeCplc(0x4790, 0x6B64, 0x8231, 0x6090, 0x009B, 0x012AB3FF),
            Bytes{0xDF, 0x64, 0x02, 0x12, 0x34}, key);
        EVP_PKEY_free(key);
    }
    // Both sessions use the same card object, so the second one meets whatever the first left on
    // it.
    for (const char* name : {"test-keypair", "test-keypair-again"})
        record(
            *card, [] { return new CTestCardModule(); }, fuzzscripts::testModule(), "fuzz_module_test", name);
}

// Makes a new card for each description, unlike recordTestModule, so neither session sees changes
// of the other. The answers reach the answer seeds through g_allAnswers alone.
void recordParvis()
{
    CModuleDriver::prepare(fuzzscripts::parvisSettings());
    const auto plain = parviscard::ParvisClassicCardDescription();
    const auto secured = parviscard::ParvisClassicCardDescription::secureMessaging();
    for (const auto& c :
         {std::make_pair("parvis-plain", plain), std::make_pair("parvis-secure-messaging", secured)})
    {
        std::unique_ptr<parviscard::CParvisClassicCard> card;
        {
            CFixedRandom::CardSide side;
            card = std::make_unique<parviscard::CParvisClassicCard>(c.second);
        }
        record(
            *card, [] { return new CParvisClassicCardModule(); }, fuzzscripts::parvis(), "fuzz_module_parvis",
            c.first);
    }
}

// The answers of the plain sessions to the card-answer readers.
void writeAnswerSeeds()
{
    // Sets drop repeated answers and sort the rest, so the seed numbers follow byte order and not
    // the order of the session.
    std::set<Bytes> fci, tlv, keys;
    // The PIV answers come first and may use up the limits of fci and tlv before the IAS answers
    // are looked at.
    for (const auto* answers : {&g_pivAnswers, &g_plainAnswers})
        for (const auto& e : *answers)
        {
            const Bytes data = dataOf(e.answer);
            // Guards the accesses to command[1] and data[0] below, and keeps large objects out of
            // the corpus.
            if (e.command.size() < 4 || data.empty() || data.size() > 2048)
                continue;
            // Sorted by instruction byte: A4 is SELECT, CA and CB are GET DATA.
            if (e.command[1] == 0xA4 && fci.size() < 6)
                fci.insert(data);
            else if ((e.command[1] == 0xCB || e.command[1] == 0xCA) && tlv.size() < 8)
                tlv.insert(data);
            // Not an else branch, so an IAS answer can be both a general GET DATA seed and a key
            // template seed. Tag 70 as the first byte is what marks the template.
            if (answers == &g_plainAnswers && e.command[1] == 0xCB && data[0] == 0x70 && keys.size() < 4)
                keys.insert(data);
        }
    int n = 0;
    for (const Bytes& data : fci)
    {
        write("fuzz_cardanswers", "select-" + std::to_string(n), selected(0, data));
        // The number is raised only here, so the two seeds made from one answer carry the same
        // number.
        write("fuzz_cardanswers", "select-minidriver-" + std::to_string(n++), selected(1, data));
    }
    n = 0;
    for (const Bytes& data : tlv)
        write("fuzz_cardanswers", "get-data-" + std::to_string(n++), selected(2, data));
    n = 0;
    // Selector 1 is odd, which leads fuzz_ias to the public key template reader.
    for (const Bytes& data : keys)
        write("fuzz_ias", "public-key-" + std::to_string(n++), selected(1, data));

    // Answers the card gave in GET RESPONSE parts, as they came.
    n = 0;
    // Each chain raises n twice, so the limit of 4 allows two chains, with get-response-0 and
    // get-response-extended-1 from the first and numbers 2 and 3 from the second.
    for (size_t i = 0; i + 1 < g_allAnswers.size() && n < 4; ++i)
    {
        const Bytes& first = g_allAnswers[i].answer;
        // Status 61 says that more data waits for GET RESPONSE. Commands with another class byte,
        // such as those of secure messaging, are passed over.
        if (first.size() < 2 || first[first.size() - 2] != 0x61 || g_allAnswers[i].command[0] != 0x00)
            continue;
        Bytes slices;
        // Takes the exchange that began the chain and then each directly following GET RESPONSE
        // (C0); the first other command ends it.
        for (size_t j = i; j < g_allAnswers.size() && (j == i || g_allAnswers[j].command[1] == 0xC0); ++j)
        {
            const Bytes& answer = g_allAnswers[j].answer;
            // The same framing as CRecordingReader::keep: an answer of just 61 10 becomes 00 02 61
            // 10.
            slices.push_back(static_cast<unsigned char>(answer.size() >> 8));
            slices.push_back(static_cast<unsigned char>(answer.size()));
            slices.insert(slices.end(), answer.begin(), answer.end());
        }
        write("fuzz_cardanswers", "get-response-" + std::to_string(n++), selected(3, slices));
        // 7 << 2 is 28, so the selector is 31: its low two bits are still 3, and the bits above
        // them are set.
        write("fuzz_cardanswers", "get-response-extended-" + std::to_string(n++),
              selected(3 | (7 << 2), slices));
    }

    // The web server's reply of off-card certificates: a certificate the
    // card holds, under its key reference.
    if (!g_certificate.empty())
    {
        // The key reference 9A as a one-byte octet string, directly followed by the certificate.
        Bytes body{0x04, 0x01, 0x9A};
        body.insert(body.end(), g_certificate.begin(), g_certificate.end());
        // The sequence header uses two length bytes whatever the size: a body of 0x0312 bytes
        // gives 30 82 03 12. The body must therefore stay within 65535 bytes.
        Bytes reply{0x30, 0x82, static_cast<unsigned char>(body.size() >> 8),
                    static_cast<unsigned char>(body.size())};
        reply.insert(reply.end(), body.begin(), body.end());
        // Selector 4 is the off-card certificate reader of fuzz_piv.
        write("fuzz_piv", "off-card-reply", selected(4, reply));
    }
}

// The top-level elements of a PKCS#15 directory file.
std::vector<Bytes> elements(const Bytes& content)
{
    // Collects whole elements, header included. The walk ends at 00 or FF, the filling after the
    // last entry, and takes each tag to be one byte long.
    std::vector<Bytes> out;
    size_t at = 0;
    while (at + 2 <= content.size() && content[at] != 0x00 && content[at] != 0xFF)
    {
        size_t header = 2;
        size_t length = content[at + 1];
        // With the high bit set, the low bits count the length bytes that follow: 30 82 01 04 has
        // two, so length is 0x0104 = 260, header is 4 and the next element starts 264 bytes on.
        if (length & 0x80)
        {
            const size_t count = length & 0x7F;
            // Stops at the indefinite form (80), at more than three length bytes, and where the
            // length bytes would run past the content.
            if (count == 0 || count > 3 || at + 2 + count > content.size())
                break;
            length = 0;
            for (size_t i = 0; i < count; ++i)
                length = (length << 8) | content[at + 2 + i];
            header += count;
        }
        // An element that claims more than is left ends the walk; those found before it are still
        // returned.
        if (at + header + length > content.size())
            break;
        out.emplace_back(content.begin() + static_cast<long>(at),
                         content.begin() + static_cast<long>(at + header + length));
        at += header + length;
    }
    return out;
}

// Splits each directory file of the test card into its entries and writes each as a seed of its
// own, because fuzz_p15descriptors decodes a single entry per input. The selectors must match the
// cases of its switch.
void writeDescriptorSeeds()
{
    CP15TestCard card;
    const struct
    {
        unsigned int file;
        unsigned char selector;
        const char* name;
    } files[] = {{CP15TestCard::kPrKDF, 1, "private-key"}, {CP15TestCard::kPuKDF, 2, "public-key"},
                 {CP15TestCard::kSKDF, 3, "secret-key"},   {CP15TestCard::kCDF, 4, "certificate"},
                 {CP15TestCard::kDODF, 5, "data-object"},  {CP15TestCard::kAODF, 6, "pin"}};
    for (const auto& f : files)
    {
        CP15TestCard::Node* node = card.getFile(card.getDefaultApplication(), f.file);
        // A file the card does not have yields no seeds and is no error.
        if (node == nullptr)
            continue;
        int n = 0;
        for (const Bytes& element : elements(node->content))
        {
            write("fuzz_p15descriptors", std::string(f.name) + "-" + std::to_string(n),
                  selected(f.selector, element));
            // The first entry of each file also goes to selector 7, the element length reader.
            if (n++ == 0)
                write("fuzz_p15descriptors", std::string(f.name) + "-length", selected(7, element));
        }
    }
    // EF.DIR is written whole and not split, since selector 0 walks the record list itself.
    if (CP15TestCard::Node* dir = card.getFile(card.getCard().getRoot(), CP15TestCard::kEFDir))
        write("fuzz_p15descriptors", "ef-dir", selected(0, dir->content));
}

// Request lines as the client sends them, and replies as the server does.
void writeDialogSeeds()
{
    const char* title = "Velka";
    // C3 A9 is é in UTF-8, so the seeds contain a character of more than one byte.
    const char* message = "Enter the PIN of the card \xC3\xA9";
    const std::list<tCallParam> pin = {tCallParam::fromText(title),    tCallParam::fromText(message),
                                       tCallParam::fromText("PIN"),    tCallParam::fromInteger(3),
                                       tCallParam::fromInteger(4),     tCallParam::fromInteger(8),
                                       tCallParam::fromText("Cancel"), tCallParam::fromText("%d tries")};
    const std::list<tCallParam> notice = {tCallParam::fromText(title), tCallParam::fromText(message),
                                          tCallParam::fromInteger(-1)};
    const struct
    {
        const char* command;
        const std::list<tCallParam>* params;
        unsigned char order;
    } requests[] = {
        {"GETPINVALUE", &pin, 0x38}, {"DISPLAYMESSAGE", &notice, 0x10}, {"DISPLAYPINPAD", &notice, 0x10}};
    int n = 0;
    for (const auto& r : requests)
    {
        char line[CGuiProtocol::kBufferSize];
        size_t used = 0;
        // A request that does not fit or cannot be built is skipped without using up a number.
        if (!CGuiProtocol::buildRequest(r.command, *r.params, line, sizeof(line), used))
            continue;
        const Bytes text(line, line + used);
        // Three times the order is divisible by 3 and selects CGuiRequest; one more selects
        // CRequestLine: 0x38 is 56, giving 168 and 169. An order above 84 would overflow the byte
        // and change the remainder, as 85 * 3 + 1 = 256 becomes 0.
        write("fuzz_guirequest", "request-" + std::to_string(n),
              selected(static_cast<unsigned char>(r.order * 3), text));
        write("fuzz_guirequest", "request-line-" + std::to_string(n++),
              selected(static_cast<unsigned char>(r.order * 3 + 1), text));
    }
    // The t after \xA9 is no hex digit, so it ends the escape; a letter from a to f there would be
    // read as part of it.
    const char* values[] = {"123456", "\xC3\xA9t\xC3\xA9"};
    char reply[CGuiProtocol::kBufferSize];
    const size_t length = CGuiProtocol::buildReply(values, 2, reply, sizeof(reply));
    // Selector 2 is the reply reader. The harness adds the closing zero itself, so the seed holds
    // just the bytes of the reply.
    write("fuzz_guirequest", "reply", selected(2, Bytes(reply, reply + length)));
    // The cancelled reply is taken as exactly three bytes, a count that has to follow the constant
    // if its length changes.
    write("fuzz_guirequest", "reply-cancelled",
          selected(2, Bytes(CGuiProtocol::kCancelled, CGuiProtocol::kCancelled + 3)));
}

} // namespace

// The recorders run before writeAnswerSeeds because they fill the lists and the certificate it
// reads; the descriptor and dialog seeds depend on none of them. Returns 2 for wrong arguments and
// 1 if a replay differed.
int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    g_root = argv[1];
    // Creates one level only, so the parent of the corpus folder must exist.
    mkdir(g_root.c_str(), 0755);
    recordPiv();
    recordIas();
    recordTestModule();
    recordParvis();
    writeAnswerSeeds();
    writeDescriptorSeeds();
    writeDialogSeeds();
    return g_failed ? 1 : 0;
}
