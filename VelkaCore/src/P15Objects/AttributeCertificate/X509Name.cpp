/*
 * Owns one X.509 name and reads it as DER, as a single line of text or entry by entry. Entry text
 * goes through one shared helper that copies the raw string bytes, and everything returned is a
 * copy that outlives the name. A null name gives empty results.
 */
#include "P15Objects/AttributeCertificate/X509Name.h"

#include <cstring>

namespace
{
std::string entryText(X509_NAME_ENTRY* entry)
{
    ASN1_STRING* data = X509_NAME_ENTRY_get_data(entry);
    if (data == nullptr)
        return std::string();
    const char* bytes = reinterpret_cast<const char*>(ASN1_STRING_get0_data(data));
    int len = ASN1_STRING_length(data);
    if (bytes == nullptr || len <= 0)
        return std::string();
    // The text ends at the first zero byte: the bytes 41 42 00 43 give "AB". No character set
    // conversion takes place.
    const void* zero = memchr(bytes, 0, static_cast<size_t>(len));
    size_t n = zero ? static_cast<size_t>(static_cast<const char*>(zero) - bytes) : static_cast<size_t>(len);
    return std::string(bytes, n);
}
} // namespace

X509Name::X509Name(X509_NAME* name) : m_name(name) {}

X509Name::X509Name(const X509Name& other) : m_name(other.m_name ? X509_NAME_dup(other.m_name) : nullptr) {}

X509Name::X509Name(X509Name&& other) noexcept : m_name(other.m_name)
{
    other.m_name = nullptr;
}

X509Name& X509Name::operator=(X509Name other) noexcept
{
    std::swap(m_name, other.m_name);
    return *this;
}

X509Name::~X509Name()
{
    X509_NAME_free(m_name);
}

X509Name X509Name::fromGeneralNames(const GENERAL_NAMES* names)
{
    if (names == nullptr || sk_GENERAL_NAME_num(names) <= 0)
        return X509Name();
    const GENERAL_NAME* first = sk_GENERAL_NAME_value(names, 0);
    if (first == nullptr || first->type != GEN_DIRNAME || first->d.directoryName == nullptr)
        return X509Name();
    // The list keeps its own name, so the new object gets a duplicate to free.
    return X509Name(X509_NAME_dup(first->d.directoryName));
}

std::vector<unsigned char> X509Name::getValue() const
{
    std::vector<unsigned char> out;
    if (m_name == nullptr)
        return out;
    // A null pointer makes i2d_X509_NAME allocate the buffer itself, which must then go back
    // through OPENSSL_free.
    unsigned char* der = nullptr;
    int len = i2d_X509_NAME(m_name, &der);
    if (len > 0 && der != nullptr)
        out.assign(der, der + len);
    OPENSSL_free(der);
    return out;
}

std::string X509Name::getLabel() const
{
    if (m_name == nullptr)
        return std::string();
    char buf[1024] = {0};
    // Finds the first common name only; a negative result means the name has none.
    if (X509_NAME_get_text_by_NID(m_name, NID_commonName, buf, sizeof(buf)) < 0)
        return std::string();
    return std::string(buf);
}

std::string X509Name::getFirstEntry() const
{
    if (m_name == nullptr)
        return std::string();
    char buf[255] = {0};
    // Writes the entire name, not one entry, in the form /C=DE/O=Example, cut to fit the buffer.
    if (X509_NAME_oneline(m_name, buf, sizeof(buf)) == nullptr)
        return std::string();
    return std::string(buf);
}

std::vector<std::pair<ObjectIdentifier, std::string>> X509Name::getEntries() const
{
    std::vector<std::pair<ObjectIdentifier, std::string>> out;
    if (m_name == nullptr)
        return out;
    int n = X509_NAME_entry_count(m_name);
    for (int i = 0; i < n; i++)
    {
        X509_NAME_ENTRY* entry = X509_NAME_get_entry(m_name, i);
        // The entry and its type still belong to the name, hence the duplicate below.
        ASN1_OBJECT* type = X509_NAME_ENTRY_get_object(entry);
        out.emplace_back(ObjectIdentifier(type ? OBJ_dup(type) : nullptr), entryText(entry));
    }
    return out;
}

std::vector<std::string> X509Name::getEntries(EntryType type) const
{
    std::vector<std::string> out;
    if (m_name == nullptr)
        return out;
    // The search resumes after pos, so -1 starts it at entry 0. With matches at 1 and 3, pos runs
    // -1, 1, 3 and then turns negative.
    int pos = -1;
    while ((pos = X509_NAME_get_index_by_NID(m_name, static_cast<int>(type), pos)) >= 0)
        out.push_back(entryText(X509_NAME_get_entry(m_name, pos)));
    return out;
}
