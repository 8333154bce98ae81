/*
 * Sets up a fake card for chooser tests and reads back what was done with it. A test describes
 * certificates, has make turn them into self-signed DER, and places that on a slot it added with
 * addSlot. After the chooser has run, callNames gives the module calls in order and logHas
 * searches the log lines.
 */
#ifndef PENNON_TEST_CHOOSERFIXTURE_H
#define PENNON_TEST_CHOOSERFIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>
#include <vector>

#include "../common/FakeModuleTest.h"
#include "../common/TestLogDir.h"
#include "objects/CSelfSignedCertificate.h"
#include "pkcs11fake/IFakePkcs11.h"

// The chooser over the fake PKCS#11 module, in UTC: slots of certificates
// made at test time.
class ChooserOverFake : public FakeModuleTest
{
protected:
    struct Certificate
    {
        std::string commonName;
        std::string organisation;
        int keyUsage = 2; // X.509 bits; -1: no extension
        std::time_t notAfter = 0;
    };

    void SetUp() override
    {
        // Expected dates hold only in UTC: 1924991999 is the last second of 31.12.2030 there, but
        // already 01.01.2031 further east.
        setenv("TZ", "UTC", 1);
        tzset();
        FakeModuleTest::SetUp();
    }

    static std::vector<unsigned char> make(const Certificate& c)
    {
        CSelfSignedCertificate::Options options;
        options.commonName = c.commonName;
        options.organisation = c.organisation;
        options.keyUsage = c.keyUsage;
        // Zero stands for thirty days from now, for tests that only need a valid certificate.
        options.notAfter = c.notAfter != 0 ? c.notAfter : time(nullptr) + 30L * 86400;
        return CSelfSignedCertificate(options).der();
    }

    void addSlot(CK_SLOT_ID slot) { m_fake->addSlot(p11fake::Slot{slot, "card", true, CKR_OK}); }

    void addCertificate(CK_SLOT_ID slot, const std::vector<unsigned char>& der)
    {
        // Static, so it runs on across tests and gives even a repeated certificate a new CKA_ID;
        // it wraps to 0 after 255.
        static unsigned char id = 0;
        ++id;
        m_fake->addObject(p11fake::Object{slot,
                                          {{CKA_CLASS, p11fake::valueOf<CK_OBJECT_CLASS>(CKO_CERTIFICATE)},
                                           {CKA_TOKEN, p11fake::valueOf<CK_BBOOL>(CK_TRUE)},
                                           {CKA_ID, {id}},
                                           {CKA_VALUE, der}}});
    }

    std::vector<std::string> callNames() const
    {
        std::vector<std::string> names;
        for (const p11fake::Call& call : m_fake->calls())
            names.push_back(call.name);
        return names;
    }

    static bool logHas(const std::string& text)
    {
        for (const std::string& line : logLines())
        {
            if (line.find(text) != std::string::npos)
                return true;
        }
        return false;
    }
};

#endif
