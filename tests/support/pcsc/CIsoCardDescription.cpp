/*
 * Turns a line-based text into a card model: an ATR, a tree of files under the MF, and a set of
 * PINs. Each line is cut into tokens, sorted into positional arguments and key=value options, and
 * applied at once to the description being filled, so a file's parent, or the record file a record
 * goes into, has to appear on an earlier line. References between PINs are checked after the last
 * line and may point forward. The first error stops the work with a message, and what was read
 * before it stays in the output.
 */
#include "CIsoCardDescription.h"

#include <fstream>
#include <sstream>

#include "CHex.h"

namespace pcsctest
{

namespace
{

// Splits a line on blanks; double quotes keep blanks and are kept in the token.
bool tokenize(const std::string& line, std::vector<std::string>& tokens)
{
    tokens.clear();
    std::string current;
    bool quoted = false, any = false;
    for (char c : line)
    {
        // Quotes toggle before the # and blank tests, so both characters lose their special
        // meaning inside quotes. The quote itself is appended below, which lets later steps tell
        // text from hex.
        if (c == '"')
            quoted = !quoted;
        // A comment may start in the middle of a token: ab#c yields ab, pushed after the loop.
        if (!quoted && c == '#')
            break;
        if (!quoted && (c == ' ' || c == '\t' || c == '\r'))
        {
            if (any)
                tokens.push_back(current);
            current.clear();
            any = false;
            continue;
        }
        current += c;
        any = true;
    }
    if (any)
        tokens.push_back(current);
    return !quoted;
}

// HEX or "text".
bool parseValue(const std::string& text, Bytes& out)
{
    // The quotes decide the reading: "12" in quotes gives the two character bytes 31 32, while
    // bare 12 gives the single byte 12. Empty quotes give an empty value, which some callers
    // refuse.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
    {
        out.assign(text.begin() + 1, text.end() - 1);
        return true;
    }
    return CHex::parse(text, out);
}

bool parseNumber(const std::string& text, unsigned long& out)
{
    try
    {
        std::size_t used = 0;
        // Base 0 lets the prefix choose: 16 and 0x10 both give 16, and 010 gives 8. Comparing used
        // with the length rejects trailing characters such as 16k; stoul throws when there is no
        // number or it is out of range.
        out = std::stoul(text, &used, 0);
        return used == text.size();
    }
    catch (...)
    {
        return false;
    }
}

bool parseFid(const std::string& text, std::uint16_t& fid)
{
    Bytes b;
    if (text.size() != 4 || !CHex::parse(text, b))
        return false;
    fid = static_cast<std::uint16_t>(b[0] << 8 | b[1]);
    return true;
}

// Leaves out untouched when the rule is not recognised. The words are case-sensitive, and pin:81
// becomes kind Pin with reference 0x81; exactly one reference byte is accepted.
bool parseAccess(const std::string& text, CCardFile::Access& out)
{
    if (text == "always")
    {
        out.kind = CCardFile::Access::Kind::Always;
        return true;
    }
    if (text == "never")
    {
        out.kind = CCardFile::Access::Kind::Never;
        return true;
    }
    Bytes ref;
    if (text.rfind("pin:", 0) == 0 && CHex::parse(text.substr(4), ref) && ref.size() == 1)
    {
        out.kind = CCardFile::Access::Kind::Pin;
        out.pin = ref[0];
        return true;
    }
    return false;
}

// One path element below a DF.
bool parseElement(const std::string& element, std::optional<std::uint16_t>& fid, Bytes& aid)
{
    // Both outputs are cleared first, so after success exactly one is set: 5015 sets fid,
    // aid:F0010203 sets a four-byte aid. Callers choose between the two by testing fid.
    fid.reset();
    aid.clear();
    if (element.rfind("aid:", 0) == 0)
        return CHex::parse(element.substr(4), aid) && !aid.empty() && aid.size() <= 16;
    std::uint16_t id;
    if (!parseFid(element, id))
        return false;
    fid = id;
    return true;
}

// An empty path gives no parts, and a trailing slash adds none. A doubled slash gives an empty
// part, which parseElement later rejects.
std::vector<std::string> splitPath(const std::string& path)
{
    std::vector<std::string> parts;
    std::stringstream in(path);
    std::string part;
    while (std::getline(in, part, '/'))
        parts.push_back(part);
    return parts;
}

// Walks the first count parts from the MF and returns null as soon as one is malformed or not
// found. For 3F00/5015/4401, count 3 reaches the file 4401 and count 2 stops at its parent 5015,
// which is how a new file finds its place.
CCardFile* resolve(CCardFile* mf, const std::vector<std::string>& parts, std::size_t count)
{
    if (parts.empty() || parts[0] != "3F00")
        return nullptr;
    CCardFile* node = mf;
    for (std::size_t i = 1; i < count && node; ++i)
    {
        std::optional<std::uint16_t> fid;
        Bytes aid;
        if (!parseElement(parts[i], fid, aid))
            return nullptr;
        node = fid ? node->findChild(*fid) : node->findChildByAid(aid);
    }
    return node;
}

} // namespace

Bytes CIsoCardDescription::getDefaultAtr()
{
    return CHex::bytes("3B 8A 80 01 56 45 4C 4B 41 2D 49 53 4F 31 17");
}

// The MF exists from the start, so resolve has a root and files can be added below 3F00 without a
// line that declares it.
CIsoCardDescription::CIsoCardDescription() : atr(getDefaultAtr()), mf(CCardFile::makeDf(0x3F00)) {}

// The file tree is cloned, so changing files in the copy leaves the source alone. Pointers from
// findFile keep referring to the tree they were taken from.
CIsoCardDescription::CIsoCardDescription(const CIsoCardDescription& other)
    : atr(other.atr), mf(other.mf->clone()), pins(other.pins), dataWithoutLe(other.dataWithoutLe)
{
}

CIsoCardDescription& CIsoCardDescription::operator=(const CIsoCardDescription& other)
{
    // Replacing the tree ends the use of pointers into the old one; the self test keeps them valid
    // when an object is assigned to itself.
    if (this != &other)
    {
        atr = other.atr;
        mf = other.mf->clone();
        pins = other.pins;
        dataWithoutLe = other.dataWithoutLe;
    }
    return *this;
}

// Adding a reference that already exists overwrites its value, counter and unblocking reference
// but leaves its length limits. The counter starts full, and an unblockReference of 0 means there
// is none.
CPinObject& CIsoCardDescription::addPin(std::uint8_t reference, Bytes value, unsigned tries,
                                        std::uint8_t unblockReference)
{
    CPinObject& pin = pins[reference];
    pin.reference = reference;
    pin.value = std::move(value);
    pin.maxTries = pin.triesLeft = tries;
    pin.unblockReference = unblockReference;
    return pin;
}

CCardFile* CIsoCardDescription::findFile(const std::string& path) const
{
    const auto parts = splitPath(path);
    return resolve(mf.get(), parts, parts.size());
}

// When the file cannot be opened, out keeps its former content; once parsing starts it is
// replaced.
bool CIsoCardDescription::load(const std::string& path, CIsoCardDescription& out, std::string* error)
{
    std::ifstream in(path);
    if (!in)
    {
        if (error)
            *error = "cannot read " + path;
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    return parse(text.str(), out, error);
}

bool CIsoCardDescription::parse(const std::string& text, CIsoCardDescription& out, std::string* error)
{
    out = CIsoCardDescription();
    std::stringstream in(text);
    std::string line;
    unsigned number = 0;
    std::vector<std::string> tokens;
    // Returns false so that a failing branch can report and leave in one statement. The number
    // counts from 1 and includes blank and comment lines.
    auto bad = [&](const std::string& why)
    {
        if (error)
            *error = "line " + std::to_string(number) + ": " + why + ": " + line;
        return false;
    };
    while (std::getline(in, line))
    {
        ++number;
        if (!tokenize(line, tokens))
            return bad("unbalanced quote");
        if (tokens.empty())
            continue;
        const std::string& verb = tokens[0];
        // key=value options after the positional arguments
        std::map<std::string, std::string> options;
        std::vector<std::string> positional;
        for (std::size_t i = 1; i < tokens.size(); ++i)
        {
            const auto eq = tokens[i].find('=');
            // Only the first = splits, so a value may contain more of them. A token that begins
            // with a quote stays positional, which lets a record hold text such as "a=b". When a
            // key is repeated, the last value wins.
            if (eq != std::string::npos && tokens[i][0] != '"')
                options[tokens[i].substr(0, eq)] = tokens[i].substr(eq + 1);
            else
                positional.push_back(tokens[i]);
        }
        // Removes each option it hands out. Whatever remains at the end of the line was not
        // understood by that verb and is reported as unknown.
        auto take = [&](const char* key, std::string& value)
        {
            auto it = options.find(key);
            if (it == options.end())
                return false;
            value = it->second;
            options.erase(it);
            return true;
        };
        // A missing key leaves the caller's default in value. The flag is only ever cleared here,
        // so several numbers can be read and checked once.
        auto takeNumber = [&](const char* key, unsigned long& value, bool& ok)
        {
            std::string v;
            if (take(key, v) && !parseNumber(v, value))
                ok = false;
        };
        auto takeFileOptions = [&](CCardFile& f)
        {
            std::string v;
            if (take("fci", v) && !CHex::parse(v, f.fci))
                return bad("bad fci");
            if (take("fcp", v) && !CHex::parse(v, f.fcp))
                return bad("bad fcp");
            if (take("aid", v) && (!f.isDf() || !CHex::parse(v, f.aid) || f.aid.empty() || f.aid.size() > 16))
                return bad("bad aid");
            if (take("read", v) && !parseAccess(v, f.read))
                return bad("bad read rule");
            if (take("update", v) && !parseAccess(v, f.update))
                return bad("bad update rule");
            // A line without sfi stores 0 in the file.
            unsigned long sfi = 0;
            bool ok = true;
            takeNumber("sfi", sfi, ok);
            if (!ok || sfi > 30)
                return bad("bad sfi");
            f.sfi = static_cast<std::uint8_t>(sfi);
            return true;
        };
        // The new file's parent and its own path element.
        auto placeNew = [&](std::unique_ptr<CCardFile> f) -> CCardFile*
        {
            if (positional.empty())
            {
                bad("missing path");
                return nullptr;
            }
            const auto parts = splitPath(positional[0]);
            // Here the new node is dropped and the existing MF is returned, so the options of a df
            // 3F00 line are applied to the root.
            if (parts.size() == 1 && parts[0] == "3F00" && f->isDf())
                return out.mf.get(); // attributes of the MF itself
            CCardFile* parent = parts.size() >= 2 ? resolve(out.mf.get(), parts, parts.size() - 1) : nullptr;
            if (!parent || !parent->isDf())
            {
                bad("no parent DF");
                return nullptr;
            }
            std::optional<std::uint16_t> fid;
            Bytes aid;
            // A file that is not a DF needs a FID in its path; only a DF may be named by aid:
            // alone. A DF placed by FID can still receive an AID through its aid option.
            if (!parseElement(parts.back(), fid, aid) || (!fid && !f->isDf()))
            {
                bad("bad path element");
                return nullptr;
            }
            if (fid && parent->findChild(*fid))
            {
                bad("duplicate FID");
                return nullptr;
            }
            f->fid = fid;
            f->aid = aid;
            // The tree takes ownership before the options are read, and the returned pointer is
            // used to fill in the rest.
            return parent->addChild(std::move(f));
        };

        if (verb == "atr")
        {
            // Blanks have split the ATR into tokens, so they are joined again: 3B 8A 80 becomes
            // 3B8A80 before parsing.
            std::string joined;
            for (const auto& p : positional)
                joined += p;
            if (!CHex::parse(joined, out.atr) || out.atr.size() < 2 || out.atr.size() > 33)
                return bad("bad ATR");
        }
        else if (verb == "option")
        {
            for (const auto& p : positional)
            {
                if (p == "data-without-le")
                    out.dataWithoutLe = true;
                else
                    return bad("unknown option");
            }
        }
        else if (verb == "df")
        {
            CCardFile* f = placeNew(CCardFile::makeDf(std::nullopt));
            // On null, placeNew has already written the error, so nothing more is reported here.
            if (!f || !takeFileOptions(*f))
                return false;
        }
        else if (verb == "ef")
        {
            CCardFile* f = placeNew(CCardFile::makeTransparent(0, {}));
            if (!f || !takeFileOptions(*f))
                return false;
            std::string v;
            if (take("data", v) && !parseValue(v, f->content))
                return bad("bad data");
            // Size defaults to the length of the data and can only extend it: data=ABCD size=4
            // gives AB CD 00 00, while size=1 is refused. With size alone the file is filled with
            // zeros.
            unsigned long size = f->content.size();
            bool ok = true;
            takeNumber("size", size, ok);
            if (!ok || size < f->content.size() || size > 0xFFFF)
                return bad("bad size");
            f->content.resize(size, 0x00);
        }
        else if (verb == "records")
        {
            if (positional.size() < 2)
                return bad("records PATH fixed|variable|cyclic");
            CCardFile::Type type;
            if (positional[1] == "fixed")
                type = CCardFile::Type::LinearFixed;
            else if (positional[1] == "variable")
                type = CCardFile::Type::LinearVariable;
            else if (positional[1] == "cyclic")
                type = CCardFile::Type::Cyclic;
            else
                return bad("unknown record structure");
            CCardFile* f = placeNew(CCardFile::makeRecordFile(type, 0, 0));
            if (!f || !takeFileOptions(*f))
                return false;
            // Length starts at 0, which the check refuses, so it is mandatory; max has a default.
            unsigned long length = 0, max = CCardFile::DEFAULT_MAX_RECORDS;
            bool ok = true;
            takeNumber("length", length, ok);
            takeNumber("max", max, ok);
            if (!ok || length == 0 || length > 255 || max == 0 || max > 254)
                return bad("bad length or max");
            f->recordLength = length;
            f->maxRecords = max;
        }
        else if (verb == "record")
        {
            if (positional.size() != 2)
                return bad("record PATH VALUE");
            CCardFile* f = out.findFile(positional[0]);
            Bytes value;
            if (!f || !f->isRecordFile())
                return bad("no such record file");
            if (!parseValue(positional[1], value) || value.empty())
                return bad("bad record");
            // With length=4, a two-byte record fits a variable file but not a fixed or cyclic one,
            // and five bytes fit none. The last test keeps the count within maxRecords.
            const bool fixed = f->type != CCardFile::Type::LinearVariable;
            if ((fixed && value.size() != f->recordLength) || value.size() > f->recordLength ||
                f->records.size() >= f->maxRecords)
                return bad("record does not fit");
            // Records are listed oldest first; a cyclic file keeps the newest first.
            if (f->type == CCardFile::Type::Cyclic)
                f->records.insert(f->records.begin(), value);
            else
                f->records.push_back(value);
        }
        else if (verb == "pin")
        {
            Bytes ref, value;
            std::string v;
            if (positional.size() != 1 || !CHex::parse(positional[0], ref) || ref.size() != 1)
                return bad("pin REF value=...");
            if (!take("value", v) || !parseValue(v, value) || value.empty())
                return bad("bad pin value");
            unsigned long tries = 3, min = 1, max = 64;
            bool ok = true;
            takeNumber("tries", tries, ok);
            takeNumber("min", min, ok);
            takeNumber("max", max, ok);
            Bytes unblock;
            if (take("unblock", v) && (!CHex::parse(v, unblock) || unblock.size() != 1))
                ok = false;
            // The upper bound of 15 lets the remaining tries fit the single hex digit x of a 63Cx
            // status.
            if (!ok || tries == 0 || tries > 15 || min > max)
                return bad("bad pin option");
            CPinObject& pin =
                out.addPin(ref[0], value, static_cast<unsigned>(tries), unblock.empty() ? 0 : unblock[0]);
            pin.minLength = min;
            pin.maxLength = max;
        }
        else
        {
            return bad("unknown item");
        }
        if (!options.empty())
            return bad("unknown option " + options.begin()->first);
    }
    // Runs after all lines so that a PIN may name an unblocking PIN declared further down. The
    // message is built here without bad, since no single line is at fault.
    for (const auto& [ref, pin] : out.pins)
        if (pin.unblockReference && !out.pins.count(pin.unblockReference))
        {
            if (error)
                *error = "PIN " + CHex::toString(&ref, 1) + " is unblocked by a PIN that does not exist";
            return false;
        }
    return true;
}

} // namespace pcsctest
