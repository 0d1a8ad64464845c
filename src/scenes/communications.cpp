#include "scenes/communications.h"

#include "modules/brComms.h"
#include "modules/brLib.h"
#include "modules/enums.h"
#include "modules/globalsettings.h"
#include "modules/language.h"

namespace scenes {

using json = nlohmann::ordered_json;
using namespace platform;

void getAllData() {
    namespace GetData = Enums::GetData;
    // The indexes are rebuilt whatever the outcome: after a failure they come from the data still there, so they
    // stay as they were; after a success a new product scans at once, before the other downloads end.
    auto get = [](int kind, json query, std::function<void(int)> onComplete) {
        comms::Options o;
        o.jobType = kind;
        o.queryOptions = std::move(query);
        o.onComplete = std::move(onComplete);
        comms::GetDataFromFhw(std::move(o));
    };
    get(GetData::PLUs, json{{"requestedFields", Globals::pluFieldsList}}, [](int) {
        auto indexes = brLib::reIndexPLUs();
        g_tPLUByBarcode = std::move(indexes.byBarcode);
        g_tPLUByRecord = std::move(indexes.byRecord);
        g_tPLUByOuter = std::move(indexes.byOuter);
    });
    get(GetData::Orders, json::object(), nullptr);
    get(GetData::Suppliers, json::object(), [](int) {
        auto indexes = brLib::reIndexSuppliers();
        g_tSupplierByReference = std::move(indexes.byReference);
        g_tSupplierByID = std::move(indexes.byID);
    });
    get(GetData::CaseSizes, json::object(), nullptr);
    get(GetData::NonPLU, json::object(), nullptr);
    get(GetData::Sites, json::object(), nullptr);
}

void Communications::create(display::Group& view, const SceneOptions&) {
    const double height = Globals::requestedButtonHeight;
    const struct {
        int slot;
        int textId;
        const char* icon;  // none when empty
        void (*action)();
        bool onPress;  // the upload starts on the press; its release is not used
    } entries[] = {{1, 30, "", getAllData, false}, {2, 31, "images/comms_icon.png", comms::SendStockData, true}};
    for (const auto& e : entries) {
        auto o = brLib::getDefaultButtonOptions();
        o.label = language::get(e.textId);
        o.height = height;
        o.top = Globals::visibleArea.y0 + (height + 2) * (e.slot - 1) + 2 * e.slot;
        auto action = e.action;
        auto handler = [action](widgets::Button&) { action(); };
        if (e.onPress) o.onPress = handler;
        else o.onRelease = handler;
        auto button = widgets::Button::create(o);
        if (*e.icon) brLib::addIconToButton(e.icon, *button);
        view.insert(button);
    }
}

}  // namespace scenes
