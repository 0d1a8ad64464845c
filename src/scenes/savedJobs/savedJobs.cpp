/*
 * Gathers what the saved job screens share: reading fields, passing parameters, the look of the
 * editors and writing an edited job. The readers give an empty text, 0 or nothing for a field that
 * is absent or of the wrong type, so screens can show incomplete records without checking them
 * first. Each toParams has a matching of, and the two must use the same keys. writeJob is the only
 * function here that writes to disk, and it also changes the record it is given.
 */
#include "scenes/savedJobs/savedJobs.h"

#include <algorithm>

#include "modules/core/constants.h"
#include "modules/core/language.h"
#include "modules/core/lib.h"
#include "modules/core/theme.h"
#include "modules/data/brLib.h"
#include "modules/data/jobFile.h"
#include "modules/data/jobs.h"
#include "modules/dialogs/dialogs.h"
#include "platform/os/LoadSave.h"
#include "platform/os/Print.h"

namespace scenes::savedJobs {

using json = nlohmann::ordered_json;
using namespace platform;

namespace {

constexpr double kTitleSize = 18;
constexpr double kEditorRowPitch = 45;

}  // namespace

std::string textOf(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number() || value.is_boolean()) return toText(value);
    return {};
}

std::string textOf(const json& record, const char* field) {
    if (!record.is_object()) return {};
    auto it = record.find(field);
    return it == record.end() ? std::string() : textOf(*it);
}

// Only a JSON integer counts: 3 gives 3, while 3.0 and "3" give 0.
int jobTypeOf(const json& params) {
    if (!params.is_object()) return 0;
    auto it = params.find("jobType");
    return it != params.end() && it->is_number_integer() ? it->get<int>() : 0;
}

json JobViewParams::toParams() const { return json{{"jobType", jobType}, {"timestamp", timestamp}}; }

JobViewParams JobViewParams::of(const json& params) {
    JobViewParams out;
    out.jobType = jobTypeOf(params);
    // The time stamp keeps whatever JSON type it came with; a missing one becomes null.
    if (params.is_object()) out.timestamp = params.value("timestamp", json());
    return out;
}

json JobEditParams::toParams() const {
    json params{{"jobType", jobType}, {"timestamp", timestamp}, {"target", target}};
    // Null means none here, so the key is left out, and of turns the missing key back into null.
    if (!itemData.is_null()) params["itemData"] = itemData;
    if (!itemNumber.is_null()) params["itemNumber"] = itemNumber;
    return params;
}

JobEditParams JobEditParams::of(const json& params) {
    JobEditParams out;
    out.jobType = jobTypeOf(params);
    if (!params.is_object()) return out;
    out.timestamp = params.value("timestamp", json());
    // A target that is not an object is passed over, which leaves the empty record from the
    // struct's default.
    if (auto it = params.find("target"); it != params.end() && it->is_object()) out.target = *it;
    out.itemData = params.value("itemData", json());
    out.itemNumber = params.value("itemNumber", json());
    return out;
}

std::string kindName(int jobType) { return language::get(jobType); }

json countOf(const json& line, const char* field) {
    if (!line.is_object()) return 0;
    auto it = line.find(field);
    // Returned as JSON rather than as a double, so a whole count stays a whole number when it is
    // stored again.
    return it != line.end() && it->is_number() ? *it : json(0);
}

std::optional<json> productOf(const json& line) {
    // With no product list loaded, every line counts as having no known product.
    if (!line.is_object() || !g_tPLUs) return std::nullopt;
    auto plu = line.find(jobFile::plu);
    if (plu == line.end() || plu->is_null()) return std::nullopt;
    // The index gives a position in the product list, which is then used to fetch the record
    // itself.
    const auto position = g_tPLUByRecord.find(*plu);
    if (!position) return std::nullopt;
    return g_tPLUs->record(*position);
}

std::string unknownProductName(const json& line) {
    const std::string plu = textOf(line, jobFile::plu);
    return plu.empty() ? "Unknown PLU" : "Unknown PLU " + plu;
}

widgets::ButtonOptions valueFieldOptions(const std::string& label, double top) {
    auto o = brLib::getDefaultButtonOptions();
    // Only the label, top, colours and font are set here; left and width stay as the default
    // button has them.
    o.label = label;
    o.top = top;
    o.fillDefault = theme::record.white;
    o.fillOver = theme::record.orange;
    o.labelDefault = theme::record.orange;
    o.labelOver = theme::record.white;
    o.strokeDefault = theme::record.orange;
    o.strokeOver = theme::record.white;
    o.bold = false;
    o.fontSize = 16;
    return o;
}

std::shared_ptr<display::Text> editorTitle(int jobType) {
    display::TextOptions t;
    t.text = language::get(25) + " " + kindName(jobType);
    t.font = constants::systemFont;
    t.bold = true;
    t.fontSize = kTitleSize;
    t.colour = theme::record.white;
    auto title = std::make_shared<display::Text>(t);
    title->setAnchor(display::Anchor::TopLeft);
    title->setPosition(theme::record.visibleArea.x0 + theme::record.xMargins, theme::record.visibleArea.y0 + 10);
    title->setId("editTitle");
    return title;
}

// With the visible area starting at 20, row 3 is at 20 + 45 * 3 = 155.
double editorRowTop(int row) { return theme::record.visibleArea.y0 + kEditorRowPitch * row; }

bool writeJob(int jobType, const json& timestamp, json& job, bool logSteps) {
    const auto name = brLib::jobFileNameForEntry(jobType, json{{jobFile::timestamp, timestamp}});
    if (logSteps) lib::print("consolidating stockItems");
    // This changes the caller's record before the write is tried, so a caller that stays open
    // after a failure has to restore its own copy. A job without stockItems gets the field here,
    // because [] adds a missing key.
    job[jobFile::stockItems] = brLib::consolidate(job[jobFile::stockItems]);
    if (logSteps) lib::print("storing this stocktake to disk");
    // A job for which no file name can be made takes the same failure path as a failed write.
    if (name && LoadSave::saveTable(job, *name)) return true;
    lib::print("the job could not be saved; it stays as it was on disk");
    lib::AlertOptions alert;
    alert.msg = "The job could not be saved.";
    lib::showAlert(alert);
    return false;
}

}  // namespace scenes::savedJobs
