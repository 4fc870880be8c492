/*
 * Builds an SVG document as text, by appending elements to one growing string, fBody, which Svg()
 * wraps in the root element. Data points are mapped to pixels through the panel passed with each
 * call, so one canvas can hold several panels. SVG paints in document order, so a later call
 * covers an earlier one: the legend's white box hides lines only if it is added after them. Text
 * sizes are estimates from the byte count, and the placing of labels, legend and clamped texts
 * rests on them.
 */
#include "PlotWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace eval {

namespace {

// One decimal place, a tenth of a pixel, keeps the output short; this is for coordinates and
// sizes, while tick numbers go through TickText().
std::string Number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// Only the characters that would be read as markup in element content are replaced; quotes may
// stay, since the result is put between tags and not inside an attribute.
std::string Escaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace

PlotWriter::PlotWriter(double width, double height) : fWidth(width), fHeight(height) {}

double PlotWriter::X(const Panel& panel, double x) const
{
    // Linear from data to pixels: with left 50, width 200 and data from 0 to 10, x = 5 lands at
    // 150. The range must not be zero, and a value outside it lands outside the frame, as nothing
    // is clipped.
    return panel.left + (x - panel.xMin) / (panel.xMax - panel.xMin) * panel.width;
}

double PlotWriter::Y(const Panel& panel, double y) const
{
    // SVG's y grows downwards, so the fraction is subtracted from the bottom edge: yMin falls on
    // the bottom of the frame and yMax on its top.
    return panel.top + panel.height - (y - panel.yMin) / (panel.yMax - panel.yMin) * panel.height;
}

void PlotWriter::Axes(const Panel& panel, const std::string& title, const std::string& xLabel,
                      const std::string& yLabel)
{
    constexpr double kTick = 5;
    fBody += "<rect x='" + Number(panel.left) + "' y='" + Number(panel.top) + "' width='" +
             Number(panel.width) + "' height='" + Number(panel.height) +
             "' fill='none' stroke='black'/>\n";
    // Ticks on whole multiples of the step, from the first at or above the minimum.
    double widestY = 0;
    // With xMin 0.25 and step 0.1 the quotient 2.5 rounds up to 3, so the first tick is 0.3. The
    // 1e-9 keeps a quotient a hair above a whole number from skipping that tick, and the slack in
    // the end test keeps the last tick when repeated additions overshoot xMax slightly. The step
    // must be positive.
    for (double v = std::ceil(panel.xMin / panel.xStep - 1e-9) * panel.xStep;
         v <= panel.xMax + panel.xStep * 1e-6; v += panel.xStep) {
        const double x = X(panel, v);
        const double bottom = panel.top + panel.height;
        fBody += "<line x1='" + Number(x) + "' y1='" + Number(bottom) + "' x2='" + Number(x) +
                 "' y2='" + Number(bottom + kTick) + "' stroke='black'/>\n";
        Text(x, bottom + kTick + kFontSize, TickText(v, panel.xStep), "middle");
    }
    for (double v = std::ceil(panel.yMin / panel.yStep - 1e-9) * panel.yStep;
         v <= panel.yMax + panel.yStep * 1e-6; v += panel.yStep) {
        const double y = Y(panel, v);
        fBody += "<line x1='" + Number(panel.left - kTick) + "' y1='" + Number(y) + "' x2='" +
                 Number(panel.left) + "' y2='" + Number(y) + "' stroke='black'/>\n";
        const std::string text = TickText(v, panel.yStep);
        // The widest number is remembered so that the axis label, placed after the loop, clears
        // all of them.
        widestY = std::max(widestY, TextWidth(text));
        // The baseline is lowered by about a third of the font size, which centres the digits on
        // the tick.
        Text(panel.left - kTick - 3, y + kFontSize * 0.35, text, "end");
    }
    Text(panel.left + panel.width / 2, panel.top + panel.height + kTick + 2.4 * kFontSize, xLabel,
         "middle");
    Text(panel.left - kTick - 3 - widestY - 0.6 * kFontSize, panel.top + panel.height / 2, yLabel,
         "middle", kFontSize, true);
    Text(panel.left + panel.width / 2, panel.top - 0.8 * kFontSize, title, "middle", kFontSize + 1);
}

void PlotWriter::Line(const Panel& panel, const std::vector<std::pair<double, double>>& points,
                      const std::string& colour, double strokeWidth, bool dashed)
{
    fBody += "<polyline fill='none' stroke='" + colour + "' stroke-width='" + Number(strokeWidth) +
             "'" + (dashed ? " stroke-dasharray='5 4'" : "") + " points='";
    // Points are joined in the order given, so the caller sorts them if the curve needs it.
    for (const auto& [x, y] : points) {
        fBody += Number(X(panel, x)) + "," + Number(Y(panel, y)) + " ";
    }
    fBody += "'/>\n";
}

void PlotWriter::Legend(const Panel& panel, const std::vector<LegendEntry>& entries)
{
    constexpr double kSample = 22;
    constexpr double kPad = 6;
    double widest = 0;
    for (const LegendEntry& e : entries) {
        widest = std::max(widest, TextWidth(e.label));
    }
    const double width = kPad * 3 + kSample + widest;
    // Each entry takes a row of kFontSize + 4 = 16 pixels, so two entries make a box 2 * 6 + 32 =
    // 44 high.
    const double height = kPad * 2 + entries.size() * (kFontSize + 4);
    const double left = panel.left + panel.width - width - 8;
    const double top = panel.top + 8;
    fBody += "<rect x='" + Number(left) + "' y='" + Number(top) + "' width='" + Number(width) +
             "' height='" + Number(height) + "' fill='white' stroke='#999999'/>\n";
    // The middle of the first row: 6 of padding and half of the 16-pixel row put it 14 below the
    // top of the box.
    double y = top + kPad + kFontSize * 0.5 + 2;
    for (const LegendEntry& e : entries) {
        fBody += "<line x1='" + Number(left + kPad) + "' y1='" + Number(y) + "' x2='" +
                 Number(left + kPad + kSample) + "' y2='" + Number(y) + "' stroke='" + e.colour +
                 "' stroke-width='2'" + (e.dashed ? " stroke-dasharray='5 4'" : "") + "/>\n";
        Text(left + kPad * 2 + kSample, y + kFontSize * 0.35, e.label, "start");
        y += kFontSize + 4;
    }
}

void PlotWriter::Text(double x, double y, const std::string& text, const char* anchor,
                      double fontSize, bool vertical)
{
    // Moved along its run, when needed, so that the whole text stays inside the canvas.
    const double width = TextWidth(text, fontSize);
    const std::string a = anchor;
    // How much of the text lies before its anchor point along the run; the remainder, width -
    // before, lies after it.
    const double before = a == "start" ? 0 : a == "end" ? width : width / 2;
    // A reference to the by-value parameter, so clamping it changes the coordinate written below
    // and leaves the caller's untouched.
    double& along = vertical ? y : x;
    const double extent = vertical ? fHeight : fWidth;
    if (vertical) {
        // Rotated a quarter turn to the left, the text runs upwards from its anchor.
        along = std::clamp(along, width - before + 2,
                           std::max(width - before + 2, extent - before - 2));
        // After the rotation the letters rise to the left of the baseline, so the baseline stays
        // at least one font size from the left edge.
        x = std::max(x, fontSize);
    } else {
        // The inner max keeps the upper bound from falling below the lower one, which std::clamp
        // requires. A text wider than the canvas is therefore held at its start, 2 pixels in, and
        // runs out at the far end.
        along = std::clamp(along, before + 2, std::max(before + 2, extent - (width - before) - 2));
    }
    fBody += "<text x='" + Number(x) + "' y='" + Number(y) + "' text-anchor='" + a +
             "' font-size='" + Number(fontSize) + "'";
    if (vertical) {
        // The rotation centre is the clamped anchor itself, so turning the text does not move that
        // point.
        fBody += " transform='rotate(-90 " + Number(x) + " " + Number(y) + ")'";
    }
    fBody += ">" + Escaped(text) + "</text>\n";
}

std::string PlotWriter::Svg() const
{
    return "<svg xmlns='http://www.w3.org/2000/svg' width='" + Number(fWidth) + "' height='" +
           Number(fHeight) + "' viewBox='0 0 " + Number(fWidth) + " " + Number(fHeight) +
           "' font-family='DejaVu Sans, sans-serif' font-size='" + Number(kFontSize) +
           "'>\n<rect width='100%' height='100%' fill='white'/>\n" + fBody + "</svg>\n";
}

// The step is rounded up, so the range is cut into at most count steps: range 7 and count 5 give
// 1.4 and power 1, so the step is 2. A rough step of 8 passes 1, 2 and 5 and becomes 10.
double PlotWriter::NiceStep(double range, int count)
{
    // Written as a negation so that a NaN range is caught too, before the logarithm.
    if (!(range > 0) || count < 1) {
        return 1;
    }
    const double rough = range / count;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    for (double m : {1.0, 2.0, 5.0}) {
        if (m * power >= rough) {
            return m * power;
        }
    }
    return 10 * power;
}

double PlotWriter::TextWidth(const std::string& text, double fontSize)
{
    // Counts bytes, not characters, so a text with multi-byte UTF-8 letters is taken as wider than
    // it is.
    return static_cast<double>(text.size()) * fontSize * 0.62;
}

std::string PlotWriter::TickText(double value, double step)
{
    int digits = 0;
    // Finds the fewest decimals, up to 6, at which the step is a whole number: 0.25 gives 0.25,
    // then 2.5, then 25, so two digits. The tolerance absorbs binary rounding of steps such as
    // 0.1.
    while (digits < 6 && std::fabs(step * std::pow(10.0, digits) -
                                   std::round(step * std::pow(10.0, digits))) > 1e-6) {
        digits++;
    }
    char text[32];
    // A tick meant to be zero can come out of the additions as a tiny negative number, which would
    // print as "-0.0"; it is replaced by a plain zero.
    std::snprintf(text, sizeof text, "%.*f", digits, std::fabs(value) < step * 1e-6 ? 0.0 : value);
    return text;
}

} // namespace eval
