#ifndef VELKA_TEST_CP15TESTOBJECTS_H
#define VELKA_TEST_CP15TESTOBJECTS_H

#include "LogicalCardView/CKeyContainer.h"
#include "P15Objects/CP15ObjectFactory.h"
#include "PersoDef/IP15PersonalisationDesc.h"
#include "Toolbox/CString.h"

// The card objects a PKCS#15 card module makes, for the in-memory card:
// each carries (and owns) the PKCS#15 descriptor of its kind. Data objects
// read and write their value in the card file their path names, in the
// default application, and keep the DODF up to date the way a card
// module's objects do, with the profile's rebuilt content.
class CP15TestObjectFactory : public CP15ObjectFactory
{
public:
    using CP15ObjectFactory::getInstance;
    CCardObject* getInstance(ICardModuleBase* module, unsigned int objectClass) override;
    CCardObject* getInstance(ICardModuleBase* module, unsigned int objectClass, unsigned int type) override;

    // Classes (and class, type pairs) to refuse, and to make without descriptor.
    unsigned int refusedClass = 0xFFFFFFFF;
    unsigned int bareClass = 0xFFFFFFFF;
};

// A card module's PKCS#15 profile over the in-memory card: the default and
// qualified applications are found by their labels and selected by AID.
class CP15TestProfile : public IP15PersonalisationDesc
{
public:
    explicit CP15TestProfile(ICardModuleBase* module = nullptr);
    ~CP15TestProfile() override;

    bool initDefaultWorkingLocation(QEL_DirRecord_s* record, bool reserved) override;
    bool initQualifiedSignatureLocation(QEL_DirRecord_s* record) override;
    CString getDefaultAdfName() override { return defaultName; }
    CString getQualifiedAdfName() override { return qualifiedName; }
    void manageSpecificSerialNumber() override { ++serialNumberCalls; }

    CCertificate* createCertificate() override { return nullptr; }
    // Forwarded to the in-memory card module.
    unsigned int _resizeFile(unsigned int fileId, unsigned short size) override;
    unsigned int selectFile(unsigned int fileId, CBuffer& fcp) override;
    unsigned int isPinVerified(const wchar_t*, unsigned int*) override { return ERROR_NOT_SUPPORTED; }
    unsigned int changeAdministratorKey(unsigned char*, unsigned int) override { return 0; }
    unsigned int readVirtualFile(CFile*, unsigned char*, unsigned int*) override { return 0; }
    unsigned int writeVirtualFile(CFile*, unsigned char*, unsigned int) override { return 0; }
    unsigned int createVirtualFile(CFile*, CApplication*) override { return 0; }
    unsigned int deleteVirtualFile(CFile*, CApplication*) override { return 0; }
    unsigned int createFile(CFile*) override { return 0; }
    unsigned int deleteFile(CFile*) override { return 0; }
    unsigned int resizeFile(CFile*) override { return 0; }
    unsigned int createDirectory(CApplication*) override { return 0; }
    unsigned int deleteDirectory(CApplication*) override { return 0; }
    unsigned int createContainerKeyGen(CKeyContainer*, short, CKeyPair*) override { return 0; }
    unsigned int createContainerKeyImport(unsigned int, CKeyContainer*, short) override { return 0; }

    CString defaultName = "Velka Main";
    CString qualifiedName = "Velka Sign";
    // Where EF.CIAInfo is selected; empty: the default application's AID.
    CString ciaInfoReference;
    bool refuseDefault = false;
    int serialNumberCalls = 0;
};

#endif
