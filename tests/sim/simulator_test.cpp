#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/file_path.h"
#include "common/png_writer.h"
#include "common/text.h"
#include "sim/simulator.h"
#include "tests/support/test_support.h"

using namespace orva;
using sim::PrinterSimulator;

TEST(SimulatorTest, JobSurvivesAnySplitOfTheStream) {
    const Bytes job = BuildOneLabelJob({{0xFF, 0x81}, {0x81, 0xFF}, {0x3C, 0x3C}});
    Bytes stream{0x1B, 0x41, 0x01}; // a status request first
    stream.insert(stream.end(), job.begin(), job.end());
    for (size_t chunk : {1u, 2u, 5u, 13u, 1000u}) {
        PrinterSimulator sim;
        Bytes replies;
        for (size_t i = 0; i < stream.size(); i += chunk) {
            const Bytes r = sim.Feed(stream.data() + i, std::min(chunk, stream.size() - i));
            replies.insert(replies.end(), r.begin(), r.end());
        }
        EXPECT_EQ(replies.size(), 32u) << chunk;
        ASSERT_EQ(sim.jobs().size(), 1u) << chunk;
        const sim::ReceivedJob got = sim.jobs()[0];
        EXPECT_EQ(got.raw, job);
        EXPECT_EQ(got.commands, 5u);
        ASSERT_EQ(got.rasters.size(), 1u);
        EXPECT_EQ(got.rasters[0].lines, 3u);
        EXPECT_EQ(got.rasters[0].pixelsPerLine, 16u);
        EXPECT_EQ(got.rasters[0].data, (Bytes{0xFF, 0x81, 0x81, 0xFF, 0x3C, 0x3C}));
    }
}

TEST(SimulatorTest, StatusKnobs) {
    sim::SimOptions o;
    o.busyCount = 2;
    o.model = 6;
    o.layout = sim::StatusLayout::Plain;
    PrinterSimulator sim(o);
    const uint8_t request[] = {0x1B, 0x41, 0x01};
    for (uint8_t expected : {4, 4, 0}) {
        const Bytes r = sim.Feed(request, 3);
        ASSERT_EQ(r.size(), 70u);
        EXPECT_EQ(r[6], expected); // plain block at 6..37
    }
    sim::SimOptions stalled;
    stalled.stall = true;
    PrinterSimulator quiet(stalled);
    EXPECT_TRUE(quiet.Feed(request, 3).empty());
    EXPECT_EQ(quiet.stats().statusRequests, 1u);

    // Short replies lose their tail, each on its own; a drop comes once, at its mark.
    sim::SimOptions faulty;
    faulty.shortReplyBytes = 2;
    faulty.dropAfterBytes = 7;
    PrinterSimulator shorty(faulty);
    const uint8_t twoRequests[] = {0x1B, 0x41, 0x01, 0x1B, 0x56};
    const Bytes r = shorty.Feed(twoRequests, sizeof twoRequests);
    ASSERT_EQ(r.size(), 30u + 32u);
    EXPECT_EQ(r[0], 0x1B); // the status block, then the version reply
    EXPECT_EQ(r[30], 'T');
    EXPECT_FALSE(shorty.TakeDrop());
    EXPECT_TRUE(shorty.Feed(request, 3).empty()); // 8 bytes in: dropped, this one lost
    EXPECT_TRUE(shorty.TakeDrop());
    EXPECT_EQ(shorty.Feed(request, 3).size(), 30u); // back, and no second drop
    EXPECT_FALSE(shorty.TakeDrop());
}

TEST(SimulatorTest, NoiseIsSkippedAndCounted) {
    PrinterSimulator sim;
    const Bytes noise{'h', 'i', 0x1B, 0x21, 0x1B, 0x41, 0x01};
    EXPECT_EQ(sim.Feed(noise.data(), noise.size()).size(), 32u);
    EXPECT_EQ(sim.stats().discardedBytes, 4u);
}

TEST(SimulatorTest, SavesRawJobAndRasterPng) {
    test::TempDir dir;
    sim::SimOptions o;
    // A folder named in no ANSI code page: on Windows it is made and written by
    // its wide name.
    o.saveJobsDir = common::ToUtf8(test::WidePath(dir.path())) + "/\xE6\xA0\x87\xE7\xAD\xBE";
    PrinterSimulator sim(o);
    const Bytes job = BuildOneLabelJob({{0x80, 0x00}, {0x00, 0x01}});
    sim.Feed(job.data(), job.size());
    ASSERT_EQ(sim.jobs().at(0).savedFiles.size(), 2u);
    std::vector<std::wstring> made;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        made.push_back(common::FromFsPath(e.path().filename()));
    EXPECT_EQ(made, std::vector<std::wstring>{L"\u6807\u7b7e"});
    const std::filesystem::path folder = common::FsPathFromNarrow(o.saveJobsDir);
    std::ifstream raw(folder / "job-0001.opl", std::ios::binary);
    const Bytes saved((std::istreambuf_iterator<char>(raw)), {});
    EXPECT_EQ(saved, job);
    std::ifstream png(folder / "job-0001-1.png", std::ios::binary);
    const Bytes file((std::istreambuf_iterator<char>(png)), {});
    EXPECT_EQ(file, common::EncodeOneBitPng(job.data() + 22, 16, 2, 2));
}

TEST(PngWriterTest, OneBitGreyImageLayout) {
    const uint8_t rows[] = {0x80, 0x01};
    const Bytes png = common::EncodeOneBitPng(rows, 8, 2, 1);
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(Bytes(png.begin(), png.begin() + 8), (Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}));
    EXPECT_EQ(Bytes(png.begin() + 12, png.begin() + 16), (Bytes{'I', 'H', 'D', 'R'}));
    EXPECT_EQ(png[19], 8);  // width
    EXPECT_EQ(png[23], 2);  // height
    EXPECT_EQ(png[24], 1);  // bit depth
    EXPECT_EQ(png[25], 0);  // grey
    // Stored deflate block: filter byte then the inverted row (printed dots are black).
    const Bytes expectedRaw{0, 0x7F, 0, 0xFE};
    EXPECT_NE(std::search(png.begin(), png.end(), expectedRaw.begin(), expectedRaw.end()), png.end());
}

// The printer's own requests, split anywhere, and what the simulated printer
// counts as a request it would not expect.
TEST(SimulatorTest, ProtocolRequestsAndTheirChecks) {
    const Bytes status{0x1B, 0x41, 0x01}, release{0x1B, 0x51}, version{0x1B, 0x56},
        read{0x1B, 0x57, 0x04, 0x00, 0x00, 0x70}, unknownR{0x1B, 0x52, 0x09, 0x09, 0x09, 0x09};
    Bytes write{0x1B, 0x57, 0x41, 0x01, 0x00, 0x70};
    write.resize(67, 0x11);
    write[6] = 0x03;
    auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes all;
        for (const Bytes& p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    struct Case {
        Bytes stream;
        size_t replyBytes;
        uint32_t protocolErrors;
    } cases[] = {
        {cat({status, write, release, status, read, release}), 32 + 32 + 67, 0},
        {cat({read}), 67, 1},                   // without the printer lock
        {cat({status, release, release}), 32, 1}, // a lock given back twice
        {cat({version, unknownR}), 34, 1},
    };
    for (const Case& c : cases) {
        for (size_t chunk : {1u, 7u, 1000u}) {
            PrinterSimulator sim;
            Bytes replies;
            for (size_t i = 0; i < c.stream.size(); i += chunk) {
                const Bytes r = sim.Feed(c.stream.data() + i, std::min(chunk, c.stream.size() - i));
                replies.insert(replies.end(), r.begin(), r.end());
            }
            EXPECT_EQ(replies.size(), c.replyBytes) << chunk;
            EXPECT_EQ(sim.stats().protocolErrors, c.protocolErrors) << chunk;
            EXPECT_EQ(sim.jobs().size(), 0u); // none of these is a print job
        }
    }
    // The written block is what a later read returns.
    PrinterSimulator sim;
    sim.Feed(cat({status, write}).data(), 3 + 67);
    const Bytes reply = sim.Feed(read.data(), read.size());
    ASSERT_EQ(reply.size(), 67u);
    EXPECT_EQ(Bytes(reply.begin() + 6, reply.end()), Bytes(write.begin() + 6, write.end()));
}
