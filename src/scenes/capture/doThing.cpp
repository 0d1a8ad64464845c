#include "scenes/capture/doThing.h"

#include <cmath>
#include <set>

#include "modules/comms/camera.h"
#include "modules/core/constants.h"
#include "modules/core/enums.h"
#include "modules/core/language.h"
#include "modules/core/lib.h"
#include "modules/core/scanSignal.h"
#include "modules/core/screens.h"
#include "modules/core/settings.h"
#include "modules/core/theme.h"
#include "modules/data/brLib.h"
#include "modules/data/jobFile.h"
#include "modules/data/jobs.h"
#include "modules/dialogs/dialogs.h"
#include "platform/os/EventLoop.h"
#include "platform/os/Services.h"
#include "platform/ui/widgets/Button.h"
#include "scenes/common/guard.h"
#include "scenes/common/scanFlash.h"
#include "scenes/common/scenes.h"
#include "scenes/pickers/selectSomethingOverlay.h"

namespace scenes {

using json = nlohmann::ordered_json;
using namespace platform;
using widgets::Button;

namespace {

constexpr double kRowPitch = 45;
constexpr std::int64_t kPickerDelayMs = 10;
constexpr std::size_t kBarcodePromptDigits = 14;
// No barcode the app reads is this long. A longer run of characters is a scanner or a key that went wrong: it is
// never looked up (a cut code could be another product's).
constexpr std::size_t kMaxCodeLength = 64;
const char* const kPicker = screens::selectSomethingOverlay;
const char* const kNotSavedMessage =
    "The job could not be saved on this device. Its lines are kept on this screen; try Done again.";
const char* const kQueueNotStoredMessage =
    "The job is saved, but the list of jobs waiting to be sent could not be written on this device. It is kept and "
    "written again with the next save.";
const char* const kSplitNotSavedMessage =
    "The job is too long and its first part could not be saved on this device. Its lines are kept; counting goes on.";

bool setting(const char* key) {
    const auto it = settings::record.configOptions.find(key);
    return it != settings::record.configOptions.end() && it->is_boolean() && it->get<bool>();
}

// The zero-scan quantity of a job kind: the kind's element of qtyToAddOnZeroScan, 1 when it is not a number.
double zeroScanQuantity(int jobType) {
    const auto it = settings::record.configOptions.find("qtyToAddOnZeroScan");
    if (it == settings::record.configOptions.end() || !it->is_array()) return 1;
    const auto index = static_cast<std::size_t>(jobType - 1);
    if (index >= it->size() || !(*it)[index].is_number()) return 1;
    return (*it)[index].get<double>();
}

// A count as a JSON number: whole numbers stay whole, so a line records 3 rather than 3.0.
json countValue(double value) {
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 9.0e15)
        return static_cast<std::int64_t>(value);
    return value;
}

dlgs::ReturnDetails completion(lib::CompletionFunction fn) {
    dlgs::ReturnDetails rd;
    rd.functionToCall = std::move(fn);
    return rd;
}

void closePicker() {
    auto* manager = services().scenes;
    if (manager && manager->overlayName() == kPicker) manager->hideOverlay();
}

}  // namespace

struct DoThing::State : ScreenState, std::enable_shared_from_this<DoThing::State> {
    int jobType = Enums::JobTypes::StockTake;
    json job;
    std::string code;             // the collected code
    std::size_t codeLength = 0;   // characters received for it, those past kMaxCodeLength included
    std::optional<json> product;  // the current product, with cases, items and total while it is counted
    bool splitFailed = false;     // the last piece the line limit tried to save could not be written
    std::optional<platform::TimerId> pickerTimer;
    lib::KeySlots keys;

    std::shared_ptr<Button> barcode, name, cases, units, total, ok, cancel, done, camera;
    std::shared_ptr<display::Text> jobSoFar;  // row 7: the lines of the job and the total counted
    ScanFlash flash;
    // The job so far as it will be saved, on this screen since it opened (pieces saved at the line limit included):
    // the products it has lines for, and the sum of their totals.
    std::set<std::string> linesBooked;
    double totalCounted = 0;

    // A completion that reaches this screen only while it is still open.
    template <class F>
    auto guarded(F fn) {
        return scenes::guarded(shared_from_this(), std::move(fn));
    }

    void installSlots();
    void askHeader();
    void askText(const char* title, const char* member);
    void openPicker(int thingType, std::int64_t settleMs = 0);
    void orderChosen(const json& value);
    void supplierChosen(const json& value);

    void addCharacter(const std::string& c);
    void scan();
    void dropCode();
    void settle();
    void setCount(const json& value, bool isCases);
    void addTheLine();
    void clearProductArea();
    void showProductState(bool showing);
    void showJobSoFar();
    void finish();

    void barcodePrompt();
    void countPrompt(bool isCases);
    void codeResult(const json& value);
    void cameraButton();
};

void DoThing::create(display::Group& view, const SceneOptions& options) {
    m_state = std::make_shared<State>();
    State& s = *m_state;
    if (const auto jobType = JobKindParams::of(options.params).jobType) s.jobType = *jobType;
    s.job = brLib::newJob();
    build(view);
}

void DoThing::relayout(display::Group& view, const SceneOptions&) {
    if (!m_state) return;
    State& s = *m_state;
    // The controls are built again for the new area and given back what they showed: the code, the product, the
    // counts, and which of them can be pressed. The job, the slots and any open prompt or picker are untouched.
    rebuildKeeping(view, {&s.barcode, &s.name, &s.cases, &s.units, &s.total, &s.ok, &s.cancel},
                   [this, &view] { build(view); });
    s.flash.moveTo(s.barcode);
}

void DoThing::build(display::Group& view) {
    State& s = *m_state;
    const auto& area = theme::record.visibleArea;
    auto rowTop = [&](int row) { return area.y0 + kRowPitch * row; };

    display::TextOptions to;
    to.text = language::get(s.jobType);
    to.font = constants::systemFontBold;
    to.fontSize = theme::record.buttonLabelSize;
    to.colour = theme::record.white;
    auto title = std::make_shared<display::Text>(to);
    title->setId("title");
    title->setPosition(area.x0 + theme::record.xMargins, area.y0 + (kRowPitch - title->height()) / 2);
    view.insert(title);

    auto standard = [&](const std::string& id, const std::string& label, int row) {
        auto o = brLib::getDefaultButtonOptions();
        o.id = id;
        o.label = label;
        o.top = rowTop(row);
        return o;
    };
    // The two fields in the inverted colours: a light fill with the label in the accent colour.
    auto field = [&](const std::string& id, int row) {
        auto o = standard(id, "", row);
        o.fillDefault = theme::record.white;
        o.fillOver = theme::record.white;
        o.labelDefault = theme::record.orange;
        o.labelOver = theme::record.orange;
        return o;
    };
    auto small = [&](const std::string& id, int row) {
        auto o = standard(id, "0", row);
        o.width = theme::record.smallButtonWidth;
        o.left = theme::record.smallButtonX;
        return o;
    };
    auto label = [&](int textId, int row) {
        display::TextOptions lo;
        lo.text = language::get(textId);
        lo.font = constants::systemFontBold;
        lo.fontSize = theme::record.buttonLabelSize;
        lo.colour = theme::record.white;
        auto text = std::make_shared<display::Text>(lo);
        text->setPosition(area.x0 + theme::record.xMargins,
                          rowTop(row) + (theme::record.defaultButtonHeight - text->height()) / 2);
        view.insert(text);
    };
    auto on = [&](void (State::*fn)()) { return s.guarded([fn](State& st, Button&) { (st.*fn)(); }); };

    if (setting("enableCamera")) {
        auto o = standard("camera", language::get(23), 0);
        o.width = theme::record.smallButtonWidth;
        o.left = theme::record.smallButtonX;
        o.top = area.y0 + (kRowPitch - o.height) / 2;
        o.fontSize = 14;
        o.onRelease = on(&State::cameraButton);
        s.camera = Button::create(o);
        view.insert(s.camera);
    }

    auto o = field("barcode", 1);
    o.onRelease = on(&State::barcodePrompt);
    s.barcode = Button::create(o);
    view.insert(s.barcode);

    o = field("productName", 2);
    o.isEnabled = false;
    o.fontSize = 16;
    s.name = Button::create(o);
    view.insert(s.name);

    label(15, 3);
    o = small("cases", 3);
    o.onRelease = s.guarded([](State& st, Button&) { st.countPrompt(true); });
    s.cases = Button::create(o);
    view.insert(s.cases);

    label(16, 4);
    o = small("units", 4);
    o.onRelease = s.guarded([](State& st, Button&) { st.countPrompt(false); });
    s.units = Button::create(o);
    view.insert(s.units);

    label(20, 5);
    o = small("total", 5);
    o.isEnabled = false;
    s.total = Button::create(o);
    view.insert(s.total);

    o = standard("ok", language::get(71), 6);
    o.width = theme::record.twoButtonWidth;
    o.onRelease = on(&State::addTheLine);
    s.ok = Button::create(o);
    view.insert(s.ok);

    o = standard("cancel", language::get(72), 6);
    o.width = theme::record.twoButtonWidth;
    o.left = theme::record.twoButtonX;
    o.onRelease = on(&State::clearProductArea);
    s.cancel = Button::create(o);
    view.insert(s.cancel);

    display::TextOptions so;
    so.font = constants::systemFontBold;
    so.fontSize = 16;
    so.colour = theme::record.white;
    s.jobSoFar = std::make_shared<display::Text>(so);
    s.jobSoFar->setId("jobSoFar");
    s.jobSoFar->setAnchor(display::Anchor::TopLeft);
    view.insert(s.jobSoFar);
    s.showJobSoFar();
    s.jobSoFar->setPosition(area.x0 + theme::record.xMargins,
                            rowTop(7) + (theme::record.defaultButtonHeight - s.jobSoFar->height()) / 2);

    o = standard("done", language::get(70), 8);
    o.onRelease = on(&State::finish);
    s.done = Button::create(o);
    view.insert(s.done);

    s.showProductState(false);
}

void DoThing::show(ScenePhase phase, display::Group&, const SceneOptions&) {
    if (phase != ScenePhase::Did || !m_state) return;
    m_state->installSlots();
    m_state->askHeader();
}

void DoThing::hide(ScenePhase phase, display::Group&) {
    if (phase != ScenePhase::Will || !m_state) return;
    // Every way out goes through finishing; should the screen be taken away all the same, no answer that comes
    // later may reach a job that is gone, and the slots must not keep pointing at it.
    if (!m_state->finished) {
        // The application is ending with a job open: what was counted is saved as Done would save it.
        lib::print("capture screen closing with its job open; the job is saved");
        m_state->finished = true;
        m_state->keys.release();
        if (m_state->product) m_state->settle();
        (void)brLib::saveJob(m_state->job, m_state->jobType);
    }
    if (m_state->pickerTimer && services().loop) services().loop->cancel(*m_state->pickerTimer);
    m_state->pickerTimer.reset();
}

// ---- Opening

void DoThing::State::installSlots() {
    const auto addCharacter = [](State& s, const std::string& c) { s.addCharacter(c); };
    keys.setNumber(CharListener{"doThing.addCharacter", guarded(addCharacter)});
    if (setting("alphaCodes"))
        keys.setAlpha(CharListener{"doThing.addCharacter", guarded(addCharacter)});
    else
        keys.setAlpha(lib::ignoreKeyListener());
    keys.setEnter(ActionListener{"doThing.scan", guarded([](State& s) { s.scan(); }), 0,
                                 guarded([](State& s) { s.dropCode(); })});
    keys.setBack(ActionListener{"doThing.finish", guarded([](State& s) { s.finish(); })});
}

void DoThing::State::askHeader() {
    switch (jobType) {
        case Enums::JobTypes::StockTake: askText("Reference", jobFile::reference); return;
        case Enums::JobTypes::Wastage: askText("Notes", jobFile::notes); return;
        case Enums::JobTypes::Order:
        case Enums::JobTypes::Delivery: {
            auto* loop = services().loop;
            if (!loop) return;
            const int thingType =
                jobType == Enums::JobTypes::Order ? Enums::ListTypes::Supplier : Enums::ListTypes::Order;
            // The screen is in place before the picker covers it.
            pickerTimer = loop->after(kPickerDelayMs, guarded([thingType](State& s) {
                                          s.pickerTimer.reset();
                                          s.openPicker(thingType);
                                      }));
            return;
        }
        default: return;
    }
}

void DoThing::State::askText(const char* title, const char* member) {
    dlgs::GetTextOptions o;
    o.titleString = title;
    o.takesNetworkScans = true;  // a reference or a delivery note may be scanned
    const std::string key = member;
    // What the prompt hands back is stored as it is; a cancelled prompt leaves the member absent.
    o.returnDetails = completion(guarded([key](State& s, const json& value, const json&, const json&) {
        if (value.is_string())
            s.job[key] = value;
        else
            s.job.erase(key);
    }));
    dlgs::GetText(o);
}

void DoThing::State::openPicker(int thingType, std::int64_t settleMs) {
    auto* manager = services().scenes;
    if (!manager) return;
    SceneOptions options;
    options.params = PickerParams{thingType, settleMs}.toParams();
    if (thingType == Enums::ListTypes::Order)
        options.setCallback = guarded([](State& s, const json& v) { s.orderChosen(v); });
    else
        options.setCallback = guarded([](State& s, const json& v) { s.supplierChosen(v); });
    manager->showOverlay(kPicker, std::move(options));
}

void DoThing::State::orderChosen(const json& value) {
    lib::print("setting order to " + platform::toText(value));
    job[jobFile::orderID] = value;
    if (value.is_number() && value == -1) {
        lib::print("changing the overlay");
        openPicker(Enums::ListTypes::Supplier, kReplacementSettleMs);
        return;
    }
    closePicker();
    askText("Delivery Note", jobFile::dNote);
}

void DoThing::State::supplierChosen(const json& value) {
    job[jobFile::suppRef] = value;
    const bool none = value.is_number() && value == -1;
    if (!none && brLib::referenceList(Enums::GetData::Suppliers, "supplierList"))
        if (auto id = brLib::supplierIDFor(value)) job[jobFile::supplierID] = *id;
    if (jobType == Enums::JobTypes::Delivery)
        askText("Delivery Note", jobFile::dNote);
    else
        askText("Notes", jobFile::notes);
    closePicker();
}

// ---- Codes

void DoThing::State::addCharacter(const std::string& c) {
    lib::print("adding key " + c);
    ++codeLength;
    if (code.size() + c.size() <= kMaxCodeLength) code += c;
    barcode->setLabel(code);
}

void DoThing::State::dropCode() {
    if (code.empty() && codeLength == 0) return;
    lib::print("the code collected so far is dropped");
    code.clear();
    codeLength = 0;
    barcode->setLabel("");
}

void DoThing::State::scan() {
    std::string scanned = code;
    const std::size_t received = codeLength;
    code.clear();
    codeLength = 0;
    // The order or supplier picker covers the screen until the job's header is chosen: a code scanned meanwhile
    // would be booked out of sight, into a job whose order or supplier is not known yet.
    if (auto* manager = services().scenes; manager && manager->overlayName() == kPicker) {
        lib::print("scan refused: choose from the list first");
        barcode->setLabel("");
        scanSignal::give(scanSignal::Kind::Bad);
        return;
    }
    if (product) settle();
    if (received > kMaxCodeLength) {
        lib::print("a code of " + std::to_string(received) +
                   " characters is longer than any barcode; it is not looked up");
        barcode->setLabel("");
        name->setLabel("");
        flash.signal(barcode, scanSignal::Kind::Bad);
        return;
    }
    barcode->setLabel(scanned);
    if (scanned.empty()) lib::print("scan with no code");
    const auto result = brLib::findPLU(scanned);
    if (result && result->thisPLU) {
        product = *result->thisPLU;
        const json& p = *product;
        name->setLabel(p.contains("name") ? platform::toText(p["name"]) : std::string());
        showProductState(true);
        if (result->embeddedType == "weight") setCount(countValue(result->embeddedValue), false);
        if (result->embeddedType == "cases") setCount(countValue(result->embeddedValue), true);
        flash.signal(barcode, scanSignal::Kind::Good);
        return;
    }
    // Enter with nothing collected is no code, and gets no answer. A code that names nothing stays in the barcode
    // field and the name field says so. With no product list the code only shows (and the next scan starts afresh
    // rather than growing it); the signal says it was not taken.
    if (result) {
        lib::print("PLU not found for " + scanned);
        name->setLabel(scanned.empty() ? std::string() : language::get(119));
    }
    if (!scanned.empty()) flash.signal(barcode, scanSignal::Kind::Bad);
}

void DoThing::State::codeResult(const json& value) {
    if (value.is_number() && value == dlgs::kNumberAborted) return;
    if (!value.is_string()) return;
    code = value.get<std::string>();
    codeLength = code.size();
    barcode->setLabel(code);
    scan();
}

void DoThing::State::barcodePrompt() {
    dlgs::GetNumberOptions o;
    o.titleString = language::get(22);
    o.maxLength = kBarcodePromptDigits;
    o.asString = true;
    o.takesNetworkScans = true;
    o.returnDetails = completion(guarded([](State& s, const json& v, const json&, const json&) { s.codeResult(v); }));
    dlgs::GetNumber(o);
}

void DoThing::State::cameraButton() {
    // The decoded code is handled as the barcode prompt's result is; a scan that read nothing changes nothing.
    ::camera::showCameraScanner(lib::deepCopy(settings::record.cameraOptions),
                                guarded([](State& s, std::optional<std::string> code) {
                                    if (code) s.codeResult(json(*code));
                                }));
}

// ---- Counting

void DoThing::State::countPrompt(bool isCases) {
    if (!product) return;
    dlgs::GetNumberOptions o;
    o.titleString = language::get(isCases ? 15 : 16);
    o.returnDetails = completion(guarded([](State& s, const json& v, const json& arg1, const json&) {
        s.setCount(v, arg1.is_boolean() && arg1.get<bool>());
    }));
    o.returnDetails.Arg1 = isCases;
    dlgs::GetNumber(o);
}

void DoThing::State::setCount(const json& value, bool isCases) {
    if (!product || !value.is_number() || value.get<double>() < 0) return;
    (isCases ? cases : units)->setLabel(platform::toText(value));
    auto shown = [](const Button& b) {
        const std::string& text = b.label();
        return lib::isNumeric(text) ? countValue(lib::toNumber(text)) : json(0);
    };
    (*product)["cases"] = shown(*cases);
    (*product)["items"] = shown(*units);
    (*product)["total"] = brLib::productTotal(*product);
    total->setLabel(platform::toText((*product)["total"]));
}

void DoThing::State::settle() {
    if (!product) return;
    auto nonZero = [&](const char* key) {
        const auto it = product->find(key);
        return it != product->end() && it->is_number() && it->get<double>() != 0;
    };
    if (nonZero("cases") || nonZero("items")) {
        addTheLine();
        return;
    }
    const double quantity = zeroScanQuantity(jobType);
    if (quantity == -1) {
        clearProductArea();
        return;
    }
    (*product)["items"] = countValue(quantity);
    (*product)["total"] = brLib::productTotal(*product);
    addTheLine();
}

void DoThing::State::addTheLine() {
    if (!product) return;
    const json counted = *product;
    clearProductArea();
    const auto added = brLib::addLine(job, jobType, counted);
    linesBooked.insert(counted.contains("plu") ? counted["plu"].dump() : std::string());
    totalCounted += brLib::productTotal(counted).get<double>();
    showJobSoFar();
    if (!added.split) return;
    // A piece that could not be saved keeps its lines and is tried again with the next line; the user hears of it
    // once, not with every scan.
    if (added.split->written()) {
        splitFailed = false;
    } else if (!splitFailed) {
        splitFailed = true;
        lib::AlertOptions alert;
        alert.msg = kSplitNotSavedMessage;
        lib::showAlert(alert);
    }
}

void DoThing::State::clearProductArea() {
    code.clear();
    codeLength = 0;
    product.reset();
    barcode->setLabel("");
    name->setLabel("");
    cases->setLabel("0");
    units->setLabel("0");
    total->setLabel("0");
    showProductState(false);
}

void DoThing::State::showJobSoFar() {
    jobSoFar->setText(language::get(120) + std::to_string(linesBooked.size()) + "   " + language::get(121) +
                      platform::toText(brLib::countNumber(totalCounted)));
}

void DoThing::State::showProductState(bool showing) {
    const bool hasCaseSize = showing && product && product->contains("casesize") && !(*product)["casesize"].is_null();
    units->setEnabled(showing);
    cases->setEnabled(hasCaseSize);
    ok->setEnabled(showing);
    cancel->setEnabled(showing);
}

// ---- Finishing

void DoThing::State::finish() {
    if (finished) return;
    if (product) settle();
    keys.release();
    const auto outcome = brLib::saveJob(job, jobType);
    if (outcome.status == brLib::SaveStatus::NotWritten) {
        // Leaving now would lose every line counted: the job stays open on the screen, and Done tries again.
        lib::print("the job could not be saved; the capture screen stays open with its lines");
        installSlots();
        lib::AlertOptions alert;
        alert.msg = kNotSavedMessage;
        lib::showAlert(alert);
        return;
    }
    if (outcome.status == brLib::SaveStatus::QueueNotStored) {
        // The job file is whole and its entry is held in memory; the next start queues the file again if the app
        // stops before the queue can be written.
        lib::AlertOptions alert;
        alert.msg = kQueueNotStoredMessage;
        lib::showAlert(alert);
    }
    if (outcome.status == brLib::SaveStatus::Saved) dlgs::showToast(brLib::savedConfirmation(job["stockItems"].size()));
    finished = true;
    if (!lib::popReturn()) {
        if (auto* manager = services().scenes) manager->gotoScene(screens::mainMenu);
    }
}

}  // namespace scenes
