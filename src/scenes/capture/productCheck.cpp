#include "scenes/capture/productCheck.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "modules/comms/brComms.h"
#include "modules/comms/camera.h"
#include "modules/core/constants.h"
#include "modules/core/enums.h"
#include "modules/core/language.h"
#include "modules/core/lib.h"
#include "modules/core/referenceData.h"
#include "modules/core/screenChain.h"
#include "modules/core/screens.h"
#include "modules/core/settings.h"
#include "modules/core/theme.h"
#include "modules/data/jobs.h"
#include "modules/dialogs/dialogs.h"
#include "platform/os/Services.h"
#include "platform/ui/widgets/Button.h"
#include "scenes/capture/findStockOverlay.h"
#include "scenes/common/guard.h"
#include "scenes/common/scanFlash.h"
#include "scenes/common/scenes.h"

namespace scenes {

using json = nlohmann::ordered_json;
using namespace platform;
using lib::print;

namespace {

constexpr double kRowPitch = 45;
constexpr const char* kOverlay = screens::findStockOverlay;
constexpr const char* kFinishName = "finishProductCheck";
constexpr const char* kCloseOverlayName = "closeStockOverlay";
constexpr double kExactIntegerLimit = 9007199254740992.0;  // 2^53

bool setting(const char* key) {
    const json& v = settings::record.configOptions[key];
    return v.is_boolean() && v.get<bool>();
}

// The quantity a product that was never counted is booked with when the next scan settles it; -1 drops it. The
// setting is a list by job kind, counted from 1.
double qtyToAddOnZeroScan() {
    const json& list = settings::record.configOptions["qtyToAddOnZeroScan"];
    const std::size_t at = Enums::JobTypes::ProductCheck - 1;
    if (list.is_array() && list.size() > at && list[at].is_number()) return list[at].get<double>();
    return -1;
}

std::optional<double> numberOf(const json& v) {
    if (v.is_number()) return v.get<double>();
    if (!v.is_string()) return std::nullopt;
    const std::string& s = v.get_ref<const std::string&>();
    const auto b = s.find_first_not_of(" \t\r\n");
    const auto e = s.find_last_not_of(" \t\r\n");
    if (b == std::string::npos) return std::nullopt;
    double out = 0;
    auto [ptr, ec] = std::from_chars(s.data() + b, s.data() + e + 1, out);
    if (ec != std::errc() || ptr != s.data() + e + 1) return std::nullopt;
    return out;
}

std::string twoDecimals(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

std::string textOf(const json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return {};
    return toText(v);
}

}  // namespace

std::optional<std::string> shownPrice(const brLib::FindResult& result) {
    if (result.embeddedType == "price" && std::isfinite(result.embeddedValue)) return twoDecimals(result.embeddedValue);
    if (!result.thisPLU || !result.thisPLU->is_object()) return std::nullopt;
    const auto it = result.thisPLU->find("price1l1");
    if (it == result.thisPLU->end()) return std::nullopt;
    const auto price = numberOf(*it);
    if (!price || !std::isfinite(*price)) return std::nullopt;
    return twoDecimals(*price);
}

std::optional<std::string> findStockBody(const json& plu) {
    json value;
    if (plu.is_number_integer()) {
        value = plu;
    } else if (plu.is_number_float()) {
        const double d = plu.get<double>();
        if (!std::isfinite(d)) return std::nullopt;
        if (d == std::floor(d) && std::fabs(d) < kExactIntegerLimit)
            value = static_cast<long long>(d);
        else
            value = d;
    } else if (plu.is_string()) {
        const std::string& s = plu.get_ref<const std::string&>();
        // A whole number written as the back office writes one, that a number holds exactly: "57" goes as 57.
        // "0057", " 57", "1e2", "-0" or 21 digits stay text, so the look-up never asks for another product.
        const json parsed = json::parse(s, nullptr, false);
        const bool bare =
            !parsed.is_discarded() && (parsed.is_number_integer() || parsed.is_number_unsigned()) && parsed.dump() == s;
        value = bare ? parsed : plu;
    } else {
        return std::nullopt;
    }
    return json{{"plu", value}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

struct ProductCheck::State : ScreenState, std::enable_shared_from_this<ProductCheck::State> {
    json check;
    std::string code;             // the characters collected since the last scan
    std::optional<json> product;  // the product showing, with selRqd once the toggle was touched
    bool priceCheckOnly = false;
    bool overlayOpen = false;

    std::shared_ptr<widgets::Button> barcode, name, price, toggle, findStock, ok, cancel, done, camera;
    ScanFlash flash;
    lib::KeySlots keys;

    void addCharacter(const std::string& c);
    void scan();
    void dropCode();
    void takeCode(const json& result);
    void askBarcode();
    void openCamera();
    // Keeps a showing product that asks for a label and saves the check; false when it could not be written.
    bool save();
    void settleByZeroCountRule();
    void addLine();
    void clearProductArea();
    void toggleSel();
    void requestStock();
    void showStock(const json& productName, const json& stockList);
    void closeStock();
    void finish();
    void backPressed();
    void setProductControls(bool enabled);
    void installSlots();
};

namespace {

// What the Back slot holds while the screen shows and no stock overlay is over it.
ActionListener finishListener(ProductCheck::State& state) {
    return ActionListener{kFinishName,
                          guarded(state.shared_from_this(), [](ProductCheck::State& s) { s.backPressed(); })};
}

}  // namespace

void ProductCheck::State::setProductControls(bool enabled) {
    for (auto* b : {&toggle, &findStock, &ok, &cancel})
        if (*b) (*b)->setEnabled(enabled);
}

void ProductCheck::State::installSlots() {
    const auto add = [](State& s, const std::string& c) { s.addCharacter(c); };
    keys.setNumber(CharListener{"productCheckAddCharacter", guarded(shared_from_this(), add)});
    keys.setEnter(ActionListener{"productCheckScan", guarded(shared_from_this(), [](State& s) { s.scan(); }), 0,
                                 guarded(shared_from_this(), [](State& s) { s.dropCode(); })});
    keys.setBack(finishListener(*this));
}

void ProductCheck::State::addCharacter(const std::string& c) {
    print("adding key " + c);
    code += c;
    barcode->setLabel(code);
}

void ProductCheck::State::dropCode() {
    if (code.empty()) return;
    print("the code collected so far is dropped");
    code.clear();
    barcode->setLabel("");
}

void ProductCheck::State::settleByZeroCountRule() {
    if (!product) return;
    // A product check never counts, so the rule always goes by the zero-scan quantity.
    if (qtyToAddOnZeroScan() == -1)
        clearProductArea();
    else
        addLine();
}

void ProductCheck::State::scan() {
    const std::string scanned = code;
    // The stock overlay shows the stock of the product scanned before: a new code's answer is on the screen beneath.
    if (overlayOpen && !scanned.empty()) closeStock();
    if (product) settleByZeroCountRule();
    barcode->setLabel(scanned);
    const auto result = brLib::findPLU(scanned);
    // With no product list there is nothing to show; the code is still emptied, so the next scan starts afresh
    // rather than running on from this one.
    code.clear();
    if (!result || !result->thisPLU || !result->thisPLU->is_object()) {
        // Enter with nothing collected is no code, and gets no answer. A code that names nothing says so and shows
        // no price (a price of 0 could be charged), and there is no product to look the stock up for. With no
        // product list the code only shows; the signal says it was not taken.
        if (result) {
            print("PLU not found for " + scanned);
            if (!scanned.empty()) {
                name->setLabel(language::get(119));
                price->setLabel("-");
            }
        }
        if (!scanned.empty()) flash.signal(barcode, scanSignal::Kind::Bad);
        return;
    }
    product = *result->thisPLU;
    product->erase("selRqd");
    name->setLabel(textOf(product->value("name", json())));
    const auto shown = shownPrice(*result);
    if (!shown) print("no price for this product");
    // No price is shown as a dash, never as a price of 0.00 that a customer could be charged.
    price->setLabel(shown ? *shown : "-");
    if (toggle) toggle->setLabel(language::get(34));
    if (findStock) findStock->setLabel(language::get(21));
    setProductControls(true);
    flash.signal(barcode, scanSignal::Kind::Good);
}

void ProductCheck::State::takeCode(const json& result) {
    // The abort (-1) and a camera that read nothing bring no code.
    if (!result.is_string()) return;
    code = result.get<std::string>();
    barcode->setLabel(code);
    scan();
}

void ProductCheck::State::askBarcode() {
    dlgs::GetNumberOptions o;
    o.titleString = language::get(22);
    o.maxLength = 14;
    o.asString = true;
    o.takesNetworkScans = true;
    o.returnDetails.functionToCall =
        guarded(shared_from_this(), [](State& s, const json& value, const json&, const json&) { s.takeCode(value); });
    dlgs::GetNumber(o);
}

void ProductCheck::State::openCamera() {
    // The decoded code goes to takeCode, exactly as the barcode prompt's result does; a scan that read nothing, or
    // one that ends after the screen has gone, changes nothing.
    ::camera::showCameraScanner(lib::deepCopy(settings::record.cameraOptions),
                                guarded(shared_from_this(), [](State& s, std::optional<std::string> code) {
                                    if (code) s.takeCode(json(*code));
                                }));
}

void ProductCheck::State::addLine() {
    if (product) brLib::addProductCheckLine(check, *product);
    clearProductArea();
}

void ProductCheck::State::clearProductArea() {
    code.clear();
    barcode->setLabel("");
    name->setLabel("");
    price->setLabel("0");
    if (findStock) findStock->setLabel(language::get(21));
    if (toggle) toggle->setLabel(language::get(34));
    setProductControls(false);
    product.reset();
}

void ProductCheck::State::toggleSel() {
    if (!product) return;
    const bool toYes = toggle->label() == language::get(34);
    toggle->setLabel(language::get(toYes ? 33 : 34));
    (*product)["selRqd"] = toYes ? 1 : 0;
}

void ProductCheck::State::requestStock() {
    if (!product) return;
    const json plu = product->contains("plu") ? (*product)["plu"] : json();
    const auto body = findStockBody(plu);
    if (!body) {
        print("this product has no plu to look its stock up by");
        return;
    }
    // The overlay names the product the look-up was made for, whatever shows by the time the answer comes.
    const json productName = product->value("name", json());
    comms::Options o;
    o.jobType = Enums::GetData::FindStock;
    o.httpMethod = "POST";
    o.body = *body;
    const auto answered = [productName](State& state, int status) {
        // Only an answer that succeeded is this product's stock; the data still held after a failure belongs to
        // whichever look-up last succeeded, possibly another product's. The queue's alert says what went wrong.
        json stockList;
        if (status == 1) {
            const auto& data = referenceData::record.data[Enums::GetData::FindStock];
            if (data && data->is_object() && data->contains("stockList")) stockList = (*data)["stockList"];
        } else {
            print("the stock look-up failed: no stock is shown for this product");
        }
        state.showStock(productName, stockList);
    };
    o.onComplete = guarded(shared_from_this(), answered,
                           [](int) { print("the product check screen has gone: the stock answer is not shown"); });
    comms::GetDataFromFhw(std::move(o));
}

void ProductCheck::State::showStock(const json& productName, const json& stockList) {
    auto* manager = services().scenes;
    if (!manager) return;
    // A camera scan the user started is not taken away by an answer that comes meanwhile.
    if (::camera::scanning()) {
        print("the stock answer came while the camera was scanning; it is not shown (Find Stock asks again)");
        return;
    }
    FindStockParams params;
    params.name = FindStockParams::nameOf(productName);
    if (stockList.is_array()) params.stockList = stockList;
    SceneOptions options;
    options.params = params.toParams();
    manager->showOverlay(kOverlay, std::move(options));
    overlayOpen = true;
    // A prompt that is open holds the Back slot; it gives the finishing handler back when it closes, and that
    // handler closes the overlay first.
    if (keys.holds(g_BackListener))
        keys.setBack(ActionListener{kCloseOverlayName, guarded(shared_from_this(), [](State& s) { s.closeStock(); })});
}

void ProductCheck::State::closeStock() {
    if (auto* manager = services().scenes) manager->hideOverlay();
    overlayOpen = false;
    keys.setBack(finishListener(*this));
}

void ProductCheck::State::backPressed() {
    if (overlayOpen)
        closeStock();
    else
        finish();
}

bool ProductCheck::State::save() {
    // Finishing keeps a product that asks for a label; the zero-count rule of the next scan would not.
    if (product) {
        const auto it = product->find("selRqd");
        if (it != product->end() && it->is_number() && *it != 0)
            addLine();
        else
            clearProductArea();
    }
    const auto status = brLib::saveProductCheck(check).status;
    if (status == brLib::SaveStatus::Saved) dlgs::showToast(brLib::savedConfirmation(check["stockItems"].size()));
    return status != brLib::SaveStatus::NotWritten;
}

void ProductCheck::State::finish() {
    // A second Done or Back before the main menu is up must not save the check again.
    if (finished) return;
    if (!save()) {
        // Leaving now would lose the check and its label requests: the screen stays, and Done tries again.
        print("the product check could not be saved; the screen stays open with its lines");
        lib::AlertOptions alert;
        alert.msg =
            "The product check could not be saved on this device. Its lines are kept on this screen; try Done again.";
        lib::showAlert(alert);
        return;
    }
    finished = true;
    keys.release();

    screenChain::Entry entry{screens::mainMenu, json{{"params", json::object()}}};
    if (!screenChain::record.sceneChain.empty()) {
        entry = screenChain::record.sceneChain.back();
        screenChain::record.sceneChain.pop_back();
    }
    if (auto* manager = services().scenes) {
        SceneOptions options;
        if (entry.options.is_object() && entry.options.contains("params")) options.params = entry.options["params"];
        manager->gotoScene(entry.name, options);
    }
}

void ProductCheck::create(display::Group& view, const SceneOptions&) {
    m_state = std::make_shared<State>();
    State& s = *m_state;
    s.check = brLib::newProductCheck();
    s.priceCheckOnly = setting("onlyPriceLookupMode");
    build(view);
}

void ProductCheck::relayout(display::Group& view, const SceneOptions&) {
    if (!m_state) return;
    State& s = *m_state;
    // The controls are built again for the new area and given back what they showed (the code, the product, its
    // price, the toggle) and which of them can be pressed; the check itself is untouched.
    rebuildKeeping(view, {&s.barcode, &s.name, &s.price, &s.toggle, &s.findStock, &s.ok, &s.cancel, &s.done},
                   [this, &view] { build(view); });
    s.flash.moveTo(s.barcode);
}

void ProductCheck::build(display::Group& view) {
    State& s = *m_state;
    const auto& area = theme::record.visibleArea;
    const auto rowTop = [&](int row) { return area.y0 + kRowPitch * row; };

    display::TextOptions to;
    to.text = language::get(2);
    to.font = constants::systemFont;
    to.bold = true;
    to.fontSize = theme::record.buttonLabelSize;
    to.colour = theme::record.white;
    auto title = std::make_shared<display::Text>(to);
    title->setAnchor(display::Anchor::TopLeft);
    title->setId("title");
    title->setPosition(area.x0 + theme::record.xMargins, area.y0 + (kRowPitch - title->height()) / 2);
    view.insert(title);

    if (setting("enableCamera")) {
        auto o = brLib::getDefaultButtonOptions();
        o.id = "camera";
        o.label = language::get(23);
        o.width = theme::record.smallButtonWidth;
        o.left = theme::record.smallButtonX;
        o.top = area.y0 + (kRowPitch - o.height) / 2;
        o.fontSize = 14;
        o.onRelease = [&s](widgets::Button&) { s.openCamera(); };
        s.camera = widgets::Button::create(o);
        view.insert(s.camera);
    }

    // The barcode and name fields in the inverted colours: a light fill with the accent colour's text.
    const auto field = [&](const char* id, int row, double fontSize, bool enabled) {
        auto o = brLib::getDefaultButtonOptions();
        o.id = id;
        o.top = rowTop(row);
        o.fillDefault = theme::record.white;
        o.fillOver = theme::record.white;
        o.labelDefault = theme::record.orange;
        o.labelOver = theme::record.orange;
        o.strokeDefault = theme::record.orange;
        o.strokeOver = theme::record.orange;
        o.fontSize = fontSize;
        o.isEnabled = enabled;
        return o;
    };
    auto barcodeOptions = field("barcodeField", 1, theme::record.buttonLabelSize, true);
    barcodeOptions.onRelease = [&s](widgets::Button&) { s.askBarcode(); };
    s.barcode = widgets::Button::create(barcodeOptions);
    view.insert(s.barcode);
    s.name = widgets::Button::create(field("productName", 2, 16, false));
    view.insert(s.name);

    const auto rowLabel = [&](int textId, int row) {
        display::TextOptions t;
        t.text = language::get(textId);
        t.font = constants::systemFont;
        t.bold = true;
        t.fontSize = 18;
        t.colour = theme::record.white;
        auto text = std::make_shared<display::Text>(t);
        text->setAnchor(display::Anchor::TopLeft);
        text->setPosition(area.x0 + theme::record.xMargins,
                          rowTop(row) + (theme::record.defaultButtonHeight - text->height()) / 2);
        view.insert(text);
    };
    const auto small = [&](const char* id, int row, const std::string& label, bool enabled) {
        auto o = brLib::getDefaultButtonOptions();
        o.id = id;
        o.label = label;
        o.width = theme::record.smallButtonWidth;
        o.left = theme::record.smallButtonX;
        o.top = rowTop(row);
        o.isEnabled = enabled;
        return o;
    };

    int row = 3;
    rowLabel(17, row);
    s.price = widgets::Button::create(small("priceField", row, "0", false));
    view.insert(s.price);
    ++row;

    if (!s.priceCheckOnly) {
        rowLabel(19, row);
        auto o = small("selToggle", row, language::get(34), false);
        o.onRelease = [&s](widgets::Button&) { s.toggleSel(); };
        s.toggle = widgets::Button::create(o);
        view.insert(s.toggle);
        ++row;
    }

    {
        auto o = brLib::getDefaultButtonOptions();
        o.id = "findStock";
        o.label = language::get(21);
        o.top = rowTop(row);
        o.isEnabled = false;
        o.onRelease = [&s](widgets::Button&) { s.requestStock(); };
        s.findStock = widgets::Button::create(o);
        view.insert(s.findStock);
        ++row;
    }
    {
        auto o = brLib::getDefaultButtonOptions();
        o.id = "ok";
        o.label = language::get(71);
        o.width = theme::record.twoButtonWidth;
        o.top = rowTop(row);
        o.isEnabled = false;
        o.onRelease = [&s](widgets::Button&) { s.addLine(); };
        s.ok = widgets::Button::create(o);
        view.insert(s.ok);

        o.id = "cancel";
        o.label = language::get(72);
        o.left = theme::record.twoButtonX;
        o.onRelease = [&s](widgets::Button&) { s.clearProductArea(); };
        s.cancel = widgets::Button::create(o);
        view.insert(s.cancel);
        row += 2;
    }
    {
        auto o = brLib::getDefaultButtonOptions();
        o.id = "done";
        o.label = language::get(70);
        o.top = rowTop(row);
        o.onRelease = [&s](widgets::Button&) { s.finish(); };
        s.done = widgets::Button::create(o);
        view.insert(s.done);
    }
}

void ProductCheck::show(ScenePhase phase, display::Group&, const SceneOptions&) {
    if (phase != ScenePhase::Did || !m_state) return;
    print("DID show product check");
    m_state->installSlots();
}

void ProductCheck::hide(ScenePhase phase, display::Group&) {
    if (phase != ScenePhase::Will || !m_state) return;
    // Every way out goes through finishing, which puts the defaults back; should the screen go any other way, no
    // slot may keep a handler of a screen that is gone.
    m_state->keys.release();
    if (!m_state->finished) {
        // The application is ending with a check open: it is saved as Done would save it.
        print("product check closing while open; the check is saved");
        m_state->finished = true;
        (void)m_state->save();
    }
}

}  // namespace scenes
