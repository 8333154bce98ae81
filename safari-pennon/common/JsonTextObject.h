#ifndef PENNON_JSONTEXTOBJECT_H
#define PENNON_JSONTEXTOBJECT_H

#include <map>
#include <string>

// The browser's messages to the host and the host's replies: one JSON
// object whose members are all texts. Reading is strict: anything else is
// refused whole rather than read in part.
class JsonTextObject
{
public:
    using Texts = std::map<std::string, std::string>;

    // True and *texts filled when json (UTF-8) is exactly one object of
    // texts, with JSON white space around its tokens. Refused: any other
    // value (nesting, arrays, numbers, true, false, null), a key given
    // twice, bytes that are not UTF-8, an escape that is not JSON's or
    // names a lone surrogate, U+0000 (a text must survive C strings),
    // control characters in a text, and anything after the object.
    static bool parse(const std::string& json, Texts* texts);

    // The object in JSON with keys in order. A byte sequence that is not
    // UTF-8 becomes U+FFFD, so the reply is always valid.
    static std::string serialize(const Texts& texts);
};

#endif
