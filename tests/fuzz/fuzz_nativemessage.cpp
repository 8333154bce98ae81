// The web-signing host's browser channel on arbitrary bytes: frames read one
// after another as the program reads standard input, each message through
// the strict codec; what the codec accepts must write back to the same
// texts, and the written reply must frame and read again.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/JsonTextObject.h"
#include "common/NativeMessageFrame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The input as one message too, so the codec sees bytes a frame header
    // would not let through.
    JsonTextObject::Texts whole;
    if (JsonTextObject::parse(std::string(reinterpret_cast<const char*>(data), size), &whole))
    {
        JsonTextObject::Texts again;
        if (!JsonTextObject::parse(JsonTextObject::serialize(whole), &again) || again != whole)
            abort();
    }
    size_t at = 0;
    while (at < size)
    {
        size_t consumed = 0;
        std::string message;
        NativeMessageFrame::Status status =
            NativeMessageFrame::decode(data + at, size - at, &consumed, &message);
        if (status != NativeMessageFrame::MESSAGE)
            break;
        if (consumed < 5 || consumed > size - at)
            abort();
        at += consumed;
        JsonTextObject::Texts texts;
        if (!JsonTextObject::parse(message, &texts))
            continue;
        const std::string reply = JsonTextObject::serialize(texts);
        const std::string frame = NativeMessageFrame::encode(reply);
        size_t replyConsumed = 0;
        std::string replyRead;
        JsonTextObject::Texts replyTexts;
        if (NativeMessageFrame::decode(reinterpret_cast<const uint8_t*>(frame.data()), frame.size(),
                                       &replyConsumed, &replyRead) != NativeMessageFrame::MESSAGE ||
            replyConsumed != frame.size() || !JsonTextObject::parse(replyRead, &replyTexts) ||
            replyTexts != texts)
            abort();
    }
    return 0;
}
