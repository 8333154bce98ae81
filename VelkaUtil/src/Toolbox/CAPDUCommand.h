#ifndef VELKA_CAPDUCOMMAND_H
#define VELKA_CAPDUCOMMAND_H

#include "Toolbox/CBuffer.h"

// An ISO 7816-4 command APDU; the bytes are exactly what goes to the card.
class CAPDUCommand : public CBuffer
{
public:
    static constexpr unsigned int NONE = 0xFFFFFFFF;

    CAPDUCommand();
    CAPDUCommand(unsigned char cla, unsigned char ins, unsigned char p1, unsigned char p2);
    CAPDUCommand(unsigned char cla, unsigned char ins, unsigned char p1, unsigned char p2, unsigned int le,
                 bool forceExtended);
    CAPDUCommand(unsigned char cla, unsigned char ins, unsigned char p1, unsigned char p2, unsigned int lc,
                 unsigned char* data);
    CAPDUCommand(unsigned char cla, unsigned char ins, unsigned char p1, unsigned char p2, unsigned int lc,
                 unsigned char* data, unsigned int le);
    CAPDUCommand(unsigned char cla, unsigned char ins, unsigned char p1, unsigned char p2, unsigned int lc,
                 unsigned char* data, unsigned int le, bool forceExtended);
    CAPDUCommand(const CAPDUCommand& other);
    ~CAPDUCommand() override;

    using CBuffer::operator=;
    virtual CAPDUCommand& operator=(const CAPDUCommand& other);
    void CopyObject(const CAPDUCommand& other);

    unsigned int GetCLA() const;
    unsigned int GetINS() const;
    unsigned int GetP1() const;
    unsigned int GetP2() const;
    void SetCLA(unsigned int cla);
    unsigned int GetLc() const;
    void SetLc(unsigned int lc);
    unsigned char* GetData() const;
    unsigned int GetLe() const;
    void SetLe(unsigned char le);
    bool IsExtented() const;
    int GetCase() const;
    void SetCmdName(const char* name);
    const char* GetCmdName() const;
    bool CastToCase3(CAPDUCommand& out);
    // The answer carries a secret (a key file read, for instance): the
    // reader's trace shows its length only.
    void SetSecretAnswer(bool secret) { m_secretAnswer = secret; }
    bool HasSecretAnswer() const { return m_secretAnswer; }
    // The data carries a secret (a key file written, for instance): the
    // reader's trace shows the header only.
    void SetSecretData(bool secret) { m_secretData = secret; }
    bool HasSecretData() const { return m_secretData; }

private:
    void encode(unsigned char cla, unsigned char ins, unsigned char p1, unsigned char p2, bool withLc,
                unsigned int lc, const unsigned char* data, bool withLe, unsigned int le, bool extended);
    unsigned int headerByte(int index) const;
    unsigned int dataOffset() const;

    bool m_extended;
    int m_case;
    bool m_secretAnswer = false;
    bool m_secretData = false;
    char m_cmdName[256];
};

#endif
