#pragma once
// Queries over a dump of the display tree (platform::display::dumpTree): the dialog layer, and the nodes that
// satisfy a test, in drawing order.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ui/display/Renderer.h"
#include "support/TestApp.h"

namespace test {

using json = nlohmann::ordered_json;

// The dialog layer of the display tree, as a dump.
inline json dialogLayer(TestApp& t) {
    const json tree = platform::display::dumpTree(t.application().stage());
    for (const auto& layer : tree["children"])
        if (layer.value("id", "") == "dialogs") return layer;
    ADD_FAILURE() << "no dialog layer";
    return json::object();
}

inline void collect(const json& node, const std::function<bool(const json&)>& pred, std::vector<json>& out) {
    if (pred(node)) out.push_back(node);
    if (node.contains("children"))
        for (const auto& c : node["children"]) collect(c, pred, out);
}

// Every node of a dump that satisfies pred, in drawing order.
inline std::vector<json> find(const json& node, const std::function<bool(const json&)>& pred) {
    std::vector<json> out;
    collect(node, pred, out);
    return out;
}

inline std::vector<json> ofType(const json& node, const std::string& type) {
    return find(node, [&](const json& n) { return n["type"] == type; });
}

}  // namespace test
