#include "scenes/pickers/selectSomethingOverlay.h"

#include <cmath>
#include <optional>
#include <string>

#include "modules/comms/brComms.h"
#include "modules/core/enums.h"
#include "modules/core/language.h"
#include "modules/core/lib.h"
#include "modules/core/settings.h"
#include "modules/data/brLib.h"
#include "platform/os/Services.h"
#include "platform/ui/ActivityIndicator.h"
#include "platform/ui/widgets/TableView.h"
#include "scenes/common/guard.h"
#include "scenes/common/listLook.h"

namespace scenes {

using json = nlohmann::ordered_json;
using namespace platform;

struct SelectSomethingOverlay::State : ScreenState {
    int thingType = 0;
    // A picker shown in place of another under the user's finger takes no choice from a touch that began this soon
    // after it appeared: the second tap of a double tap on "Create New" would otherwise pick whatever row came up
    // under it.
    std::int64_t shownMs = 0, settleMs = 0, pressMs = 0;
    std::function<void(const json&)> setCallback;
    std::shared_ptr<widgets::TableView> table;
};

namespace {

const char* const kEmptySitesHint = "No sites yet: pull the list down to load them";

std::int64_t nowMs() {
    auto* clock = services().clock;
    return clock ? clock->monotonicMs() : 0;
}

// Where each list kind comes from and the texts of its title and extra rows (0: no extra row).
struct ListKind {
    int dataKind;
    const char* listKey;
    int titleText;
    int extraText;
};

std::optional<ListKind> listKindOf(int thingType) {
    namespace GetData = Enums::GetData;
    switch (thingType) {
        case Enums::ListTypes::Order: return ListKind{GetData::Orders, "postedOrders", 40, 41};
        case Enums::ListTypes::Supplier: return ListKind{GetData::Suppliers, "supplierList", 42, 43};
        case Enums::ListTypes::Site: return ListKind{GetData::Sites, "sites", 44, 0};
        default: return std::nullopt;
    }
}

// A field shown in a row: text as it is, a number or flag as its text, anything else (absent included) as nothing.
std::string shown(const json& record, const char* field) {
    if (!record.is_object()) return {};
    auto it = record.find(field);
    if (it == record.end()) return {};
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number() || it->is_boolean()) return toText(*it);
    return {};
}

// A whole number stays a whole number, so that a site number is stored as 3 and not as 3.0.
json numberValue(double v) {
    if (std::floor(v) == v && std::fabs(v) < 9007199254740992.0) return static_cast<long long>(v);
    return v;
}

// One item row's parameters: the text it shows and the value it reports. A record that has no value to report
// gets a reason instead, so that touching it says why nothing happens rather than handing on a value the
// opening screen would store.
json itemRow(int thingType, const json& record) {
    json row = {{"role", "item"}};
    const auto field = [&](const char* name) -> const json* {
        if (!record.is_object()) return nullptr;
        auto it = record.find(name);
        return it == record.end() ? nullptr : &*it;
    };
    switch (thingType) {
        case Enums::ListTypes::Order: {
            row["label"] = shown(record, "orderid") + " : " + shown(record, "notes");
            const json* id = field("orderid");
            if (id && (id->is_number() || id->is_string()))
                row["value"] = *id;
            else
                row["problem"] = "this order has no orderid";
            break;
        }
        case Enums::ListTypes::Supplier: {
            row["label"] = shown(record, "name");
            const json* ref = field("ref");
            if (ref && ref->is_string())
                row["value"] = *ref;
            else
                row["problem"] = "this supplier has no ref";
            break;
        }
        case Enums::ListTypes::Site: {
            row["label"] = shown(record, "site_name");
            if (const auto number = brLib::siteNumberOf(record)) {
                row["value"] = numberValue(*number);
                // The site the device is set to is marked; the setting may hold the number as text.
                const auto current = brLib::siteNumber(settings::record.configOptions["site"]);
                if (current && *current == *number) row["current"] = true;
            } else {
                row["problem"] = "this site has no site number";
            }
            break;
        }
        default: break;
    }
    return row;
}

void rebuildIndexes(int thingType) {
    if (thingType == Enums::ListTypes::Supplier) {
        auto indexes = brLib::reIndexSuppliers();
        g_tSupplierByReference = std::move(indexes.byReference);
        g_tSupplierByID = std::move(indexes.byID);
    } else if (thingType == Enums::ListTypes::Site) {
        g_tSiteNumberIndex = brLib::reIndexSites();
    }
}

// The indicator is shared by every request of the queue and by the upload: it goes off only when none of them is
// still at work, or the picker would report the queue idle while a "Get data" or an upload carries on. A refresh's
// completion runs while its own request is still the queue's current one, so then only the waiting ones count.
void indicatorOffUnlessBusy(bool completing) {
    const bool othersAtWork = (completing ? comms::waiting() > 0 : comms::busy()) || comms::uploadRunning();
    if (othersAtWork) return;
    if (auto* activity = services().activity) activity->setActive(false);
}

void indicatorOn() {
    if (auto* activity = services().activity) activity->setActive(true);
}

// Removes every row and inserts the title row, one item row per record (for sites every record but the first)
// and, for orders and suppliers, the extra row.
void fillRows(SelectSomethingOverlay::State& state, const ListKind& kind) {
    auto& table = *state.table;
    table.deleteAllRows();
    auto title = listLook::row(true, json{{"role", "title"}, {"label", language::get(kind.titleText)}});
    title.isCategory = true;
    table.insertRow(title);
    const json* list = brLib::referenceList(kind.dataKind, kind.listKey);
    const std::size_t skip = state.thingType == Enums::ListTypes::Site ? 1 : 0;
    if (list && list->size() > skip)
        for (std::size_t i = skip; i < list->size(); ++i)
            table.insertRow(listLook::row(false, itemRow(state.thingType, (*list)[i])));
    else if (state.thingType == Enums::ListTypes::Site)
        // An empty site list has nothing to pick and no extra row: it says how to fill it. The row reports nothing.
        table.insertRow(listLook::row(false, json{{"role", "hint"}, {"label", kEmptySitesHint}}));
    if (kind.extraText)
        table.insertRow(
            listLook::row(true, json{{"role", "extra"}, {"label", language::get(kind.extraText)}, {"value", -1}}));
}

// Builds the picker's rows from the data held now: when it is shown and after each refresh. A refresh that ends
// after the picker has gone still rebuilds the indexes, since they must follow the list that was stored.
void updateEverything(SelectSomethingOverlay::State* state, int thingType, bool completing) {
    rebuildIndexes(thingType);
    if (!state || !state->table) {
        lib::print("the picker for type " + std::to_string(thingType) + " has closed: only its index was rebuilt");
    } else if (const auto kind = listKindOf(thingType)) {
        lib::print("updating everything for type " + std::to_string(thingType));
        fillRows(*state, *kind);
    }
    indicatorOffUnlessBusy(completing);
}

void refresh(const std::shared_ptr<SelectSomethingOverlay::State>& state, int thingType) {
    const auto kind = listKindOf(thingType);
    if (!kind) return;
    lib::print("reload all the things from FHW");
    indicatorOn();
    comms::Options o;
    o.jobType = kind->dataKind;
    o.onComplete = guarded(
        state, [thingType](SelectSomethingOverlay::State& s, int) { updateEverything(&s, thingType, true); },
        [thingType](int) { updateEverything(nullptr, thingType, true); });
    comms::GetDataFromFhw(std::move(o));
}

}  // namespace

nlohmann::ordered_json PickerParams::toParams() const {
    json params{{"thingType", thingType}};
    if (settleMs != 0) params["settleMs"] = settleMs;
    return params;
}

PickerParams PickerParams::of(const nlohmann::ordered_json& params) {
    PickerParams out;
    if (!params.is_object()) return out;
    if (auto it = params.find("thingType"); it != params.end() && it->is_number_integer())
        out.thingType = it->get<int>();
    if (auto it = params.find("settleMs"); it != params.end() && it->is_number_integer())
        out.settleMs = it->get<std::int64_t>();
    return out;
}

void SelectSomethingOverlay::create(display::Group& view, const SceneOptions& options) {
    m_state = std::make_shared<State>();
    const PickerParams params = PickerParams::of(options.params);
    m_state->thingType = params.thingType;
    m_state->setCallback = options.setCallback;
    m_state->shownMs = nowMs();
    m_state->settleMs = params.settleMs;
    const int thingType = m_state->thingType;
    if (!listKindOf(thingType)) {
        // The log says what the picker was given, whatever it was.
        const json type = options.params.is_object() ? options.params.value("thingType", json()) : json();
        lib::print("selectSomethingOverlay: there is no list of type " + (type.is_null() ? "none" : type.dump()));
    }

    auto o = listLook::screenList("selectSomethingList");
    o.onRowTouch = guarded(m_state, [](const std::shared_ptr<State>& state, widgets::TableRowTouchEvent& e) {
        // One report per completed touch: a tap, or the release of a press. A press that became a scroll or left
        // the row ends "cancelled" and reports nothing.
        if (e.phase == widgets::RowPhase::Press) state->pressMs = nowMs();
        if (e.phase != widgets::RowPhase::Tap && e.phase != widgets::RowPhase::Release) return;
        if (state->pressMs - state->shownMs < state->settleMs) {
            lib::print("the list has only just appeared; the touch is not taken as a choice");
            return;
        }
        const json& params = e.row.params();
        const std::string role = params.value("role", "");
        if (role == "title") return;
        if (params.contains("problem")) {
            lib::print("nothing picked: " + params["problem"].get<std::string>());
            return;
        }
        if (!params.contains("value")) return;
        const json value = params["value"];
        if (state->setCallback)
            state->setCallback(value);
        else
            lib::print("selectSomethingOverlay: no one to tell of the choice " + value.dump());
    });
    o.onPulledPastTop = guarded(m_state, [thingType](const std::shared_ptr<State>& s) { refresh(s, thingType); });
    m_state->table = widgets::TableView::create(o);
    view.insert(m_state->table);

    // The rows are there before the picker is first drawn.
    updateEverything(m_state.get(), thingType, false);
}

void SelectSomethingOverlay::hide(ScenePhase phase, display::Group&) {
    // From now on a refresh that ends builds no rows for this picker.
    if (phase == ScenePhase::Did && m_state) m_state->table.reset();
}

}  // namespace scenes
