#include "modules/core/lib.h"

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>

#include "modules/core/language.h"
#include "modules/core/logBuffer.h"
#include "modules/core/screenChain.h"
#include "platform/os/Clock.h"
#include "platform/os/Documents.h"
#include "platform/os/Services.h"
#include "platform/os/Utf8.h"
#include "platform/ui/SceneManager.h"

namespace lib {

namespace {

// Everything of lib that changes while the application runs; start() and stop() replace it as a whole.
struct State {
    bool logging = true;
    DebugSwitches debug;
    CharListener number, alpha;
    ActionListener enter, back;
    // The tokens of the KeySlots not yet released.
    std::set<std::uint64_t> liveSlotTokens;
    // Modules print a great deal; the time stamp is formatted once per second, not once per line.
    std::int64_t cachedSecond = -1;
    std::string cachedStamp;
};
State g_state;

}  // namespace

}  // namespace lib

bool& g_bLogging = lib::g_state.logging;
DebugSwitches& g_debug = lib::g_state.debug;
CharListener& g_NumberListener = lib::g_state.number;
CharListener& g_AlphaListener = lib::g_state.alpha;
ActionListener& g_EnterListener = lib::g_state.enter;
ActionListener& g_BackListener = lib::g_state.back;

namespace lib {

namespace {

std::int64_t& cachedSecond = g_state.cachedSecond;
std::string& cachedStamp = g_state.cachedStamp;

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

// The dump walks records of two kinds, the log's own tables and JSON values, the same way. A record's identity is
// its address; a JSON list's entries are keyed by their position from 1.
const Table* recordOf(const Value& v) {
    auto* t = std::get_if<TableRef>(&v);
    return t ? t->get() : nullptr;
}
const nlohmann::ordered_json* recordOf(const nlohmann::ordered_json& j) { return j.is_structured() ? &j : nullptr; }

std::size_t entryCount(const Table& t) { return t.entries.size(); }
std::size_t entryCount(const nlohmann::ordered_json& j) { return j.size(); }

// Calls fn(key, value) for each entry until it returns false.
template <class F>
void eachEntry(const Table& t, F&& fn) {
    for (const auto& [key, value] : t.entries)
        if (!fn(key, value)) return;
}
template <class F>
void eachEntry(const nlohmann::ordered_json& j, F&& fn) {
    if (j.is_object()) {
        for (auto it = j.begin(); it != j.end(); ++it)
            if (!fn(it.key(), it.value())) return;
    } else {
        std::size_t i = 1;
        for (const auto& e : j)
            if (!fn(std::to_string(i++), e)) return;
    }
}

std::string scalarText(const Value& v) {
    if (auto* text = std::get_if<std::string>(&v)) return "\"" + *text + "\"";
    return valueText(v);
}
std::string scalarText(const nlohmann::ordered_json& j) {
    if (j.is_string()) return "\"" + j.get_ref<const std::string&>() + "\"";
    return platform::toText(j);
}
std::string plainText(const Value& v) { return valueText(v); }
std::string plainText(const nlohmann::ordered_json& j) { return platform::toText(j); }

// A dump stays readable and cheap whatever it is given (an answer nested 100,000 deep, a list of a million
// entries): records below maxDumpDepth are not opened, and after maxDumpLines lines the rest is only counted.
constexpr int maxDumpDepth = 16;
constexpr std::size_t maxDumpLines = 1000;

struct Dump {
    std::set<const void*> seen;
    std::size_t linesLeft = maxDumpLines;
    std::size_t notShown = 0;  // entries left out once the lines ran out

    void line(const std::string& text) {
        print(text);
        if (linesLeft) --linesLeft;
    }

    // The entries under a value, down to the depth where the dump stops opening records.
    template <class Node>
    static std::size_t countUnder(const Node& value, int depth) {
        const auto* record = recordOf(value);
        if (!record || depth > maxDumpDepth) return 0;
        std::size_t n = 0;
        eachEntry(*record, [&](const std::string&, const auto& inner) {
            n += 1 + countUnder(inner, depth + 1);
            return true;
        });
        return n;
    }

    template <class Record>
    void entries(const Record& record, const std::string& indent, int depth) {
        if (!seen.insert(&record).second) {
            line(indent + "*" + platform::identify(&record));
            return;
        }
        const std::string holder = platform::identify(&record);
        eachEntry(record, [&](const std::string& key, const auto& value) {
            if (linesLeft == 0) {
                notShown += 1 + countUnder(value, depth + 1);
                return true;
            }
            const std::size_t keyLen = utf8::len(key);
            if (const auto* inner = recordOf(value)) {
                line(indent + "[" + key + "] => " + holder + " {");
                const std::string innerIndent = indent + std::string(keyLen + 8, ' ');
                if (depth + 1 > maxDumpDepth)
                    line(innerIndent + "... (" + std::to_string(entryCount(*inner)) + " more, nested too deep)");
                else
                    entries(*inner, innerIndent, depth + 1);
                line(indent + std::string(keyLen + 6, ' ') + "}");
            } else {
                line(indent + "[" + key + "] => " + scalarText(value));
            }
            return true;
        });
    }

    template <class Node>
    void top(const Node& value) {
        if (const auto* record = recordOf(value)) {
            line(platform::identify(record) + " {");
            entries(*record, "  ", 1);
            if (notShown) line("  ... (" + std::to_string(notShown) + " more)");
            line("}");
        } else {
            line("  " + plainText(value));
        }
        print();
    }
};

}  // namespace

void Table::set(std::string key, Value value) {
    for (auto& e : entries)
        if (e.first == key) {
            e.second = std::move(value);
            return;
        }
    entries.emplace_back(std::move(key), std::move(value));
}

// Each value's text is written straight into the line, which is allocated once at its full length: the log keeps
// every line, so the line itself is the one allocation a printed line costs.
std::string logLine(std::int64_t unixSeconds, const std::vector<platform::PrintArg>& args) {
    if (unixSeconds != cachedSecond) {
        cachedStamp = platform::formatLocalTime(unixSeconds, "%x %X") + "     ";
        cachedSecond = unixSeconds;
    }
    std::size_t length = cachedStamp.size();
    for (const auto& a : args) {
        if (auto* s = std::get_if<std::string>(&a))
            length += 1 + s->size();
        else if (auto* o = std::get_if<platform::ObjectIdentity>(&a))
            length += 1 + o->text.size();
        else
            length += 1 + 24;
    }
    std::string line;
    line.reserve(length);
    line += cachedStamp;
    for (const auto& a : args) {
        line += ' ';
        if (auto* s = std::get_if<std::string>(&a)) {
            line += *s;
        } else if (auto* n = std::get_if<long long>(&a)) {
            char buf[24];
            line.append(buf, std::to_chars(buf, buf + sizeof buf, *n).ptr);
        } else {
            line += platform::toText(a);
        }
    }
    return line;
}

void start() { stop(); }

void stop() {
    // The slots' handlers may hold screens and dialogs; they go once the fresh state is in place.
    State gone = std::exchange(g_state, State{});
}

void appDebug(bool on, bool console) {
    cachedSecond = -1;  // the time zone may have changed since the last start
    if (!keptPrint()) keptPrint() = platform::setPrintFunction(platform::consolePrint);
    platform::setPrintFunction([on, console](const std::vector<platform::PrintArg>& args) {
        if (!on) return;
        // Every printed line passes here, so this is where text from outside (a back-office message, a scanner's
        // bytes) is made harmless for the console and the file: escaped control characters, a bounded length.
        const auto bounded = platform::boundedForLog(args);
        const auto& line = bounded ? *bounded : args;
        if (console) keptPrint()(line);
        logBuffer::record.PTDEBUGLOG.push_back(logLine(nowSeconds(), line));
    });
}

void appDebugEnd() {
    if (keptPrint()) platform::setPrintFunction(keptPrint());
}

void print_r(const Value& value) { Dump().top(value); }

void print_r(const nlohmann::ordered_json& value) { Dump().top(value); }

void enterFunction(std::string_view name, std::string_view tag) {
    std::string line = ">> Entering: " + std::string(name.empty() ? "UNDEFINED" : name);
    if (!tag.empty()) line += " - (" + std::string(tag) + ")";
    print(line);
}

void exitFunction(std::string_view name, std::string_view tag) {
    std::string line = "<< Exiting:  " + std::string(name.empty() ? "UNDEFINED" : name);
    if (!tag.empty()) line += " - (" + std::string(tag) + ")";
    print(line);
}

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

ActionListener defaultBackListener() {
    return {"defaultBack", [] { defaultBack(); }};
}

void setDefaultListeners() {
    g_NumberListener = ignoreKeyListener();
    g_AlphaListener = ignoreKeyListener();
    g_EnterListener = ignoreActionListener();
    g_BackListener = defaultBackListener();
}

namespace {

// Tokens are unique in the process: one of an application that has ended never matches a handler of the next.
std::uint64_t nextSlotToken() {
    static std::uint64_t last = 0;
    return ++last;
}

bool released(std::uint64_t owner) { return owner != 0 && g_state.liveSlotTokens.count(owner) == 0; }

}  // namespace

KeySlots::KeySlots() : m_token(nextSlotToken()) {}

KeySlots::~KeySlots() { release(); }

void KeySlots::setNumber(CharListener listener) {
    g_state.liveSlotTokens.insert(m_token);  // filling a slot again after a release takes the token back
    listener.owner = m_token;
    g_NumberListener = std::move(listener);
}

void KeySlots::setAlpha(CharListener listener) {
    g_state.liveSlotTokens.insert(m_token);
    listener.owner = m_token;
    g_AlphaListener = std::move(listener);
}

void KeySlots::setEnter(ActionListener listener) {
    g_state.liveSlotTokens.insert(m_token);
    listener.owner = m_token;
    g_EnterListener = std::move(listener);
}

void KeySlots::setBack(ActionListener listener) {
    g_state.liveSlotTokens.insert(m_token);
    listener.owner = m_token;
    g_BackListener = std::move(listener);
}

void KeySlots::release() {
    g_state.liveSlotTokens.erase(m_token);
    if (holds(g_NumberListener)) g_NumberListener = ignoreKeyListener();
    if (holds(g_AlphaListener)) g_AlphaListener = ignoreKeyListener();
    if (holds(g_EnterListener)) g_EnterListener = ignoreActionListener();
    if (holds(g_BackListener)) g_BackListener = defaultBackListener();
}

CharListener handBack(CharListener saved) { return released(saved.owner) ? ignoreKeyListener() : std::move(saved); }

ActionListener handBackEnter(ActionListener saved) {
    return released(saved.owner) ? ignoreActionListener() : std::move(saved);
}

ActionListener handBackBack(ActionListener saved) {
    return released(saved.owner) ? defaultBackListener() : std::move(saved);
}

std::string identification(const CharListener& l) { return "function: " + (l.name.empty() ? "anonymous" : l.name); }
std::string identification(const ActionListener& l) { return "function: " + (l.name.empty() ? "anonymous" : l.name); }

void nullOnComplete(const nlohmann::ordered_json&, const nlohmann::ordered_json&, const nlohmann::ordered_json&) {}

void pushReturn(const std::string& name, const nlohmann::ordered_json& params) {
    screenChain::record.sceneChain.push_back({name, nlohmann::ordered_json{{"params", params}}});
}

bool popReturn() {
    if (screenChain::record.sceneChain.empty()) return false;
    const screenChain::Entry entry = screenChain::record.sceneChain.back();
    screenChain::record.sceneChain.pop_back();
    if (auto* scenes = platform::services().scenes) {
        platform::SceneOptions options;
        if (entry.options.is_object() && entry.options.contains("params")) options.params = entry.options["params"];
        scenes->gotoScene(entry.name, options);
    }
    return true;
}

void defaultBack() {
    auto chain = nlohmann::ordered_json::array();
    for (const auto& e : screenChain::record.sceneChain) chain.push_back({{"name", e.name}, {"options", e.options}});
    print_r(chain);
    popReturn();
}

}  // namespace lib

namespace lib {

namespace {
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}
}  // namespace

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

double toNumber(std::string_view code) {
    if (!isNumeric(code)) return 0;
    std::string s(trimmed(code));
    bool negative = false;
    std::size_t i = 0;
    if (s[0] == '+' || s[0] == '-') negative = s[0] == '-', i = 1;
    if (s.size() > i + 1 && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        double v = 0;
        for (std::size_t k = i + 2; k < s.size(); ++k) {
            const char c = s[k];
            v = v * 16 + (isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
        }
        return negative ? -v : v;
    }
    return std::strtod(s.c_str(), nullptr);
}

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
    copies[t->get()] = copy;
    for (const auto& [key, value] : (*t)->entries) copy->entries.emplace_back(key, copyValue(value, copies));
    return copy;
}
}  // namespace

Value deepCopy(const Value& value) {
    std::map<const Table*, TableRef> copies;
    return copyValue(value, copies);
}

nlohmann::ordered_json deepCopy(const nlohmann::ordered_json& value) { return value; }

}  // namespace lib
