/*
 * Edits the header fields of one saved job: which fields appear depends on the job kind, and OK,
 * Cancel and Delete follow below them. create takes the job into a shared State, build makes the
 * controls from it, and the pickers and the text dialog write their answers back into State::job
 * and onto the buttons. Nothing reaches the stored job until okay calls save. OK, Cancel and a
 * completed deletion all end in leave, which sets finished so that the screen is left once. The
 * key listeners are global: installKeys sets them when the editor has appeared, and leave puts the
 * defaults back.
 */
#include "scenes/savedJobs/editHeader.h"

#include "modules/core/enums.h"
#include "modules/core/language.h"
#include "modules/core/lib.h"
#include "modules/core/screens.h"
#include "modules/core/theme.h"
#include "modules/data/brLib.h"
#include "modules/data/jobFile.h"
#include "modules/data/jobs.h"
#include "modules/dialogs/dialogs.h"
#include "platform/os/Services.h"
#include "scenes/common/guard.h"
#include "scenes/pickers/areYouSureOverlay.h"
#include "scenes/pickers/selectSomethingOverlay.h"
#include "scenes/savedJobs/savedJobs.h"

namespace scenes {

using json = nlohmann::ordered_json;
using namespace platform;
using Enums::JobTypes::Delivery;
using Enums::JobTypes::Order;
using Enums::JobTypes::StockTake;
using Enums::JobTypes::Wastage;

struct EditHeader::State : ScreenState {
    int jobType = 0;
    json timestamp;
    // The working copy: picks and typed texts change only this, so Cancel drops them by simply
    // leaving.
    json job;
    // Null for fields the job kind does not have; a Delivery, for example, has no supplierButton
    // though it can open the supplier picker.
    std::shared_ptr<widgets::Button> orderButton, supplierButton, textButton;
};

namespace {

using StatePtr = std::shared_ptr<EditHeader::State>;

// False also when the line list is missing or is not an array, not only when it is empty.
bool hasLines(const json& job) {
    auto it = job.find(jobFile::stockItems);
    return it != job.end() && it->is_array() && !it->empty();
}

// The same order: an orderid and an orderID may each be a number or its text.
bool sameOrder(const json& a, const json& b) {
    if (a == b) return true;
    const std::string ta = savedJobs::textOf(a), tb = savedJobs::textOf(b);
    // Two unlike values that both have no text must not pass for the same order.
    return !ta.empty() && ta == tb;
}

// The result points into the cached order list, so use it at once and do not keep it across a
// refresh of that list.
const json* postedOrder(const json& orderID) {
    const json* orders = brLib::referenceList(Enums::GetData::Orders, "postedOrders");
    if (!orders) return nullptr;
    for (const auto& order : *orders)
        if (order.is_object() && order.contains("orderid") && sameOrder(order["orderid"], orderID)) return &order;
    return nullptr;
}

std::string orderLabel(const json& order) {
    return savedJobs::textOf(order, "orderid") + " : " + savedJobs::textOf(order, "notes");
}

// The Order button: the posted order the job names, or "New" for -1 and for an order no longer posted.
std::string orderButtonLabel(const json& job) {
    // A job without an orderID is treated like one that holds -1, the value the picker reports for
    // "Create New".
    const json orderID = job.contains(jobFile::orderID) ? job[jobFile::orderID] : json(-1);
    if (orderID == -1) return language::get(105);
    const json* order = postedOrder(orderID);
    return order ? orderLabel(*order) : language::get(105);
}

void leave(const StatePtr& state) {
    // One way out per screen: a second touch on OK while the screen changes must not pop another entry.
    if (state->finished) return;
    state->finished = true;
    // The defaults go back before the screen is left, so this editor's Back handler does not stay
    // installed behind it.
    lib::setDefaultListeners();
    lib::defaultBack();
}

bool save(const StatePtr& state) {
    // A job without lines is not written, yet this counts as success: OK then leaves the editor
    // and the header changes are dropped.
    if (!hasLines(state->job)) return true;
    return savedJobs::writeJob(state->jobType, state->timestamp, state->job, false);
}

void okay(const StatePtr& state) {
    if (state->finished) return;
    // A job that could not be written keeps the editor, with its keys, so the user can try again or cancel.
    if (!save(state)) return;
    leave(state);
}

// Digits, letters and Enter do nothing here, and Back acts as OK: it saves, whereas the Cancel
// button does not.
void installKeys(const StatePtr& state) {
    g_NumberListener = lib::ignoreKeyListener();
    g_AlphaListener = lib::ignoreKeyListener();
    g_EnterListener = lib::ignoreActionListener();
    g_BackListener = {"editHeader OK", guarded(state, [](const StatePtr& s) { okay(s); })};
}

// Reached from the confirmation's "Yes", or straight from the Delete button for a job with an
// empty line list. The finished check makes a repeated "Yes" harmless once the editor has been
// left.
void deleteNow(const StatePtr& state) {
    if (state->finished) return;
    // The confirmation does not close itself, so it is hidden first; otherwise it would still be
    // up along with the alert below.
    if (auto* scenes = services().scenes) scenes->hideOverlay();
    lib::setDefaultListeners();
    if (const auto stamp = brLib::jobTimestamp(state->timestamp)) {
        // Only NotRemoved keeps the editor open; any other status goes on to leave.
        if (brLib::deleteJob(state->jobType, *stamp) == brLib::DeleteStatus::NotRemoved) {
            // The job is still there and still queued: the editor stays, with its keys, and the user is told.
            installKeys(state);
            lib::AlertOptions alert;
            alert.msg = "The job could not be deleted.";
            lib::showAlert(alert);
            return;
        }
    } else {
        lib::print("the job has no time stamp a file can be named by; nothing is deleted");
    }
    leave(state);
}

void askText(const StatePtr& state, const char* field, const char* title) {
    dlgs::GetTextOptions o;
    o.titleString = title;
    o.takesNetworkScans = true;  // a reference or a delivery note may be scanned
    // The button is looked up when the answer comes: the screen may have been built again meanwhile.
    o.returnDetails.functionToCall =
        guarded(state, [field](EditHeader::State& s, const json& value, const json&, const json&) {
            // An answer that is not text leaves both the job and the button as they were.
            if (!value.is_string()) return;
            s.job[field] = value;
            // The job keeps the text just as the dialog gave it, and only the label is unescaped.
            // build does the same, so a rebuilt button reads alike.
            if (s.textButton) s.textButton->setLabel(dlgs::unescapeText(value.get<std::string>()));
        });
    dlgs::GetText(o);
}

// settleMs is 0 when the user opens the picker from its button. After "Create New" it is 300: a
// touch beginning 200 ms after the picker appears is ignored, one beginning at 300 ms counts.
void pickSupplier(const StatePtr& state, std::int64_t settleMs = 0) {
    SceneOptions o;
    o.params = PickerParams{Enums::ListTypes::Supplier, settleMs}.toParams();
    o.setCallback = guarded(state, [](const StatePtr& state, const json& v) {
        lib::print(toText(v));
        state->job[jobFile::suppRef] = v;
        // -1 is the picker's extra row and stands for no supplier record, so there is nothing to
        // look up for it.
        if (v != -1 && brLib::referenceList(Enums::GetData::Suppliers, "supplierList")) {
            if (auto id = brLib::supplierIDFor(v)) state->job[jobFile::supplierID] = *id;
            // The button may be missing: this also runs for a Delivery, after "Create New" in the
            // order picker.
            if (const json* supplier = brLib::findSupplier(v); supplier && state->supplierButton)
                state->supplierButton->setLabel(savedJobs::textOf(*supplier, "ref"));
        }
        if (auto* scenes = services().scenes) scenes->hideOverlay();
    });
    if (auto* scenes = services().scenes) scenes->showOverlay(screens::selectSomethingOverlay, o);
}

void pickOrder(const StatePtr& state) {
    SceneOptions o;
    o.params = PickerParams{Enums::ListTypes::Order}.toParams();
    o.setCallback = guarded(state, [](const StatePtr& state, const json& v) {
        lib::print("setting order to " + toText(v));
        state->job[jobFile::orderID] = v;
        // "Create New" goes on to ask for the supplier. The early return matters: the hideOverlay
        // below would otherwise take away the supplier picker that has just been shown.
        if (v == -1) {
            if (state->orderButton) state->orderButton->setLabel(language::get(105));
            lib::print("changing the overlay");
            pickSupplier(state, kReplacementSettleMs);
            return;
        }
        const json* order = postedOrder(v);
        // If the order has gone from the list by now, the button shows the bare order number,
        // although orderButtonLabel would show "New" for it.
        if (state->orderButton) state->orderButton->setLabel(order ? orderLabel(*order) : toText(v));
        if (auto* scenes = services().scenes) scenes->hideOverlay();
    });
    if (auto* scenes = services().scenes) scenes->showOverlay(screens::selectSomethingOverlay, o);
}

}  // namespace

void EditHeader::create(display::Group& view, const SceneOptions& options) {
    m_state = std::make_shared<State>();
    auto params = savedJobs::JobEditParams::of(options.params);
    m_state->jobType = params.jobType;
    m_state->timestamp = std::move(params.timestamp);
    m_state->job = std::move(params.target);
    build(view);
}

// Does not go through create, which would start a new State from the opening parameters and lose
// the changes made so far.
void EditHeader::relayout(display::Group& view, const SceneOptions&) {
    if (!m_state) return;
    State& s = *m_state;
    // The controls are built again for the new area and given back what they showed; the edit is untouched.
    struct Shown {
        // Points at the State's member, not at the button itself. build puts a new button into
        // that same member, so the label kept from the old one lands on the new one.
        std::shared_ptr<widgets::Button>* button;
        std::string label;
    };
    std::vector<Shown> kept;
    for (auto* b : {&s.orderButton, &s.supplierButton, &s.textButton})
        if (*b) kept.push_back({b, (*b)->label()});
    // The labels have been copied by now; the old buttons must go before build inserts the new set
    // into the same view.
    view.removeAll();
    build(view);
    for (const auto& k : kept)
        if (*k.button) (*k.button)->setLabel(k.label);
}

void EditHeader::build(display::Group& view) {
    const int jobType = m_state->jobType;
    const StatePtr& state = m_state;
    const json& job = m_state->job;

    view.insert(savedJobs::editorTitle(jobType));

    // Counts the rows used. field takes the next one each time, so the buttons below follow
    // however many fields the kind has: a Delivery uses rows 1 and 2, a Wastage only row 1.
    int row = 1;
    const auto field = [&](const std::string& label, const char* id, std::function<void(widgets::Button&)> fn) {
        auto o = savedJobs::valueFieldOptions(label, savedJobs::editorRowTop(row++));
        o.id = id;
        o.onRelease = std::move(fn);
        auto button = widgets::Button::create(o);
        view.insert(button);
        return button;
    };
    // name serves both as the key in the job and as the button's id. No kind has more than one
    // text field, so a single textButton member is enough.
    const auto textField = [&](const char* name, const char* title) {
        auto button = field(dlgs::unescapeText(savedJobs::textOf(job, name)), name, {});
        button->setOnRelease(
            guarded(state, [name, title](const StatePtr& s, widgets::Button&) { askText(s, name, title); }));
        m_state->textButton = button;
    };
    switch (jobType) {
        case Delivery:
            m_state->orderButton = field(orderButtonLabel(job), jobFile::orderID,
                                         guarded(state, [](const StatePtr& s, widgets::Button&) { pickOrder(s); }));
            textField(jobFile::dNote, "Delivery Note");
            break;
        case Order:
            m_state->supplierButton =
                field(savedJobs::textOf(job, jobFile::suppRef), jobFile::suppRef,
                      guarded(state, [](const StatePtr& s, widgets::Button&) { pickSupplier(s); }));
            textField(jobFile::notes, "Notes");
            break;
        case Wastage: textField(jobFile::notes, "Notes"); break;
        case StockTake: textField(jobFile::reference, "Reference"); break;
        // An unknown kind gets no fields, but the three buttons are still built, so the user can
        // get out.
        default: lib::print("editHeader: there is no job kind " + std::to_string(jobType)); break;
    }

    // OK and Cancel share the first free row and Delete takes the one after it: rows 3 and 4 for a
    // Delivery, rows 2 and 3 for a Wastage.
    const double buttonsTop = savedJobs::editorRowTop(row);
    struct {
        int textId;
        double left, width, top;
        std::function<void()> act;
    } const buttons[] = {
        {71, theme::record.visibleArea.x0 + theme::record.buttonMargin, theme::record.twoButtonWidth, buttonsTop,
         guarded(state, [](const StatePtr& s) { okay(s); })},
        {72, theme::record.twoButtonX, theme::record.twoButtonWidth, buttonsTop,
         guarded(state, [](const StatePtr& s) { leave(s); })},
        {24, theme::record.visibleArea.x0 + theme::record.buttonMargin, theme::record.requestedButtonWidth,
         savedJobs::editorRowTop(row + 1),
         guarded(state,
                 [](const StatePtr& s) {
                     // Only a job whose line list is there and empty goes without a question; one whose lines cannot be
                     // read may still hold counts.
                     const auto lines = s->job.find(jobFile::stockItems);
                     if (lines != s->job.end() && lines->is_array() && lines->empty()) {
                         deleteNow(s);
                         return;
                     }
                     SceneOptions o;
                     // The message ends without a question mark because the overlay adds one.
                     o.params = ConfirmParams{language::get(98) + savedJobs::kindName(s->jobType)}.toParams();
                     o.setCallback = guarded(s, [](const StatePtr& state, const json& yes) {
                         // Only a real true deletes; any other answer just hides the question and
                         // leaves the editor as it was.
                         if (yes == true) {
                             deleteNow(state);
                         } else if (auto* scenes = services().scenes) {
                             scenes->hideOverlay();
                         }
                     });
                     if (auto* scenes = services().scenes) scenes->showOverlay(screens::areYouSureOverlay, o);
                 })},
    };
    for (const auto& b : buttons) {
        auto o = brLib::getDefaultButtonOptions();
        o.label = language::get(b.textId);
        o.left = b.left;
        o.width = b.width;
        o.top = b.top;
        auto act = b.act;
        o.onRelease = [act](widgets::Button&) { act(); };
        view.insert(widgets::Button::create(o));
    }
}

void EditHeader::show(ScenePhase phase, display::Group&, const SceneOptions&) {
    // Waits for the Did phase and needs the State that create made, since the Back handler is
    // bound to it.
    if (phase == ScenePhase::Did) installKeys(m_state);
}

}  // namespace scenes
