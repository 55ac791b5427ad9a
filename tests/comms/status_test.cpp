/*
 * Tests StatusBlock decoding in its tagged and plain layouts, the status reply length for each
 * model, and WaitUntilReady's polling. ScriptedComms and FakeClock script the replies and record
 * the requests and sleeps. With repliesFollowRequests set, a reply is handed out only after a
 * status request has been written, so the number of write requests counts the polls.
 */
#include <gtest/gtest.h>

#include "comms/printer_status.h"
#include "tests/support/test_support.h"

using namespace orva;
using common::StatusBlock;
using test::FakeClock;
using test::ScriptedComms;

namespace {
// Builds a block from (offset, value) pairs; every byte not named stays zero.
StatusBlock Block(std::initializer_list<std::pair<int, uint8_t>> bytes) {
    StatusBlock b;
    for (auto [at, v] : bytes)
        b.raw[static_cast<size_t>(at)] = v;
    return b;
}

// Puts the status at byte 6 of a 70-byte reply and at byte 0 of any other length.
std::vector<uint8_t> Reply(uint8_t status, size_t length = 32) {
    std::vector<uint8_t> r(length, 0);
    r[length == 70 ? 6 : 0] = status; // plain layout
    return r;
}
} // namespace

// A block starting 1B 53 is tagged. Its status is at byte 3, its bay at byte 11 and its SKU from
// byte 12, and its error is bytes 24..27 read least significant first, so 10 00 00 80 gives
// 0x80000010. Byte 8 holds 9 but is not read as the print head.
TEST(StatusBlockTest, BothLayouts) {
    const StatusBlock tagged = Block({{0, 0x1B}, {1, 0x53}, {2, 0x20}, {3, 2}, {8, 9}, {11, 1},
                                      {12, 'T'}, {13, 'M'}, {24, 0x10}, {27, 0x80}});
    EXPECT_TRUE(tagged.IsTagged());
    EXPECT_EQ(tagged.status(), 2);
    EXPECT_EQ(tagged.printHead(), 0); // not in the tagged layout
    EXPECT_EQ(tagged.bay(), 1);
    EXPECT_EQ(tagged.sku(), "TM");
    EXPECT_EQ(tagged.error(), 0x80000010u);

    const StatusBlock plain = Block({{0, 2}, {8, 7}, {10, 3}, {11, 'A'}, {12, 'B'}, {24, 0x01}});
    EXPECT_FALSE(plain.IsTagged());
    EXPECT_EQ(plain.status(), 2);
    // In the plain layout the print head is byte 8, the bay is byte 10 and the SKU starts at byte
    // 11.
    EXPECT_EQ(plain.printHead(), 7);
    EXPECT_EQ(plain.bay(), 3);
    EXPECT_EQ(plain.sku(), "AB");
    EXPECT_EQ(plain.error(), 256u); // bytes 23..26 = 00 01 00 00

    StatusBlock full = Block({{0, 0}});
    // Bytes 11..31 are 21 non-zero characters, yet sku() stops at 12.
    for (int i = 11; i < 32; ++i)
        full.raw[static_cast<size_t>(i)] = 'x';
    EXPECT_EQ(full.sku().size(), 12u); // at most 12 characters
}

TEST(StatusBlockTest, DualRollModelsAnswerWithSeventyBytes) {
    for (int model = 1; model <= 9; ++model)
        EXPECT_EQ(common::StatusReplyLength(model), (model == 4 || model == 6) ? 70u : 32u) << model;
    FakeClock clock;
    ScriptedComms comms(4, 0, clock);
    comms.QueueRead(Reply(5, 70));
    EXPECT_EQ(common::QueryStatus(comms).status(), 5);
    // The status request written is 1B 41 01, and the read asks for the model's 70 bytes.
    EXPECT_EQ(comms.written, (std::vector<uint8_t>{0x1B, 0x41, 0x01}));
    EXPECT_EQ(comms.readRequests.at(0).length, 70u);
}

// A reply of the other model's size is reported with a suggested --model value instead of being
// read as a status. The clock check shows that the rest of a short reply is not waited for with
// the full timeout.
TEST(StatusBlockTest, ReplyOfTheOtherSizeNamesTheLikelyModel) {
    const struct {
        int model;
        size_t replyLength;
        const char* error;
    } cases[] = {
        {1, 70, "The status reply does not fit model 1: more than the 32 bytes this model sends "
                "came; the printer is likely a model 4 or 6 (--model 4)"},
        {6, 32, "The status reply does not fit model 6: it ended after 32 of the 70 bytes this "
                "model sends; the printer is likely one of the 32-byte models (--model 1)"},
    };
    for (const auto& c : cases) {
        FakeClock clock;
        ScriptedComms comms(c.model, 0, clock);
        comms.repliesFollowRequests = true;
        comms.QueueRead(Reply(0, c.replyLength));
        try {
            common::WaitUntilReady(comms, 5, 200);
            ADD_FAILURE() << "taken as ready: model " << c.model;
        } catch (const common::TmException& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
        EXPECT_LE(clock.now, 1000u + 2000u); // the rest of a reply is not waited for in full
    }
}

// Five not-ready answers give five requests, each followed by a 200 ms sleep, and then the error
// with the last status.
TEST(WaitUntilReadyTest, PollsUntilTheLastAttemptThenFails) {
    FakeClock clock;
    ScriptedComms comms(1, 0, clock);
    comms.repliesFollowRequests = true;
    for (int i = 0; i < 5; ++i)
        comms.QueueRead(Reply(4));
    try {
        common::WaitUntilReady(comms, 5, 200);
        FAIL();
    } catch (const common::TmException& e) {
        EXPECT_STREQ(e.what(), "Printer reports bad status. PrSt=4");
    }
    EXPECT_EQ(comms.writeRequests.size(), 5u);
    EXPECT_EQ(clock.sleeps, (std::vector<uint32_t>(5, 200))); // about one second in all
}

// From these cases, statuses 0, 1 and 3 end the wait at once, while 2, 4 and 5 lead to another
// poll. A first byte of 0x1B without 0x53 after it is also taken as ready.
TEST(WaitUntilReadyTest, ReturnsOnTheFirstReadyAnswer) {
    struct Case {
        std::vector<uint8_t> answers;
        size_t requests;
    } cases[] = {{{0}, 1}, {{2, 5, 3}, 3}, {{4, 1}, 2}, {{0x1B}, 1}};
    for (const Case& c : cases) {
        FakeClock clock;
        ScriptedComms comms(1, 0, clock);
        comms.repliesFollowRequests = true;
        for (uint8_t s : c.answers)
            comms.QueueRead(Reply(s));
        EXPECT_NO_THROW(common::WaitUntilReady(comms, 5, 200));
        EXPECT_EQ(comms.writeRequests.size(), c.requests);
    }
}

// A tagged block with status 5 at byte 3 fails even though its byte 0 (0x1B) would pass as a plain
// status, so the tagged layout decides.
TEST(WaitUntilReadyTest, TaggedBlockStatusDecides) {
    FakeClock clock;
    ScriptedComms comms(1, 0, clock);
    std::vector<uint8_t> tagged(32, 0);
    tagged[0] = 0x1B;
    tagged[1] = 0x53;
    tagged[3] = 5;
    comms.QueueRead(tagged);
    try {
        common::WaitUntilReady(comms, 1, 10);
        FAIL();
    } catch (const common::TmException& e) {
        EXPECT_STREQ(e.what(), "Printer reports bad status. PrSt=5");
    }
}
