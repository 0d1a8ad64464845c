/*
 * Lays out the menu buttons from a fixed table and keeps the site setting, the site button's label
 * and the Back handler in step. Each table button opens its own screen, while the site button,
 * built only when its setting is on, brings up the picker. A picked value returns through a
 * guarded callback to State::setSite, which stores it, closes the picker and restores the default
 * Back handler. The State is shared with that callback and survives a rebuild of the buttons.
 */
#include "scenes/menus/mainMenu.h"

#include "modules/comms/scannercomms.h"
#include "modules/core/enums.h"
#include "modules/core/language.h"
#include "modules/core/lib.h"
#include "modules/core/screens.h"
#include "modules/core/settings.h"
#include "modules/core/theme.h"
#include "modules/data/brLib.h"
#include "platform/os/Services.h"
#include "scenes/common/guard.h"
#include "scenes/common/scenes.h"
#include "scenes/pickers/selectSomethingOverlay.h"

namespace scenes {

using json = nlohmann::ordered_json;
using namespace platform;

namespace {

struct Entry {
    // One-based place in the column, from which create works out the button's top. It is fixed per
    // entry, so an entry that is left out leaves a gap and the others do not move up.
    int slot;
    int textId;
    const char* icon;
    const char* screen;
    int jobType;  // 0: the screen takes no parameter
    bool inPriceCheckOnlyMode;
};

const Entry kEntries[] = {
    {1, 1, "images/barcode_scanner.png", screens::subMenu, Enums::JobTypes::StockTake, false},
    {2, 2, "images/check_icon.png", screens::productCheck, Enums::JobTypes::ProductCheck, true},
    {3, 3, "images/delivery_icon.png", screens::subMenu, Enums::JobTypes::Delivery, false},
    {4, 4, "images/order_icon.png", screens::subMenu, Enums::JobTypes::Order, false},
    {5, 5, "images/wastage_icon.png", screens::subMenu, Enums::JobTypes::Wastage, false},
    {6, 6, "images/options_icon.png", screens::options, 0, true},
    {7, 7, "images/comms_icon.png", screens::communications, 0, false},
};

// Anything but a real boolean counts as off: an absent value, a number, and also the text "true".
bool setting(const char* key) {
    const json& v = settings::record.configOptions[key];
    return v.is_boolean() && v.get<bool>();
}

}  // namespace

struct MainMenu::State : ScreenState {
    // Null until create has built the button with site selection on, so its users check it first.
    std::shared_ptr<widgets::Button> siteButton;
    void setSite(const json& value);
};

std::optional<std::string> siteName(const json& value) {
    const auto number = brLib::siteNumber(value);
    if (!number) return std::nullopt;
    auto it = g_tSiteNumberIndex.find(brLib::JsonKey{false, {}, *number});
    if (it == g_tSiteNumberIndex.end()) return std::nullopt;
    const json* sites = brLib::referenceList(Enums::GetData::Sites, "sites");
    if (!sites) return std::nullopt;
    // The index holds one-based positions: 3 means element 2 of the list. An index that no longer
    // fits the list gives no name instead of a read past its end.
    if (it->second < 1 || static_cast<std::size_t>(it->second) > sites->size()) return std::nullopt;
    const json& site = (*sites)[static_cast<std::size_t>(it->second) - 1];
    if (!site.is_object() || !site.contains("site_name")) return std::nullopt;
    return platform::toText(site["site_name"]);
}

void MainMenu::create(display::Group& view, const SceneOptions&) {
    // Built again for a new visible area, the screen keeps its state: an open site picker still reports to it.
    if (!m_state) m_state = std::make_shared<State>();
    const auto& area = theme::record.visibleArea;
    double start = area.y0;
    // One button's share of the area, less margin and stroke. With an area of 480, 8 buttons, a
    // margin of 4 and a stroke of 2 this gives 480 / 8 - 4 - 2 = 54.
    double height =
        area.height / theme::record.maxButtonsPerScreen - theme::record.buttonMargin - theme::record.buttonStrokeWidth;

    if (setting("showSiteSelection")) {
        auto o = brLib::getDefaultButtonOptions();
        o.shape = "rect";
        o.height = theme::record.defaultButtonHeight;
        o.id = "siteButton";
        o.onRelease = [this](widgets::Button&) { openSitePicker(); };
        m_state->siteButton = widgets::Button::create(o);
        view.insert(m_state->siteButton);
        // Built again for a new visible area while the site picker shows: only the label; the picker and its Back
        // stay as they are.
        auto* manager = services().scenes;
        // setSite would close the open picker and replace its Back handler, so it is called only
        // when the picker is not showing.
        if (manager && manager->overlayName() == screens::selectSomethingOverlay) {
            const auto name = siteName(settings::record.configOptions["site"]);
            m_state->siteButton->setLabel(language::get(53) +
                                          (name ? *name : platform::toText(settings::record.configOptions["site"])));
        } else {
            setSite(settings::record.configOptions["site"]);
        }
        // The site button takes the top strip; the table's buttons start below it and share what
        // is left.
        start = area.y0 + o.height;
        height = (area.height - o.height) / theme::record.maxButtonsPerScreen - theme::record.buttonMargin -
                 theme::record.buttonStrokeWidth;
        // SubMenu takes its button height from this theme field, so its buttons match the ones
        // worked out here.
        theme::record.requestedButtonHeight = height;
    }

    const bool priceCheckOnly = setting("onlyPriceLookupMode");
    for (const auto& e : kEntries) {
        if (priceCheckOnly && !e.inPriceCheckOnlyMode) continue;
        auto o = brLib::getDefaultButtonOptions();
        o.label = language::get(e.textId);
        o.height = height;
        // Tops are height + 4 apart, the first 2 below start. With a height of 50, slot 1 is at
        // start + 2 and slot 3 at start + 52 * 2 + 6 = start + 110.
        o.top = start + (height + 2) * (e.slot - 1) + 2 * e.slot;
        const std::string screen = e.screen;
        // A jobType of 0 becomes an absent value here, so the screen is not handed 0 as if it were
        // a job kind.
        const json params = JobKindParams{e.jobType ? std::optional<int>(e.jobType) : std::nullopt}.toParams();
        o.onRelease = [screen, params](widgets::Button&) {
            openScreen(screens::mainMenu, json::object(), screen, params);
        };
        auto button = widgets::Button::create(o);
        brLib::addIconToButton(e.icon, *button);
        view.insert(button);
    }
}

void MainMenu::show(ScenePhase phase, display::Group&, const SceneOptions&) {
    if (phase == ScenePhase::Will) scannercomms::startPolling(setting("enableTCPScanner"));
}

namespace {

const char* const kPicker = screens::selectSomethingOverlay;

// The name is checked first so that a different overlay showing at the time is not hidden by
// mistake.
void closePicker() {
    auto* manager = services().scenes;
    if (manager && manager->overlayName() == kPicker) manager->hideOverlay();
}

}  // namespace

void MainMenu::openSitePicker() {
    auto* manager = services().scenes;
    if (!manager) return;
    SceneOptions options;
    options.params = PickerParams{Enums::ListTypes::Site}.toParams();
    // The picker goes before the main menu does; a choice that would still arrive after reaches nothing.
    options.setCallback = guarded(m_state, [](State& s, const json& site) { s.setSite(site); });
    manager->showOverlay(kPicker, std::move(options));
    // Set only once the picker has been asked for. Back then closes it without touching the
    // setting, and hands Back over to the default handler again.
    g_BackListener = ActionListener{"closeSitePicker", [] {
                                        closePicker();
                                        g_BackListener = lib::defaultBackListener();
                                    }};
}

void MainMenu::setSite(const json& value) {
    if (m_state) m_state->setSite(value);
}

// A value with no known name is still stored, and the label then shows the value itself as text.
// From create the value is the current setting, so only the label, the picker and Back are
// affected.
void MainMenu::State::setSite(const json& value) {
    const auto name = siteName(value);
    if (siteButton) siteButton->setLabel(language::get(53) + (name ? *name : platform::toText(value)));
    settings::record.configOptions["site"] = value;
    closePicker();
    g_BackListener = lib::defaultBackListener();
}

}  // namespace scenes
