/*
 * Declares a command that can be changed in place, so a layer can reuse one object for several
 * transmissions by altering its class byte or data between them. The getters serve the
 * ICommandApdu side and the setters the owner, with the data length taken from the buffer itself.
 */
#ifndef VELKA_CCOMMANDAPDUBUFFER_H
#define VELKA_CCOMMANDAPDUBUFFER_H

#include "CardModule/ICommandApdu.h"
#include "Toolbox/CBuffer.h"

// The mutable command the layers build and rebuild.
class CCommandApduBuffer : public ICommandApdu
{
public:
    CCommandApduBuffer();
    // Explicit, so that passing some other command where a buffer is expected does not silently
    // copy it.
    explicit CCommandApduBuffer(const ICommandApdu& other);
    // Needed besides the interface constructor, which C++ does not count as a copy constructor.
    CCommandApduBuffer(const CCommandApduBuffer& other);
    CCommandApduBuffer(unsigned char cla, unsigned char ins, unsigned char p1, unsigned char p2);
    CCommandApduBuffer(unsigned char cla, unsigned char ins, unsigned char p1, unsigned char p2, uint32_t ne);
    CCommandApduBuffer(unsigned char cla, unsigned char ins, unsigned char p1, unsigned char p2, uint32_t nc,
                       const unsigned char* data);
    ~CCommandApduBuffer() override;
    CCommandApduBuffer& operator=(const CCommandApduBuffer&) = delete;

    unsigned char getCla() const override { return m_cla; }
    unsigned char getIns() const override { return m_ins; }
    unsigned char getP1() const override { return m_p1; }
    unsigned char getP2() const override { return m_p2; }
    // Nc is not stored separately, so it cannot disagree with the data.
    uint32_t getNc() const override { return static_cast<uint32_t>(m_data.GetLength()); }
    unsigned char* getCData(unsigned char* out) const override;
    using ICommandApdu::getNe;
    // The using-declaration above keeps other getNe overloads of the base visible; this override
    // alone would hide them.
    uint32_t getNe() const override { return m_ne; }
    bool useExtendedLength() const override;
    bool hasSecretAnswer() const override { return m_secretAnswer; }
    void setSecretAnswer(bool secret) { m_secretAnswer = secret; }

    void setCla(unsigned char cla) { m_cla = cla; }
    void setIns(unsigned char ins) { m_ins = ins; }
    void setP1(unsigned char p1) { m_p1 = p1; }
    void setP2(unsigned char p2) { m_p2 = p2; }
    void setNe(uint32_t ne) { m_ne = ne; }
    // Replaces the data; the old bytes are wiped.
    void setCData(const unsigned char* data, uint32_t nc);
    // The pointer is good only until the next setCData or the end of the object.
    const unsigned char* getCDataPtr() const { return m_data.GetLPBYTE(); }

private:
    void wipe();

    unsigned char m_cla;
    unsigned char m_ins;
    unsigned char m_p1;
    unsigned char m_p2;
    CBuffer m_data;
    uint32_t m_ne;
    // False unless copied from another command or set through setSecretAnswer.
    bool m_secretAnswer = false;
};

#endif
