/*
 * Turns a StickReport into one of three outputs. PrintText lists the problems, then a clean or
 * count line, then each package line under its file with its models grouped by status. PrintJson
 * writes the same data as one JSON object. PrintPlan writes the tab-separated lines that the
 * matrix reads. All three only read the report; for an unreadable report the text and JSON forms
 * print just its error.
 */
#include "sim/pkgcheck/report_output.h"

#include <cstdio>

namespace pkgcheck {

namespace {

// Gives "file:line [A, B]". A line of 0 or less leaves the number out, and an empty model list
// leaves the brackets out.
std::string Where(const Problem& problem) {
    std::string where = problem.file;
    if (problem.line > 0) where += ":" + std::to_string(problem.line);
    if (!problem.models.empty()) {
        where += " [";
        for (size_t index = 0; index < problem.models.size(); ++index)
            where += (index ? ", " : "") + problem.models[index];
        where += "]";
    }
    return where;
}

// The models of a line grouped by what the line does there: "runs: A, B; skipped: C".
std::string StatusSummary(const LineRow& row, const std::vector<std::string>& models) {
    // Groups keep the order in which their status first turns up: runs, skipped, runs for models
    // A, B, C give "runs: A, C; skipped: B". A model without a status for the line is grouped
    // under "?".
    std::vector<std::pair<std::string, std::string>> groups;
    for (const std::string& model : models) {
        auto found = row.status.find(model);
        std::string status = found == row.status.end() ? "?" : found->second;
        bool added = false;
        for (auto& [name, list] : groups) {
            if (name == status) {
                list += ", " + model;
                added = true;
            }
        }
        if (!added) groups.emplace_back(status, model);
    }
    std::string summary;
    for (const auto& [status, list] : groups) summary += (summary.empty() ? "" : "; ") + status + ": " + list;
    return summary;
}

}  // namespace

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

void PrintText(const StickReport& report, std::ostream& out) {
    if (!report.readable) {
        out << "kvrim-pkgcheck: " << report.error << "\n";
        return;
    }
    for (const Problem& problem : report.problems) out << Where(problem) << ": " << problem.message << "\n";
    out << (report.problems.empty() ? "clean" : std::to_string(report.problems.size()) + " problem(s)")
        << "\n";
    // report.lines holds the lines package by package, so a file heading is printed each time the
    // file of the rows changes.
    std::string file;
    for (const LineRow& row : report.lines) {
        if (row.file != file) {
            file = row.file;
            out << "\n" << file << "\n";
        }
        out << "  " << row.line << ": " << row.text << "\n      " << StatusSummary(row, report.models)
            << "\n";
    }
}

void PrintJson(const StickReport& report, std::ostream& out) {
    out << "{\"readable\":" << (report.readable ? "true" : "false");
    if (!report.readable) {
        out << ",\"error\":" << JsonString(report.error) << "}\n";
        return;
    }
    // "clean" agrees with ExitCodeOf: true only when the problem list is empty.
    out << ",\"clean\":" << (report.problems.empty() ? "true" : "false") << ",\"models\":[";
    for (size_t index = 0; index < report.models.size(); ++index)
        out << (index ? "," : "") << JsonString(report.models[index]);
    out << "],\"problems\":[";
    for (size_t index = 0; index < report.problems.size(); ++index) {
        const Problem& problem = report.problems[index];
        out << (index ? "," : "") << "{\"file\":" << JsonString(problem.file) << ",\"line\":" << problem.line
            << ",\"models\":[";
        for (size_t model = 0; model < problem.models.size(); ++model)
            out << (model ? "," : "") << JsonString(problem.models[model]);
        out << "],\"message\":" << JsonString(problem.message) << "}";
    }
    out << "],\"lines\":[";
    for (size_t index = 0; index < report.lines.size(); ++index) {
        const LineRow& row = report.lines[index];
        out << (index ? "," : "") << "{\"file\":" << JsonString(row.file) << ",\"line\":" << row.line
            << ",\"text\":" << JsonString(row.text) << ",\"status\":{";
        bool first = true;
        for (const std::string& model : report.models) {
            auto found = row.status.find(model);
            // A model without a status for this line is left out of its object rather than written
            // with an empty value.
            if (found == row.status.end()) continue;
            out << (first ? "" : ",") << JsonString(model) << ":" << JsonString(found->second);
            first = false;
        }
        out << "}}";
    }
    out << "]}\n";
}

void PrintPlan(const StickReport& report, const std::string& packageFolder, std::ostream& out) {
    const bool allPackages = packageFolder == kAllPackages;
    out << "prompt\t" << report.keyPrompt << "\n";
    for (const std::string& package : report.packages)
        if (allPackages || package == packageFolder) out << "package\t" << package << "\n";
    for (const std::string& model : report.models) {
        auto profile = report.profiles.find(model);
        out << "model\t" << model << "\t" << (profile == report.profiles.end() ? "-" : profile->second)
            << "\t";
        // A model missing from identificationKeys and a model that is not asked for keys both
        // print "-".
        auto keys = report.identificationKeys.find(model);
        if (keys == report.identificationKeys.end() || !keys->second)
            out << "-";
        else
            out << (*keys->second)[0] << " " << (*keys->second)[1] << " " << (*keys->second)[2];
        out << "\n";
    }
    for (const LineRow& row : report.lines) {
        // With "*" every line is planned; otherwise only the lines of the one package folder.
        if (!allPackages && row.package != packageFolder) continue;
        for (const auto& [model, status] : row.status)
            out << "line\t" << row.package << "\t" << model << "\t" << row.line << "\t" << status << "\n";
    }
    // Problems are not filtered by package. Each finding is printed once for each model it names,
    // or once for every model of the report when it names none. The third field is the bare file;
    // the fourth adds ":line" when the line is above 0.
    for (const Problem& problem : report.problems) {
        std::string where = problem.file + (problem.line > 0 ? ":" + std::to_string(problem.line) : "");
        for (const std::string& model : problem.models.empty() ? report.models : problem.models)
            out << "problem\t" << model << "\t" << problem.file << "\t" << where << ": " << problem.message
                << "\n";
    }
}

}  // namespace pkgcheck
