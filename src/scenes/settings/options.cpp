#include "scenes/settings/options.h"

#include "modules/comms/brComms.h"
#include "modules/core/constants.h"
#include "modules/core/language.h"
#include "modules/core/lib.h"
#include "modules/core/logging.h"
#include "modules/core/settings.h"
#include "modules/core/theme.h"
#include "modules/data/brLib.h"
#include "modules/dialogs/dialogs.h"
#include "platform/os/Print.h"
#include "platform/os/Utf8.h"
#include "platform/ui/widgets/ScrollView.h"

namespace scenes {

using json = nlohmann::ordered_json;
using namespace platform;

namespace {

// A setting as it stands, without adding the key when it is absent (the settings file holds what the record
// holds: an absent password must stay absent).
const json& settingValue(const char* name) {
    static const json none;
    const auto it = settings::record.configOptions.find(name);
    return it == settings::record.configOptions.end() ? none : *it;
}

}  // namespace

namespace optionRows {

namespace {

constexpr std::size_t kAddDevice = 0;
constexpr std::size_t kTak = 1;
constexpr std::size_t kScannerPort = 8;
constexpr std::size_t kSetPassword = 12;
constexpr std::size_t kEmailLogs = 15;

}  // namespace

const std::vector<Row>& rows() {
    static const std::vector<Row> table = {
        {Type::Button, 60, "lastAuthStatus", 0},
        {Type::String, 52, "TAK", 112},
        {Type::String, 59, "deviceName", 113},
        {Type::Integer, 53, "site", 114},
        {Type::Bool, 58, "showSiteSelection", 0},
        {Type::Bool, 54, "convertUPC", 0},
        {Type::Bool, 55, "enableCamera", 0},
        {Type::Bool, 115, "enableTCPScanner", 0},
        {Type::Integer, 116, "tcpScanerPort", 117},
        {Type::Bool, 56, "alphaCodes", 0},
        {Type::Bool, 57, "searchRecord", 0},
        {Type::Bool, 110, "allowInvalidCheckDigit", 0},
        {Type::Button, 64, "optionsMenuPassword", 69},
        {Type::Bool, 111, "onlyPriceLookupMode", 0},
        {Type::Bool, 118, "scanSound", 0},
        {Type::Button, 96, "", 69},
    };
    return table;
}

std::string label(const Row& row) {
    const std::string text = language::get(row.labelText);
    const json& value = settingValue(row.setting);
    switch (row.type) {
        case Type::Bool: return text + language::get(value.is_boolean() && value.get<bool>() ? 33 : 34);
        case Type::Integer: return text + platform::toText(value);
        case Type::String: {
            // The terminal access key is never shown: one "*" per character stands for it.
            if (&row == &rows()[kTak]) return text + std::string(utf8::len(settings::record.tak.view()), '*');
            return text + (value.is_string() ? value.get<std::string>() : platform::toText(value));
        }
        case Type::Button:
            if (&row == &rows()[kAddDevice]) {
                const double status = value.is_number() ? value.get<double>() : 0;
                if (status == 1) return language::get(61);
                if (status == 2) return language::get(62);
                return language::get(60);
            }
            return text;
    }
    return text;
}

}  // namespace optionRows

namespace {

using optionRows::kAddDevice;
using optionRows::kEmailLogs;
using optionRows::kScannerPort;
using optionRows::kSetPassword;
using optionRows::kTak;
using optionRows::rows;
using optionRows::Type;

constexpr double kListTop = 20;
constexpr double kRowPitch = 45;
constexpr double kRowHeight = 35;

// Row 1 of the screen that shows now, for an authorisation answer that arrives later; empty once the screen has
// been left (the answer is still stored).
std::weak_ptr<widgets::Button> g_addDeviceRow;
// The Email Logs row, which says where the last message went.
std::weak_ptr<widgets::Button> g_emailLogsRow;

// Redraws a row's label, when the row is still on the screen (a prompt's answer comes after the prompt closed).
void relabelRow(const std::weak_ptr<widgets::Button>& row, std::size_t index) {
    if (auto button = row.lock()) button->setLabel(optionRows::label(rows()[index]));
}

dlgs::ReturnDetails completion(lib::CompletionFunction fn) {
    dlgs::ReturnDetails rd;
    rd.functionToCall = std::move(fn);
    return rd;
}

// A number prompt's value as a whole number, or nothing for no number (null, or the abort).
std::optional<long long> typedNumber(const json& value) {
    if (!value.is_number()) return std::nullopt;
    if (value == dlgs::kNumberAborted) return std::nullopt;
    return value.get<long long>();
}

}  // namespace

void Options::create(display::Group& view, const SceneOptions&) {
    const auto& area = theme::record.visibleArea;

    display::TextOptions to;
    to.text = language::get(63) + constants::version;
    to.font = constants::systemFont;
    to.fontSize = 14;
    to.colour = theme::record.white;
    auto version = std::make_shared<display::Text>(to);
    version->setId("version");
    version->setPosition(area.x0, area.y0);
    view.insert(version);

    widgets::ScrollViewOptions so;
    so.left = area.x0;
    so.top = area.y0 + kListTop;
    so.width = area.width;
    so.height = area.height - kListTop;
    so.id = "optionsList";
    so.backgroundColour = theme::record.black;
    auto list = widgets::ScrollView::create(so);
    view.insert(list);

    m_rows.clear();
    const double width = area.width * 0.9 - 10;
    for (std::size_t i = 0; i < rows().size(); ++i) {
        // The standard rounded button with its label colours, in the background colour outlined in the accent
        // colour, and a smaller plain label so that the longest row fits.
        auto o = brLib::getDefaultButtonOptions();
        o.id = std::string("option") + std::to_string(i + 1);
        o.label = optionRows::label(rows()[i]);
        o.width = width;
        o.height = kRowHeight;
        o.left = (area.width - width) / 2;
        o.top = kRowPitch * static_cast<double>(i);
        o.fillDefault = theme::record.black;
        o.fillOver = theme::record.orange;
        o.strokeDefault = theme::record.orange;
        o.strokeOver = theme::record.black;
        o.bold = false;
        o.fontSize = 16;
        o.onRelease = [this, i](widgets::Button&) { release(i); };
        auto button = widgets::Button::create(o);
        list->insert(button);
        m_rows.push_back(button);
    }
    g_addDeviceRow = m_rows[kAddDevice];
    g_emailLogsRow = m_rows[kEmailLogs];
}

void Options::show(ScenePhase phase, display::Group&, const SceneOptions&) {
    if (phase == ScenePhase::Did) checkPassword();
}

void Options::hide(ScenePhase phase, display::Group&) {
    if (phase != ScenePhase::Will) return;
    g_addDeviceRow.reset();
    g_emailLogsRow.reset();
    // The changes stay in force for this run either way; the user must know that they will not outlive it.
    if (!settings::storeData().ok()) {
        lib::AlertOptions alert;
        alert.msg = "The settings could not be saved; they count until the app is closed.";
        lib::showAlert(alert);
    }
}

void Options::release(std::size_t index) {
    const auto& row = rows()[index];
    switch (row.type) {
        case Type::Bool: {
            json& value = settings::record.configOptions[row.setting];
            value = !(value.is_boolean() && value.get<bool>());
            relabelRow(m_rows[index], index);
            return;
        }
        case Type::Integer: askNumber(index); return;
        case Type::String: askText(index); return;
        case Type::Button:
            if (index == kAddDevice)
                addDevice();
            else if (index == kSetPassword)
                setPassword();
            else if (index == kEmailLogs)
                emailLogs();
            return;
    }
}

void Options::askNumber(std::size_t index) {
    const auto& row = rows()[index];
    dlgs::GetNumberOptions o;
    o.titleString = language::get(row.promptTitle);
    o.intialValue = settingValue(row.setting);
    // 0 and the abort leave the setting as it is; so does OK on an empty entry, which hands back 0.
    o.returnDetails =
        completion([row = std::weak_ptr(m_rows[index]), index](const json& value, const json&, const json&) {
            const auto number = typedNumber(value);
            if (!number || *number == 0) return;
            // A port the network scanner could never listen on is refused here, where the user can see why, rather
            // than later in the log only.
            if (index == kScannerPort && *number > 65535) {
                lib::AlertOptions alert;
                alert.msg = "The scanner port must be a number from 1 to 65535; it stays at " +
                            platform::toText(settingValue(rows()[index].setting)) + ".";
                lib::showAlert(alert);
                return;
            }
            settings::record.configOptions[rows()[index].setting] = *number;
            relabelRow(row, index);
        });
    dlgs::GetNumber(o);
}

void Options::askText(std::size_t index) {
    const auto& row = rows()[index];
    const bool isKey = index == kTak;
    const json& current = settingValue(row.setting);
    dlgs::GetTextOptions o;
    o.titleString = language::get(row.promptTitle);
    // Settings hold the text as typed: the key and the device name go to the back office in a query value and a
    // JSON body, which encode it themselves.
    o.asTyped = true;
    // The key's prompt opens empty so that the key is never shown; an empty answer keeps it.
    if (!isKey) o.initialValue = current.is_string() ? current.get<std::string>() : platform::toText(current);
    o.returnDetails =
        completion([row = std::weak_ptr(m_rows[index]), index, isKey](const json& value, const json&, const json&) {
            if (!value.is_string()) return;
            if (isKey && value.get<std::string>().empty()) return;
            if (isKey)
                settings::record.tak = platform::Secret(value.get_ref<const std::string&>());
            else
                settings::record.configOptions[rows()[index].setting] = value;
            relabelRow(row, index);
        });
    dlgs::GetText(o);
}

void Options::addDevice() {
    const json& name = settingValue("deviceName");
    comms::Options o;
    o.httpMethod = "POST";
    o.body = comms::authDeviceBody(name.is_string() ? name.get<std::string>() : platform::toText(name));
    // The screen may have been left by the time the answer comes: the status is kept all the same, and reaches the
    // settings file with the next storeData.
    o.onComplete = [](int status) {
        settings::record.configOptions["lastAuthStatus"] = status;
        relabelRow(g_addDeviceRow, kAddDevice);
    };
    comms::AuthDevice(std::move(o));
}

void Options::setPassword() {
    dlgs::GetNumberOptions o;
    o.titleString = language::get(69);
    o.allowedNil = true;
    // The number typed becomes the password (only its one-way form is kept); OK on an empty entry removes the
    // password; the abort changes nothing.
    o.returnDetails = completion([](const json& value, const json&, const json&) {
        if (value.is_null()) {
            settings::setOptionsPassword(std::nullopt);
            lib::print("options password removed");
            return;
        }
        const auto number = typedNumber(value);
        if (!number) return;
        if (settings::setOptionsPassword(*number))
            lib::print("options password set");
        else
            lib::print("options password could not be set; it is left as it was");
    });
    dlgs::GetNumber(o);
}

void Options::emailLogs() {
    dlgs::GetNumberOptions o;
    o.titleString = language::get(69);
    o.isPassword = true;
    o.returnDetails = completion([](const json& value, const json&, const json&) {
        const auto number = typedNumber(value);
        if (number && settings::record.emailPassword && *number == *settings::record.emailPassword) {
            lib::print("Emailing Log File!");
            const std::string where = logging::emailLog();
            // Quiet word of where the message went, on the row itself.
            // A message kept in the outbox is named by its place in the documents folder, not its full path.
            std::string shown = where;
            if (const auto at = where.rfind("/outbox/"); at != std::string::npos) shown = where.substr(at + 1);
            if (auto row = g_emailLogsRow.lock())
                row->setLabel(language::get(96) + (where.empty() ? ": not sent" : ": sent to " + shown));
            return;
        }
        lib::AlertOptions alert;
        alert.msg = language::get(229);
        lib::showAlert(alert);
    });
    dlgs::GetNumber(o);
}

void Options::checkPassword() {
    if (!settings::hasOptionsPassword()) return;
    dlgs::GetNumberOptions o;
    o.titleString = language::get(69);
    o.isPassword = true;
    // The number typed is only compared: it never reaches the log. Anything but the password goes straight back.
    o.returnDetails = completion([](const json& value, const json&, const json&) {
        const auto number = typedNumber(value);
        if (number && settings::optionsPasswordMatches(*number)) return;
        lib::defaultBack();
    });
    dlgs::GetNumber(o);
}

}  // namespace scenes
