#ifndef VELKA_ICARDMODULEBASE_H
#define VELKA_ICARDMODULEBASE_H

class IReader;
class IPersonalisationDesc;
class CObjectFactory;
class CLogicalCardView;
class CISOCmdBuilder;
class CKeyContainer;
class CCardObject;

// 0 plain slot, 1 primary slot, 2 second-PIN slot.
typedef int VirtualSlotMode;

// How much a module reads when it initialises: 0 everything, 2 key
// containers only, any other value objects and key containers.
typedef int OBJINITIALIZE;

// What the core asks of a card module. Status results are unsigned 32-bit codes, 0 for success.
class ICardModuleBase
{
public:
    virtual ~ICardModuleBase() {}

    virtual IReader* getReader() = 0;
    virtual IPersonalisationDesc* getPersoDesc() = 0;
    virtual CObjectFactory* getObjectFactory() = 0;
    virtual CLogicalCardView* getLogicalCardView() = 0;
    virtual CISOCmdBuilder* getApduBuilder() = 0;
    virtual unsigned int updateObjectContainerList(CKeyContainer* container, short update,
                                                   short smartCardLogon) = 0;
    virtual unsigned int createObject(CCardObject* object) = 0;
    virtual unsigned int removeObject(CCardObject* object) = 0;
    virtual unsigned int updateObject(CCardObject* object) = 0;
    virtual unsigned int readObject(CCardObject* object) = 0;
    virtual unsigned int _reAuthenticate(bool afterReset, VirtualSlotMode mode) = 0;
    virtual unsigned int _generateRandom(unsigned char* buffer, unsigned int length) = 0;
    virtual short isRSAPSSSupported() = 0;

    // Authentication state and the file layer the layout profiles use.
    virtual short isAuthenticate() = 0;
    virtual short isAuthenticateAdmin() = 0;
    // Selects the elementary file with that identifier in the current
    // directory and gives its size.
    virtual unsigned int _selectFile(unsigned int fileId, unsigned int& size) = 0;
    // One record of the selected file into the caller's buffer; *length
    // gets the record's length.
    virtual unsigned int _readRecord(unsigned char record, unsigned char** buffer, unsigned int* length) = 0;
    // Writes into the selected file from offset on.
    virtual unsigned int _updateBinary(unsigned int offset, unsigned char* data, unsigned int length,
                                       short resize) = 0;
    // A whole file of the logical card view by directory and file name (an
    // empty directory name: the root). A non-zero *length on entry is the
    // capacity of the caller's buffer; *length gets the bytes read.
    virtual unsigned int _readFile(const char* directory, const char* file, unsigned char** buffer,
                                   unsigned int* length, short isVirtual) = 0;
};

#endif
