// The browser's native-messaging frames: a 4-byte length in the machine's
// order, then the message; 0 and more than 1 MiB refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "common/NativeMessageFrame.h"

namespace
{

// Copies the integer's bytes as they lie in memory, which gives the machine's own order: on a
// little-endian machine header(2) is 02 00 00 00.
std::string header(std::uint32_t length)
{
    return std::string(reinterpret_cast<const char*>(&length), sizeof(length));
}

NativeMessageFrame::Status decoded(const std::string& bytes, std::size_t* consumed, std::string* message)
{
    return NativeMessageFrame::decode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                                      consumed, message);
}

// A pipe closed at the end of the test.
struct Pipe
{
    // A constructor cannot use the ASSERT macros, because they return a value-less result from the
    // function, so a failed pipe is only recorded here.
    Pipe() { EXPECT_EQ(pipe(fds), 0); }
    ~Pipe()
    {
        closeWriter();
        close(fds[0]);
    }
    void closeWriter()
    {
        if (fds[1] != -1)
            close(fds[1]);
        // The -1 marks the end as closed, so the destructor does not close the same number again
        // after it may have been given to another file.
        fds[1] = -1;
    }
    void put(const std::string& bytes)
    {
        // One write must take everything, so this is meant for texts that fit into the pipe's
        // buffer; nobody reads at the same time.
        EXPECT_EQ(::write(fds[1], bytes.data(), bytes.size()), (ssize_t)bytes.size());
    }
    int fds[2] = {-1, -1};
};

} // namespace

TEST(NativeMessageFrame, DecodesOneFrameAtATime)
{
    using S = NativeMessageFrame;
    const std::string mib(S::kMaxLength, 'x');
    struct Case
    {
        const char* what;
        std::string bytes;
        NativeMessageFrame::Status status;
        std::string message;
    };
    // The partial length is built with an explicit size because a C string would end at its zero
    // byte. The lengths out of range come with no body or too little of one, so they must be
    // refused from the header alone, not reported as incomplete.
    const Case cases[] = {
        {"nothing", "", S::INCOMPLETE, ""},
        {"part of a length", std::string("\x05\x00", 2), S::INCOMPLETE, ""},
        {"length 0", header(0) + "{}", S::REFUSED, ""},
        {"one byte above 1 MiB, before any body", header(S::kMaxLength + 1), S::REFUSED, ""},
        {"2 MiB", header(2 * S::kMaxLength), S::REFUSED, ""},
        {"the largest length", header(0xFFFFFFFFu), S::REFUSED, ""},
        {"a body cut short", header(5) + "{}", S::INCOMPLETE, ""},
        {"one frame, then the next", header(2) + "{}" + header(3) + "abc", S::MESSAGE, "{}"},
        {"exactly 1 MiB", header(S::kMaxLength) + mib, S::MESSAGE, mib},
    };
    for (const Case& c : cases)
    {
        std::size_t consumed = 0;
        std::string message;
        EXPECT_EQ(decoded(c.bytes, &consumed, &message), c.status) << c.what;
        EXPECT_EQ(message, c.message) << c.what;
        if (c.status == S::MESSAGE)
        {
            // Only the first frame may be counted: header(2) + "{}" + header(3) + "abc" is 13
            // bytes long, and 6 of them are consumed.
            EXPECT_EQ(consumed, 4 + c.message.size()) << c.what;
        }
    }
}

TEST(NativeMessageFrame, EncodesInTheMachinesOrderAndRefusesWhatTheBrowserWould)
{
    EXPECT_EQ(NativeMessageFrame::encode("{}"), header(2) + "{}");
    // An empty result means refusal and cannot be confused with a frame, which has at least its 4
    // length bytes.
    EXPECT_EQ(NativeMessageFrame::encode(""), "");
    const std::string mib(NativeMessageFrame::kMaxLength, 'x');
    EXPECT_EQ(NativeMessageFrame::encode(mib).size(), mib.size() + 4);
    EXPECT_EQ(NativeMessageFrame::encode(mib + "x"), "");
}

TEST(NativeMessageFrame, ReadsAndWritesFramesOverAPipe)
{
    Pipe p;
    // Both frames are in the pipe before the first read, so each read must stop exactly at the end
    // of its own frame.
    ASSERT_TRUE(NativeMessageFrame::write(p.fds[1], "{\"type\":\"VERSION\"}"));
    ASSERT_TRUE(NativeMessageFrame::write(p.fds[1], "{}"));
    // The refused message must leave no bytes behind either, or the reads below would get out of
    // step.
    EXPECT_FALSE(NativeMessageFrame::write(p.fds[1], ""));
    std::string message;
    EXPECT_EQ(NativeMessageFrame::read(p.fds[0], &message), NativeMessageFrame::MESSAGE);
    EXPECT_EQ(message, "{\"type\":\"VERSION\"}");
    EXPECT_EQ(NativeMessageFrame::read(p.fds[0], &message), NativeMessageFrame::MESSAGE);
    EXPECT_EQ(message, "{}");
    // A body cut short by the end of input.
    p.put(header(10) + "abc");
    // Closing the writer gives the end of input; otherwise the read would wait for the 7 missing
    // bytes of the body.
    p.closeWriter();
    EXPECT_EQ(NativeMessageFrame::read(p.fds[0], &message), NativeMessageFrame::INCOMPLETE);
    // With nothing left at all the answer is the same, and the message of the last good frame
    // stays in place.
    EXPECT_EQ(NativeMessageFrame::read(p.fds[0], &message), NativeMessageFrame::INCOMPLETE);
    EXPECT_EQ(message, "{}");
}

TEST(NativeMessageFrame, ARefusedLengthIsAnsweredWithoutWaitingForItsBody)
{
    // The writer stays open: reading on would block the test for good.
    Pipe big;
    // Just the 4 length bytes are sent, so the answer has to come from them.
    big.put(header(2 * NativeMessageFrame::kMaxLength));
    std::string message;
    EXPECT_EQ(NativeMessageFrame::read(big.fds[0], &message), NativeMessageFrame::REFUSED);
    Pipe zero;
    zero.put(header(0) + "{}");
    EXPECT_EQ(NativeMessageFrame::read(zero.fds[0], &message), NativeMessageFrame::REFUSED);
}
