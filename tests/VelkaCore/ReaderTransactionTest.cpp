/*
 * Checks how CReaderTransaction pairs begin and end on a reader, with CFakeReader counting the
 * calls and tracking the nesting depth. The transactions hold the reader by pointer, so the reader
 * is declared first and outlives them. Inner scopes make the destructor run before the counters
 * are read.
 */
#include "CReaderTransaction.h"

#include <gtest/gtest.h>

#include "Toolbox/PcscStatus.h"
#include "objects/CFakeReader.h"

TEST(ReaderTransactionTest, EndsOnceWhateverTheCallsBefore)
{
    CFakeReader reader;
    {
        CReaderTransaction transaction(&reader);
        EXPECT_EQ(0u, transaction.begin());
        EXPECT_EQ(0u, transaction.begin()); // already open: not begun again
        EXPECT_TRUE(transaction.isOpen());
        transaction.end();
        transaction.end();
        EXPECT_FALSE(transaction.isOpen());
        EXPECT_EQ(0u, transaction.begin());
    }
    // The reader sees the first and the third begin. One end comes from the explicit call, the
    // other from the destructor closing the reopened transaction.
    EXPECT_EQ(2, reader.beginCalls());
    EXPECT_EQ(2, reader.endCalls());
    EXPECT_EQ(0, reader.depth());
    EXPECT_EQ(0, reader.unbalancedEnds());
}

TEST(ReaderTransactionTest, FailedBeginOrNoReaderEndsNothing)
{
    CFakeReader reader;
    reader.setBeginFailure(static_cast<unsigned int>(SCARD_E_SHARING_VIOLATION));
    {
        CReaderTransaction transaction(&reader);
        bool reset = true;
        EXPECT_EQ(static_cast<unsigned int>(SCARD_E_SHARING_VIOLATION), transaction.begin(reset));
        EXPECT_FALSE(transaction.isOpen());
        EXPECT_FALSE(transaction.beginAfterReset());
    }
    EXPECT_EQ(0, reader.endCalls());

    CReaderTransaction none(nullptr);
    EXPECT_EQ(static_cast<unsigned int>(SCARD_E_NO_SMARTCARD), none.begin());
    EXPECT_FALSE(none.beginAfterReset());
}

TEST(ReaderTransactionTest, ReportsTheResetOfTheOutermostBegin)
{
    CFakeReader reader;
    reader.scriptCardReset();
    CReaderTransaction outer(&reader);
    EXPECT_TRUE(outer.beginAfterReset());
    EXPECT_FALSE(outer.beginAfterReset()); // open already: no second begin, no reset
    // A second transaction on the same reader does begin again, which takes the depth to 2, but it
    // has no reset to report.
    CReaderTransaction inner(&reader);
    bool reset = true;
    EXPECT_EQ(0u, inner.begin(reset));
    EXPECT_FALSE(reset);
    EXPECT_EQ(2, reader.depth());
}
