/*
 * Builds the model matrix as one HTML page and a folder of screen pictures. WriteReport first
 * checks the folder with PrepareReportFolder, which also creates pictures/. It then writes one
 * table row per ModelRun, assembled from the cell helpers. While each row is built, PicturesCell
 * copies that run's pictures, so the files are already copied before index.html is written at the
 * end. A failed picture copy does not stop the report. Only the first such failure is kept as the
 * complaint, and a failure to write the page takes its place.
 */
#include "sim/kvrim-sim/matrix_report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "sim/pkgcheck/stick_check.h"

namespace kvsim {

namespace {

namespace fs = std::filesystem;

constexpr char kPage[] = "index.html";
constexpr char kPictureFolder[] = "pictures";
// WriteReport calls PrepareReportFolder, which writes this file and removes it again to prove that
// the folder accepts new files.
constexpr char kProbeFile[] = ".kvrim-matrix-write-test";

// The style sheet is embedded in the page so that index.html needs no other file. The failed and
// waits classes tint the outcome cell, and bar, part and written draw the flash bar that FlashCell
// builds.
constexpr char kStyle[] = R"(body{font-family:sans-serif;margin:1em;color:#222}
table{border-collapse:collapse;width:100%}
th,td{border:1px solid #bbb;padding:4px 6px;vertical-align:top;text-align:left}
th{background:#e8e8e8}
tr.failed td.outcome{background:#fbe3e3}
tr.waits td.outcome{background:#fff4d6}
dl{margin:0;display:grid;grid-template-columns:max-content auto;gap:1px 8px}
dt{font-weight:bold}dd{margin:0}
.bar{position:relative;height:18px;width:260px;background:#f4f4f4;border:1px solid #888}
.part{position:absolute;top:0;height:100%;border-right:1px solid #888;box-sizing:border-box;font-size:9px;overflow:hidden;color:#555}
.written{position:absolute;top:3px;height:12px;min-width:2px;background:#c0392b}
figure{display:inline-block;margin:0 6px 6px 0}
figure img{border:1px solid #888;width:200px;height:auto}
figcaption{font-size:11px;max-width:200px}
ul{margin:0;padding-left:1.2em}
.none{color:#777}
.fault{color:#c0392b;font-weight:bold}
td.changes{font-size:12px;max-width:320px;word-break:break-all}
)";

// Escapes &, <, > and " so the result fits both element text and double-quoted attributes. It also
// drops CR and turns LF into a line break, so "a\r\nb" becomes "a<br>b".
std::string Html(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\r':
                break;
            case '\n':
                out += "<br>";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Gives the share as a CSS percentage with three decimals, so 0x4000 of 0x10000 gives "25.000%". A
// whole of zero (flash size unknown) gives "0.000%" instead of dividing by zero.
std::string Percent(size_t part, size_t whole) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f%%", whole ? 100.0 * static_cast<double>(part) / whole : 0.0);
    return text;
}

std::string Numbers(const std::vector<int>& numbers) {
    // An empty list shows a grey "none", which can't be mistaken for a line number.
    if (numbers.empty()) return "<span class=\"none\">none</span>";
    std::string text;
    for (size_t index = 0; index < numbers.size(); ++index)
        text += (index ? ", " : "") + std::to_string(numbers[index]);
    return text;
}

// Both bounds come from Hex, and the end is the byte past the region, as FlashRegion defines it.
std::string Range(const FlashRegion& region) { return Hex(region.start) + "&ndash;" + Hex(region.end); }

// The flash as a bar of the size of the model's flash, the parts of the model's flash map drawn over it, and
// each region written as a mark at its place; the exact ranges are listed below the bar.
std::string FlashCell(const ModelRun& run) {
    // The bar is scaled to the model's flash size: each part and each written region is placed
    // with left and width percentages of that size.
    std::ostringstream cell;
    cell << "<div class=\"bar\" title=\"flash of " << Hex(run.flashSize) << " bytes\">";
    // The map's parts are emitted before the written marks. Both are absolutely positioned, so the
    // later marks paint over the parts.
    for (const FlashRegion& part : run.flashMap)
        cell << "<span class=\"part\" style=\"left:" << Percent(part.start, run.flashSize)
             << ";width:" << Percent(part.end - part.start, run.flashSize) << "\" title=\"" << Html(part.name)
             << " " << Range(part) << "\">" << Html(part.name) << "</span>";
    // data-start and data-end carry the exact byte bounds in decimal, because the style only holds
    // rounded percentages.
    for (const FlashRegion& region : run.flash)
        cell << "<span class=\"written\" data-start=\"" << region.start << "\" data-end=\"" << region.end
             << "\" style=\"left:" << Percent(region.start, run.flashSize)
             << ";width:" << Percent(region.end - region.start, run.flashSize) << "\" title=\""
             << Html(region.name) << " " << Range(region) << "\"></span>";
    cell << "</div>";
    // The bar is still drawn when nothing was written, so the flash map stays visible next to the
    // note.
    if (run.flash.empty()) return cell.str() + "<span class=\"none\">nothing written</span>";
    cell << "<ul>";
    for (const FlashRegion& region : run.flash)
        cell << "<li>" << Html(region.name) << " " << Range(region) << "</li>";
    cell << "</ul>";
    return cell.str();
}

// The three line lists come from the stick checker's statuses through LinesWith. The flash fault
// row is always shown, but the questions row appears only when --answer answered something.
std::string OutcomeCell(const ModelRun& run) {
    std::ostringstream cell;
    cell << "<dl><dt>Run</dt><dd>" << Html(run.outcome) << "</dd>"
         << "<dt>Lines run</dt><dd>" << Numbers(LinesWith(run, pkgcheck::kStatusRuns)) << "</dd>"
         << "<dt>Skipped</dt><dd>" << Numbers(LinesWith(run, pkgcheck::kStatusSkipped)) << "</dd>"
         << "<dt>Refused</dt><dd>" << Numbers(LinesWith(run, pkgcheck::kStatusRefuses)) << "</dd>"
         << "<dt>End text</dt><dd>"
         << (run.endMessage.empty() ? "<span class=\"none\">none</span>" : Html(run.endMessage))
         << "</dd><dt>Switched off</dt><dd>" << (run.switchedOff ? "yes" : "no")
         << "</dd><dt>Flash fault</dt><dd>";
    if (run.flashFaults.empty()) cell << "<span class=\"none\">none</span>";
    for (const std::string& fault : run.flashFaults)
        cell << "<div class=\"fault\">" << Html(fault) << "</div>";
    cell << "</dd>";
    if (!run.answered.empty()) {
        cell << "<dt>Questions answered</dt><dd>";
        for (const std::string& question : run.answered) cell << "<div>" << Html(question) << "</div>";
        cell << "</dd>";
    }
    cell << "</dl>";
    return cell.str();
}

// A folder-safe name for a run's pictures.
std::string PicturePrefix(size_t index, const ModelRun& run) {
    // The leading index + 1 keeps names distinct when a package and model pair occurs twice. Each
    // byte that is not an ASCII letter, digit, '_' or '-' becomes '_'. For example, index 2,
    // package "up date" and model "X-1" give "3_up_date_X-1".
    std::string name = std::to_string(index + 1) + "_" + run.package + "_" + run.model;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') c = '_';
    return name;
}

// Copies the run's pictures into the report; the cell that shows them.
std::string PicturesCell(const fs::path& folder, size_t index, const ModelRun& run, std::string& complaint) {
    if (run.pictures.empty()) return "<span class=\"none\">no picture</span>";
    std::ostringstream cell;
    for (size_t number = 0; number < run.pictures.size(); ++number) {
        const ScreenPicture& picture = run.pictures[number];
        // The last picture is named "end" and earlier ones box1, box2 and so on, following the
        // order in ModelRun.pictures. Three pictures give box1, box2 and end.
        std::string name = PicturePrefix(index, run) + "_" +
                           (number + 1 == run.pictures.size() ? "end" : "box" + std::to_string(number + 1)) +
                           ".png";
        // A failed copy does not stop the row: the figure is still emitted, and only the first
        // failure across the whole report is kept in `complaint`.
        std::error_code error;
        fs::copy_file(picture.file, folder / kPictureFolder / name, fs::copy_options::overwrite_existing,
                      error);
        if (error && complaint.empty())
            complaint = "can't write " + (folder / kPictureFolder / name).string() + ": " + error.message();
        cell << "<figure><img src=\"" << kPictureFolder << "/" << Html(name) << "\" alt=\""
             << Html(picture.caption) << "\"><figcaption>" << Html(picture.caption)
             << "</figcaption></figure>";
    }
    return cell.str();
}

// The files of one side (the terminal, the stick) that the run created, changed and deleted, a line each.
std::string FilesChanged(const FolderChanges& changes) {
    // All three lists empty gives "none".
    if (changes.created.empty() && changes.changed.empty() && changes.deleted.empty())
        return "<span class=\"none\">none</span>";
    std::string list = "<ul class=\"files\">";
    // The lists are shown in a fixed order, created, then changed, then deleted. Each line's class
    // and leading word name its kind.
    for (const auto& [how, paths] :
         {std::pair<const char*, const std::vector<std::string>&>{"created", changes.created},
          {"changed", changes.changed},
          {"deleted", changes.deleted}})
        for (const std::string& path : paths)
            list += "<li class=\"" + std::string(how) + "\">" + how + " " + Html(path) + "</li>";
    return list + "</ul>";
}

// What kvrim-sim --changes reported for the run: terminal files, flash ranges written, stick files.
std::string ChangesCell(const ModelRun& run) {
    // A run whose changes were not read shows "not known", which is different from a read result
    // with empty lists.
    if (!run.changes) return "<span class=\"none\">not known</span>";
    std::string flash;
    // Each range is start to end, with the end past the last byte written.
    for (const FlashRange& range : run.changes->flash)
        flash += "<li>" + Hex(range.first) + "&ndash;" + Hex(range.second) + "</li>";
    return "<dl><dt>Terminal files</dt><dd>" + FilesChanged(run.changes->terminalFiles) +
           "</dd><dt>Flash writes</dt><dd>" +
           (flash.empty() ? "<span class=\"none\">none</span>" : "<ul>" + flash + "</ul>") +
           "</dd><dt>Stick files</dt><dd>" + FilesChanged(run.changes->stickFiles) + "</dd></dl>";
}

std::string FindingsCell(const ModelRun& run) {
    if (run.findings.empty()) return "<span class=\"none\">no findings</span>";
    std::string cell = "<ul>";
    for (const std::string& finding : run.findings) cell += "<li>" + Html(finding) + "</li>";
    return cell + "</ul>";
}

}  // namespace

// create_directories makes the folder and pictures/ in one step and succeeds when they already
// exist.
std::string PrepareReportFolder(const std::string& folder) {
    std::error_code error;
    fs::create_directories(fs::path(folder) / kPictureFolder, error);
    if (error) return "can't write the report into " + folder + ": " + error.message();
    // A probe write is needed because an existing folder passes create_directories even when
    // nothing can be written into it.
    const fs::path probe = fs::path(folder) / kProbeFile;
    {
        std::ofstream file(probe);
        if (!file || !(file << "x") || !file.flush()) {
            return "can't write the report into " + folder + ": " + std::strerror(errno);
        }
    }
    // The probe has served its purpose once written, so an error removing it is ignored and the
    // empty string means success.
    fs::remove(probe, error);
    return {};
}

std::string WriteReport(const std::string& folder, const std::string& stick,
                        const std::vector<ModelRun>& runs) {
    std::string complaint = PrepareReportFolder(folder);
    if (!complaint.empty()) return complaint;
    std::ostringstream page;
    page << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Model matrix of "
         << Html(stick) << "</title><style>" << kStyle
         << "</style></head><body>\n<h1>Model matrix</h1>\n<p>Stick " << Html(stick) << ": " << runs.size()
         << " run(s), made by kvrim-sim matrix.</p>\n<table>\n"
         << "<thead><tr><th>Package</th><th>Model</th><th>Outcome</th><th>Flash written</th>"
         << "<th>Changed by the run</th><th>Screen at each box and at the end</th><th>Stick "
            "checker</th></tr></thead>\n<tbody>\n";
    for (size_t index = 0; index < runs.size(); ++index) {
        const ModelRun& run = runs[index];
        // An outcome text beginning with "waits" marks the row for a screen that waits for a
        // person. The failed flag takes precedence over it.
        const bool waits = run.outcome.rfind("waits", 0) == 0;
        page << "<tr class=\"run"
             << (run.failed ? " failed"
                 : waits    ? " waits"
                            : "")
             << "\" data-package=\"" << Html(run.package) << "\" data-model=\"" << Html(run.model)
             << "\"><td>" << Html(run.package) << "</td><td>" << Html(run.model)
             << "</td><td class=\"outcome\">" << OutcomeCell(run) << "</td><td>" << FlashCell(run)
             << "</td><td class=\"changes\">" << ChangesCell(run) << "</td><td>"
             << PicturesCell(folder, index, run, complaint) << "</td><td>" << FindingsCell(run)
             << "</td></tr>\n";
    }
    page << "</tbody></table>\n</body></html>\n";
    const fs::path path = fs::path(folder) / kPage;
    // trunc replaces an older index.html with the same name, and binary keeps the newlines exactly
    // as written.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file || !(file << page.str()) || !file.flush())
        return "can't write " + path.string() + ": " + std::strerror(errno);
    // Reached only when the page was written; it holds the first picture-copy complaint, or is
    // empty when every copy worked.
    return complaint;
}

}  // namespace kvsim
