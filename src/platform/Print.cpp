/*
 * Turns values into text and sends each printed line through one replaceable function. JSON values
 * are first reduced to the variant's simple kinds, which then take their text form. Until another
 * function is set, lines go to standard output, with the values joined by tabs.
 */
#include "platform/Print.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <iostream>

namespace platform {

namespace {
// Held in a function so that it is initialised on first use, even when something prints during
// static initialisation.
PrintFunction& currentPrint() {
    static PrintFunction fn = consolePrint;
    return fn;
}
}  // namespace

std::string identify(const void* address, std::string_view kind) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%p", address);
    return std::string(kind) + ": " + buf;
}

std::string formatNumber(double value) {
    // NaN and infinity are spelled out first because printf's text for them varies between C
    // libraries.
    if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buf[64];
    // Whole numbers below 1e15 keep all their digits, where %.14g would round a 15-digit one:
    // 100000 gives "100000", while 1e15 gives "1e+15".
    if (value == std::floor(value) && std::fabs(value) < 1e15) {
        std::snprintf(buf, sizeof buf, "%.0f", value);
        // Negative zero passes the whole-number test and prints as "-0"; a value such as -0.4 goes
        // to the other branch and keeps its sign.
        if (std::string_view(buf) == "-0") return "0";
    } else {
        std::snprintf(buf, sizeof buf, "%.14g", value);
    }
    return buf;
}

namespace {
// The text form of one value, appended where it is wanted rather than made as a text of its own first.
void appendText(std::string& out, const PrintArg& arg) {
    // Must give the same text as the visitor in toText, or a console line would differ from the
    // text made there.
    struct Visitor {
        std::string& out;
        void operator()(std::monostate) const { out += "nil"; }
        void operator()(bool v) const { out += v ? "true" : "false"; }
        void operator()(long long v) const {
            char buf[24];
            // The longest value, the minimum with its sign, takes 20 characters, so the conversion
            // fits. It writes no terminator, hence the append up to the returned end.
            out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
        }
        void operator()(double v) const { out += formatNumber(v); }
        void operator()(const std::string& v) const { out += v; }
        void operator()(const ObjectIdentity& v) const { out += v.text; }
    };
    std::visit(Visitor{out}, arg);
}
}  // namespace

std::string toText(const PrintArg& arg) {
    struct Visitor {
        std::string operator()(std::monostate) const { return "nil"; }
        std::string operator()(bool v) const { return v ? "true" : "false"; }
        std::string operator()(long long v) const { return std::to_string(v); }
        std::string operator()(double v) const { return formatNumber(v); }
        std::string operator()(const std::string& v) const { return v; }
        std::string operator()(const ObjectIdentity& v) const { return v.text; }
    };
    return std::visit(Visitor{}, arg);
}

PrintArg makePrintArg(const nlohmann::ordered_json& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::null:
        case nlohmann::json::value_t::discarded: return std::monostate{};
        case nlohmann::json::value_t::boolean: return v.get<bool>();
        case nlohmann::json::value_t::number_integer: return v.get<long long>();
        case nlohmann::json::value_t::number_unsigned: {
            auto u = v.get<unsigned long long>();
            // Beyond the signed range the value becomes a double and loses digits:
            // 18446744073709551615 prints as "1.844674407371e+19".
            if (u <= static_cast<unsigned long long>(INT64_MAX)) return static_cast<long long>(u);
            return static_cast<double>(u);
        }
        case nlohmann::json::value_t::number_float: return v.get<double>();
        case nlohmann::json::value_t::string: return v.get<std::string>();
        // Objects and arrays are named by their address, not their content, so an equal copy
        // elsewhere gets a different name.
        default: return ObjectIdentity{identify(&v)};
    }
}

std::string toText(const nlohmann::ordered_json& value) { return toText(makePrintArg(value)); }

PrintFunction setPrintFunction(PrintFunction fn) {
    PrintFunction old = std::move(currentPrint());
    // An empty function restores the console print, so printValues always has something to call.
    currentPrint() = fn ? std::move(fn) : PrintFunction(consolePrint);
    return old;
}

void consolePrint(const std::vector<PrintArg>& args) {
    // One buffer per thread, kept from line to line: a line costs no allocation once the buffer has grown.
    thread_local std::string line;
    line.clear();
    for (std::size_t i = 0; i < args.size(); ++i) {
        // The tab goes before every value but the first; an empty list still prints a newline.
        if (i) line += '\t';
        appendText(line, args[i]);
    }
    line += '\n';
    // Not flushed here: printing must stay cheap, and the event loop flushes the console each time it goes idle.
    std::fwrite(line.data(), 1, line.size(), stdout);
    if (line.capacity() > 65536) std::string().swap(line);  // a rare long line does not stay allocated
}

void printValues(const std::vector<PrintArg>& args) { currentPrint()(args); }

}  // namespace platform
