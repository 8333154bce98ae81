#ifndef VELKA_CSECRETUTF8_H
#define VELKA_CSECRETUTF8_H

#include <wx/buffer.h>
#include <wx/string.h>

class wxTextCtrl;

// The UTF-8 bytes and base64 form of a secret taken from a field; the
// field, the copies and the base64 text are wiped when this goes.
class CSecretUtf8
{
public:
    explicit CSecretUtf8(wxTextCtrl* field);
    explicit CSecretUtf8(const wxString& text);
    ~CSecretUtf8();
    CSecretUtf8(const CSecretUtf8&) = delete;
    CSecretUtf8& operator=(const CSecretUtf8&) = delete;

    // Null when memory ran out.
    const char* getBase64() const { return m_base64; }

private:
    void encode(wxString& text);

    wxCharBuffer m_utf8;
    char* m_base64;
};

#endif
