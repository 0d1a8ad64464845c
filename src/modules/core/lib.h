#pragma once
// General helpers every module uses: the print capture of the diagnostics log, the table dump, the function entry
// and exit lines, and the file existence test.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/os/Print.h"

// The logging switch: whether printed lines reach the console and the log at all, and whether the log-save timer
// runs. On at start-up.
extern bool& g_bLogging;

// The build switches for diagnostics; `keyboard` adds the key handler's diagnostic lines.
struct DebugSwitches {
    bool keyboard = true;
};
extern DebugSwitches& g_debug;

// A listener slot holds one handler with a name, so that the log can say which handler a key was passed to, and
// the token of the lib::KeySlots that installed it (0 for the defaults, the prompts' and the camera's handlers).
struct CharListener {
    std::string name;
    std::function<void(const std::string&)> fn;
    std::uint64_t owner = 0;
    void operator()(const std::string& c) const {
        if (fn) fn(c);
    }
};

struct ActionListener {
    std::string name;
    std::function<void()> fn;
    std::uint64_t owner = 0;
    // An Enter handler that ends a code: drops the code collected so far, for an Enter or Back that an alert took
    // (the key that would have ended it).
    std::function<void()> drop = nullptr;
    void operator()() const {
        if (fn) fn();
    }
};

// The four slots through which hardware keys (and the network scanner) reach whatever is in front.
extern CharListener& g_NumberListener;  // a digit; the network scanner passes every character of its line here
extern CharListener& g_AlphaListener;   // a letter, upper case while Shift is held
extern ActionListener& g_EnterListener;
extern ActionListener& g_BackListener;

namespace lib {

using platform::print;

// The switches, the listener slots and the log line's time stamp, made afresh for an application (the switches on,
// the slots empty) and wiped at its end.
void start();
void stop();

// Installs the print capture: with the switch on, each printed line goes to the console as before and, time-stamped,
// into the log buffer (logBuffer::record.PTDEBUGLOG); with it off, printing does nothing at all.
void appDebug(bool on, bool console = true);
// Takes the capture away again: printing reaches the console as it did before the capture was installed.
void appDebugEnd();

// The buffered form of one printed line: local "%x %X", five spaces, then one space and the text of each value.
std::string logLine(std::int64_t unixSeconds, const std::vector<platform::PrintArg>& args);

// A record with identity, for the table dump: entries keep their order, and a record may hold itself.
struct Table;
using TableRef = std::shared_ptr<Table>;
using Value = std::variant<std::monostate, bool, long long, double, std::string, TableRef, platform::ObjectIdentity>;

struct Table {
    std::vector<std::pair<std::string, Value>> entries;
    void set(std::string key, Value value);
    static TableRef make() { return std::make_shared<Table>(); }
};

// Prints a dump of value: a record's entries one per line, nested records indented, a record met twice as "*".
void print_r(const Value& value);
void print_r(const nlohmann::ordered_json& value);

// ">> Entering: NAME - (TAG)" and "<< Exiting:  NAME - (TAG)"; the name is "UNDEFINED" when none is given.
void enterFunction(std::string_view name = {}, std::string_view tag = {});
void exitFunction(std::string_view name = {}, std::string_view tag = {});

enum class Folder { Documents };

// The default handlers of the listener slots.
CharListener ignoreKeyListener();
ActionListener ignoreActionListener();
ActionListener defaultBackListener();
// Puts the four defaults into the slots.
void setDefaultListeners();
// The slots a screen fills, given back by the token that filled them, never by a handler's name: release() (and the
// token's end) puts the default into every slot that still holds a handler this token installed, and leaves a slot
// another handler has taken since (a prompt's, the camera's) as it is. A handler of a released token that a prompt
// or the camera had saved aside is not put back when they close (see handBack).
class KeySlots {
public:
    KeySlots();
    ~KeySlots();
    KeySlots(const KeySlots&) = delete;
    KeySlots& operator=(const KeySlots&) = delete;

    void setNumber(CharListener listener);
    void setAlpha(CharListener listener);
    void setEnter(ActionListener listener);
    void setBack(ActionListener listener);
    // Whether the slot holds a handler this token installed.
    bool holds(const CharListener& slot) const { return slot.owner == m_token; }
    bool holds(const ActionListener& slot) const { return slot.owner == m_token; }
    void release();

private:
    std::uint64_t m_token;
};

// What a prompt or the camera puts back into a slot it had taken: the handler it saved, or the slot's default when
// the token that installed that handler has been released meanwhile (its screen has gone).
CharListener handBack(CharListener saved);
ActionListener handBackEnter(ActionListener saved);
ActionListener handBackBack(ActionListener saved);

// "function: NAME": how a slot's handler is named in the log.
std::string identification(const CharListener& l);
std::string identification(const ActionListener& l);

// A code is numeric when it reads as a number as a whole: an optional sign, decimal digits with an optional decimal
// point and exponent, or a hexadecimal number with a leading "0x", with blanks allowed before and after.
bool isNumeric(std::string_view code);
// The value of a numeric text (0 when it is not numeric).
double toNumber(std::string_view code);

// The modulo-10 check digit of EAN-8, UPC-A, EAN-13 and ITF-14 codes, applied to a numeric code of any length.
bool CheckCheckDigitEAN(const std::optional<std::string>& code);

// A copy of value in which every nested record is copied too; a record met more than once (one that holds itself
// included) is copied once and the copy shared the same way.
Value deepCopy(const Value& value);
nlohmann::ordered_json deepCopy(const nlohmann::ordered_json& value);

// Takes one optional character and does nothing.
void ignoreKey();
// Pops the last entry of sceneChain and goes to the screen it names with its options; false when it is empty.
bool popReturn();
// Dumps sceneChain to the log; then, unless it is empty, pops its last entry and goes to the screen it names.
void defaultBack();

// What a dialog calls when it has closed: its value (null for none), then Arg1 and Arg2 of the caller's completion
// record.
using CompletionFunction = std::function<void(const nlohmann::ordered_json& value, const nlohmann::ordered_json& arg1,
                                              const nlohmann::ordered_json& arg2)>;
// The completion that does nothing: an alert's when its caller gives none.
void nullOnComplete(const nlohmann::ordered_json& value = {}, const nlohmann::ordered_json& arg1 = {},
                    const nlohmann::ordered_json& arg2 = {});

// showAlert, which opens the alert, is declared in modules/dialogs/dialogs.h beside it.

// Pushes a return entry for the screen name, shown with params, onto sceneChain.
void pushReturn(const std::string& name, const nlohmann::ordered_json& params = nlohmann::ordered_json::object());

// True when a regular file of that name is there (a link or a FIFO is not, and the log says it is not a regular
// file); logs "File found: " or "File does not exist: " and the name.
bool doesFileExist(std::string_view fileName, Folder folder = Folder::Documents);

}  // namespace lib
