/*
 * Turns CSV text into subjects with their repetitions in one pass over the file. The header is
 * resolved first: it yields the key list and the hold and gap column numbers that the row loop
 * then uses. Each row's durations are summed into press and release times, from which
 * TimingVectorOf() makes the vector. The first bad line ends the read with a reason, and the
 * result is built in a local object, so a failed read leaves *out unchanged.
 */
#include "KeystrokeData.h"

#include "TimingVector.h"

#include <PatternStore.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace eval {

namespace {

// A trailing empty cell is dropped, as getline() finds nothing after the last comma: "a,b," gives
// two cells. A row with its last cell empty therefore fails the caller's column count when the
// header names that column.
std::vector<std::string> SplitLine(std::string line)
{
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
        line.pop_back();
    }
    std::vector<std::string> cells;
    std::stringstream ss(line);
    std::string cell;
    while (std::getline(ss, cell, ',')) {
        cells.push_back(cell);
    }
    return cells;
}

bool ParseDouble(const std::string& text, double* value)
{
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    *value = std::strtod(text.c_str(), &end);
    // The whole text must be used up, so "0.1x" fails, and isfinite() turns away "nan", "inf" and
    // numbers too large for a double.
    return end == text.c_str() + text.size() && std::isfinite(*value);
}

bool IsReturn(const std::string& key)
{
    return key == "Return";
}

} // namespace

bool ReadKeystrokeData(const std::string& path, KeystrokeData* out, std::string* why)
{
    std::ifstream in(path);
    if (!in) {
        *why = "cannot open " + path;
        return false;
    }
    std::string line;
    if (!std::getline(in, line)) {
        *why = "empty file";
        return false;
    }
    // Spreadsheets start their CSV with a UTF-8 byte order mark.
    if (line.rfind("\xEF\xBB\xBF", 0) == 0) {
        line.erase(0, 3);
    }
    std::vector<std::string> header = SplitLine(line);
    if (header.size() < 4 || header[0] != "subject" || header[1] != "sessionIndex" ||
        header[2] != "rep") {
        *why = "the header does not start with subject,sessionIndex,rep";
        return false;
    }
    // Columns of each key's hold time and of each pair's release-to-press time.
    std::vector<int> holdColumn;
    std::vector<int> gapColumn;
    KeystrokeData data;
    for (size_t c = 3; c < header.size(); c++) {
        const std::string& name = header[c];
        if (name.rfind("H.", 0) == 0) {
            std::string key = name.substr(2);
            // holdColumn[k] belongs to keys[k], so both grow together. With Return left out of
            // keys, no gap column to it is looked for below either.
            if (!IsReturn(key)) {
                data.keys.push_back(key);
                holdColumn.push_back(static_cast<int>(c));
            }
        }
    }
    // Written as k + 1 < size because size() - 1 would wrap round for an empty key list, a case
    // reported further down.
    for (size_t k = 0; k + 1 < data.keys.size(); k++) {
        std::string want = "UD." + data.keys[k] + "." + data.keys[k + 1];
        int found = -1;
        for (size_t c = 3; c < header.size(); c++) {
            if (header[c] == want) {
                found = static_cast<int>(c);
            }
        }
        if (found < 0) {
            *why = "no column " + want;
            return false;
        }
        gapColumn.push_back(found);
    }
    if (data.keys.size() < 2) {
        *why = "fewer than two keys";
        return false;
    }
    if (data.keys.size() > static_cast<size_t>(kMaxKeys)) {
        *why = std::to_string(data.keys.size()) + " keys: the application records at most " +
               std::to_string(kMaxKeys) + " keys an entry";
        return false;
    }

    std::map<std::string, size_t> subjectIndex;
    int lineNumber = 1;
    while (std::getline(in, line)) {
        lineNumber++;
        if (line.empty() || line == "\r") {
            continue;
        }
        std::vector<std::string> cells = SplitLine(line);
        if (cells.size() != header.size()) {
            *why = "line " + std::to_string(lineNumber) + ": " + std::to_string(cells.size()) +
                   " columns, the header has " + std::to_string(header.size());
            return false;
        }
        Repetition r;
        r.session = std::atoi(cells[1].c_str());
        r.rep = std::atoi(cells[2].c_str());
        size_t n = data.keys.size();
        std::vector<double> hold(n);
        std::vector<double> gap(n - 1);
        // Says where a cell could not be read: its line, its column (from 1) and its name.
        auto unreadable = [&](int column) {
            *why = "line " + std::to_string(lineNumber) + ", column " + std::to_string(column + 1) +
                   " (" + header[static_cast<size_t>(column)] + "): '" +
                   cells[static_cast<size_t>(column)] + "' is not a number";
            return false;
        };
        for (size_t k = 0; k < n; k++) {
            if (!ParseDouble(cells[static_cast<size_t>(holdColumn[k])], &hold[k])) {
                return unreadable(holdColumn[k]);
            }
            if (k + 1 < n && !ParseDouble(cells[static_cast<size_t>(gapColumn[k])], &gap[k])) {
                return unreadable(gapColumn[k]);
            }
        }
        // Times in seconds, accumulated in double and rounded to microseconds once.
        double p = 0.0;
        for (size_t k = 0; k < n; k++) {
            // A hold of 0.1, a gap of 0.05 and a hold of 0.09 give presses 0 and 150000 and
            // releases 100000 and 240000. A negative gap, where the next key goes down before this
            // one is up, works the same way.
            double rel = p + hold[k];
            r.press.push_back(static_cast<int32>(std::llround(p * 1e6)));
            r.release.push_back(static_cast<int32>(std::llround(rel * 1e6)));
            if (k + 1 < n) {
                p = rel + gap[k];
            }
        }
        r.vector = TimingVectorOf(r.press, r.release);
        // A later key's press can round to 0, for example after a first hold of 0.1 and a gap of
        // -0.1.
        if (r.vector.size() != 2 * n - 1) {
            *why =
                "line " + std::to_string(lineNumber) + ": a press time of 0 cuts the entry short";
            return false;
        }
        // emplace() adds a new name with the next free index or finds the index it already has, so
        // a subject's rows need not stand together.
        auto [it, added] = subjectIndex.emplace(cells[0], data.subjects.size());
        if (added) {
            data.subjects.push_back(Subject{cells[0], {}});
        }
        data.subjects[it->second].repetitions.push_back(std::move(r));
    }
    if (data.subjects.empty()) {
        *why = "no repetitions";
        return false;
    }
    *out = std::move(data);
    return true;
}

} // namespace eval
