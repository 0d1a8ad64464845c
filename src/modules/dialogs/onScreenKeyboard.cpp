/*
 * Builds a touch keyboard from display objects and turns each finished touch on a key into a
 * change of the collected text, a change of layout, or a call to the owner. layoutFor computes
 * pure geometry from Settings; drawKeyBoard turns it into a background and Key objects whose touch
 * handlers lead back through keyTouch to keyEnded. keyEnded updates KeyboardState first, then
 * redraws, cancels or calls the listener, so the owner sees the state after the key's action. The
 * text and the recorded layout live in KeyboardState and survive the redraws that replace the
 * display objects. After destroy the drawing methods do nothing, though the text can still be
 * read.
 */
#include "modules/dialogs/onScreenKeyboard.h"

#include <algorithm>
#include <cmath>

#include "modules/core/constants.h"
#include "modules/core/lib.h"
#include "modules/core/theme.h"
#include "platform/os/Services.h"
#include "platform/os/Utf8.h"
#include "platform/ui/display/Stage.h"
#include "platform/ui/display/Text.h"

namespace onScreenKeyboard {

using lib::print;
using platform::display::Anchor;
using platform::display::Bounds;
using platform::display::Colour;
using platform::display::Group;
using platform::display::Rect;
using platform::display::Text;
using platform::display::TextOptions;
using platform::display::TouchEvent;
using platform::display::TouchPhase;
using json = nlohmann::ordered_json;

namespace {

// How long a touched key takes to fade back to its resting opacity.
constexpr int kFeedbackMs = 250;
// The smallest size a key's label is drawn at, in content units: 11 pixels on the 360 x 640 window.
constexpr double kSmallestLabelSize = 10;
const Colour kKeyOutline{0.3, 0.3, 0.3, 1};
const Colour kBackgroundFill{0.2, 0.2, 0.2, 1};

// Looked up at each use; callers test the result, since there may be no stage.
platform::display::Stage* stage() { return platform::services().stage; }

}  // namespace

std::string modeName(KeyBoardMode mode) {
    // With no default label, a compiler that checks enum switches can point out a layout added
    // without a name. A value cast from some other integer drops through to the empty string.
    switch (mode) {
        case KeyBoardMode::letters_small: return "letters_small";
        case KeyBoardMode::letters_large: return "letters_large";
        case KeyBoardMode::numbers: return "numbers";
        case KeyBoardMode::signs: return "signs";
    }
    return "";
}

// The event keeps the defaults of a Type key that notifies, so textUpdater can append its
// character. Its key field stays empty: only userListenerCaller fills that in, and only on its own
// copy.
KeyboardEvent KeyboardEvent::typed(std::string character) {
    KeyboardEvent e;
    e.target.character = std::move(character);
    return e;
}

KeyboardEvent KeyboardEvent::completed() {
    KeyboardEvent e;
    e.target.action = KeyAction::Complete;
    e.target.inputCompleted = true;
    return e;
}

// ---- KeyboardState

std::size_t KeyboardState::length() const { return utf8::len(m_text); }

// Compares with >= because setText can store more than the maximum. With a maximum of 3 and a text
// of 5 characters, typing is refused until three deletions bring the length down to 2.
bool KeyboardState::isFull() const { return m_maxTextLength > 0 && length() >= m_maxTextLength; }

// The limit is tested before appending and the argument is not measured, so callers must pass one
// character at a time. At 39 of 40 characters, a two-character string would go in whole and leave
// 41.
bool KeyboardState::append(std::string_view character) {
    if (isFull()) return false;
    m_text += character;
    return true;
}

void KeyboardState::deleteLast() {
    const std::size_t n = length();
    if (n == 0) return;
    // Positions count characters from 1, so a text of three keeps 1 to 2. With a single character
    // the range would end before it starts, so the empty text is set directly.
    m_text = n == 1 ? std::string() : utf8::sub(m_text, 1, static_cast<long>(n) - 1);
}

// Applies a key to the text and layout without drawing or calling anyone; the outcome tells the
// caller what is left to do. Keyboard::keyEnded sends Type keys through textUpdater instead, which
// ends in the same append.
KeyOutcome KeyboardState::press(const KeyInfo& key) {
    KeyOutcome out;
    out.notify = key.notifies;
    out.completed = key.inputCompleted;
    switch (key.action) {
        case KeyAction::Type: out.appended = append(key.character); break;
        case KeyAction::Delete: deleteLast(); break;
        case KeyAction::Complete: break;
        case KeyAction::SwitchLayout:
            // A switch key that carries no layout changes nothing and asks for no drawing.
            if (key.nextKeyboardStyle) {
                m_mode = *key.nextKeyboardStyle;
                out.drawLayout = key.nextKeyboardStyle;
            }
            break;
        case KeyAction::Cancel: out.cancel = true; break;
    }
    return out;
}

// Digits and signs have no shifted partner and give nullopt, so a caller must know it holds a
// letter layout before dereferencing the result.
std::optional<KeyBoardMode> KeyboardState::shifted(KeyBoardMode mode) {
    if (mode == KeyBoardMode::letters_small) return KeyBoardMode::letters_large;
    if (mode == KeyBoardMode::letters_large) return KeyBoardMode::letters_small;
    return std::nullopt;
}

// Capitals are not remembered around the cycle: letters_large leads to numbers, then signs, then
// letters_small. The layout builders below name their targets themselves, so a change of order has
// to be made there as well.
KeyBoardMode KeyboardState::nextInCycle(KeyBoardMode mode) {
    switch (mode) {
        case KeyBoardMode::letters_small:
        case KeyBoardMode::letters_large: return KeyBoardMode::numbers;
        case KeyBoardMode::numbers: return KeyBoardMode::signs;
        case KeyBoardMode::signs: return KeyBoardMode::letters_small;
    }
    return KeyBoardMode::letters_small;
}

// ---- Options

namespace {

// Whole numbers count too, so 0 and 1 pass; a JSON boolean or string does not.
bool isFraction(const json& v) {
    if (!v.is_number()) return false;
    const double d = v.get<double>();
    return d >= 0 && d <= 1;
}

std::optional<Colour> colourOf(const json& v) {
    if (!v.is_array() || v.size() != 3) return std::nullopt;
    for (const auto& c : v)
        if (!isFraction(c)) return std::nullopt;
    // Alpha is fixed at 1 here because opacity is a separate option, ALPHA, which applies to the
    // whole key including its label.
    return Colour{v[0].get<double>(), v[1].get<double>(), v[2].get<double>(), 1};
}

}  // namespace

// Works on its own copy of the settings, which the acceptors below fill in by reference. Options
// are independent: a wrong one does not stop the rest. Anything that is not a JSON object returns
// the settings unchanged and logs nothing.
Settings applyOptions(const json& options, Settings s) {
    if (!options.is_object()) return s;
    // Checked in a fixed order, so that the log lines of several wrong options always come out the same way.
    auto option = [&](const char* name, auto&& accept) {
        auto it = options.find(name);
        // A missing option is not an error: the field keeps its value and nothing is logged.
        if (it == options.end()) return;
        if (!accept(*it)) print(std::string("param ") + name + " is wrong");
    };
    option("KEY_SPACE", [&](const json& v) {
        if (!v.is_number() || v.get<double>() < 0) return false;
        s.keySpace = v.get<double>();
        return true;
    });
    option("BGCOLOR", [&](const json& v) {
        auto c = colourOf(v);
        if (c) s.btnBgColor = *c;
        return c.has_value();
    });
    option("FGCOLOR", [&](const json& v) {
        auto c = colourOf(v);
        if (c) s.btnFgColor = *c;
        return c.has_value();
    });
    option("ALPHA", [&](const json& v) {
        if (!isFraction(v)) return false;
        s.btnBgAlpha = v.get<double>();
        return true;
    });
    // Makes an acceptor for a field that takes any number, negative ones included. The returned
    // lambda refers to the field itself, so it must not outlive the settings it was made for.
    auto number = [](double& field) {
        return [&field](const json& v) {
            if (!v.is_number()) return false;
            field = v.get<double>();
            return true;
        };
    };
    option("START_Y", number(s.startY));
    option("START_Y_num", number(s.startY_num));
    option("START_X_num", number(s.startX_num));
    option("AREA_LEFT", number(s.areaLeft));
    option("AREA_BOTTOM", number(s.areaBottom));
    option("AREA_WIDTH", [&](const json& v) {
        if (!v.is_number() || !(v.get<double>() > 0)) return false;
        s.areaWidth = v.get<double>();
        return true;
    });
    option("MAX_TEXT_SIZE", [&](const json& v) {
        // Written as !(x > 0) so that NaN is refused as well.
        if (!v.is_number() || !(v.get<double>() > 0)) return false;
        // A fractional maximum refuses at the same point as the next whole number: the text holds "that many or
        // more" characters once it reaches it.
        const double limit = std::ceil(std::min(v.get<double>(), 1e15));
        s.maxTextLength = static_cast<std::size_t>(limit);
        return true;
    });
    option("IGNORE_ORIENTATION_CHANGES", [&](const json& v) {
        if (!v.is_boolean()) return false;
        s.ignoreOrientationChanges = v.get<bool>();
        return true;
    });
    return s;
}

// START_Y and START_Y_num are content coordinates, so they include the area's own top: with y0 =
// -40 and a height of 560 they are -40 + 336 = 296. START_X_num is a margin that Grid adds to
// AREA_LEFT, so it leaves the area's left edge out. A maximum of 0 is refused by applyOptions,
// which logs it and leaves the text unlimited with default settings.
json textPromptOptions(std::size_t maxTextSize) {
    const Colour bg = theme::record.toolbarButtonBackgroundColour;
    const Colour fg = theme::record.unPressedColour;
    const auto& area = theme::record.visibleArea;
    return json{
        {"KEY_SPACE", 2},
        {"BGCOLOR", json::array({bg.r, bg.g, bg.b})},
        {"FGCOLOR", json::array({fg.r, fg.g, fg.b})},
        {"ALPHA", 1},
        {"START_Y", area.y0 + theme::record.currentScreenHeight * 0.6},
        {"START_Y_num", area.y0 + theme::record.currentScreenHeight * 0.6},
        {"START_X_num", theme::record.currentScreenWidth * 0.15},
        {"AREA_LEFT", area.x0},
        {"AREA_WIDTH", area.width},
        {"AREA_BOTTOM", area.y0 + area.height},
        {"MAX_TEXT_SIZE", maxTextSize},
        {"IGNORE_ORIENTATION_CHANGES", true},
    };
}

// ---- Layouts

namespace {

struct Grid {
    // Left edge of the first column, top of the first row, gap, key width and key height. In an
    // area 320 wide with bottom 480, left 0, top 288, gap 2, 10 columns and 4 rows, k = (320 - 18)
    // / 10 = 30.2 and h = (480 - 288 - 8) / 4 = 46. Rows then start 48 apart and the last key ends
    // at 478, one gap above the bottom. Nothing is clamped: margins and gaps must leave room for
    // the keys.
    double L, T, s, k, h;
    Grid(const Settings& st, double left, double top, int n, int rows)
        : L(st.areaLeft + left),
          T(top),
          s(st.keySpace),
          k((st.areaWidth - 2 * left - (n - 1) * st.keySpace) / n),
          h((st.areaBottom - top - rows * st.keySpace) / rows) {}
    // The row start is passed in rather than taken from L, so that a row can be indented and still
    // keep the common column spacing.
    double column(int c, double rowStart) const { return rowStart + c * (k + s); }
    double row(int r) const { return T + r * (h + s); }
};

PlacedKey typing(std::string ch, double x, double y, double w, double h) {
    PlacedKey k;
    // The label takes a copy first, because the next line moves the string away.
    k.label = ch;
    k.info.character = std::move(ch);
    k.box = {x, y, w, h};
    return k;
}

PlacedKey control(std::string label, KeyInfo info, double x, double y, double w, double h) {
    return PlacedKey{std::move(label), std::move(info), Bounds{x, y, w, h}};
}

// notifies is false because the text does not change, so the owner has nothing to read back.
KeyInfo switchTo(KeyBoardMode mode) {
    KeyInfo i;
    i.action = KeyAction::SwitchLayout;
    i.nextKeyboardStyle = mode;
    i.notifies = false;
    return i;
}

KeyInfo deleteKey() {
    KeyInfo i;
    i.action = KeyAction::Delete;
    return i;
}

KeyInfo okKey() {
    KeyInfo i;
    i.action = KeyAction::Complete;
    i.inputCompleted = true;
    return i;
}

KeyInfo cancelKey() {
    KeyInfo i;
    i.action = KeyAction::Cancel;
    i.notifies = false;
    return i;
}

KeyInfo spaceKey() {
    KeyInfo i;
    i.character = " ";
    return i;
}

KeyInfo enterKey() {
    KeyInfo i;
    i.character = "\n";
    i.notifies = false;
    return i;
}

// Labels only: the key itself types the single space set in spaceKey. Their length matters to the
// Key constructor, which shrinks a label according to its measured width.
const std::string kSpace17 = "[" + std::string(17, ' ') + "]";
const std::string kSpace9 = "[" + std::string(9, ' ') + "]";

void addRow(Layout& out, const Grid& g, const std::vector<std::string>& chars, int r, double rowStart) {
    for (std::size_t c = 0; c < chars.size(); ++c)
        out.keys.push_back(typing(chars[c], g.column(static_cast<int>(c), rowStart), g.row(r), g.k, g.h));
}

// Gives one single-byte string per character. The capital is found by offset, 'q' being 113 - 97 +
// 65 = 81, 'Q', so with upper set the input must be lower-case ASCII letters.
std::vector<std::string> split(std::string_view chars, bool upper) {
    std::vector<std::string> out;
    for (char c : chars) out.emplace_back(1, upper ? static_cast<char>(c - 'a' + 'A') : c);
    return out;
}

// Fills in what the layouts share. The background starts one gap left of and above the first key;
// with the grid of 46-high keys and gap 2 it runs from 286 for 4 * 48 = 192 units to 478, where
// the last row ends.
Layout start(KeyBoardMode mode, const Grid& g, int n, int rows) {
    Layout out;
    out.mode = mode;
    out.keyWidth = g.k;
    out.keyHeight = g.h;
    out.background = {g.L - g.s, g.T - g.s, (g.k + g.s) * n + 2 * g.s, (g.h + g.s) * rows};
    return out;
}

// Ten columns give a full row of 10k + 9s. Every wider key is sized in k and s so that the rows
// stay aligned, and a change to one offset or width has to be carried into its neighbours.
Layout letters(KeyBoardMode mode, const Settings& st) {
    const bool upper = mode == KeyBoardMode::letters_large;
    const Grid g(st, st.startX, st.startY, 10, 4);
    const double L = g.L, k = g.k, s = g.s, h = g.h;
    Layout out = start(mode, g, 10, 4);
    addRow(out, g, split("qwertyuiop", upper), 0, L);
    // Nine keys indented by half a key and a gap: with k = 30.2 and s = 2 the row starts 17.1 in
    // and ends half a key short of the right edge.
    addRow(out, g, split("asdfghjkl", upper), 1, L + k / 2 + s);
    // The dereference relies on mode being one of the two letter layouts, which layoutFor ensures.
    out.keys.push_back(control("SHIFT", switchTo(*KeyboardState::shifted(mode)), L, g.row(2), 1.5 * k + s, h));
    addRow(out, g, split("zxcvbnm", upper), 2, L + 1.5 * k + 2 * s);
    // SHIFT ends at 1.5k + s and the seven letters run from 1.5k + 2s to 8.5k + 8s, so DEL starts
    // one gap later and ends at 10k + 9s, flush with the top row.
    out.keys.push_back(control("DEL", deleteKey(), L + 8.5 * k + 9 * s, g.row(2), 1.5 * k, h));
    const double y3 = g.row(3);
    out.keys.push_back(control("123...", switchTo(KeyBoardMode::numbers), L, y3, 1.5 * k + s, h));
    out.keys.push_back(control(kSpace17, spaceKey(), L + 1.5 * k + 2 * s, y3, 5 * k + 4 * s, h));
    out.keys.push_back(control("CANCEL", cancelKey(), L + 6.5 * k + 7 * s, y3, 2 * k + s, h));
    out.keys.push_back(control("OK", okKey(), L + 8.5 * k + 9 * s, y3, 1.5 * k, h));
    return out;
}

// Uses its own margin and top (startX_num, startY_num), so the digits can sit in a narrower block
// than the letters. The control row splits its outer columns into half keys to fit five keys under
// three columns.
Layout numbers(const Settings& st) {
    const Grid g(st, st.startX_num, st.startY_num, 3, 5);
    const double L = g.L, k = g.k, s = g.s, h = g.h;
    Layout out = start(KeyBoardMode::numbers, g, 3, 5);
    addRow(out, g, {"7", "8", "9"}, 0, L);
    addRow(out, g, {"4", "5", "6"}, 1, L);
    addRow(out, g, {"1", "2", "3"}, 2, L);
    // Starts one column in, which puts 0 under 2 and the full stop under 3.
    addRow(out, g, {"0", "."}, 3, L + k + s);
    const double y4 = g.row(4);
    out.keys.push_back(control("?!(...", switchTo(KeyBoardMode::signs), L, y4, k / 2, h));
    // Shares the first column with the key before it: k/2 + s + (k/2 - s) = k, so the space key
    // ends where the column does. The gap must be smaller than half a key.
    out.keys.push_back(control(kSpace9, spaceKey(), L + k / 2 + s, y4, k / 2 - s, h));
    out.keys.push_back(control("DEL", deleteKey(), L + k + s, y4, k, h));
    out.keys.push_back(control("CANCEL", cancelKey(), L + 2 * k + 2 * s, y4, k / 2, h));
    out.keys.push_back(control("OK", okKey(), L + 2.5 * k + 3 * s, y4, k / 2, h));
    return out;
}

// Takes the same margin and top as the letters but has five rows, so its keys are lower. Its
// control row has ENTER and no CANCEL; the way to CANCEL is back through the letters.
Layout signs(const Settings& st) {
    const Grid g(st, st.startX, st.startY, 8, 5);
    const double L = g.L, k = g.k, s = g.s, h = g.h;
    Layout out = start(KeyBoardMode::signs, g, 8, 5);
    addRow(out, g, {"!", "?", "&", "$", "@", "%", "[", "]"}, 0, L);
    addRow(out, g, {"(", ")", "{", "}", "/", "\\", "\"", ","}, 1, L);
    addRow(out, g, {";", ":", ".", "~", "#", "'", "`", "*"}, 2, L);
    addRow(out, g, {"+", "-", "=", "<", ">", "|", "_"}, 3, L);
    const double y4 = g.row(4);
    out.keys.push_back(control("abc...", switchTo(KeyBoardMode::letters_small), L, y4, 2.5 * k, h));
    out.keys.push_back(control(kSpace9, spaceKey(), L + 2.5 * k + s, y4, k, h));
    out.keys.push_back(control("DEL", deleteKey(), L + 3.5 * k + 2 * s, y4, k, h));
    out.keys.push_back(control("ENTER", enterKey(), L + 4.5 * k + 3 * s, y4, k, h));
    out.keys.push_back(control("OK", okKey(), L + 5.5 * k + 4 * s, y4, 2.5 * k + 2 * s, h));
    return out;
}

}  // namespace

std::optional<Layout> layoutFor(KeyBoardMode mode, const Settings& settings) {
    switch (mode) {
        case KeyBoardMode::letters_small:
        case KeyBoardMode::letters_large: return letters(mode, settings);
        case KeyBoardMode::numbers: return numbers(settings);
        case KeyBoardMode::signs: return signs(settings);
    }
    return std::nullopt;
}

// ---- Key

Key::Key(std::string label, KeyInfo info, double width, double height, const Settings& settings)
    : m_labelText(std::move(label)), m_info(std::move(info)), m_width(width), m_height(height) {
    // Top-left anchors make the key's origin its corner, so the position given by PlacedKey needs
    // no correction and localBox can start at 0, 0.
    setAnchor(Anchor::TopLeft);
    auto rect = std::make_shared<Rect>(width, height);
    rect->setAnchor(Anchor::TopLeft);
    rect->setFill(settings.btnBgColor);
    rect->setStroke(kKeyOutline, 1);
    insert(rect);

    // The label starts at half the key's height and shrinks a unit at a time until it is no wider than the key
    // and no wider than the key is high, but never below a size that can be read: a label still too wide there
    // (CANCEL on the narrow keys of the digit layout) is drawn narrower instead, to fit both.
    TextOptions t;
    t.text = m_labelText;
    t.font = constants::systemFont;
    t.colour = settings.btnFgColor;
    t.fontSize = height / 2;
    // On a low key the starting size may already be under the minimum: a height of 16 starts at 8,
    // which then becomes the minimum, so the label is never enlarged.
    const double smallest = std::min(t.fontSize, kSmallestLabelSize);
    auto text = std::make_shared<Text>(t);
    while (t.fontSize > smallest && (text->width() > width || text->width() > height)) {
        // The max stops the last step from overshooting: with a minimum of 10, 10.4 goes to 10 and
        // not to 9.4. The text is rebuilt each time because its width has to be measured at the
        // new size.
        t.fontSize = std::max(smallest, t.fontSize - 1);
        text = std::make_shared<Text>(t);
    }
    const double fit = std::min(width, height);
    if (text->width() > fit && fit > 2) {
        // Leaves one unit free on each side: a label 40 wide on a fit of 30.2 is scaled by 28.2 /
        // 40 = 0.705. With a fit of 2 or less the factor would be zero or negative, hence the test
        // above.
        t.horizontalScale = (fit - 2) / text->width();
        text = std::make_shared<Text>(t);
    }
    m_labelSize = t.fontSize;
    text->setAnchor(Anchor::Centre);
    text->setPosition(width / 2, height / 2);
    insert(text);

    setAlpha(settings.btnBgAlpha);
    // A key that has just been touched is drawn fully transparent for a moment (the feedback); it must still take
    // the next touch, or a letter typed twice in quick succession would fall through to the background.
    setHitTestable(true);
}

// ---- Keyboard

std::shared_ptr<Keyboard> Keyboard::create(const json& options, const std::shared_ptr<Group>& parent) {
    auto kb = std::make_shared<Keyboard>(Token{}, applyOptions(options), parent);
    kb->newDisplayGroup();
    return kb;
}

// Whether a parent was given is recorded once, so that a parent destroyed later can be told from
// none at all. It is read from m_parent because the parameter has been moved from by then; this
// depends on m_parent being declared before m_hasParent.
Keyboard::Keyboard(Token, Settings settings, std::weak_ptr<Group> parent)
    : m_settings(settings),
      m_state(settings.maxTextLength),
      m_parent(std::move(parent)),
      m_hasParent(!m_parent.expired()) {}

void Keyboard::setListener(Listener listener) {
    if (listener) m_listener = std::move(listener);
}

void Keyboard::newDisplayGroup() {
    m_displayGroup = std::make_shared<Group>();
    m_displayGroup->setAnchor(Anchor::TopLeft);
    m_displayGroup->setId("onScreenKeyboard");
    Group* into = nullptr;
    std::shared_ptr<Group> parent = m_parent.lock();
    if (m_hasParent)
        into = parent.get();  // a parent that has gone takes nothing, rather than the keys popping up elsewhere
    else if (auto* st = stage())
        into = &st->dialogLayer();
    // The group then stays outside the tree but still exists, so drawKeyBoard can fill it without
    // a null check.
    if (!into) return;
    into->insert(m_displayGroup);
    // The layouts are laid out in content coordinates: the group cancels out wherever its parent sits.
    const auto origin = m_displayGroup->localToContent({0, 0});
    // For a parent whose origin lies at (20, 100) in content coordinates the group moves to (-20,
    // -100). This is worked out once per group, so a parent that moves later carries the keys
    // along until the next redraw.
    m_displayGroup->setPosition(-origin.x, -origin.y);
}

void Keyboard::clearCurrentKeyBoard() {
    if (m_destroyed) return;
    if (m_displayGroup) m_displayGroup->removeSelf();
    m_bg.reset();
    newDisplayGroup();
}

void Keyboard::destroy() {
    if (m_destroyed) return;
    // Set before anything is removed; drawKeyBoard and clearCurrentKeyBoard test it, so a late
    // call cannot bring the keyboard back.
    m_destroyed = true;
    if (m_displayGroup) m_displayGroup->removeSelf();
    m_displayGroup.reset();
    m_bg.reset();
}

void Keyboard::drawKeyBoard(KeyBoardMode mode) {
    if (m_destroyed) return;
    clearCurrentKeyBoard();
    auto layout = layoutFor(mode, m_settings);
    if (!layout) return;
    // A switch key has already recorded this in press; a direct call from the owner has not.
    m_state.setMode(mode);

    const Bounds b = layout->background;
    m_bg = std::make_shared<Rect>(b.width, b.height);
    m_bg->setAnchor(Anchor::TopLeft);
    m_bg->setPosition(b.x, b.y);
    m_bg->setFill(kBackgroundFill);
    m_bg->setId("keyboardBackground");
    // Returning true claims the touch. The background goes in before the keys so that they lie
    // above it and it gets only the touches that miss them.
    m_bg->onTouch = [](const TouchEvent&) {
        print("Keyboard BG swallowing Touches!");
        return true;
    };
    m_displayGroup->insert(m_bg);
    for (const auto& place : layout->keys) m_displayGroup->insert(createButton(place));
}

// The handler holds the keyboard weakly: a strong pointer would close a cycle from keyboard to
// group to key and back, and none of them would be freed. Once the keyboard has gone, the key
// still claims its touches but does nothing.
std::shared_ptr<Key> Keyboard::createButton(const PlacedKey& place) {
    auto key = std::make_shared<Key>(place.label, place.info, place.box.width, place.box.height, m_settings);
    key->setPosition(place.box.x, place.box.y);
    // The key owns this handler, so the raw pointer lives as long as the handler can run; the keyboard may be
    // gone by then, which the weak pointer tells.
    key->onTouch = [weak = weak_from_this(), k = key.get()](const TouchEvent& e) {
        auto self = weak.lock();
        return self ? self->keyTouch(*k, e) : true;
    };
    return key;
}

// Jumps to the opacity extreme farther from the resting value and fades back, so the flash shows
// at any setting: a rest of 1 starts from 0, a rest of 0.3 starts from 1.
void Keyboard::feedback(Key& key) {
    const double rest = m_settings.btnBgAlpha;
    auto* transitions = platform::services().transitions;
    // An earlier fade still running on this key would compete with the new one for the same alpha.
    if (transitions && key.m_fade) transitions->cancel(key.m_fade);
    key.m_fade = 0;
    key.setAlpha(rest <= 0.5 ? 1 : 0);
    if (!transitions) {
        key.setAlpha(rest);
        return;
    }
    auto self = std::static_pointer_cast<Key>(key.shared_from_this());
    std::weak_ptr<Key> weak = self;
    key.m_fade = transitions->fadeTo(self, rest, kFeedbackMs, [weak] {
        // Clears the id of a finished fade so that the next touch does not try to cancel it. The
        // weak pointer keeps the callback from prolonging the life of a key whose layout has been
        // replaced.
        if (auto k = weak.lock()) k->m_fade = 0;
    });
}

bool Keyboard::keyTouch(Key& key, const TouchEvent& e) {
    auto* st = stage();
    // Focus is kept per touch id, so two fingers can hold two keys at once. Without a stage
    // nothing is ever captured, and the Ended branch then ignores the touch.
    const bool captured = st && st->focus(e.id) == &key;
    switch (e.phase) {
        case TouchPhase::Began:
            if (st) st->setFocus(&key, e.id);
            feedback(key);
            return true;
        case TouchPhase::Moved: return true;
        case TouchPhase::Ended:
            // Only the key a touch began on acts, wherever the finger is lifted; a touch that began elsewhere
            // (between the keys, or beside the keyboard) and slid onto a key types nothing.
            if (!captured) return true;
            // Released before the key acts, because the action may replace the layout or destroy
            // the keyboard and leave the focus on a removed key. captured being true also means st
            // is not null.
            st->setFocus(nullptr, e.id);
            return keyEnded(key.info(), e);
        case TouchPhase::Cancelled:
            // A cancelled touch gives up the focus but runs no key action.
            if (captured) st->setFocus(nullptr, e.id);
            return true;
    }
    return true;
}

// Runs the key's action on the state first, then at most one follow-up path: CANCEL ends in
// onCancel, and the listener is called only for keys that notify.
bool Keyboard::keyEnded(const KeyInfo& info, const TouchEvent& e) {
    // The owner may destroy the keyboard and drop it from inside the listener or onCancel.
    auto keepAlive = shared_from_this();
    KeyboardEvent event;
    event.phase = e.phase;
    event.touchId = e.id;
    event.x = e.x;
    event.y = e.y;
    event.target = info;

    KeyOutcome out;
    switch (info.action) {
        case KeyAction::Type:
            out.notify = info.notifies;
            // Goes through textUpdater so that touch and hardware keys share one limit check and
            // log line. The result does not affect notify, so the listener hears of a refused
            // character too.
            out.appended = textUpdater(event);
            break;
        case KeyAction::Delete:
            print("DEL pressed");
            out = m_state.press(info);
            break;
        case KeyAction::Cancel:
            print("Keyboard: CANCEL input");
            out = m_state.press(info);
            break;
        default: out = m_state.press(info); break;
    }
    // Drawing removes the pressed key from the display, so the steps after this use out and the
    // event's own copy of the key instead of info.
    if (out.drawLayout) drawKeyBoard(*out.drawLayout);
    if (out.cancel) {
        // Called through a copy, so the callback may replace or clear onCancel while it is
        // running.
        auto cancel = onCancel;
        if (cancel) cancel();
        return true;
    }
    if (out.notify) return userListenerCaller(event);
    return true;
}

bool Keyboard::textUpdater(const KeyboardEvent& event) {
    print("keyboard > textUpdater");
    return m_state.append(event.target.character);
}

void Keyboard::deleteLast() {
    print("DEL pressed");
    m_state.deleteLast();
}

bool Keyboard::userListenerCaller(const KeyboardEvent& event) {
    // With no listener the touch still counts as handled.
    if (!m_listener) return true;
    print("keyboard > userListenerCaller");
    KeyboardEvent e = event;
    e.key = e.target.character;
    auto listener = m_listener;  // the listener may replace itself
    return listener(e);
}

}  // namespace onScreenKeyboard
