/*
 * Encodes and decodes Base64 with OpenSSL: a Base64 filter BIO is pushed onto a memory BIO, and
 * the data is written or read through the pair. toBase64 copies the result into a malloc'ed
 * buffer, while fromBase64 returns a vector that is empty for null, empty or undecodable text.
 */
#include "GuiBase64.h"

#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/evp.h>
#include <string.h>

#include <memory>

namespace
{

// BIO_free_all releases the whole chain, so the memory BIO under the filter must not be freed
// separately.
struct BioFree
{
    void operator()(BIO* bio) const { BIO_free_all(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

} // namespace

char* toBase64(unsigned char const* bytes, unsigned int length)
{
    char* text = nullptr;
    if (length == 0 || bytes == nullptr)
    {
        // Empty input still gives an allocated empty text, so null keeps meaning failure.
        text = static_cast<char*>(malloc(1));
        if (text != nullptr)
            text[0] = 0;
        return text;
    }
    BIO* filter = BIO_new(BIO_f_base64());
    BIO* sink = BIO_new(BIO_s_mem());
    if (filter == nullptr || sink == nullptr)
    {
        BIO_free(filter);
        BIO_free(sink);
        return nullptr;
    }
    BIO_set_flags(filter, BIO_FLAGS_BASE64_NO_NL);
    BioPtr chain(BIO_push(filter, sink));
    // The filter holds back an incomplete group of three bytes; the flush writes it with padding,
    // so 4 bytes become 8 characters.
    if (BIO_write(chain.get(), bytes, static_cast<int>(length)) != static_cast<int>(length) ||
        BIO_flush(chain.get()) != 1)
        return nullptr;
    BUF_MEM* memory = nullptr;
    BIO_get_mem_ptr(sink, &memory);
    // One more byte for the terminator, which the memory BIO does not store.
    text = static_cast<char*>(malloc(memory->length + 1));
    if (text != nullptr)
    {
        memcpy(text, memory->data, memory->length);
        text[memory->length] = 0;
    }
    // The sink held the encoded secret too.
    OPENSSL_cleanse(memory->data, memory->max);
    return text;
}

std::vector<unsigned char> fromBase64(char const* text)
{
    std::vector<unsigned char> bytes;
    size_t length = text != nullptr ? strlen(text) : 0;
    if (length == 0)
        return bytes;
    BIO* filter = BIO_new(BIO_f_base64());
    BIO* source = BIO_new_mem_buf(text, static_cast<int>(length));
    if (filter == nullptr || source == nullptr)
    {
        BIO_free(filter);
        BIO_free(source);
        return bytes;
    }
    BIO_set_flags(filter, BIO_FLAGS_BASE64_NO_NL);
    BioPtr chain(BIO_push(filter, source));
    // Room above the decoded size: 8 characters give 9 bytes here and decode to at most 6.
    bytes.resize(length / 4 * 3 + 3);
    int n = BIO_read(chain.get(), bytes.data(), static_cast<int>(bytes.size()));
    // The filter stops quietly at the first character outside the alphabet;
    // such a text does not decode.
    bool whole = n > 0 && BIO_eof(source) == 1 &&
                 strspn(text, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                              "0123456789+/=") == length;
    bytes.resize(whole ? static_cast<size_t>(n) : 0);
    return bytes;
}
