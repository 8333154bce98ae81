#ifndef VELKA_TEST_CFAKECARDMODULE_H
#define VELKA_TEST_CFAKECARDMODULE_H

#include "ICardModule.h"
#include "Toolbox/CISOCmdBuilder.h"
#include "objects/CCallRecorder.h"

// Card-module double. Reader, layout profile and object factory are the
// test's (not owned); the logical card view is the profile's. The object
// lifecycle runs as the framework runs it: one reader transaction around
// each call, re-authentication when the card was reset, the profile doing
// the card work. Re-authentication is counted, the random source is a
// deterministic counter whose next draws can be made to fail.
class CFakeCardModule : public ICardModule
{
public:
    explicit CFakeCardModule(IReader* reader = nullptr, IPersonalisationDesc* profile = nullptr,
                             CCallRecorder* recorder = nullptr);
    ~CFakeCardModule() override;

    IReader* getReader() override;
    IPersonalisationDesc* getPersoDesc() override;
    CObjectFactory* getObjectFactory() override;
    CLogicalCardView* getLogicalCardView() override;
    CISOCmdBuilder* getApduBuilder() override;
    unsigned int updateObjectContainerList(CKeyContainer* container, short update,
                                           short smartCardLogon) override;
    unsigned int createObject(CCardObject* object) override;
    unsigned int removeObject(CCardObject* object) override;
    unsigned int updateObject(CCardObject* object) override;
    unsigned int readObject(CCardObject* object) override;
    unsigned int _reAuthenticate(bool afterReset, VirtualSlotMode mode) override;
    unsigned int _generateRandom(unsigned char* buffer, unsigned int length) override;
    short isRSAPSSSupported() override;
    short isAuthenticate() override;
    short isAuthenticateAdmin() override;
    // No card behind this double: every file is missing.
    unsigned int _selectFile(unsigned int fileId, unsigned int& size) override;
    unsigned int _readRecord(unsigned char record, unsigned char** buffer, unsigned int* length) override;
    unsigned int _updateBinary(unsigned int offset, unsigned char* data, unsigned int length,
                               short resize) override;
    unsigned int _readFile(const char* directory, const char* file, unsigned char** buffer,
                           unsigned int* length, short isVirtual) override;

    void setReader(IReader* reader) { m_reader = reader; }
    void setPersoDesc(IPersonalisationDesc* profile) { m_profile = profile; }
    void setObjectFactory(CObjectFactory* factory) { m_factory = factory; }
    void setRSAPSSSupported(bool supported) { m_pssSupported = supported; }
    void setReAuthenticateStatus(unsigned int status) { m_reAuthStatus = status; }
    void setAuthenticated(bool user, bool admin)
    {
        m_userAuthenticated = user;
        m_adminAuthenticated = admin;
    }
    // The next `count` draws fail with `status` and leave the buffer alone.
    void failNextRandom(unsigned int status, int count = 1);

    int reAuthenticateCalls() const { return m_reAuthCalls; }
    bool lastReAuthenticateReset() const { return m_lastReAuthReset; }
    VirtualSlotMode lastReAuthenticateMode() const { return m_lastReAuthMode; }
    int randomCalls() const { return m_randomCalls; }

    // The byte the deterministic source gives at draw position n.
    static unsigned char randomByteAt(unsigned long n);

    static constexpr unsigned int kObjectAlreadyPresent = 0x80100011;

private:
    // Opens the transaction of one lifecycle call; re-authenticates after a reset.
    unsigned int enter();
    void leave();

    IReader* m_reader;
    IPersonalisationDesc* m_profile;
    CObjectFactory* m_factory;
    CCallRecorder* m_recorder;
    CISOCmdBuilder m_builder;
    bool m_pssSupported;
    unsigned int m_reAuthStatus;
    int m_reAuthCalls;
    bool m_lastReAuthReset;
    VirtualSlotMode m_lastReAuthMode;
    unsigned long m_randomPosition;
    int m_randomCalls;
    unsigned int m_randomFailure;
    int m_randomFailuresLeft;
    bool m_userAuthenticated = false;
    bool m_adminAuthenticated = false;
};

#endif
