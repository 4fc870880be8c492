// The frame reader on byte streams that arrive in pieces, and on headers it must refuse.
#include <bkit/FrameReader.h>
#include <bkit/FrameWriter.h>

#include <Message.h>

#include <gtest/gtest.h>

#include <cstring>

using bkit::remote::Frame;
using bkit::remote::FrameReader;
using bkit::remote::FrameWriter;

namespace {

// The three fields go in host byte order at offsets 0, 4 and 8, so kFrameHeaderSize must be at
// least 12. The vector starts zeroed, which leaves any further header bytes at 0.
std::vector<uint8> Header(uint32 magic, uint32 flags, uint32 size)
{
    std::vector<uint8> bytes(bkit::remote::kFrameHeaderSize);
    memcpy(bytes.data(), &magic, 4);
    memcpy(bytes.data() + 4, &flags, 4);
    memcpy(bytes.data() + 8, &size, 4);
    return bytes;
}

// The value tells one sample from another, and the 3000 characters of text make the payload far
// longer than the header.
BMessage Sample(int32 value)
{
    BMessage message(FourCC("test"));
    message.AddInt32("value", value);
    message.AddString("text", std::string(3000, 'x'));
    return message;
}

} // namespace

TEST(FrameReader, ReassemblesFramesSplitAtEveryByte)
{
    std::vector<uint8> stream;
    // The second frame is built in a vector of its own and appended, so the test does not depend
    // on what Build does with bytes already in its output.
    FrameWriter::Build(Sample(1), bkit::remote::kFrameWantsReply, &stream);
    std::vector<uint8> second;
    FrameWriter::Build(Sample(2), 0, &second);
    stream.insert(stream.end(), second.begin(), second.end());

    FrameReader reader;
    std::vector<Frame> frames;
    for (uint8 byte : stream) {
        size_t used = 0;
        ASSERT_NE(reader.Feed(&byte, 1, &used), FrameReader::State::kFailed);
        // The byte must count as used even in the call that completes a frame, or it would be lost
        // to this loop, which does not offer it again.
        ASSERT_EQ(used, 1u);
        if (reader.GetState() == FrameReader::State::kFrameReady) {
            // The frame is taken before the next byte is fed, because a reader holding a finished
            // frame has no space for more.
            frames.push_back(reader.TakeFrame());
        }
    }
    ASSERT_EQ(frames.size(), 2u);
    // The stream ends exactly with the second frame, so nothing may be left half read.
    EXPECT_FALSE(reader.HasPartialFrame());
    EXPECT_EQ(frames[0].flags, bkit::remote::kFrameWantsReply);
    EXPECT_EQ(frames[1].flags, 0u);
    for (int i = 0; i < 2; i++) {
        BMessage message;
        ASSERT_EQ(message.Unflatten(reinterpret_cast<const char*>(frames[i].payload.data()),
                                    frames[i].payload.size()),
                  B_OK);
        // Frame 0 must carry 1 and frame 1 must carry 2, which also checks their order.
        EXPECT_EQ(message.GetInt32("value", 0), i + 1);
    }
}

TEST(FrameReader, StopsAtTheEndOfAFrame)
{
    // Bytes of the next frame are left to the caller, so they stay in the socket.
    std::vector<uint8> stream;
    FrameWriter::Build(Sample(1), 0, &stream);
    size_t first = stream.size();
    // One byte past the frame: used must come out as first, not first + 1.
    stream.push_back(0xAB);

    FrameReader reader;
    size_t used = 0;
    EXPECT_EQ(reader.Feed(stream.data(), stream.size(), &used), FrameReader::State::kFrameReady);
    EXPECT_EQ(used, first);
    // With the finished frame still inside, a caller that reads into Space() has no room to read
    // into.
    EXPECT_TRUE(reader.Space().empty());
}

TEST(FrameReader, RefusesBadHeadersBeforeAnyPayload)
{
    const uint32 magic = bkit::remote::kFrameMagic;
    struct Case {
        const char* what;
        std::vector<uint8> header;
    } cases[] = {
        {"wrong magic", Header(magic ^ 1, 0, 10)},
        {"unknown flag", Header(magic, 1u << 7, 10)},
        {"a reply that wants a reply",
         Header(magic, bkit::remote::kFrameWantsReply | bkit::remote::kFrameIsReply, 10)},
        {"empty payload", Header(magic, 0, 0)},
        {"payload over the limit", Header(magic, 0, 2048)},
        {"payload over the kit's limit",
         Header(magic, 0, static_cast<uint32>(BMessage::kMaxFlattenedSize + 1))},
    };
    for (const Case& c : cases) {
        // A fresh reader per case keeps one failure from hiding the next. Its limit of 1024
        // refuses the 2048 case but admits a size of 10, so the magic and flag cases fail for
        // their own reason.
        FrameReader reader(1024);
        size_t used = 0;
        EXPECT_EQ(reader.Feed(c.header.data(), c.header.size(), &used), FrameReader::State::kFailed)
            << c.what;
        EXPECT_NE(reader.ErrorText(), nullptr) << c.what;
        EXPECT_TRUE(reader.Space().empty()) << c.what;
    }
}

TEST(FrameReader, GrowsItsBufferWithTheBytesThatArrive)
{
    // A header may announce the largest payload; the reader must not reserve it up front.
    auto header =
        Header(bkit::remote::kFrameMagic, 0, static_cast<uint32>(BMessage::kMaxFlattenedSize));
    FrameReader reader;
    reader.Feed(header.data(), header.size(), nullptr);
    ASSERT_EQ(reader.GetState(), FrameReader::State::kNeedMore);
    EXPECT_TRUE(reader.HasPartialFrame());
    // The announced size is still far from being backed by bytes, so at most 65536 bytes of space
    // may be offered.
    EXPECT_LE(reader.Space().size(), 64u * 1024);
}
