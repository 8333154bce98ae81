#ifndef VELKA_COPACITYSTACK_H
#define VELKA_COPACITYSTACK_H

#include "CardModule/CCommandChainingLayer.h"
#include "CardModule/COpacityStackSmEncapsulationLayer.h"
#include "CardModule/CReaderProtocolLayer.h"
#include "CardModule/CResponseAggregationLayer.h"
#include "Toolbox/CBuffer.h"
#include "Toolbox/CString.h"

#include <map>
#include <string>
#include <vector>

typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_st X509;
typedef struct x509_store_st X509_STORE;

// The Opacity secure-messaging stack of PIV cards: key establishment by
// ephemeral-static ECDH authenticated by the card's CVC, then every command
// protected. The module decides whether a card is protected (enable/disable)
// and whether a command must be (smRequired).
class COpacityStack : public IApduStackLayer
{
public:
    enum CipherSuite : uint32_t
    {
        SUITE_NONE = 0x01,
        SUITE_P256_AES128 = 0x27,
        SUITE_P384_AES256 = 0x2E
    };
    static const unsigned char HOST_ID[8];
    static const uint32_t DEFAULT_CHUNK_SIZE = 32767;

    explicit COpacityStack(IReaderLayer& reader);
    ~COpacityStack() override;
    COpacityStack(const COpacityStack&) = delete;
    COpacityStack& operator=(const COpacityStack&) = delete;

    IResponseApdu* transmit(const ICommandApdu& command) override;
    bool isSmOn() const override { return m_encapsulation.isSmOn(); }

    void setupSm(uint32_t suite);
    void enableSm() { m_smEnabled = true; }
    void disableSm() { m_smEnabled = false; }
    void smRequired(bool required) { m_smRequired = required; }
    void resetSm();
    void establishSm();
    IResponseApdu* transmitClear(const ICommandApdu& command);
    CString getSerialIcc() const;

    // PEM file of trusted CVC signer roots; empty: the card's signer
    // certificate is taken as supplied (with a warning once).
    void setTrustStore(const CString& pemPath);

    bool isSessionEstablished() const { return m_sessionEstablished; }
    bool isSmEnabled() const { return m_smEnabled; }
    uint32_t getCipherSuite() const { return m_cipherSuite; }

    bool verifyCertificate(const unsigned char* cvc, uint32_t length);
    // Tag to value (first occurrence wins) and the signed data (every top-level
    // element but 5F37, tag and length included). False when malformed.
    static bool parseCVC(const unsigned char* bytes, uint32_t length, std::map<uint32_t, CBuffer>& elements,
                         CBuffer& signedData, bool skipOuter);
    bool computeSessionKeys(const unsigned char* z, uint32_t zLength, const unsigned char* hostPublicKey,
                            const unsigned char* cardIdDigest, const unsigned char* cardNonce);
    bool verifyAuthCryptogram(const unsigned char* cryptogram, const unsigned char* cardId,
                              const unsigned char* hostPoint, uint32_t pointLength);
    // The key-derivation OtherInfo for the suite; returns its length (0 for an unknown suite).
    static uint32_t buildOtherInfo(uint32_t suite, const unsigned char* hostPoint,
                                   const unsigned char* cardId, const unsigned char* cardNonce,
                                   unsigned char* out);

    EVP_PKEY* genECKeyPair() const;
    static bool getPublicKey(EVP_PKEY* key, std::vector<unsigned char>& point);
    bool initializeDH(EVP_PKEY*& key, std::vector<unsigned char>& point) const;

private:
    bool isKnownSuite() const;
    uint32_t getKeyLength() const;
    bool hash(const unsigned char* data, size_t length, std::vector<unsigned char>& out) const;
    bool checkTrust(X509* signer);
    bool mustRefuse() const;
    IResponseApdu* send(const ICommandApdu& command);

    CReaderProtocolLayer m_protocol;
    CResponseAggregationLayer m_aggregation;
    COpacityStackSmEncapsulationLayer m_encapsulation;
    CCommandChainingLayer m_chaining;
    bool m_smRequired;
    bool m_sessionEstablished;
    uint32_t m_cipherSuite;
    unsigned char m_skCfrm[32];
    unsigned char m_skMac[32];
    unsigned char m_skEnc[32];
    unsigned char m_skRmac[32];
    unsigned char m_commandCounter[16];
    unsigned char m_responseCounter[16];
    unsigned char m_macChaining[16];
    unsigned char m_cardIdDigest[32];
    bool m_smEnabled;
    std::string m_trustStorePath;
    X509_STORE* m_trustStore;
    bool m_trustWarned;
};

#endif
