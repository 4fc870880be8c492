// The evaluation's plot: numbered ticks on both axes of both panels, labelled, and no text
// that runs off the picture.
#include "Evaluation.h"
#include "PlotWriter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <unistd.h>

namespace {

using eval::PlotWriter;

TEST(PlotWriterTest, StepsAndTickNumbers)
{
    // Each expected step is the range divided by the count, rounded up to 1 or 2 times a power of
    // ten: 7 / 5 = 1.4 gives 2, and 0.31 / 5 = 0.062 gives 0.1. A zero range expects 1, so that
    // the axis still has a step to advance by.
    const struct {
        double range;
        int count;
        double step;
    } steps[] = {{1, 5, 0.2}, {0.31, 5, 0.1}, {7, 5, 2}, {0.0034, 4, 0.001}, {0, 5, 1}};
    for (const auto& c : steps) {
        EXPECT_DOUBLE_EQ(PlotWriter::NiceStep(c.range, c.count), c.step)
            << c.range << " in " << c.count;
    }
    // The step, not the value, sets the number of decimals: 1 at step 0.2 reads "1.0", and 40 at
    // step 20 reads "40". Rounding residue must not show, neither as a minus sign on zero (-1e-17)
    // nor as extra digits.
    const struct {
        double value;
        double step;
        const char* text;
    } ticks[] = {{0.2, 0.1, "0.2"},    {1, 0.2, "1.0"}, {0.15, 0.05, "0.15"},
                 {-1e-17, 0.1, "0.0"}, {40, 20, "40"},  {0.3000000004, 0.1, "0.3"}};
    for (const auto& c : ticks) {
        EXPECT_EQ(PlotWriter::TickText(c.value, c.step), c.text) << c.value;
    }
}

struct SvgText {
    double x = 0, y = 0;
    std::string anchor;
    double size = 0;
    bool vertical = false;
    std::string text;
};

TEST(PlotWriterTest, ThePlotHasNumberedLabelledAxesAndEveryTextFits)
{
    // Genuine scores run from 0.7 to 0.985 and impostor scores from 0 to 0.95, so the two overlap.
    std::vector<eval::SubjectResult> results(3);
    for (size_t i = 0; i < results.size(); i++) {
        results[i].name = "s" + std::to_string(i);
        for (int k = 0; k < 20; k++) {
            results[i].genuine.push_back(0.7 + 0.015 * k);
            results[i].impostors.push_back(0.05 * k);
        }
    }
    // mkstemp writes the chosen name over the X's, so the path has to be a writable array. The
    // descriptor only reserves the name; WritePlot gets the path.
    char path[] = "/tmp/eval-plot-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_TRUE(eval::WritePlot(path, results));
    std::ifstream file(path);
    std::stringstream content;
    content << file.rdbuf();
    std::remove(path);
    const std::string svg = content.str();

    std::smatch size;
    ASSERT_TRUE(
        std::regex_search(svg, size, std::regex("<svg [^>]*width='([0-9.]+)' height='([0-9.]+)'")));
    const double width = std::stod(size[1]);
    const double height = std::stod(size[2]);

    // The attribute order and the single quotes must match what the writer emits. Group 5, the
    // optional rotation, marks a text as vertical.
    const std::regex textRe("<text x='([-0-9.]+)' y='([-0-9.]+)' text-anchor='(\\w+)' "
                            "font-size='([0-9.]+)'( transform='rotate[^']*')?>([^<]*)</text>");
    std::vector<SvgText> texts;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), textRe);
         it != std::sregex_iterator(); ++it) {
        texts.push_back({std::stod((*it)[1]), std::stod((*it)[2]), (*it)[3], std::stod((*it)[4]),
                         (*it)[5].matched, (*it)[6]});
    }
    ASSERT_FALSE(texts.empty());

    std::map<std::string, int> seen;
    for (const SvgText& t : texts) {
        SCOPED_TRACE(t.text);
        seen[t.text]++;
        // The run of the text, from where it starts to where it ends, in the canvas.
        const double run = PlotWriter::TextWidth(t.text, t.size);
        // The part of the run that lies before the anchor point: nothing for "start", all of it
        // for "end", half for a centred text.
        const double before = t.anchor == "start" ? 0 : t.anchor == "end" ? run : run / 2;
        const double anchor = t.vertical ? t.y : t.x;
        // A vertical text is taken to run upwards, towards smaller y, so the part before the
        // anchor lies below it. A run of 40 with anchor "start" at y = 100 covers 60 to 100.
        const double low = t.vertical ? anchor - (run - before) : anchor - before;
        const double high = t.vertical ? anchor + before : anchor + (run - before);
        EXPECT_GE(low, 0);
        EXPECT_LE(high, t.vertical ? height : width);
        // Across the run: the glyphs' height around the base line.
        const double across = t.vertical ? t.x : t.y;
        EXPECT_GE(across - t.size, 0);
        EXPECT_LE(across, t.vertical ? width : height);
    }
    // Both panels number 0 to 1 along x; the trade-off numbers its y axis the same way.
    for (const char* tick : {"0.0", "0.2", "0.5", "0.9", "1.0"}) {
        // At least three, as other ticks may repeat a number. A text that was not drawn counts 0,
        // since the map inserts it on lookup.
        EXPECT_GE(seen[tick], 3) << tick;
    }
    for (const char* label : {"network output", "false-accept rate", "false-reject rate", "genuine",
                              "impostors", "threshold 0.9"}) {
        EXPECT_EQ(seen[label], 1) << label;
    }
}

} // namespace
