/*
 * Gives card modules a set of overridable command factories together with the helpers to write
 * their own. Each factory returns a CAPDUCommand by value and leaves the builder unchanged. An
 * override takes the class byte from GetDefaultClassId, converts text with HexData and labels the
 * result with named, following the same path as the base versions.
 */
#ifndef VELKA_CISOCMDBUILDER_H
#define VELKA_CISOCMDBUILDER_H

#include "Toolbox/CString.h"
#include "Toolbox/ICmdBuilder.h"

// Builder of the ISO 7816-4 interindustry commands. Card modules override
// the virtual builders with their proprietary variants, so keep their order.
class CISOCmdBuilder : public ICmdBuilder
{
public:
    // Class 0x00 is the plain interindustry class on the basic channel, without secure messaging.
    explicit CISOCmdBuilder(unsigned char defaultClass = 0x00);
    ~CISOCmdBuilder() override;

    // Not virtual: overrides follow a changed class only if they read it through the getter.
    void SetDefaultClassId(unsigned char cla);
    unsigned char GetDefaultClassId() const;

    // The PIN is hexadecimal text: "31323334" stands for the four bytes 31 32 33 34. A class that
    // overrides just one Verify hides the other from calls made through its own type; the same
    // goes for the other overloaded names.
    virtual CAPDUCommand Verify(bool specific, unsigned char reference, const CString& pin);
    // Takes the PIN bytes as they are; the buffer stays the caller's and is neither freed nor
    // wiped.
    virtual CAPDUCommand Verify(bool specific, unsigned char reference, unsigned char* pin,
                                unsigned short length);
    virtual CAPDUCommand ChangeReferenceData(unsigned char p1, unsigned char p2, const CString& data);
    virtual CAPDUCommand ExternalAuthenticate(unsigned char p1, unsigned char p2, const CString& data);
    virtual CAPDUCommand InternalAuthenticate(unsigned char p1, unsigned char p2, const CString& data,
                                              unsigned short le);
    virtual CAPDUCommand PutData(unsigned char p1, unsigned char p2, const CString& data);
    // le is the expected number of response bytes, here and in the other builders that have it.
    virtual CAPDUCommand GetData(unsigned char p1, unsigned char p2, unsigned short le);
    virtual CAPDUCommand UpdateRecord(unsigned char p1, unsigned char p2, const CString& data);
    virtual CAPDUCommand AppendRecord(unsigned char p2, const CString& data);
    virtual CAPDUCommand ReadRecord(unsigned char p1, unsigned char p2, unsigned short le);
    virtual CAPDUCommand DeleteRecord(unsigned char p1, unsigned char p2);
    virtual CAPDUCommand UpdateBinary(unsigned char p1, unsigned char p2, const CString& data);
    virtual CAPDUCommand ReadBinary(unsigned char p1, unsigned char p2, unsigned short le);
    virtual CAPDUCommand CreateFile(unsigned char p1, unsigned char p2, const CString& data);
    virtual CAPDUCommand DeleteFile(unsigned char p1, unsigned char p2, const CString& data);
    virtual CAPDUCommand GetChallenge(unsigned short le);
    virtual CAPDUCommand GetResponse(unsigned short le);
    virtual CAPDUCommand SelectFile(unsigned char p1, unsigned char p2, unsigned int fid, unsigned short le);
    virtual CAPDUCommand SelectFile(unsigned char p1, unsigned char p2, const CString& data,
                                    unsigned short le);
    virtual CAPDUCommand SelectFileNoResponse(unsigned char p1, unsigned char p2, const CString& data);
    virtual CAPDUCommand ResetRetryCounter(unsigned char p1, unsigned char p2, const CString& data);
    virtual CAPDUCommand GenerateRSAKeyPair(const CString& data);
    virtual CAPDUCommand ReadComponent(unsigned char p1, unsigned char p2, unsigned short le);
    virtual CAPDUCommand PutKey(unsigned char p1, unsigned char p2, const CString& data);
    virtual CAPDUCommand ResizeBinary(unsigned short size);
    virtual CAPDUCommand ResizeBinary(unsigned short size, unsigned short fid);
    virtual CAPDUCommand ManageSecurityEnvironment(unsigned char p1, unsigned char p2, const CString& data);
    // The raw forms here and below take the length before the pointer, the reverse of Verify.
    virtual CAPDUCommand ResetRetryCounter(unsigned char p1, unsigned char p2, unsigned short length,
                                           unsigned char* data);
    virtual CAPDUCommand ChangeReferenceData(unsigned char p1, unsigned char p2, unsigned short length,
                                             unsigned char* data);

protected:
    // Command data from hexadecimal text. The copy may hold a PIN or a key,
    // so it is wiped whatever the command.
    class HexData
    {
    public:
        explicit HexData(const CString& text);
        ~HexData();
        // A copy would share the array, and both destructors would release it.
        HexData(const HexData&) = delete;
        HexData& operator=(const HexData&) = delete;

        // Valid only while this object lives, so it must not be kept beyond the builder call.
        unsigned char* bytes() const { return m_bytes; }
        unsigned int count() const { return m_count; }
        bool empty() const { return m_count == 0; }

    private:
        unsigned char* m_bytes;
        unsigned int m_count;
    };

    // The command with the name its trace shows.
    static CAPDUCommand named(CAPDUCommand command, const char* name);

private:
    // Private, so derived builders reach it only through the two accessors.
    unsigned char m_defaultClass;
};

#endif
