#include "platform/Print.h"

#include <cmath>
#include <cstdio>
#include <iostream>

namespace platform {

namespace {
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
    if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buf[64];
    if (value == std::floor(value) && std::fabs(value) < 1e15) {
        std::snprintf(buf, sizeof buf, "%.0f", value);
        if (std::string_view(buf) == "-0") return "0";
    } else {
        std::snprintf(buf, sizeof buf, "%.14g", value);
    }
    return buf;
}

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
            if (u <= static_cast<unsigned long long>(INT64_MAX)) return static_cast<long long>(u);
            return static_cast<double>(u);
        }
        case nlohmann::json::value_t::number_float: return v.get<double>();
        case nlohmann::json::value_t::string: return v.get<std::string>();
        default: return ObjectIdentity{identify(&v)};
    }
}

std::string toText(const nlohmann::ordered_json& value) { return toText(makePrintArg(value)); }

PrintFunction setPrintFunction(PrintFunction fn) {
    PrintFunction old = std::move(currentPrint());
    currentPrint() = fn ? std::move(fn) : PrintFunction(consolePrint);
    return old;
}

void consolePrint(const std::vector<PrintArg>& args) {
    std::string line;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i) line += '\t';
        line += toText(args[i]);
    }
    line += '\n';
    // Not flushed here: printing must stay cheap, and the event loop flushes the console each time it goes idle.
    std::fwrite(line.data(), 1, line.size(), stdout);
}

void printValues(const std::vector<PrintArg>& args) { currentPrint()(args); }

}  // namespace platform
