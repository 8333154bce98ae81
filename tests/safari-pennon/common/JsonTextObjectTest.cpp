// The strict codec of the browser's messages: one JSON object of texts,
// everything else refused whole; replies always valid JSON and UTF-8.
#include <gtest/gtest.h>

#include <string>

#include "common/JsonTextObject.h"

using Texts = JsonTextObject::Texts;

TEST(JsonTextObject, ReadsOneObjectOfTexts)
{
    struct Case
    {
        std::string json;
        Texts texts;
    };
    const Case cases[] = {
        {"{}", {}},
        {" \t\r\n{ \"a\" : \"b\" }\n", {{"a", "b"}}},
        {"{\"type\":\"CERT\",\"origin\":\"https://a\",\"lang\":\"et\"}",
         {{"type", "CERT"}, {"origin", "https://a"}, {"lang", "et"}}},
        {"{\"\":\"\"}", {{"", ""}}},
        {"{\"k\":\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"}", {{"k", "\"\\/\b\f\n\r\t"}}},
        {"{\"k\":\"\\u00e9\\u20AC\\ud83d\\ude00\"}", {{"k", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"}}},
        {"{\"k\":\"J\xC3\xBCri \xF0\x9F\x98\x80\"}", {{"k", "J\xC3\xBCri \xF0\x9F\x98\x80"}}},
    };
    for (const Case& c : cases)
    {
        Texts texts;
        EXPECT_TRUE(JsonTextObject::parse(c.json, &texts)) << c.json;
        EXPECT_EQ(texts, c.texts) << c.json;
    }
}

TEST(JsonTextObject, RefusesAnythingElseWhole)
{
    const std::string cases[] = {
        "",
        " ",
        "[]",
        "\"a\"",
        "{\"a\":1}",
        "{\"a\":true}",
        "{\"a\":null}",
        "{\"a\":{\"b\":\"c\"}}",
        "{\"a\":[\"b\"]}",
        "{\"a\":\"b\",\"a\":\"c\"}", // a key twice
        "{\"a\":\"b\",}",
        "{,}",
        "{\"a\" \"b\"}",
        "{\"a\":\"b\" \"c\":\"d\"}",
        "{a:\"b\"}",
        "{'a':'b'}",
        "{\"a\":\"b\"} x", // trailing bytes
        "{\"a\":\"b\"}{}",
        "{\"a\":\"b\"",
        "{\"a\":\"b",
        "\xEF\xBB\xBF{}",               // a byte-order mark is no white space
        "{\"a\":\"\\x\"}",              // no such escape
        "{\"a\":\"\\u00\"}",            // short \u
        "{\"a\":\"\\u00G0\"}",          // not hex
        "{\"a\":\"\\ud800\"}",          // lone high surrogate
        "{\"a\":\"\\udc00\"}",          // lone low surrogate
        "{\"a\":\"\\ud800\\u0041\"}",   // high surrogate without its low half
        "{\"a\":\"\\u0000\"}",          // U+0000
        "{\"a\":\"\x01\"}",             // raw control character
        "{\"a\":\"line\nbreak\"}",      // raw line break in a text
        "{\"a\":\"\xC3\"}",             // cut UTF-8
        "{\"a\":\"\xC0\xAF\"}",         // overlong
        "{\"a\":\"\xED\xA0\x80\"}",     // an encoded surrogate
        "{\"a\":\"\xF4\x90\x80\x80\"}", // beyond U+10FFFF
        "{\"a\":\"\x80\"}",             // continuation byte alone
        std::string("{\"a\":\"b\"}\0", 10),
    };
    for (const std::string& json : cases)
    {
        Texts texts = {{"kept", "as it was"}};
        EXPECT_FALSE(JsonTextObject::parse(json, &texts)) << json;
        EXPECT_EQ(texts, (Texts{{"kept", "as it was"}})) << json;
    }
}

TEST(JsonTextObject, WritesValidJsonThatReadsBack)
{
    const Texts texts = {{"result", "ok"},
                         {"q", "say \"hi\" \\ bye"},
                         {"c", "a\nb\tc\x01\x7F"},
                         {"u", "J\xC3\xBCri \xF0\x9F\x98\x80"}};
    const std::string json = JsonTextObject::serialize(texts);
    EXPECT_EQ(
        json,
        "{\"c\":\"a\\u000Ab\\u0009c\\u0001\\u007F\",\"q\":\"say \\\"hi\\\" \\\\ bye\",\"result\":\"ok\","
        "\"u\":\"J\xC3\xBCri \xF0\x9F\x98\x80\"}");
    Texts back;
    ASSERT_TRUE(JsonTextObject::parse(json, &back));
    EXPECT_EQ(back, texts);

    EXPECT_EQ(JsonTextObject::serialize({}), "{}");
    // Bytes that are not UTF-8 never reach the browser as such.
    EXPECT_EQ(JsonTextObject::serialize({{"k", "a\xC3"
                                               "b\xFF"}}),
              "{\"k\":\"a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD\"}");
}
