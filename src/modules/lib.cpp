/*
 * Gives the app a time-stamped debug log, dumps of nested values, default key listeners, alerts, a
 * stack of scenes to go back to, and number checks and value copies. appDebug() swaps in a print
 * function that appends to Globals::PTDEBUGLOG, so it has to run with logging on before printed
 * lines are kept. pushReturn() puts a scene on Globals::sceneChain and popReturn() takes the
 * latest off and opens it; the default back listener gets there through defaultBack(). JSON is
 * turned into tables before it is dumped, so both kinds of value share one printer.
 */
#include "modules/lib.h"

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>

#include "modules/dialogs.h"
#include "modules/globalsettings.h"
#include "modules/language.h"
#include "platform/Clock.h"
#include "platform/Documents.h"
#include "platform/SceneManager.h"
#include "platform/Services.h"
#include "platform/Utf8.h"

bool g_bLogging = true;
DebugSwitches g_debug;
CharListener g_NumberListener;
CharListener g_AlphaListener;
ActionListener g_EnterListener;
ActionListener g_BackListener;

namespace lib {

namespace {

// Falls back to the real clock when no clock service is registered, so a line can be stamped
// without one.
std::int64_t nowSeconds() {
    if (auto* clock = platform::services().clock) return clock->unixSeconds();
    return platform::RealClock().unixSeconds();
}

// The console print as it was before the capture was first installed; kept so that installing the capture again
// (each test starts the app afresh) never chains two captures.
platform::PrintFunction& keptPrint() {
    static platform::PrintFunction kept;
    return kept;
}

std::string identification(const Value& v) {
    if (auto* t = std::get_if<TableRef>(&v)) return platform::identify(t->get());
    if (auto* f = std::get_if<platform::ObjectIdentity>(&v)) return f->text;
    return {};
}

// Text comes back without quotes and a table only as its identity; dumpEntries() adds the quotes
// and expands inner tables itself.
std::string valueText(const Value& v) {
    struct Visitor {
        std::string operator()(std::monostate) const { return "nil"; }
        std::string operator()(bool b) const { return b ? "true" : "false"; }
        std::string operator()(long long n) const { return std::to_string(n); }
        std::string operator()(double d) const { return platform::formatNumber(d); }
        std::string operator()(const std::string& s) const { return s; }
        std::string operator()(const TableRef& t) const { return platform::identify(t.get()); }
        std::string operator()(const platform::ObjectIdentity& o) const { return o.text; }
    };
    return std::visit(Visitor{}, v);
}

// The set is shared by the whole recursion and nothing is taken out of it, so a table is expanded
// once per dump. Meeting it again, through a cycle or a second key, prints a starred identity
// instead, which is what ends the recursion on a cycle.
void dumpEntries(const TableRef& table, const std::string& indent, std::set<const Table*>& seen) {
    if (!seen.insert(table.get()).second) {
        print(indent + "*" + platform::identify(table.get()));
        return;
    }
    const std::string holder = platform::identify(table.get());
    for (const auto& [key, value] : table->entries) {
        // The key's length sets the indent of what is nested under it. For "name" the text "[name]
        // => " takes 4 + 6 = 10 columns, so the closing brace goes 10 columns in, and the inner
        // entries 4 + 8 = 12.
        const std::size_t keyLen = utf8::len(key);
        if (auto* inner = std::get_if<TableRef>(&value)) {
            print(indent + "[" + key + "] => " + holder + " {");
            dumpEntries(*inner, indent + std::string(keyLen + 8, ' '), seen);
            print(indent + std::string(keyLen + 6, ' ') + "}");
        } else if (auto* text = std::get_if<std::string>(&value)) {
            print(indent + "[" + key + "] => \"" + *text + "\"");
        } else {
            print(indent + "[" + key + "] => " + valueText(value));
        }
    }
}

// A list becomes a table keyed by decimal texts from "1": [7, 8] gives "1" => 7 and "2" => 8.
// Entries keep the order of the JSON.
Value fromJson(const nlohmann::ordered_json& j) {
    if (j.is_object()) {
        auto t = Table::make();
        for (auto it = j.begin(); it != j.end(); ++it) t->entries.emplace_back(it.key(), fromJson(it.value()));
        return t;
    }
    if (j.is_array()) {
        auto t = Table::make();
        std::size_t i = 1;
        for (const auto& e : j) t->entries.emplace_back(std::to_string(i++), fromJson(e));
        return t;
    }
    // Only plain values get this far. A print argument has no table alternative, so it is a
    // different variant from Value and each alternative is carried across.
    auto arg = platform::makePrintArg(j);
    struct Visitor {
        Value operator()(std::monostate) const { return std::monostate{}; }
        Value operator()(bool b) const { return b; }
        Value operator()(long long n) const { return n; }
        Value operator()(double d) const { return d; }
        Value operator()(const std::string& s) const { return s; }
        Value operator()(const platform::ObjectIdentity& o) const { return o; }
    };
    return std::visit(Visitor{}, arg);
}

}  // namespace

// A known key keeps its place and only its value changes; a new key goes to the end. Dumps and
// copies follow this order.
void Table::set(std::string key, Value value) {
    for (auto& e : entries)
        if (e.first == key) {
            e.second = std::move(value);
            return;
        }
    entries.emplace_back(std::move(key), std::move(value));
}

// Modules print a great deal; the time stamp is formatted once per second, not once per line.
namespace {
std::int64_t cachedSecond = -1;
std::string cachedStamp;
}  // namespace

// Each value's text is written straight into the line, which is allocated once at its full length: the log keeps
// every line, so the line itself is the one allocation a printed line costs.
std::string logLine(std::int64_t unixSeconds, const std::vector<platform::PrintArg>& args) {
    // Tests for a different second, not a later one, so a clock set back also gets a fresh stamp.
    if (unixSeconds != cachedSecond) {
        cachedStamp = platform::formatLocalTime(unixSeconds, "%x %X") + "     ";
        cachedSecond = unixSeconds;
    }
    // An estimate for the reserve only: each argument takes a space plus its text, or 24 bytes
    // when it is neither a text nor an identity. For "ab" and 7 that is 3 + 25 = 28 bytes after
    // the stamp.
    std::size_t length = cachedStamp.size();
    for (const auto& a : args) {
        if (auto* s = std::get_if<std::string>(&a)) length += 1 + s->size();
        else if (auto* o = std::get_if<platform::ObjectIdentity>(&a)) length += 1 + o->text.size();
        else length += 1 + 24;
    }
    std::string line;
    line.reserve(length);
    line += cachedStamp;
    for (const auto& a : args) {
        line += ' ';
        if (auto* s = std::get_if<std::string>(&a)) {
            line += *s;
        } else if (auto* n = std::get_if<long long>(&a)) {
            // The longest 64-bit integer, with its sign, takes 20 characters, so the conversion
            // always fits and its error code needs no check.
            char buf[24];
            line.append(buf, std::to_chars(buf, buf + sizeof buf, *n).ptr);
        } else {
            line += platform::toText(a);
        }
    }
    return line;
}

void appDebug(bool on, bool console) {
    cachedSecond = -1;  // the time zone may have changed since the last start
    if (!keptPrint()) keptPrint() = platform::setPrintFunction(platform::consolePrint);
    // Both switches are captured by value, so changing them takes another call of appDebug(). With
    // on false nothing reaches the console either, whatever console says.
    platform::setPrintFunction([on, console](const std::vector<platform::PrintArg>& args) {
        if (!on) return;
        if (console) keptPrint()(args);
        Globals::PTDEBUGLOG.push_back(logLine(nowSeconds(), args));
    });
}

void print_r(const Value& value) {
    if (auto* table = std::get_if<TableRef>(&value)) {
        std::set<const Table*> seen;
        print(identification(value) + " {");
        dumpEntries(*table, "  ", seen);
        print("}");
    } else {
        print("  " + valueText(value));
    }
    // Without arguments the log line is just the stamp, which sets one dump apart from the next.
    print();
}

void print_r(const nlohmann::ordered_json& value) { print_r(fromJson(value)); }

void enterFunction(std::string_view name, std::string_view tag) {
    std::string line = ">> Entering: " + std::string(name.empty() ? "UNDEFINED" : name);
    if (!tag.empty()) line += " - (" + std::string(tag) + ")";
    print(line);
}

void exitFunction(std::string_view name, std::string_view tag) {
    // The second blank after "Exiting:" makes this prefix 13 characters long, like the one in
    // enterFunction(), so the names line up in the log.
    std::string line = "<< Exiting:  " + std::string(name.empty() ? "UNDEFINED" : name);
    if (!tag.empty()) line += " - (" + std::string(tag) + ")";
    print(line);
}

// The folder is ignored: the name alone decides. Without a documents service the answer is false.
bool doesFileExist(std::string_view fileName, Folder /*folder*/) {
    // Only a regular file counts: a link is never followed and a FIFO never opened (an open would wait for ever).
    auto* docs = platform::services().documents;
    const bool found = docs && docs->exists(fileName);
    if (!found && docs && docs->present(fileName)) print(std::string(fileName) + " is not a regular file");
    print((found ? "File found: " : "File does not exist: ") + std::string(fileName));
    return found;
}

}  // namespace lib

namespace lib {

void ignoreKey() {}

CharListener ignoreKeyListener() {
    return {"ignoreKey", [](const std::string&) {}};
}

ActionListener ignoreActionListener() {
    return {"ignoreKey", [] {}};
}

ActionListener defaultBackListener() { return {"defaultBack", [] { defaultBack(); }}; }

// Puts all four listeners back at once, so no handler of an earlier screen stays behind. Only the
// back key still does something.
void setDefaultListeners() {
    g_NumberListener = ignoreKeyListener();
    g_AlphaListener = ignoreKeyListener();
    g_EnterListener = ignoreActionListener();
    g_BackListener = defaultBackListener();
}

std::string identification(const CharListener& l) { return "function: " + (l.name.empty() ? "anonymous" : l.name); }
std::string identification(const ActionListener& l) {
    return "function: " + (l.name.empty() ? "anonymous" : l.name);
}

void nullOnComplete(const nlohmann::ordered_json&, const nlohmann::ordered_json&, const nlohmann::ordered_json&) {}

// Defaults apply only to options that are not set: an empty title or an empty button list that was
// given is passed on as it is. Without a handler a function that does nothing is used, so the
// dialog gets one to call either way.
void showAlert(const AlertOptions& options) {
    const std::string title = options.title.value_or(language::get(65));
    const std::string msg = options.msg.value_or(language::get(194));
    std::vector<std::string> buttons = options.buttons.value_or(std::vector<std::string>{"OK"});
    print("ALERTED USER: ", title, msg);
    dlgs::ReturnDetails details;
    details.functionToCall = options.handler ? options.handler : CompletionFunction(nullOnComplete);
    dlgs::Alert(details, title, msg, std::move(buttons));
}

// The parameters are wrapped under "params", the key popReturn() looks for; the two must agree.
void pushReturn(const std::string& name, const nlohmann::ordered_json& params) {
    Globals::sceneChain.push_back({name, nlohmann::ordered_json{{"params", params}}});
}

bool popReturn() {
    if (Globals::sceneChain.empty()) return false;
    // Copied, not referenced, because the entry is removed before the scene is opened. The chain
    // is then already shorter if the new scene pushes or pops. Without a scene service the entry
    // is still used up and the result is true.
    const Globals::SceneChainEntry entry = Globals::sceneChain.back();
    Globals::sceneChain.pop_back();
    if (auto* scenes = platform::services().scenes) {
        platform::SceneOptions options;
        // The entry is const, and indexing a const JSON object by a missing key is undefined, so
        // both tests must come first.
        if (entry.options.is_object() && entry.options.contains("params")) options.params = entry.options["params"];
        scenes->gotoScene(entry.name, options);
    }
    return true;
}

void defaultBack() {
    // Starts as an array so that an empty chain is dumped as an empty table, not as null. The dump
    // comes before the pop and so still shows the scene about to be opened.
    auto chain = nlohmann::ordered_json::array();
    for (const auto& e : Globals::sceneChain) chain.push_back({{"name", e.name}, {"options", e.options}});
    print_r(chain);
    popReturn();
}

}  // namespace lib

namespace lib {

namespace {
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The result is a view into the caller's text and must not outlive it.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}
}  // namespace

// Takes the whole text or nothing, apart from blanks around it. "-.5", "5.", "1e3" and "0x1F"
// pass; "", ".", "1e", "0x" and "12a" do not. Hexadecimal has no fraction or exponent here.
bool isNumeric(std::string_view code) {
    std::string_view s = trimmed(code);
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        i += 2;
        const std::size_t start = i;
        while (i < s.size() && isHex(s[i])) ++i;
        return i > start && i == s.size();
    }
    // Counts digits on both sides of the point, so one side may be empty but not both.
    std::size_t digits = 0;
    while (i < s.size() && isDigit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && isDigit(s[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        const std::size_t start = i;
        while (i < s.size() && isDigit(s[i])) ++i;
        if (i == start) return false;
    }
    return i == s.size();
}

// Gives 0 for a text that is not a number, so a caller who must tell "abc" from "0" has to ask
// isNumeric() first. That check also guarantees at least one character for the reads below.
double toNumber(std::string_view code) {
    if (!isNumeric(code)) return 0;
    // An own string, because strtod() needs a terminating null, which a view does not promise.
    std::string s(trimmed(code));
    bool negative = false;
    std::size_t i = 0;
    if (s[0] == '+' || s[0] == '-') negative = s[0] == '-', i = 1;
    if (s.size() > i + 1 && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        double v = 0;
        for (std::size_t k = i + 2; k < s.size(); ++k) {
            const char c = s[k];
            // Setting bit 0x20 turns a capital into its small letter, so 'F' and 'f' both give 15.
            // "-0x1F" runs 1, then 1 * 16 + 15 = 31, and returns -31.
            v = v * 16 + (isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
        }
        return negative ? -v : v;
    }
    return std::strtod(s.c_str(), nullptr);
}

// Weights run 3, 1, 3, 1 leftwards from the character before the check digit, and the length is
// not checked. "12345670" sums to 21 + 6 + 15 + 4 + 9 + 2 + 3 = 60; adding the check digit 0
// leaves a multiple of 10, so it passes.
bool CheckCheckDigitEAN(const std::optional<std::string>& code) {
    print("checking code on " + (code ? *code : std::string("nil :(")));
    if (!code || !isNumeric(*code)) {
        print("NAN");
        return false;
    }
    const std::string& c = *code;
    // Every character counts by its code minus 48, which is the digit itself for "0" to "9".
    const long long last = static_cast<unsigned char>(c.back()) - 48;
    long long sum = 0;
    int weight = 3;
    // The test lowers i before the body runs, so the check digit itself is skipped and a code of
    // one character has no rounds.
    for (std::size_t i = c.size() - 1; i-- > 0;) {
        sum += (static_cast<unsigned char>(c[i]) - 48) * weight;
        weight = weight == 3 ? 1 : 3;
    }
    return (sum + last) % 10 == 0;
}

namespace {
Value copyValue(const Value& v, std::map<const Table*, TableRef>& copies) {
    auto* t = std::get_if<TableRef>(&v);
    if (!t || !*t) return v;
    if (auto it = copies.find(t->get()); it != copies.end()) return it->second;
    auto copy = Table::make();
    // Recorded before the entries are copied: a table that contains itself then finds its own
    // copy, where otherwise the recursion would not end. A table held under two keys likewise
    // stays one shared table in the copy.
    copies[t->get()] = copy;
    for (const auto& [key, value] : (*t)->entries) copy->entries.emplace_back(key, copyValue(value, copies));
    return copy;
}
}  // namespace

Value deepCopy(const Value& value) {
    std::map<const Table*, TableRef> copies;
    return copyValue(value, copies);
}

// A JSON value owns all it contains, so plain copying is already deep.
nlohmann::ordered_json deepCopy(const nlohmann::ordered_json& value) { return value; }

}  // namespace lib
