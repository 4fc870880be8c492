// The keystroke data set's reader: what spreadsheets write is read, and a cell it cannot read
// is named by its line and column.
#include <KeystrokeData.h>
#include <ServerProcess.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

// Columns count from 1, so H.a is column 4 and H.Return column 8. The tests expect only a and b as
// keys: H.Return must be present in a row but adds no key.
constexpr const char* kHeader = "subject,sessionIndex,rep,H.a,DD.a.b,UD.a.b,H.b,H.Return";

// Gives each test its own scratch folder. Read() rewrites the same data.csv on every call, so the
// cases of one test run in turn without seeing each other's rows.
class KeystrokeFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        fFolder = eval::MakeScratchFolder("keystroke-data-tests");
        ASSERT_FALSE(fFolder.empty());
    }
    void TearDown() override { eval::RemoveFolder(fFolder); }

    // Writes the text as a file and reads it; the reason when it is refused, else "".
    std::string Read(const std::string& text, eval::KeystrokeData* data)
    {
        const std::string path = fFolder + "/data.csv";
        // The unnamed stream closes at the end of this statement, so the text is on disk before
        // the reader opens the file. Binary mode keeps the CRLF and byte order mark exactly as the
        // case wrote them.
        std::ofstream(path, std::ios::binary) << text;
        std::string why;
        return eval::ReadKeystrokeData(path, data, &why) ? "" : why;
    }

    std::string fFolder;
};

TEST_F(KeystrokeFile, ReadsWhatSpreadsheetsWrite)
{
    // Both rows share subject s1 and differ only in rep, hence one subject with two repetitions
    // below.
    const std::string rows = "s1,1,1,0.1,0.3,0.2,0.05,0.07\ns1,1,2,0.1,0.3,0.2,0.05,0.07\n";
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"plain", std::string(kHeader) + "\n" + rows},
        {"a byte order mark", "\xEF\xBB\xBF" + std::string(kHeader) + "\n" + rows},
        {"a byte order mark and CRLF line ends", "\xEF\xBB\xBF" + std::string(kHeader) +
                                                     "\r\ns1,1,1,0.1,0.3,0.2,0.05,0.07\r\n"
                                                     "s1,1,2,0.1,0.3,0.2,0.05,0.07\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        eval::KeystrokeData data;
        ASSERT_EQ(Read(c.text, &data), "");
        ASSERT_EQ(data.keys, (std::vector<std::string>{"a", "b"}));
        ASSERT_EQ(data.subjects.size(), 1u);
        ASSERT_EQ(data.subjects[0].repetitions.size(), 2u);
        // Hold 100 ms, pause 200 ms, hold 50 ms.
        EXPECT_EQ(data.subjects[0].repetitions[0].press, (std::vector<int32>{0, 300000}));
        // Microseconds from the first press: a is released at 100000, b pressed 200000 later at
        // 300000 and released at 300000 + 50000 = 350000.
        EXPECT_EQ(data.subjects[0].repetitions[0].release, (std::vector<int32>{100000, 350000}));
    }
}

TEST_F(KeystrokeFile, NamesTheLineAndColumnItCannotRead)
{
    const std::string good = "s1,1,1,0.1,0.3,0.2,0.05,0.07\n";
    struct Case {
        const char* what;
        std::string rows;
        std::string why;
    } cases[] = {
        {"a word for a hold time", good + "s1,1,2,fast,0.3,0.2,0.05,0.07\n",
         "line 3, column 4 (H.a): 'fast' is not a number"},
        {"an empty pause", "s1,1,1,0.1,0.3,,0.05,0.07\n",
         "line 2, column 6 (UD.a.b): '' is not a number"},
        {"a stray quote in the last key's hold", good + good + "s1,1,3,0.1,0.3,0.2,0\"05,0.07\n",
         "line 4, column 7 (H.b): '0\"05' is not a number"},
        {"a missing column", good + "s1,1,2,0.1,0.3,0.2,0.05\n",
         "line 3: 7 columns, the header has 8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        eval::KeystrokeData data;
        // The mark before the header must not shift the reported line or column. A file wrongly
        // accepted returns "" and fails here too.
        EXPECT_EQ(Read("\xEF\xBB\xBF" + std::string(kHeader) + "\n" + c.rows, &data), c.why);
    }
}

} // namespace
