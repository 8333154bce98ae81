/*
 * Checks how a card module drives an object through create, read, update and remove, and which
 * calls reach the card in which order. The module opens a reader transaction, consults the
 * profile, lets the object write or read its value and attribute files, has the profile update its
 * object list where needed, and ends the transaction. The fakes write into one shared recorder, so
 * whole sequences can be compared, and queued statuses make single steps fail. The last tests use
 * a plain object without the fixture to check identifiers, cloning and the packing of attribute
 * files.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CCardObject.h"
#include "objects/CCallRecorder.h"
#include "objects/CFakeCardModule.h"
#include "objects/CFakeCardObject.h"
#include "objects/CFakePersoDesc.h"
#include "objects/CFakeReader.h"

namespace
{

// Sequences are compared whole, so an added, missing or reordered call fails the test.
typedef std::vector<std::string> Calls;

// One card: a reader, a module and its PKCS#15 profile, all logging into
// one recorder. Objects are heap objects: removal deletes them.
class CardObjectLifecycleTest : public ::testing::Test
{
protected:
    CardObjectLifecycleTest()
        : reader(&recorder), module(&reader, nullptr, &recorder), profile(&module, &recorder)
    {
        // Module and profile need each other: the profile takes the module when it is built, and
        // only then can the module be given the profile.
        module.setPersoDesc(&profile);
    }

    // Returns an initialised token object that the test must delete, unless it goes into the view
    // or a successful removal deletes it. The token flag matters, because getObjectSize goes to
    // the card only for token objects.
    CFakeCardObject* newObject()
    {
        CFakeCardObject* object = new CFakeCardObject(&module, &recorder);
        CTemplate values;
        values.setBool(CKA_TOKEN, 1);
        object->initialize(values);
        return object;
    }

    // Declaration order is construction order: the recorder comes first because the other three
    // are handed its address, and the reader comes before the module that uses it.
    CCallRecorder recorder;
    CFakeReader reader;
    CFakeCardModule module;
    CFakePersoDesc profile;
};

TEST_F(CardObjectLifecycleTest, CreateRemovesAndRecreatesWhenTheFileExists)
{
    CFakeCardObject* object = newObject();
    // Only the next call gets the queued status; after that the fake succeeds again, so the second
    // attempt goes through.
    object->queueStatus("createObjectValue", CCardObject::kFileExists);

    // An existing file is removed and the value written once more, all in one transaction. The
    // profile lists the object only after both of its files are written.
    EXPECT_EQ(0u, module.createObject(object));
    EXPECT_EQ(
        Calls({"module.createObject", "reader.beginTransaction", "profile.createObject",
               "object.createObjectValue", "object.removeObject", "object.createObjectValue",
               "object.createFileAttrib", "profile.updateObjectPublicList(1)", "reader.endTransaction"}),
        recorder.calls());
    EXPECT_EQ(object, profile.lastListedObject());
    EXPECT_EQ(0, reader.depth());
    // Creating does not take the object over, so it is still the test's to delete.
    delete object;
}

TEST_F(CardObjectLifecycleTest, CreateFailures)
{
    struct Case
    {
        const char* name;
        // Statuses for successive createObjectValue calls, so two entries make the retry fail as
        // well.
        std::vector<unsigned int> valueStatuses;
        unsigned int attributeStatus;
        unsigned int expected;
        // Just the calls between the profile check and the end of the transaction; the frame
        // around them is the same for each case.
        Calls objectCalls;
    } cases[] = {
        {"file exists twice",
         {80, 80},
         0,
         80,
         {"object.createObjectValue", "object.removeObject", "object.createObjectValue"}},
        {"value fails", {0x6A84}, 0, 0x6A84, {"object.createObjectValue"}},
        // A half-created object is removed again.
        {"attribute file fails",
         {0},
         0x6982,
         0x6982,
         {"object.createObjectValue", "object.createFileAttrib", "object.removeObject"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        recorder.clear();
        CFakeCardObject* object = newObject();
        for (unsigned int s : c.valueStatuses)
            object->queueStatus("createObjectValue", s);
        // A case that stops at the value never uses this status. It vanishes with the object,
        // since each case makes a new one.
        object->queueStatus("createFileAttrib", c.attributeStatus);

        EXPECT_EQ(c.expected, module.createObject(object));
        // No list update appears in the expected calls: after a failure the profile must not list
        // the object, but the transaction still has to be closed.
        Calls expected = {"module.createObject", "reader.beginTransaction", "profile.createObject"};
        expected.insert(expected.end(), c.objectCalls.begin(), c.objectCalls.end());
        expected.push_back("reader.endTransaction");
        EXPECT_EQ(expected, recorder.calls());
        delete object;
    }
}

TEST_F(CardObjectLifecycleTest, CardResetReauthenticatesOnceInsideTheTransaction)
{
    CFakeCardObject* object = newObject();
    // Makes the next transaction report a card reset, which has lost the login state on the card.
    reader.scriptCardReset();
    EXPECT_EQ(0u, module.createObject(object));
    // Stops before the indexing below if too few calls were recorded. Entry 0 is the module call
    // itself, so authentication directly follows the start of the transaction.
    ASSERT_GE(recorder.calls().size(), 3u);
    EXPECT_EQ("reader.beginTransaction", recorder.calls()[1]);
    EXPECT_EQ("module._reAuthenticate", recorder.calls()[2]);
    EXPECT_EQ(1, module.reAuthenticateCalls());
    EXPECT_TRUE(module.lastReAuthenticateReset());
    EXPECT_EQ(0, module.lastReAuthenticateMode());

    recorder.clear();
    EXPECT_EQ(0u, module.readObject(object));
    // The count is still 1: the reset is dealt with once and not repeated for the next operation.
    EXPECT_EQ(1, module.reAuthenticateCalls());
    delete object;
}

TEST_F(CardObjectLifecycleTest, NoTransactionNoWork)
{
    CFakeCardObject* object = newObject();
    // When the transaction cannot start, its status goes straight back to the caller. Neither
    // profile nor object is called, and there is nothing to end, so the end count must stay 0.
    reader.setBeginFailure(0x80100069);
    EXPECT_EQ(0x80100069u, module.createObject(object));
    EXPECT_EQ(0x80100069u, module.readObject(object));
    EXPECT_EQ(Calls({"module.createObject", "reader.beginTransaction", "module.readObject",
                     "reader.beginTransaction"}),
              recorder.calls());
    EXPECT_EQ(0, reader.endCalls());
    delete object;
}

TEST_F(CardObjectLifecycleTest, CreateRefusesAnObjectTheViewHolds)
{
    unsigned char id[2] = {0x45, 0x01};
    CFakeCardObject* stored = newObject();
    // Both objects carry the same CKA_ID, which makes the second one a duplicate of what the view
    // holds.
    stored->getAttributes().setBuffer(CKA_ID, CBuffer(id, 2));
    profile.getLogicalCardView()->addObject(stored);

    CFakeCardObject* candidate = newObject();
    candidate->getAttributes().setBuffer(CKA_ID, CBuffer(id, 2));
    recorder.clear();
    EXPECT_EQ(CFakeCardModule::kObjectAlreadyPresent, module.createObject(candidate));
    // The refusal has to come before the first write, or the card would keep a file for an object
    // that was turned down.
    EXPECT_EQ(0u, recorder.count("object.createObjectValue"));
    delete candidate;
}

TEST_F(CardObjectLifecycleTest, RemoveDropsTheObjectFromDirectoryAndView)
{
    CFakeCardObject* object = newObject();
    // Private objects are kept in a list of their own, so the removal must update that one and not
    // the public list.
    object->setPrivate(1);
    CLogicalCardView* view = profile.getLogicalCardView();
    view->addObject(object);
    // Fetched beforehand because a successful removal deletes the object; after that call the
    // pointer must not be used.
    unsigned int handle = object->getObjectIndex();
    recorder.clear();

    EXPECT_EQ(0u, module.removeObject(object));
    EXPECT_EQ(Calls({"module.removeObject", "reader.beginTransaction", "profile.removeObject",
                     "object.removeObject", "profile.updateObjectPrivateList(0)", "reader.endTransaction"}),
              recorder.calls());
    EXPECT_EQ(nullptr, view->getObject(handle));
    // Removing nothing counts as success.
    EXPECT_EQ(0u, module.removeObject(nullptr));
}

TEST_F(CardObjectLifecycleTest, FailedRemoveKeepsTheObject)
{
    CFakeCardObject* object = newObject();
    CLogicalCardView* view = profile.getLogicalCardView();
    view->addObject(object);
    // If the card refuses the removal, the lists and the view must stay as they are, for the files
    // still exist. The object also stays alive, which is why its index can be read afterwards.
    object->queueStatus("removeObject", 0x6982);
    recorder.clear();

    EXPECT_EQ(0x6982u, module.removeObject(object));
    EXPECT_EQ(0u, recorder.count("profile.updateObjectPublicList(0)"));
    EXPECT_EQ(object, view->getObject(object->getObjectIndex()));
}

TEST_F(CardObjectLifecycleTest, UpdateWritesValueThenAttributesAndListsAgain)
{
    CFakeCardObject* object = newObject();
    profile.getLogicalCardView()->addObject(object);
    recorder.clear();

    // The module writes both files even though nothing on the object was changed, whereas
    // updateObject(0) on the object itself would skip them.
    EXPECT_EQ(0u, module.updateObject(object));
    EXPECT_EQ(
        Calls({"module.updateObject", "reader.beginTransaction", "profile.updateObject", "object.updateValue",
               "object.updateAttrib", "profile.updateObjectPublicList(1)", "reader.endTransaction"}),
        recorder.calls());
}

TEST_F(CardObjectLifecycleTest, ReadGoesToTheCardOnceUntilForced)
{
    CFakeCardObject* object = newObject();
    // The attribute file is read first, and its failure ends the read before the value. The object
    // stays unread, so the next call tries again.
    object->queueStatus("readFileAttrib", 0x6A82);
    EXPECT_EQ(0x6A82u, module.readObject(object));
    EXPECT_FALSE(object->isRead());
    EXPECT_EQ(0u, recorder.count("object.readObjectValue"));

    EXPECT_EQ(0u, module.readObject(object));
    EXPECT_TRUE(object->isRead());
    recorder.clear();
    // An object already read answers without touching the card until forceToRead clears that
    // state.
    EXPECT_EQ(0u, object->readObject());
    EXPECT_TRUE(recorder.calls().empty());

    object->forceToRead();
    EXPECT_EQ(0u, object->readObject());
    EXPECT_EQ(Calls({"object.readFileAttrib", "object.readObjectValue"}), recorder.calls());
    delete object;
}

TEST_F(CardObjectLifecycleTest, UpdateObjectWritesOnlyWhatIsStale)
{
    CFakeCardObject* object = newObject();
    EXPECT_EQ(0u, object->updateObject(0));
    EXPECT_TRUE(recorder.calls().empty());

    // The argument 1 writes both files regardless of their state; 0 leaves the choice to the stale
    // flags.
    EXPECT_EQ(0u, object->updateObject(1));
    EXPECT_EQ(Calls({"object.updateValue", "object.updateAttrib"}), recorder.calls());

    // A label change stales the attributes only; a value change both.
    CTemplate accepted;
    // CKA_VALUE has to be declared acceptable first, or the later setAttribute would be refused.
    // The 1 only marks the type as accepted.
    accepted.setBool(CKA_VALUE, 1);
    object->setValidAttribute(accepted);
    EXPECT_EQ(0u, object->setAttribute(CAttribute(CKA_LABEL, "x", 1)));
    EXPECT_FALSE(object->isAttributUpToDate());
    EXPECT_TRUE(object->isValueUpToDate());
    recorder.clear();
    EXPECT_EQ(0u, object->updateObject(0));
    EXPECT_EQ(Calls({"object.updateAttrib"}), recorder.calls());

    EXPECT_EQ(0u, object->setAttribute(CAttribute(CKA_VALUE, "v", 1)));
    // The value is written first, so its failure must keep the attributes from being written. Both
    // parts stay stale, and a later update can repeat the whole work.
    object->queueStatus("updateValue", 0x6581);
    recorder.clear();
    EXPECT_EQ(0x6581u, object->updateObject(0));
    EXPECT_EQ(Calls({"object.updateValue"}), recorder.calls());
    EXPECT_FALSE(object->isValueUpToDate());
    EXPECT_FALSE(object->isAttributUpToDate());
    delete object;
}

TEST_F(CardObjectLifecycleTest, ObjectSizeOfATokenObjectComesFromARead)
{
    CFakeCardObject* object = newObject();
    object->setReadSizes(10, 32);
    // The size is the sum of the two files, 10 + 32 = 42. The first request triggers the read, and
    // the second is answered from it, so the count stays at 1.
    EXPECT_EQ(42u, object->getObjectSize());
    EXPECT_EQ(1u, recorder.count("object.readFileAttrib"));
    EXPECT_EQ(42u, object->getObjectSize());
    EXPECT_EQ(1u, recorder.count("object.readFileAttrib"));

    // Session objects report their default size without a card access.
    object->setToken(0);
    // Clears the read state so that the unchanged count is due to the missing token flag and not
    // to the earlier read.
    object->forceToRead();
    EXPECT_EQ(0u, object->getObjectSize());
    EXPECT_EQ(1u, recorder.count("object.readFileAttrib"));
    delete object;
}

TEST(CardObjectTest, IdentifiersFlagsAndClone)
{
    CFakeCardModule module;
    CCardObject object(&module);
    object.setEFID(0x3F05);
    // The object type is the identifier without its low byte: 0x3F05 gives 0x3F00, and 0x3102
    // later gives 0x3100.
    EXPECT_EQ(0x3F00u, object.getObjectType());
    object.initializeEFID(0x3102);
    EXPECT_EQ(0x3102u, object.getAttributeEFID());

    object.setAdfType(ADF_QUALIFIED);
    EXPECT_TRUE(object.isQualified());
    // Qualified is sticky: going back to the default type does not withdraw it.
    object.setAdfType(ADF_DEFAULT);
    EXPECT_TRUE(object.isQualified());

    object.setSize(2048);
    object.setRead(1);
    // The one setting here that the clone must not take over; it starts again at 0, while size,
    // read state, type and identifiers are copied.
    object.setVirtualMode(2);
    CCardObject* copy = object.clone();
    EXPECT_EQ(&module, copy->getICardModule());
    EXPECT_EQ(0x3102u, copy->getEFID());
    EXPECT_EQ(0x3100u, copy->getObjectType());
    EXPECT_EQ(2048u, copy->getSize());
    EXPECT_TRUE(copy->isRead());
    EXPECT_TRUE(copy->isQualified());
    EXPECT_EQ(ADF_DEFAULT, copy->getAdfType());
    EXPECT_EQ(0, copy->getVirtualMode());
    delete copy;

    EXPECT_EQ(0x80090010u, object.generateKey());
    EXPECT_EQ(0u, object.getUserConsent());
}

TEST(CardObjectTest, AttributeFileAppendForms)
{
    CCardObject object(nullptr);
    // The last argument of appendBuffer is the width of the length prefix. 300 is 0x012C: two
    // bytes hold it as 01 2C, high byte first, one byte keeps only 2C, and width 0 adds no prefix.
    // Lengths above 255 therefore cannot be recovered from the one-byte form.
    CBuffer data(300);
    CBuffer oneByte(0), word(0), bare(0);
    object.appendBuffer(oneByte, data, 1);
    object.appendBuffer(word, data, 2);
    object.appendBuffer(bare, data, 0);
    EXPECT_EQ(301, oneByte.GetLength());
    EXPECT_EQ(0x2C, oneByte[0]);
    EXPECT_EQ(302, word.GetLength());
    EXPECT_EQ(0x01, word[0]);
    EXPECT_EQ(0x2C, word[1]);
    EXPECT_EQ(300, bare.GetLength());

    CBuffer header(0);
    object.appendWord(header, 0x1234);
    _CRYPTO_DATE date;
    std::memcpy(&date, "20301231", 8);
    object.appendDate(header, date);
    // Each extract call moves the position past what it read, so fields must be read in the order
    // they were appended: 2 bytes for the word and 8 for the date end at 10.
    unsigned short pos = 0, w = 0;
    EXPECT_TRUE(object.extractWord(header, pos, w));
    EXPECT_EQ(0x1234, w);
    _CRYPTO_DATE back;
    EXPECT_TRUE(object.extractDate(header, pos, back));
    EXPECT_EQ(0, std::memcmp(&back, "20301231", 8));
    EXPECT_EQ(10, pos);
}

// Lengths and offsets that run past the source are refused, not read.
TEST(CardObjectTest, ExtractStopsAtTheEndOfTheSource)
{
    CCardObject object(nullptr);
    const unsigned char raw[] = {0x00, 0x07, 0xAA, 0xBB, 0x03, 0x11, 0x22, 0x33};
    CBuffer source(raw, sizeof(raw));

    unsigned short pos = 0;
    CBuffer out(0);
    EXPECT_FALSE(object.extractBuffer(source, pos, out, 2, 0)); // 7 bytes claimed, 6 present
    // A refused read puts the position back to where it was, before the length prefix, so the
    // caller can try another form.
    EXPECT_EQ(0, pos);
    // At offset 4 the prefix is 3 and the bytes 11 22 33 follow, which uses up the source exactly
    // and ends at 8.
    pos = 4;
    EXPECT_TRUE(object.extractBuffer(source, pos, out, 1, 0));
    EXPECT_EQ(3, out.GetLength());
    EXPECT_EQ(0x33, out[2]);
    EXPECT_EQ(8, pos);

    unsigned short w = 0x7777;
    // One byte is left where a word needs two; position and output both keep their values.
    pos = 7;
    EXPECT_FALSE(object.extractWord(source, pos, w));
    EXPECT_EQ(0x7777, w);
    EXPECT_EQ(7, pos);
    // At the very end not even the length prefix can be read.
    pos = 8;
    EXPECT_FALSE(object.extractBuffer(source, pos, out, 1, 0));
    // With width 0 the length comes from the last argument: 6 + 3 = 9 runs past the 8 bytes, 6 + 2
    // = 8 just fits.
    pos = 6;
    EXPECT_FALSE(object.extractBuffer(source, pos, out, 0, 3));
    EXPECT_TRUE(object.extractBuffer(source, pos, out, 0, 2));
    EXPECT_EQ(8, pos);
    _CRYPTO_DATE date;
    // A date takes 8 bytes, and from offset 1 only 7 are left.
    pos = 1;
    EXPECT_FALSE(object.extractDate(source, pos, date));
    EXPECT_EQ(1, pos);
}

} // namespace
