#include "scenes/savedJobs/showThing.h"

#include "modules/comms/brComms.h"
#include "modules/core/jobKinds.h"
#include "modules/core/language.h"
#include "modules/core/lib.h"
#include "modules/core/screens.h"
#include "modules/data/jobFile.h"
#include "modules/data/jobs.h"
#include "modules/dialogs/dialogs.h"
#include "platform/os/LoadSave.h"
#include "platform/os/Services.h"
#include "scenes/common/listLook.h"
#include "scenes/common/scenes.h"
#include "scenes/savedJobs/savedJobs.h"

namespace scenes {

using json = nlohmann::ordered_json;
using namespace platform;

namespace {

constexpr double kTitleHeight = 35;
constexpr std::int64_t kLeaveDelayMs = 100;

std::string lineText(const json& line) {
    const auto product = savedJobs::productOf(line);
    const std::string name = product ? savedJobs::textOf(*product, "name") : savedJobs::unknownProductName(line);
    return name + "  " + language::get(101) + toText(savedJobs::countOf(line, jobFile::items)) + "  " +
           language::get(102) + toText(savedJobs::countOf(line, jobFile::cases));
}

}  // namespace

void ShowThing::create(display::Group& view, const SceneOptions& options) {
    const auto params = savedJobs::JobViewParams::of(options.params);
    const int jobType = params.jobType;
    const auto prefixIt = jobKinds::record.filePrefix.find(jobType);
    lib::print("prefix: " + (prefixIt == jobKinds::record.filePrefix.end() ? std::string() : prefixIt->second));

    const auto fileName = brLib::jobFileNameForEntry(jobType, json{{jobFile::timestamp, params.timestamp}});
    std::optional<json> record;
    if (fileName) record = LoadSave::loadTable(*fileName);
    if (!record || !record->is_object()) {
        lib::print("the job file " + fileName.value_or("(no name)") + " cannot be read; going back");
        if (auto* loop = services().loop)
            m_leaveTimer = loop->after(kLeaveDelayMs, [this] {
                m_leaveTimer = 0;
                g_BackListener();
            });
        return;
    }

    const json backParams = params.toParams();
    auto o = listLook::screenList("showThing");
    // The record travels to the editors as their target; they change and save that copy, and this view reads the
    // file again when it is entered next.
    o.onRowTouch = [backParams, params, job = *record](widgets::TableRowTouchEvent& e) {
        if (e.phase != widgets::RowPhase::Tap && e.phase != widgets::RowPhase::Release) return;
        const json& row = e.row.params();
        const std::string role = row.value("role", "");
        if (role != "title" && role != "line") return;
        // An upload posts the file as it stands and removes it once accepted: an edit or a delete made meanwhile
        // would be lost, or a deleted job sent. Editing waits until the sending is over.
        if (comms::uploadRunning()) {
            lib::print("jobs are being sent; the job is not opened for editing");
            lib::AlertOptions alert;
            alert.msg = "Jobs are being sent to the back office. Try again when sending has finished.";
            lib::showAlert(alert);
            return;
        }
        savedJobs::JobEditParams to;
        to.jobType = params.jobType;
        to.timestamp = params.timestamp;
        to.target = job;
        if (role == "title") {
            lib::print("header poked");
            openScreen(screens::showThing, backParams, screens::editHeader, to.toParams());
        } else if (role == "line") {
            const std::size_t number = row["itemNumber"].get<std::size_t>();
            if (!job[jobFile::stockItems][number - 1].is_object()) {
                // Saving it again would turn it into a line of no product; it stays as the file holds it.
                lib::print("line " + std::to_string(number) + " is not a line record; it cannot be edited");
                return;
            }
            to.itemData = job[jobFile::stockItems][number - 1];
            to.itemNumber = number;
            openScreen(screens::showThing, backParams, screens::editThing, to.toParams());
        }
    };
    auto table = widgets::TableView::create(o);
    view.insert(table);

    auto title = listLook::row(true,
                               json{{"role", "title"},
                                    {"label", savedJobs::kindName(jobType) + " : " +
                                                  dlgs::unescapeText(savedJobs::textOf(*record, jobFile::reference))}},
                               kTitleHeight);
    title.isCategory = true;
    table->insertRow(title);

    auto items = record->find(jobFile::stockItems);
    if (items != record->end() && !items->is_array())
        lib::print("the job's stockItems is not a list; no line is shown");
    if (items == record->end() || !items->is_array()) return;
    for (std::size_t i = 0; i < items->size(); ++i)
        table->insertRow(
            listLook::row(false, json{{"role", "line"}, {"label", lineText((*items)[i])}, {"itemNumber", i + 1}}));
}

void ShowThing::hide(ScenePhase phase, display::Group&) {
    // Left some other way before the timer ran: going back once more would skip a screen.
    if (phase != ScenePhase::Will || !m_leaveTimer) return;
    if (auto* loop = services().loop) loop->cancel(m_leaveTimer);
    m_leaveTimer = 0;
}

}  // namespace scenes
