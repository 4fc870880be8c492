// Many clients at once: every test request gets its reply and its own notification.
#include "ServerFixture.h"

#include <Network.h>
#include <ServiceProtocol.h>

#include <Messenger.h>
#include <TypeConstants.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <thread>

using namespace server_test;

using Load = ServerFixture;

TEST_F(Load, TenClientsGetEveryReplyAndTheirOwnResultWhileALessonTrains)
{
    constexpr int kClients = 10;
    constexpr int kPerClient = 100;
    // The reference stays the training's, so that every result is the saved network's verdict.
    ASSERT_TRUE(StartServer({}, {"--no-adapt"}));
    ASSERT_TRUE(Train(PatternRows(21)));
    veltrana::Network network;
    std::string why;
    ASSERT_TRUE(veltrana::Network::Deserialize(ReadBytes(StateFile()), &network, &why)) << why;
    std::map<int32, double> expected;
    std::map<int32, std::vector<int32>> vectors;
    // Only vectors the server answers with a verdict: none a copy of a training entry, of the
    // owner's centre or of another vector of the run (drawn entries come that close at times).
    const veltrana::OwnerReference& reference = network.Reference();
    std::vector<std::vector<double>> chosen;
    for (int c = 0; c < kClients; c++) {
        for (int i = 0; i < kPerClient; i++) {
            int32 id = c * 1000 + i;
            for (uint64_t seed = static_cast<uint64_t>(id) + 500;; seed += 100000) {
                std::vector<int32> v = TestVector(seed, 10, i % 2 == 0);
                std::vector<double> x = Scaled(v, 18);
                bool copy = reference.CopyOf(x.data()) != veltrana::OwnerReference::Copy::kNone;
                for (size_t k = 0; k < chosen.size() && !copy; k++) {
                    copy = reference.IsCopyOf(x.data(), chosen[k].data());
                }
                if (!copy) {
                    vectors[id] = v;
                    chosen.push_back(x);
                    break;
                }
            }
            expected[id] = network.Score(Scaled(vectors[id], 18).data());
        }
    }
    long rssBefore = fServer->ResidentKilobytes();

    std::atomic<int> badReplies{0};
    std::atomic<int> lessonStarted{0};
    std::atomic<int> lessonBusy{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; c++) {
        clients.emplace_back([&, c] {
            BMessenger server(SERVER_SIGNATURE, SERVER_TEAM);
            for (int i = 0; i < kPerClient; i++) {
                // Two clients send lessons on the way: the first trains for the rest of the run,
                // the second finds the server busy; tests keep using the trained network.
                if (i == 20 && c < 2) {
                    BMessage lesson = UnmeetableLesson(256, 128);
                    BMessage reply;
                    server.SendMessage(&lesson, &reply, 10 * kSecond, 30 * kSecond);
                    std::string text = reply.GetString(FIELD_GET_IT, "");
                    if (text.rfind("Training started", 0) == 0) {
                        lessonStarted++;
                    } else if (text.rfind("[ERROR] The server is busy", 0) == 0) {
                        lessonBusy++;
                    }
                }
                int32 id = c * 1000 + i;
                BMessage request = ThinkRequest(vectors[id]);
                request.ReplaceInt32(FIELD_GENERATION, id);
                BMessage reply;
                if (server.SendMessage(&request, &reply, 10 * kSecond, 30 * kSecond) != B_OK ||
                    std::string(reply.GetString(FIELD_GET_IT, "")) !=
                        "Test entry received. The verdict follows.") {
                    badReplies++;
                }
            }
        });
    }
    for (auto& t : clients) {
        t.join();
    }
    EXPECT_EQ(badReplies, 0);
    EXPECT_EQ(lessonStarted, 1);
    EXPECT_EQ(lessonBusy, 1);

    std::map<int32, int> seen;
    int wrong = 0;
    for (int n = 0; n < kClients * kPerClient; n++) {
        BMessage result;
        ASSERT_TRUE(Next({MSG_THINK_RESULT}, &result, 30 * kSecond)) << n << " results arrived";
        int32 id = result.GetInt32(FIELD_GENERATION, -1);
        seen[id]++;
        auto it = expected.find(id);
        if (it == expected.end() || result.GetDouble(FIELD_I_THINK, -1.0) != it->second) {
            wrong++;
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(seen.size(), expected.size());
    for (const auto& [id, count] : seen) {
        EXPECT_EQ(count, 1) << "result " << id;
    }
    // The busy lesson's error; nothing else is left over.
    BMessage error;
    ASSERT_TRUE(Next({MSG_SERVER_ERROR}, &error));
    EXPECT_EQ(fInbox->Pending(), 0u);

    long rssAfter = fServer->ResidentKilobytes();
    RecordProperty("server_rss_kb_before", std::to_string(rssBefore));
    RecordProperty("server_rss_kb_after", std::to_string(rssAfter));
    std::printf("server RSS: %ld kB before the run, %ld kB after %d requests\n", rssBefore,
                rssAfter, kClients * kPerClient);
}
