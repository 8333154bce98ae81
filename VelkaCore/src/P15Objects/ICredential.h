#ifndef VELKA_ICREDENTIAL_H
#define VELKA_ICREDENTIAL_H

#include "Objects/ObjectTypes.h"
#include "P15Objects/PinInfo.h"
#include "Toolbox/CString.h"

// Card-independent description of one PIN: its role name ("user",
// "admin", "signature", ...), display name, card reference, middleware id,
// kind and purpose, the credentials allowed to change or unblock it, its
// flags, length and pad character, and the application that holds it.
// Card modules rely on the order of the virtual operations; append only.
class ICredential
{
public:
    ICredential();
    // An empty extended name takes the name.
    ICredential(unsigned int id, unsigned int scId, SECRET_TYPE type, SECRET_PURPOSE purpose, CString name,
                CString extendedName);
    virtual ~ICredential();

    virtual unsigned int getID();
    virtual unsigned int getScID();
    virtual SECRET_TYPE getType();
    virtual SECRET_PURPOSE getPurpose();
    virtual CString getName();
    virtual CString getExtentedName();
    virtual unsigned int getUnblockCredential();
    virtual unsigned int getChangeCredential();
    virtual void setUnblockCredential(unsigned int id);
    virtual void setChangeCredential(unsigned int id);
    // The minidriver PIN record: permissions as the bit of the allowed
    // credential's id (modulo 32), normal caching.
    virtual PIN_INFO getInfo();

    unsigned int getFlags() const { return m_flags; }
    void setFlag(unsigned int flags) { m_flags = flags; }
    unsigned char getLength() const { return m_length; }
    void setLength(unsigned char length) { m_length = length; }
    unsigned char getPadChar() const { return m_padChar; }
    void setPadChar(unsigned char padChar) { m_padChar = padChar; }
    AdfType getAdfLocation() const { return m_adfLocation; }
    void setAdfLocation(AdfType location) { m_adfLocation = location; }
    // The PKCS#15 needs-padding flag.
    bool needsPadding() const { return (m_flags & kNeedsPadding) != 0; }

    static constexpr unsigned int kNeedsPadding = 0x0400;

protected:
    CString m_name;
    CString m_extendedName;
    unsigned int m_scId;
    unsigned int m_id;
    SECRET_TYPE m_type;
    SECRET_PURPOSE m_purpose;
    unsigned int m_changeCredential;
    unsigned int m_unblockCredential;
    unsigned int m_flags;
    unsigned char m_length;
    unsigned char m_padChar;
    AdfType m_adfLocation;
};

#endif
