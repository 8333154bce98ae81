#ifndef VELKA_TEST_PROVIDERCARDFIXTURE_H
#define VELKA_TEST_PROVIDERCARDFIXTURE_H

#include <memory>
#include <string>

#include "CPcscSandbox.h"
#include "CPcscTestEnvironment.h"
#include "CVpcdConnection.h"
#include "ProviderFixture.h"

// The provider loaded for one test with a virtual card in the private
// pcscd's first reader. A derived SetUp calls this one, returns when
// m_sandbox stayed null (no pcscd here: the test is skipped), then makes
// its card and puts it in with insert.
class ProviderCardFixture : public ProviderFixture
{
protected:
    void SetUp() override
    {
        VELKA_PCSC_SANDBOX_OR_SKIP(m_sandbox, 1);
        ProviderFixture::SetUp();
    }

    void TearDown() override
    {
        if (m_sandbox == nullptr)
            return;
        ProviderFixture::TearDown();
        if (m_inserted)
            m_sandbox->removeCard(0, m_inserted);
    }

    void insert(pcsctest::CVirtualCard& card)
    {
        m_inserted = m_sandbox->insertCard(0, card);
        ASSERT_TRUE(m_inserted) << m_sandbox->getError();
    }

    // A read-write session with the user logged in.
    CK_SESSION_HANDLE openLoggedIn(const std::string& pin = "1234")
    {
        std::string value(pin);
        CK_SESSION_HANDLE session = 0;
        EXPECT_EQ(f->C_Initialize(nullptr), CKR_OK);
        EXPECT_EQ(f->C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session),
                  CKR_OK);
        EXPECT_EQ(f->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(&value[0]), value.size()),
                  CKR_OK);
        return session;
    }

    // The one object of that class, 0 when there is not exactly one.
    CK_OBJECT_HANDLE findOne(CK_SESSION_HANDLE session, CK_OBJECT_CLASS objectClass)
    {
        CK_ATTRIBUTE wanted = {CKA_CLASS, &objectClass, sizeof(objectClass)};
        CK_OBJECT_HANDLE handles[2] = {};
        CK_ULONG found = 0;
        EXPECT_EQ(f->C_FindObjectsInit(session, &wanted, 1), CKR_OK);
        EXPECT_EQ(f->C_FindObjects(session, handles, 2, &found), CKR_OK);
        EXPECT_EQ(f->C_FindObjectsFinal(session), CKR_OK);
        return found == 1 ? handles[0] : 0;
    }

    pcsctest::CPcscSandbox* m_sandbox = nullptr;
    std::unique_ptr<pcsctest::CVpcdConnection> m_inserted;
};

#endif
