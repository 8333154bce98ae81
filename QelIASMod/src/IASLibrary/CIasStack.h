#ifndef VELKA_IAS_CIASSTACK_H
#define VELKA_IAS_CIASSTACK_H

#include "CardModule/CCommandChainingLayer.h"
#include "CardModule/CReaderProtocolLayer.h"
#include "CardModule/CResponseAggregationLayer.h"
#include "IASLibrary/CIasSmEncapsulationLayer.h"
#include "Toolbox/CBuffer.h"
#include "Toolbox/crypto/bigint/BigInteger.h"

// The IAS-ECC secure-messaging stack: reads the card's set-up files, runs
// the device authentication (Diffie-Hellman, or mutual authentication with
// the keys of key file 8008) when a command needs a session, and wraps every
// command from then on. A failed establishment throws ESTABLISHMENT_FAILED;
// reader failures pass up as CApduTransportError.
class CIasStack : public IApduStackLayer
{
public:
    enum Method : uint32_t
    {
        METHOD_NONE = 0,
        METHOD_DH = 1,
        METHOD_MUTUAL_AUTH = 2
    };
    static constexpr int ESTABLISHMENT_FAILED = 0;
    static constexpr uint32_t SETUP_FAILED = 0xFFFFFFFF;
    static constexpr uint32_t PLAIN_CHUNK = 255;
    // The largest plain data whose wrapped form fits a short APDU.
    static constexpr uint32_t SM_CHUNK = 231;

    explicit CIasStack(IReaderLayer& reader);
    ~CIasStack() override;
    CIasStack(const CIasStack&) = delete;
    CIasStack& operator=(const CIasStack&) = delete;

    IResponseApdu* transmit(const ICommandApdu& command) override;

    // Reads EF.SN.ICC, key file 8008 and EF.DH in plain and picks the
    // method; SETUP_FAILED when EF.SN.ICC is missing or malformed.
    uint32_t setupSm();
    void establishSm();
    void smRequired(bool required) { m_smRequired = required ? 1 : 0; }
    void clearSm();
    IResponseApdu* transmitClear(const ICommandApdu& command);

    // The steps of the establishment.
    void initializeDH(CBuffer& privateValue, CBuffer& publicValue);
    void computeDHKeySeed(CBuffer& seed, CBuffer& privateValue, CBuffer& cardPublicValue);
    void setupSessionKeys(CBuffer& seed);
    void setupSessionDH(CBuffer& seed);
    void setupSessionMutualAuth(CBuffer& seed, unsigned char* rndIfd, unsigned char* rndIcc);
    void computeAuthTokenMac(unsigned char* mac, unsigned char* data);
    void computeIfdAuthToken(unsigned char* token, unsigned char* s);
    bool checkIccAuthToken(unsigned char* token, unsigned char* deciphered);

    uint32_t getMethod() const { return m_method; }
    bool isSessionEstablished() const { return m_sessionEstablished != 0; }
    uint32_t getChunkSize() const { return m_chaining.getChunkSize(); }
    const unsigned char* getSerialNumberFile() const { return m_snIcc; }
    // The session's K_enc, K_mac and counter, for the module's own checks and tests.
    const unsigned char* getSessionEncKey() const { return m_kEnc; }
    const unsigned char* getSessionMacKey() const { return m_kMac; }
    const unsigned char* getSsc() const { return m_ssc; }
    CIasSmEncapsulationLayer& getSmLayer() { return m_sm; }

private:
    void readKeyFile();
    void readDhFile();
    bool establishDh();
    bool establishMutualAuth();
    void startSession();
    void wipeAuthenticationKeys();

    CReaderProtocolLayer m_protocol;
    CResponseAggregationLayer m_aggregation;
    CIasSmEncapsulationLayer m_sm;
    CCommandChainingLayer m_chaining;
    uint32_t m_method;
    unsigned char m_snIcc[12];
    unsigned char m_authKeys[32]; // encryption key, then MAC key A || B
    Algos::BigInteger m_g;
    Algos::BigInteger m_p;
    Algos::BigInteger m_q;
    Algos::BigInteger m_qMinus1;
    unsigned char m_smRequired;
    unsigned char m_sessionEstablished;
    unsigned char m_kEnc[16];
    unsigned char m_kMac[16];
    unsigned char m_ssc[8];
};

#endif
