/*
 * Lets the user recount, save or delete one line of a saved job, working on a copy of the job
 * record kept in the shared State. create reads the parameters, finds the line and settles its
 * case size; build then draws the controls from the State, and relayout has them drawn again. A
 * new count goes from askCount's prompt to countEntered, which changes only the line in memory.
 * The job file is written only by okay and deleteLine, which put the record back and keep the
 * screen open when the write fails. Once leave has set finished, those two and leave itself do
 * nothing.
 */
#include "scenes/savedJobs/editThing.h"

#include <cmath>

#include "modules/core/constants.h"
#include "modules/core/language.h"
#include "modules/core/lib.h"
#include "modules/core/theme.h"
#include "modules/data/brLib.h"
#include "modules/data/jobFile.h"
#include "modules/data/jobs.h"
#include "modules/dialogs/dialogs.h"
#include "platform/os/Services.h"
#include "scenes/common/guard.h"
#include "scenes/common/scenes.h"
#include "scenes/savedJobs/savedJobs.h"

namespace scenes {

using json = nlohmann::ordered_json;
using namespace platform;

// job holds the whole record, not just the line, because a save replaces the whole file. cases and
// items repeat the line's two counts, so a recount of one can be totalled with the other. A
// caseSize of 0 means it is not known, and the total then counts units only.
struct EditThing::State : ScreenState {
    int jobType = 0;
    json timestamp;
    json job;
    std::size_t itemNumber = 0;  // 0: the line is not in the job
    std::optional<json> product;
    double caseSize = 0;
    json cases = 0, items = 0;
    std::shared_ptr<widgets::Button> casesButton, unitsButton, totalButton;
};

namespace {

using StatePtr = std::shared_ptr<EditThing::State>;

// Call this only when itemNumber is not 0, since 0 - 1 would wrap to a huge index. The reference
// points into job, so it must not be kept across an erase, a save or a restore of job.
json& lineOf(EditThing::State& s) { return s.job[jobFile::stockItems][s.itemNumber - 1]; }

// The case size a line's own counts imply, for a line whose product cannot be looked up: (total - items) / cases.
double impliedCaseSize(const json& line) {
    const double cases = savedJobs::countOf(line, jobFile::cases).get<double>();
    const double items = savedJobs::countOf(line, jobFile::items).get<double>();
    const double total = savedJobs::countOf(line, jobFile::total).get<double>();
    // Without cases there is nothing to divide by. Otherwise 2 cases, 5 units and a total of 29
    // give (29 - 5) / 2 = 12.
    if (cases == 0) return 0;
    const double size = (total - items) / cases;
    // A total smaller than the units would give a negative size, so it counts as not known.
    return std::isfinite(size) && size > 0 ? size : 0;
}

// Tells only whether the product's field is filled in; the size itself comes from caseSizeOf,
// which can still be 0.
bool hasCaseSize(const json& product) {
    auto it = product.find("casesize");
    return it != product.end() && !it->is_null() && !(it->is_string() && it->get<std::string>().empty());
}

void leave(const StatePtr& state) {
    if (state->finished) return;
    state->finished = true;
    lib::setDefaultListeners();
    lib::defaultBack();
}

// writeJob merges the lines inside state->job before it writes, so even a failed save can move
// lines. Callers keep a copy to put back, or itemNumber might point at another line.
bool save(const StatePtr& state) { return savedJobs::writeJob(state->jobType, state->timestamp, state->job, true); }

void okay(const StatePtr& state) {
    if (state->finished) return;
    // With no line to rebuild there is nothing to save, so OK just closes the screen.
    if (!state->itemNumber) {
        leave(state);
        return;
    }
    const json& old = lineOf(*state);
    // The line starts empty, so a field that is not copied or priced below is dropped from the
    // saved line.
    json line = json::object();
    line[jobFile::plu] = old.contains(jobFile::plu) ? old[jobFile::plu] : json();
    line[jobFile::cases] = savedJobs::countOf(old, jobFile::cases);
    line[jobFile::items] = savedJobs::countOf(old, jobFile::items);
    line[jobFile::total] = savedJobs::countOf(old, jobFile::total);
    if (state->product) {
        brLib::applySupplierCosts(state->jobType, state->job, *state->product, line);
    } else {
        // Without its product the line cannot be priced again; the costs it was captured with stay.
        for (const char* cost : {jobFile::caseCost, jobFile::itemCost})
            if (old.contains(cost)) line[cost] = old[cost];
    }
    // A failed write leaves the job in memory as it was, so trying again does not rebuild a rebuilt line.
    const json before = state->job;
    // old refers to this very element, so it no longer shows the earlier line from here on.
    lineOf(*state) = std::move(line);
    if (!save(state)) {
        state->job = before;
        return;
    }
    leave(state);
}

void deleteLine(const StatePtr& state) {
    if (state->finished) return;
    if (!state->itemNumber) {
        leave(state);
        return;
    }
    const json before = state->job;
    state->job[jobFile::stockItems].erase(state->itemNumber - 1);
    if (!save(state)) {
        state->job = before;
        return;
    }
    leave(state);
}

// A count came back from its prompt: the button shows it, the line takes both counts and the new total.
void countEntered(const StatePtr& state, bool isCases, const json& v) {
    if (!state->itemNumber) return;
    // An answer that is not a number, or is below 0, leaves the counts, the line and the labels as
    // they were.
    if (!v.is_number() || v.get<double>() < 0) return;
    (isCases ? state->cases : state->items) = v;
    (isCases ? state->casesButton : state->unitsButton)->setLabel(toText(v));
    json& line = lineOf(*state);
    line[jobFile::cases] = state->cases;
    line[jobFile::items] = state->items;
    // 3 cases of 12 and 5 units make 3 * 12 + 5 = 41.
    line[jobFile::total] =
        brLib::countNumber(state->cases.get<double>() * state->caseSize + state->items.get<double>());
    state->totalButton->setLabel(toText(line[jobFile::total]));
}

void askCount(const StatePtr& state, bool isCases) {
    dlgs::GetNumberOptions o;
    o.titleString = language::get(isCases ? 15 : 16);
    // Arg1 comes back with the answer and tells the callback which of the two counts was asked
    // for.
    o.returnDetails.Arg1 = isCases;
    o.returnDetails.functionToCall = guarded(state, [](const StatePtr& s, const json& v, const json& arg1,
                                                       const json&) { countEntered(s, arg1 == true, v); });
    dlgs::GetNumber(o);
}

}  // namespace

void EditThing::create(display::Group& view, const SceneOptions& options) {
    m_state = std::make_shared<State>();
    auto& s = *m_state;
    auto params = savedJobs::JobEditParams::of(options.params);
    s.jobType = params.jobType;
    s.timestamp = std::move(params.timestamp);
    s.job = std::move(params.target);
    const json& number = params.itemNumber;
    const auto items = s.job.find(jobFile::stockItems);
    // The order matters: the type is checked before the number is read, and values below 1 are
    // ruled out before the conversion to an unsigned type. A job with 4 lines accepts 1 to 4;
    // anything else leaves itemNumber at 0.
    if (number.is_number_integer() && number.get<long long>() >= 1 && items != s.job.end() && items->is_array() &&
        number.get<std::size_t>() <= items->size())
        s.itemNumber = number.get<std::size_t>();
    else
        lib::print("editThing: the job has no line " + (number.is_null() ? std::string("(none)") : number.dump()));

    // An empty object stands in for a missing line, so the counts below read as 0 and no product
    // is found.
    const json line = s.itemNumber ? lineOf(s) : json::object();
    s.product = savedJobs::productOf(line);
    s.cases = savedJobs::countOf(line, jobFile::cases);
    s.items = savedJobs::countOf(line, jobFile::items);
    bool casesEnabled = false;
    if (s.product) {
        casesEnabled = hasCaseSize(*s.product);
        s.caseSize = casesEnabled ? brLib::caseSizeOf(*s.product) : 0;
        // With no case list (or no entry for the product) a recount would drop the counted cases from the total;
        // the line's own counts still say how many units its cases held.
        if (casesEnabled && s.caseSize == 0) s.caseSize = impliedCaseSize(line);
    } else {
        s.caseSize = impliedCaseSize(line);
        // Without a product, cases can be recounted only if the line implies a size; a line
        // counted in units alone keeps its cases button disabled.
        casesEnabled = s.caseSize > 0;
        if (s.itemNumber)
            lib::print("the product of this line is not in the product list: " + savedJobs::unknownProductName(line));
    }

    // This comes last because build reads the line number, product, case size and counts set
    // above.
    build(view);
}

void EditThing::relayout(display::Group& view, const SceneOptions&) {
    if (!m_state) return;
    State& s = *m_state;
    // The controls are built again for the new area with the counts as they now stand; the edit is untouched.
    rebuildKeeping(view, {&s.casesButton, &s.unitsButton, &s.totalButton}, [this, &view] { build(view); });
}

void EditThing::build(display::Group& view) {
    State& s = *m_state;
    // Read from the job each time, so after a relayout the total is the recounted one.
    const json line = s.itemNumber ? lineOf(s) : json::object();
    // Must follow the same rule as create, which does not keep its own result in the State.
    const bool casesEnabled = s.product ? hasCaseSize(*s.product) : s.caseSize > 0;
    view.insert(savedJobs::editorTitle(s.jobType));
    const StatePtr& state = m_state;
    const auto& area = theme::record.visibleArea;

    const auto valueField = [&](const std::string& label, int row, const char* id) {
        auto o = savedJobs::valueFieldOptions(label, savedJobs::editorRowTop(row));
        o.id = id;
        o.isEnabled = false;
        view.insert(widgets::Button::create(o));
    };
    valueField(s.product ? savedJobs::textOf(*s.product, "randomcode") : "", 1, "barcode");
    valueField(s.product ? savedJobs::textOf(*s.product, "name") : savedJobs::unknownProductName(line), 2, "name");

    const auto countRow = [&](int textId, int row, const json& value, bool enabled, const char* id,
                              std::function<void()> act) {
        display::TextOptions t;
        t.text = language::get(textId);
        t.font = constants::systemFont;
        t.fontSize = 18;
        t.colour = theme::record.white;
        auto caption = std::make_shared<display::Text>(t);
        caption->setAnchor(display::Anchor::TopLeft);
        const double top = savedJobs::editorRowTop(row);
        // Centres the caption on its button: a caption 20 high beside a button 40 high starts 10
        // below the row's top.
        caption->setPosition(area.x0 + theme::record.xMargins,
                             top + (theme::record.defaultButtonHeight - caption->height()) / 2);
        view.insert(caption);
        auto o = brLib::getDefaultButtonOptions();
        o.id = id;
        o.label = toText(value);
        o.width = theme::record.smallButtonWidth;
        o.left = theme::record.smallButtonX;
        o.top = top;
        o.isEnabled = enabled;
        // The total row passes no action, so its button gets no release handler.
        if (act) o.onRelease = [act](widgets::Button&) { act(); };
        auto button = widgets::Button::create(o);
        view.insert(button);
        return button;
    };
    // The three buttons are kept in the State so that countEntered can change their labels.
    s.casesButton = countRow(15, 3, s.cases, casesEnabled && s.itemNumber, "cases",
                             guarded(state, [](const StatePtr& st) { askCount(st, true); }));
    s.unitsButton = countRow(16, 4, s.items, s.itemNumber != 0, "units",
                             guarded(state, [](const StatePtr& st) { askCount(st, false); }));
    s.totalButton = countRow(20, 5, savedJobs::countOf(line, "total"), false, "total", {});

    struct {
        int textId;
        double left, width;
        int row;
        std::function<void()> act;
    } const buttons[] = {
        {71, area.x0 + theme::record.buttonMargin, theme::record.twoButtonWidth, 6,
         guarded(state, [](const StatePtr& st) { okay(st); })},
        {72, theme::record.twoButtonX, theme::record.twoButtonWidth, 6,
         guarded(state, [](const StatePtr& st) { leave(st); })},
        {24, area.x0 + theme::record.buttonMargin, theme::record.requestedButtonWidth, 7,
         guarded(state, [](const StatePtr& st) { deleteLine(st); })},
    };
    for (const auto& b : buttons) {
        auto o = brLib::getDefaultButtonOptions();
        o.label = language::get(b.textId);
        o.left = b.left;
        o.width = b.width;
        o.top = savedJobs::editorRowTop(b.row);
        // Each handler needs its own copy of the action, because the buttons array is gone once
        // build returns.
        auto act = b.act;
        o.onRelease = [act](widgets::Button&) { act(); };
        view.insert(widgets::Button::create(o));
    }
}

void EditThing::show(ScenePhase phase, display::Group&, const SceneOptions&) {
    // The key listeners are global, so they are replaced only once this screen has fully appeared.
    if (phase != ScenePhase::Did) return;
    g_NumberListener = lib::ignoreKeyListener();
    g_AlphaListener = lib::ignoreKeyListener();
    g_EnterListener = lib::ignoreActionListener();
    // Back runs okay rather than leave, so it saves the edit, and a failed save keeps the user
    // here.
    g_BackListener = {"editThing OK", guarded(m_state, [](const StatePtr& s) { okay(s); })};
}

}  // namespace scenes
