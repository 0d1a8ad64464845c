#pragma once
// The on-screen keyboard: a touch keyboard across the lower part of the screen that collects a text. It has four
// layouts (small letters, capital letters, digits, signs), a fixed set of control keys, an optional maximum length
// counted in UTF-8 characters, and a listener through which its owner, the text prompt, learns of every edit and of
// completion. The keyboard never shows the text itself: the owner's listener does.
//
// Nothing typed on it reaches the log: the prompt may carry a password or the terminal access key, so the log lines
// here name what happened ("keyboard > textUpdater", "DEL pressed"), never the character or the text.
//
// How the text prompt uses it:
//
//   auto kb = onScreenKeyboard::Keyboard::create(onScreenKeyboard::textPromptOptions(40), dialogGroup);
//   kb->drawKeyBoard(onScreenKeyboard::KeyBoardMode::letters_small);
//   kb->setText(initialValue);                        // no length check, no listener call
//   std::weak_ptr<onScreenKeyboard::Keyboard> weak = kb;
//   kb->setListener([weak, field](const onScreenKeyboard::KeyboardEvent& e) {
//       auto k = weak.lock();
//       field->setText(k->getText());                 // every edit: read the text back
//       if (e.target.inputCompleted) { /* OK: escape k->getText() and close the prompt */ }
//       return true;
//   });
//   kb->onCancel = [...] { /* CANCEL: the prompt's cancel operation */ };
//
// The listener is called when a touch ends on a letter, digit, full stop, sign, space, DEL or OK key, after the
// key's own action (the character appended, the last character removed, nothing for OK). It is not called for
// SHIFT, the layout keys, CANCEL or the sign layout's ENTER (which appends a line feed silently; the owner's display
// catches up at the next notifying key). A character beyond the maximum is refused, but the listener still hears
// of the key. A touch belongs to the key it began on, wherever it ends; one that began between the keys does
// nothing, and the keyboard's background keeps every touch from what lies beneath. Capture the keyboard weakly in the listener and in onCancel: the keyboard holds both.
//
// Hardware keys go through the same maximum: for a typed character call
//   kb->textUpdater(onScreenKeyboard::KeyboardEvent::typed(c));   then give that event to your own listener;
// for Enter give your listener KeyboardEvent::completed() (whatever layout is showing).
//
// Removing it: kb->destroy(), then drop the pointer. Both are safe inside the listener and inside onCancel: the
// keyboard keeps itself alive until the touch that called them is handled, and its display objects leave the tree
// once the touch's dispatch is over.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config.h"
#include "platform/ui/Transition.h"
#include "platform/ui/display/Group.h"
#include "platform/ui/display/Rect.h"

namespace onScreenKeyboard {

// The layout identifiers (keyBoardMode).
enum class KeyBoardMode : int { letters_small = 1, letters_large = 2, numbers = 3, signs = 4 };

// The name of a layout as the log shows it ("letters_small"), "" for none.
std::string modeName(KeyBoardMode mode);

enum class KeyAction {
    Type,          // appends `character`
    Delete,        // removes the last character
    Complete,      // OK: nothing of its own; `inputCompleted` tells the listener
    SwitchLayout,  // draws `nextKeyboardStyle`
    Cancel,        // the owner's onCancel
};

// What a key carries: the text it types ("" for DEL, OK and the control keys), whether it is OK, the layout it
// switches to, and whether the listener hears of it.
struct KeyInfo {
    KeyAction action = KeyAction::Type;
    std::string character;
    bool inputCompleted = false;
    std::optional<KeyBoardMode> nextKeyboardStyle;
    bool notifies = true;
};

// The end of a touch on a key, as the listener receives it: `target` is the key; `key` is set to the key's
// character before the listener is called.
struct KeyboardEvent {
    platform::display::TouchPhase phase = platform::display::TouchPhase::Ended;
    int touchId = 0;
    double x = 0, y = 0;
    KeyInfo target;
    std::string key;

    // Events the owner makes up for hardware keys: a typed character, and the Enter that completes the entry.
    static KeyboardEvent typed(std::string character);
    static KeyboardEvent completed();
};

// Whatever the listener returns is returned for the touch.
using Listener = std::function<bool(const KeyboardEvent&)>;

// What pressing a key did to the state.
struct KeyOutcome {
    bool notify = false;                     // the listener is to hear of it
    bool appended = false;                   // a Type key's character went in (false when refused)
    bool completed = false;                  // OK
    bool cancel = false;                     // CANCEL
    std::optional<KeyBoardMode> drawLayout;  // the layout to draw now
};

// The keyboard's state without any drawing: the text with its maximum, and the layout showing.
class KeyboardState {
public:
    explicit KeyboardState(std::size_t maxTextLength = 0) : m_maxTextLength(maxTextLength) {}

    const std::string& text() const { return m_text; }
    // Replaces the text with no length check.
    void setText(std::string text) { m_text = std::move(text); }
    // Characters, not bytes.
    std::size_t length() const;

    // 0 means no limit.
    std::size_t maxTextLength() const { return m_maxTextLength; }
    void setMaxTextLength(std::size_t n) { m_maxTextLength = n; }
    // The text holds the maximum or more (never with no limit).
    bool isFull() const;

    // Appends character unless the text is already full; false when refused.
    bool append(std::string_view character);
    // Removes the last character, a multi-byte one whole; an empty text stays empty.
    void deleteLast();

    std::optional<KeyBoardMode> mode() const { return m_mode; }
    void setMode(KeyBoardMode mode) { m_mode = mode; }

    // A key's action at the end of its touch.
    KeyOutcome press(const KeyInfo& key);

    // The layout SHIFT leads to (small and capital letters swap), and the one the layout key of a layout leads to
    // (letters, digits, signs, small letters).
    static std::optional<KeyBoardMode> shifted(KeyBoardMode mode);
    static KeyBoardMode nextInCycle(KeyBoardMode mode);

private:
    std::string m_text;
    std::size_t m_maxTextLength = 0;
    std::optional<KeyBoardMode> m_mode;
};

// The instance fields that the options of `create` set, with their values before any option is applied.
struct Settings {
    double keySpace = 5;
    platform::display::Colour btnBgColor{0.5, 0.5, 0.5, 1};
    double btnBgAlpha = 0.6;
    platform::display::Colour btnFgColor{1, 1, 1, 1};
    double startX = 0, startY = config::contentHeight / 3.0;          // letters and signs
    double startX_num = 0, startY_num = config::contentHeight / 3.0;  // digits
    std::size_t maxTextLength = 0;
    bool ignoreOrientationChanges = false;
    // The area the layouts fill, in content coordinates: the keys span its width (less the layout's left margin on
    // both sides) and reach down to its bottom, so that a window of another shape than the content area shows the
    // keyboard flush with the bottom of what is visible.
    double areaLeft = 0, areaWidth = config::contentWidth, areaBottom = config::contentHeight;
};

// Applies the options record over base. An option of the wrong kind or out of range leaves its field as it was and
// logs "param NAME is wrong". Options: KEY_SPACE (number >= 0), BGCOLOR and FGCOLOR (exactly three numbers, each
// 0 to 1), ALPHA (0 to 1), START_Y, START_Y_num, START_X_num (numbers), MAX_TEXT_SIZE (number > 0),
// IGNORE_ORIENTATION_CHANGES (true or false; the keyboard never reacts to the device turning anyway), AREA_LEFT,
// AREA_BOTTOM (numbers) and AREA_WIDTH (number > 0).
Settings applyOptions(const nlohmann::ordered_json& options, Settings base = {});

// The options the text prompt creates its keyboard with, from the theme: keys 2 apart, toolbar-grey keys with
// light-blue labels at full opacity, across the visible area and down to its bottom, the letter and sign layouts
// from 0.6 of the visible height, the digits from 0.15 of the visible width, and the given maximum.
nlohmann::ordered_json textPromptOptions(std::size_t maxTextSize = 40);

// One key of a layout, placed by its top-left corner in content coordinates.
struct PlacedKey {
    std::string label;
    KeyInfo info;
    platform::display::Bounds box;
};

struct Layout {
    KeyBoardMode mode = KeyBoardMode::letters_small;
    platform::display::Bounds background;
    double keyWidth = 0, keyHeight = 0;  // k and h of the layout's ordinary keys
    std::vector<PlacedKey> keys;
};

// The keys and background of a layout. With n keys in the first row, R rows (the control row counted), left margin
// L, top T and gap s, in the area (x, width, bottom): k = (width - 2L - (n-1)s) / n, h = (bottom - T - Rs) / R; the
// first key is at x + L and the background spans from (x + L - s, T - s), (k + s)n + 2s wide and (h + s)R high. Nothing for an identifier that names no layout.
std::optional<Layout> layoutFor(KeyBoardMode mode, const Settings& settings);

// A drawn key: a rectangle with its label. Dumps show it as type "key" with its label as text.
class Key : public platform::display::Group {
public:
    Key(std::string label, KeyInfo info, double width, double height, const Settings& settings);
    std::string typeName() const override { return "key"; }
    const KeyInfo& info() const { return m_info; }
    const std::string& label() const { return m_labelText; }
    double width() const { return m_width; }
    double height() const { return m_height; }
    // The label's font size: from half the key's height down by 1 until it fits (see the source).
    double labelSize() const { return m_labelSize; }

    platform::display::Bounds localBox() const override { return {0, 0, m_width, m_height}; }
    platform::display::Bounds contentBounds() const override { return DisplayObject::contentBounds(); }
    std::string shownText() const override { return m_labelText; }
    std::optional<bool> enabledState() const override { return true; }

private:
    friend class Keyboard;
    std::string m_labelText;
    KeyInfo m_info;
    double m_width, m_height, m_labelSize = 0;
    platform::TransitionId m_fade = 0;
};

class Keyboard : public std::enable_shared_from_this<Keyboard> {
    struct Token {};

public:
    // `new`: a keyboard with an empty display group and no keys. Its groups go into parent (held weakly) or, with
    // none, at the top of the dialog layer, above everything drawn before them. Layouts are placed in content
    // coordinates whatever the parent's position; pass a plain group, not a clipping one.
    static std::shared_ptr<Keyboard> create(const nlohmann::ordered_json& options = nlohmann::ordered_json::object(),
                                            const std::shared_ptr<platform::display::Group>& parent = nullptr);
    Keyboard(Token, Settings settings, std::weak_ptr<platform::display::Group> parent);
    Keyboard(const Keyboard&) = delete;
    Keyboard& operator=(const Keyboard&) = delete;

    // An empty function is ignored: the listener stays as it was.
    void setListener(Listener listener);
    const std::string& getText() const { return m_state.text(); }
    // Replaces the text: no length check, no listener call, nothing redrawn.
    void setText(std::string text) { m_state.setText(std::move(text)); }

    // Removes the current layout and draws mode in a fresh group. An identifier that names no layout leaves the
    // keyboard empty and the current layout as it was recorded.
    void drawKeyBoard(KeyBoardMode mode);
    // Removes the display group with everything in it and starts a new empty one.
    void clearCurrentKeyBoard();
    // Removes the keyboard from the display; nothing is drawn by it afterwards.
    void destroy();

    // Appends the event's character unless the text is full ("keyboard > textUpdater"); true when it went in.
    // The text prompt calls it for hardware keys; it calls no listener.
    bool textUpdater(const KeyboardEvent& event);
    // Removes the last character as DEL does ("DEL pressed"), for a hardware Backspace; it calls no listener.
    void deleteLast();

    // Called by the CANCEL key (letters and digits), after the log line "Keyboard: CANCEL input"; the listener is
    // not called.
    std::function<void()> onCancel;

    std::optional<KeyBoardMode> currentKeyboardMode() const { return m_state.mode(); }
    const KeyboardState& state() const { return m_state; }
    const Settings& settings() const { return m_settings; }
    // The group holding the current layout's background and keys (none after destroy).
    std::shared_ptr<platform::display::Group> displayGroup() const { return m_displayGroup; }
    std::shared_ptr<platform::display::Rect> background() const { return m_bg; }

private:
    void newDisplayGroup();
    std::shared_ptr<Key> createButton(const PlacedKey& place);
    bool keyTouch(Key& key, const platform::display::TouchEvent& e);
    bool keyEnded(const KeyInfo& info, const platform::display::TouchEvent& e);
    bool userListenerCaller(const KeyboardEvent& event);
    void feedback(Key& key);

    Settings m_settings;
    KeyboardState m_state;
    Listener m_listener;
    std::weak_ptr<platform::display::Group> m_parent;
    bool m_hasParent = false;
    bool m_destroyed = false;
    std::shared_ptr<platform::display::Group> m_displayGroup;
    std::shared_ptr<platform::display::Rect> m_bg;
};

}  // namespace onScreenKeyboard
