/*
 * PlotWriter: a small SVG canvas for line charts.
 *
 * A chart is a panel: a plot area in canvas pixels and the data range it shows. Axes() frames
 * the area and draws its ticks with their numbers, the axis labels and a title; Line() draws
 * data points in the panel's units; Legend() lists what the lines are. Texts are placed so
 * that they stay inside the canvas, given an estimate of their width at the canvas's font size.
 */
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace eval {

class PlotWriter {
public:
    struct Panel {
        double left = 0, top = 0, width = 0, height = 0; // the plot area, in pixels
        double xMin = 0, xMax = 1, yMin = 0, yMax = 1;   // the data it shows
        double xStep = 0.1, yStep = 0.1;                 // between ticks
    };
    struct LegendEntry {
        std::string label;
        std::string colour;
        bool dashed = false;
    };

    static constexpr double kFontSize = 12;

    PlotWriter(double width, double height);

    void Axes(const Panel& panel, const std::string& title, const std::string& xLabel,
              const std::string& yLabel);
    void Line(const Panel& panel, const std::vector<std::pair<double, double>>& points,
              const std::string& colour, double strokeWidth, bool dashed = false);
    // In the panel's upper right corner.
    void Legend(const Panel& panel, const std::vector<LegendEntry>& entries);

    // The whole picture.
    std::string Svg() const;

    // A step of 1, 2 or 5 times a power of ten that cuts range into about count parts.
    static double NiceStep(double range, int count);
    // The width of a text at the font size, a little more than the font's average.
    static double TextWidth(const std::string& text, double fontSize = kFontSize);
    // A tick's number with no more digits than the step needs.
    static std::string TickText(double value, double step);

private:
    void Text(double x, double y, const std::string& text, const char* anchor,
              double fontSize = kFontSize, bool vertical = false);
    double X(const Panel& panel, double x) const;
    double Y(const Panel& panel, double y) const;

    double fWidth;
    double fHeight;
    std::string fBody;
};

} // namespace eval
