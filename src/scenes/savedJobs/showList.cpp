/*
 * Lists the queued uploads of one job kind for the current site and opens the chosen one in the
 * job view. create does it in one pass: the kind gives a file prefix, the prefix picks the array
 * in the upload queue, and each entry of the site becomes a row. A row carries its entry's time
 * stamp, which the touch handler passes on with the kind.
 */
#include "scenes/savedJobs/showList.h"

#include <cmath>

#include "modules/core/jobKinds.h"
#include "modules/core/lib.h"
#include "modules/core/screens.h"
#include "modules/core/settings.h"
#include "modules/core/uploadQueue.h"
#include "modules/data/brLib.h"
#include "modules/dialogs/dialogs.h"
#include "scenes/common/listLook.h"
#include "scenes/common/scenes.h"
#include "scenes/savedJobs/savedJobs.h"

namespace scenes {

using json = nlohmann::ordered_json;
using namespace platform;

namespace {

// The setting and an entry may hold the site as a number or as its text.
bool sameSite(const json& entrySite, const json& current) {
    const auto a = brLib::siteNumber(entrySite), b = brLib::siteNumber(current);
    if (a && b) return *a == *b;
    // A site that reads as a number never matches one that does not. If neither does, the raw
    // values are compared, so an entry without a site matches when no site is set.
    if (a || b) return false;
    return entrySite == current;
}

}  // namespace

void ShowList::create(display::Group& view, const SceneOptions& options) {
    const json params = options.params;
    const int jobType = JobKindParams::of(params).jobType.value_or(0);
    const auto prefixIt = jobKinds::record.filePrefix.find(jobType);
    const std::string prefix = prefixIt == jobKinds::record.filePrefix.end() ? "" : prefixIt->second;
    lib::print("prefix: " + prefix);

    // Points into the global queue without copying it, so it is used only while create runs and is
    // not captured by the touch handler.
    const json* list = nullptr;
    if (!prefix.empty() && uploadQueue::record.tPendingUploads.is_object()) {
        auto it = uploadQueue::record.tPendingUploads.find(prefix);
        if (it != uploadQueue::record.tPendingUploads.end() && it->is_array()) list = &*it;
    }
    lib::print("pending uploads: " + std::to_string(list ? list->size() : 0));

    auto o = listLook::screenList("showList");
    // params and jobType are captured by value because the handler runs after create has returned.
    o.onRowTouch = [params, jobType](widgets::TableRowTouchEvent& e) {
        if (e.phase != widgets::RowPhase::Tap && e.phase != widgets::RowPhase::Release) return;
        const json& row = e.row.params();
        // The title is a row too, and its role keeps a touch on it from opening anything.
        if (row.value("role", "") != "entry") return;
        openScreen(screens::showList, params, screens::showThing,
                   json{{"jobType", jobType}, {"timestamp", row["timestamp"]}});
    };
    auto table = widgets::TableView::create(o);
    view.insert(table);

    auto title = listLook::row(true, json{{"role", "title"}, {"label", savedJobs::kindName(jobType)}});
    title.isCategory = true;
    table->insertRow(title);
    // The title is already in the table, so a kind with nothing queued still shows its name.
    if (!list) return;

    const json current =
        settings::record.configOptions.contains("site") ? settings::record.configOptions["site"] : json();
    const auto refIt = jobKinds::record.refFieldNames.find(jobType);
    const std::string labelField = refIt == jobKinds::record.refFieldNames.end() ? "" : refIt->second;
    for (std::size_t i = 0; i < list->size(); ++i) {
        const json& entry = (*list)[i];
        lib::print_r(entry);
        if (!entry.is_object() || !sameSite(entry.contains("site") ? entry["site"] : json(), current)) continue;
        json row = {{"role", "entry"},
                    {"label", dlgs::unescapeText(savedJobs::textOf(entry, labelField.c_str()))},
                    {"position", i + 1},
                    {"timestamp", entry.contains("timestamp") ? entry["timestamp"] : json()}};
        table->insertRow(listLook::row(false, std::move(row)));
    }
}

}  // namespace scenes
