#include "modules/lib.h"

#include <fcntl.h>
#include <unistd.h>

#include <set>

#include "modules/globalsettings.h"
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

void dumpEntries(const TableRef& table, const std::string& indent, std::set<const Table*>& seen) {
    if (!seen.insert(table.get()).second) {
        print(indent + "*" + platform::identify(table.get()));
        return;
    }
    const std::string holder = platform::identify(table.get());
    for (const auto& [key, value] : table->entries) {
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

void Table::set(std::string key, Value value) {
    for (auto& e : entries)
        if (e.first == key) {
            e.second = std::move(value);
            return;
        }
    entries.emplace_back(std::move(key), std::move(value));
}

std::string logLine(std::int64_t unixSeconds, const std::vector<platform::PrintArg>& args) {
    std::string line = platform::formatLocalTime(unixSeconds, "%x %X") + "     ";
    for (const auto& a : args) {
        line += ' ';
        line += platform::toText(a);
    }
    return line;
}

void appDebug(bool on) {
    if (!keptPrint()) keptPrint() = platform::setPrintFunction(platform::consolePrint);
    platform::setPrintFunction([on](const std::vector<platform::PrintArg>& args) {
        if (!on) return;
        keptPrint()(args);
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
    print();
}

void print_r(const nlohmann::ordered_json& value) { print_r(fromJson(value)); }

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
    bool found = false;
    if (auto* docs = platform::services().documents) {
        if (auto path = docs->pathFor(fileName)) {
            int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                found = true;
                ::close(fd);
            }
        }
    }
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

void pushReturn(const std::string& name, const nlohmann::ordered_json& params) {
    Globals::sceneChain.push_back({name, nlohmann::ordered_json{{"params", params}}});
}

void defaultBack() {
    auto chain = nlohmann::ordered_json::array();
    for (const auto& e : Globals::sceneChain) chain.push_back({{"name", e.name}, {"options", e.options}});
    print_r(chain);
    if (Globals::sceneChain.empty()) return;
    const Globals::SceneChainEntry entry = Globals::sceneChain.back();
    Globals::sceneChain.pop_back();
    if (auto* scenes = platform::services().scenes) {
        platform::SceneOptions options;
        if (entry.options.is_object() && entry.options.contains("params")) options.params = entry.options["params"];
        scenes->gotoScene(entry.name, options);
    }
}

}  // namespace lib
