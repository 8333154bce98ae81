/*
 * Turns a secret into UTF-8 bytes and then base64, wiping the working string on the way; both
 * encoded forms live until the destructor.
 */
#include "CSecretUtf8.h"

#include <openssl/crypto.h>
#include <stdlib.h>
#include <string.h>
#include <wx/textctrl.h>

#include "Toolbox/CUtils.h"

namespace
{

void wipe(wxString& text)
{
    // Clearing alone may leave the characters in memory, so they are overwritten first.
    for (size_t i = 0; i < text.length(); ++i)
        text[i] = wxT('\0');
    text.clear();
}

} // namespace

CSecretUtf8::CSecretUtf8(wxTextCtrl* field) : m_base64(nullptr)
{
    wxString text = field->GetValue();
    // The toolkit wipes what it deletes from a field.
    field->Clear();
    encode(text);
}

CSecretUtf8::CSecretUtf8(const wxString& text) : m_base64(nullptr)
{
    wxString copy = text;
    encode(copy);
}

CSecretUtf8::~CSecretUtf8()
{
    if (m_utf8.data() != nullptr)
        OPENSSL_cleanse(m_utf8.data(), m_utf8.length());
    if (m_base64 != nullptr)
    {
        // The wipe needs strlen, so it comes while the text is intact and before free.
        OPENSSL_cleanse(m_base64, strlen(m_base64));
        free(m_base64);
    }
}

void CSecretUtf8::encode(wxString& text)
{
    m_utf8 = text.utf8_str();
    wipe(text);
    m_base64 = CUtils::toBase64(reinterpret_cast<const unsigned char*>(m_utf8.data()),
                                static_cast<unsigned int>(m_utf8.length()));
}
